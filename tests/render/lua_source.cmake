# Compiled render scripts for tnrenderrun: lua_source messages built from the
# Lua text in lua/ (bytecode with debug information by luajit -b -g, the message by protoc --encode).
include_guard(GLOBAL)
find_program(TN_LUAJIT_EXECUTABLE luajit REQUIRED)

set(TN_RENDER_SCRIPT_DIR ${CMAKE_CURRENT_BINARY_DIR}/render_scripts)
# The script runtime's test encoder of lua_source messages.
set(TN_MAKE_LUA_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../script/module/make_lua_source.py)

# tn_render_script_source(<name> SCRIPT <file>) -> render_scripts/<name>.render_scriptc
# whose source file name is render/<name>.render_script.
function(tn_render_script_source name)
  cmake_parse_arguments(ARG "" "SCRIPT" "" ${ARGN})
  set(out ${TN_RENDER_SCRIPT_DIR}/${name}.render_scriptc)
  set(bytecode ${TN_RENDER_SCRIPT_DIR}/${name}.bc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_RENDER_SCRIPT_DIR}
    COMMAND ${TN_LUAJIT_EXECUTABLE} -b -g ${ARG_SCRIPT} ${bytecode}
    COMMAND ${Python3_EXECUTABLE} ${TN_MAKE_LUA_SOURCE}
            --protoc ${PROTOC_EXECUTABLE} --proto-root ${PROJECT_SOURCE_DIR}/src --proto ${PROJECT_SOURCE_DIR}/src/script/lua.proto
            --filename render/${name}.render_script --script ${ARG_SCRIPT} --bytecode-64 ${bytecode} --out ${out}
    DEPENDS ${ARG_SCRIPT} ${TN_MAKE_LUA_SOURCE} ${PROJECT_SOURCE_DIR}/tools/tnencode.py
            ${PROJECT_SOURCE_DIR}/src/script/lua.proto
    COMMENT "Compiling render script ${name}"
    VERBATIM)
  set(TN_RENDER_SCRIPT_FILES ${TN_RENDER_SCRIPT_FILES} ${out} PARENT_SCOPE)
endfunction()

# The runner needs a window: without an X display tn_with_display skips it.
if(NOT TARGET tn_with_display)
  add_executable(tn_with_display ${PROJECT_SOURCE_DIR}/tests/common/with_display.cpp)
  target_compile_options(tn_with_display PRIVATE ${TN_WARNINGS})
  target_include_directories(tn_with_display PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(tn_with_display PRIVATE GTest::gtest)
endif()

# Every lua/<name>.lua is the CTest test render_lua_<name>: tnrenderrun runs
# it for two frames and fails on any Lua error.
set(TN_RENDER_SCRIPT_FILES)
file(GLOB TN_RENDER_LUA_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lua/*.lua)
foreach(lua_test ${TN_RENDER_LUA_TESTS})
  get_filename_component(name ${lua_test} NAME_WE)
  tn_render_script_source(${name} SCRIPT ${lua_test})
  add_test(NAME render_lua_${name} COMMAND tn_with_display $<TARGET_FILE:tnrenderrun> ${TN_RENDER_SCRIPT_DIR}/${name}.render_scriptc 2)
  set_tests_properties(render_lua_${name} PROPERTIES LABELS "render;lua" TIMEOUT 120 SKIP_RETURN_CODE 77)
  tn_window_process_test(render_lua_${name})
endforeach()
add_custom_target(tn_render_scripts ALL DEPENDS ${TN_RENDER_SCRIPT_FILES})

# What the runner itself reports: a Lua error or a script that does not load fails it.
foreach(name update_error not_a_function)
  tn_render_script_source(runner_${name} SCRIPT ${CMAKE_CURRENT_LIST_DIR}/runner/${name}.lua)
  add_test(NAME render_lua_runner_${name} COMMAND tn_with_display $<TARGET_FILE:tnrenderrun> ${TN_RENDER_SCRIPT_DIR}/runner_${name}.render_scriptc)
  set_tests_properties(render_lua_runner_${name} PROPERTIES LABELS "render;lua" WILL_FAIL TRUE SKIP_RETURN_CODE 77)
  tn_window_process_test(render_lua_runner_${name})
endforeach()
add_custom_target(tn_render_runner_scripts ALL DEPENDS ${TN_RENDER_SCRIPT_DIR}/runner_update_error.render_scriptc
                  ${TN_RENDER_SCRIPT_DIR}/runner_not_a_function.render_scriptc)
