#!/usr/bin/env bash
# bench-python.sh [--smoke]: the Python module's benchmark (python/bench/benchmark.py). Builds the
# module and its probe (an empty pybind11 call, qor4_measure_pixels timed from C) in release mode
# in build/py-bench, then runs every comparison side by side in one run and prints the medians and
# their ratios; writes them to build/py-bench/results.md too. --smoke: a few short rounds of each.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++ libboost-math-dev python3-dev python3-pybind11 \
  pybind11-dev python3-numpy
build=build/py-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR4_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target qor4_python qor4_python_probe
{
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores (nproc), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  PYTHONPATH=$build/python /usr/bin/python3 python/bench/benchmark.py "$@"
} | tee "$build/results.md"
