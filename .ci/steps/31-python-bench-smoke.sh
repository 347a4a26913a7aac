#!/usr/bin/env bash
# The Python module's benchmark still runs: a few short rounds of each comparison. No time is
# judged here (the CI machine's timings mean nothing).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/bench-python.sh --smoke >/dev/null
