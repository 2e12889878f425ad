#!/usr/bin/env bash
# tovi.exe from the Windows zip, under wine on a private Xvfb display, playing
# into the private audio server (PULSE_SERVER, through Wine's PulseAudio
# driver), driven through its window as an examiner would. The demo test with
# a second item whose question sound has a Chinese file name (問題.wav):
# Listener ID S01, Read_CSV (chooser cancelled: toviq.csv), Next (the first
# question sound is recorded whole from the null sink), Next (問題.wav plays),
# the left animal, its 是他, Save textFile (chooser cancelled: resp.txt).
# The sounds play in the zip's tovi-audio.exe, which tovi.exe starts without
# a window of its own.
#   950:  resp.txt holds the log in Big5 with CR LF, byte for byte.
#   1252: the log's Chinese has no form in the code page: the save stops with
#         the message that says so, and no resp.txt (no '?' in place of it).
# Then tovi-check.exe from the zip checks the demo folder.
#   e2e_test.sh ZIP SOURCE_DIR WORK_DIR WINE_DIR 950|1252 CLIPBOARD_EXE
# WINE_DIR: a prefix made by scripts/wine-prefix.sh for the code page's locale.
# CLIPBOARD_EXE prints the Windows clipboard (a message box copies its text
# there on Ctrl+C). WORK_DIR keeps the logs, the recording and screenshots.
set -euo pipefail
zip=$1 source=$2 work=$3 wine_dir=$4 codepage=$5 clipboard=$6
here=$(cd "$(dirname "$0")" && pwd)
title='語音辨識'
rate=44100

# shellcheck source=../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=../support/demo.sh
source "$here/../support/demo.sh"
fail() { echo "FAIL: $*" >&2; import -window root "$work/failure.png" 2>/dev/null || true; exit 1; }
for tool in unzip wine wineserver Xvfb xdotool import parec pactl python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[[ -f "$zip" ]] || fail "no $zip: scripts/build-windows.sh makes it"
[[ -f "$wine_dir/env" ]] || fail "no Wine prefix in $wine_dir (scripts/wine-prefix.sh makes it)"
[[ -n "${PULSE_SERVER:-}" ]] || fail "PULSE_SERVER is not set: the test needs its private audio server"
pactl info >/dev/null 2>&1 || fail "no audio server at $PULSE_SERVER"
case "$codepage" in 950 | 1252) ;; *) fail "code page 950 or 1252, not $codepage" ;; esac

rm -rf "$work"
mkdir -p "$work/test"
# shellcheck source=/dev/null
source "$wine_dir/env" 2>/dev/null # (bash itself does not see the private locale)
export WINEDEBUG=-all
# The zip's own player, not one named for the build's tests.
unset TOVI_AUDIO_PROGRAM
xvfb_pid='' program_pid='' parec_pid=''
cleanup() {
  set +e
  for pid in "$parec_pid" "$program_pid"; do
    [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  # The prefix is this test's own: what still runs in it is tovi's.
  wineserver -k 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

echo "== $zip"
unzip -q "$zip" -d "$work/app"
tovi=$(find "$work/app" -name tovi.exe | head -n 1)
checker=$(find "$work/app" -name tovi-check.exe | head -n 1)
[[ -n "$tovi" ]] || fail "no tovi.exe in $zip"
[[ -n "$checker" ]] || fail "no tovi-check.exe in $zip"
helper=$(dirname "$tovi")/tovi-audio.exe
[[ -f "$helper" ]] || fail "no tovi-audio.exe beside tovi.exe in $zip"

# The demo, with a second item whose question sound has a Chinese name.
copy_demo "$source" "$work/test"
chinese='問題.wav'
cp "$work/test/stiw/item02_q.wav" "$work/test/stiw/$chinese"
printf 'Qwavf,L_wavf,R_wavf\r\nitem01_q.wav,item01_l.wav,item01_r.wav\r\n%s,item02_l.wav,item02_r.wav\r\n' \
  "$chinese" >"$work/test/toviq.csv"
# Journals of earlier runs would open the restore box first.
find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -name tovi -path '*AppData*' -exec rm -rf {} + 2>/dev/null || true

# Wider than the window with its frame: on a 1280-pixel screen the window
# fits itself in with a scroll bar.
start_xvfb "$work" -screen 0 1400x1050x24 || fail "Xvfb does not start"
echo "display $DISPLAY"
# The prefix's maker leaves Wine's server and desktop running, started with
# no display: a desktop of 1024 x 768, which tovi's window would be fitted
# to. Ended here, tovi starts them again on this display.
wineserver -k 2>/dev/null || true
wineserver -w

# The recorder runs from before tovi starts to the end, holding the sink's
# latency; a stretch of it is cut out for each sound (its size in bytes is
# where the recording stands).
parec -d null.monitor --raw --format=s16le --rate=$rate --channels=1 --latency-msec=10 >"$work/null-sink.raw" 2>"$work/parec.log" &
parec_pid=$!
recording() { [[ -s "$work/null-sink.raw" ]]; }
wait_for 5 recording || fail "parec records nothing: $(cat "$work/parec.log")"
mark() { stat -c %s "$work/null-sink.raw"; }
# cut FROM TO NAME: the recording between two marks, in $work/NAME.raw.
cut_recording() {
  local from=$(($1 / 2 * 2)) to=$(($2 / 2 * 2))
  # head ends the pipe before tail has written all (the recording grows):
  # tail's SIGPIPE is no failure.
  { tail -c +$((from + 1)) "$work/null-sink.raw" || true; } | head -c $((to - from)) >"$work/$3.raw"
}

echo "== wine tovi.exe (ANSI code page $codepage)"
start=$SECONDS
(cd "$work/test" && exec wine "$tovi") >"$work/tovi.log" 2>&1 &
program_pid=$!
find_window() {
  kill -0 "$program_pid" 2>/dev/null || { cat "$work/tovi.log" >&2; fail "tovi ended early"; }
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) && [[ -n "$window" ]]
}
wait_for 90 find_window || fail "no window \"$title\""
echo "window shown after $((SECONDS - start)) s"
sleep 2 # the first paint
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window at $X,$Y, $WIDTH x $HEIGHT"
[[ "$WIDTH" == 1280 && "$HEIGHT" == 902 ]] || fail "the window is $WIDTH x $HEIGHT, not 1280 x 902"

find_dialog() { dialog=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]]; }
dialog_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Entry N (1-based, separators skipped) of the menu 設定, the first of the
# 25-pixel menu bar.
menu() {
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool mousemove $((X + 20)) $((Y + 12)) click 1
  sleep 0.7
  for _ in $(seq "$1"); do xdotool key Down; sleep 0.1; done
  xdotool key Return
}
# answer_dialog TITLE XDOTOOL_ARGS...: waits for the box, gives it the focus,
# then each further argument is one xdotool call ("type S01", "key Return").
answer_dialog() {
  local name=$1 call
  shift
  wait_for 15 find_dialog "$name" || fail "no window \"$name\""
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
  for call in "$@"; do
    # shellcheck disable=SC2086 # one call's words
    xdotool $call
    sleep 0.2
  done
  wait_for 10 dialog_gone "$name" || fail "\"$name\" stays open"
  sleep 0.5
}
# A point of the central widget, below the menu bar (app/tovi.ui).
click_at() { xdotool mousemove $((X + $1)) $((Y + 25 + $2)) click 1; sleep "${3:-0.5}"; }

