#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, then both programs
# under valgrind's memcheck on real images; fails on any report.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/test-sanitized.sh
