#!/usr/bin/env bash
# check-abi.sh [--update]: builds libqor4.so.1 with debug information (RelWithDebInfo, in
# build/abi) and compares its ABI, as abidw reads it through the public header, with the baseline
# kept in the tree (lib/abi/libqor4.abi): any difference abidiff reports (a function added,
# removed or changed, a struct's layout, an enumerator) fails, until the baseline is updated on
# purpose with --update, in the same commit as the change.
set -euo pipefail
cd "$(dirname "$0")/.."

update=false
case ${1:-} in
  --update) update=true ;;
  "") ;;
  *)
    echo "usage: scripts/check-abi.sh [--update]" >&2
    exit 2
    ;;
esac
scripts/ensure-packages.sh cmake ninja-build g++ abigail-tools libboost-math-dev

build=build/abi
baseline=lib/abi/libqor4.abi
# Paths in the debug information are made relative to the tree, so that the baseline is the same
# whichever folder the tree is in.
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR4_BUILD_TESTS=OFF \
  -DQOR4_BUILD_PYTHON=OFF "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=$PWD=." >"$build.log" 2>&1 ||
  ! cmake --build "$build" --target qor4 >>"$build.log" 2>&1; then
  tail -n 30 "$build.log" >&2
  exit 1
fi
library=$build/lib/libqor4.so.1
# Only the types the public header declares; no paths, no source locations (they change with
# every edit of the sources and say nothing about the ABI).
read_abi=(--headers-dir lib/include --drop-private-types --exported-interfaces-only --no-corpus-path
  --no-comp-dir-path
  --no-show-locs)

if $update; then
  mkdir -p "${baseline%/*}"
  abidw "${read_abi[@]}" --out-file "$baseline" "$library"
  echo "check-abi: $baseline written from $library"
  exit 0
fi
if [ ! -f "$baseline" ]; then
  echo "check-abi: no baseline $baseline; write it with scripts/check-abi.sh --update" >&2
  exit 1
fi
# --harmless: a member added at the end of the struct (a change the size field lets callers
# survive) is still a change of the ABI, and is reported too; abidiff prints nothing when the
# two are the same, and its exit status is 0 for such harmless changes.
status=0
abidiff --harmless --headers-dir2 lib/include --drop-private-types --exported-interfaces-only \
  --no-show-locs "$baseline" "$library" >"$build/abidiff.txt" || status=$?
if [ $status -ne 0 ] || [ -s "$build/abidiff.txt" ]; then
  cat "$build/abidiff.txt" >&2
  echo "check-abi: libqor4's ABI differs from $baseline (abidiff exit status $status)." >&2
  echo "A change on purpose: update the baseline with scripts/check-abi.sh --update, and bump" >&2
  echo "the SONAME's major version (project VERSION) if the change breaks existing callers." >&2
  exit 1
fi
echo "check-abi: $library has the ABI of $baseline"
