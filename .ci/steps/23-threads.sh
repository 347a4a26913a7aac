#!/usr/bin/env bash
# The code that runs on several threads, built with ThreadSanitizer: the tests labelled "threads"
# and "batch-threads" (workflow preset "tsan", whose build preset names the test programs to
# build), the batch and the programs it is compared with built the same way. Fails on any test
# failure or data race report, also one in a child process a test started.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev clang libclang-rt-14-dev libgtest-dev libgmock-dev
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# SIGBUS is left to the code under test, which catches it when a file shrinks under its mapping.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=0:second_deadlock_stack=1:handle_sigbus=0:log_path=$reports/tsan"
cmake --workflow --preset tsan
if [ -n "$(ls -A "$reports")" ]; then
  echo "ThreadSanitizer reports:" >&2
  head -50 "$reports"/* >&2
  exit 1
fi
echo "threads: the tests passed under ThreadSanitizer with no report"
