# Prototype and collection descriptions for spawning, encoded by protoc from text.
include(${CMAKE_CURRENT_LIST_DIR}/desc_fixtures.cmake)
set(SPAWN_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/spawn_fixtures)
tn_go_desc_fixtures(spawn_fixtures SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/gameobject/spawn
                    OUT ${SPAWN_FIXTURE_DIR} COMMENT "Encoding spawn fixture")

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} spawn_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_SPAWN_FIXTURES="${SPAWN_FIXTURE_DIR}")
