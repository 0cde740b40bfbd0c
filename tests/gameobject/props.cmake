# Property declarations encoded by protoc, independently of the engine's saver.
set(PROPS_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/props_fixtures)
file(MAKE_DIRECTORY ${PROPS_FIXTURE_DIR})
add_custom_command(
  OUTPUT ${PROPS_FIXTURE_DIR}/declarations.bin
  COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src
          --encode=tnGameObjectTDF.property_declarations gameobject/properties.proto
          < ${CMAKE_CURRENT_SOURCE_DIR}/gameobject/props_fixtures/declarations.txt > ${PROPS_FIXTURE_DIR}/declarations.bin
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gameobject/props_fixtures/declarations.txt ${PROJECT_SOURCE_DIR}/src/gameobject/properties.proto
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/src
  COMMENT "Encoding property declarations fixture")
add_custom_target(props_fixtures DEPENDS ${PROPS_FIXTURE_DIR}/declarations.bin)

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} props_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_PROPS_FIXTURES="${PROPS_FIXTURE_DIR}")
