#!/usr/bin/env bash
# bench.sh [RUNS]: builds the programs and the benchmarks in release mode (build/bench) and runs
# the whole benchmark: the pixel-sum kernels (Google Benchmark), then both programs, their
# reference build and the floor program side by side at image sides 64 to 640 (RUNS runs of each
# per size, default 300), with one fast path off at a time, peak memory and parallel workers.
# Writes build/bench/results/ and the plot docs/performance.svg.
# bench.sh --plot: only draws docs/performance.svg again from the last run's build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
results=build/bench/results

# plot RUNS: docs/performance.svg from $results/times.dat. Plain text (noenhanced): gnuplot's
# enhanced mode would read the underscore of "enroll_qor4" as the start of a subscript.
plot() {
  gnuplot <<GNUPLOT
set terminal svg size 800,500 font "sans,12" background "white" noenhanced
set output "docs/performance.svg"
set title "Time per run against image size (median of $1 runs each)"
set xlabel "image side (pixels; the images are square)"
set ylabel "ms per run"
set key top left
set grid
set yrange [0:*]
set xtics (64, 128, 256, 384, 512, 640)
plot "$results/times.dat" using 1:2 with linespoints title "floor", \
     "" using 1:7 with linespoints title "floor that also replaces a template", \
     "" using 1:3 with linespoints title "enroll_qor4", \
     "" using 1:4 with linespoints title "match_qor4", \
     "" using 1:5 with linespoints title "enroll, reference build", \
     "" using 1:6 with linespoints title "match, reference build"
GNUPLOT
  echo "plot: docs/performance.svg"
}

if [ "${1:-}" = --plot ]; then
  scripts/ensure-packages.sh gnuplot-nox
  if [ ! -s "$results/times.dat" ] || [ ! -s "$results/runs.txt" ]; then
    echo "bench.sh --plot: no $results/times.dat and runs.txt; run scripts/bench.sh first" >&2
    exit 1
  fi
  plot "$(cat "$results/runs.txt")"
  exit 0
fi
runs=${1:-300}

scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ libbenchmark-dev gnuplot-nox

cmake --preset bench >/dev/null
cmake --build --preset bench
bench=build/bench/bench
mkdir -p "$results"
echo "$runs" >"$results/runs.txt"

{
  echo "Machine: $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, $(uname -sr)"
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
} | tee "$results/machine.txt"

echo "=== pixel sum of 409,600 pixels"
"$bench/sum_benchmark" --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.05 --benchmark_report_aggregates_only=true \
  | tee "$results/sum.txt"

echo "=== the programs, side by side"
"$bench/bench_driver" --runs "$runs" --out "$results" \
  --also "enroll, linked dynamically=$bench/enroll_dynamic" \
  --also "enroll, rows copied out of the mapping=$bench/enroll_copied_rows" \
  --also "enroll, read(2) instead of a mapping=$bench/enroll_read_calls" \
  --also "enroll, plain loop for the sum=$bench/enroll_plain_sum" \
  | tee "$results/programs.md"

plot "$runs"
