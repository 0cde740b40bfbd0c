include(${CMAKE_CURRENT_LIST_DIR}/basis_fixtures.cmake)
tn_test(graphics ${source})
tn_basis_fixtures_for(${TN_LAST_TEST})
