include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
tn_sound_test(${source})
target_link_libraries(${TN_LAST_TEST} PRIVATE PkgConfig::VORBISFILE)
