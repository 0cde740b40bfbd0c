# Readers and writers share one cache from several threads.
tn_test(tlib ${source} LABELS threads)
