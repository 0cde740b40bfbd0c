# gui tests over the rig fixtures and the particle fixtures.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/tests/rig/fixtures.cmake)
include(${PROJECT_SOURCE_DIR}/tests/particle/fixtures.cmake)

function(tn_gui_rig_test source)
  tn_test(gui ${source} LIBS rig particle)
  add_dependencies(${TN_LAST_TEST} tn_rig_fixtures tn_particle_fixtures)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RIG_FIXTURE_DIR="${TN_RIG_FIXTURE_DIR}"
                             TN_PARTICLE_FIXTURE_DIR="${TN_PARTICLE_FIXTURE_DIR}")
endfunction()
