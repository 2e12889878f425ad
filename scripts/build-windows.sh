#!/usr/bin/env bash
# Cross-builds tovi for 64-bit Windows on Debian, with mingw-w64's posix-thread
# compilers, and packs it as build-windows/tovi-<version>-windows-x86_64.zip.
#   scripts/build-windows.sh              libraries (once), the programs, zip, installer
#   scripts/build-windows.sh --deps-only  the libraries only
#   scripts/build-windows.sh --print-prefix  the libraries only, then prints
#                                         their prefix (and nothing else) on stdout
# Options: -j N (parallel jobs, default nproc), --build-dir DIR (build-windows).
# Each stage prints the seconds it took.
#
# The libraries (Qt 5 base, PortAudio, libsndfile and its codecs) are built
# from the source packages of the Debian release this machine runs, fetched
# through a private apt configuration, so the Windows program carries the
# same versions and Debian's fixes as the Linux one. They are built once into
#   ${XDG_CACHE_HOME:-~/.cache}/tovi/windows-deps-<key>/prefix
#   (bin: DLLs and Qt's host tools, lib, lib/pkgconfig, include, plugins,
#   share/licences)
# where <key> is a hash of the source package versions, the compiler's version
# and this script's library part. The folder counts only once its "complete"
# stamp is there: an interrupted build starts again from the beginning.
# Programs built against it run under wine with
#   WINEPATH=<prefix>/bin QT_PLUGIN_PATH=<prefix>/plugins
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
jobs=$(nproc)
deps_only=false
print_prefix=false
build_dir=$source_dir/build-windows
while [[ $# -gt 0 ]]; do
  case "$1" in
    --deps-only) deps_only=true ;;
    --print-prefix) deps_only=true; print_prefix=true ;;
    -j) jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    --build-dir) build_dir=$2; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
# With --print-prefix, all but the prefix goes to stderr.
exec 3>&1
$print_prefix && exec 1>&2
started=$(date +%s)

triplet=x86_64-w64-mingw32
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tovi
# Debian source package names, in build order.
packages=(libogg libvorbis opus flac mpg123 lame libsndfile portaudio19 qtbase-opensource-src)

stage_start=0
stage() {
  stage_name=$1
  stage_start=$(date +%s)
  echo "=== $stage_name"
}
stage_done() {
  echo "=== $stage_name: $(($(date +%s) - stage_start)) s"
}

# ---------------------------------------------------------------- build tools
stage tools
"$here/install-deps.sh" --windows
stage_done

# ---------------------------------------------------- private apt: deb-src
# The system's sources, as deb-src entries, in a configuration of our own: the
# system's apt sources and lists are left as they are.
apt_dir=$cache/windows-apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/cache/archives/partial"
write_sources() {
  local f
  : >"$apt_dir/sources.list"
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  rm -f "$apt_dir/parts/"*.sources
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    # deb822 stanzas: those with a "deb" type become "deb-src" ones.
    awk 'BEGIN { RS = ""; ORS = "" }
      /(^|\n)Enabled:[ \t]*[Nn]o/ { next }
      {
        n = split($0, line, "\n"); out = ""; binary = 0
        for (i = 1; i <= n; i++) {
          if (line[i] ~ /^Types:/) {
            if (line[i] ~ /[ \t]deb([ \t]|$)/) binary = 1
            line[i] = "Types: deb-src"
          }
          out = out line[i] "\n"
        }
        if (binary) print out "\n"
      }' "$f" >"$apt_dir/parts/$(basename "$f")"
  done
}
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)
# As root, apt downloads as the _apt user, who cannot write into our folders.
[[ $(id -u) -eq 0 ]] && apt_opts+=(-o APT::Sandbox::User=root)

stage "source package index"
write_sources
# Offline, the index of the last update still names the versions.
if ! apt-get "${apt_opts[@]}" update -qq; then
  ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1 ||
    { echo "apt-get update of the deb-src index failed" >&2; exit 1; }
  echo "apt-get update failed: using the index of the last update" >&2
