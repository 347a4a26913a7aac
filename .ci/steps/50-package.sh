#!/usr/bin/env bash
# The Debian package builds, installs into a scratch root and runs an enrol-then-match cycle.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-package.sh
