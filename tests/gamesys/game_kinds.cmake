# The kinds tools/tngame.py compiles for the resource types: a game folder of
# one file of each, compiled at build time.
include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/tn_game.cmake)
set(TN_GAME_KINDS_DIR ${CMAKE_CURRENT_BINARY_DIR}/game_kinds)
tn_game_folder(tn_game_kinds_stamp SOURCE ${CMAKE_CURRENT_LIST_DIR}/game_kinds OUT ${TN_GAME_KINDS_DIR})
add_custom_target(tn_game_kinds DEPENDS ${tn_game_kinds_stamp})
tn_gamesys_test(${source})
add_dependencies(${TN_LAST_TEST} tn_game_kinds)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GAME_KINDS_DIR="${TN_GAME_KINDS_DIR}")
