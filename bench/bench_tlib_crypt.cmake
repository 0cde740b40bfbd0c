# The baselines call liblz4 directly.
target_link_libraries(tn_bench_tlib_crypt PRIVATE PkgConfig::LZ4)
