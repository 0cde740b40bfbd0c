# The physics debug test game run by tnengine on a private display.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
tn_test(engine ${source} WINDOW)
tn_engine_test_games()
