# The baselines call liblz4 and mbed TLS directly; the fixtures are packed by
# tnpack at start-up, with a key made by openssl.
find_program(TN_OPENSSL_EXECUTABLE openssl REQUIRED)
target_link_libraries(tn_bench_resource_archive PRIVATE PkgConfig::LZ4 tn_mbedtls)
add_dependencies(tn_bench_resource_archive tnpack)
target_compile_definitions(tn_bench_resource_archive PRIVATE
  TN_TNPACK="$<TARGET_FILE:tnpack>" TN_OPENSSL="${TN_OPENSSL_EXECUTABLE}")
