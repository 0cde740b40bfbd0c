# Render tests that draw on a window: the OpenGL adapter, the debug programs
# and direct OpenGL queries. Mesa leaks at exit, so no leak check for them.
include_guard(GLOBAL)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)

function(tn_render_gl_test source)
  tn_test(render ${source} LIBS graphics render_debug_shaders OpenGL::GL ${ARGN})
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
