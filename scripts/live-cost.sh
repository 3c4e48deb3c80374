#!/usr/bin/env bash
# The live cost of the receiver: CPU and memory with the window shown, the
# constellation on and a signal arriving, on a private desktop.
#
#   scripts/live-cost.sh [-d SECONDS] [-w SECONDS] [-b BUILD_DIR] [-T] [-P | -N] [-L MS] [-m] [-S] [-- COMMAND [ARGS...]]
#
# Starts a private sound server with its virtual cable (scripts/sound-server.sh,
# in a fresh runtime dir), an Xvfb display on a free display number, and paplay
# feeding a generated 12 s I/Q recording (quillon-gen, 300 Hz offset) into the
# cable in a loop. Then it starts the receiver (a copy of BUILD_DIR/quillon-decoder
# in the private dir, with a settings file choosing the cable's devices and the
# constellation on), lets it run, and reads utime+stime from /proc/PID/stat and
# VmHWM/VmRSS from /proc/PID/status. It prints one line on stdout:
#
#   cpu_percent=… rss_peak_mb=… rss_end_mb=…
#
# With -m, quillon-monitor (BUILD_DIR/quillon-monitor, one row per block into a
# file) runs at the same time on the same input, and a second line gives its
# figures, measured over the same window:
#
#   monitor_cpu_percent=… monitor_rss_peak_mb=… monitor_rss_end_mb=… monitor_rows=… monitor_share_of_window=…
#
# monitor_share_of_window: the monitor's CPU over the receiver's in the same run.
# On a shared virtual machine a run's figures move together with the host's load
# (the same build gives the window 1.2 % in one run and 1.8 % in the next); the
# share moves much less.
#
# With -S, a second copy of the receiver runs at the same time on the same
# input with its spectrum window open (its own settings file: [SPECTRUM]
# OPEN=1; the windows of the two placed side by side, none over another), and
# a line gives its figures over the same window, beside the first copy's,
# whose spectrum window stays closed:
#
#   spectrum_cpu_percent=… spectrum_rss_peak_mb=… spectrum_rss_end_mb=…
#
# cpu_percent: CPU of the whole process (all threads) from the end of the
# warm-up to the end of the run, as % of one core. rss_*_mb: MiB. Details (5 s
# slices, the sound server's own CPU, the record streams, per-thread CPU with
# -T) go to stderr. Everything started is stopped by its process id at the end.
#
# Options:
#   -d SECONDS   length of the run from the program's start (default 48)
#   -w SECONDS   warm-up left out of cpu_percent (default 8)
#   -b DIR       build directory holding quillon-decoder and quillon-gen (default build)
#   -T           also print the CPU and the wake-ups of each thread, by name (with -m,
#                the monitor's threads too)
#   -s PNG       save a screenshot of the display at the end of the run
#   -P           use a private PipeWire stack (scripts/pipewire-server.sh: PipeWire,
#                WirePlumber, pipewire-pulse) instead of PulseAudio; audio then
#                reaches the program through the socket. The server CPU figure is
#                then pipewire-pulse's and pipewire's together
#   -N           PulseAudio without shared memory: the measured programs get a client
#                configuration file (PULSE_CLIENTCONFIG) with enable-shm and
#                enable-memfd off, so that audio reaches them through the socket
#   -L MS        the latency the feeding player asks for (default 40). The cable's
#                source sends its audio in pieces as the player drives the sink:
#                about 390 pieces a second at 40 ms, 60 at 200 ms; each piece costs
#                the receivers' sound threads a few system calls in libpulse
#   -m           also measure quillon-monitor beside the receiver, on the same feed
#   -S           also measure a second receiver with its spectrum window open
#   -- COMMAND   measure COMMAND instead of the receiver, on the same desktop and
#                feed (e.g. another receiver for comparison); it gets DISPLAY,
#                PULSE_SERVER and XDG_RUNTIME_DIR, and must exec the real program
#
# Needs: pulseaudio, pulseaudio-utils, xvfb, and for -P pipewire, pipewire-pulse,
# wireplumber, dbus-daemon (scripts/install-deps.sh --test installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dur=48
warm=8
build="$root/build"
per_thread=0
shot=""
pipewire=0
socket=0
feed_latency=40
monitor=0
spectrum=0
while getopts "d:w:b:Ts:PNL:mSh" option; do
  case $option in
    d) dur=$OPTARG ;;
    w) warm=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    T) per_thread=1 ;;
    s) shot=$OPTARG ;;
    P) pipewire=1 ;;
    N) socket=1 ;;
    L) feed_latency=$OPTARG ;;
    m) monitor=1 ;;
    S) spectrum=1 ;;
    *) sed -n '2,/^set -euo/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2; exit 64 ;;
  esac
