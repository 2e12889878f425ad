#!/usr/bin/env bash
# Installs what is missing, builds tovi and tovi-check and starts tovi on the
# bundled demo test. tovi runs in the demo's copy in the user's data folder
# (as the menu's demo action does): what a session writes (resp.txt,
# output.csv) goes there, never into the source tree.
set -euo pipefail
[[ $# -eq 0 ]] || { echo "usage: $0 (no arguments: it starts the demo test)" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../tests/support/demo.sh
source "$root/tests/support/demo.sh"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build" --target tovi tovi-audio tovi-check tovi-launch -j"$(nproc)"

# The layout tovi-launch expects, as the package installs it: bin/tovi beside
# it, the demo in share/tovi/demo; and tovi's player, in which its sounds
# play, in libexec/tovi.
run=$root/build/run
rm -rf "$run"
mkdir -p "$run/bin" "$run/libexec/tovi"
cp "$root/build/app/tovi" "$root/build/packaging/tovi-launch" "$run/bin/"
cp "$root/build/app/tovi-audio" "$run/libexec/tovi/"
copy_demo "$root" "$run/share/tovi/demo"
echo "tovi starts in the demo's copy: ${XDG_DATA_HOME:-$HOME/.local/share}/tovi/demo"
exec "$run/bin/tovi-launch" --demo
