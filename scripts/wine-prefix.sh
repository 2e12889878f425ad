#!/usr/bin/env bash
# A private Wine prefix for running tovi's Windows build under a given Unix
# locale, which decides Wine's ANSI code page (zh_TW.UTF-8: 950, Big5;
# en_US.UTF-8: 1252).
#   wine-prefix.sh DIR [LANG] [--no-display]
# LANG defaults to zh_TW.UTF-8. --no-display: programs in it never reach an X
# display, not even the window that Qt's event loop keeps out of sight (Wine's
# null graphics driver): for tests without a screen.
# Makes DIR/prefix (the WINEPREFIX), DIR/locale (the locale, compiled here so
# that neither root nor the system's locale list is needed; LOCPATH) and
# DIR/home (HOME: the prefix's Documents and Desktop link there, not into the
# user's own home), and writes DIR/env, the environment to run programs in:
#   source DIR/env && wine program.exe
# It prints the same lines. A prefix made before for the same locale and Wine
# is kept: making one takes some 20 s.
set -euo pipefail
dir=${1:-}
lang=${2:-zh_TW.UTF-8}
graphics=x11
[[ "${3:-}" == --no-display ]] && graphics=null
[[ -n "$dir" && ( -z "${3:-}" || "$graphics" == null ) ]] || { echo "usage: $0 DIR [LANG] [--no-display]" >&2; exit 2; }
[[ "$lang" =~ ^([a-z]{2,3}_[A-Z]{2})\.UTF-8$ ]] ||
  { echo "LANG must be a UTF-8 locale such as zh_TW.UTF-8, not \"$lang\"" >&2; exit 2; }
territory=${BASH_REMATCH[1]}
for tool in wine wineboot wineserver localedef flock; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[[ -f "/usr/share/i18n/locales/$territory" ]] ||
  { echo "no locale source for $territory: install the package \"locales\"" >&2; exit 1; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# One maker at a time: tests that start together share the prefix.
exec 9>"$dir/.lock"
flock 9

environment() {
  cat <<ENV
export WINEPREFIX='$dir/prefix'
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
export LOCPATH='$dir/locale'
export LANG='$lang'
export LC_ALL='$lang'
export HOME='$dir/home'
ENV
}

# The same environment for Wine, without changing this shell's own locale.
wine_env=(env WINEPREFIX="$dir/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
          LOCPATH="$dir/locale" LANG="$lang" LC_ALL="$lang" HOME="$dir/home" DISPLAY=)

# Wine's server and its services start with the first program run in the
# prefix and keep that program's output open until they end, so that whoever
# waits for the output (CTest) waits for every other program in the prefix.
# Started here with none of it, they stay up to 30 s after the last program.
start_server() {
  "${wine_env[@]}" wineserver -p30 </dev/null >/dev/null 2>&1
  "${wine_env[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1
}

stamp="$lang $graphics $(wine --version 2>/dev/null)"
if [[ -f "$dir/stamp" && "$(cat "$dir/stamp")" == "$stamp" && -f "$dir/prefix/system.reg" ]]; then
  start_server
  environment | tee "$dir/env"
  exit 0
fi

rm -rf "${dir:?}/prefix" "${dir:?}/locale" "${dir:?}/home" "$dir/stamp" "$dir/env"
mkdir -p "$dir/locale" "$dir/home"
# localedef warns about the charmap's unused entries; it exits 1 for
# warnings alone, so the result is checked instead.
localedef -i "$territory" -f UTF-8 "$dir/locale/$lang" >"$dir/localedef.log" 2>&1 || true
[[ "$(LOCPATH=$dir/locale LC_ALL=$lang locale charmap 2>/dev/null)" == UTF-8 ]] ||
  { echo "the locale $lang could not be made:" >&2; cat "$dir/localedef.log" >&2; exit 1; }

environment >"$dir/env"
# -i: a new prefix, without the Mono and Gecko installers' questions (the
# overrides above); no display is needed.
start=$SECONDS
"${wine_env[@]}" wineboot -i >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log" >&2; exit 1; }
"${wine_env[@]}" wineserver -w
if [[ "$graphics" == null ]]; then
  "${wine_env[@]}" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$dir/wineboot.log" 2>&1 ||
    { cat "$dir/wineboot.log" >&2; exit 1; }
  "${wine_env[@]}" wineserver -w
fi
[[ -f "$dir/prefix/system.reg" ]] || { echo "wineboot made no prefix in $dir/prefix:" >&2; cat "$dir/wineboot.log" >&2; exit 1; }
echo "$stamp" >"$dir/stamp"
start_server
echo "# prefix made in $((SECONDS - start)) s" >&2
cat "$dir/env"
