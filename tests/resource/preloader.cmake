# Reads and preload callbacks run on the load queue's thread: also run under TSan.
tn_test(resource ${source} LABELS threads)
