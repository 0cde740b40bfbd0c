include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
tn_gamesys_test(${source})
