tn_test(tlib ${source} LABELS threads)
