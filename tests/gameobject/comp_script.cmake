# Script component tests: a game folder compiled from the text sources in
# comp_script/ (games/make_game.py), copied to a temp folder by each test; and
# the headless games of games/ run through tngorun.
include(${CMAKE_CURRENT_LIST_DIR}/games/games.cmake)
set(TN_COMP_SCRIPT_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/comp_script_fixtures)
tn_go_game_folder(comp_script_stamp SOURCE ${CMAKE_CURRENT_LIST_DIR}/comp_script OUT ${TN_COMP_SCRIPT_FIXTURE_DIR})
add_custom_target(tn_comp_script_fixtures DEPENDS ${comp_script_stamp})

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} tn_comp_script_fixtures tn_gameobject_games)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_COMP_SCRIPT_FIXTURE_DIR="${TN_COMP_SCRIPT_FIXTURE_DIR}")
