#!/usr/bin/env bash
# Installs what is missing, builds tovi and runs the whole test suite:
#   1. every test under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. the audio-thread tests again under ThreadSanitizer;
#   3. the Windows build (scripts/build-windows.sh: the libraries once, then
#      the zip and the installer) and its tests under Wine.
# Each part runs whatever the one before gave; the summary names each, and
# the exit status is non-zero when any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test || exit 1
jobs=$(nproc)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

sanitized() {
  local dir=$1 sanitize=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTOVI_SANITIZE="$sanitize" >/dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    ctest --test-dir "$dir" --output-on-failure "$@"
}

windows() {
  local dir=$root/build-windows
  bash "$root/scripts/build-windows.sh" --build-dir "$dir" &&
    cmake --build "$dir/build" -j"$jobs" --target tovi-windows-tests &&
    ctest --test-dir "$dir/build" --output-on-failure -j8 -L wine
}

summary=()
status=0
part() {
  local name=$1 started=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then
    summary+=("$name: passed ($((SECONDS - started)) s)")
  else
    summary+=("$name: FAILED ($((SECONDS - started)) s)")
    status=1
  fi
}

part "Linux, AddressSanitizer and UndefinedBehaviorSanitizer" sanitized "$root/build-asan" address,undefined -j"$jobs"
part "Linux, ThreadSanitizer (audio thread)" sanitized "$root/build-tsan" thread -L audio-thread
part "Windows build, tests under Wine" windows

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
