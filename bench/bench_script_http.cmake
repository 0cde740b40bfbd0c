# The loopback server of the test support folder.
target_compile_definitions(tn_bench_script_http PRIVATE TN_TLS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/tlib/support")
