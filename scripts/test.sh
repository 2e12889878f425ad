#!/usr/bin/env bash
# Installs what is missing, builds tovi and runs the whole test suite:
# every test under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# audio-thread tests again under ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test
jobs=$(nproc)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTOVI_SANITIZE=address,undefined >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DTOVI_SANITIZE=thread >/dev/null
cmake --build "$root/build-tsan" -j"$jobs"
ctest --test-dir "$root/build-tsan" --output-on-failure -L audio-thread
