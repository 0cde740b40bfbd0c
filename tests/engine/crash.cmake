# The crash record in process; exported symbols let the call stack name the
# test's own functions.
tn_test(crash ${CMAKE_CURRENT_LIST_DIR}/test_crash.cpp)
set_target_properties(${TN_LAST_TEST} PROPERTIES ENABLE_EXPORTS ON)
