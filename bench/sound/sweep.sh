#!/usr/bin/env bash
# Runs bench_sweep on each of four private set-ups and prints one table, a
# row per set-up:
#   a  PulseAudio null sink that rewinds, latency held at 10 ms (pulse-server.sh)
#   b  the same with norewinds=1
#   c  PipeWire through its own ALSA plugin (pipewire-server.sh, alsa.conf)
#   d  PipeWire through the pulse ALSA plugin (alsa-pulse.conf)
# Usage: sweep.sh BUILD_DIR WORK_DIR [SETUPS] [bench_sweep options...]
#   SETUPS: letters of the set-ups to run, e.g. "ab" (default abcd)
# The servers are started in WORK_DIR and stopped again.
set -euo pipefail
build=${1:?usage: sweep.sh BUILD_DIR WORK_DIR [SETUPS] [options]}
work=${2:?usage: sweep.sh BUILD_DIR WORK_DIR [SETUPS] [options]}
shift 2
setups=abcd
if [[ $# -gt 0 && "$1" =~ ^[abcd]+$ ]]; then setups=$1; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
bench=$build/bench/sound/bench_sweep
mkdir -p "$work"
work=$(cd "$work" && pwd)
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/alsa-pulse.conf"

stop_all() {
  bash "$scripts/pulse-server.sh" stop "$work/pa" || true
  bash "$scripts/pulse-server.sh" stop "$work/panr" || true
  bash "$scripts/pipewire-server.sh" stop "$work/pw" || true
}
trap stop_all EXIT

header=()
run() { # NAME ENV...
  local name=$1
  shift
  env "$@" TOVI_SWEEP_SETUP="$name" QT_QPA_PLATFORM=offscreen "$bench" "${header[@]}" "${options[@]}"
  header=(--no-header)
}
options=("$@")
if [[ $setups == *a* ]]; then
  bash "$scripts/pulse-server.sh" start "$work/pa"
  run "a: PulseAudio, rewinds" PULSE_SERVER="unix:$work/pa/socket" ALSA_CONFIG_PATH="$work/alsa-pulse.conf"
  bash "$scripts/pulse-server.sh" stop "$work/pa"
fi
if [[ $setups == *b* ]]; then
  TOVI_NULL_SINK_ARGS=norewinds=1 bash "$scripts/pulse-server.sh" start "$work/panr"
  run "b: PulseAudio, norewinds" PULSE_SERVER="unix:$work/panr/socket" ALSA_CONFIG_PATH="$work/alsa-pulse.conf"
  bash "$scripts/pulse-server.sh" stop "$work/panr"
fi
if [[ $setups == *[cd]* ]]; then
  bash "$scripts/pipewire-server.sh" start "$work/pw"
  mapfile -t pwenv <"$work/pw/env"
  # pw-top for the graph's quantum, from the unpacked PipeWire.
  pwbin=$(dirname "$(dirname "$(dirname "$(readlink -f "$work/pw/lib/libpipewire-0.3.so.0")")")")/bin
  if [[ $setups == *c* ]]; then
    run "c: PipeWire, its ALSA plugin" "${pwenv[@]}" PATH="$PATH:$pwbin"
  fi
  if [[ $setups == *d* ]]; then
    run "d: PipeWire, pulse ALSA plugin" "${pwenv[@]}" ALSA_CONFIG_PATH="$work/pw/alsa-pulse.conf" PATH="$PATH:$pwbin"
  fi
fi
