# Games that carry nothing but a collection, a game object and their
# components, compiled over builtin_games/shared/ with the built-in content
# (one of them also without it), run by tnengine on an X server of the test's
# own. Mesa leaks from a module it unloads, so no leak check under ASan.
include(${PROJECT_SOURCE_DIR}/cmake/tn_game.cmake)
set(TN_BUILTIN_GAMES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/builtin_games)
set(TN_BUILTIN_GAMES_DIR ${PROJECT_BINARY_DIR}/engine_builtin_games)
set(TN_BUILTIN_GAME_STAMPS)
foreach(name sprite tilemap label own_render)
  tn_game_folder(stamp SOURCE ${TN_BUILTIN_GAMES_SOURCE_DIR}/shared ${TN_BUILTIN_GAMES_SOURCE_DIR}/${name}
                 OUT ${TN_BUILTIN_GAMES_DIR}/${name})
  list(APPEND TN_BUILTIN_GAME_STAMPS ${stamp})
endforeach()
tn_game_folder(stamp SOURCE ${TN_BUILTIN_GAMES_SOURCE_DIR}/shared ${TN_BUILTIN_GAMES_SOURCE_DIR}/sprite
               OUT ${TN_BUILTIN_GAMES_DIR}/sprite_no_builtins NO_BUILTINS)
list(APPEND TN_BUILTIN_GAME_STAMPS ${stamp})
add_custom_target(tn_engine_builtin_games ALL DEPENDS ${TN_BUILTIN_GAME_STAMPS})

tn_test(engine ${source} ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
add_dependencies(${TN_LAST_TEST} tn_engine_builtin_games tnengine tnenginerun)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_BUILTIN_GAMES_DIR="${TN_BUILTIN_GAMES_DIR}"
                           TNENGINE="$<TARGET_FILE:tnengine>" TNENGINERUN="$<TARGET_FILE:tnenginerun>")
