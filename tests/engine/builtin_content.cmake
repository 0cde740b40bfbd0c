# Games that carry nothing but a collection, game objects and their
# components, compiled over builtin_games/shared/ with the built-in content
# (the camera game over the sprite game too; the sprite game also without the
# built-in content), run by tnengine on an X server of the test's own.
include(${PROJECT_SOURCE_DIR}/cmake/tn_game.cmake)
set(TN_BUILTIN_GAMES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/builtin_games)
set(TN_BUILTIN_GAMES_DIR ${PROJECT_BINARY_DIR}/engine_builtin_games)
set(TN_BUILTIN_GAME_STAMPS)
# tn_builtin_game(name [NO_BUILTINS] folder...): the folders over shared/ into engine_builtin_games/<name>.
function(tn_builtin_game name)
  cmake_parse_arguments(ARG "NO_BUILTINS" "" "" ${ARGN})
  set(sources ${TN_BUILTIN_GAMES_SOURCE_DIR}/shared)
  foreach(folder ${ARG_UNPARSED_ARGUMENTS})
    list(APPEND sources ${TN_BUILTIN_GAMES_SOURCE_DIR}/${folder})
  endforeach()
  set(no_builtins)
  if(ARG_NO_BUILTINS)
    set(no_builtins NO_BUILTINS)
  endif()
  tn_game_folder(stamp SOURCE ${sources} OUT ${TN_BUILTIN_GAMES_DIR}/${name} ${no_builtins})
  set(TN_BUILTIN_GAME_STAMPS ${TN_BUILTIN_GAME_STAMPS} ${stamp} PARENT_SCOPE)
endfunction()
foreach(name sprite tilemap label own_render gui particle)
  tn_builtin_game(${name} ${name})
endforeach()
tn_builtin_game(camera sprite camera)
tn_builtin_game(sprite_no_builtins NO_BUILTINS sprite)
add_custom_target(tn_engine_builtin_games ALL DEPENDS ${TN_BUILTIN_GAME_STAMPS})

tn_test(engine ${source} WINDOW)
add_dependencies(${TN_LAST_TEST} tn_engine_builtin_games tnengine tnenginerun)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_BUILTIN_GAMES_DIR="${TN_BUILTIN_GAMES_DIR}"
                           TNENGINE="$<TARGET_FILE:tnengine>" TNENGINERUN="$<TARGET_FILE:tnenginerun>")
