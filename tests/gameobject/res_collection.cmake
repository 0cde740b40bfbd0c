# Prototype and collection fixtures: text sources encoded by protoc, independently of our saver.
include(${CMAKE_CURRENT_LIST_DIR}/desc_fixtures.cmake)
set(RES_COLLECTION_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/res_collection_fixtures)
tn_go_desc_fixtures(res_collection_fixtures SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/gameobject/res_collection
                    OUT ${RES_COLLECTION_FIXTURE_DIR} COMMENT "Encoding fixture")

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} res_collection_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RES_COLLECTION_FIXTURES="${RES_COLLECTION_FIXTURE_DIR}")
