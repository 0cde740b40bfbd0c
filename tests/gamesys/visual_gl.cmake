# Game-system tests that draw on the test window: the graphics test fixture,
# the render tests' GL helpers, the adapter and no leak check under ASan
# (Mesa leaks from a module it unloads).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../render/render_gl.cmake)

function(tn_gamesys_gl_test source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  tn_test(gamesys ${source}
    LIBS graphics render_debug_shaders tn_graphics_test_shaders graphics_tdf OpenGL::GL ${ARG_LIBS}
    ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
