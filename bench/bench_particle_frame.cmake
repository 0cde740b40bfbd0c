# The particle fixtures of the tests.
include(${PROJECT_SOURCE_DIR}/tests/particle/fixtures.cmake)
add_dependencies(tn_${stem} tn_particle_fixtures)
target_compile_definitions(tn_${stem} PRIVATE TN_PARTICLE_FIXTURE_DIR="${TN_PARTICLE_FIXTURE_DIR}")
