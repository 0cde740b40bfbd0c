# Stores on the worker racing reads on other threads: also run under TSan.
include(${CMAKE_CURRENT_LIST_DIR}/liveupdate_fixtures.cmake)
tn_test(liveupdate ${source} LABELS threads)
tn_liveupdate_test_setup(${TN_LAST_TEST})
