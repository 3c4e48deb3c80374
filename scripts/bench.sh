#!/usr/bin/env bash
# Speed of the analyzer as a whole process: builds the tools and the benchmark
# (Release), generates a 10-minute IF recording with quillon-gen, times
# `quillon-analyze --format if-left` over it on one core, runs the NumPy version
# of the same chain on the same file and checks that both print the same table,
# runs quillon-bench, and prints the figures and the ratios. The same recording
# converted to 48000 Hz and 96000 Hz (sox) and analyzed again shows what the
# analyzer's resampling to 45000 Hz (libsoxr, high quality) costs.
#
# Targets: the analyzer at least 600 times real time, and at least 3 times as
# fast as the NumPy version. Each whole-process figure is the best of three runs.
#
#   scripts/bench.sh                # builds into build/
#   BUILD_DIR=build-x scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
python=${PYTHON:-/usr/bin/python3}  # the interpreter Debian's python3-numpy belongs to
seconds=600
runs=3

bash scripts/install-deps.sh --test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLON_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quillon-analyze quillon-gen quillon-bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
recording="$work/if-left-10min.wav"
"$build/quillon-gen" --seconds "$seconds" --format if-left --offset 300 --phase 70 --esn0 30 \
  --seed 1 "$recording"

# Runs a command on core 0 with standard output to a file; prints
# "wall_seconds cpu_seconds max_rss_kib". On a shared machine the CPU time (user +
# system) is the steadier figure; on an idle one the two agree.
measure_script='
import resource, subprocess, sys, time
out, command = sys.argv[1], sys.argv[2:]
with open(out, "w") as sink:
    started = time.perf_counter()
    subprocess.run(["taskset", "-c", "0"] + command, stdout=sink, stderr=subprocess.DEVNULL,
                   check=True)
    elapsed = time.perf_counter() - started
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{elapsed:.3f} {usage.ru_utime + usage.ru_stime:.3f} {usage.ru_maxrss}")
'
measure() {
  "$python" -c "$measure_script" "$@"
}

# The run with the shortest wall time out of $runs, as measure() prints it.
best_of() {
  local best="" line="" this wall
  for _ in $(seq "$runs"); do
    this=$(measure "$@")
    wall=${this%% *}
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then
      best=$wall
      line=$this
    fi
  done
  echo "$line"
}

read -r analyze_s analyze_cpu analyze_rss < <(best_of "$work/analyze.tsv" \
  "$build/quillon-analyze" --format if-left "$recording")
# NumPy with the machine's default BLAS setup: the OpenBLAS overrides of this
# environment are left out for that command only.
read -r numpy_s numpy_cpu numpy_rss < <(best_of "$work/numpy.out" \
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \
  "$python" bench/numpy_chain.py --format if-left --table "$work/numpy.tsv" "$recording")
numpy_block_ms=$(sed -n 's/^block_ms=//p' "$work/numpy.out")
blocks=$(($(wc -l < "$work/analyze.tsv") - 1))

# Memory must not grow with the length: a 1-minute recording for comparison.
"$build/quillon-gen" --seconds 60 --format if-left --offset 300 --phase 70 --seed 1 "$work/short.wav"
read -r _ _ short_rss < <(measure "$work/short.tsv" \
  "$build/quillon-analyze" --format if-left "$work/short.wav")

if cmp -s "$work/analyze.tsv" "$work/numpy.tsv"; then tables="identical"; else tables="DIFFERENT"; fi

# The cost of resampling: the same 10 minutes at 48000 Hz and 96000 Hz.
sox -D "$recording" -r 48000 "$work/if-left-48k.wav"
sox -D "$recording" -r 96000 "$work/if-left-96k.wav"
read -r r48_s r48_cpu _ < <(best_of "$work/r48.tsv" \
  "$build/quillon-analyze" --format if-left "$work/if-left-48k.wav")
read -r r96_s r96_cpu _ < <(best_of "$work/r96.tsv" \
  "$build/quillon-analyze" --format if-left "$work/if-left-96k.wav")

echo
echo "== Per-block benchmarks (one core)"
taskset -c 0 "$build/quillon-bench"

awk -v s="$seconds" -v a="$analyze_s" -v ac="$analyze_cpu" -v n="$numpy_s" -v nc="$numpy_cpu" \
    -v nb="$numpy_block_ms" -v ar="$analyze_rss" -v sr="$short_rss" -v nr="$numpy_rss" \
    -v tables="$tables" -v blocks="$blocks" 'BEGIN {
  printf "\n== Whole process over %d s of IF recording (best of 3 by wall time, core 0)\n", s
  printf "                  wall       x real time  CPU        x real time  peak RSS\n"
  printf "quillon-analyze   %7.3f s  %7.0f      %7.3f s  %7.0f      %d KiB (1-minute file: %d KiB), %.3f ms per block (whole process)\n", a, s / a, ac, s / ac, ar, sr, 1000 * a / blocks
  printf "numpy_chain.py    %7.3f s  %7.0f      %7.3f s  %7.0f      %d KiB, %.3f ms per block (chain only)\n", n, s / n, nc, s / nc, nr, nb
  printf "target: the analyzer at >= 600 x real time\n"
  printf "analyzer / numpy: %.2f x faster by wall time, %.2f x by CPU time (target >= 3)\n", n / a, nc / ac
  printf "tables of the two implementations: %s\n", tables
}'
awk -v s="$seconds" -v a="$analyze_s" -v ac="$analyze_cpu" -v w48="$r48_s" -v c48="$r48_cpu" \
    -v w96="$r96_s" -v c96="$r96_cpu" -v blocks="$blocks" 'BEGIN {
  printf "\n== Resampling to 45000 Hz (libsoxr, high quality), the same %d s\n", s
  printf "                  wall       CPU        cost of resampling (CPU) per block and share\n"
  printf "45000 Hz          %7.3f s  %7.3f s  -\n", a, ac
  printf "48000 Hz          %7.3f s  %7.3f s  %.3f ms per block, +%.0f %%\n", w48, c48, 1000 * (c48 - ac) / blocks, 100 * (c48 - ac) / ac
  printf "96000 Hz          %7.3f s  %7.3f s  %.3f ms per block, +%.0f %%\n", w96, c96, 1000 * (c96 - ac) / blocks, 100 * (c96 - ac) / ac
}'
