#!/usr/bin/env bash
# Makes the Windows installer from the Windows zip:
#   make-installer.sh tovi-<version>-windows-x86_64.zip [SETUP.EXE]
# SETUP.EXE defaults to tovi-<version>-windows-x86_64-setup.exe beside the
# zip. The zip is unpacked into a scratch folder (its one top folder, if it
# has one, is the stage) and makensis builds tovi.nsi from it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ $# -ge 1 && -f "$1" ]] || { echo "usage: $0 ZIP [SETUP.EXE]" >&2; exit 2; }
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=$(basename "$zip" .zip)
[[ "$name" =~ ^tovi-([0-9]+\.[0-9]+\.[0-9]+)-windows ]] ||
  { echo "$zip: the name holds no version (tovi-X.Y.Z-windows-...zip)" >&2; exit 2; }
version=${BASH_REMATCH[1]}
out=${2:-$(dirname "$zip")/$name-setup.exe}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
for tool in unzip makensis; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch/zip"
stage=$scratch/zip
mapfile -t top < <(find "$stage" -mindepth 1 -maxdepth 1)
if [[ ${#top[@]} -eq 1 && -d "${top[0]}" ]]; then
  stage=${top[0]}
fi
makensis -V2 -DSTAGE="$stage" -DVERSION="$version" -DOUTFILE="$out" "$here/tovi.nsi"
echo "$out"
