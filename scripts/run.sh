#!/usr/bin/env bash
# The run command: installs what is needed, builds into build/ and starts the receiver.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "No display here: the receiver needs a desktop. Try its signal chain on a generated recording instead:"
  echo "  build/quillon-gen --seconds 10 --offset 250 --phase 20 /tmp/test.wav && build/quillon-analyze /tmp/test.wav"
  exit 0
fi
exec build/quillon-decoder "$@"
