# tools/play.sh over the built engine and sample, without a display. Mesa
# leaks from a module it unloads, so no leak check under ASan.
tn_test(engine ${source} ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
add_dependencies(${TN_LAST_TEST} tnengine tn_samples)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TN_BUILD_DIR="${PROJECT_BINARY_DIR}")
