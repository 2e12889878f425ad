#!/usr/bin/env bash
# Installs the packages tovi needs, only those that are missing.
#   scripts/install-deps.sh          what building and running the program needs
#   scripts/install-deps.sh --test   and what the test suite needs as well
#   scripts/install-deps.sh --windows  what build-windows.sh needs to cross-build
#                                      for Windows (Debian and Ubuntu only)
# Debian and Ubuntu (apt), Fedora (dnf) and Arch (pacman) for the program; the
# test suite builds and checks a Debian package and runs on Debian or Ubuntu.
set -euo pipefail
missing=() install_hint=''

test_suite=false
windows=false
[[ "${1:-}" == "--test" ]] && test_suite=true
[[ "${1:-}" == "--windows" ]] && windows=true

# as_root COMMAND...: as root, through sudo when this is a user. A fresh
# Debian has no sudo: then stop and say what to do.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    {
      echo "These packages are missing: ${missing[*]}"
      echo "Installing them needs root, and sudo is not installed. Either run this"
      echo "command again as root, or install sudo and add yourself to the group sudo,"
      echo "or have them installed:"
      echo "  $install_hint ${missing[*]}"
    } >&2
    exit 1
  fi
}

install_apt() {
  local packages=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5gui5
    # Qt's own texts of the choosers in Chinese.
    qttranslations5-l10n
    libsndfile1-dev portaudio19-dev
    # DejaVu: a Latin sans face for fontconfig's "sans-serif"; without
    # recommends, fonts-liberation alone meets fontconfig's font dependency
    # and Latin text falls back to the Kai brush face.
    fonts-noto-cjk fonts-arphic-ukai fonts-liberation fonts-dejavu-core
  )
  if $windows; then
    # The libraries come as Debian source packages and are built with
    # mingw-w64 (its posix-thread compilers); wine runs the tests, nsis makes
    # the installer.
    packages=(
      build-essential cmake pkg-config make perl python3 dpkg-dev xz-utils bzip2
      autoconf automake libtool gettext
      gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
      wine nsis zip unzip git
    )
  fi
  if $test_suite; then
    packages+=(
      pulseaudio pulseaudio-utils sox libsndfile1 python3
      xvfb xauth imagemagick x11-utils xdotool git
      # bench_startup sees the first frame in the X server's damage reports.
      libxdamage-dev
      desktop-file-utils dpkg-dev lintian
      clang libclang-rt-dev
      alsa-utils
      # The Windows tests: wine-prefix.sh compiles zh_TW and en_US locales
      # from these sources; unzip unpacks the Windows zip.
      locales unzip
      # fresh-machine-test.sh sets up its fresh Debian with debootstrap.
      debootstrap
      # The libraries of the unpacked PipeWire that pipewire-server.sh runs.
      # (WirePlumber 0.4 on Debian 12 runs Lua 5.3, 0.5 on Debian 13 Lua 5.4.)
      liblua5.3-0 liblua5.4-0 libglib2.0-0 libavahi-client3 libdbus-1-3
    )
  fi
  # Packages that only some releases have: Debian 13 keeps the Narrow faces
  # of Liberation Sans (Arial Narrow's substitute) apart; Debian 12's
  # fonts-liberation has them.
  local offered=(fonts-liberation-sans-narrow)
  # apt itself says what it would install: a renamed package (libqt5gui5 is
  # libqt5gui5t64 on Debian 13) counts as installed when what provides it is.
  # A simulation needs neither root nor the network.
  install_hint="apt-get install --no-install-recommends"
  local all=("${packages[@]}") p
  for p in "${offered[@]}"; do
    apt-cache show "$p" >/dev/null 2>&1 && all+=("$p")
  done
  local plan
  if plan=$(apt-get install -s --no-upgrade --no-install-recommends "${all[@]}" 2>/dev/null); then
    # What apt would install, named by the packages asked for (the others
    # are what they need); a renamed one by its new name.
    local new=() q
    while read -r p; do
      new+=("$p")
    done < <(awk '$1 == "Inst" { print $2 }' <<<"$plan")
    [[ ${#new[@]} -eq 0 ]] && return 0
    missing=()
    for q in "${all[@]}"; do
      printf '%s\n' "${new[@]}" | grep -qxF "$q" && missing+=("$q")
    done
    [[ ${#missing[@]} -gt 0 ]] || missing=("${new[@]}")
  else
    # A name apt does not know yet: its package lists are old or missing.
    missing=("${all[@]}")
  fi
  echo "To install: ${missing[*]}"
  as_root apt-get update -qq
  all=("${packages[@]}")
  for p in "${offered[@]}"; do
    apt-cache show "$p" >/dev/null 2>&1 && all+=("$p")
  done
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-upgrade --no-install-recommends "${all[@]}"
}

install_dnf() {
  local packages=(
    gcc-c++ make cmake pkgconf-pkg-config
    qt5-qtbase-devel qt5-qtbase-gui
    libsndfile-devel portaudio-devel
    google-noto-sans-cjk-fonts cjkuni-ukai-fonts liberation-sans-fonts liberation-narrow-fonts
  )
  local p
  missing=()
  for p in "${packages[@]}"; do
    rpm -q "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "To install: ${missing[*]}"
  install_hint="dnf install"
  as_root dnf install -y "${missing[@]}"
}

install_pacman() {
  local packages=(
    base-devel cmake pkgconf
    qt5-base libsndfile portaudio
    noto-fonts-cjk ttf-arphic-ukai ttf-liberation
  )
  local p
  missing=()
  for p in "${packages[@]}"; do
    pacman -Q "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "To install: ${missing[*]}"
  install_hint="pacman -S --needed"
  as_root pacman -S --needed --noconfirm "${missing[@]}"
}

if command -v apt-get >/dev/null; then
  install_apt
elif $windows; then
  echo "The Windows build runs on Debian or Ubuntu only: it builds Debian's source packages." >&2
  exit 1
elif $test_suite; then
  echo "The test suite runs on Debian or Ubuntu only: it builds and checks a Debian package." >&2
  exit 1
elif command -v dnf >/dev/null; then
  install_dnf
elif command -v pacman >/dev/null; then
  install_pacman
else
  echo "No apt-get, dnf or pacman found: install the packages named in README.md yourself." >&2
  exit 1
fi
