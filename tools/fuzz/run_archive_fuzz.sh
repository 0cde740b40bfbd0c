#!/bin/sh
# Fuzzes the resource archive's index reader and the manifest parser with its
# signature check, with libFuzzer (not part of CI).
#
#   tools/fuzz/run_archive_fuzz.sh [index|manifest|both] [seconds] [extra libFuzzer arguments...]
#
# Builds the resource library and tnpack with clang++-14 and
# -fsanitize=fuzzer-no-link,address,undefined in $TN_FUZZ_BUILD_DIR (default
# build-fuzz-archive in the repository), links
# tests/resource/fuzz/fuzz_archive_index.cpp and fuzz_manifest.cpp against
# it, makes a throwaway signing key, packs a few small archives with tnpack
# as the seed corpus and runs each target for the given time (default 600 s;
# "both" runs the two one after the other). Crashes land in the build folder
# as crash-* files; rerun one with
#   $TN_FUZZ_BUILD_DIR/fuzz_archive_index crash-<hash>
#   TN_FUZZ_KEY_FOLDER=$TN_FUZZ_BUILD_DIR/keys $TN_FUZZ_BUILD_DIR/fuzz_manifest crash-<hash>
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TN_FUZZ_BUILD_DIR:-$ROOT/build-fuzz-archive}
WHICH=${1:-both}
[ $# -gt 0 ] && shift
SECONDS_TO_RUN=${1:-600}
[ $# -gt 0 ] && shift
. "$ROOT/tools/fuzz/fuzz_common.sh"

fuzz_configure
cmake --build "$BUILD" --target resource tnpack
for target in fuzz_archive_index fuzz_manifest; do
    fuzz_link "$ROOT/tests/resource/fuzz/$target.cpp" "$BUILD/$target" \
        "$BUILD/src/resource/libresource.a" \
        -Wl,--whole-archive "$BUILD/src/resource/libresource_tdf_objects.a" -Wl,--no-whole-archive \
        "$BUILD/src/tdf/libtdf.a" "$BUILD/src/tlib/libtlib.a"
done

# A throwaway key and a few packed archives as seeds.
KEYS="$BUILD/keys"
SEEDS="$BUILD/seed_archives"
mkdir -p "$KEYS" "$SEEDS"
[ -f "$KEYS/game.private.pem" ] || openssl genrsa -out "$KEYS/game.private.pem" 2048 2>/dev/null
openssl rsa -in "$KEYS/game.private.pem" -pubout -outform DER -out "$KEYS/game.public.der" 2>/dev/null
rm -rf "$SEEDS/src"
mkdir -p "$SEEDS/src/mixed/main" "$SEEDS/src/empty" "$SEEDS/src/text"
printf 'stored bytes' > "$SEEDS/src/mixed/main/a.scriptc"
printf 'enciphered bytes' > "$SEEDS/src/mixed/main/b.goc"
python3 -c "print('tile ' * 400)" > "$SEEDS/src/mixed/main/c.texturec"
python3 -c "print('line of text\n' * 200)" > "$SEEDS/src/text/long.luac"
PACK="$BUILD/tools/tnpack/tnpack --sign-key $KEYS/game.private.pem"
$PACK --file-mode /main/a.scriptc=stored --file-mode /main/b.goc=xtea --file-mode /main/c.texturec=lz4+xtea \
    "$SEEDS/src/mixed" "$SEEDS/mixed"
$PACK "$SEEDS/src/empty" "$SEEDS/empty"
$PACK --resource-hash sha1 --mode lz4 "$SEEDS/src/text" "$SEEDS/text"

INDEX_CORPUS="$BUILD/corpus_archive_index"
MANIFEST_CORPUS="$BUILD/corpus_manifest"
mkdir -p "$INDEX_CORPUS" "$MANIFEST_CORPUS"
python3 - "$SEEDS" "$INDEX_CORPUS" "$MANIFEST_CORPUS" <<'PYEOF'
import struct, sys
seeds, index_corpus, manifest_corpus = sys.argv[1:4]
for name in ("mixed", "empty", "text"):
    arci = open("%s/%s.arci" % (seeds, name), "rb").read()
    arcd = open("%s/%s.arcd" % (seeds, name), "rb").read()
    for mode in (0, 1):
        with open("%s/%s_%d" % (index_corpus, name, mode), "wb") as f:
            f.write(bytes([mode]) + struct.pack(">H", len(arci)) + arci + arcd)
    with open("%s/%s" % (manifest_corpus, name), "wb") as f:
        f.write(open("%s/%s.tmanifest" % (seeds, name), "rb").read())
PYEOF

cd "$BUILD"
run() {
    target=$1
    corpus=$2
    shift 2
    TN_FUZZ_KEY_FOLDER="$KEYS" ./"$target" -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -timeout=10 \
        -rss_limit_mb=4096 "$@" "$corpus"
}
case "$WHICH" in
    index) run fuzz_archive_index "$INDEX_CORPUS" "$@" ;;
    manifest) run fuzz_manifest "$MANIFEST_CORPUS" "$@" ;;
    both)
        run fuzz_archive_index "$INDEX_CORPUS" "$@"
        run fuzz_manifest "$MANIFEST_CORPUS" "$@"
        ;;
    *) echo "usage: $0 [index|manifest|both] [seconds] [libFuzzer arguments...]" >&2; exit 2 ;;
esac
