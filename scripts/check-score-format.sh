#!/usr/bin/env bash
# check-score-format.sh [--sampled] [THREADS]: builds score_format_exhaustive (bench preset,
# build/bench) and compares format_score with snprintf's "%8.6f" on every float bit pattern
# (several minutes on 15 cores), or with --sampled on every 997th pattern and around every tie
# (seconds; CI runs this). THREADS defaults to all cores. Exits non-zero on any difference.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ libbenchmark-dev
cmake --preset bench >/dev/null
cmake --build --preset bench --target score_format_exhaustive >/dev/null
build/bench/bench/score_format_exhaustive "$@"
