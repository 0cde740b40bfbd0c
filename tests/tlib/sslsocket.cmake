# The TLS tests make throwaway certificates with openssl and run a Python 3
# loopback server, both from support/.
tn_test(tlib ${source})
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TLS_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")
