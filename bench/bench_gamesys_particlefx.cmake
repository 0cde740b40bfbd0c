# The game-system test resources and the graphics window, as for the visual benchmarks.
include(${CMAKE_CURRENT_LIST_DIR}/bench_gamesys_visual.cmake)
