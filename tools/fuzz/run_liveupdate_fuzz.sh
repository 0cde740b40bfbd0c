#!/bin/sh
# Fuzzes live update's reading of downloads with libFuzzer (not part of CI):
# zip verification (manifest, signature, references, resource entries), the
# find and read of a mounted live-update zip, and the insertion and read of a
# resource blob.
#
#   tools/fuzz/run_liveupdate_fuzz.sh [seconds] [extra libFuzzer arguments...]
#
# Builds the live-update library and tnpack with clang++-14 and
# -fsanitize=fuzzer-no-link,address,undefined in $TN_FUZZ_BUILD_DIR (default
# build-fuzz-liveupdate in the repository), links
# tests/liveupdate/fuzz/fuzz_liveupdate_zip.cpp against it, makes throwaway
# signing keys, lets the target write its seed corpus (signed zips made with
# Python's zipfile, and blobs cut by tnpack) and runs it for the given time
# (default 600 s). Crashes land in the build folder as crash-* files; rerun
# one with
#   TN_LU_TNPACK=$TN_FUZZ_BUILD_DIR/tools/tnpack/tnpack TN_LU_KEYS=$TN_FUZZ_BUILD_DIR/keys \
#   TN_LU_MAKE_ZIP=tests/liveupdate/make_zip.py $TN_FUZZ_BUILD_DIR/fuzz_liveupdate_zip crash-<hash>
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TN_FUZZ_BUILD_DIR:-$ROOT/build-fuzz-liveupdate}
SECONDS_TO_RUN=${1:-600}
[ $# -gt 0 ] && shift
. "$ROOT/tools/fuzz/fuzz_common.sh"

fuzz_configure
cmake --build "$BUILD" --target liveupdate tnpack
fuzz_link "$ROOT/tests/liveupdate/fuzz/fuzz_liveupdate_zip.cpp" "$BUILD/fuzz_liveupdate_zip" \
    "$BUILD/src/liveupdate/libliveupdate.a" "$BUILD/src/resource/libresource.a" \
    -Wl,--whole-archive "$BUILD/src/resource/libresource_tdf_objects.a" -Wl,--no-whole-archive \
    "$BUILD/src/tdf/libtdf.a" "$BUILD/src/tlib/libtlib.a" $(pkg-config --libs libzip)

# Throwaway keys in the layout the target's game builder expects.
KEYS="$BUILD/keys"
mkdir -p "$KEYS/game"
for name in game other; do
    [ -f "$KEYS/$name.private.pem" ] || openssl genrsa -out "$KEYS/$name.private.pem" 2048 2>/dev/null
done
openssl rsa -in "$KEYS/game.private.pem" -pubout -outform DER -out "$KEYS/game/game.public.der" 2>/dev/null

export TN_LU_TNPACK="$BUILD/tools/tnpack/tnpack"
export TN_LU_KEYS="$KEYS"
export TN_LU_MAKE_ZIP="$ROOT/tests/liveupdate/make_zip.py"
export TN_LU_PYTHON="${TN_LU_PYTHON:-python3}"
export TN_LU_OPENSSL="${TN_LU_OPENSSL:-openssl}"

CORPUS="$BUILD/corpus_liveupdate_zip"
mkdir -p "$CORPUS"
TN_FUZZ_WRITE_SEEDS="$CORPUS" "$BUILD/fuzz_liveupdate_zip"

cd "$BUILD"
exec ./fuzz_liveupdate_zip -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 \
    -rss_limit_mb=4096 "$@" "$CORPUS"
