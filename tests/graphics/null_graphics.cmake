include(${CMAKE_CURRENT_LIST_DIR}/null_graphics_lib.cmake)
tn_test(graphics ${source} LIBS tn_null_graphics)
