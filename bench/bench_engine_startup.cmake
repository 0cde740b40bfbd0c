# The engine executable on a compiled test game, beside a bare GLFW program.
include(${PROJECT_SOURCE_DIR}/tests/engine/games.cmake)
if(NOT TARGET tn_bare_glfw)
  add_executable(tn_bare_glfw ${CMAKE_CURRENT_SOURCE_DIR}/helpers/bare_glfw.cpp)
  target_compile_options(tn_bare_glfw PRIVATE ${TN_WARNINGS})
  target_link_libraries(tn_bare_glfw PRIVATE glfw OpenGL::GL)
endif()
add_dependencies(tn_${stem} tn_engine_games tnengine tn_bare_glfw)
target_compile_definitions(tn_${stem} PRIVATE TN_ENGINE_GAMES_DIR="${TN_ENGINE_GAMES_DIR}" TNENGINE="$<TARGET_FILE:tnengine>"
                           TN_BARE_GLFW="$<TARGET_FILE:tn_bare_glfw>")
