# VerifyZipArchive beside raw libzip reads and SHA-256.
include(${CMAKE_CURRENT_LIST_DIR}/bench_liveupdate.cmake)
tn_bench_liveupdate_setup(tn_bench_liveupdate_verify)