echo "== Listener ID S01"
menu 2
answer_dialog '輸入受試者編號/ID' 'type --delay 100 S01' 'key Return'
echo "== Read_CSV, chooser cancelled"
menu 1
answer_dialog '開啟csv檔案' 'key Escape'

echo "== Next: item01_q.wav, recorded"
from=$(mark)
click_at 1075 755 3 # Next: 940..1211 x 680..831
cut_recording "$from" "$(mark)" item01
python3 "$source/tests/demo/sound_matches.py" "$work/item01.raw" $rate "$work/test/stiw/item01_q.wav" ||
  fail "the null sink did not play item01_q.wav whole"
echo "== the player: the zip's tovi-audio.exe, no window of its own"
# Wine's processes show their Windows command line.
players=$(pgrep -a -f 'tovi-audio\.exe' || true)
echo "$players"
grep -qiF "$(winepath -w "$helper" 2>/dev/null)" <<<"$players" || fail "no $helper runs"
shown=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$window" || true)
[[ -z "$shown" ]] || fail "windows besides tovi's: $(for w in $shown; do xdotool getwindowname "$w"; done | tr '\n' ';')"

echo "== Next: $chinese"
from=$(mark)
click_at 1075 755 3
cut_recording "$from" "$(mark)" chinese
python3 "$source/tests/demo/sound_matches.py" "$work/chinese.raw" $rate "$work/test/stiw/$chinese" ||
  fail "the null sink did not play $chinese"
echo "== the left animal, its 是他"
click_at 325 340 2.5  # left_Button 120..471 x 80..361 in frame1 (30,120)
click_at 320 565 1    # Button_1 160..421 x 390..501 in frame1
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/answered.png"

echo "== Save textFile, chooser cancelled"
menu 3
answer_dialog '結果存檔' 'key Escape'
resp=$work/test/resp.txt
if [[ "$codepage" == 950 ]]; then
  wait_for 5 test -s "$resp" || fail "no resp.txt after Save textFile: $(cat "$work/tovi.log")"
  python3 - "$resp" "$chinese" <<'PY' || fail "resp.txt is not the log in Big5 with CR LF"
import sys
lines = ["受試者編號/ID: S01", "", "題號,題目, Lwavefile, Rwavefile, 反應",
         "2,%s,item02_l.wav,item02_r.wav,resp: L" % sys.argv[2]]
want = "\r\n".join(lines).encode("cp950")
got = open(sys.argv[1], "rb").read()
print("resp.txt:", got.hex(" "))
if got != want:
    print("expected:", want.hex(" "))
    sys.exit(1)
PY
else
  wait_for 15 find_dialog '存檔失敗' || fail "no box \"存檔失敗\" after a save whose log cp1252 cannot hold"
  import -window root "$work/save-failed.png"
  # A message box copies its text on Ctrl+C.
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  sleep 0.3
  xdotool key ctrl+c
  sleep 0.5
  (cd "$work" && wine "$clipboard") >"$work/save-failed.txt" 2>/dev/null || fail "the box's text did not reach the clipboard"
  echo "the box says:"
  cat "$work/save-failed.txt"
  echo
  grep -q '無法以系統的文字編碼' "$work/save-failed.txt" || fail "the box does not say that the text cannot be encoded"
  grep -q 'resp.txt' "$work/save-failed.txt" || fail "the box does not name resp.txt"
  xdotool key Return
  wait_for 10 dialog_gone '存檔失敗' || fail "the box stays open"
  [[ ! -e "$resp" ]] || fail "resp.txt was written: $(od -c "$resp" | head)"
fi
kill -0 "$program_pid" 2>/dev/null || fail "tovi ended during the test"

echo "== tovi-check.exe in the demo folder"
rm -rf "$work/demo"
copy_demo "$source" "$work/demo"
set +e
(cd "$work/demo" && wine "$checker") >"$work/check.log" 2>&1
status=$?
set -e
cat "$work/check.log"
[[ $status -eq 0 ]] || fail "tovi-check.exe exits $status on the demo"
echo "tovi.exe under code page $codepage: every step as on Windows"
