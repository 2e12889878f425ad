#!/usr/bin/env bash
# The built program on a screen smaller than its window, under Xvfb, driven as
# an examiner would: the window must lie in the screen's free area, and every
# control must be in reach by scrolling. Listener ID, the demo's table, then
# answers with Next, Previous, Replay, both animals and both answer buttons
# (the lower row only after scrolling down with the mouse wheel), saved into a
# chosen file, whose lines must be those answers.
#   run_small_screen_test.sh TOVI SOURCE_DIR WORK_DIR WxH [WORKAREA]
# WORKAREA "x,y,w,h": the free area, as a desktop's panels leave it (set as
# _NET_WORKAREA; Xvfb has no window manager, so windows get no frame).
set -euo pipefail
# shellcheck source=window_test.sh
source "$(dirname "$0")/window_test.sh"
tovi=$1 source=$2 work=$3 size=$4 workarea=${5:-}
title='語音辨識'

begin_window_test "$source" xprop

# The server keeps the work area set below after xprop has gone (-noreset).
start_xvfb "$work" -screen 0 "${size}x24" || fail "Xvfb does not start"
screen_w=${size%x*} screen_h=${size#*x}
IFS=, read -r area_x area_y area_w area_h <<<"${workarea:-0,0,$screen_w,$screen_h}"
[[ -z "$workarea" ]] || xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "$workarea"

# Without any locale, as in a chroot or a service: the title must still be
# right for the window manager, in WM_NAME as well as _NET_WM_NAME.
(cd "$work/test" && exec env -u LC_ALL -u LC_CTYPE -u LANG -u LANGUAGE "$tovi") >>"$work/tovi.log" 2>&1 &
program_pid=$!
find_window() { window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) && [[ -n "$window" ]]; }
wait_for 30 find_window || fail "no window \"$title\""
wm_name=$(xprop -id "$window" WM_NAME)
[[ "$wm_name" =~ ^WM_NAME\((COMPOUND_TEXT|UTF8_STRING)\)\ =\ \"$title\"$ ]] || fail "the title for the window manager is $wm_name"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window at $X,$Y, $WIDTH x $HEIGHT on a $size screen, free area $area_x,$area_y ${area_w}x$area_h"
((X >= area_x && Y >= area_y && X + WIDTH <= area_x + area_w && Y + HEIGHT <= area_y + area_h)) ||
  fail "the window is not inside the free area"
((WIDTH == area_w || HEIGHT == area_h)) || fail "the window does not fill the free area in one direction"

# The form's height less menu bar and status bar scrolls; a horizontal scroll
# bar appears where the form and the vertical bar are wider than the window.
menu_h=22 status_h=22 bar=16
hbar=0
((WIDTH >= 1280 + bar)) || hbar=$bar
view_h=$((HEIGHT - menu_h - status_h - hbar))
content_h=$((902 - menu_h - status_h))
((680 + 151 > view_h)) || fail "Next is in view without scrolling: nothing to test here"
# Where a point of the form is on screen, with the form scrolled to the top
# or to the bottom (its last line at the bottom of the view).
offset=0
click_at() { xdotool mousemove $((X + $1)) $((Y + menu_h + $2 - offset)) click 1; sleep "${3:-0.3}"; }
# Next and Previous are blue (shaded); the window's background is not.
blue_at() {
  local r _ b
  read -r r _ b < <(import -window root -crop "1x1+$((X + $1))+$((Y + menu_h + $2 - offset))" -depth 8 txt:- |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p')
  ((b > r + 40 && b > 200))
}
scroll_down() {
  xdotool mousemove $((X + 640)) $((Y + menu_h + 300 - offset)) click --repeat 10 --delay 30 5
  sleep 0.5
  offset=$((content_h - view_h))
}

# Entry N (1-based) of the menu 設定, chosen once its list is open: on a
# loaded machine it took longer than half a second to open, and the keys
# went to the window instead.
program_windows() { xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | wc -l; }
more_windows_than() { (($(program_windows) > $1)); }
menu() {
  local before
  before=$(program_windows)
  xdotool mousemove $((X + 20)) $((Y + 12)) click 1
  wait_for 10 more_windows_than "$before" || fail "the menu 設定 does not open"
  sleep 0.2
  for _ in $(seq "$1"); do xdotool key Down; done
  xdotool key Return
}
find_dialog() { dialog=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]]; }
# A dialog must lie on the screen, too.
dialog_on_screen() {
  local DX DY DW DH
  eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^X=/DX=/; s/^Y=/DY=/; s/^WIDTH=/DW=/; s/^HEIGHT=/DH=/')"
  ((DX >= 0 && DY >= 0 && DX + DW <= screen_w && DY + DH <= screen_h)) || fail "the box \"$1\" reaches past the screen"
}
next() { click_at 1075 755 1.5; }
previous() { click_at 345 745 1.5; }
replay() { click_at 700 750 1.5; }
left_animal() { click_at 325 340 1.5; }
right_animal() { click_at 950 340 1.5; }
left_answer() { click_at 320 565; }
right_answer() { click_at 955 565; }

menu 2
wait_for 10 find_dialog '輸入受試者編號/ID' || fail "no listener ID box"
dialog_on_screen '輸入受試者編號/ID'
xdotool windowfocus --sync "$dialog"
xdotool type S07
xdotool key Return
sleep 0.5
menu 1
wait_for 10 find_dialog '開啟csv檔案' || fail "no chooser after Read_CSV"
dialog_on_screen '開啟csv檔案'
xdotool windowfocus --sync "$dialog"
xdotool key Escape
sleep 0.5

scroll_down
blue_at 960 810 || fail "Next is not in view after scrolling down"
blue_at 260 790 || fail "Previous is not in view after scrolling down"
next; left_animal; left_answer
next; replay; right_answer
previous; right_animal; right_answer
next; next; left_animal; left_answer

menu 3
wait_for 10 find_dialog '結果存檔' || fail "no save chooser"
dialog_on_screen '結果存檔'
xdotool windowfocus --sync "$dialog"
xdotool type "$work/result.txt"
xdotool key Return
wait_for 10 test -s "$work/result.txt" || fail "no result file"
sleep 0.5
kill -TERM "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=''

expected=$(printf '%s\n' '受試者編號/ID: S07' '' '題號,題目, Lwavefile, Rwavefile, 反應' \
  '1,item01_q.wav,item01_l.wav,item01_r.wav,resp: L' \
  '2,item02_q.wav,item02_l.wav,item02_r.wav,resp: R' \
  '1,item01_q.wav,item01_l.wav,item01_r.wav,resp: R' \
  '3,item03_q.wav,item03_l.wav,item03_r.wav,resp: L')
if [[ "$(cat "$work/result.txt"; echo x)" != "${expected}x" ]]; then
  echo "--- result.txt:"; cat "$work/result.txt"; echo "--- expected:"; echo "$expected"
  fail "the result file does not hold the answers given"
fi
! grep -q 'Sanitizer' "$work/tovi.log" || fail "the sanitizers report faults: $(grep -m 3 'Sanitizer' "$work/tovi.log")"
echo "every control in reach on a $size screen"
