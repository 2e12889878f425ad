#!/bin/sh
# Lists the files of the installer's stage folder as NSIS commands, run by
# makensis (tovi.nsi) while it compiles:
#   stage-files.sh STAGE INSTALL.nsh UNINSTALL.nsh
# INSTALL.nsh puts every file in place below $INSTDIR; UNINSTALL.nsh deletes
# exactly those files and then their folders, each only once it is empty, so
# that nothing else there (a result file, a journal) is ever removed. Also
# defines STAGE_SIZE_KB for the list of installed programs.
set -eu
stage=$1 install=$2 uninstall=$3
[ -d "$stage" ] || { echo "stage-files.sh: no folder $stage" >&2; exit 1; }
stage=$(cd "$stage" && pwd)
cd "$stage"

# NSIS takes "$" as the start of a variable, and a double quote ends the
# string; neither belongs in the name of a program file.
odd=$(find . \( -name '*"*' -o -name '*$*' \) -print)
if [ -n "$odd" ]; then
  printf 'stage-files.sh: a name with " or $ in %s:\n%s\n' "$stage" "$odd" >&2
  exit 1
fi
windows_path() { printf '%s' "$1" | sed -e 's|^\./||' -e 's|/|\\|g'; }

: >"$install"
find . -type d | LC_ALL=C sort | while IFS= read -r dir; do
  files=$(find "$dir" -mindepth 1 -maxdepth 1 -type f | LC_ALL=C sort)
  [ -n "$files" ] || continue
  if [ "$dir" = . ]; then
    printf 'SetOutPath "$INSTDIR"\n' >>"$install"
  else
    printf 'SetOutPath "$INSTDIR\\%s"\n' "$(windows_path "$dir")" >>"$install"
  fi
  printf '%s\n' "$files" | while IFS= read -r file; do
    printf 'File "%s"\n' "$stage/${file#./}" >>"$install"
  done
done

: >"$uninstall"
find . -type f | LC_ALL=C sort | while IFS= read -r file; do
  printf 'Delete "$INSTDIR\\%s"\n' "$(windows_path "$file")" >>"$uninstall"
done
# Deepest folders first; RMDir without /r leaves a folder that is not empty.
find . -mindepth 1 -type d | LC_ALL=C sort -r | while IFS= read -r dir; do
  printf 'RMDir "$INSTDIR\\%s"\n' "$(windows_path "$dir")" >>"$uninstall"
done

size=$(du -sk . | cut -f1)
printf '!define STAGE_SIZE_KB %s\n' "$size" >>"$install"
