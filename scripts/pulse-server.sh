#!/usr/bin/env bash
# A private PulseAudio server with one null sink ("null"), so that tests and
# benchmarks have a real audio output on machines without a sound card.
#   pulse-server.sh start DIR   starts it; socket DIR/socket, pid in DIR/pid
#   pulse-server.sh stop DIR    stops the server started in DIR
# Clients reach it with PULSE_SERVER=unix:DIR/socket; `parec -d null.monitor`
# records what was played. Works as root too (it is then a user server of root).
# The sink rewinds, as hardware sinks do; a client that plays silence holds
# its latency at 10 ms (a null sink with no client that asks for a latency
# renders seconds ahead). TOVI_NULL_SINK_ARGS adds arguments to the sink
# (norewinds=1: a sink that never rewinds, as some USB and Bluetooth ones).
set -euo pipefail
cmd=${1:-}
dir=${2:-}
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

# The pid kept in FILE (which is removed) while that process is still the one
# started here, its command line holding TEXT: a stale pid may belong to
# another process now.
started_pid() {
  [[ -f "$1" ]] || return 1
  local pid cmdline
  pid=$(cat "$1")
  rm -f "$1"
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ "$cmdline" == *"$2"* ]] || return 1
  echo "$pid"
}

stop_server() {
  local pid
  if pid=$(started_pid "$dir/holder.pid" "pacat --latency-msec"); then
    kill -TERM "$pid" 2>/dev/null || true
  fi
  pid=$(started_pid "$dir/pid" "$dir/server.pa") || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case "$cmd" in
start)
  command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 1; }
  stop_server
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  rm -rf "$dir/home" "$dir/runtime" "$dir/socket"
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=null ${TOVI_NULL_SINK_ARGS:-}
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/socket
PA
  # Its own HOME and runtime folder: no cookie, state or socket of the user's
  # server is touched. setsid: the server outlives this script, in a session of
  # its own, with every output in the log.
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_STATE_HOME="$dir/home/.state" PULSE_SERVER= \
    setsid -f sh -c 'echo $$ >"$1/pid"; exec pulseaudio -n -F "$1/server.pa" --exit-idle-time=-1 \
      --daemonize=no --use-pid-file=no --system=no --realtime=no --high-priority=no \
      --log-target=stderr' sh "$dir" </dev/null >"$dir/server.log" 2>&1
  for _ in $(seq 200); do
    if [[ -S "$dir/socket" ]] && PULSE_SERVER="unix:$dir/socket" pactl info >/dev/null 2>&1; then
      # A client that plays silence at a 10 ms latency keeps the sink playing
      # in real time, as a hardware sink does; alone, a null sink renders in
      # blocks of 2 s and takes a new stream in only at the next block.
      PULSE_SERVER="unix:$dir/socket" setsid -f sh -c 'echo $$ >"$1/holder.pid"; exec pacat --latency-msec=10 \
        --raw --format=s16le --rate=44100 --channels=2 --client-name=latency-holder </dev/zero' sh "$dir" \
        >"$dir/holder.log" 2>&1
      # The sink began with a block of 2 s: suspended and resumed once the
      # holder plays, it starts again at the holder's latency.
      for _ in $(seq 60); do
        [[ -n "$(PULSE_SERVER="unix:$dir/socket" pactl list short sink-inputs 2>/dev/null)" ]] && break
        sleep 0.02
      done
      PULSE_SERVER="unix:$dir/socket" pactl suspend-sink null 1 >/dev/null 2>&1 || true
      PULSE_SERVER="unix:$dir/socket" pactl suspend-sink null 0 >/dev/null 2>&1 || true
      for _ in $(seq 60); do
        latency=$(PULSE_SERVER="unix:$dir/socket" pactl list sinks 2>/dev/null |
          sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec.*/\1/p' | head -n1)
        [[ -n "$latency" && "$latency" -lt 100000 ]] && break
        sleep 0.05
      done
      exit 0
    fi
    sleep 0.05
  done
  echo "the PulseAudio server in $dir did not start:" >&2
  cat "$dir/server.log" >&2 || true
  stop_server
  exit 1
  ;;
stop)
  [[ -d "$dir" ]] || exit 0
  dir=$(cd "$dir" && pwd)
  stop_server
  rm -f "$dir/socket"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
