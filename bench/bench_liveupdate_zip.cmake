# Reads from a live-update zip and index archive beside raw libzip and LZ4.
include(${CMAKE_CURRENT_LIST_DIR}/bench_liveupdate.cmake)
tn_bench_liveupdate_setup(tn_bench_liveupdate_zip)
