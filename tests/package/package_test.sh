#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack, reads its control
# fields, unpacks it into a scratch root (nothing is installed on the machine),
# checks its documents with lintian, starts the unpacked program offscreen in
# the unpacked demo folder, and runs the menu entry's commands under Xvfb: the
# folder chooser answered with a test folder, Cancel, a folder without the
# test's files, the demo action twice (the first plays its first question
# through the package's usr/libexec/tovi/tovi-audio, recorded from the null
# sink of PULSE_SERVER), with links planted in its copy that lead out of it,
# and where no copy can be made.
#   package_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR DEPENDS...
# DEPENDS: packages that Depends must name, besides those of the libraries
# that the programs load.
set -euo pipefail
# shellcheck source=../support/xvfb.sh
source "$(dirname "$0")/../support/xvfb.sh"
# shellcheck source=../support/demo.sh
source "$(dirname "$0")/../support/demo.sh"
build=$1 source=$2 scratch=$3
shift 3
required=("$@")
title='語音辨識'
chooser='選擇測驗資料夾'
launcher_box='tovi 語音辨識'

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
for tool in cmake cpack dpkg-deb dpkg-parsechangelog desktop-file-validate lintian python3 Xvfb xdotool parec pactl pgrep; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
[[ -n "${PULSE_SERVER:-}" ]] || { echo "FAIL: PULSE_SERVER is not set: the test needs its private audio server" >&2; exit 1; }
pactl info >/dev/null 2>&1 || { echo "FAIL: no audio server at $PULSE_SERVER" >&2; exit 1; }
# The build tree's tests name the build's player; the unpacked tovi must find
# the package's own.
unset TOVI_AUDIO_PROGRAM

rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root"

