#!/usr/bin/env bash
# qor4_batch's inputs fuzzed: a bounded run of the manifest reader and the measurement table;
# fails on any fuzzer finding. (Its tests run under ASan + UBSan with the whole suite in
# 21-sanitize.sh, and those that run threads under ThreadSanitizer in 23-threads.sh.)
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev clang libclang-rt-14-dev libgtest-dev libgmock-dev

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build=build/fuzz
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target batch_input_fuzzer qor4_batch
corpus="$build/batch-corpus"
mkdir -p "$corpus"
printf 'enroll\ta.tif\tt\tc\tlog\nmatch\ta.tif\tt\tc\tlog\r\n\n' >"$corpus/seed-manifest"
# A real table as a seed, so that the fuzzer starts from one whose check value is right.
printf 'enroll\tsamples/checker.tif\tt\tc\tlog\nmatch\tsamples/rings.tif\tt\tc\tlog\n' \
  >"$scratch/manifest"
"$build/batch/qor4_batch" measure --shard 0/1 --jobs 1 --output "$corpus/seed-table" \
  "$scratch/manifest"
bash scripts/fuzz-target.sh "$build" batch_input_fuzzer batch 60
