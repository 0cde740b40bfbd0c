include(${CMAKE_CURRENT_LIST_DIR}/graphics_test.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/basis_fixtures.cmake)
tn_graphics_test(${source})
tn_basis_fixtures_for(${TN_LAST_TEST})
