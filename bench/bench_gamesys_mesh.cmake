# The same window, adapter and game-system test resources as the visual benchmarks.
include(${CMAKE_CURRENT_LIST_DIR}/bench_gamesys_visual.cmake)
