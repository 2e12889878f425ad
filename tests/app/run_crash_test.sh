#!/usr/bin/env bash
# The built program, driven through its real window under Xvfb as an examiner
# would: listener ID, the demo's table, two answers; then the program is
# ended by SIGNAL (KILL: nothing of its own runs; TERM: as at a logout). Started
# again in the same folder it offers the answers; Return restores them, the
# test goes on at item 3, and the saved result file is byte for byte what an
# uninterrupted session gives.
#   run_crash_test.sh TOVI SOURCE_DIR WORK_DIR SIGNAL
set -euo pipefail
# shellcheck source=window_test.sh
source "$(dirname "$0")/window_test.sh"
tovi=$1 source=$2 work=$3 signal=$4
title='語音辨識'

begin_window_test "$source"
journals=$XDG_DATA_HOME/tovi

start_xvfb "$work" -screen 0 1280x1024x24 || fail "Xvfb does not start"

start_tovi() {
  (cd "$work/test" && exec "$tovi") >>"$work/tovi.log" 2>&1 &
  program_pid=$!
  find_window() { window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) && [[ -n "$window" ]]; }
  wait_for 30 find_window || fail "no window \"$title\""
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
find_dialog() { dialog=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]]; }
# Entry N (1-based) of the menu 設定.
menu() {
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool mousemove $((X + 20)) $((Y + 12)) click 1
  sleep 0.5
  for _ in $(seq "$1"); do xdotool key Down; done
  xdotool key Return
}
# A point of the central widget (below the 25-pixel menu bar); frame1 is at 30,120.
click_at() { xdotool mousemove $((X + $1)) $((Y + 25 + $2)) click 1; sleep "${3:-0.3}"; }
next() { click_at 1075 755 1.5; }
left_animal() { click_at 325 340 1.5; }
right_animal() { click_at 950 340 1.5; }
left_answer() { click_at 320 565; }
right_answer() { click_at 955 565; }

echo "== first run: listener ID, table, two answers"
start_tovi
menu 2
wait_for 10 find_dialog '輸入受試者編號/ID' || fail "no listener ID box"
xdotool windowfocus --sync "$dialog"
xdotool type S01
xdotool key Return
sleep 0.5
menu 1
wait_for 10 find_dialog '開啟csv檔案' || fail "no chooser after Read_CSV"
xdotool windowfocus --sync "$dialog"
xdotool key Escape
sleep 0.5
next; left_animal; left_answer
next; right_animal; right_answer
ls "$journals"/journal-*.txt >/dev/null 2>&1 || fail "no journal in $journals"

echo "== kill -$signal"
kill "-$signal" "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=''
[[ -z "$(ls "$journals"/*.lock 2>/dev/null)" || "$signal" == KILL ]] || fail "SIG$signal left a lock behind"

echo "== second run: the box, Return, item 3, save"
start_tovi
wait_for 10 find_dialog '上次的反應紀錄沒有存檔' || fail "no restore box"
xdotool windowfocus --sync "$dialog"
xdotool key Return
sleep 0.5
next; left_animal; left_answer
menu 3
wait_for 10 find_dialog '結果存檔' || fail "no save chooser"
xdotool windowfocus --sync "$dialog"
xdotool key Escape
sleep 0.5
kill -TERM "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=''

expected=$(printf '%s\n' '受試者編號/ID: S01' '' '題號,題目, Lwavefile, Rwavefile, 反應' \
  '1,item01_q.wav,item01_l.wav,item01_r.wav,resp: L' \
  '2,item02_q.wav,item02_l.wav,item02_r.wav,resp: R' \
  '3,item03_q.wav,item03_l.wav,item03_r.wav,resp: L')
[[ -f "$work/test/resp.txt" ]] || fail "no resp.txt"
if [[ "$(cat "$work/test/resp.txt"; echo x)" != "${expected}x" ]]; then
  echo "--- resp.txt:"; cat "$work/test/resp.txt"; echo "--- expected:"; echo "$expected"
  fail "resp.txt is not what an uninterrupted session gives"
fi
[[ -z "$(ls "$journals" 2>/dev/null)" ]] || fail "journals left after a clean end with everything saved: $(ls "$journals")"
echo "the answers survive kill -$signal"
