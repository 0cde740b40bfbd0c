# Prototype and collection descriptions for spawning, encoded by protoc from text.
set(SPAWN_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/spawn_fixtures)
file(MAKE_DIRECTORY ${SPAWN_FIXTURE_DIR})
file(GLOB SPAWN_TEXTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gameobject/spawn/*.txt)
set(SPAWN_FIXTURES)
foreach(text ${SPAWN_TEXTS})
  get_filename_component(name ${text} NAME)
  string(REGEX REPLACE "\\.txt$" "" out ${name})
  if(out MATCHES "\\.goc$")
    set(message tnGameObjectTDF.prototype_desc)
  else()
    set(message tnGameObjectTDF.collection_desc)
  endif()
  add_custom_command(
    OUTPUT ${SPAWN_FIXTURE_DIR}/${out}
    COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src --encode=${message} gameobject/gameobject_desc.proto
            < ${text} > ${SPAWN_FIXTURE_DIR}/${out}
    DEPENDS ${text} ${PROJECT_SOURCE_DIR}/src/gameobject/gameobject_desc.proto ${PROJECT_SOURCE_DIR}/src/gameobject/properties.proto
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/src
    COMMENT "Encoding spawn fixture ${out}")
  list(APPEND SPAWN_FIXTURES ${SPAWN_FIXTURE_DIR}/${out})
endforeach()
add_custom_target(spawn_fixtures DEPENDS ${SPAWN_FIXTURES})

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} spawn_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_SPAWN_FIXTURES="${SPAWN_FIXTURE_DIR}")
