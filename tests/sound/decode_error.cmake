include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
# Registers a failing WAV decoder for the whole process: its own executable.
tn_sound_test(${source})
