#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack, reads its control
# fields, unpacks it into a scratch root (nothing is installed on the machine)
# and starts the unpacked program offscreen in the unpacked demo folder.
#   package_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR DEPENDS...
set -euo pipefail
build=$1 source=$2 scratch=$3
shift 3
required=("$@")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root"

echo "== cpack -G DEB"
# The build tree's own package configuration, installing through the tree's
# install script instead of a build of every target first: the test runs
# after the build, beside other tests, and must not rebuild anything.
cat >"$scratch/CPackConfig.cmake" <<CONFIG
include("$build/CPackConfig.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS "$build/cmake_install.cmake")
set(CPACK_INSTALL_PREFIX "\${CPACK_PACKAGING_INSTALL_PREFIX}")
CONFIG
cpack -G DEB --config "$scratch/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
debs=("$scratch"/out/tovi_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "FAIL: cpack made no single tovi_*.deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb"

echo "== control fields"
package=$(dpkg-deb -f "$deb" Package)
[[ "$package" == tovi ]] || fail "Package is '$package', not tovi"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Every package named in Depends, alternatives and version bounds dropped.
named=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/^ *//' -e 's/ *$//' | sort -u)
for p in "${required[@]}"; do
  grep -qxF "$p" <<<"$named" || fail "Depends does not name $p"
done
for field in Maintainer Description Section Version Architecture; do
  [[ -n "$(dpkg-deb -f "$deb" "$field")" ]] || fail "control field $field is empty"
done

echo "== unpacked files"
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
program=$usr/bin/tovi
[[ -x "$program" ]] || fail "no executable usr/bin/tovi"
desktop=$usr/share/applications/tovi.desktop
if [[ -f "$desktop" ]]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects tovi.desktop"
  else
    echo "desktop-file-validate not installed: desktop entry not validated"
  fi
  grep -qx 'Exec=tovi' "$desktop" || fail "the desktop entry does not start tovi"
  grep -qx 'Icon=tovi' "$desktop" || fail "the desktop entry does not name the icon tovi"
else
  fail "no usr/share/applications/tovi.desktop"
fi
icon=$usr/share/icons/hicolor/128x128/apps/tovi.png
if [[ -f "$icon" ]]; then
  # A PNG whose size matches its icon-theme folder.
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$icon")
  [[ "$size" == 128x128 ]] || fail "icon is $size, not a 128x128 PNG"
else
  fail "no icon usr/share/icons/hicolor/128x128/apps/tovi.png"
fi
demo=$usr/share/tovi/demo
diff -r "$source/demo" "$demo" || fail "the unpacked demo differs from the source's demo/"

echo "== libraries"
ldd "$program" >"$scratch/ldd.txt" 2>&1 || fail "ldd fails on usr/bin/tovi"
if grep -q 'not found' "$scratch/ldd.txt"; then
  grep 'not found' "$scratch/ldd.txt" >&2
  fail "usr/bin/tovi misses libraries"
fi

echo "== start offscreen in the unpacked demo"
# Ended by a signal, the program runs no exit handlers: no leak report.
(
  cd "$demo"
  export QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  exec "$program"
) >"$scratch/run.out" 2>"$scratch/run.err" &
pid=$!
sleep 2
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "still running after 2 s, then terminated"
else
  status=0
  wait "$pid" || status=$?
  fail "usr/bin/tovi ended within 2 s (status $status)"
fi
if grep -qE 'Sanitizer|runtime error:' "$scratch/run.err"; then
  fail "a sanitizer reported an error on start"
fi

if [[ $failures -gt 0 ]]; then
  if [[ -s "$scratch/run.err" ]]; then
    echo "-- the program's standard error (last 40 lines):" >&2
    tail -n 40 "$scratch/run.err" >&2
  fi
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
