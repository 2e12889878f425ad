#!/usr/bin/env bash
# The Windows installer under Wine, in a throwaway prefix: a silent install
# puts the program and the two Start-menu entries in place and registers the
# uninstaller; a silent uninstall removes them again, but keeps every file
# the user made: result files, output.csv, journals, the demo's copy, and
# anything the user left in the program's folders. In between, the Start
# menu's 示範測驗 (tovi-launch.exe --demo) runs from the installed folders, on
# a private Xvfb display: it makes the demo's copy and tovi opens its window;
# while it runs, neither the installer nor the uninstaller touches its files.
#   installer_test.sh SETUP.EXE [STAGE]
# With STAGE (the folder the installer was made from), every one of its files
# must be installed unchanged and then removed. SETUP.EXE must hold the real
# programs (packaging/windows/make-installer.sh from the Windows zip).
set -euo pipefail
[[ $# -ge 1 && -f "$1" ]] || { echo "usage: $0 SETUP.EXE [STAGE]" >&2; exit 2; }
setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
stage=${2:-}
[[ -z "$stage" || -d "$stage" ]] || { echo "no stage folder $stage" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/../support/xvfb.sh"
for tool in wine wineboot wineserver python3 Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix HOME=$tmp/home WINEARCH=win64 WINEDEBUG=-all
# No menu entries of the real desktop for the shortcuts; no Mono or Gecko.
export WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree,mshtml='
mkdir -p "$HOME"
xvfb_pid=''
cleanup() {
  wineserver -k 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
run_wine() { # wine PROGRAM ARGS..., then wait until Wine's processes have all ended
  local status=0
  wine "$@" >"$tmp/wine.log" 2>&1 || status=$?
  wineserver -w
  return $status
}

wineboot -i >/dev/null 2>&1
wineserver -w

echo "--- install: $setup /S"
run_wine "$setup" /S || { cat "$tmp/wine.log" >&2; fail "setup exited with $?"; }

user=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
[[ -n "$user" ]] || { echo "FAIL: no user folder in the prefix" >&2; exit 1; }
inst=$user/AppData/Local/Programs/tovi
menu="$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/tovi"
data=$user/AppData/Local/tovi
key='[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tovi]'

[[ -f "$inst/uninstall.exe" ]] || fail "no uninstall.exe in $inst"
launch=""
for candidate in tovi-launch.exe bin/tovi-launch.exe; do
  [[ -f "$inst/$candidate" ]] && launch=$candidate
done
[[ -n "$launch" ]] || fail "no tovi-launch.exe in $inst"
if [[ -n "$stage" ]]; then
  while IFS= read -r -d '' file; do
    rel=${file#"$stage"/}
    if [[ ! -f "$inst/$rel" ]]; then
      fail "not installed: $rel"
    elif ! cmp -s "$file" "$inst/$rel"; then
      fail "installed with other content: $rel"
    fi
  done < <(find "$stage" -type f -print0)
fi

# The shortcuts name tovi-launch.exe; only 示範測驗 passes --demo (strings in
# a .lnk are UTF-16).
lnk_has() { # LNK TEXT
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); t = sys.argv[2]
sys.exit(0 if t.encode("utf-16-le") in d or t.encode() in d else 1)' "$1" "$2"
}
for entry in tovi 示範測驗; do
  lnk="$menu/$entry.lnk"
  if [[ ! -f "$lnk" ]]; then
    fail "no Start-menu entry $entry.lnk"
    continue
  fi
  lnk_has "$lnk" tovi-launch.exe || fail "$entry.lnk does not start tovi-launch.exe"
done
[[ -f "$menu/示範測驗.lnk" ]] && ! lnk_has "$menu/示範測驗.lnk" --demo && fail "示範測驗.lnk lacks --demo"
[[ -f "$menu/tovi.lnk" ]] && lnk_has "$menu/tovi.lnk" --demo && fail "tovi.lnk passes --demo"

# Installing again over it (an update) leaves one set of entries. With
# STAGE, the install before is an older version made here, with a file that
# the new one no longer has: the update removes it.
old_file=''
if [[ -n "$stage" && -n "$launch" ]] && command -v makensis >/dev/null; then
  echo "--- an older version first"
  cp -r "$stage" "$tmp/old-stage"
  old_file=$(dirname "$launch")/tovi-old.dll
  echo "of the older version" >"$tmp/old-stage/$old_file"
  makensis -V1 -DSTAGE="$tmp/old-stage" -DVERSION=0.9.0 -DOUTFILE="$tmp/old-setup.exe" \
    "$here/../../packaging/windows/tovi.nsi" >"$tmp/makensis.log" 2>&1 || fail "makensis: $(cat "$tmp/makensis.log")"
  run_wine "$tmp/old-setup.exe" /S || fail "the older setup exited with $?"
  [[ -f "$inst/$old_file" ]] || fail "the older version did not install $old_file"
fi
echo "--- install again: $setup /S"
run_wine "$setup" /S || { cat "$tmp/wine.log" >&2; fail "the second setup exited with $?"; }
[[ "$(find "$menu" -name '*.lnk' | wc -l)" == 2 ]] || fail "not two Start-menu entries after the second install"
[[ -n "$old_file" && -e "$inst/$old_file" ]] && fail "the update left the older version's $old_file"
[[ -f "$inst/uninstall.exe" ]] || fail "no uninstall.exe after the update"

grep -qF "$key" "$WINEPREFIX/user.reg" || fail "the uninstaller is not registered under HKCU"
grep -A12 -F "$key" "$WINEPREFIX/user.reg" | grep -q '^"UninstallString"=' ||
  fail "no UninstallString in the registered uninstaller"

# 示範測驗 as the Start menu starts it: the demo's copy in the user's data
# folder, and tovi's window. A Windows logout (wineboot --end-session) ends
# tovi cleanly.
demo_window() { xdotool search --onlyvisible --name '^語音辨識$' >/dev/null 2>&1; }
if [[ -n "$launch" ]]; then
  echo "--- 示範測驗: $launch --demo"
  # A result of an earlier demo run, which the demo's refresh keeps.
  mkdir -p "$data/demo"
  printf 'S00,earlier demo run\r\n' >"$data/demo/resp.txt"
  start_xvfb "$tmp" -screen 0 1280x1024x24 || fail "Xvfb does not start"
  (cd "$inst" && exec wine "$inst/$launch" --demo) >"$tmp/demo.log" 2>&1 &
  demo_pid=$!
  if wait_for 90 demo_window; then
    for file in toviq.csv mon1.jpg mon3.jpg; do
      [[ -f "$data/demo/$file" ]] || fail "the demo's copy lacks $file"
    done
    [[ -n "$(find "$data/demo/stiw" -type f 2>/dev/null)" ]] || fail "the demo's copy has no sounds"
    [[ "$(cat "$data/demo/resp.txt" 2>/dev/null)" == "$(printf 'S00,earlier demo run\r\n')" ]] ||
      fail "示範測驗 did not keep the resp.txt of an earlier run"

    # The installer, while tovi runs, refuses and writes nothing (its
    # uninstaller, written last, is set aside to show that).
    echo "--- install while tovi runs"
    mv "$inst/uninstall.exe" "$tmp/uninstall.exe"
    status=0
    wine "$setup" /S >"$tmp/wine.log" 2>&1 || status=$?
    [[ $status != 0 ]] || fail "the installer went on while tovi was running"
    [[ -e "$inst/uninstall.exe" ]] && fail "the installer wrote its files while tovi was running"
    mv "$tmp/uninstall.exe" "$inst/uninstall.exe"
    # The uninstaller, while tovi runs, refuses and removes nothing. Run in
    # place (_?=), it ends when it is done.
    echo "--- uninstall while tovi runs"
    status=0
    wine "$inst/uninstall.exe" /S "_?=$(winepath -w "$inst" 2>/dev/null)" >"$tmp/wine.log" 2>&1 || status=$?
    [[ $status != 0 ]] || fail "the uninstaller went on while tovi was running"
    [[ -f "$inst/$(dirname "$launch")/tovi.exe" ]] || fail "the uninstaller removed tovi.exe while tovi was running"
    [[ -f "$menu/tovi.lnk" ]] || fail "the uninstaller removed the Start-menu entries while tovi was running"
  else
    fail "示範測驗 shows no tovi window: $(grep -v '^ALSA' "$tmp/demo.log" | head -n 5)"
  fi
  wineboot --end-session >/dev/null 2>&1 || fail "tovi refused the end of the session"
  wait "$demo_pid" 2>/dev/null || true
  wineserver -w
fi

# What the user makes: the demo's copy and its results, a journal, and
# result files in the program's own folders.
mkdir -p "$data/demo/stiw"
kept=("$data/demo/resp.txt" "$data/demo/output.csv" "$data/demo/toviq.csv" "$data/demo/stiw/q1.wav"
      "$data/journal-4242.txt" "$inst/resp.txt")
[[ -n "$launch" ]] && kept+=("$inst/$(dirname "$launch")/我的結果.txt")
[[ -d "$inst/share/tovi/demo" ]] && kept+=("$inst/share/tovi/demo/resp.txt")
for file in "${kept[@]}"; do
  mkdir -p "$(dirname "$file")"
  printf 'S01,answer of %s\r\n' "$(basename "$file")" >"$file"
done

echo "--- uninstall: uninstall.exe /S"
run_wine "$inst/uninstall.exe" /S || { cat "$tmp/wine.log" >&2; fail "uninstall exited with $?"; }

for file in "${kept[@]}"; do
  if [[ ! -f "$file" ]]; then
    fail "the uninstaller removed the user's ${file#"$user"/}"
  elif [[ "$(cat "$file")" != "$(printf 'S01,answer of %s\r\n' "$(basename "$file")")" ]]; then
    fail "the uninstaller changed the user's ${file#"$user"/}"
  fi
done
[[ -e "$inst/uninstall.exe" ]] && fail "uninstall.exe is still there"
[[ -n "$launch" && -e "$inst/$launch" ]] && fail "$launch is still there"
if [[ -n "$stage" ]]; then
  while IFS= read -r -d '' file; do
    rel=${file#"$stage"/}
    [[ -e "$inst/$rel" ]] && fail "not removed: $rel"
  done < <(find "$stage" -type f -print0)
fi
for entry in tovi 示範測驗; do
  [[ -e "$menu/$entry.lnk" ]] && fail "the Start-menu entry $entry.lnk is still there"
done
[[ -e "$menu" ]] && fail "the Start-menu folder tovi is still there"
grep -qF "$key" "$WINEPREFIX/user.reg" && fail "the uninstaller is still registered"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "installer test passed: installed, uninstalled, ${#kept[@]} user files kept"
