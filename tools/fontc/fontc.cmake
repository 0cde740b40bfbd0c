# Build steps that compile TrueType fonts with fontc.
#
# tn_font(<output .fontc> FONT <file.ttf> MATERIAL <path> [ARGS <fontc options>...])
#   compiles the font; the output is appended to TN_FONT_FILES in the caller's scope.
function(tn_font out)
  cmake_parse_arguments(ARG "" "FONT;MATERIAL" "ARGS" ${ARGN})
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:fontc> --material ${ARG_MATERIAL} ${ARG_ARGS} ${ARG_FONT} ${out}
    DEPENDS fontc ${ARG_FONT}
    COMMENT "Compiling font ${out}"
    VERBATIM)
  set(TN_FONT_FILES ${TN_FONT_FILES} ${out} PARENT_SCOPE)
endfunction()
