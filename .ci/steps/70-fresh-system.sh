#!/usr/bin/env bash
# The README's two commands on a fresh Debian 12 root, once bare and once with an unrelated
# convert first on PATH: both must pass with no test skipped. About 3 minutes on two cores
# (docs/install.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fresh-system.sh
