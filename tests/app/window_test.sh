# shellcheck shell=bash
# The start that the tests driving tovi's real window share. `work` is the
# test's scratch folder (made afresh); fail() leaves a screenshot there.
#   begin_window_test SOURCE_DIR TOOL...: fails unless every TOOL and the
#   private audio server are there; copies SOURCE_DIR's demo files to $work/test,
#   makes $work/data the data folder, and ends tovi ($program_pid) and Xvfb
#   ($xvfb_pid) at exit.
# shellcheck disable=SC2154 # work: the test's own
# shellcheck source=../support/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
# shellcheck source=../support/demo.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/demo.sh"

fail() { echo "FAIL: $*" >&2; import -window root "$work/failure.png" 2>/dev/null || true; exit 1; }

end_window_test() {
  set +e
  for pid in "$program_pid" "$xvfb_pid"; do
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
}

begin_window_test() {
  local source=$1 tool
  shift
  for tool in Xvfb xdotool import "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  [[ -n "${PULSE_SERVER:-}" ]] || fail "PULSE_SERVER is not set: the test needs its private audio server"
  rm -rf "$work"
  mkdir -p "$work/test" "$work/data"
  copy_demo "$source" "$work/test"
  export XDG_DATA_HOME=$work/data
  xvfb_pid='' program_pid=''
  trap end_window_test EXIT
}
