#!/usr/bin/env bash
# Installs what is missing, configures, builds with all cores and runs every test.
#   tools/test.sh             release build in build/
#   tools/test.sh --sanitize  unit tests under ASan+UBSan in build-asan/
#   tools/test.sh --tsan      the tests labelled "threads" under TSan in build-tsan/
# Without a DISPLAY the graphics tests get an Xvfb of their own for the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
source tools/xvfb.sh
tn_start_xvfb

BUILD_DIR=build
CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  BUILD_DIR=build-asan
  CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=Debug -DTN_SANITIZE=ON -DTN_BUILD_BENCH=OFF)
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

CTEST_ARGS=()
if [ "${1:-}" = "--tsan" ]; then
  BUILD_DIR=build-tsan
  CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_SANITIZE_THREAD=ON -DTN_BUILD_BENCH=OFF)
  CTEST_ARGS=(-L threads)
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
fi

JOBS=$(nproc)
cmake -S . -B "$BUILD_DIR" -G Ninja "${CMAKE_ARGS[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure "${CTEST_ARGS[@]}"
