# Prototype and collection fixtures: text sources encoded by protoc, independently of our saver.
set(RES_COLLECTION_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/res_collection_fixtures)
file(MAKE_DIRECTORY ${RES_COLLECTION_FIXTURE_DIR})
file(GLOB RES_COLLECTION_TEXTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gameobject/res_collection/*.txt)
set(RES_COLLECTION_FIXTURES)
foreach(text ${RES_COLLECTION_TEXTS})
  get_filename_component(name ${text} NAME)
  string(REGEX REPLACE "\\.txt$" "" out ${name})
  if(out MATCHES "\\.goc$")
    set(message tnGameObjectTDF.prototype_desc)
  else()
    set(message tnGameObjectTDF.collection_desc)
  endif()
  add_custom_command(
    OUTPUT ${RES_COLLECTION_FIXTURE_DIR}/${out}
    COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src --encode=${message} gameobject/gameobject_desc.proto
            < ${text} > ${RES_COLLECTION_FIXTURE_DIR}/${out}
    DEPENDS ${text} ${PROJECT_SOURCE_DIR}/src/gameobject/gameobject_desc.proto ${PROJECT_SOURCE_DIR}/src/gameobject/properties.proto
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/src
    COMMENT "Encoding fixture ${out}")
  list(APPEND RES_COLLECTION_FIXTURES ${RES_COLLECTION_FIXTURE_DIR}/${out})
endforeach()
add_custom_target(res_collection_fixtures DEPENDS ${RES_COLLECTION_FIXTURES})

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} res_collection_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RES_COLLECTION_FIXTURES="${RES_COLLECTION_FIXTURE_DIR}")
