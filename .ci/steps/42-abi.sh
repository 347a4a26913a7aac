#!/usr/bin/env bash
# libqor4's ABI against the baseline kept in the tree: a change fails until the baseline is
# updated on purpose (scripts/check-abi.sh --update).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-abi.sh
