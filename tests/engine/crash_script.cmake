# The crash Lua module over a script context.
tn_test(crash ${CMAKE_CURRENT_LIST_DIR}/test_crash_script.cpp)
