#!/usr/bin/env bash
# A private PulseAudio server with a virtual cable, for the tests.
#   scripts/sound-server.sh start   starts the server if it is not running, loads the
#                                   cable's devices that are missing, makes them the
#                                   defaults, and prints the environment to export (eval it)
#   scripts/sound-server.sh cable   loads the cable's devices that are missing, on a
#                                   running server, without touching the defaults
#   scripts/sound-server.sh stop    stops the server started from the same runtime dir
#   scripts/sound-server.sh pid     prints the running server's process id (fails if none)
#   scripts/sound-server.sh env     prints the environment without starting anything
# The runtime dir is $QUILLON_PULSE_DIR (default /tmp/quillon-pulse-$UID).
# Devices: sink "rx_test" (RX_Test_Sink) and source "rx_in" (RX_Test_Input), which
# hears whatever is played into rx_test. Safe to start or stop twice. The server is
# only ever stopped by the process id it wrote into the runtime dir.
set -euo pipefail

dir="${QUILLON_PULSE_DIR:-/tmp/quillon-pulse-$(id -u)}"
sock="$dir/pulse.sock"
envline="export XDG_RUNTIME_DIR='$dir' PULSE_SERVER='unix:$sock'"
sink_args="sink_name=rx_test rate=48000 channels=2 sink_properties=device.description=RX_Test_Sink"
source_args="master=rx_test.monitor source_name=rx_in source_properties=device.description=RX_Test_Input"

server_pid() {
  local f="$dir/pulse/pid"
  [ -f "$f" ] || return 1
  local pid
  pid=$(cat "$f" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

start() {
  mkdir -p "$dir"
  chmod 700 "$dir"
  export XDG_RUNTIME_DIR="$dir" PULSE_SERVER="unix:$sock"
  if ! server_pid >/dev/null; then
    rm -f "$sock"
    # The cable before the socket: a client that connects as soon as it can
    # (a receiver started before the server) finds both of its devices.
    pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit=yes \
      --realtime=no --high-priority=no --log-target="file:$dir/pulse.log" \
      --load="module-null-sink $sink_args" --load="module-remap-source $source_args" \
      --load="module-native-protocol-unix socket=$sock auth-anonymous=1" 2>/dev/null || true
    for _ in $(seq 1 100); do
      pactl info >/dev/null 2>&1 && break
      sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
      echo "sound-server: PulseAudio did not come up; see $dir/pulse.log" >&2
      exit 1
    fi
  fi
  cable
  pactl set-default-sink rx_test
  pactl set-default-source rx_in
  echo "$envline"
}

# Loads the devices of the cable that are missing.
cable() {
  export XDG_RUNTIME_DIR="$dir" PULSE_SERVER="unix:$sock"
  if ! pactl list short sinks | awk '{ print $2 }' | grep -qx 'rx_test'; then
    # shellcheck disable=SC2086
    pactl load-module module-null-sink $sink_args >/dev/null
  fi
  if ! pactl list short sources | awk '{ print $2 }' | grep -qx 'rx_in'; then
    # shellcheck disable=SC2086
    pactl load-module module-remap-source $source_args >/dev/null
  fi
}

stop() {
  local pid
  if pid=$(server_pid); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
}

case "${1:-}" in
  start) start ;;
  cable) cable ;;
  stop) stop ;;
  pid) server_pid ;;
  env) echo "$envline" ;;
  *) echo "usage: $0 start|cable|stop|pid|env" >&2; exit 2 ;;
esac
