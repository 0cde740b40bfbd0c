# Build steps that pack a folder of compiled resources with tnpack.
#
# tn_pack_archive(<output base> FOLDER <folder> [ARGS <tnpack options>...] [DEPENDS <files>...])
#   writes <base>.arci, <base>.arcd and <base>.tmanifest; the outputs are
#   listed in TN_PACKED_FILES in the caller's scope.
#
# tn_embed_archive(<target> SYMBOL <name> FOLDER <folder> [ARGS ...] [DEPENDS ...])
#   packs the folder and compiles the three blobs into <target> as byte arrays
#   <name>_arci, <name>_arcd and <name>_tmanifest (each with <name>_..._size),
#   declared in the generated header "<name>.h" on the target's include path.

function(tn_pack_archive base)
  cmake_parse_arguments(ARG "" "FOLDER" "ARGS;DEPENDS" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_FOLDER}/*)
  get_filename_component(dir ${base} DIRECTORY)
  set(outputs ${base}.arci ${base}.arcd ${base}.tmanifest)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:tnpack> ${ARG_ARGS} ${ARG_FOLDER} ${base}
    DEPENDS tnpack ${inputs} ${ARG_DEPENDS}
    COMMENT "Packing ${ARG_FOLDER}"
    VERBATIM)
  set(TN_PACKED_FILES ${outputs} PARENT_SCOPE)
endfunction()

function(tn_embed_archive target)
  cmake_parse_arguments(ARG "" "SYMBOL;FOLDER" "ARGS;DEPENDS" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_FOLDER}/*)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded)
  set(base ${dir}/${ARG_SYMBOL})
  add_custom_command(
    OUTPUT ${base}.cpp ${dir}/${ARG_SYMBOL}.h ${base}.arci ${base}.arcd ${base}.tmanifest
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:tnpack> ${ARG_ARGS} --cpp ${base}.cpp --header ${dir}/${ARG_SYMBOL}.h
            --symbol ${ARG_SYMBOL} ${ARG_FOLDER} ${base}
    DEPENDS tnpack ${inputs} ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_FOLDER} as ${ARG_SYMBOL}"
    VERBATIM)
  target_sources(${target} PRIVATE ${base}.cpp)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
