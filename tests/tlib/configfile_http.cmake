# Settings fetched from the scriptable loopback server of support/ (Python 3),
# over HTTPS with the throwaway certificates.
tn_test(tlib ${source})
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TLS_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")