done
shift $((OPTIND - 1))
[[ $dur =~ ^[0-9]+$ && $warm =~ ^[0-9]+$ ]] || { echo "live-cost: -d and -w take whole seconds" >&2; exit 64; }
[[ $feed_latency =~ ^[1-9][0-9]*$ ]] || { echo "live-cost: -L takes whole milliseconds" >&2; exit 64; }
((pipewire && socket)) && { echo "live-cost: -N is for PulseAudio (PipeWire sends over the socket anyway)" >&2; exit 64; }
((warm < dur)) || { echo "live-cost: the warm-up must be shorter than the run" >&2; exit 64; }
tools=(pactl paplay Xvfb)
if ((pipewire)); then tools+=(pipewire pipewire-pulse wireplumber dbus-daemon); else tools+=(pulseaudio); fi
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "live-cost: $tool missing (scripts/install-deps.sh)" >&2; exit 69; }
done
if (($# == 0)); then
  for program in quillon-decoder quillon-gen; do
    [[ -x $build/$program ]] || { echo "live-cost: $build/$program missing; build first" >&2; exit 66; }
  done
fi
[[ -x $build/quillon-gen ]] || { echo "live-cost: $build/quillon-gen missing; build first" >&2; exit 66; }
if ((spectrum && $# > 0)); then
  echo "live-cost: -S measures the receiver itself, not a COMMAND" >&2
  exit 64
fi
if ((monitor)); then
  [[ -x $build/quillon-monitor ]] || { echo "live-cost: $build/quillon-monitor missing; build first" >&2; exit 66; }
fi

say() { echo "live-cost: $*" >&2; }

work=$(mktemp -d /tmp/quillon-live-cost.XXXXXX)
chmod 700 "$work"
xpid=""
feedpid=""
cpid=""
mpid=""
spid=""
stop_pid() {  # TERM, up to 5 s, then KILL; only processes this script started
  local pid=$1
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  trap - EXIT INT TERM
  stop_pid "$cpid"
  stop_pid "$mpid"
  stop_pid "$spid"
  stop_pid "$feedpid"
  stop_pid "$xpid"
  if ((pipewire)); then
    QUILLON_PIPEWIRE_DIR="$work/pipewire" bash "$root/scripts/pipewire-server.sh" stop || true
  else
    QUILLON_PULSE_DIR="$work/pulse" bash "$root/scripts/sound-server.sh" stop || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# 1. The sound server and its cable.
if ((pipewire)); then
  eval "$(QUILLON_PIPEWIRE_DIR="$work/pipewire" bash "$root/scripts/pipewire-server.sh" start)"
  server_pid=$(QUILLON_PIPEWIRE_DIR="$work/pipewire" bash "$root/scripts/pipewire-server.sh" pid)
  server_pids=("$server_pid" "$(cat "$work/pipewire/pipewire.pid")")
else
  eval "$(QUILLON_PULSE_DIR="$work/pulse" bash "$root/scripts/sound-server.sh" start)"
  server_pid=$(QUILLON_PULSE_DIR="$work/pulse" bash "$root/scripts/sound-server.sh" pid)
  server_pids=("$server_pid")
fi
server_ticks() {  # utime+stime of the sound server's processes together
  local total=0 pid t
  for pid in "${server_pids[@]}"; do
    t=$(ticks_of "$pid") || t=0
    total=$((total + t))
  done
  echo "$total"
}
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"

# 2. The display, on a number Xvfb finds free itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { say "Xvfb did not start"; exit 70; }
export DISPLAY=":$(head -n 1 "$work/display")"
unset QT_QPA_PLATFORM

# 3. The signal, played into the cable in a loop.
"$build/quillon-gen" --seconds 12 --format iq --offset 300 --esn0 25 --seed 7 "$work/signal.wav" \
  >/dev/null 2>&1 || { say "quillon-gen failed"; exit 70; }
feed_loop() {
  local player=""
  trap '[[ -n $player ]] && kill "$player" 2>/dev/null; exit 0' TERM
  while :; do
    paplay --latency-msec="$feed_latency" --device=rx_test "$work/signal.wav" &
    player=$!
    wait "$player" || sleep 0.5
  done
}
feed_loop &
feedpid=$!
sleep 1

# 4. The program: by default a copy of the receiver, so that its settings file
# (beside the executable) is this run's own.
if (($# == 0)); then
  mkdir -p "$work/app"
  cp "$build/quillon-decoder" "$work/app/"
  printf '[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n[DEMOD]\nCONSTE=1\n' \
    >"$work/app/quillon-decoder.ini"
  set -- "$work/app/quillon-decoder"
  if ((spectrum)); then
    # The second copy: its main window below the first one's, its spectrum window
    # beside it.
    mkdir -p "$work/app-spectrum"
    cp "$build/quillon-decoder" "$work/app-spectrum/"
    printf '[WINDOW]\nLEFT=100\nTOP=560\n[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n[DEMOD]\nCONSTE=1\n[SPECTRUM]\nOPEN=1\nLEFT=560\nTOP=560\n' \
      >"$work/app-spectrum/quillon-decoder.ini"
  fi
fi

ticks_of() {  # utime+stime of a process in clock ticks (fields 14 and 15 of /proc/PID/stat)
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  read -r -a fields <<<"${line##*) }"
  echo $((fields[11] + fields[12]))
}
thread_ticks() {  # one line per thread: TID TICKS WAKEUPS NAME
  local dir line name fields wakeups
  for dir in /proc/"$1"/task/*; do
    read -r line 2>/dev/null <"$dir/stat" || continue
    name=${line#*(}
    name=${name%)*}
    read -r -a fields <<<"${line##*) }"
    wakeups=$(awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "$dir/status" 2>/dev/null)
    echo "${dir##*/} $((fields[11] + fields[12])) ${wakeups:-0} $name"
  done
}
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null; }
percent() {  # percent TICKS SECONDS
  awk -v t="$1" -v s="$2" -v h="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", 100 * t / h / s }'
}

if ((socket)); then
  # For the measured programs only: the feed and pactl keep shared memory.
  printf 'enable-shm = no\nenable-memfd = no\n' >"$work/client.conf"
  export PULSE_CLIENTCONFIG="$work/client.conf"
fi
"$@" >"$work/program.log" 2>&1 &
cpid=$!
if ((monitor)); then
  # The monitor on the cable's input, as the receiver has it: its rows into a file.
  "$build/quillon-monitor" --device rx_in --format iq >"$work/monitor.tsv" 2>"$work/monitor.log" &
  mpid=$!
fi
if ((spectrum)); then
  "$work/app-spectrum/quillon-decoder" >"$work/spectrum.log" 2>&1 &
  spid=$!
fi
start=$EPOCHREALTIME
sleep "$warm"
kill -0 "$cpid" 2>/dev/null || { say "the program ended during the warm-up:"; tail -n 5 "$work/program.log" >&2; exit 2; }
if ((monitor)); then
  kill -0 "$mpid" 2>/dev/null || { say "the monitor ended during the warm-up:"; tail -n 5 "$work/monitor.log" >&2; exit 2; }
  m0=$(ticks_of "$mpid")
  ((per_thread)) && thread_ticks "$mpid" >"$work/mthreads0"
fi
if ((spectrum)); then
  kill -0 "$spid" 2>/dev/null || { say "the second receiver ended during the warm-up:"; tail -n 5 "$work/spectrum.log" >&2; exit 2; }
  p0=$(ticks_of "$spid")
fi
t0=$EPOCHREALTIME
k0=$(ticks_of "$cpid")
s0=$(server_ticks)
((per_thread)) && thread_ticks "$cpid" >"$work/threads0"
unset PULSE_CLIENTCONFIG
# libpulse's shared memory pools show in the program's maps (a memfd or a file in /dev/shm).
say "sound server's shared memory mapped by the program: $(grep -cE 'memfd:pulseaudio|/dev/shm/pulse-shm' "/proc/$cpid/maps" 2>/dev/null || true) areas"
say "record streams on the server: $(pactl list source-outputs 2>/dev/null |
  awk -F': ' '/Sample Specif/ { print $2 }' | paste -sd, -)"
slices=()
slice_t=$t0
slice_k=$k0
elapsed=$warm
while ((elapsed < dur)); do
  step=$((dur - elapsed < 5 ? dur - elapsed : 5))
  sleep "$step"
  elapsed=$((elapsed + step))
  k=$(ticks_of "$cpid") || { say "the program ended during the run"; exit 2; }
  t=$EPOCHREALTIME
  slices+=("$(percent $((k - slice_k)) "$(awk -v a="$slice_t" -v b="$t" 'BEGIN { print b - a }')")")
  slice_t=$t
  slice_k=$k
done
t1=$EPOCHREALTIME
k1=$(ticks_of "$cpid")
s1=$(server_ticks)
hwm=$(status_kb "$cpid" VmHWM)
rss=$(status_kb "$cpid" VmRSS)
threads=$(status_kb "$cpid" Threads)
if ((monitor)); then
  m1=$(ticks_of "$mpid") || { say "the monitor ended during the run"; exit 2; }
  mhwm=$(status_kb "$mpid" VmHWM)
  mrss=$(status_kb "$mpid" VmRSS)
  ((per_thread)) && thread_ticks "$mpid" >"$work/mthreads1"
fi
if ((spectrum)); then
  p1=$(ticks_of "$spid") || { say "the second receiver ended during the run"; exit 2; }
  phwm=$(status_kb "$spid" VmHWM)
  prss=$(status_kb "$spid" VmRSS)
fi
((per_thread)) && thread_ticks "$cpid" >"$work/threads1"
if [[ -n $shot ]]; then
  import -display "$DISPLAY" -window root "$shot" 2>/dev/null || say "screenshot failed"
fi
span=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

cpu=$(percent $((k1 - k0)) "$span")
say "window ${warm}..${dur} s: cpu ${cpu}% of one core; threads ${threads}"
say "5 s slices (% of one core): ${slices[*]}"
say "sound server (cable + resampling) in the window: $(percent $((s1 - s0)) "$span")%"
say "whole run incl. start-up: $(percent "$k1" "$(awk -v a="$start" -v b="$t1" 'BEGIN { print b - a }')")%"
thread_table() {  # thread_table BEFORE AFTER: % of one core, wake-ups per second, name
  awk -v span="$span" -v hz="$(getconf CLK_TCK)" '
    NR == FNR { before[$1] = $2; woke[$1] = $3; next }
    { name = $4; for (i = 5; i <= NF; i++) name = name " " $i
      use[name] += $2 - ($1 in before ? before[$1] : 0)
      wake[name] += $3 - ($1 in woke ? woke[$1] : 0) }
    END { for (name in use)
            printf "  %6.2f  %6.1f/s  %s\n", 100 * use[name] / hz / span, wake[name] / span, name }' \
    "$1" "$2" | sort -rn >&2
}
if ((per_thread)); then
  say "threads in the window (% of one core, wake-ups per second, name):"
  thread_table "$work/threads0" "$work/threads1"
  if ((monitor)); then
    say "threads of the monitor in the window:"
    thread_table "$work/mthreads0" "$work/mthreads1"
  fi
fi
printf 'cpu_percent=%s rss_peak_mb=%.1f rss_end_mb=%.1f\n' "$cpu" \
  "$(awk -v x="$hwm" 'BEGIN { print x / 1024 }')" "$(awk -v x="$rss" 'BEGIN { print x / 1024 }')"
if ((monitor)); then
  rows=$(($(wc -l <"$work/monitor.tsv") - 1))
  say "monitor events: $(cut -f2 "$work/monitor.log" | paste -sd, -)"
  mcpu=$(percent $((m1 - m0)) "$span")
  printf 'monitor_cpu_percent=%s monitor_rss_peak_mb=%.1f monitor_rss_end_mb=%.1f monitor_rows=%d monitor_share_of_window=%s\n' \
    "$mcpu" "$(awk -v x="$mhwm" 'BEGIN { print x / 1024 }')" \
    "$(awk -v x="$mrss" 'BEGIN { print x / 1024 }')" "$rows" \
    "$(awk -v m="$mcpu" -v w="$cpu" 'BEGIN { if (w > 0) printf "%.2f", m / w; else print "n/a" }')"
fi
if ((spectrum)); then
  printf 'spectrum_cpu_percent=%s spectrum_rss_peak_mb=%.1f spectrum_rss_end_mb=%.1f\n' \
    "$(percent $((p1 - p0)) "$span")" "$(awk -v x="$phwm" 'BEGIN { print x / 1024 }')" \
    "$(awk -v x="$prss" 'BEGIN { print x / 1024 }')"
fi
