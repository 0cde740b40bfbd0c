#!/usr/bin/env bash
# Runs one libFuzzer target for a while:
#   tools/fuzz/run.sh NAME [SECONDS] [libFuzzer arguments...]
# NAME is a target of tests/fuzz/CMakeLists.txt without its "fuzz_" prefix
# (image, json, manifest, ...); SECONDS defaults to 600. The target and its
# seeds are built in build-fuzz/ (configured by tools/test.sh --fuzz when
# missing). Failing inputs land in build-fuzz/tests/fuzz/artifacts/; rerun one
# with build-fuzz/tests/fuzz/fuzz_NAME FILE.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ $# -lt 1 ]; then
  echo "usage: $0 NAME [SECONDS] [libFuzzer arguments...]" >&2
  exit 2
fi
NAME=$1
SECONDS_TO_RUN=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  bash tools/test.sh --fuzz
fi
cmake --build build-fuzz -j "${TN_JOBS:-$(nproc)}" --target "fuzz_$NAME" "fuzz_${NAME}_seeds"
exec sh "build-fuzz/tests/fuzz/run_$NAME.sh" -seed=0 -max_total_time="$SECONDS_TO_RUN" "$@"
