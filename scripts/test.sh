#!/usr/bin/env bash
# Installs what is missing, builds tovi and runs the whole test suite:
#   1. every test under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. the audio-thread tests again under ThreadSanitizer;
#   3. the Windows build (scripts/build-windows.sh: the libraries once, then
#      the zip and the installer) and its tests under Wine.
# Each part runs whatever the one before gave; the summary names each, and
# the exit status is non-zero when any failed. TOVI_TEST_NO_WINDOWS=1 leaves
# out part 3, saying so in the summary (the Windows libraries are built from
# the release's source packages, which a mirror may not serve).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test || exit 1
jobs=$(nproc)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

build() {
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Debug -DTOVI_SANITIZE="$2" >/dev/null &&
    cmake --build "$1" -j"$jobs"
}

# The tests that record what was played run after the others, four at a
# time: beside a dozen sanitized builds of other tests, a recording now and
# then came out a few milliseconds short.
asan() {
  local dir=$root/build-asan failed=0
  build "$dir" address,undefined || return 1
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" -LE audio || failed=1
  ctest --test-dir "$dir" --output-on-failure -j4 -L audio || failed=1
  return $failed
}

tsan() {
  build "$root/build-tsan" thread && ctest --test-dir "$root/build-tsan" --output-on-failure -L audio-thread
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

part "Linux, AddressSanitizer and UndefinedBehaviorSanitizer" asan
part "Linux, ThreadSanitizer (audio thread)" tsan
if [[ "${TOVI_TEST_NO_WINDOWS:-}" == 1 ]]; then
  summary+=("Windows build, tests under Wine: left out (TOVI_TEST_NO_WINDOWS=1)")
else
  part "Windows build, tests under Wine" windows
fi

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
