# collectionproxy.missing_resources in an engine of the test process, run
# from an archive of the "missing" game whose proxied collection's
# prototypes tnpack left out.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
set(packed ${CMAKE_CURRENT_BINARY_DIR}/engine_games_packed/missing)
tn_pack_archive(${packed}/game FOLDER ${TN_ENGINE_GAMES_DIR}/missing
                ARGS --exclude /logic/piece.goc --exclude /logic/other.goc --depends ${CMAKE_CURRENT_LIST_DIR}/missing.depends
                DEPENDS ${TN_ENGINE_GAMES_DIR}/missing.stamp ${CMAKE_CURRENT_LIST_DIR}/missing.depends)
add_custom_command(
  OUTPUT ${packed}/game.projectc
  COMMAND ${CMAKE_COMMAND} -E copy ${TN_ENGINE_GAMES_DIR}/missing/game.projectc ${packed}/game.projectc
  DEPENDS ${TN_ENGINE_GAMES_DIR}/missing.stamp
  VERBATIM)
add_custom_target(tn_engine_packed_missing DEPENDS ${TN_PACKED_FILES} ${packed}/game.projectc)
tn_test(engine ${source} WINDOW)
tn_engine_test_games()
add_dependencies(${TN_LAST_TEST} tn_engine_packed_missing)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_PACKED_MISSING_DIR="${packed}")
