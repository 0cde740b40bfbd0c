#!/bin/sh
# Fuzzes the HTTP client's response reader (head parsing, sized and chunked
# framing) with libFuzzer (not part of CI).
#
#   tools/fuzz/run_http_fuzz.sh [seconds] [extra libFuzzer arguments...]
#
# Builds tlib with clang++-14 and -fsanitize=fuzzer-no-link,address,undefined
# in $TN_FUZZ_BUILD_DIR (default build-fuzz-http in the repository), links
# tests/tlib/fuzz/fuzz_http_response.cpp against it, writes a seed corpus of
# well-formed responses and runs for the given time (default 600 s). The
# target reads from memory only: no socket is opened.
# Crashes land in the build folder as crash-* files; rerun one with
#   $TN_FUZZ_BUILD_DIR/fuzz_http_response crash-<hash>
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TN_FUZZ_BUILD_DIR:-$ROOT/build-fuzz-http}
SECONDS_TO_RUN=${1:-600}
[ $# -gt 0 ] && shift
. "$ROOT/tools/fuzz/fuzz_common.sh"

fuzz_configure
cmake --build "$BUILD" --target tlib
fuzz_link "$ROOT/tests/tlib/fuzz/fuzz_http_response.cpp" "$BUILD/fuzz_http_response" "$BUILD/src/tlib/libtlib.a"

# Seeds: three control bytes (method, receive sizes) and a response each.
CORPUS="$BUILD/corpus_http_response"
mkdir -p "$CORPUS"
seed() {
    printf '%b' "$2" > "$CORPUS/$1"
}
seed sized '\000\000\000HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: "v1"\r\n\r\nhello'
seed sized_split '\000\007\001HTTP/1.1 200 OK\r\ncontent-length: 5\r\nCache-Control: max-age=60\r\n\r\nhello'
seed chunked '\000\000\000HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n'
seed chunked_bytes '\000\001\001HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n'
seed to_close '\000\003\000HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end'
seed no_content '\000\000\000HTTP/1.1 204 No Content\r\nServer: x\r\n'
seed not_modified '\000\000\000HTTP/1.1 304 Not Modified\r\nETag: "v1"\r\n\r\n'
seed head '\001\000\000HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n'

cd "$BUILD"
exec ./fuzz_http_response -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -timeout=10 "$@" "$CORPUS"
