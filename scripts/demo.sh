#!/usr/bin/env bash
# Builds the two programs and runs an enrol-then-match cycle on the sample images, then prints the
# result log. Work files go to a temporary folder that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev
cmake --preset release >/dev/null
cmake --build --preset release --target enroll_qor4 match_qor4 >/dev/null

bin=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/qor4.conf"

run() {
  local status=0
  "$@" || status=$?
  echo "exit $status: ${*##*/}"
}

for image in samples/*.tif; do
  name=$(basename "$image" .tif)
  run "$bin/enroll/enroll_qor4" "$image" "$work/$name.tpl" "$work/qor4.conf" "$work/results.log"
done
for image in samples/*.tif; do
  for template in "$work"/*.tpl; do
    run "$bin/match/match_qor4" "$image" "$template" "$work/qor4.conf" "$work/results.log"
  done
done

echo
echo "result log:"
sed "s|$work/||g" "$work/results.log"
