# The baselines read with mbed TLS directly; the loopback server and the
# throwaway certificates come from the test support folder.
target_link_libraries(tn_bench_tlib_http PRIVATE tn_mbedtls)
target_compile_definitions(tn_bench_tlib_http PRIVATE TN_TLS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/tlib/support")
