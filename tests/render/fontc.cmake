include(${CMAKE_CURRENT_LIST_DIR}/fonts.cmake)
tn_test(render ${source} LIBS font_tdf)
tn_render_test_fonts()

# Without a material the compiler refuses to run.
add_test(NAME fontc_requires_material COMMAND fontc ${TN_DEJAVU_SANS} ${TN_RENDER_FONT_DIR}/refused.fontc)
set_tests_properties(fontc_requires_material PROPERTIES LABELS render WILL_FAIL TRUE)
