#!/usr/bin/env bash
# Runs a Qt program on a private Xvfb display, one X screen per size, through
# Qt's xcb platform: real X screens with their sizes, but no window manager,
# so windows get no frame.
#   run_xvfb.sh WxH[,WxH...] PROGRAM [ARGS...]
set -euo pipefail
sizes=$1
shift
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=''
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

screens=()
n=0
for size in ${sizes//,/ }; do
  screens+=(-screen "$n" "${size}x24")
  n=$((n + 1))
done
Xvfb -displayfd 3 -noreset "${screens[@]}" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "FAIL: Xvfb does not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display") QT_QPA_PLATFORM=xcb
"$@"
