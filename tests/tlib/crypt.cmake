# The raw LZ4 library cross-checks the helpers' blocks in both directions.
tn_test(tlib ${source} LIBS PkgConfig::LZ4)
