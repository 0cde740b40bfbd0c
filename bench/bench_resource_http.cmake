# The loopback test server comes from the test support folder.
target_compile_definitions(tn_bench_resource_http PRIVATE TN_TLS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/tlib/support")
