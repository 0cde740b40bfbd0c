# Shared set-up of the live-update benchmarks (included by each one's .cmake):
# the programs their game needs, the test headers that build it, and libzip,
# LZ4 and mbed TLS for the baselines.
include_guard(DIRECTORY)
find_program(TN_OPENSSL_EXECUTABLE openssl REQUIRED)
if(NOT TARGET PkgConfig::TN_BENCH_LIBZIP)
  pkg_check_modules(TN_BENCH_LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()

function(tn_bench_liveupdate_setup target)
  add_dependencies(${target} tnpack)
  target_link_libraries(${target} PRIVATE PkgConfig::TN_BENCH_LIBZIP PkgConfig::LZ4 tn_mbedtls)
  target_compile_definitions(${target} PRIVATE
    TN_TNPACK="$<TARGET_FILE:tnpack>"
    TN_OPENSSL="${TN_OPENSSL_EXECUTABLE}"
    TN_PYTHON="${Python3_EXECUTABLE}"
    TN_LIVEUPDATE_MAKE_ZIP="${PROJECT_SOURCE_DIR}/tests/liveupdate/make_zip.py")
endfunction()
