# Manifest parsing and signatures against the packed, signed test game.
include(${CMAKE_CURRENT_LIST_DIR}/archive_fixtures.cmake)
tn_test(resource ${source})
tn_archive_test_setup(${TN_LAST_TEST})
