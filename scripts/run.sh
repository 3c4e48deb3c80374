#!/usr/bin/env bash
# The run command: installs what building and running the receiver needs (not
# the tests' packages: scripts/test.sh adds those), builds the programs into
# build/ and starts the receiver.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# A fresh build folder gets neither the tests nor the benchmarks, whose
# libraries are the tests' packages; one that scripts/test.sh configured keeps them.
options=()
if [ ! -f build/CMakeCache.txt ]; then
  options=(-DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target quillon-decoder quillon-analyze quillon-gen \
  quillon-analyze-plot quillon-monitor

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "No display here: the receiver needs a desktop. Try its signal chain on a generated recording instead:"
  echo "  build/quillon-gen --seconds 10 --offset 250 --phase 20 /tmp/test.wav && build/quillon-analyze /tmp/test.wav"
  exit 0
fi
exec build/quillon-decoder "$@"