echo "== cpack -G DEB"
# The build tree's own package configuration, installing through the tree's
# install script instead of a build of every target first: the test runs
# after the build, beside other tests, and must not rebuild anything. cpack
# strips only what it installs as a project; an install script is told here.
cat >"$scratch/CPackConfig.cmake" <<CONFIG
include("$build/CPackConfig.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS "$build/cmake_install.cmake")
set(CPACK_INSTALL_PREFIX "\${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CMAKE_INSTALL_DO_STRIP "\${CPACK_STRIP_FILES}")
CONFIG
cpack -G DEB --config "$scratch/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
debs=("$scratch"/out/tovi_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "FAIL: cpack made no single tovi_*.deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb"

echo "== control fields"
package=$(dpkg-deb -f "$deb" Package)
[[ "$package" == tovi ]] || fail "Package is '$package', not tovi"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Every package named in Depends, alternatives and version bounds dropped.
named=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/^ *//' -e 's/ *$//' | sort -u)
# The packages of the libraries the programs load, as this system names them
# (libqt5core5a on Debian 12, libqt5core5t64 on Debian 13).
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps is not installed: Depends names no libraries"
for binary in "$build/app/tovi" "$build/app/tovi-audio" "$build/check/tovi-check" "$build/packaging/tovi-launch"; do
  loaded=$(ldd "$binary")
  while read -r lib; do
    path=$(awk -v l="$lib" '$1 == l { print $3; exit }' <<<"$loaded")
    [[ -n "$path" ]] || { fail "$binary: $lib is not found"; continue; }
    # dpkg knows a path as the package ships it: with or without /usr.
    owner=''
    for candidate in "$path" "$(readlink -f "$path")"; do
      for form in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
        if [[ -z "$owner" ]]; then owner=$(dpkg -S "$form" 2>/dev/null | sed -n '1s/:.*//p' || true); fi
      done
    done
    if [[ -n "$owner" ]]; then required+=("$owner"); else fail "no package holds $path"; fi
  done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
# Liberation Sans Narrow, where the distribution keeps it apart (Debian 13).
if apt-cache show fonts-liberation-sans-narrow >/dev/null 2>&1; then required+=(fonts-liberation-sans-narrow); fi
for p in $(printf '%s\n' "${required[@]}" | sort -u); do
  grep -qxF "$p" <<<"$named" || fail "Depends does not name $p"
done
for field in Maintainer Description Section Version Architecture; do
  [[ -n "$(dpkg-deb -f "$deb" "$field")" ]] || fail "control field $field is empty"
done
version=$(dpkg-deb -f "$deb" Version)

echo "== unpacked files"
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
program=$usr/bin/tovi
launcher=$usr/bin/tovi-launch
# Out of PATH: only tovi starts it, and plays every sound in it.
helper=$usr/libexec/tovi/tovi-audio
[[ -x "$program" ]] || fail "no executable usr/bin/tovi"
[[ -x "$launcher" ]] || fail "no executable usr/bin/tovi-launch"
[[ -x "$helper" ]] || fail "no executable usr/libexec/tovi/tovi-audio"

# The Exec value of a group of a desktop entry.
desktop_exec() {
  local line group=''
  while IFS= read -r line; do
    if [[ "$line" =~ ^\[(.*)\]$ ]]; then
      group=${BASH_REMATCH[1]}
    elif [[ "$group" == "$2" && "$line" =~ ^Exec[[:space:]]*=[[:space:]]*(.*)$ ]]; then
      printf '%s\n' "${BASH_REMATCH[1]}"
      return 0
    fi
  done <"$1"
  return 1
}
# The command of an Exec value in the unpacked root, into the array `command`:
# a bare name is the package's own program in usr/bin (as PATH finds it once
# installed), an absolute path is taken inside the root. Quoting and field
# codes are not expanded here, so an Exec that has them fails the test.
exec_command() {
  if [[ "$1" =~ [\"\'\\%\$\`] ]]; then
    fail "Exec '$1' quotes or has field codes, which this test does not expand"
    return 1
  fi
  read -ra command <<<"$1"
  case ${command[0]} in
    /*) command[0]=$scratch/root${command[0]} ;;
    */*) fail "Exec '$1' names a relative path"; return 1 ;;
    *) command[0]=$usr/bin/${command[0]} ;;
  esac
  [[ -x "${command[0]}" ]] || { fail "Exec '$1': ${command[0]} is not in the package"; return 1; }
}

desktop=$usr/share/applications/tovi.desktop
menu_exec='' demo_exec=''
if [[ -f "$desktop" ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects tovi.desktop"
  grep -qx 'Icon=tovi' "$desktop" || fail "the desktop entry does not name the icon tovi"
  menu_exec=$(desktop_exec "$desktop" 'Desktop Entry') || fail "the desktop entry has no Exec"
  grep -qx 'Actions=demo;' "$desktop" || fail "the desktop entry does not offer the action demo"
  grep -qx 'Name\[zh_TW\]=.*' <(sed -n '/^\[Desktop Action demo\]/,/^\[/p' "$desktop") ||
    fail "the action demo has no Chinese name"
  demo_exec=$(desktop_exec "$desktop" 'Desktop Action demo') || fail "the action demo has no Exec"
  echo "Exec: $menu_exec; demo: $demo_exec"
else
  fail "no usr/share/applications/tovi.desktop"
fi
icon=$usr/share/icons/hicolor/128x128/apps/tovi.png
if [[ -f "$icon" ]]; then
  # A PNG whose size matches its icon-theme folder.
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$icon")
  [[ "$size" == 128x128 ]] || fail "icon is $size, not a 128x128 PNG"
else
  fail "no icon usr/share/icons/hicolor/128x128/apps/tovi.png"
fi
demo=$usr/share/tovi/demo
# Exactly the demo's own files: none that a session wrote into demo/.
copy_demo "$source" "$scratch/demo-files" || fail "demo/files.txt names a file that is not there"
diff -r "$scratch/demo-files" "$demo" || fail "the unpacked demo is not the files demo/files.txt lists"

echo "== documents"
docs=$usr/share/doc/tovi
for p in "$usr"/bin/*; do
  [[ -f "$usr/share/man/man1/${p##*/}.1.gz" ]] || fail "no manual page usr/share/man/man1/${p##*/}.1.gz"
done
if [[ -f "$docs/changelog.gz" ]]; then
  gzip -dc "$docs/changelog.gz" >"$scratch/changelog"
  logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version) || logged='(unreadable)'
  [[ "$logged" == "$version" ]] || fail "the changelog's last entry is $logged, the package is $version"
else
  fail "no usr/share/doc/tovi/changelog.gz"
fi
# Each Files pattern of the copyright file names files of the source tree.
if [[ -f "$docs/copyright" ]]; then
  python3 - "$docs/copyright" "$source" <<'PY' || fail "the copyright file names files that are not in the source tree"
import glob, os, sys
stale = []
for paragraph in open(sys.argv[1], encoding="utf-8").read().split("\n\n"):
    for line in paragraph.splitlines():
        if line.startswith("Files:"):
            for pattern in line[len("Files:"):].split():
                if not glob.glob(os.path.join(sys.argv[2], pattern)):
                    stale.append(pattern)
for pattern in stale:
    print("copyright: Files pattern %s matches nothing" % pattern, file=sys.stderr)
sys.exit(1 if stale else 0)
PY
else
  fail "no usr/share/doc/tovi/copyright"
fi

echo "== lintian"
# Errors fail the test; warnings and notes are printed. The package of a
# Debug or sanitizer build keeps its symbols on purpose (CPACK_STRIP_FILES).
# shellcheck disable=SC2016 # CMake's variables, expanded by cmake
printf '%s\n' 'include("${config}")' 'message("${CPACK_STRIP_FILES}")' >"$scratch/strip.cmake"
stripped=$(cmake -D "config=$build/CPackConfig.cmake" -P "$scratch/strip.cmake" 2>&1)
tags=()
[[ "$stripped" == ON ]] || tags+=(unstripped-binary-or-object)
# A build given no contact names its builder (user@host) as the package's
# maintainer: an archive's rules for that address do not apply to it.
grep -qx 'TOVI_ABOUT_CONTACT:STRING=' "$build/CMakeCache.txt" && tags+=(bogus-mail-host root-in-contact)
suppress=()
[[ ${#tags[@]} -eq 0 ]] || suppress=(--suppress-tags "$(IFS=,; echo "${tags[*]}")")
status=0
lintian --display-info "${suppress[@]}" "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || status=$?
cat "$scratch/lintian.txt"
grep -v 'running with root privileges' "$scratch/lintian.err" >&2 || true
if grep -q '^E: ' "$scratch/lintian.txt"; then
  fail "lintian reports errors"
elif [[ $status -ne 0 ]]; then
  fail "lintian ends with status $status"
fi

echo "== libraries"
for p in "$usr"/bin/* "$helper"; do
  ldd "$p" >"$scratch/ldd.txt" 2>&1 || fail "ldd fails on ${p#"$scratch/root/"}"
  if grep -q 'not found' "$scratch/ldd.txt"; then
    grep 'not found' "$scratch/ldd.txt" >&2
    fail "${p#"$scratch/root/"} misses libraries"
  fi
done

# Ended by a signal, the program runs no exit handlers: no leak report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

echo "== start offscreen in the unpacked demo"
(
  cd "$demo"
  export QT_QPA_PLATFORM=offscreen
  exec "$program"
) >"$scratch/run.out" 2>"$scratch/run.err" &
pid=$!
sleep 2
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "still running after 2 s, then terminated"
else
  status=0
  wait "$pid" || status=$?
  fail "usr/bin/tovi ended within 2 s (status $status)"
fi
if grep -qE 'Sanitizer|runtime error:' "$scratch/run.err"; then
  fail "a sanitizer reported an error on start"
fi

echo "== the menu's commands under Xvfb"
# Names as hostile as a user's: blanks, quotes, $, a leading '-'. The names
# typed into the chooser hold no double quote (its name field takes quotes
# for a list of names) and no characters beyond the keyboard's (xdotool drops
# some of them); the data folder has those, and a line break.
tests=$scratch/tests
test_folder="$tests/-my test 'A' \$HOME"
empty_folder="$tests/-empty \$(x)"
data="$scratch/data home 資料
\$USER \"q\""
mkdir -p "$test_folder" "$empty_folder" "$data"
cp -r "$demo/." "$test_folder/"
export XDG_DATA_HOME=$data XDG_CONFIG_HOME=$scratch/config
unset QT_QPA_PLATFORM
xvfb_pid='' launcher_pid='' tovi_pid='' parec_pid=''
running() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }
# The launcher and the tovi it started (the same process once tovi runs),
# ended as at a logout, killed when they take longer than 10 s.
end_programs() {
  local pid
  for pid in "$tovi_pid" "$launcher_pid"; do
    if running "$pid"; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in "$tovi_pid" "$launcher_pid"; do
    wait_for 10 ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
  done
  [[ -z "$launcher_pid" ]] || wait "$launcher_pid" 2>/dev/null || true
  tovi_pid='' launcher_pid=''
}
stop_recording() {
  [[ -n "$parec_pid" ]] || return 0
  kill -TERM "$parec_pid" 2>/dev/null
  wait "$parec_pid" 2>/dev/null || true
  parec_pid=''
}
cleanup() {
  set +e
  stop_recording
  end_programs
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
# A failure of the window part: screenshot, note, and the rest of the step skipped.
step_fail() {
  fail "$*"
  import -window root "$scratch/failure-$failures.png" 2>/dev/null || true
  return 1
}
find_window() { window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [[ -n "$window" ]]; }

start_xvfb "$scratch" -screen 0 1280x1024x24 || { echo "FAIL: Xvfb does not start" >&2; exit 1; }

# Runs the command of an Exec value in the background, as the menu does.
launch() {
  exec_command "$1" || return 1
  PATH="$usr/bin:$PATH" "${command[@]}" >>"$scratch/launch.log" 2>&1 &
  launcher_pid=$!
}
# The chooser: FOLDER typed into its name field, then Return.
answer_chooser() {
  wait_for 20 find_window "$chooser" || { step_fail "no folder chooser \"$chooser\""; return 1; }
  xdotool windowfocus --sync "$window"
  sleep 0.5
  xdotool type --delay 5 "$1"
  sleep 0.3
  xdotool key Return
}
# tovi's window: its process, program and working directory.
expect_tovi_in() {
  wait_for 30 find_window "$title" || { step_fail "no window \"$title\" after the launcher"; return 1; }
  tovi_pid=$(xdotool getwindowpid "$window")
  [[ "$(readlink "/proc/$tovi_pid/exe")" == "$(readlink -f "$program")" ]] ||
    { step_fail "the window's program is $(readlink "/proc/$tovi_pid/exe"), not usr/bin/tovi"; return 1; }
  local cwd
  cwd=$(readlink "/proc/$tovi_pid/cwd")
  [[ "$cwd" == "$(readlink -f "$1")" ]] || { step_fail "tovi works in '$cwd', not in '$1'"; return 1; }
  echo "tovi (pid $tovi_pid) works in '$cwd'"
}
# Entry N (1-based) of tovi's menu 設定.
tovi_menu() {
  local key value X=0 Y=0
  while IFS='=' read -r key value; do
    case $key in X) X=$value ;; Y) Y=$value ;; esac
  done < <(xdotool getwindowgeometry --shell "$window")
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool mousemove $((X + 20)) $((Y + 12)) click 1
  sleep 0.5
  for _ in $(seq "$1"); do xdotool key Down; done
  xdotool key Return
}
# The chooser that tovi's menu entry N opens, cancelled.
tovi_menu_cancelled() {
  local main=$window
  tovi_menu "$1"
  wait_for 10 find_window "$2" || { step_fail "no chooser \"$2\" in tovi"; return 1; }
  xdotool windowfocus --sync "$window"
  xdotool key Escape
  sleep 0.5
  window=$main
}

menu_in_folder() {
  echo "-- the menu entry, the chooser answered with '$test_folder'"
  launch "$menu_exec" || return 1
  answer_chooser "$test_folder" || return 1
  expect_tovi_in "$test_folder"
}
menu_cancelled() {
  echo "-- the menu entry, the chooser cancelled"
  launch "$menu_exec" || return 1
  wait_for 20 find_window "$chooser" || { step_fail "no folder chooser \"$chooser\""; return 1; }
  xdotool windowfocus --sync "$window"
  xdotool key Escape
  wait_for 10 ended "$launcher_pid" || { step_fail "the launcher still runs after Cancel"; return 1; }
  local status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=''
  [[ $status -eq 0 ]] || { step_fail "the launcher ends with status $status after Cancel"; return 1; }
  ! find_window "$title" || step_fail "a tovi window came up after Cancel"
}
menu_in_empty_folder() {
  echo "-- the menu entry, a folder without the test's files, started all the same"
  launch "$menu_exec" || return 1
  answer_chooser "$empty_folder" || return 1
  wait_for 10 find_window "$launcher_box" || { step_fail "no word on the missing files"; return 1; }
  xdotool windowfocus --sync "$window"
  xdotool key alt+s
  expect_tovi_in "$empty_folder"
}
# The null sink recorded from before tovi starts, holding its latency: a sink
# that nobody holds renders far ahead and takes the head of the first stream.
start_recording() {
  parec -d null.monitor --raw --format=s16le --rate=44100 --channels=1 --latency-msec=10 \
    >"$scratch/null-sink.raw" 2>"$scratch/parec.log" &
  parec_pid=$!
  wait_for 5 test -s "$scratch/null-sink.raw" || { step_fail "parec records nothing: $(cat "$scratch/parec.log")"; return 1; }
}
# Next plays the first question's sound, in the helper that tovi started from
# the package: the recording holds it whole.
play_first_question() {
  local child player='' key value X=0 Y=0
  for child in $(pgrep -P "$tovi_pid"); do
    [[ "$(readlink "/proc/$child/exe")" == "$(readlink -f "$helper")" ]] && player=$child
  done
  [[ -n "$player" ]] ||
    { step_fail "tovi runs no usr/libexec/tovi/tovi-audio; its children: $(pgrep -a -P "$tovi_pid" | tr '\n' ';')"; return 1; }
  while IFS='=' read -r key value; do
    case $key in X) X=$value ;; Y) Y=$value ;; esac
  done < <(xdotool getwindowgeometry --shell "$window")
  # Next: 940..1211 x 680..831 in the central widget, below the menu bar.
  xdotool mousemove $((X + 940 + 135)) $((Y + 25 + 680 + 75)) click 1
  sleep 2.5
  stop_recording
  python3 "$source/tests/demo/sound_matches.py" "$scratch/null-sink.raw" 44100 "$copy/stiw/item01_q.wav" ||
    { step_fail "the null sink did not play stiw/item01_q.wav through tovi-audio (pid $player)"; return 1; }
  echo "tovi-audio (pid $player) played stiw/item01_q.wav"
}
copy=$data/tovi/demo
demo_first() {
  echo "-- the demo action: a writable copy in the data folder; Read_CSV, Next and Save textFile there"
  start_recording || return 1
  launch "$demo_exec" || return 1
  expect_tovi_in "$copy" || return 1
  diff -r "$demo" "$copy" || step_fail "the demo's copy differs from the installed demo"
  [[ ! -L "$copy" ]] || step_fail "the demo's copy is a link"
  [[ -z "$(find "$copy" ! -user "$(id -u)" -o ! -perm -u+w)" ]] ||
    step_fail "parts of the demo's copy are not the user's or not writable: $(find "$copy" ! -user "$(id -u)" -o ! -perm -u+w)"
  # Read_CSV with the chooser cancelled loads toviq.csv; Save textFile with the
  # chooser cancelled appends the log to resp.txt.
  tovi_menu_cancelled 1 '開啟csv檔案' || return 1
  play_first_question || return 1
  tovi_menu_cancelled 3 '結果存檔' || return 1
  wait_for 5 test -s "$copy/resp.txt" || { step_fail "Save textFile wrote no resp.txt in the demo's copy"; return 1; }
  grep -qF '題號,題目, Lwavefile, Rwavefile, 反應' "$copy/resp.txt" || step_fail "resp.txt holds no header line"
}
demo_again() {
  echo "-- the demo action again: the demo's files as installed, the results kept"
  [[ -f "$copy/resp.txt" ]] || { step_fail "no resp.txt from the first demo run"; return 1; }
  printf 'mine\r\n' >"$copy/output.csv"
  printf 'a result of mine\n' >"$copy/results S01.txt"
  cp "$copy/resp.txt" "$copy/output.csv" "$copy/results S01.txt" "$scratch/"
  printf 'edited\n' >>"$copy/toviq.csv"
  rm "$copy/stiw/item01_q.wav"
  launch "$demo_exec" || return 1
  expect_tovi_in "$copy" || return 1
  diff -r -x resp.txt -x output.csv -x 'results S01.txt' "$demo" "$copy" ||
    step_fail "the demo's own files are not as installed again"
  for f in resp.txt output.csv 'results S01.txt'; do
    cmp "$scratch/$f" "$copy/$f" || step_fail "$f in the demo's copy changed"
  done
}
# The launcher's box on a demo copy that it does not use, answered: the
# launcher then ends with status 1 and no tovi comes up. $1 names the case.
expect_refused() {
  local status=0
  wait_for 20 find_window "$launcher_box" || { step_fail "no box $1"; return 1; }
  xdotool windowfocus --sync "$window"
  xdotool key Return
  wait_for 10 ended "$launcher_pid" || { step_fail "the launcher still runs after its box"; return 1; }
  wait "$launcher_pid" || status=$?
  launcher_pid=''
  [[ $status -eq 1 ]] || step_fail "the launcher ends with status $status, not 1, $1"
  ! find_window "$title" || step_fail "a tovi window came up $1"
}
# What the launcher printed since byte $1 of its log.
logged_since() { tail -c +$(($1 + 1)) "$scratch/launch.log"; }
log_size() { stat -c %s "$scratch/launch.log" 2>/dev/null || echo 0; }
outside=$scratch/outside
demo_file_links() {
  echo "-- the demo action with toviq.csv and a sound in the copy links to files outside it: links replaced, those files kept"
  mkdir -p "$outside"
  printf 'a table of mine\r\n' >"$outside/table.csv"
  printf 'a sound of mine' >"$outside/sound.wav"
  cp "$outside/table.csv" "$outside/sound.wav" "$scratch/"
  rm -f "$copy/toviq.csv" "$copy/stiw/item02_l.wav"
  ln -s ../../../outside/table.csv "$copy/toviq.csv"
  ln -s "$outside/sound.wav" "$copy/stiw/item02_l.wav"
  [[ "$(readlink -f "$copy/toviq.csv")" == "$(readlink -f "$outside/table.csv")" &&
     "$(readlink -f "$copy/stiw/item02_l.wav")" == "$(readlink -f "$outside/sound.wav")" ]] ||
    { step_fail "the planted links do not lead to the files outside the copy"; return 1; }
  launch "$demo_exec" || return 1
  expect_tovi_in "$copy"
  cmp "$scratch/table.csv" "$outside/table.csv" || step_fail "the refresh wrote through the link toviq.csv outside the copy"
  cmp "$scratch/sound.wav" "$outside/sound.wav" || step_fail "the refresh wrote through the link stiw/item02_l.wav outside the copy"
  [[ "$(ls -A "$outside")" == $'sound.wav\ntable.csv' ]] || step_fail "files came up outside the copy: $(ls -A "$outside")"
  for f in toviq.csv stiw/item02_l.wav; do
    [[ ! -L "$copy/$f" ]] || step_fail "$f in the demo's copy is still a link"
  done
  diff -r -x resp.txt -x output.csv -x 'results S01.txt' "$demo" "$copy" ||
    step_fail "the demo's own files are not as installed after replacing the links"
}
demo_folder_link() {
  echo "-- the demo action with stiw in the copy a link to a folder outside it: a box, that folder kept, nothing starts"
  local sounds=$outside/sounds since
  mkdir -p "$sounds"
  printf 'not the demo sound\n' >"$sounds/item01_q.wav"
  printf 'mine\n' >"$sounds/mine.wav"
  rm -rf "$scratch/sounds"
  cp -a "$sounds" "$scratch/sounds"
  rm -r "$copy/stiw"
  ln -s "$sounds" "$copy/stiw"
  since=$(log_size)
  launch "$demo_exec" || return 1
  expect_refused "on the linked folder stiw"
  diff -r "$scratch/sounds" "$sounds" || step_fail "the refresh wrote into the folder outside the copy that stiw leads to"
  [[ -L "$copy/stiw" && "$(readlink "$copy/stiw")" == "$sounds" ]] || step_fail "the link stiw in the copy was changed"
  logged_since "$since" | grep -q '/tovi/demo/stiw$' || step_fail "the box does not name the linked folder stiw"
  logged_since "$since" | grep -qF '符號連結' || step_fail "the box does not say that stiw is a link"
}
demo_copy_link() {
  echo "-- the demo action with the copy's own folder a link out of the data folder: a box, that folder kept, nothing starts"
  local linked=$scratch/linked elsewhere=$outside/elsewhere since
  mkdir -p "$linked/tovi" "$elsewhere"
  printf 'a table of mine\n' >"$elsewhere/toviq.csv"
  rm -rf "$scratch/elsewhere"
  cp -a "$elsewhere" "$scratch/elsewhere"
  ln -sfn "$elsewhere" "$linked/tovi/demo"
  since=$(log_size)
  XDG_DATA_HOME=$linked launch "$demo_exec" || return 1
  expect_refused "on the linked copy"
  diff -r "$scratch/elsewhere" "$elsewhere" || step_fail "the refresh wrote into the folder that the copy's link leads to"
  logged_since "$since" | grep -qxF "$linked/tovi/demo" || step_fail "the box does not name the linked copy"
  logged_since "$since" | grep -qF '符號連結' || step_fail "the box does not say that the copy is a link"
}
demo_blocked() {
  echo "-- the demo action where no copy can be made: a box, and nothing starts"
  local blocked=$scratch/blocked
  mkdir -p "$blocked/tovi"
  printf 'not a folder\n' >"$blocked/tovi/demo"
  XDG_DATA_HOME=$blocked launch "$demo_exec" || return 1
  expect_refused "after a failed copy"
}
for step in menu_in_folder menu_cancelled menu_in_empty_folder demo_first demo_again demo_file_links \
  demo_folder_link demo_copy_link demo_blocked; do
  "$step" || true
  stop_recording
  end_programs
done
if grep -qE 'Sanitizer|runtime error:' "$scratch/launch.log"; then
  fail "a sanitizer reported an error in the launcher or in tovi"
fi

if [[ $failures -gt 0 ]]; then
  for log in run.err launch.log; do
    if [[ -s "$scratch/$log" ]]; then
      echo "-- $log (last 40 lines):" >&2
      tail -n 40 "$scratch/$log" >&2
    fi
  done
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
