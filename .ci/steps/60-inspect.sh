#!/usr/bin/env bash
# qor4_inspect outside the test suite: the project still builds without libtiff (and then leaves
# the tool out), the manual page is clean, and an operator's session on the writer fixtures ends
# with every rewritten copy read as meant.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build g++ libtiff-dev nlohmann-json3-dev libboost-math-dev groff-base

echo "== build without libtiff"
cmake -S . -B build/inspect-ci-notiff -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQOR4_BUILD_TESTS=OFF -DQOR4_WARNINGS_AS_ERRORS=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON \
  | grep "qor4_inspect is not built"
cmake --build build/inspect-ci-notiff
test -x build/inspect-ci-notiff/enroll/enroll_qor4
test -x build/inspect-ci-notiff/match/match_qor4
if [ -e build/inspect-ci-notiff/inspect/qor4_inspect ]; then
  echo "qor4_inspect was built without libtiff" >&2
  exit 1
fi

echo "== manual page"
warnings=$(groff -ww -z -man man/qor4_inspect.1 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi

echo "== inspect, fix, inspect again"
cmake -S . -B build/inspect-ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR4_BUILD_TESTS=OFF \
  -DQOR4_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/inspect-ci --target qor4_inspect
inspect=build/inspect-ci/inspect/qor4_inspect
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
"$inspect" tests/fixtures/writers >"$scratch/before.txt" || status=$?
tail -1 "$scratch/before.txt"
[ "$status" -eq 1 ] || { echo "expected exit status 1 before the rewrite, got $status" >&2; exit 1; }

status=0
"$inspect" --fix "$scratch/fixed" tests/fixtures/writers >"$scratch/fix.txt" || status=$?
tail -1 "$scratch/fix.txt"
[ "$status" -eq 1 ] || { echo "expected exit status 1 (three files cannot be rewritten), got $status" >&2; exit 1; }

"$inspect" "$scratch/fixed" | tail -1
echo "every rewritten copy is read as meant"
