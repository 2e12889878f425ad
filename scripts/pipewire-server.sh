#!/usr/bin/env bash
# A private PipeWire server, the one the distribution offers (0.3.65 with
# WirePlumber 0.4 on Debian 12, 1.4 with WirePlumber 0.5 on Debian 13), with
# one null sink ("null"), so that tests and benchmarks can play through
# PipeWire on machines without a sound card, the way most desktops play today.
#   pipewire-server.sh start DIR   starts pipewire, pipewire-pulse and wireplumber
#   pipewire-server.sh stop DIR    stops what was started in DIR
# PipeWire is not installed for this: installing pipewire-alsa changes ALSA's
# default for every user, and pipewire-pulse fights the installed PulseAudio.
# Its Debian packages are unpacked into ${TOVI_PIPEWIRE_ROOT:-~/.cache/tovi/
# pipewire-VERSION} once, and run from there.
#
# What a client needs, at fixed paths under DIR (DIR/env lists them too):
#   PULSE_SERVER=unix:DIR/socket         the pulse protocol, served by pipewire-pulse;
#                                        `parec -d null.monitor` records what was played
#   ALSA_CONFIG_PATH=DIR/alsa.conf       ALSA's default is PipeWire's own ALSA plugin,
#                                        which needs the last four variables as well
#   ALSA_CONFIG_PATH=DIR/alsa-pulse.conf ALSA's default is the pulse plugin to PULSE_SERVER
#   PIPEWIRE_RUNTIME_DIR=DIR/runtime     where the server's socket is
#   PIPEWIRE_CONFIG_DIR=DIR/conf         the client configuration (client-rt.conf)
#   LD_LIBRARY_PATH=DIR/lib              libpipewire-0.3.so.0 for the ALSA plugin
#   SPA_PLUGIN_DIR=DIR/lib/spa-0.2       and the plugins and modules it loads
#   PIPEWIRE_MODULE_DIR=DIR/lib/pipewire-0.3
# The graph runs at 44100 Hz, like the PulseAudio null sink of pulse-server.sh.
set -euo pipefail
cmd=${1:-}
dir=${2:-}
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
# DIR is emptied of what a server leaves there: never a system folder.
[[ "$(cd "$dir" 2>/dev/null && pwd || echo "$dir")" != / ]] || { echo "$0: DIR must not be /" >&2; exit 2; }

