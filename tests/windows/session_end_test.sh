#!/usr/bin/env bash
# tovi.exe at the end of a Windows session, under Wine on a private Xvfb
# display: `wineboot --end-session` sends WM_QUERYENDSESSION and WM_ENDSESSION
# as a Windows logout does, and then ends the process.
#   1. Nothing unsaved: tovi lets the session end and its journal is gone.
#   2. A listener ID not saved: tovi asks; 取消 stops the session's end and
#      tovi goes on; the second time 不存檔 lets it end, and the journal goes
#      with what the examiner let go.
#   session_end_test.sh ZIP|FOLDER SOURCE_DIR WORK_DIR
# FOLDER: one that holds tovi.exe with its DLLs (the unpacked zip).
set -euo pipefail
app=$1 source=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
title='語音辨識'
ask='反應紀錄尚未存檔'

# shellcheck source=../support/xvfb.sh
source "$here/../support/xvfb.sh"
# shellcheck source=../support/demo.sh
source "$here/../support/demo.sh"
fail() { echo "FAIL: $*" >&2; import -window root "$work/failure.png" 2>/dev/null || true; exit 1; }
for tool in unzip wine wineboot wineserver Xvfb xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[[ -e "$app" ]] || fail "no $app"

rm -rf "$work"
mkdir -p "$work/test"
work=$(cd "$work" && pwd)
bash "$source/scripts/wine-prefix.sh" "$work/wine" >/dev/null
# shellcheck source=/dev/null
source "$work/wine/env" 2>/dev/null
export WINEDEBUG=-all
# wine-prefix.sh leaves the prefix's server running without a display; the
# windows of this test need one that knows the Xvfb below.
wineserver -k 2>/dev/null || true
xvfb_pid='' program_pid=''
cleanup() {
  set +e
  [[ -n "$program_pid" ]] && kill -TERM "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  wineserver -k 2>/dev/null # the prefix is this test's own
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

if [[ -d "$app" ]]; then
  tovi=$(find "$app" -name tovi.exe | head -n 1)
else
  unzip -q "$app" -d "$work/app"
  tovi=$(find "$work/app" -name tovi.exe | head -n 1)
fi
[[ -n "$tovi" ]] || fail "no tovi.exe in $app"
copy_demo "$source" "$work/test"
start_xvfb "$work" -screen 0 1280x1024x24 || fail "Xvfb does not start"

journals() { find "$WINEPREFIX/drive_c/users" -path '*AppData/Local/tovi/journal-*' -type f 2>/dev/null; }
has_journal() { [[ -n "$(journals)" ]]; }
no_journal() { [[ -z "$(journals)" ]]; }
journal_holds() { grep -qF "$1" $(journals) 2>/dev/null; }
journals | xargs -r rm -f

start_tovi() {
  (cd "$work/test" && exec wine "$tovi") >>"$work/tovi.log" 2>&1 &
  program_pid=$!
  find_window() {
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/tovi.log" >&2; fail "tovi ended early"; }
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) && [[ -n "$window" ]]
  }
  wait_for 90 find_window || fail "no window \"$title\""
  wait_for 20 has_journal || fail "tovi wrote no journal"
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
tovi_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
find_dialog() { dialog=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]]; }
dialog_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true; }
# end_session: wineboot --end-session in the background, its pid in session_pid.
end_session() {
  wineboot --end-session >>"$work/wineboot.log" 2>&1 &
  session_pid=$!
}
# session_status: waits for that wineboot; its exit status in status.
session_status() {
  status=0
  wait "$session_pid" || status=$?
}

echo "== 1. nothing unsaved: the session ends"
start_tovi
end_session
session_status
[[ "$status" == 0 ]] || fail "wineboot --end-session exits $status: tovi refused the end with nothing unsaved"
wait_for 20 tovi_ended || fail "tovi runs on after the session ended"
wait "$program_pid" 2>/dev/null || true
program_pid=''
wait_for 5 no_journal || fail "the journal stays after a clean end: $(journals)"

echo "== 2. a listener ID not saved: tovi asks"
start_tovi
focus "$window"
xdotool mousemove $((X + 20)) $((Y + 12)) click 1 # the menu 設定
sleep 0.7
xdotool key Down Down Return # Listener ID
wait_for 15 find_dialog '輸入受試者編號/ID' || fail "no Listener ID box"
focus "$dialog"
xdotool type --delay 100 S01
xdotool key Return
wait_for 10 journal_holds S01 || fail "the journal does not hold the listener ID"

end_session
wait_for 20 find_dialog "$ask" || fail "no question \"$ask\" at the session's end"
import -window root "$work/asked.png" 2>/dev/null || true
focus "$dialog"
xdotool key Escape # 取消
session_status
[[ "$status" != 0 ]] || fail "the session ended although 取消 was chosen"
sleep 1
tovi_ended && fail "tovi ended although 取消 was chosen"
journal_holds S01 || fail "the journal lost the listener ID after 取消"

end_session
wait_for 20 find_dialog "$ask" || fail "no question \"$ask\" at the second end"
focus "$dialog"
# The buttons in the order of the Windows style: 存檔 (default), 不存檔, 取消.
xdotool key Tab space
session_status
[[ "$status" == 0 ]] || fail "wineboot --end-session exits $status after 不存檔"
wait_for 20 tovi_ended || fail "tovi runs on after 不存檔"
wait "$program_pid" 2>/dev/null || true
program_pid=''
# Let go as at a close: the next start does not offer it.
wait_for 5 no_journal || fail "the journal kept what the examiner let go: $(journals)"
echo "tovi.exe at the end of a session: asks when something is unsaved, ends cleanly otherwise"
