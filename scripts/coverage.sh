#!/usr/bin/env bash
# coverage.sh: builds with gcov instrumentation (preset "coverage", g++ -O0 --coverage), runs the
# whole test suite and reports line and branch coverage of the programs' own code (shared/,
# enroll/, match/; not the tests, not the fault-injection switch that only test builds contain).
# The fault-injection copies of the programs are built from the same sources, so the error paths
# they reach count for those sources. Writes an HTML report to the build folder's
# coverage/index.html. Reports only: it fails when the tests fail, not below the target.
# COVERAGE_BUILD_DIR chooses the build folder (default build/coverage).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${COVERAGE_BUILD_DIR:-build/coverage}"
scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ libgtest-dev libgmock-dev gcovr

cmake --preset coverage -B "$build" >/dev/null
cmake --build "$build"
# Counters from an earlier run would add to this one's.
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"

# Only this build's counters: without a search path gcovr would also take other build folders'.
filters=("$build" --root . --filter 'shared/' --filter 'enroll/' --filter 'match/'
  --exclude 'shared/fault_injection\.cpp' --exclude-unreachable-branches --exclude-throw-branches)
mkdir -p "$build/coverage"
gcovr "${filters[@]}" --object-directory "$build" --html-details "$build/coverage/index.html"
# Line coverage, then branch coverage, each with the lines still missing, file by file.
gcovr "${filters[@]}" --object-directory "$build" --txt - | tee "$build/coverage/lines.txt"
gcovr "${filters[@]}" --object-directory "$build" --branches --txt - | tee "$build/coverage/branches.txt"
