#!/usr/bin/env bash
# The Windows package's build, as a table: the time from a cache without the
# libraries (--clean: a scratch cache, so the user's own stays) and with them,
# and the sizes of the zip and the installer.
#   bench/windows/bench_build.sh [--clean]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
clean=false
[[ "${1:-}" == "--clean" ]] && clean=true
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One build into a build folder of its own; prints the seconds it took.
timed_build() {
  local started=$SECONDS
  "$@" --build-dir "$scratch/build" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; exit 1; }
  echo $((SECONDS - started))
}

rows=()
if $clean; then
  rows+=("| libraries, tovi, zip and installer (no cache) | $(XDG_CACHE_HOME=$scratch/cache timed_build bash "$root/scripts/build-windows.sh") |")
fi
rows+=("| tovi, zip and installer (libraries cached) | $(timed_build bash "$root/scripts/build-windows.sh") |")
rows+=("| nothing changed | $(timed_build bash "$root/scripts/build-windows.sh") |")

echo "Windows build on $(nproc) cores (s)"
echo "| build | s |"
echo "|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| file | KiB |"
echo "|---|---|"
for f in "$scratch"/build/*.zip "$scratch"/build/*-setup.exe; do
  echo "| $(basename "$f") | $(du -k "$f" | cut -f1) |"
done
