#!/usr/bin/env bash
# Line and branch coverage of the programs' own code by the whole test suite. Reports only: it
# fails when a test fails, not when coverage is below its target (every line, 95% of branches),
# because the lines left are ones no test on this machine can reach (see docs/hardening.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/coverage.sh
