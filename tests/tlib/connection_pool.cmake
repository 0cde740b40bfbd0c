# Dials from several threads against loopback servers; the TLS cases use the
# certificates and the Python 3 server of support/.
tn_test(tlib ${source} LABELS threads)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TLS_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")
