#!/usr/bin/env bash
# The README's two commands on a fresh Debian, as a newcomer meets them.
#   fresh-machine-test.sh SUITE [--from-nothing] [--no-windows]
#                                                    SUITE: bookworm or trixie
# Unpacks a pristine debootstrap of SUITE (made once, cached as a tarball in
# ~/.cache/tovi/fresh), copies a clone of this repository's last commit into
# it (not the work tree) and runs there, in this order:
#   1. as a user without sudo, `bash scripts/run-demo.sh`: it must stop at
#      once, non-zero, saying what to do;
#   2. as root, `bash scripts/run-demo.sh` under an Xvfb from outside, until
#      the window appears;
#   3. as root, `bash scripts/test.sh`, to its end;
#   4. as the user again, `bash scripts/run-demo.sh`: everything is installed
#      now, so it must neither ask for root nor reach apt, and the window must
#      appear.
# Prints a timeline (step, seconds, result) and exits non-zero if a step
# failed. Everything it mounts is unmounted on every way out.
#
# Downloaded packages and what build-windows.sh builds once per machine
# (the Windows libraries) are kept between runs in ~/.cache/tovi/fresh/SUITE-*,
# so that a run after the first costs the tests, not the downloads; the
# machine itself is pristine each time. --from-nothing uses none of them
# (only the pristine tarball). --no-windows runs test.sh without its Windows
# part (TOVI_TEST_NO_WINDOWS=1), for a release whose source packages the
# mirror does not serve.
# Needs root (chroot, mount), debootstrap, unshare, Xvfb and xdotool here.
set -euo pipefail
# Every mount lives in a mount namespace of this script's own: whatever way
# it ends (even killed outright), none of them outlives it or shows outside.
if [[ -z "${TOVI_FRESH_NAMESPACE:-}" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "$0 needs root: it runs debootstrap, chroot and mount" >&2; exit 2; }
  exec env TOVI_FRESH_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi
suite=${1:-}
from_nothing=false no_windows=false
for option in "${@:2}"; do
  case "$option" in
  --from-nothing) from_nothing=true ;;
  --no-windows) no_windows=true ;;
  *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done
case "$suite" in
bookworm | trixie) ;;
*) echo "usage: $0 bookworm|trixie [--from-nothing] [--no-windows]" >&2; exit 2 ;;
esac
for tool in debootstrap Xvfb xdotool git; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