# What apt offers: the first of NAMES that is a real package here (Debian 13
# renamed libraries for 64-bit time: libpipewire-0.3-0t64).
offered() {
  local p candidate
  for p in "$@"; do
    candidate=$(apt-cache policy "$p" 2>/dev/null | sed -n 's/^ *Candidate: *//p')
    [[ -n "$candidate" && "$candidate" != "(none)" ]] && { echo "$p"; return 0; }
  done
  return 1
}
candidate_of() { apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p'; }

if [[ "$cmd" == start ]]; then
  full_version=$(candidate_of pipewire)
  [[ -n "$full_version" && "$full_version" != "(none)" ]] ||
    { echo "apt offers no pipewire here (apt-get update?)" >&2; exit 1; }
  libpipewire=$(offered libpipewire-0.3-0t64 libpipewire-0.3-0) ||
    { echo "apt offers no libpipewire-0.3-0" >&2; exit 1; }
  libwireplumber=$(offered libwireplumber-0.5-0 libwireplumber-0.4-0) ||
    { echo "apt offers no libwireplumber" >&2; exit 1; }
  # 0.4 reads Lua files (main.lua.d, policy.lua.d); 0.5 one SPA-JSON file
  # with fragments (wireplumber.conf.d).
  wp_api=${libwireplumber#libwireplumber-}
  wp_api=${wp_api%-0}
else
  full_version=none libpipewire='' libwireplumber='' wp_api=''
fi
# 0.3.65-3+deb12u1: the upstream version names the unpacked root.
version=${full_version%%-*}
version=${version#*:}
root=${TOVI_PIPEWIRE_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tovi/pipewire-$version}
# The ordinary libraries these need (liblua5.3-0 or liblua5.4-0,
# libglib2.0-0, ...) are installed by install-deps.sh --test: they change
# nothing for anybody.
packages=("$libpipewire" libpipewire-0.3-modules libspa-0.2-modules pipewire-bin
  pipewire pipewire-pulse pipewire-alsa wireplumber "$libwireplumber")
# Started in this order, stopped in the reverse one.
daemons=(pipewire pipewire-pulse wireplumber)

# A zombie counts as stopped: where the daemon's new parent, pid 1, is slow to
# reap, waiting for its pid to vanish would take seconds.
running() {
  local state
  state=$(sed 's/.*) //' 2>/dev/null <"/proc/$1/stat") || return 1
  [[ "$state" != Z* ]]
}

stop_daemon() {
  local name=$1 pid cmdline
  [[ -f "$dir/$name.pid" ]] || return 0
  pid=$(cat "$dir/$name.pid")
  rm -f "$dir/$name.pid"
  # Only a daemon started here: a stale pid may belong to another process now.
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 0
  [[ "$cmdline" == *"$dir/conf/$name.conf"* ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    running "$pid" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop_all() {
  local i
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do stop_daemon "${daemons[i]}"; done
}

# Unpacks the packages that are not installed at the version apt would
# install; for the others the system's files are used.
unpack() {
  mkdir -p "$root/debs"
  local p installed candidate missing=()
  for p in "${packages[@]}"; do
    [[ -f "$root/debs/$p.unpacked" ]] && continue
    candidate=$(candidate_of "$p")
    [[ "$p" == *wireplumber* || "$candidate" == "$full_version" ]] ||
      { echo "apt offers $p ${candidate:-(none)}, not $full_version as pipewire" >&2; return 1; }
    installed=$(dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null || true)
    [[ "$installed" == "install ok installed $candidate" ]] || missing+=("$p")
  done
  [[ ${#missing[@]} -gt 0 ]] || return 0
  local tmp sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  tmp=$(mktemp -d)
  # apt-get download writes into the current folder; as root it also warns
  # that its sandbox user cannot write there, which is harmless.
  if ! (cd "$tmp" && apt-get download -qq "${missing[@]}" 2>/dev/null); then
    "${sudo[@]}" apt-get update -qq
    (cd "$tmp" && apt-get download -qq "${missing[@]}")
  fi
  for p in "${missing[@]}"; do
    dpkg -x "$tmp/${p}_"*.deb "$root"
    touch "$root/debs/$p.unpacked"
  done
  rm -rf "$tmp"
}

# The unpacked file if there is one, else the system's.
pick() {
  if [[ -e "$root$1" ]]; then echo "$root$1"; else echo "$1"; fi
}

# WirePlumber 0.4: its own context and the Lua files it reads.
wireplumber_04_config() {
  local wpshare
  wpshare=$(pick /usr/share/wireplumber)
  mkdir -p "$dir/wireplumber/main.lua.d" "$dir/wireplumber/policy.lua.d"
  cat >"$dir/conf/wireplumber.conf" <<CONF
context.properties = {
    support.dbus = false
    log.level = 2
    wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
CONF
  ln -sfn "$wpshare/main.lua.d/00-functions.lua" "$dir/wireplumber/main.lua.d/00-functions.lua"
  ln -sfn "$wpshare/policy.lua.d/00-functions.lua" "$dir/wireplumber/policy.lua.d/00-functions.lua"
  cat >"$dir/wireplumber/main.lua.d/50-tovi.lua" <<'LUA'
load_module("metadata")
load_access("default", { rules = {} })
load_module("default-nodes", { ["use-persistent-storage"] = false })
LUA
  cat >"$dir/wireplumber/policy.lua.d/50-tovi.lua" <<'LUA'
local policy = { ["move"] = true, ["follow"] = true,
  ["filter.forward-format"] = false, ["audio.no-dsp"] = false, ["duck.level"] = 0.3 }
load_module("si-node")
load_module("si-audio-adapter")
load_module("si-standard-link")
load_module("si-audio-endpoint")
load_module("default-nodes-api")
load_module("mixer-api")
load_script("create-item.lua", policy)
load_script("policy-node.lua", policy)
LUA

}

# WirePlumber 0.5: the distribution's wireplumber.conf, its profile "main"
# without the hardware monitors, D-Bus, the session's services and stored
# state (which the profile's own building blocks turn off).
wireplumber_05_config() {
  local stock
  stock=$(pick /usr/share/wireplumber/wireplumber.conf)
  sed -e '/^  main = {$/,/^  }$/{
      s/inherits = \[ base \]/inherits = [ base, mixin.systemwide-session, mixin.stateless ]/
      s/hardware\.\(audio\|bluetooth\|video-capture\) = required/hardware.\1 = disabled/
      s/policy\.standard = required/policy.standard = required\n    support.dbus = disabled/
    }' "$stock" >"$dir/conf/wireplumber.conf"
  local main
  main=$(sed -n '/^  main = {$/,/^  }$/p' "$dir/conf/wireplumber.conf")
  grep -q 'inherits = \[ base, mixin.systemwide-session, mixin.stateless \]' <<<"$main" &&
    [[ $(grep -c 'hardware\.\(audio\|bluetooth\|video-capture\) = disabled' <<<"$main") -eq 3 ]] &&
    grep -q 'support.dbus = disabled' <<<"$main" ||
    fail "$stock has no profile \"main\" of the form this script changes"
}

write_config() {
  local multiarch lib share wpshare
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  lib=/usr/lib/$multiarch
  # One folder of links: the client environment is then the same whichever
  # of the files are the system's.
  mkdir -p "$dir/lib" "$dir/conf" "$dir/wireplumber"
  ln -sfn "$(pick "$lib/libpipewire-0.3.so.0")" "$dir/lib/libpipewire-0.3.so.0"
  ln -sfn "$(pick "$lib/libwireplumber-$wp_api.so.0")" "$dir/lib/libwireplumber-$wp_api.so.0"
  ln -sfn "$(pick "$lib/spa-0.2")" "$dir/lib/spa-0.2"
  ln -sfn "$(pick "$lib/pipewire-0.3")" "$dir/lib/pipewire-0.3"
  ln -sfn "$(pick "$lib/wireplumber-$wp_api")" "$dir/lib/wireplumber-modules"
  ln -sfn "$(pick "$lib/alsa-lib/libasound_module_pcm_pipewire.so")" "$dir/lib/libasound_module_pcm_pipewire.so"
  ln -sfn "$(pick "$lib/alsa-lib/libasound_module_ctl_pipewire.so")" "$dir/lib/libasound_module_ctl_pipewire.so"
  ln -sfn "$(pick /usr/bin/pipewire)" "$dir/lib/pipewire"
  ln -sfn "$(pick /usr/bin/wireplumber)" "$dir/lib/wireplumber"
  share=$(pick /usr/share/pipewire)
  ln -sfn "$share/client.conf" "$dir/conf/client.conf"
  ln -sfn "$share/client-rt.conf" "$dir/conf/client-rt.conf"

  # No D-Bus anywhere: nothing here needs it, and a user's session bus must
  # not see a second sound server (pipewire-pulse would claim its name).
  cat >"$dir/conf/pipewire.conf" <<CONF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    link.max-buffers = 16
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    # Drives the graph when no sink does, and lets "freewheel" work.
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver
               priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
    # The sink: clocked by a timer, so it consumes sound in real time.
    { factory = adapter
      args = {
          factory.name = support.null-audio-sink
          node.name = "null"
          node.description = "Null Output"
          media.class = Audio/Sink
          audio.rate = 44100
          audio.position = [ FL FR ]
          priority.session = 1000
          monitor.channel-volumes = true
          object.linger = true
      }
    }
]
CONF
  cat >"$dir/conf/pipewire-pulse.conf" <<CONF
context.properties = {
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = {
    server.address = [ "unix:$dir/socket" ]
}
CONF
  # WirePlumber links each new stream to the default sink and makes "null"
  # the default; its device monitors, portal and stored state stay off.
  if [[ "$wp_api" == 0.4 ]]; then
    wireplumber_04_config
  else
    wireplumber_05_config
  fi

  # ALSA_CONFIG_PATH replaces alsa.conf itself, so these files are all of
  # ALSA's configuration: only "default", nothing that PortAudio would open
  # while it looks for devices. The PipeWire plugin is not in ALSA's plugin
  # folder, hence pcm_type/ctl_type with its path.
  cat >"$dir/alsa.conf" <<CONF
pcm_type.pipewire { lib "$dir/lib/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$dir/lib/libasound_module_ctl_pipewire.so" }
pcm.!default { type pipewire server "$dir/runtime/pipewire-0" playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire server "$dir/runtime/pipewire-0" }
CONF
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$dir/alsa-pulse.conf"
  cat >"$dir/env" <<ENV
PULSE_SERVER=unix:$dir/socket
ALSA_CONFIG_PATH=$dir/alsa.conf
PIPEWIRE_RUNTIME_DIR=$dir/runtime
PIPEWIRE_CONFIG_DIR=$dir/conf
LD_LIBRARY_PATH=$dir/lib
SPA_PLUGIN_DIR=$dir/lib/spa-0.2
PIPEWIRE_MODULE_DIR=$dir/lib/pipewire-0.3
ENV
}

# Starts one daemon in a session of its own (it outlives this script), with
# its pid in DIR/NAME.pid and every output in DIR/NAME.log. Only the variables
# it needs: none of the user's PipeWire, PulseAudio or D-Bus settings.
start_daemon() {
  local name=$1 binary=$2
  env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.state" \
    XDG_DATA_HOME="$dir/home/.local/share" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/no-bus" \
    PIPEWIRE_RUNTIME_DIR="$dir/runtime" PIPEWIRE_CONFIG_DIR="$dir/conf" \
    LD_LIBRARY_PATH="$dir/lib" SPA_PLUGIN_DIR="$dir/lib/spa-0.2" PIPEWIRE_MODULE_DIR="$dir/lib/pipewire-0.3" \
    WIREPLUMBER_MODULE_DIR="$dir/lib/wireplumber-modules" WIREPLUMBER_CONFIG_DIR="$dir/wireplumber" \
    WIREPLUMBER_DATA_DIR="$(pick /usr/share/wireplumber)" \
    setsid -f sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$dir/$name.pid" \
    "$binary" -c "$dir/conf/$name.conf" </dev/null >"$dir/$name.log" 2>&1
}

wait_for() {
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

fail() {
  echo "the PipeWire server in $dir did not start: $1" >&2
  local d
  for d in "${daemons[@]}"; do
    [[ -s "$dir/$d.log" ]] && { echo "--- $d.log" >&2; cat "$dir/$d.log" >&2; }
  done
  stop_all
  exit 1
}

default_sink_is_null() {
  PULSE_SERVER="unix:$dir/socket" pactl info | grep -qx 'Default Sink: null'
}

case "$cmd" in
start)
  command -v pactl >/dev/null || { echo "pactl is not installed (pulseaudio-utils)" >&2; exit 1; }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop_all
  mkdir -p "$root"
  # Tests start their servers in parallel: one unpacks, the others wait.
  (flock 9; unpack) 9>"$root.lock"
  rm -rf "$dir/home" "$dir/runtime" "$dir/socket" "$dir/lib" "$dir/conf" "$dir/wireplumber"
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  write_config
  missing=$(LD_LIBRARY_PATH="$dir/lib" ldd "$dir/lib/pipewire" "$dir/lib/wireplumber" \
    "$dir/lib/libwireplumber-$wp_api.so.0" "$dir/lib/pipewire-0.3/libpipewire-module-protocol-pulse.so" \
    "$dir/lib/libasound_module_pcm_pipewire.so" | grep 'not found' | sort -u || true)
  [[ -z "$missing" ]] || fail "libraries are missing (scripts/install-deps.sh --test):"$'\n'"$missing"
  start_daemon pipewire "$dir/lib/pipewire"
  wait_for test -S "$dir/runtime/pipewire-0" || fail "no socket $dir/runtime/pipewire-0"
  start_daemon pipewire-pulse "$dir/lib/pipewire"
  start_daemon wireplumber "$dir/lib/wireplumber"
  wait_for test -S "$dir/socket" || fail "no socket $dir/socket"
  # Ready once WirePlumber has made "null" the default sink: streams are
  # linked from then on.
  wait_for default_sink_is_null || fail "the default sink is not \"null\""
  ;;
stop)
  [[ -d "$dir" ]] || exit 0
  dir=$(cd "$dir" && pwd)
  stop_all
  rm -f "$dir/socket"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
