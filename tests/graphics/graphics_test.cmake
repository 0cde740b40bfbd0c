# Shared by the tests that open a window: the test shaders as shader_desc
# messages, OpenGL for direct checks, X11 for window-manager messages, and the
# GL driver held loaded (tn_test WINDOW).
include_guard(GLOBAL)

file(GLOB TN_GRAPHICS_TEST_SHADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shaders/*.vp ${CMAKE_CURRENT_LIST_DIR}/shaders/*.fp)
tn_shader_desc(tn_graphics_test_shaders SHADERS ${TN_GRAPHICS_TEST_SHADERS} PREFIX SHADER_)
find_package(X11 REQUIRED)

# tn_graphics_test(source [LIBS ...] [LABELS ...])
function(tn_graphics_test source)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  tn_test(graphics ${source}
    LIBS tn_graphics_test_shaders graphics_tdf OpenGL::GL X11::X11 ${ARG_LIBS}
    LABELS ${ARG_LABELS}
    WINDOW)
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
