# The worker thread of the queue: also run under TSan.
tn_test(resource ${source} LABELS threads)
