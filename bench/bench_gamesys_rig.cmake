# The game-system test resources, among them the 100-bone rig scene.
include(${CMAKE_CURRENT_LIST_DIR}/bench_gamesys_visual.cmake)
