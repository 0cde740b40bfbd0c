# The service's threads against the scriptable loopback server of
# tests/tlib/support (Python 3), with its throwaway certificates.
tn_test(script ${source} LABELS threads)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TLS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/tlib/support")
