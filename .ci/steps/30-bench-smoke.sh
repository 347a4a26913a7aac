#!/usr/bin/env bash
# The benchmark still builds, and the reference build it measures against gives the programs'
# exit statuses, log lines and templates on every bench image. A few timed rounds exercise the
# driver; no time is judged here (the CI machine's timings mean nothing). The score's text is
# compared with snprintf's on a sample of the float bit patterns and around every tie (about 10 s
# on 2 cores; every pattern is about 1,100 CPU-seconds: scripts/check-score-format.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ libbenchmark-dev

build=build/bench-smoke
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR4_BUILD_TESTS=OFF \
  -DQOR4_BUILD_BENCH=ON -DQOR4_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target bench_driver sum_benchmark score_format_benchmark library_benchmark \
  score_format_exhaustive
"$build/bench/bench_driver" --runs 3 --sizes 64,640 --out "$build/results"
"$build/bench/sum_benchmark" --benchmark_min_time=0.01 >/dev/null
"$build/bench/score_format_benchmark" --benchmark_min_time=0.01 >/dev/null
"$build/bench/library_benchmark" --benchmark_min_time=0.01 >/dev/null
"$build/bench/score_format_exhaustive" --sampled 2
