# Module tests: compiled Lua sources are built from the text in module/ —
# bytecode by luajit -b, the lua_source message by protoc --encode — and read
# through a resource factory rooted in the fixture folder.
find_program(TN_LUAJIT_EXECUTABLE luajit REQUIRED)

set(TN_MODULE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/module)
set(TN_MODULE_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/module_fixtures)
set(TN_MODULE_FIXTURES)

# tn_module_fixture(name FILENAME text [SCRIPT file.lua] [BYTECODE_TEXT text] [BYTECODE_64 file.lua])
# -> module_fixtures/main/<name>.testluac
function(tn_module_fixture name)
  cmake_parse_arguments(ARG "" "FILENAME;SCRIPT;BYTECODE_TEXT;BYTECODE_64" "" ${ARGN})
  set(out ${TN_MODULE_FIXTURE_DIR}/main/${name}.testluac)
  set(args --protoc ${PROTOC_EXECUTABLE} --proto-root ${PROJECT_SOURCE_DIR}/src
           --proto ${PROJECT_SOURCE_DIR}/src/script/lua.proto --filename ${ARG_FILENAME} --out ${out})
  set(deps ${TN_MODULE_SOURCE_DIR}/make_lua_source.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py ${PROJECT_SOURCE_DIR}/tools/tdfgen.py
           ${PROJECT_SOURCE_DIR}/src/script/lua.proto)
  set(commands)
  if(ARG_SCRIPT)
    list(APPEND args --script ${TN_MODULE_SOURCE_DIR}/${ARG_SCRIPT})
    list(APPEND deps ${TN_MODULE_SOURCE_DIR}/${ARG_SCRIPT})
  endif()
  if(ARG_BYTECODE_TEXT)
    list(APPEND args --bytecode-text ${ARG_BYTECODE_TEXT})
  endif()
  if(ARG_BYTECODE_64)
    set(bytecode ${TN_MODULE_FIXTURE_DIR}/${name}.bc)
    list(APPEND commands COMMAND ${TN_LUAJIT_EXECUTABLE} -b ${TN_MODULE_SOURCE_DIR}/${ARG_BYTECODE_64} ${bytecode})
    list(APPEND args --bytecode-64 ${bytecode})
    list(APPEND deps ${TN_MODULE_SOURCE_DIR}/${ARG_BYTECODE_64})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_MODULE_FIXTURE_DIR}/main
    ${commands}
    COMMAND ${Python3_EXECUTABLE} ${TN_MODULE_SOURCE_DIR}/make_lua_source.py ${args}
    DEPENDS ${deps}
    COMMENT "Compiling Lua source fixture ${name}"
    VERBATIM)
  set(TN_MODULE_FIXTURES ${TN_MODULE_FIXTURES} ${out} PARENT_SCOPE)
endfunction()

tn_module_fixture(utils FILENAME main/utils.lua SCRIPT utils.lua BYTECODE_64 utils.lua)
tn_module_fixture(utils_v2 FILENAME main/utils.lua SCRIPT utils_v2.lua)
tn_module_fixture(variant FILENAME main/variant.lua SCRIPT variant_source.lua
  BYTECODE_TEXT "return 'bytecode'" BYTECODE_64 variant_bytecode.lua)
tn_module_fixture(broken FILENAME main/broken.lua SCRIPT broken.lua)
tn_module_fixture(failing FILENAME main/failing.lua SCRIPT failing.lua)
add_custom_target(tn_script_module_fixtures DEPENDS ${TN_MODULE_FIXTURES})

tn_test(script ${source})
add_dependencies(${TN_LAST_TEST} tn_script_module_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_MODULE_FIXTURE_DIR="${TN_MODULE_FIXTURE_DIR}")
