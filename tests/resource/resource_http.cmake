# The factory against the scriptable loopback server of tests/tlib/support,
# with its throwaway certificates; sys.load_resource runs in a script context.
tn_test(resource ${source} LIBS script)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TLS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/tlib/support")
