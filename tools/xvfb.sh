# Sourced by tools/test.sh and .ci/run: without a DISPLAY, starts one Xvfb on a
# free display number, exports DISPLAY and LIBGL_ALWAYS_SOFTWARE=1, and stops
# the server when the sourcing shell exits.
tn_start_xvfb() {
  if [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  local fdfile
  fdfile=$(mktemp)
  # -displayfd: the server picks a free display and writes its number.
  # -noreset: without it the server resets whenever its last client leaves,
  # and a test connecting during that reset is refused.
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  TN_XVFB_PID=$!
  trap 'kill "$TN_XVFB_PID" 2>/dev/null || true; wait "$TN_XVFB_PID" 2>/dev/null || true' EXIT
  local i
  for i in $(seq 1 100); do
    if [ -s "$fdfile" ]; then
      break
    fi
    if ! kill -0 "$TN_XVFB_PID" 2>/dev/null; then
      echo "xvfb: the server did not start" >&2
      rm -f "$fdfile"
      return 1
    fi
    sleep 0.1
  done
  if [ ! -s "$fdfile" ]; then
    echo "xvfb: no display number after 10 s" >&2
    rm -f "$fdfile"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
  export LIBGL_ALWAYS_SOFTWARE=1
  rm -f "$fdfile"
  echo "xvfb: started on $DISPLAY"
}
