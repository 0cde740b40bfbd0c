# Other threads take identifier numbers and post to a collection's socket: also run under TSan.
tn_test(gameobject ${source} LABELS threads)
