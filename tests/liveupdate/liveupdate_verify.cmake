# Verification of resources and manifests against a game signed at test time.
include(${CMAKE_CURRENT_LIST_DIR}/liveupdate_fixtures.cmake)
tn_test(liveupdate ${source})
tn_liveupdate_test_setup(${TN_LAST_TEST})
