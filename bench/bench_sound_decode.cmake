# Fixtures of the sound tests; the recording device takes the mixed buffers.
include(${PROJECT_SOURCE_DIR}/tests/sound/fixtures.cmake)
target_link_libraries(tn_bench_sound_decode PRIVATE sound_record PkgConfig::VORBISFILE)
add_dependencies(tn_bench_sound_decode tn_sound_fixtures)
target_compile_definitions(tn_bench_sound_decode PRIVATE TN_SOUND_FIXTURE_DIR="${TN_SOUND_FIXTURE_DIR}")
