# Fixtures of the sound tests; the recording device takes the mixed buffers.
include(${PROJECT_SOURCE_DIR}/tests/sound/fixtures.cmake)
target_link_libraries(tn_bench_sound_mix PRIVATE sound_record tn_stb)
add_dependencies(tn_bench_sound_mix tn_sound_fixtures)
target_compile_definitions(tn_bench_sound_mix PRIVATE TN_SOUND_FIXTURE_DIR="${TN_SOUND_FIXTURE_DIR}")
