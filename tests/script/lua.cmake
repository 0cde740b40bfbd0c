# Every tests/script/*.lua file is the CTest test lua_<name>: tnluarun runs it
# and exits non-zero on a Lua error (failed assert, uncaught error).
include_guard(GLOBAL)

file(GLOB TN_LUA_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.lua)
foreach(lua_test ${TN_LUA_TESTS})
  get_filename_component(name ${lua_test} NAME_WE)
  add_test(NAME lua_${name} COMMAND tnluarun ${lua_test} WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  # Per-user folders the engine creates go under the build tree, one per test.
  set_tests_properties(lua_${name} PROPERTIES LABELS "script;lua" TIMEOUT 120
    ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data/lua_${name}")
endforeach()

# What the runner itself reports, checked on its output.
set(TN_LUA_RUNNER_DIR ${CMAKE_CURRENT_LIST_DIR}/runner)
add_test(NAME lua_runner_print COMMAND tnluarun ${TN_LUA_RUNNER_DIR}/print.lua)
set_tests_properties(lua_runner_print PROPERTIES LABELS "script;lua"
  PASS_REGULAR_EXPRESSION "DEBUG:SCRIPT: 1\tnil\tx\n")
add_test(NAME lua_runner_error_exit COMMAND tnluarun ${TN_LUA_RUNNER_DIR}/error.lua)
set_tests_properties(lua_runner_error_exit PROPERTIES LABELS "script;lua" WILL_FAIL TRUE)
add_test(NAME lua_runner_error_traceback COMMAND tnluarun ${TN_LUA_RUNNER_DIR}/error.lua)
set_tests_properties(lua_runner_error_traceback PROPERTIES LABELS "script;lua"
  PASS_REGULAR_EXPRESSION "ERROR:SCRIPT: [^ ]*error.lua:4: failing on purpose\nstack traceback:\n  \\[C\\]:-1: in function error\n  [^ ]*error.lua:4: in function fail\n")
add_test(NAME lua_runner_syntax_error COMMAND tnluarun ${TN_LUA_RUNNER_DIR}/syntax_error.lua)
set_tests_properties(lua_runner_syntax_error PROPERTIES LABELS "script;lua" WILL_FAIL TRUE)

foreach(runner_test lua_runner_print lua_runner_error_exit lua_runner_error_traceback lua_runner_syntax_error)
  set_tests_properties(${runner_test} PROPERTIES
    ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data/${runner_test}")
endforeach()
