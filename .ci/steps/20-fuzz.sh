#!/usr/bin/env bash
# A bounded fuzzing run of the reader and the computation on loaded images (two minutes, two
# workers); fails on any crash or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh 120
