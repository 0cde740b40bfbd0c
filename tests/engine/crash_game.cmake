# The crash module in games: engines in the test process and tnengine runs,
# on the test display.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
tn_test(engine ${source} WINDOW)
tn_engine_test_games()
