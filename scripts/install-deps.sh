#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages tovi needs, only those that are missing.
#   scripts/install-deps.sh          what building and running the program needs
#   scripts/install-deps.sh --test   and what the test suite needs as well
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5gui5
  libsndfile1-dev portaudio19-dev
  fonts-noto-cjk fonts-arphic-ukai fonts-liberation
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    pulseaudio pulseaudio-utils sox libsndfile1 python3
    xvfb xauth imagemagick x11-utils xdotool git
    desktop-file-utils dpkg-dev
    clang libclang-rt-14-dev
    alsa-utils
    # The libraries of the unpacked PipeWire that pipewire-server.sh runs.
    liblua5.3-0 libglib2.0-0 libavahi-client3 libdbus-1-3
  )
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
