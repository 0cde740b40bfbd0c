# Dials from several threads against loopback servers; the TLS cases use the
# certificates and the Python 3 server of support/. The version counter's
# wrap takes 65,535 real dials, each looking its host up on a thread of its
# own: 6-20 s on a quiet machine, but up to 235 s under TSan while the host
# was busy, so its file gets more than the usual bound.
tn_test(tlib ${source} LABELS threads TIMEOUT 600)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TLS_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")
