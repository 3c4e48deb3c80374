#!/usr/bin/env bash
# Shows capture blocks arriving from one input of the sound server the desktop
# runs (no private server needed), for a developer checking a device by hand.
#
#   scripts/watch-input.sh [DEVICE [SECONDS [MONITOR OPTIONS...]]]
#
# Lists the inputs, then runs quillon-monitor on DEVICE (the server's name or
# the description, as the list shows them; default the first input) for
# SECONDS (default 10) and prints its row for every block as it arrives: the
# time, the signal level, the offset estimate and the sync count among them.
# Options after SECONDS go to quillon-monitor (default --format iq).
# Fails when DEVICE is not listed or no block arrived. The programs come from
# $BUILD_DIR (default build/); scripts/run.sh builds them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
device=${1:-}
seconds=${2:-10}
shift $(($# < 2 ? $# : 2))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--format iq)

monitor="$build/quillon-monitor"
if [ ! -x "$monitor" ]; then
  echo "watch-input: no $monitor; build it first (scripts/run.sh)" >&2
  exit 2
fi

inputs=$("$monitor" --list-devices)
echo "$inputs" | sed 's/^/input: /'
if [ -z "$device" ]; then
  device=$(echo "$inputs" | head -1 | cut -f1)
elif ! echo "$inputs" | awk -F'\t' -v d="$device" '$1 == d || $2 == d {found = 1} END {exit !found}'; then
  echo "watch-input: no input named $device" >&2
  exit 1
fi
[ -n "$device" ] || { echo "watch-input: the server lists no input" >&2; exit 1; }

rows=$(mktemp)
monitor_pid=""
trap '[ -z "$monitor_pid" ] || kill "$monitor_pid" 2>/dev/null; rm -f "$rows"' EXIT
# The rows go to a file and are shown from it as they come; SIGTERM ends the
# monitor with every row written and exit status 0.
"$monitor" --device "$device" "${options[@]}" >"$rows" &
monitor_pid=$!
tail -n +1 -f --pid="$monitor_pid" "$rows" &
tail_pid=$!
sleep "$seconds"
kill -TERM "$monitor_pid" 2>/dev/null || true
status=0
wait "$monitor_pid" || status=$?
monitor_pid=""
wait "$tail_pid" || true
if [ "$status" -ne 0 ]; then
  echo "watch-input: quillon-monitor ended with status $status" >&2
  exit 1
fi
blocks=$(($(wc -l < "$rows") - 1))
if [ "$blocks" -le 0 ]; then
  echo "watch-input: no block arrived from $device in $seconds s" >&2
  exit 1
fi
echo "watch-input: $blocks blocks from $device in $seconds s" >&2
