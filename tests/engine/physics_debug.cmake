# The physics debug test game run by tnengine on a private display. Mesa leaks
# from a module it unloads, so no leak check under ASan.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
tn_test(engine ${source} ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
tn_engine_test_games()
