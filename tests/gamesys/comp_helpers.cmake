include(${CMAKE_CURRENT_LIST_DIR}/visual_gl.cmake)
tn_gamesys_gl_test(${source})
