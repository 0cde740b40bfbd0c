include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
# No such OpenAL back end: every device open fails at once, as without a sound card.
tn_sound_test(${source} ENVIRONMENT "ALSOFT_DRIVERS=none")
