#!/usr/bin/env bash
# ensure-packages.sh PACKAGE...
# Installs the Debian packages among PACKAGE that are not installed yet (as root, or through sudo).
set -euo pipefail

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "ensure-packages: not root and no sudo; install these first: ${missing[*]}" >&2
    exit 1
  fi
  run_as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get may be running (a parallel job, an unattended upgrade): wait for its lock.
apt=("${run_as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 -qq)
for attempt in 1 2 3; do
  if "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null; then
    exit 0
  fi
  echo "ensure-packages: apt-get failed (attempt $attempt), retrying" >&2
  sleep 10
done
exit 1
