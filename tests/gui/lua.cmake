# The gui Lua module, driven by the gui scripts of lua/: a message schema
# with a Lua reference (to hand a script a node of another scene), the rig
# and particle fixtures, and a particle effect of its own encoded like them.
include(${CMAKE_CURRENT_LIST_DIR}/../script/script_test_schema.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/rig_fixtures.cmake)

set(tn_gui_burst ${CMAKE_BINARY_DIR}/test-data/gui/burst.particlefxc)
add_custom_command(
  OUTPUT ${tn_gui_burst}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-data/gui
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/particle/encode_effect.py --protoc ${PROTOC_EXECUTABLE}
          --proto-root ${PROJECT_SOURCE_DIR}/src --text ${CMAKE_CURRENT_LIST_DIR}/lua/fixtures/burst.txt --out ${tn_gui_burst}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lua/fixtures/burst.txt ${PROJECT_SOURCE_DIR}/tests/particle/encode_effect.py
          ${PROJECT_SOURCE_DIR}/tools/tnencode.py ${PROJECT_SOURCE_DIR}/src/particle/particle.proto
  COMMENT "Encoding gui particle fixture burst"
  VERBATIM)
add_custom_target(tn_gui_lua_fixtures DEPENDS ${tn_gui_burst})

tn_test(gui ${source} LIBS script_test_schema rig particle)
add_dependencies(${TN_LAST_TEST} tn_rig_fixtures tn_particle_fixtures tn_gui_lua_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE
  TN_GUI_LUA_DIR="${CMAKE_CURRENT_LIST_DIR}/lua"
  TN_GUI_BURST="${tn_gui_burst}"
  TN_RIG_FIXTURE_DIR="${TN_RIG_FIXTURE_DIR}"
  TN_PARTICLE_FIXTURE_DIR="${TN_PARTICLE_FIXTURE_DIR}")
