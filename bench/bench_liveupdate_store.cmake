# Storing blobs through the worker beside SHA-256 and fwrite; the index rewrite alone.
include(${CMAKE_CURRENT_LIST_DIR}/bench_liveupdate.cmake)
tn_bench_liveupdate_setup(tn_bench_liveupdate_store)
