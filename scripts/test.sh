#!/usr/bin/env bash
# Builds the project with warnings as errors and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev libtiff-dev
cmake --workflow --preset ci
