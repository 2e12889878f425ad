#!/usr/bin/env bash
# demo/files.txt lists the demo's tracked files, no more and no fewer: the
# package installs that list, and a file left off it would be missing there.
#   files_listed_test.sh SOURCE_DIR
set -euo pipefail
source=$1
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: nothing to compare"; exit 77; }
listed=$(grep -v '^#' "$source/demo/files.txt" | grep -v '^$' | sort)
tracked=$(git -C "$source" ls-files demo | sed 's#^demo/##' | grep -vx 'files.txt' | sort)
if [[ "$listed" != "$tracked" ]]; then
  echo "FAIL: demo/files.txt and the tracked files of demo/ differ (< listed, > tracked):" >&2
  diff <(echo "$listed") <(echo "$tracked") >&2 || true
  exit 1
fi
echo "demo/files.txt lists the $(wc -l <<<"$listed") tracked files of demo/"
