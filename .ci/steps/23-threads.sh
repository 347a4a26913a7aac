#!/usr/bin/env bash
# The code that runs on several threads, built with ThreadSanitizer: the tests labelled "threads"
# (workflow preset "tsan"); fails on any test failure or data race report.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build clang libclang-rt-14-dev libgtest-dev libgmock-dev
# SIGBUS is left to the code under test, which catches it when a file shrinks under its mapping.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=0:second_deadlock_stack=1:handle_sigbus=0"
cmake --workflow --preset tsan
