# Hot reload tests: a game folder compiled from the text sources in reload/
# (games/make_game.py), copied to a temp folder by each test.
include(${CMAKE_CURRENT_LIST_DIR}/games/games.cmake)
set(TN_RELOAD_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/reload_fixtures)
tn_go_game_folder(reload_stamp SOURCE ${CMAKE_CURRENT_LIST_DIR}/reload OUT ${TN_RELOAD_FIXTURE_DIR})
add_custom_target(tn_reload_fixtures DEPENDS ${reload_stamp})

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} tn_reload_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RELOAD_FIXTURE_DIR="${TN_RELOAD_FIXTURE_DIR}")
