include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
tn_gamesys_test(${source})
tn_basis_fixtures_for(${TN_LAST_TEST})
