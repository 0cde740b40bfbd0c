# The test schema and its fixtures, encoded by protoc independently of our saver.
tn_tdf_schema(test_tdf_schema ROOT ${PROJECT_SOURCE_DIR}/tests PROTOS tdf/test_tdf.proto DEPS vmath_tdf)

set(TDF_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/tdf_fixtures)
file(MAKE_DIRECTORY ${TDF_FIXTURE_DIR})
set(TDF_FIXTURES)
foreach(fixture all_types:tnTestTDF.all_types negative_enum:tnTestTDF.all_types)
  string(REPLACE ":" ";" parts ${fixture})
  list(GET parts 0 name)
  list(GET parts 1 message)
  add_custom_command(
    OUTPUT ${TDF_FIXTURE_DIR}/${name}.bin
    COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_SOURCE_DIR}/tests
            --encode=${message} tdf/test_tdf.proto
            < ${CMAKE_CURRENT_SOURCE_DIR}/tdf/fixtures/${name}.txt > ${TDF_FIXTURE_DIR}/${name}.bin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tdf/fixtures/${name}.txt ${PROJECT_SOURCE_DIR}/tests/tdf/test_tdf.proto
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests
    COMMENT "Encoding fixture ${name}")
  list(APPEND TDF_FIXTURES ${TDF_FIXTURE_DIR}/${name}.bin)
endforeach()
add_custom_target(tdf_fixtures DEPENDS ${TDF_FIXTURES})

tn_test(tdf ${source} LIBS test_tdf_schema vmath_tdf resource_tdf)
add_dependencies(${TN_LAST_TEST} tdf_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TDF_FIXTURES="${TDF_FIXTURE_DIR}")
