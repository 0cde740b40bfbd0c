include(${CMAKE_CURRENT_LIST_DIR}/render_gl.cmake)
tn_render_gl_test(${source})
