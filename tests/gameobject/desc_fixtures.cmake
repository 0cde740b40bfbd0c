# Prototype and collection descriptions written as text and encoded by protoc,
# independently of our saver.
include_guard(GLOBAL)

# tn_go_desc_fixtures(target SOURCE dir OUT dir COMMENT text): every <name>.txt
# of the folder becomes OUT/<name>, a prototype when <name> ends in ".goc",
# else a collection; the target builds them all.
function(tn_go_desc_fixtures target)
  cmake_parse_arguments(ARG "" "SOURCE;OUT;COMMENT" "" ${ARGN})
  file(MAKE_DIRECTORY ${ARG_OUT})
  file(GLOB texts CONFIGURE_DEPENDS ${ARG_SOURCE}/*.txt)
  set(outputs)
  foreach(text ${texts})
    get_filename_component(name ${text} NAME)
    string(REGEX REPLACE "\\.txt$" "" out ${name})
    if(out MATCHES "\\.goc$")
      set(message tnGameObjectTDF.prototype_desc)
    else()
      set(message tnGameObjectTDF.collection_desc)
    endif()
    add_custom_command(
      OUTPUT ${ARG_OUT}/${out}
      COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src --encode=${message} gameobject/gameobject_desc.proto
              < ${text} > ${ARG_OUT}/${out}
      DEPENDS ${text} ${PROJECT_SOURCE_DIR}/src/gameobject/gameobject_desc.proto ${PROJECT_SOURCE_DIR}/src/gameobject/properties.proto
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/src
      COMMENT "${ARG_COMMENT} ${out}")
    list(APPEND outputs ${ARG_OUT}/${out})
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
