# Game-system tests on the test window: the render test fixture with its
# OpenGL setup, and the test resources of gamesys_fixtures.cmake.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../render/render_gl.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gamesys_fixtures.cmake)

# tn_gamesys_test(source [LIBS ...])
function(tn_gamesys_test source)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  tn_test(gamesys ${source}
    LIBS graphics render_debug_shaders tn_graphics_test_shaders graphics_tdf OpenGL::GL ${ARG_LIBS}
    LABELS ${ARG_LABELS}
    WINDOW)
  add_dependencies(${TN_LAST_TEST} tn_gamesys_fixtures)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GAMESYS_FIXTURE_DIR="${TN_GAMESYS_FIXTURE_DIR}"
    TN_GAMESYS_FIXTURE_SOURCE_DIR="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fixtures")
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
