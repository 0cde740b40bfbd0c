# With the rig fixtures and the particle fixtures.
include(${PROJECT_SOURCE_DIR}/tests/rig/fixtures.cmake)
include(${PROJECT_SOURCE_DIR}/tests/particle/fixtures.cmake)
tn_test(gui ${source} LIBS rig particle)
add_dependencies(${TN_LAST_TEST} tn_rig_fixtures tn_particle_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RIG_FIXTURE_DIR="${TN_RIG_FIXTURE_DIR}"
                           TN_PARTICLE_FIXTURE_DIR="${TN_PARTICLE_FIXTURE_DIR}")
