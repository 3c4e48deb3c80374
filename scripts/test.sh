#!/usr/bin/env bash
# The test command: installs what is needed, builds into build/ and runs every
# test against private sound servers (PulseAudio, and PipeWire with its
# PulseAudio server; the sound tests run on each) and a private X desktop (Xvfb
# with the openbox window manager), builds the signal code and its tests with clang++ into
# build-clang/ and runs them, then builds build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests again. Window tests run on Qt's
# offscreen platform; only those labelled "desktop" use the X desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh --test

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# The servers' state dirs this run makes of its own are removed at the end,
# with what the tests left in them; dirs given from outside stay.
own_dirs=()
for variable in QUILLON_PULSE_DIR QUILLON_DESKTOP_DIR QUILLON_PIPEWIRE_DIR; do
  if [ -z "${!variable:-}" ]; then
    name=${variable#QUILLON_}
    name=${name%_DIR}
    export "$variable=/tmp/quillon-${name,,}-test-$$"
    own_dirs+=("${!variable}")
  fi
done
trap 'bash "$root/scripts/sound-server.sh" stop; bash "$root/scripts/pipewire-server.sh" stop;
      bash "$root/scripts/desktop.sh" stop; rm -rf "${own_dirs[@]}"' EXIT
eval "$(bash scripts/sound-server.sh start)"
# The PipeWire stack beside it; its tests find it through QUILLON_PIPEWIRE_DIR.
bash scripts/pipewire-server.sh start >/dev/null
eval "$(bash scripts/desktop.sh start)"

echo "== Release build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=ON -DQUILLON_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== Debian package (build/quillon-decoder_*.deb)"
# Made from the Release build, unpacked and checked: fields, files, the unpacked
# tools on a generated recording, the manual pages, lintian.
deb=$(bash scripts/package.sh | tail -1)
bash tests/share/package_check.sh "$deb"

echo "== clang++ build of the signal code and its tests (build-clang/)"
# The signal code must build, and pass its tests, with both compilers.
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLON_TESTS=ON -DQUILLON_BENCH=OFF >/dev/null
clang_tests=(dsp/dsp_tests dsp/dsp_allocation_tests demod/demod_tests demod/demod_allocation_tests)
cmake --build build-clang -j"$jobs" --target "${clang_tests[@]##*/}"
for t in "${clang_tests[@]}"; do
  "build-clang/tests/$t" --gtest_brief=1
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_TESTS=ON \
  -DQUILLON_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# A fresh PipeWire stack for the second run: the first one killed its PulseAudio
# server many times over, and a long-used stack has been seen to stop running its graph.
bash scripts/pipewire-server.sh stop
bash scripts/pipewire-server.sh start >/dev/null
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure -j"$jobs" -LE nosanitize)
