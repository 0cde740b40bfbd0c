include(${CMAKE_CURRENT_LIST_DIR}/graphics_test.cmake)
tn_graphics_test(${source})
