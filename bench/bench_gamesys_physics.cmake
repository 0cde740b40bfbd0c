include(${CMAKE_CURRENT_LIST_DIR}/bench_gamesys_visual.cmake)
