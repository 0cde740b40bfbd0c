# Game-object script tests: lua_module messages built from the text in
# goscript/ — bytecode by luajit -b, the message by protoc --encode — into a
# folder that the tests' resource factory reads.
find_program(TN_LUAJIT_EXECUTABLE luajit REQUIRED)

set(TN_GOSCRIPT_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/goscript)
set(TN_GOSCRIPT_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/goscript_fixtures)
set(TN_GOSCRIPT_FIXTURES)

# tn_goscript_fixture(out SCRIPT file [BYTECODE] [FIELDS file]) -> goscript_fixtures/main/<out>
# The source's file name is main/<SCRIPT>.
function(tn_goscript_fixture out)
  cmake_parse_arguments(ARG "BYTECODE" "SCRIPT;FIELDS" "" ${ARGN})
  set(target ${TN_GOSCRIPT_FIXTURE_DIR}/main/${out})
  set(args --protoc ${PROTOC_EXECUTABLE} --proto-root ${PROJECT_SOURCE_DIR}/src
           --proto ${PROJECT_SOURCE_DIR}/src/gameobject/lua.proto --filename main/${ARG_SCRIPT}
           --script ${TN_GOSCRIPT_SOURCE_DIR}/${ARG_SCRIPT} --out ${target})
  set(deps ${TN_GOSCRIPT_SOURCE_DIR}/make_lua_module.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py ${PROJECT_SOURCE_DIR}/tools/tdfgen.py
           ${PROJECT_SOURCE_DIR}/src/gameobject/lua.proto ${PROJECT_SOURCE_DIR}/src/gameobject/properties.proto
           ${TN_GOSCRIPT_SOURCE_DIR}/${ARG_SCRIPT})
  set(commands)
  if(ARG_BYTECODE)
    set(bytecode ${TN_GOSCRIPT_FIXTURE_DIR}/${out}.bc)
    list(APPEND commands COMMAND ${TN_LUAJIT_EXECUTABLE} -b ${TN_GOSCRIPT_SOURCE_DIR}/${ARG_SCRIPT} ${bytecode})
    list(APPEND args --bytecode-64 ${bytecode})
  endif()
  if(ARG_FIELDS)
    list(APPEND args --fields ${TN_GOSCRIPT_SOURCE_DIR}/${ARG_FIELDS})
    list(APPEND deps ${TN_GOSCRIPT_SOURCE_DIR}/${ARG_FIELDS})
  endif()
  add_custom_command(
    OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_GOSCRIPT_FIXTURE_DIR}/main
    ${commands}
    COMMAND ${Python3_EXECUTABLE} ${TN_GOSCRIPT_SOURCE_DIR}/make_lua_module.py ${args}
    DEPENDS ${deps}
    COMMENT "Compiling game-object script fixture ${out}"
    VERBATIM)
  set(TN_GOSCRIPT_FIXTURES ${TN_GOSCRIPT_FIXTURES} ${target} PARENT_SCOPE)
endfunction()

tn_goscript_fixture(player.scriptc SCRIPT player.script BYTECODE FIELDS player.fields)
tn_goscript_fixture(player_v2.scriptc SCRIPT player_v2.script BYTECODE FIELDS player.fields)
tn_goscript_fixture(broken.scriptc SCRIPT broken.script)
tn_goscript_fixture(chunk_error.scriptc SCRIPT chunk_error.script BYTECODE)
tn_goscript_fixture(update_number.scriptc SCRIPT update_number.script BYTECODE)
tn_goscript_fixture(empty.scriptc SCRIPT empty.script BYTECODE)
tn_goscript_fixture(probe.scriptc SCRIPT probe.script)
tn_goscript_fixture(shared_a.scriptc SCRIPT shared_a.script BYTECODE)
tn_goscript_fixture(shared_b.scriptc SCRIPT shared_b.script BYTECODE)
tn_goscript_fixture(uses_util.scriptc SCRIPT uses_util.script BYTECODE FIELDS uses_util.fields)
tn_goscript_fixture(missing_module.scriptc SCRIPT missing_module.script FIELDS missing_module.fields)
tn_goscript_fixture(util.luac SCRIPT util.lua BYTECODE FIELDS util.fields)
tn_goscript_fixture(helper.luac SCRIPT helper.lua BYTECODE)
tn_goscript_fixture(cycle_a.luac SCRIPT cycle_a.lua FIELDS cycle_a.fields)
tn_goscript_fixture(cycle_b.luac SCRIPT cycle_b.lua FIELDS cycle_b.fields)
tn_goscript_fixture(run.luac SCRIPT run.lua BYTECODE FIELDS run.fields)
tn_goscript_fixture(run_error.luac SCRIPT run_error.lua)
tn_goscript_fixture(run_broken.luac SCRIPT broken.script)
tn_goscript_fixture(run_missing.luac SCRIPT run.lua FIELDS run_missing.fields)
add_custom_target(tn_gameobject_script_fixtures DEPENDS ${TN_GOSCRIPT_FIXTURES})

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} tn_gameobject_script_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GOSCRIPT_FIXTURE_DIR="${TN_GOSCRIPT_FIXTURE_DIR}")