fi
# name version, as apt-get source would fetch them.
versions=$(apt-get "${apt_opts[@]}" source --print-uris -qq "${packages[@]}" |
  sed -n "s/^'[^']*' \([^_ ]*\)_\([^ ]*\)\.dsc .*/\1 \2/p")
for p in "${packages[@]}"; do
  grep -q "^$p " <<<"$versions" || { echo "apt offers no source package $p" >&2; exit 1; }
done
echo "$versions"
stage_done

cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
compiler_version=$("$cc" --version | head -1; "$cxx" --version | head -1;
  dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix 2>/dev/null || true)
# The script's part that builds the libraries (up to the tovi stage) counts,
# and the toolchain file: a change to the zip's making keeps the libraries.
key=$( { echo "$versions"; echo "$compiler_version"
  sed '/^# -* tovi and tovi-check$/q' "$0" | sha256sum
  sha256sum <"$source_dir/cmake/mingw-w64-x86_64.cmake"; } | sha256sum | cut -c1-16)
deps=$cache/windows-deps-$key
prefix=$deps/prefix
toolchain=$source_dir/cmake/mingw-w64-x86_64.cmake

# Tools that ask for x86_64-w64-mingw32-gcc (Qt's CROSS_COMPILE, autotools'
# --host) get the posix-thread compilers.
make_wrappers() {
  local bin=$deps/wrap
  mkdir -p "$bin"
  local tool
  for tool in gcc g++ c++ cpp; do
    local real=$triplet-$tool-posix
    [[ $tool == c++ ]] && real=$triplet-g++-posix
    printf '#!/bin/sh\nexec %s "$@"\n' "$(command -v "$real")" >"$bin/$triplet-$tool"
    chmod +x "$bin/$triplet-$tool"
  done
}

# Where the libraries' build looks: only the cross-built .pc files and headers.
cross_env() {
  export PATH=$deps/wrap:$PATH
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
  export CPPFLAGS="-I$prefix/include"
  export LDFLAGS="-L$prefix/lib"
  export CFLAGS="-O2" CXXFLAGS="-O2"
}

