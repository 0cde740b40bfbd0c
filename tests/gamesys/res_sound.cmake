# The sound resources over the test resources, and a game folder of the
# sound kinds compiled by tools/tngame.py: games/sounds/ and an Ogg file the
# build encodes from a sound fixture of the sound tests.
include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../sound/fixtures.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/tn_game.cmake)
set(encoded ${CMAKE_CURRENT_BINARY_DIR}/sound_game_encoded)
add_custom_command(
  OUTPUT ${encoded}/music.ogg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${encoded}
  COMMAND ${CMAKE_COMMAND} -E copy ${TN_SOUND_FIXTURE_DIR}/ogg_mono_44k.ogg ${encoded}/music.ogg
  DEPENDS tn_sound_fixtures ${TN_SOUND_FIXTURE_DIR}/ogg_mono_44k.ogg
  VERBATIM)
tn_game_folder(sound_game_stamp SOURCE ${CMAKE_CURRENT_LIST_DIR}/games/sounds ${encoded} OUT ${CMAKE_CURRENT_BINARY_DIR}/sound_game
               DEPENDS ${encoded}/music.ogg)
add_custom_target(tn_gamesys_sound_game DEPENDS ${sound_game_stamp})
tn_gamesys_test(${source} LIBS sound_record)
add_dependencies(${TN_LAST_TEST} tn_gamesys_sound_game)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_SOUND_GAME_DIR="${CMAKE_CURRENT_BINARY_DIR}/sound_game")
