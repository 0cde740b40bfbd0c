# Render tests that draw on a window: the graphics test fixture and its
# OpenGL setup, the adapter and the debug programs.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../graphics/graphics_test.cmake)

function(tn_render_gl_test source)
  tn_test(render ${source}
    LIBS graphics render_debug_shaders tn_graphics_test_shaders graphics_tdf OpenGL::GL
    WINDOW)
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
