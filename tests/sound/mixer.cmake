include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
tn_sound_test(${source})
