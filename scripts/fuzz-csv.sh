#!/usr/bin/env bash
# Builds the table reader's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) against Qt Core, and runs it for a bounded time.
#   scripts/fuzz-csv.sh [seconds, default 600] [work folder, default /tmp/tovi-fuzz-csv]
# The corpus stays in the work folder, so a later run goes on from it; a crash
# leaves its input there as crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
work=${2:-/tmp/tovi-fuzz-csv}
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [[ -z "$cxx" ]]; then
  echo "fuzz-csv: clang++ not found (Debian: clang libclang-rt-dev)" >&2
  exit 2
fi
mkdir -p "$work/corpus"

"$cxx" -std=c++17 -g -O1 -fPIC -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/listening" $(pkg-config --cflags Qt5Core) \
  "$root/tests/fuzz/fuzz_csv.cpp" "$root/listening/csvtable.cpp" "$root/listening/stimulustable.cpp" \
  $(pkg-config --libs Qt5Core) -o "$work/fuzz_csv"

# Seeds: small tables with every feature the reader knows.
seed() { printf "$2" >"$work/corpus/seed-$1"; }
seed plain 'Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\n'
seed crlf 'note,R_wavf,Qwavf,L_wavf\r\nn,r,q,l\r\n\r\n'
seed cr 'Qwavf,L_wavf,R_wavf\rq,l,r\r'
seed quoted '\xef\xbb\xbf"Qwavf",L_wavf,R_wavf\n"a,b","say ""hi""","two\r\nlines"\n'
seed empty-first '\n\nQwavf,L_wavf,R_wavf\n,,\n'
seed utf8 'Qwavf,L_wavf,R_wavf\n\xe8\xb2\x93.wav,\xe7\x8b\x97.wav, r.wav\n'
seed broken 'Qwavf,L_wavf,R_wavf\na,"b\nc,d"e,f\n\xff'

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$work"
exec "$work/fuzz_csv" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
  -dict="$root/tests/fuzz/csv.dict" "$work/corpus"
