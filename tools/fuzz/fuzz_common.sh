# Shared steps of the fuzz scripts (sourced, not run). Expects ROOT and BUILD.
#   fuzz_configure            configures $BUILD with clang-14 and the fuzzer sanitizers
#   fuzz_link SOURCE OUT ...  links one libFuzzer target against the given libraries

FUZZ_SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
FUZZ_SYSTEM_LIBS="$(pkg-config --libs liblz4) -lmbedtls -lmbedx509 -lmbedcrypto -lz -lpthread"

fuzz_configure() {
    cmake -S "$ROOT" -B "$BUILD" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $FUZZ_SANITIZE" \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $FUZZ_SANITIZE" \
        -DTN_WERROR=OFF -DTN_BUILD_TESTS=OFF -DTN_BUILD_BENCH=OFF >/dev/null
}

fuzz_link() {
    source_file=$1
    out=$2
    shift 2
    # shellcheck disable=SC2086
    clang++-14 -std=c++17 -g -O1 -fsanitize=fuzzer $FUZZ_SANITIZE \
        -I"$ROOT/src" -I"$ROOT/include" -I"$ROOT/tests" -I"$BUILD/gen" \
        "$source_file" "$@" $FUZZ_SYSTEM_LIBS -o "$out"
}
