# Build steps that compile PNG images with texturec.
#
# tn_texture(<output .texturec> IMAGE <file.png> [ARGS <texturec options>...])
#   compiles the image (options: --format rgba|luminance, --mipmaps); the
#   output is appended to TN_TEXTURE_FILES in the caller's scope.
function(tn_texture out)
  cmake_parse_arguments(ARG "" "IMAGE" "ARGS" ${ARGN})
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:texturec> ${ARG_ARGS} ${ARG_IMAGE} ${out}
    DEPENDS texturec ${ARG_IMAGE}
    COMMENT "Compiling texture ${out}"
    VERBATIM)
  set(TN_TEXTURE_FILES ${TN_TEXTURE_FILES} ${out} PARENT_SCOPE)
endfunction()
