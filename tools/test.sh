#!/usr/bin/env bash
# Installs what is missing, configures, builds with all cores (or TN_JOBS) and
# runs every test.
#   tools/test.sh             release build in build/
#   tools/test.sh --sanitize  unit tests under ASan+UBSan in build-asan/
#   tools/test.sh --tsan      the tests labelled "threads" under TSan in build-tsan/
#   tools/test.sh --fuzz      the libFuzzer targets, built with clang-14 in
#                             build-fuzz/, each run for a fixed number of inputs
# Without a DISPLAY the graphics tests get an Xvfb of their own for the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
source tools/xvfb.sh
tn_start_xvfb

BUILD_DIR=build
# Warnings fail the test command, though not a plain CMake build.
CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  BUILD_DIR=build-asan
  CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=Debug -DTN_WERROR=ON -DTN_SANITIZE=ON -DTN_BUILD_BENCH=OFF)
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

CTEST_ARGS=()
if [ "${1:-}" = "--tsan" ]; then
  BUILD_DIR=build-tsan
  CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_WERROR=ON -DTN_SANITIZE_THREAD=ON -DTN_BUILD_BENCH=OFF)
  CTEST_ARGS=(-L threads)
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp}"
fi

if [ "${1:-}" = "--fuzz" ]; then
  if ! command -v clang++-14 >/dev/null; then
    echo "test.sh: clang++-14 is missing, the fuzz targets are not built" >&2
    exit 1
  fi
  BUILD_DIR=build-fuzz
  CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
              -DTN_WERROR=ON -DTN_FUZZ=ON -DTN_BUILD_TESTS=OFF -DTN_BUILD_BENCH=OFF)
  CTEST_ARGS=(-L fuzz)
fi

JOBS=${TN_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja "${CMAKE_ARGS[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure "${CTEST_ARGS[@]}"
