# Fonts the render tests draw with, compiled by fontc from DejaVu Sans.
include_guard(GLOBAL)

set(TN_RENDER_FONT_DIR ${CMAKE_CURRENT_BINARY_DIR}/render_fonts)
set(TN_DEJAVU_SANS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(TN_FONT_FILES)
tn_font(${TN_RENDER_FONT_DIR}/sans16.fontc FONT ${TN_DEJAVU_SANS} MATERIAL /fonts/font.materialc)
tn_font(${TN_RENDER_FONT_DIR}/sans16_raw.fontc FONT ${TN_DEJAVU_SANS} MATERIAL /fonts/font.materialc ARGS --raw)
tn_font(${TN_RENDER_FONT_DIR}/sans16_rgba.fontc FONT ${TN_DEJAVU_SANS} MATERIAL /fonts/font.materialc ARGS --channels 4 --padding 2)
tn_font(${TN_RENDER_FONT_DIR}/sans24_sdf.fontc FONT ${TN_DEJAVU_SANS} MATERIAL /fonts/font.materialc
        ARGS --size 24 --sdf --spread 3 --outline 1 --layers face,outline,shadow --shadow 2,-2 --chars "AB~")
add_custom_target(tn_render_fonts DEPENDS ${TN_FONT_FILES})

# Adds the fonts to the last test target and tells it their folder.
macro(tn_render_test_fonts)
  add_dependencies(${TN_LAST_TEST} tn_render_fonts)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RENDER_FONT_DIR="${TN_RENDER_FONT_DIR}")
endmacro()
