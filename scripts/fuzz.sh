#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer target (preset "fuzz", clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for SECONDS (default 300) on a corpus seeded from the
# test fixtures and generated files, with the dictionary of the reader's tags. Prints the runs
# made and the coverage reached; fails when the fuzzer found a crash or a sanitizer report,
# whose input is then kept under the build folder's fuzz-artifacts/.
# FUZZ_BUILD_DIR chooses the build folder (default build/fuzz); FUZZ_JOBS the parallel workers
# (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-300}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
jobs="${FUZZ_JOBS:-2}"

scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev clang libclang-rt-14-dev
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target tiff_fuzzer fuzz_seeds

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
seeds="$build/fuzz-seeds"
rm -rf "$seeds" "$artifacts"
mkdir -p "$corpus" "$seeds" "$artifacts"
"$build/fuzz/fuzz_seeds" "$seeds"
find tests/fixtures -type f -name '*.tif' -exec cp {} "$seeds/" \;

# The corpus grows from run to run; the seeds are read alongside it.
log="$build/fuzz.log"
set +e
"$build/fuzz/tiff_fuzzer" "$corpus" "$seeds" \
  -dict=fuzz/tiff.dict -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=0 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1
status=$?
set -e

# The last status line holds the totals: runs (#N), edges covered (cov) and features (ft).
summary=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
echo "fuzz: $summary"
echo "fuzz: ${seconds}s with $jobs workers, corpus $(find "$corpus" -type f | wc -l) files"
crashes=$(find "$artifacts" -type f | wc -l)
echo "fuzz: $crashes crash or sanitizer report(s)"
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|runtime error|deadly' "$log" | head -20 || true
  find "$artifacts" -type f
  echo "fuzz: FAILED (full log: $log)" >&2
  exit 1
fi
