# tools/play.sh over the built engine and sample, without a display.
tn_test(engine ${source} WINDOW)
add_dependencies(${TN_LAST_TEST} tnengine tn_samples)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TN_BUILD_DIR="${PROJECT_BINARY_DIR}")
