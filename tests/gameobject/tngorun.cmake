# tngorun against the scriptable loopback server of tests/tlib/support
# (Python 3): games compiled from the text sources in tngorun/, served from
# the build tree or, file by file, by the server. And every game of games/
# packed by tnpack and run from its archive ("tmanif:") against the same
# test.txt as from its folder.
include(${CMAKE_CURRENT_LIST_DIR}/games/games.cmake)
set(TN_TNGORUN_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/tngorun_fixtures)
set(tngorun_stamps)
foreach(game host http)
  tn_go_game_folder(stamp SOURCE ${CMAKE_CURRENT_LIST_DIR}/tngorun/${game} OUT ${TN_TNGORUN_FIXTURE_DIR}/${game})
  list(APPEND tngorun_stamps ${stamp})
endforeach()
add_custom_target(tn_tngorun_fixtures DEPENDS ${tngorun_stamps})

tn_test(gameobject ${source})
add_dependencies(${TN_LAST_TEST} tn_tngorun_fixtures tngorun)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TNGORUN_FIXTURES="${TN_TNGORUN_FIXTURE_DIR}"
                           TN_TNGORUN="$<TARGET_FILE:tngorun>" TN_TLS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/tlib/support")

set(packed_outputs)
foreach(dir ${TN_GAME_DIRS})
  if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/test.txt)
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/games_packed/${name})
  tn_pack_archive(${packed}/game FOLDER ${TN_GAMES_BINARY_DIR}/${name} DEPENDS ${TN_GAMES_BINARY_DIR}/${name}.stamp)
  list(APPEND packed_outputs ${TN_PACKED_FILES})
  add_test(NAME gameobject_game_${name}_archive
           COMMAND ${CMAKE_COMMAND} -DTNGORUN=$<TARGET_FILE:tngorun> -DGAME_DIR=tmanif:${packed}/game.tmanifest
                   -DTEST_FILE=${dir}/test.txt -P ${TN_GAMES_SOURCE_DIR}/run_game.cmake)
  # The archive source keeps a live-update folder per project under the data home.
  set_tests_properties(gameobject_game_${name}_archive PROPERTIES LABELS gameobject TIMEOUT 60
                       ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data/gameobject_game_${name}_archive")
endforeach()
add_custom_target(tn_gameobject_packed_games ALL DEPENDS ${packed_outputs})
