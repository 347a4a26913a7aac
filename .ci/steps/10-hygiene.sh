#!/usr/bin/env bash
# Format, clang-tidy, cppcheck, warning-free g++ and clang++ builds, test presets.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-hygiene.sh
