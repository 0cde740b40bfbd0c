# Small games of text sources for the engine tests and benchmarks: each
# folder beside common/ is compiled over common/ into engine_games/<name>/ of
# the build tree, and common/ alone into engine_games/common/.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/cmake/tn_game.cmake)

set(TN_ENGINE_GAMES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/games)
set(TN_ENGINE_GAMES_DIR ${PROJECT_BINARY_DIR}/engine_games CACHE INTERNAL "compiled engine test games")
file(GLOB TN_ENGINE_GAME_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${TN_ENGINE_GAMES_SOURCE_DIR}/*)
set(TN_ENGINE_GAME_STAMPS)
foreach(dir ${TN_ENGINE_GAME_DIRS})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  set(sources ${TN_ENGINE_GAMES_SOURCE_DIR}/common)
  if(NOT name STREQUAL "common")
    list(APPEND sources ${dir})
  endif()
  tn_game_folder(stamp SOURCE ${sources} OUT ${TN_ENGINE_GAMES_DIR}/${name})
  list(APPEND TN_ENGINE_GAME_STAMPS ${stamp})
endforeach()
add_custom_target(tn_engine_games ALL DEPENDS ${TN_ENGINE_GAME_STAMPS})

# Gives the last test target the games, the two executables and their paths.
macro(tn_engine_test_games)
  add_dependencies(${TN_LAST_TEST} tn_engine_games tnengine tnenginerun)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_ENGINE_GAMES_DIR="${TN_ENGINE_GAMES_DIR}"
                             TNENGINE="$<TARGET_FILE:tnengine>" TNENGINERUN="$<TARGET_FILE:tnenginerun>")
endmacro()
