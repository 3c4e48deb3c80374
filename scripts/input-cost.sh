#!/usr/bin/env bash
# The cost of quillon-monitor's inputs without a sound server, each fed in real
# time by a sender on this machine, and the analyzer's speed on a wide band.
#
#   scripts/input-cost.sh [-d SECONDS] [-b BUILD_DIR]
#
# Generates a signal (quillon-gen) and, for each input, starts the monitor on it
# with a real-time sender, lets it run, and reads utime+stime from
# /proc/PID/stat and VmHWM from /proc/PID/status after a 3 s warm-up:
#   stdin   headerless s16le:45000:2 on a pipe, paced by a small Python writer
#   udp     the same as datagrams of 20 ms to --input udp:PORT
#   rtl_tcp u8 I/Q at 288000 Hz from tests/tools/rtl_tcp_server.py (which paces
#           it at the rate the monitor asks), shifted and resampled
# One line per input on stdout:
#   INPUT_cpu_percent=… INPUT_rss_peak_mb=… INPUT_rows=…
# and for the analyzer on a 2.4 MS/s f32 I/Q recording with --shift:
#   analyze_wide_speed=… (seconds of recording per second of CPU)
# cpu_percent is % of one core over the window. Every process started is stopped
# by its id at the end.
#
# Options:
#   -d SECONDS   length of each measured run after the warm-up (default 30)
#   -b DIR       build directory holding the tools (default build)
set -euo pipefail

duration=30
build=build
while getopts "d:b:" option; do
  case "$option" in
    d) duration=$OPTARG ;;
    b) build=$OPTARG ;;
    *) sed -n '2,22s/^# \{0,1\}//p' "$0"; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$build" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config
warm=3
seconds=$((duration + warm + 2))

"$bin/quillon-gen" --seconds "$seconds" "$work/g.wav" 2>/dev/null
sox -D "$work/g.wav" -t raw -e signed -b 16 -L "$work/g.s16"

# Writes a file to standard output or to a UDP port at BYTES per second.
cat >"$work/pace.py" <<'PY'
import socket, sys, time
path, rate, port = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
piece = int(rate / 50) // 4 * 4
out = None if port == 0 else socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
for index, at in enumerate(range(0, len(data), piece)):
    delay = start + index * 0.02 - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    try:
        if out is None:
            sys.stdout.buffer.write(data[at:at + piece]); sys.stdout.buffer.flush()
        else:
            out.sendto(data[at:at + piece], ("127.0.0.1", port))
    except OSError:
        break
PY

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME PID: the process's CPU over the window, its peak memory and rows.
measure() {
  local name=$1 pid=$2 before after peak
  sleep "$warm"
  before=$(cpu_ticks "$pid")
  sleep "$duration"
  after=$(cpu_ticks "$pid")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "${name}_cpu_percent=$(awk -v t=$((after - before)) -v k="$ticks" -v d="$duration" \
    'BEGIN {printf "%.2f", 100 * t / k / d}') ${name}_rss_peak_mb=$(awk -v p="$peak" \
    'BEGIN {printf "%.1f", p / 1024}') ${name}_rows=$(($(wc -l <"$work/$name.rows") - 1))"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Standard input.
mkfifo "$work/stdin.fifo"
python3 "$work/pace.py" "$work/g.s16" 180000 0 >"$work/stdin.fifo" &
pids+=($!)
"$bin/quillon-monitor" --input - --raw s16le:45000:2 <"$work/stdin.fifo" >"$work/stdin.rows" 2>/dev/null &
pids+=($!)
measure stdin $!

# UDP.
port=$(free_port)
"$bin/quillon-monitor" --input "udp:$port" --format iq --raw s16le:45000:2 >"$work/udp.rows" 2>/dev/null &
monitor=$!
pids+=($monitor)
sleep 0.3
python3 "$work/pace.py" "$work/g.s16" 180000 "$port" &
pids+=($!)
measure udp "$monitor"

# rtl_tcp: the signal 50 kHz below the tuned frequency, as the monitor tunes.
sox -D "$work/g.wav" -r 288000 -t raw -e float -b 32 -L "$work/g.f32"
python3 - "$work/g.f32" "$work/band.u8" <<'PY'
import array, math, sys
values = array.array("f"); values.frombytes(open(sys.argv[1], "rb").read())
out = bytearray(len(values))
step = -2 * math.pi * 50000 / 288000
for n in range(len(values) // 2):
    c, s = math.cos(step * n), math.sin(step * n)
    i, q = values[2 * n], values[2 * n + 1]
    out[2 * n] = max(0, min(255, round((i * c - q * s) * 128 + 128)))
    out[2 * n + 1] = max(0, min(255, round((i * s + q * c) * 128 + 128)))
open(sys.argv[2], "wb").write(out)
PY
port=$(free_port)
python3 "$root/tests/tools/rtl_tcp_server.py" --port "$port" --samples "$work/band.u8" \
  --log "$work/commands" >/dev/null &
pids+=($!)
sleep 0.5
"$bin/quillon-monitor" --input "rtl_tcp:127.0.0.1:$port" --freq 100000000 >"$work/rtl_tcp.rows" 2>/dev/null &
pids+=($!)
measure rtl_tcp $!

# The analyzer on 20 s of a 2.4 MS/s f32 band with --shift.
"$bin/quillon-gen" --seconds 20 "$work/w.wav" 2>/dev/null
sox -D "$work/w.wav" -r 2400000 -t raw -e float -b 32 -L "$work/w.f32"
cat "$work/w.f32" >/dev/null  # in the page cache
/usr/bin/time -f "%U %S" -o "$work/time" "$bin/quillon-analyze" --raw f32le:2400000:2 \
  --shift 100000 "$work/w.f32" >/dev/null 2>&1
echo "analyze_wide_speed=$(awk '{printf "%.1f", 20 / ($1 + $2)}' "$work/time")"
