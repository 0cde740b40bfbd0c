# The window module in an engine of the test process: window events through
# the engine's window callbacks.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
tn_test(engine ${source} WINDOW)
tn_engine_test_games()
