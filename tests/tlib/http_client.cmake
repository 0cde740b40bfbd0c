# Requests from several threads against the scriptable loopback server of
# support/ (Python 3), with the throwaway certificates for HTTPS.
tn_test(tlib ${source} LABELS threads)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TLS_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")
