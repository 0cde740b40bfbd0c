# The game-system test resources, among them the benchmark grid model, the
# 50-bone model and the looping spine model.
include(${CMAKE_CURRENT_LIST_DIR}/bench_gamesys_visual.cmake)
