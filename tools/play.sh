#!/usr/bin/env bash
# Builds tnengine and the sample game and runs the sample.
#   bash tools/play.sh [--frames N] [--build-dir DIR] [--no-build] [--png FILE]
# With DISPLAY set the sample opens its window and runs until Escape (or N
# frames when --frames is given). Without DISPLAY it runs under Xvfb for N
# frames (default 180, paced at 60 per second), saves a PNG of the last
# frame it presented (an xwd capture of its window) and prints its path.
# Ends with the engine's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=build
FRAMES=""
BUILD=1
PNG=""
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) FRAMES="$2"; shift 2 ;;
    --build-dir) BUILD_DIR="$2"; shift 2 ;;
    --no-build) BUILD=0; shift ;;
    --png) PNG="$2"; shift 2 ;;
    *) echo "usage: bash tools/play.sh [--frames N] [--build-dir DIR] [--no-build] [--png FILE]" >&2; exit 2 ;;
  esac
done

if [ "$BUILD" = 1 ]; then
  bash tools/setup.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target tnengine tn_samples
fi

ENGINE="$BUILD_DIR/src/engine/tnengine"
PROJECT="$BUILD_DIR/samples/basic/game.projectc"
TITLE="tnengine sample $$"
ARGS=("--config=project.title=$TITLE")

if [ -n "${DISPLAY:-}" ]; then
  if [ -n "$FRAMES" ]; then
    ARGS+=("--config=sample.exit_after_frames=$FRAMES")
  fi
  set +e
  "$ENGINE" "${ARGS[@]}" "$PROJECT"
  exit $?
fi

source tools/xvfb.sh
tn_start_xvfb
# A headless machine has no sound card: the mix plays into OpenAL's null device.
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
FRAMES="${FRAMES:-180}"
PNG="${PNG:-$BUILD_DIR/sample.png}"
CAPTURE_DIR=$(mktemp -d)
trap 'rm -rf "$CAPTURE_DIR"; kill "$TN_XVFB_PID" 2>/dev/null || true; wait "$TN_XVFB_PID" 2>/dev/null || true' EXIT
# Xvfb has no refresh rate to wait for: software vsync paces the frames.
ARGS+=("--config=sample.exit_after_frames=$FRAMES" "--config=display.vsync=0" "--config=display.update_frequency=60")
"$ENGINE" "${ARGS[@]}" "$PROJECT" &
ENGINE_PID=$!
# Captures until the window is gone; the last whole capture is the last frame
# shown. Captures alternate between two files, so the last whole one stays
# while the next is written, and follow each other at once: the last one lags
# the last frame by one capture.
LAST=
N=0
while kill -0 "$ENGINE_PID" 2>/dev/null; do
  if xwd -silent -name "$TITLE" -out "$CAPTURE_DIR/$N.xwd" 2>/dev/null; then
    LAST="$CAPTURE_DIR/$N.xwd"
    N=$((1 - N))
  else
    # No window yet, or it is closing.
    sleep 0.05
  fi
done
set +e
wait "$ENGINE_PID"
CODE=$?
set -e
if [ -n "$LAST" ]; then
  python3 tools/xwd2png.py "$LAST" "$PNG"
  echo "$PNG"
else
  echo "play: no frame was captured" >&2
fi
exit $CODE
