# The core tests, and the Lua test files run through tnluarun.
tn_test(script ${source})
include(${CMAKE_CURRENT_LIST_DIR}/lua.cmake)
