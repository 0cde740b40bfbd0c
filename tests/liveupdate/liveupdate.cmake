# The worker and its jobs against a game packed and signed at test time (also
# run under TSan); and the restart driver, run three times in a row as
# separate processes that share one data home.
include(${CMAKE_CURRENT_LIST_DIR}/liveupdate_fixtures.cmake)
tn_test(liveupdate ${source} LABELS threads)
tn_liveupdate_test_setup(${TN_LAST_TEST})

add_executable(tn_liveupdate_restart_driver ${CMAKE_CURRENT_LIST_DIR}/restart_driver.cpp)
target_compile_options(tn_liveupdate_restart_driver PRIVATE ${TN_WARNINGS})
target_link_libraries(tn_liveupdate_restart_driver PRIVATE liveupdate)
tn_liveupdate_test_setup(tn_liveupdate_restart_driver)

set(restart_work ${CMAKE_CURRENT_BINARY_DIR}/liveupdate_restart)
add_test(NAME liveupdate.restart.clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${restart_work})
set_tests_properties(liveupdate.restart.clean PROPERTIES FIXTURES_SETUP liveupdate_restart_0 LABELS liveupdate)
set(required liveupdate_restart_0)
foreach(run 1 2 3)
  add_test(NAME liveupdate.restart.run${run} COMMAND tn_liveupdate_restart_driver ${run} ${restart_work})
  set_tests_properties(liveupdate.restart.run${run} PROPERTIES
    ENVIRONMENT "XDG_DATA_HOME=${restart_work}/home"
    FIXTURES_REQUIRED "${required}"
    FIXTURES_SETUP liveupdate_restart_${run}
    LABELS liveupdate
    TIMEOUT 120)
  list(APPEND required liveupdate_restart_${run})
endforeach()
