# Engines in the test process on the test display, made from the test games.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
tn_test(engine ${source} WINDOW)
tn_engine_test_games()
