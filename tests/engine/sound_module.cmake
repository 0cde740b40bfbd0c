# A game that plays sounds in an engine of the test process, without a sound
# device.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
tn_test(engine ${source} WINDOW)
tn_engine_test_games()
