# Host-name look-ups run on helper threads: also run under TSan.
tn_test(tlib ${source} LABELS threads)
