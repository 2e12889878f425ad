#!/usr/bin/env bash
# The built program ended by SIGNAL while a box of its start is open, under
# Xvfb: the box that offers an earlier window's unsaved answers (BOX
# "restore"), or the one that says only the log came back (BOX "log-only").
# It ends at once (KILL aside, by itself and with status 0), the answers are
# left in one journal, once, and the next start offers them again.
#   run_signal_at_start_test.sh TOVI SOURCE_DIR WORK_DIR BOX SIGNAL
set -euo pipefail
# shellcheck source=window_test.sh
source "$(dirname "$0")/window_test.sh"
tovi=$1 source=$2 work=$3 box=$4 signal=$5
answer='1,a.wav,b.wav,c.wav,resp: L'

begin_window_test "$source"
journals=$XDG_DATA_HOME/tovi
start_xvfb "$work" -screen 0 1280x1024x24 || fail "Xvfb does not start"

# A journal as a window killed mid-test leaves it: an ID, a table's header
# line and one answer; for "log-only" the test stood in a table whose bytes
# have changed since.
mkdir -p "$journals"
now=$(date +%s000)
{
  printf 'tovi-journal\t1\n'
  printf 'A\t%s\t受試者編號/ID: S09\\n\n' "$now"
  printf 'A\t%s\t題號,題目, Lwavefile, Rwavefile, 反應\n' "$now"
  printf 'A\t%s\t%s\n' "$now" "$answer"
  if [[ $box == log-only ]]; then
    printf 'P\t%s\t%s\t%s\t1\t0\t1\n' "$work/test/toviq.csv" "$(printf '0%.0s' {1..64})" "$work/test/stiw"
  fi
} >"$journals/journal-20260101-000000-000-1-00000000.txt"

find_dialog() { dialog=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]]; }
start_tovi() {
  (cd "$work/test" && exec "$tovi") >>"$work/tovi.log" 2>&1 &
  program_pid=$!
}
gone() { ! kill -0 "$program_pid" 2>/dev/null; }
# How many times the answer stands in the journals' records of appended text.
answer_count() { cat "$journals"/journal-*.txt 2>/dev/null | grep -c -F "$answer" || true; }

echo "== start: the box"
start_tovi
wait_for 30 find_dialog '上次的反應紀錄沒有存檔' || fail "no restore box"
if [[ $box == log-only ]]; then
  xdotool windowfocus --sync "$dialog"
  xdotool key Return
  wait_for 10 find_dialog '只還原了反應紀錄' || fail "no box saying only the log came back"
fi

echo "== kill -$signal while the box is open"
kill "-$signal" "$program_pid"
if [[ $signal != KILL ]]; then
  wait_for 5 gone || fail "still running 5 s after SIG$signal"
fi
status=0
wait "$program_pid" 2>/dev/null || status=$?
program_pid=''
[[ $signal == KILL || $status == 0 ]] || fail "exit status $status after SIG$signal"
count=$(answer_count)
[[ $count == 1 ]] || fail "the answer is in the journals $count times: $(ls "$journals")"
[[ $signal == KILL || -z "$(ls "$journals"/*.lock 2>/dev/null)" ]] || fail "SIG$signal left a lock behind"

echo "== start again: offered once more"
start_tovi
wait_for 30 find_dialog '上次的反應紀錄沒有存檔' || fail "the answers are not offered again"
xdotool search --onlyvisible --name '^上次的反應紀錄沒有存檔$' 2>/dev/null | wc -l | grep -qx 1 || fail "more than one box"
kill -TERM "$program_pid"
wait_for 5 gone || fail "still running 5 s after SIGTERM at the second start"
program_pid=''
[[ $(answer_count) == 1 ]] || fail "the answer is in the journals $(answer_count) times after the second start"
echo "PASS"
