#!/usr/bin/env bash
# The same bits on every compiler, optimisation level and CPU: scripts/matrix.sh builds and runs
# the end-to-end, pixel-sum and library tests in each configuration and fails on any mismatch; it
# skips, with the reason, only a part this machine cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/matrix.sh
