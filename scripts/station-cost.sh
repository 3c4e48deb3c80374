#!/usr/bin/env bash
# What the station's outputs cost: quillon-monitor plain and quillon-monitor
# with --json --mqtt --http (a broker connected, /metrics and /status fetched
# every 15 s), and a third with --mqtt-blocks as well, all three at once on the
# same input, so that the host's load weighs on them alike.
#
#   scripts/station-cost.sh [-d SECONDS] [-w SECONDS] [-b BUILD_DIR]
#
# Starts a private sound server with its virtual cable (scripts/sound-server.sh,
# in a fresh runtime dir) fed in a loop with a generated 12 s signal
# (quillon-gen, if-left, +300 Hz), a mosquitto broker on a free loopback port
# with a configuration of its own, and the three monitors. After the warm-up
# (-w, default 10 s) it reads utime+stime from /proc/PID/stat over the run
# (-d, default 120 s) and VmHWM at the end, and prints:
#
#   plain_cpu_percent=… plain_rss_peak_mb=…
#   station_cpu_percent=… station_rss_peak_mb=… extra_cpu_percent=… extra_rss_mb=…
#   blocks_cpu_percent=… blocks_rss_peak_mb=… extra_cpu_percent=… extra_rss_mb=…
#
# cpu_percent: % of one core over the run; extra_*: beside the plain monitor.
# Everything started is stopped by its process id at the end.
set -euo pipefail

duration=120
warmup=10
build=build
while getopts "d:w:b:" option; do
  case "$option" in
    d) duration=$OPTARG ;;
    w) warmup=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-d SECONDS] [-w SECONDS] [-b BUILD_DIR]" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  QUILLON_PULSE_DIR="$work/pulse" bash "$root/scripts/sound-server.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export QUILLON_PULSE_DIR="$work/pulse"
eval "$(bash "$root/scripts/sound-server.sh" start)"
"$build/quillon-gen" --seconds 12 --format if-left --offset 300 --seed 5 "$work/signal.wav"
( while :; do paplay --latency-msec=200 --device=rx_test "$work/signal.wav"; done ) &
pids+=($!)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
http=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
http2=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$port" "$(id -un)" > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
mosquitto_sub -h 127.0.0.1 -p "$port" -t '#' >/dev/null &
pids+=($!)
sleep 1

export XDG_CONFIG_HOME="$work/config"
common=(--device rx_in --format if-left)
"$build/quillon-monitor" "${common[@]}" >"$work/plain.out" 2>"$work/plain.err" &
plain=$!; pids+=($plain)
"$build/quillon-monitor" "${common[@]}" --json --http "$http" --mqtt "mqtt://127.0.0.1:$port/cost/station" \
  >"$work/station.out" 2>"$work/station.err" &
station=$!; pids+=($station)
"$build/quillon-monitor" "${common[@]}" --json --http "$http2" --mqtt "mqtt://127.0.0.1:$port/cost/blocks" \
  --mqtt-blocks >"$work/blocks.out" 2>"$work/blocks.err" &
blocks=$!; pids+=($blocks)
( while :; do
    for p in "$http" "$http2"; do
      curl -s "http://127.0.0.1:$p/metrics" >/dev/null || true
      curl -s "http://127.0.0.1:$p/status" >/dev/null || true
    done
    sleep 15
  done ) &
pids+=($!)

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hwm() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
sleep "$warmup"
declare -A start
for pid in $plain $station $blocks; do start[$pid]=$(ticks "$pid"); done
sleep "$duration"
hz=$(getconf CLK_TCK)
cpu() { awk -v a="${start[$1]}" -v b="$(ticks "$1")" -v hz="$hz" -v d="$duration" \
  'BEGIN { printf "%.3f", 100 * (b - a) / hz / d }'; }
plain_cpu=$(cpu $plain); plain_rss=$(hwm $plain)
for name in station blocks; do
  pid=${!name}
  c=$(cpu "$pid"); r=$(hwm "$pid")
  printf -v "${name}_line" '%s_cpu_percent=%s %s_rss_peak_mb=%s extra_cpu_percent=%s extra_rss_mb=%s' \
    "$name" "$c" "$name" "$r" "$(awk -v a="$c" -v b="$plain_cpu" 'BEGIN { printf "%.3f", a - b }')" \
    "$(awk -v a="$r" -v b="$plain_rss" 'BEGIN { printf "%.1f", a - b }')"
done
echo "plain_cpu_percent=$plain_cpu plain_rss_peak_mb=$plain_rss"
echo "$station_line"
echo "$blocks_line"
echo "rows: $(($(wc -l <"$work/plain.out") - 1)) plain, $(grep -c '"type":"block"' "$work/station.out") json" >&2
