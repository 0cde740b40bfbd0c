# The server thread and the tests' reader threads share the log.
tn_test(tlib ${source} LABELS threads)
