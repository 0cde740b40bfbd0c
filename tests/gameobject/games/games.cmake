# Small games run headless by tngorun: every folder beside this file is a
# game of text sources compiled at build time (make_game.py) into
# games/<name>/ of the build tree, and a CTest test checks the run against
# the folder's test.txt (run_game.cmake).
include_guard(GLOBAL)
set(TN_GAMES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TN_GAMES_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/games)

# tn_go_game_folder(out_var SOURCE dir OUT dir): compiles one folder; the stamp goes to out_var.
function(tn_go_game_folder out_var)
  cmake_parse_arguments(ARG "" "SOURCE;OUT" "" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_SOURCE}/*)
  set(stamp ${ARG_OUT}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ARG_OUT}
    COMMAND ${Python3_EXECUTABLE} ${TN_GAMES_SOURCE_DIR}/make_game.py --protoc ${PROTOC_EXECUTABLE}
            --proto-root ${PROJECT_SOURCE_DIR}/src --src ${ARG_SOURCE} --out ${ARG_OUT} --stamp ${stamp}
    DEPENDS ${sources} ${TN_GAMES_SOURCE_DIR}/make_game.py ${PROJECT_SOURCE_DIR}/tools/tngame.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py ${PROJECT_SOURCE_DIR}/tools/tdfgen.py
            ${PROJECT_SOURCE_DIR}/src/gameobject/lua.proto ${PROJECT_SOURCE_DIR}/src/gameobject/gameobject_desc.proto
            ${PROJECT_SOURCE_DIR}/src/gameobject/properties.proto
    COMMENT "Compiling game folder ${ARG_OUT}"
    VERBATIM)
  set(${out_var} ${stamp} PARENT_SCOPE)
endfunction()

file(GLOB TN_GAME_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${TN_GAMES_SOURCE_DIR}/*)
set(TN_GAME_STAMPS)
foreach(dir ${TN_GAME_DIRS})
  if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/test.txt)
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  tn_go_game_folder(stamp SOURCE ${dir} OUT ${TN_GAMES_BINARY_DIR}/${name})
  list(APPEND TN_GAME_STAMPS ${stamp})
  add_test(NAME gameobject_game_${name}
           COMMAND ${CMAKE_COMMAND} -DTNGORUN=$<TARGET_FILE:tngorun> -DGAME_DIR=${TN_GAMES_BINARY_DIR}/${name}
                   -DTEST_FILE=${dir}/test.txt -P ${TN_GAMES_SOURCE_DIR}/run_game.cmake)
  set_tests_properties(gameobject_game_${name} PROPERTIES LABELS gameobject TIMEOUT 60)
endforeach()
add_custom_target(tn_gameobject_games ALL DEPENDS ${TN_GAME_STAMPS})
add_dependencies(tn_gameobject_games tngorun)