source_dir=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$source_dir" rev-parse --short HEAD)
# shellcheck source=../tests/support/xvfb.sh
source "$source_dir/tests/support/xvfb.sh"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tovi/fresh
mirror=${TOVI_DEBIAN_MIRROR:-http://deb.debian.org/debian}
title='語音辨識'
user=newcomer
mkdir -p "$cache"
work=$(mktemp -d "/var/tmp/tovi-fresh-$suite.XXXXXX")
machine=$work/root
logs=$work/logs
mkdir -p "$machine" "$logs"
echo "fresh $suite in $machine; logs in $logs"

# -- the timeline
steps=() failed=0
step_start=0
begin() { step_name=$1; step_start=$SECONDS; echo "== $step_name"; }
end() {
  local result=$1
  steps+=("$(printf '| %s | %d | %s |' "$step_name" $((SECONDS - step_start)) "$result")")
  [[ "$result" == ok* ]] || failed=1
  echo "-- $step_name: $result ($((SECONDS - step_start)) s)"
}

# -- mounts, and leaving nothing behind
mounted=()
mount_in() { # mount_in TARGET MOUNT-ARGS...: TARGET below the machine
  local target=$machine$1
  shift
  [[ -e "$target" ]] || mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
# Every process whose root is the machine: what the steps left running.
machine_processes() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$machine" ]] && echo "${p#/proc/}"
  done
  return 0
}
xvfb_pid=''
cleanup() {
  local status=$? pids i
  set +e
  trap '' INT TERM
  ((status == 0)) || failed=1
  pids=$(machine_processes)
  [[ -n "$pids" ]] && kill -TERM $pids 2>/dev/null && sleep 1
  pids=$(machine_processes)
  [[ -n "$pids" ]] && kill -KILL $pids 2>/dev/null && sleep 0.5
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  # The machine goes only when nothing is mounted below the work folder any
  # more (debootstrap mounts too), and never across into a mount; the logs
  # stay after a failure.
  if grep -qF " $work/" /proc/mounts; then
    echo "still mounted below $work: left in place" >&2
  elif ((failed)); then
    rm -rf --one-file-system "$machine" "$work/new"
    echo "logs: $logs"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'failed=1; exit 130' INT TERM

# -- 0. the pristine machine
tarball=$cache/$suite.tar
if [[ ! -s "$tarball" ]]; then
  begin "debootstrap $suite (once per machine)"
  if debootstrap "$suite" "$work/new" "$mirror" >"$logs/debootstrap.log" 2>&1 &&
    tar -C "$work/new" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"; then
    end ok
  else
    end "FAILED (see debootstrap.log)"
  fi
  if grep -qF " $work/new/" /proc/mounts; then
    echo "debootstrap left mounts below $work/new" >&2
    exit 1
  fi
  rm -rf --one-file-system "$work/new"
fi
begin "unpack the pristine $suite"
tar -C "$machine" -xf "$tarball" && end ok || end FAILED
((failed == 0)) || { printf '%s\n' "${steps[@]}"; exit 1; }

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs tmpfs
cp /etc/resolv.conf "$machine/etc/resolv.conf"
# The package sources of a machine set up by Debian's installer: debootstrap
# writes only the release itself, without its updates and security fixes.
cat >"$machine/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb ${mirror%/debian}/debian-security $suite-security main
SOURCES
# What is downloaded and built once per machine, kept between runs.
if ! $from_nothing; then
  mkdir -p "$cache/$suite-apt" "$cache/$suite-root-cache" "$cache/$suite-user-cache"
  mount_in /var/cache/apt/archives --bind "$cache/$suite-apt"
  mount_in /root/.cache --bind "$cache/$suite-root-cache"
fi

# The display, from outside: its one socket is shared with the machine, and
# a lock file there keeps the machine's own Xvfb servers off its number.
start_xvfb "$work" -screen 0 1400x1000x24 || { echo "Xvfb does not start" >&2; exit 1; }
display_number=${DISPLAY#:}
mkdir -p "$machine/tmp/.X11-unix"
chmod 1777 "$machine/tmp/.X11-unix"
touch "$machine/tmp/.X11-unix/X$display_number"
mount_in "/tmp/.X11-unix/X$display_number" --bind "/tmp/.X11-unix/X$display_number"
printf '%10d\n' "$xvfb_pid" >"$machine/tmp/.X$display_number-lock"

chroot "$machine" useradd -m -s /bin/bash "$user"
git clone -q "$source_dir" "$machine/root/tovi"
git -C "$machine/root/tovi" checkout -q "$commit"
git clone -q "$source_dir" "$machine/home/$user/tovi"
git -C "$machine/home/$user/tovi" checkout -q "$commit"
chroot "$machine" chown -R "$user:$user" "/home/$user/tovi"
if ! $from_nothing; then
  mount_in "/home/$user/.cache" --bind "$cache/$suite-user-cache"
  chown "$(chroot "$machine" id -u "$user"):$(chroot "$machine" id -g "$user")" "$machine/home/$user/.cache"
fi
echo "clone of $commit"

# in_machine AS LOG COMMAND: COMMAND in the machine's bash, as root or the
# user, with the bare environment of a fresh login (no LANG, as debootstrap
# leaves it) and the display from outside.
in_machine() {
  local as=$1 log=$2 cmd=$3 home=/root userspec=()
  if [[ "$as" != root ]]; then
    home=/home/$as
    userspec=(--userspec="$as:$as")
  fi
  chroot "${userspec[@]}" "$machine" /usr/bin/env -i HOME="$home" USER="$as" LOGNAME="$as" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb DISPLAY="$DISPLAY" \
    /bin/bash -c "$cmd" >"$logs/$log" 2>&1
}

# demo_until_window AS LOG: run-demo.sh until its window appears (then it is
# ended); 0 when the window appeared.
demo_until_window() {
  local as=$1 log=$2 pid window='' p
  in_machine "$as" "$log" 'cd ~/tovi && exec bash scripts/run-demo.sh' &
  pid=$!
  find_window() {
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) && [[ -n "$window" ]]
  }
  until find_window; do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; echo "run-demo.sh ended ($?) without a window" >>"$logs/$log"; return 1; }
    if ((SECONDS - step_start >= 1800)); then
      for p in $(machine_processes); do kill -KILL "$p" 2>/dev/null; done
      wait "$pid" 2>/dev/null
      return 1
    fi
    sleep 1
  done
  echo "window $window after $((SECONDS - step_start)) s" >>"$logs/$log"
  import -window root "$logs/$log.png" 2>/dev/null || true
  for p in $(machine_processes); do kill -TERM "$p" 2>/dev/null; done
  wait "$pid" 2>/dev/null || true
  return 0
}

# -- 1. a user without sudo, nothing installed yet
begin "user, no sudo: run-demo.sh stops and says what to do"
status=0
in_machine "$user" demo-user-first.log 'cd ~/tovi && bash scripts/run-demo.sh' &
wait $! || status=$?
if ((status == 0)); then
  end "FAILED: exit 0 with packages missing"
elif grep -q 'sudo is not installed' "$logs/demo-user-first.log"; then
  end "ok (exit $status, the missing packages named)"
else
  end "FAILED: exit $status without a word on what to do (demo-user-first.log)"
fi

# -- 2. root: the demo command until its window appears
begin "root: run-demo.sh until the window appears"
if demo_until_window root demo-root.log; then end ok; else end "FAILED (demo-root.log)"; fi

# -- 3. root: the test command to its end
test_command='cd ~/tovi && bash scripts/test.sh'
$no_windows && test_command="cd ~/tovi && TOVI_TEST_NO_WINDOWS=1 bash scripts/test.sh"
begin "root: test.sh$($no_windows && echo ' (without the Windows part)')"
status=0
# In the background: a signal to this script is taken at once, not after the
# suite.
in_machine root test-root.log "$test_command" &
wait $! || status=$?
summary=$(sed -n '/^=== summary/,$p' "$logs/test-root.log" | tail -n +2 | tr '\n' ';')
if ((status == 0)); then end "ok ($summary)"; else end "FAILED: exit $status ($summary; test-root.log)"; fi

# -- 4. the user again: everything is installed, nothing asked
begin "user, no sudo, all installed: run-demo.sh until the window appears"
if demo_until_window "$user" demo-user.log; then
  if grep -q 'To install:' "$logs/demo-user.log"; then end "FAILED: it wanted to install packages"; else end ok; fi
else
  end "FAILED (demo-user.log)"
fi

echo
echo "fresh $suite, clone of $commit"
echo "| step | seconds | result |"
echo "|---|---|---|"
printf '%s\n' "${steps[@]}"
exit $failed
