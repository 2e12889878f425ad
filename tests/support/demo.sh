# shellcheck shell=bash
# The demo test's own files (demo/files.txt), without whatever a session
# wrote beside them.

# copy_demo SOURCE_DIR TARGET: the listed files of SOURCE_DIR/demo into
# TARGET (made if need be), each below its own folders.
copy_demo() {
  local source=$1 target=$2 file
  mkdir -p "$target"
  while IFS= read -r file; do
    [[ -z "$file" || "$file" == '#'* ]] && continue
    mkdir -p "$target/$(dirname "$file")"
    cp "$source/demo/$file" "$target/$file" || return 1
  done <"$source/demo/files.txt"
}
