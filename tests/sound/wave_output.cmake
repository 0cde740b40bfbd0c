include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
# OpenAL Soft's wave writer: the output device writes what it plays to a
# file, 16-bit stereo at 44100 Hz, without dither or limiter so every queued
# value comes back exactly. One test per file: it owns the output file.
set(TN_WAVE_DIR ${CMAKE_BINARY_DIR}/test-data/sound_wave)
file(MAKE_DIRECTORY ${TN_WAVE_DIR})
file(WRITE ${TN_WAVE_DIR}/alsoft.conf
  "[general]\ndrivers=wave\nsample-type=int16\nchannels=stereo\nfrequency=44100\ndither=false\noutput-limiter=false\n[wave]\nfile=${TN_WAVE_DIR}/out.wav\n")
tn_sound_test(${source} ENVIRONMENT "ALSOFT_CONF=${TN_WAVE_DIR}/alsoft.conf")
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_WAVE_OUTPUT="${TN_WAVE_DIR}/out.wav")
