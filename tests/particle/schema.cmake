include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
tn_particle_test(${source})
