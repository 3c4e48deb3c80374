#!/usr/bin/env bash
# scripts/watch-input.sh against the private PulseAudio server of
# scripts/sound-server.sh (PULSE_SERVER set, as scripts/test.sh does): blocks
# from the cable's input by its name and by its description, and a refusal,
# naming it, of an input that is not listed.
#   watch_input_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1"
source_dir="$2"
if [ -z "${PULSE_SERVER:-}" ]; then
  echo "PULSE_SERVER is not set: eval the output of scripts/sound-server.sh start first"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for device in rx_in RX_Test_Input; do
  BUILD_DIR="$build" "$source_dir/scripts/watch-input.sh" "$device" 3 >"$work/out" 2>"$work/err"
  status=$?
  rows=$(grep -c $'^[0-9-]*T[0-9:.]*Z\t[0-9]' "$work/out")
  [ "$status" -eq 0 ] || fail "$device: exit status $status"
  # 3 s at 6.25 blocks a second, less the capture's start: at least a few.
  [ "$rows" -ge 3 ] || fail "$device: $rows block rows in 3 s"
  grep -q "^watch-input: $rows blocks from $device in 3 s" "$work/err" ||
    fail "$device: no closing line counting $rows blocks: $(cat "$work/err")"
done

BUILD_DIR="$build" "$source_dir/scripts/watch-input.sh" no_such_input 1 >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "an input not listed: exit status $status, not 1"
grep -q "no input named no_such_input" "$work/err" || fail "an input not listed is not named"
grep -q "^input: rx_in" "$work/out" || fail "the inputs are not listed"

[ "$failures" -eq 0 ] && echo "watch-input.sh: blocks by name and description, refusal of a missing input"
exit $((failures > 0))