# The source package's files one by one, each checked against its hash,
# without the upstream signatures (.asc): some mirrors and proxies do not
# serve them, and dpkg-source --no-check reads none. The .dsc then lists
# what was fetched.
fetch_without_signatures() {
  local p=$1 version=$2 uris line uri name size hash fetched=0
  uris=$(apt-get "${apt_opts[@]}" source --print-uris -qq "$p=$version") || return 1
  rm -f "$deps/src/${p}_${version}.dsc"
  while read -r uri name size hash; do
    uri=${uri//\'/}
    [[ "$name" == *.asc ]] && continue
    /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "$uri" "$deps/src/$name" "$hash" >&2 || return 1
    fetched=$((fetched + 1))
  done < <(grep "^'" <<<"$uris")
  # The .dsc and at least one archive of the sources.
  ((fetched >= 2)) && [[ -f "$deps/src/${p}_${version}.dsc" ]] || return 1
  sed -i '/\.asc$/d' "$deps/src/${p}_${version}.dsc"
}

# Fetches and unpacks (with Debian's patches) one source package into
# $deps/build/<name>; prints the folder.
fetch() {
  local p=$1 version dir
  version=$(sed -n "s/^$p //p" <<<"$versions")
  mkdir -p "$deps/src"
  if [[ ! -f "$deps/src/${p}_${version}.dsc.ok" ]]; then
    # The first archive that has the version may lack one of its files (a
    # signature): then the suites are tried one by one.
    if ! (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only -qq "$p=$version") >&2; then
      local suite ok=false
      for suite in $(sed -n 's/^Suites://p' "$apt_dir/parts/"*.sources 2>/dev/null; awk '{print $3}' "$apt_dir/sources.list"); do
        if (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only -qq "$p/$suite") >&2 &&
           [[ -f "$deps/src/${p}_${version}.dsc" ]]; then
          ok=true; break
        fi
      done
      $ok || fetch_without_signatures "$p" "$version" ||
        { echo "cannot download source package $p $version" >&2; return 1; }
    fi
    touch "$deps/src/${p}_${version}.dsc.ok"
  fi
  dir=$deps/build/$p
  rm -rf "$dir"
  mkdir -p "$deps/build"
  dpkg-source --no-check -x "$deps/src/${p}_${version}.dsc" "$dir" >/dev/null
  # The licences travel with the program.
  mkdir -p "$prefix/share/licences/$p"
  cp "$dir/debian/copyright" "$prefix/share/licences/$p/copyright"
  local f
  for f in "$dir"/COPYING* "$dir"/LICENSE* "$dir"/LICENCE* "$dir"/LGPL* "$dir"/LICENSE.LGPLv3; do
    [[ -f "$f" ]] && cp "$f" "$prefix/share/licences/$p/"
  done
  echo "$dir"
}

# autotools_build [--autoreconf] DIR CONFIGURE-OPTIONS...: --autoreconf where
# Debian's patches (or ours) change configure's sources, as Debian's build does.
autotools_build() {
  local reconf=false
  [[ $1 == --autoreconf ]] && { reconf=true; shift; }
  local dir=$1; shift
  if $reconf; then
    (cd "$dir" && autoreconf -fi >"$dir/autoreconf.log" 2>&1) || { cat "$dir/autoreconf.log" >&2; return 1; }
  fi
  (cd "$dir" && ./configure -q --host=$triplet --prefix="$prefix" --disable-static --enable-shared "$@")
  make -C "$dir" -j"$jobs" -s
  make -C "$dir" -s install
}

cmake_build() {
  local dir=$1; shift
  cmake -S "$dir" -B "$dir/build-win" -G "Unix Makefiles" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON "$@"
  cmake --build "$dir/build-win" -j"$jobs"
  cmake --install "$dir/build-win"
}

build_libogg() {
  local d; d=$(fetch libogg)
  autotools_build "$d"
}

build_libvorbis() {
  local d; d=$(fetch libvorbis)
  autotools_build --autoreconf "$d" --disable-docs --disable-examples --disable-oggtest
}

build_opus() {
  local d; d=$(fetch opus)
  # _FORTIFY_SOURCE needs libssp, which mingw-w64 programs would have to carry.
  sed -i 's/\[AX_ADD_FORTIFY_SOURCE\]/[:]/' "$d/configure.ac"
  autotools_build --autoreconf "$d" --enable-custom-modes --disable-doc --disable-extra-programs
}

build_flac() {
  local d; d=$(fetch flac)
  cmake_build "$d" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_OGG=ON \
    -DWITH_FORTIFY_SOURCE=OFF -DWITH_STACK_PROTECTOR=OFF
}

build_mpg123() {
  local d; d=$(fetch mpg123)
  autotools_build "$d" --enable-modules=no --with-audio=dummy --with-default-audio=dummy
}

build_lame() {
  local d; d=$(fetch lame)
  # The export list names a function the library does not have.
  sed -i '/^lame_init_old$/d' "$d/include/libmp3lame.sym"
  autotools_build --autoreconf "$d" --disable-frontend --disable-gtktest
}

build_libsndfile() {
  local d; d=$(fetch libsndfile)
  cmake_build "$d" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DENABLE_CPACK=OFF \
    -DINSTALL_PKGCONFIG_MODULE=ON -DENABLE_COMPATIBLE_LIBSNDFILE_NAME=ON
  # libsndfile quietly leaves out a codec whose library it does not find.
  local pc=$prefix/lib/pkgconfig/sndfile.pc lib
  for lib in flac ogg vorbis vorbisenc opus libmpg123 mp3lame; do
    grep -q "^\(Requires\|Libs\).private:.*\b-\?l\?$lib\b" "$pc" ||
      { echo "libsndfile was built without $lib:" >&2; grep private "$pc" >&2; return 1; }
  done
}

build_portaudio19() {
  local d; d=$(fetch portaudio19)
  # WASAPI builds against mingw-w64's own headers (lower-case names), not
  # PortAudio's copies.
  sed -i 's| -I\\$(top_srcdir)/src/hostapi/wasapi/mingw-include||' "$d/configure.in"
  sed -i -e 's|^#if defined(_MSC_VER) && (_MSC_VER >= 1400)$|& \|\| defined(__MINGW64_VERSION_MAJOR)|' \
    -e 's|#include <Avrt.h>|#include <avrt.h>|' -e 's|#include <Audioclient.h>|#include <audioclient.h>|' \
    -e '0,/#include <functiondiscoverykeys.h>/s||#include <functiondiscoverykeys_devpkey.h>|' \
    "$d/src/hostapi/wasapi/pa_win_wasapi.c"
  autotools_build --autoreconf "$d" --with-winapi=wmme,directx,wasapi
}

build_qtbase-opensource-src() {
  local d; d=$(fetch qtbase-opensource-src)
  # Debian's tarball lacks the Wintab headers (so no tablet events) and
  # SQLite. FreeType is for the offscreen platform plugin that tests run with.
  local b=$deps/build/qtbase-build
  rm -rf "$b"; mkdir -p "$b"
  (cd "$b" && MAKEFLAGS=-j$jobs "$d/configure" -prefix "$prefix" \
    -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet- \
    -release -shared -opensource -confirm-license -nomake examples -nomake tests \
    -no-opengl -no-sql-sqlite -no-sql-odbc -no-feature-direct2d -no-dbus -no-icu -no-openssl -no-fontconfig \
    -no-feature-tabletevent \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype)
  make -C "$b" -j"$jobs" -s
  make -C "$b" -s install
}

build_deps() {
  # One build at a time: a second run waits, then finds the libraries built.
  exec 8>"$cache/windows-deps.lock"
  flock 8
  if [[ -f "$deps/complete" ]]; then
    echo "Windows libraries: $prefix (built before)"
    return 0
  fi
  # What an interrupted build left, for this key or another.
  local old
  for old in "$cache"/windows-deps-*/; do
    [[ -f "$old/complete" ]] || rm -rf "$old"
  done
  mkdir -p "$prefix/lib/pkgconfig"
  make_wrappers
  (
    cross_env
    local p t
    for p in "${packages[@]}"; do
      t=$(date +%s)
      echo "--- $p"
      "build_$p"
      echo "--- $p: $(($(date +%s) - t)) s"
    done
  )
  # The compiler's runtime, so that WINEPATH=$prefix/bin is all a program
  # built against these libraries needs.
  local dll
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$cxx" -print-file-name=$dll)" "$prefix/bin/"
  done
  rm -rf "$deps/build"
  touch "$deps/complete"
  echo "Windows libraries: $prefix"
}

stage "libraries"
build_deps
stage_done
if $deps_only; then
  $print_prefix && echo "$prefix" >&3
  exit 0
fi

# ------------------------------------------------------- tovi and tovi-check
stage "tovi"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
cmake_dir=$build_dir/build
# A build tree made with other libraries has their paths in its cache.
if [[ -f "$cmake_dir/CMakeCache.txt" ]] &&
   ! grep -qxF "CMAKE_PREFIX_PATH:UNINITIALIZED=$prefix" "$cmake_dir/CMakeCache.txt"; then
  rm -rf "$cmake_dir"
fi
(
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
  cmake -S "$source_dir" -B "$cmake_dir" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release
  # tovi-audio: the console program in which tovi plays its sounds.
  cmake --build "$cmake_dir" -j"$jobs" --target tovi tovi-audio tovi-check tovi-launch
)
stage_done

# ------------------------------------------------------------------- the zip
stage "zip"
version=$(sed -n 's/^project(tovi VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
name=tovi-$version-windows-x86_64
stage_dir=$build_dir/$name
rm -rf "$stage_dir" "$build_dir/$name.zip"
mkdir -p "$stage_dir"
# Each from where its target builds it: the build tree also holds the tests'
# unpacked copies of earlier zips. tovi.exe starts tovi-audio.exe from its
# own folder.
for exe in app/tovi.exe app/tovi-audio.exe check/tovi-check.exe packaging/tovi-launch.exe; do
  [[ -f "$cmake_dir/$exe" ]] || { echo "$exe was not built" >&2; exit 1; }
  cp "$cmake_dir/$exe" "$stage_dir/"
done
# Qt finds its plugins in these folders beside the program.
for plugin in platforms/qwindows.dll imageformats/qjpeg.dll styles/qwindowsvistastyle.dll; do
  if [[ -f "$prefix/plugins/$plugin" ]]; then
    mkdir -p "$stage_dir/$(dirname "$plugin")"
    cp "$prefix/plugins/$plugin" "$stage_dir/$plugin"
  elif [[ $plugin != styles/* ]]; then
    echo "Qt plugin $plugin was not built" >&2; exit 1
  fi
done
# The DLLs the programs and plugins load, found by following their imports:
# ours, then the compiler's runtime (libstdc++, libgcc, winpthread). Windows'
# own DLLs are found in none of these folders.
dll_dirs=("$prefix/bin"
  "$(dirname "$("$cxx" -print-file-name=libstdc++-6.dll)")"
  "$(dirname "$("$cxx" -print-file-name=libwinpthread-1.dll)")"
  "/usr/$triplet/lib")
queue=("$stage_dir"/*.exe "$stage_dir"/*/*.dll)
while [[ ${#queue[@]} -gt 0 ]]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $($triplet-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    [[ -f "$stage_dir/$dll" ]] && continue
    for d in "${dll_dirs[@]}"; do
      if [[ -f "$d/$dll" ]]; then
        cp "$d/$dll" "$stage_dir/$dll"
        queue+=("$stage_dir/$dll")
        break
      fi
    done
  done
done
find "$stage_dir" -name '*.exe' -o -name '*.dll' | xargs $triplet-strip --strip-unneeded
# The demo test's own files (without what a session wrote there).
# shellcheck source=../tests/support/demo.sh
source "$source_dir/tests/support/demo.sh"
copy_demo "$source_dir" "$stage_dir/demo"
# The licences: tovi's, each library's (Debian's copyright file and the
# upstream ones), the compiler runtime's.
mkdir -p "$stage_dir/licences/tovi" "$stage_dir/licences/mingw-w64-runtime"
cp "$source_dir/LICENSE" "$stage_dir/licences/tovi/"
cp -r "$prefix/share/licences/." "$stage_dir/licences/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage_dir/licences/mingw-w64-runtime/gcc-copyright"
cp /usr/share/doc/mingw-w64-common/copyright "$stage_dir/licences/mingw-w64-runtime/mingw-w64-copyright"
(cd "$build_dir" && zip -q -r -9 "$name.zip" "$name")
stage_done
echo "$build_dir/$name.zip: $(du -k "$build_dir/$name.zip" | cut -f1) KiB, unpacked $(du -sk "$stage_dir" | cut -f1) KiB"

# ------------------------------------------------------------- the installer
stage "installer"
setup=$build_dir/tovi-$version-setup.exe
rm -f "$setup"
"$source_dir/packaging/windows/make-installer.sh" "$build_dir/$name.zip" "$setup"
stage_done
echo "$setup: $(du -k "$setup" | cut -f1) KiB"
echo "all: $(($(date +%s) - started)) s"
