#!/usr/bin/env bash
# qor4_batch hardened: its tests (label "batch") under AddressSanitizer + UndefinedBehaviorSanitizer
# and those that run threads (label "batch-threads") under ThreadSanitizer, the batch and the programs it is compared with built the same way,
# then a bounded fuzzing run of its inputs (manifest reader, measurement table). Fails on any test
# failure, sanitizer report or fuzzer finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build clang libclang-rt-14-dev libgtest-dev libgmock-dev

# A report in a child process (the batch or a program a test starts) goes to a file as well, so it
# counts even where the test looked only at an exit status.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ASAN_OPTIONS="handle_sigbus=0:detect_leaks=1:strict_string_checks=1:log_path=$reports/asan" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
  ctest --test-dir build/sanitize -L batch --output-on-failure --no-tests=error -j 4

cmake --preset tsan >/dev/null
cmake --build --preset tsan
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:handle_sigbus=0:log_path=$reports/tsan" \
  ctest --test-dir build/tsan -L batch-threads --output-on-failure --no-tests=error -j 4

if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports:" >&2
  head -50 "$reports"/* >&2
  exit 1
fi
echo "batch: tests passed under ASan+UBSan and under TSan with no report"

build=build/fuzz
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target batch_input_fuzzer qor4_batch
corpus="$build/batch-corpus"
artifacts="$build/batch-artifacts"
rm -rf "$artifacts"
mkdir -p "$corpus" "$artifacts"
printf 'enroll\ta.tif\tt\tc\tlog\nmatch\ta.tif\tt\tc\tlog\r\n\n' >"$corpus/seed-manifest"
# A real table as a seed, so that the fuzzer starts from one whose check value is right.
printf 'enroll\tsamples/checker.tif\tt\tc\tlog\nmatch\tsamples/rings.tif\tt\tc\tlog\n' \
  >"$reports/manifest"
"$build/batch/qor4_batch" measure --shard 0/1 --jobs 1 --output "$corpus/seed-table" \
  "$reports/manifest"
"$build/fuzz/batch_input_fuzzer" "$corpus" -max_total_time=60 -max_len=4096 -timeout=10 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 >"$build/batch-fuzz.log" 2>&1 || {
  grep -E 'ERROR|SUMMARY|runtime error|deadly' "$build/batch-fuzz.log" | head -20
  echo "batch fuzz: FAILED (log: $build/batch-fuzz.log)" >&2
  exit 1
}
echo "batch fuzz: $(grep -E '^#[0-9]+' "$build/batch-fuzz.log" | tail -1)"
