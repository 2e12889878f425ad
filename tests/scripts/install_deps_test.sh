#!/usr/bin/env bash
# install-deps.sh on a machine with dnf or pacman and no apt: stand-in package
# tools on an otherwise empty PATH answer which packages are there and record
# what the script asks to install.
#   install_deps_test.sh SCRIPT SCRATCH_DIR
# The stand-ins are scripts of their own: their $1, $2 and $* stay unexpanded.
# shellcheck disable=SC2016
set -euo pipefail
script=$1 scratch=$2
bash=$(command -v bash)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run TOOL ARGS...: the script with TOOL as the only package manager, as root;
# every package but cmake is missing. Prints what the tool was asked.
run() {
  local tool=$1
  shift
  local bin=$scratch/$tool/bin
  rm -rf "${scratch:?}/$tool" && mkdir -p "$bin"
  printf '#!%s\necho 0\n' "$bash" >"$bin/id"
  case $tool in
    dnf)
      printf '#!%s\n[ "$2" = cmake ]\n' "$bash" >"$bin/rpm"
      printf '#!%s\necho "dnf $*"\n' "$bash" >"$bin/dnf" ;;
    pacman)
      printf '#!%s\nif [ "$1" = -Q ]; then [ "$2" = cmake ]; exit; fi\necho "pacman $*"\n' "$bash" >"$bin/pacman" ;;
  esac
  chmod +x "$bin"/*
  PATH=$bin "$bash" "$script" "$@"
}

# want OUTPUT PACKAGE...: every package is asked for, cmake (present) is not.
want() {
  local out=$1
  shift
  local p
  for p in "$@"; do
    grep -qw -- "$p" <<<"$out" || fail "not asked to install $p: $out"
  done
  ! grep -qw cmake <<<"$out" || fail "asked to install cmake, which is there: $out"
}

out=$(run dnf) || fail "install-deps.sh fails with dnf"
grep -q '^dnf install -y ' <<<"$out" || fail "no dnf install: $out"
want "$out" gcc-c++ qt5-qtbase-devel libsndfile-devel portaudio-devel google-noto-sans-cjk-fonts

out=$(run pacman) || fail "install-deps.sh fails with pacman"
grep -q '^pacman -S --needed --noconfirm ' <<<"$out" || fail "no pacman -S: $out"
want "$out" base-devel qt5-base libsndfile portaudio noto-fonts-cjk

# The test suite needs Debian: said, nothing installed.
if out=$(run dnf --test 2>&1); then fail "--test with dnf succeeds: $out"; fi
grep -q 'Debian or Ubuntu' <<<"$out" || fail "--test with dnf does not say why: $out"
! grep -q '^dnf ' <<<"$out" || fail "--test with dnf installs: $out"

# No known package manager: said, and a failure.
if out=$(run none 2>&1); then fail "succeeds without a package manager: $out"; fi
grep -q 'README' <<<"$out" || fail "without a package manager, no pointer to the README: $out"

[[ $failures -eq 0 ]] || exit 1
echo "install-deps.sh asks dnf and pacman for what is missing"
