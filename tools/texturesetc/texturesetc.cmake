# Build steps that compile texture-set descriptions with texturesetc.
#
# tn_texture_set(<output .texturesetc> DESCRIPTION <file> [DEPENDS <files>...])
#   compiles the description; DEPENDS names the files it reads (its image).
#   The output is appended to TN_TEXTURE_SET_FILES in the caller's scope.
function(tn_texture_set out)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "DEPENDS" ${ARGN})
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:texturesetc> ${ARG_DESCRIPTION} ${out}
    DEPENDS texturesetc ${ARG_DESCRIPTION} ${ARG_DEPENDS}
    COMMENT "Compiling texture set ${out}"
    VERBATIM)
  set(TN_TEXTURE_SET_FILES ${TN_TEXTURE_SET_FILES} ${out} PARENT_SCOPE)
endfunction()
