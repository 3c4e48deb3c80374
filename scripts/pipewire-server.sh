#!/usr/bin/env bash
# A private PipeWire stack with the same virtual cable as scripts/sound-server.sh,
# for the tests: PipeWire, WirePlumber and PipeWire's PulseAudio server, on a
# D-Bus session bus of their own, in a runtime dir of their own.
#   scripts/pipewire-server.sh start   starts what is not running, loads the cable's
#                                      devices that are missing (through the PulseAudio
#                                      server), makes them the defaults, and prints the
#                                      environment to export (eval it)
#   scripts/pipewire-server.sh cable   loads the cable's devices that are missing,
#                                      without touching the defaults
#   scripts/pipewire-server.sh stop    stops the whole stack started from the same dir
#   scripts/pipewire-server.sh pid     prints the PulseAudio server's process id
#                                      (pipewire-pulse; fails if none)
#   scripts/pipewire-server.sh env     prints the environment without starting anything
# The runtime dir is $QUILLON_PIPEWIRE_DIR (default /tmp/quillon-pipewire-$UID); it is
# also the stack's XDG_RUNTIME_DIR, so nothing reaches a desktop's own PipeWire.
# Devices: sink "rx_test" (RX_Test_Sink) and source "rx_in" (RX_Test_Input), which
# hears whatever is played into rx_test. Every process is started in the background
# with its id written into the runtime dir, and only ever stopped by that id; killing
# pipewire-pulse alone (an outage of the PulseAudio server) and running start again
# brings it and the cable back. Safe to start or stop twice.
set -euo pipefail

dir="${QUILLON_PIPEWIRE_DIR:-/tmp/quillon-pipewire-$(id -u)}"
sock="$dir/pulse/native"
envline="export XDG_RUNTIME_DIR='$dir' PULSE_SERVER='unix:$sock'"

pid_of() {  # pid_of NAME: the id in $dir/NAME.pid if that process runs
  local f="$dir/$1.pid" pid
  [ -f "$f" ] || return 1
  pid=$(cat "$f" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

environment() {
  export XDG_RUNTIME_DIR="$dir" PULSE_SERVER="unix:$sock"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  # A stack of its own: no configuration from a user's home.
  export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
  export PIPEWIRE_RUNTIME_DIR="$dir"
  unset PIPEWIRE_REMOTE
}

launch() {  # launch NAME COMMAND...: in the background, its id into $dir/NAME.pid
  local name=$1
  shift
  setsid "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
}

wait_for() {  # wait_for WHAT COMMAND...: up to 10 s
  local what=$1
  shift
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "pipewire-server: $what did not come up; see $dir/*.log" >&2
  exit 1
}

start() {
  mkdir -p "$dir" "$dir/config" "$dir/state"
  chmod 700 "$dir"
  environment
  if ! pid_of dbus >/dev/null; then
    rm -f "$dir/bus"
    dbus-daemon --session --fork --nopidfile --address="unix:path=$dir/bus" \
      --print-pid=3 3>"$dir/dbus.pid" >/dev/null
    wait_for "the D-Bus session" test -S "$dir/bus"
  fi
  if ! pid_of pipewire >/dev/null; then
    rm -f "$dir/pipewire-0" "$dir/pipewire-0.lock"
    launch pipewire pipewire
    wait_for PipeWire test -S "$dir/pipewire-0"
  fi
  if ! pid_of wireplumber >/dev/null; then
    launch wireplumber wireplumber
  fi
  if ! pid_of pipewire-pulse >/dev/null; then
    rm -f "$sock"
    # Debian's configuration without the stand-in sink it makes while no other
    # is there: the tests' server holds the cable's devices and what they add.
    mkdir -p "$dir/config/pipewire"
    sed 's/^\( *{ *cmd *= *"load-module" *args *= *"module-always-sink"\)/#\1/' \
      /usr/share/pipewire/pipewire-pulse.conf >"$dir/config/pipewire/pipewire-pulse.conf"
    launch pipewire-pulse pipewire-pulse
    wait_for "PipeWire's PulseAudio server" pactl info
  fi
  cable
  pactl set-default-sink rx_test
  pactl set-default-source rx_in
  # WirePlumber links the cable's input to the sink's monitor; without it the
  # input stays silent.
  if ! pid_of wireplumber >/dev/null; then
    echo "pipewire-server: WirePlumber did not stay up; see $dir/wireplumber.log" >&2
    exit 1
  fi
  echo "$envline"
}

# Loads the devices of the cable that are missing. The input first: a client
# that lists the devices meanwhile sees it before the sink's monitor, as it
# would on a desktop; PipeWire links it to the monitor once the sink is there.
cable() {
  environment
  if ! pactl list short sources | awk '{ print $2 }' | grep -qx 'rx_in'; then
    pactl load-module module-remap-source master=rx_test.monitor source_name=rx_in \
      source_properties=device.description=RX_Test_Input >/dev/null
  fi
  if ! pactl list short sinks | awk '{ print $2 }' | grep -qx 'rx_test'; then
    pactl load-module module-null-sink sink_name=rx_test rate=48000 channels=2 \
      sink_properties=device.description=RX_Test_Sink >/dev/null
  fi
  # The devices appear in the graph a moment after the modules are loaded.
  wait_for "the cable" sh -c "pactl list short sources | awk '{ print \$2 }' | grep -qx rx_in"
}

stop_one() {
  local pid
  if pid=$(pid_of "$1"); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$dir/$1.pid"
}

stop() {
  for name in pipewire-pulse wireplumber pipewire dbus; do
    stop_one "$name"
  done
}

case "${1:-}" in
  start) start ;;
  cable) cable ;;
  stop) stop ;;
  pid) pid_of pipewire-pulse ;;
  env) echo "$envline" ;;
  *) echo "usage: $0 start|cable|stop|pid|env" >&2; exit 2 ;;
esac
