#!/usr/bin/env bash
# Installs what is missing, builds tovi and tovi-check and starts tovi on the
# bundled demo test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build" --target tovi tovi-check -j"$(nproc)"
cd "$root/demo"
exec "$root/build/app/tovi" "$@"
