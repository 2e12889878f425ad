#!/usr/bin/env bash
# tovi-check.exe --calibrate --play from the zip's folder, on a copy of the
# demo it carries, playing into the private audio server: calibration.wav is
# written beside the table, Enter on its input (a pipe, as a console gives a
# line) ends the noise, and each ear's tone is announced and played.
#   calibrate_test.sh STAGE WORK WINE
set -euo pipefail
stage=$1
work=$2
wine=$3
rm -rf "$work"
mkdir -p "$work"
cp -r "$stage/demo" "$work/demo"
rm -f "$work/demo/calibration.wav"
set +e
(cd "$work/demo" && { sleep 3; echo; } | timeout 120 "$wine" "$stage/tovi-check.exe" --calibrate --play) \
  >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
cat "$work/out.txt" "$work/err.txt"
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ $status -eq 0 ]] || fail "tovi-check.exe --calibrate --play exits $status"
[[ -s "$work/demo/calibration.wav" ]] || fail "no calibration.wav beside the table"
grep -q '已寫入 ./calibration.wav' "$work/out.txt" || fail "the output does not name calibration.wav"
left=$(grep -n '^左耳' "$work/out.txt" | cut -d: -f1)
right=$(grep -n '^右耳' "$work/out.txt" | cut -d: -f1)
[[ -n "$left" && -n "$right" && $left -lt $right ]] || fail "the left ear's tone is not announced before the right's"
# Run again: its own earlier file is replaced.
(cd "$work/demo" && timeout 60 "$wine" "$stage/tovi-check.exe" --calibrate </dev/null) >/dev/null 2>&1 ||
  fail "a second --calibrate does not replace the first one's file"
# On a console (a terminal here) the text is shown as written, not its
# UTF-8 bytes read in the console's code page (950 in this prefix).
if command -v script >/dev/null; then
  (cd "$work/demo" && timeout 60 script -qec "$wine $stage/tovi-check.exe --calibrate" "$work/console.txt" </dev/null) \
    >/dev/null 2>&1 || fail "--calibrate on a console fails"
  grep -q '已寫入 ./calibration.wav' "$work/console.txt" ||
    fail "the console shows garbled text: $(head -c 300 "$work/console.txt")"
fi
echo "calibrated and played under wine"
