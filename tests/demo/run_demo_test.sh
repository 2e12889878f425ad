#!/usr/bin/env bash
# The README's run command as a new user meets it: a fresh clone of the source
# tree runs `bash scripts/run-demo.sh` under Xvfb; then, through the real
# window, Read_CSV with the chooser cancelled and Next; the null sink of the
# private audio server (PULSE_SERVER) must then have played the first
# question's sound. Save textFile with the chooser cancelled then writes
# resp.txt into the demo's copy in the data folder, and nothing into the clone.
#   run_demo_test.sh SOURCE_DIR WORK_DIR
# WORK_DIR keeps the logs, the recording and screenshot-demo.png (taken after
# Next); the clone and its build live in a temporary folder removed at the end.
set -euo pipefail
source=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
title='語音辨識'
chooser='開啟csv檔案'
first_question=demo/stiw/item01_q.wav
rate=44100

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in git Xvfb xdotool parec pactl import python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[[ -n "${PULSE_SERVER:-}" ]] || fail "PULSE_SERVER is not set: the test needs its private audio server"
pactl info >/dev/null 2>&1 || fail "no audio server at $PULSE_SERVER"

rm -rf "$work"
mkdir -p "$work"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tovi-demo.XXXXXX")
xvfb_pid='' program_pid='' parec_pid=''
cleanup() {
  set +e
  # run-demo.sh runs in a process group of its own: its build steps end too.
  [[ -n "$program_pid" ]] && kill -TERM -- "-$program_pid" 2>/dev/null
  for pid in "$parec_pid" "$program_pid" "$xvfb_pid"; do
    [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null
    [[ -n "$pid" ]] && wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Until $deadline (seconds since start), run "$@" every 0.1 s until it succeeds.
wait_for() {
  local deadline=$1
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

echo "== clone of $source ($(git -C "$source" rev-parse --short HEAD))"
if [[ -n "$(git -C "$source" status --porcelain --untracked-files=no)" ]]; then
  echo "note: $source has uncommitted changes; the clone holds only its last commit"
fi
git clone -q "$source" "$tmp/tovi"

echo "== Xvfb"
# -noreset: each xdotool call is a client; a server that resets when the last
# one leaves would refuse tovi, should it connect in that moment.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for $((SECONDS + 10)) test -s "$tmp/display" || fail "Xvfb does not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$tmp/display")
echo "display $DISPLAY"

# The recorder runs from before tovi starts to the end: it holds the sink's
# latency at 10 ms all along, as a desktop's sink keeps a latency of its own.
# A null sink that nobody holds renders far ahead and takes the head of the
# first stream that connects while its latency drops.
echo "== recording the null sink"
parec -d null.monitor --raw --format=s16le --rate=$rate --channels=1 --latency-msec=10 >"$work/null-sink.raw" 2>"$work/parec.log" &
parec_pid=$!
recording() { [[ -s "$work/null-sink.raw" ]]; }
wait_for $((SECONDS + 5)) recording || fail "parec records nothing: $(cat "$work/parec.log")"

echo "== bash scripts/run-demo.sh (builds in the clone, then starts tovi in demo/)"
start=$SECONDS
(cd "$tmp/tovi" && exec setsid bash scripts/run-demo.sh) >"$work/run-demo.log" 2>&1 &
program_pid=$!   # run-demo.sh ends by exec'ing the program: the same process
find_window() {
  kill -0 "$program_pid" 2>/dev/null || { tail -n 30 "$work/run-demo.log" >&2; fail "run-demo.sh ended early"; }
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) && [[ -n "$window" ]]
}
wait_for $((SECONDS + 170)) find_window || { tail -n 30 "$work/run-demo.log" >&2; fail "no window \"$title\""; }
echo "window $window shown $((SECONDS - start)) s after run-demo.sh started"
sleep 1  # the first paint
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window at $X,$Y, $WIDTH x $HEIGHT"
[[ "$WIDTH" == 1280 && "$HEIGHT" == 902 ]] || fail "the window is $WIDTH x $HEIGHT, not 1280 x 902"

echo "== 設定 → Read_CSV, chooser cancelled"
# 設定 is the first menu of the bar (25 px high) at the window's top left;
# Read_CSV is its first entry.
xdotool mousemove $((X + 20)) $((Y + 12)) click 1
sleep 0.5
xdotool key Down Return
find_chooser() { dialog=$(xdotool search --onlyvisible --name "^$chooser\$" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]]; }
wait_for $((SECONDS + 10)) find_chooser || { import -window root "$work/no-chooser.png"; fail "no chooser \"$chooser\" after Read_CSV"; }
xdotool windowfocus --sync "$dialog"
xdotool key Escape
chooser_gone() { ! xdotool search --onlyvisible --name "^$chooser\$" >/dev/null 2>&1; }
wait_for $((SECONDS + 5)) chooser_gone || fail "Escape does not close the chooser"
sleep 0.3

echo "== Next, recording the null sink"
# Next: 940..1211 x 680..831 in the central widget, below the menu bar.
xdotool mousemove $((X + 940 + 135)) $((Y + 25 + 680 + 75)) click 1
sleep 2.5
kill -TERM "$parec_pid"
wait "$parec_pid" 2>/dev/null || true
parec_pid=''
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/screenshot-demo.png"
echo "screenshot: $work/screenshot-demo.png"
kill -0 "$program_pid" 2>/dev/null || fail "tovi ended during the test"

echo "== 設定 → Save textFile, chooser cancelled: resp.txt in the demo's copy"
saver='結果存檔'
xdotool mousemove $((X + 20)) $((Y + 12)) click 1
sleep 0.5
# Read_CSV, Listener ID, (separator), Save textFile
xdotool key Down Down Down Return
find_saver() { dialog=$(xdotool search --onlyvisible --name "^$saver\$" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]]; }
wait_for $((SECONDS + 10)) find_saver || { import -window root "$work/no-saver.png"; fail "no chooser \"$saver\" after Save textFile"; }
xdotool windowfocus --sync "$dialog"
xdotool key Escape
copy=$XDG_DATA_HOME/tovi/demo
saved() { [[ -s "$copy/resp.txt" ]]; }
wait_for $((SECONDS + 5)) saved || fail "no resp.txt in the demo's copy $copy"
written=$(git -C "$tmp/tovi" status --porcelain --ignored -- demo)
[[ -z "$written" ]] || fail "the session wrote into the source tree: $written"

echo "== the recording against $first_question"
python3 "$here/sound_matches.py" "$work/null-sink.raw" "$rate" "$tmp/tovi/$first_question" ||
  fail "the null sink did not play $first_question"
echo "== the README's checker, built by the same command"
checker=$tmp/tovi/build/check/tovi-check
if [[ -x "$checker" ]]; then
  (cd "$tmp/tovi/demo" && "$checker" >"$work/check.log" 2>&1) || { cat "$work/check.log" >&2; fail "tovi-check finds problems in the demo"; }
else
  fail "run-demo.sh built no build/check/tovi-check"
fi
if grep -q 'file not found' "$work/run-demo.log"; then
  fail "tovi reports a missing file: $(grep 'file not found' "$work/run-demo.log")"
fi
echo "the demo test opens and plays from a clean clone"
