# shellcheck shell=bash
# Sourced by the tests that drive a real window: waiting for a condition, and
# a private Xvfb display.

# wait_for SECONDS COMMAND...: until COMMAND succeeds; 1 when it has not
# within SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# start_xvfb FOLDER XVFB_OPTIONS...: a display of its own (its log in
# FOLDER/xvfb.log), exported as DISPLAY; the server's process in xvfb_pid.
# 1 when it does not start within 10 s. -noreset: a server resets when its
# last client leaves (a killed program, an xdotool call) and refuses the
# next one meanwhile.
start_xvfb() {
  local folder=$1
  shift
  Xvfb -displayfd 3 -noreset "$@" -nolisten tcp 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
  # shellcheck disable=SC2034 # for the caller, which ends the server
  xvfb_pid=$!
  wait_for 10 test -s "$folder/display" || return 1
  DISPLAY=:$(head -n 1 "$folder/display")
  export DISPLAY
}
