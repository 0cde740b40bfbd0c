# The resource module's live-update functions in engines of the test process,
# run from the "liveupdate" game packed and signed at build time with its
# extra file left out for live update; beside it the same game signed with
# another key, and a game with one more file, whose manifests the scripts try
# to store; a blob of the left-out file and a live-update zip of it.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
include(${PROJECT_SOURCE_DIR}/tests/resource/archive_fixtures.cmake)

# Manifests list the versions of the engine they run on.
file(STRINGS ${TN_GEN_DIR}/engine/engine_version.h tn_rm_version_line REGEX "define TN_ENGINE_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" tn_rm_engine_version "${tn_rm_version_line}")

set(tn_rm_dir ${CMAKE_CURRENT_BINARY_DIR}/resource_module)
set(tn_rm_keys ${TN_ARCHIVE_FIXTURE_DIR}/keys)
set(tn_rm_game ${TN_ENGINE_GAMES_DIR}/liveupdate)
set(tn_rm_args --openssl ${TN_OPENSSL_EXECUTABLE} --project resource_module --engine-version ${tn_rm_engine_version}
               --exclude /logic/extra.txt)

tn_pack_archive(${tn_rm_dir}/game/game FOLDER ${tn_rm_game} ARGS --sign-key ${tn_rm_keys}/game.private.pem ${tn_rm_args}
                DEPENDS ${tn_rm_game}.stamp ${tn_rm_keys}/game.private.pem)
set(tn_rm_outputs ${TN_PACKED_FILES})
tn_pack_archive(${tn_rm_dir}/other/game FOLDER ${tn_rm_game} ARGS --sign-key ${tn_rm_keys}/other.private.pem ${tn_rm_args}
                DEPENDS ${tn_rm_game}.stamp ${tn_rm_keys}/other.private.pem)
list(APPEND tn_rm_outputs ${TN_PACKED_FILES})
tn_game_folder(tn_rm_more_stamp SOURCE ${TN_ENGINE_GAMES_SOURCE_DIR}/common ${TN_ENGINE_GAMES_SOURCE_DIR}/liveupdate
               ${CMAKE_CURRENT_LIST_DIR}/resource_module_more OUT ${tn_rm_dir}/more_folder)
tn_pack_archive(${tn_rm_dir}/more/game FOLDER ${tn_rm_dir}/more_folder ARGS --sign-key ${tn_rm_keys}/game.private.pem ${tn_rm_args}
                DEPENDS ${tn_rm_more_stamp} ${tn_rm_keys}/game.private.pem)
list(APPEND tn_rm_outputs ${TN_PACKED_FILES})

add_custom_command(
  OUTPUT ${tn_rm_dir}/game/game.projectc ${tn_rm_dir}/game/game.public.der
  COMMAND ${CMAKE_COMMAND} -E copy ${tn_rm_game}/game.projectc ${tn_rm_dir}/game/game.projectc
  COMMAND ${CMAKE_COMMAND} -E copy ${tn_rm_keys}/game/game.public.der ${tn_rm_dir}/game/game.public.der
  DEPENDS ${tn_rm_game}.stamp ${tn_rm_keys}/game/game.public.der ${tn_rm_dir}/game/game.tmanifest
  VERBATIM)
add_custom_command(
  OUTPUT ${tn_rm_dir}/extra.blob ${tn_rm_dir}/extra.digest ${tn_rm_dir}/archive.zip
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/liveupdate_fixtures.py --file ${tn_rm_game}/logic/extra.txt
          --manifest ${tn_rm_dir}/game/game.tmanifest --out ${tn_rm_dir}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/liveupdate_fixtures.py ${tn_rm_game}.stamp ${tn_rm_dir}/game/game.tmanifest
  VERBATIM)
add_custom_target(tn_resource_module_fixtures
  DEPENDS ${tn_rm_outputs} ${tn_rm_dir}/game/game.projectc ${tn_rm_dir}/game/game.public.der ${tn_rm_dir}/extra.blob
          ${tn_rm_dir}/extra.digest ${tn_rm_dir}/archive.zip)

tn_test(engine ${source} WINDOW)
tn_engine_test_games()
add_dependencies(${TN_LAST_TEST} tn_resource_module_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RESOURCE_MODULE_DIR="${tn_rm_dir}")
