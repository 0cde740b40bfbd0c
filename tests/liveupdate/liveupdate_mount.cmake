# The start-up mount, zip archives and the bundle version, across restarts.
include(${CMAKE_CURRENT_LIST_DIR}/liveupdate_fixtures.cmake)
tn_test(liveupdate ${source})
tn_liveupdate_test_setup(${TN_LAST_TEST})
