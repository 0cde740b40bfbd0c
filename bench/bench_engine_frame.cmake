# Engines in the benchmark process on a compiled test game; the baseline
# calls GLFW and OpenGL directly.
include(${PROJECT_SOURCE_DIR}/tests/engine/games.cmake)
add_dependencies(tn_${stem} tn_engine_games)
target_link_libraries(tn_${stem} PRIVATE glfw OpenGL::GL)
target_compile_definitions(tn_${stem} PRIVATE TN_ENGINE_GAMES_DIR="${TN_ENGINE_GAMES_DIR}")
