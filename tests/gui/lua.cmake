# The gui Lua module, driven by the gui scripts of lua/: a message schema
# with a Lua reference (to hand a script a node of another scene) and the
# encoded particle effects.
include(${CMAKE_CURRENT_LIST_DIR}/../script/script_test_schema.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../particle/fixtures.cmake)
tn_test(gui ${source} LIBS script_test_schema)
add_dependencies(${TN_LAST_TEST} tn_particle_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE
  TN_GUI_LUA_DIR="${CMAKE_CURRENT_LIST_DIR}/lua"
  TN_PARTICLE_FIXTURE_DIR="${TN_PARTICLE_FIXTURE_DIR}")
