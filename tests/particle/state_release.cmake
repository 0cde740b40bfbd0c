# The release of a state callback's user data, with Lua references for what
# the data holds.
include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
tn_particle_test(${source})
target_link_libraries(${TN_LAST_TEST} PRIVATE script)
