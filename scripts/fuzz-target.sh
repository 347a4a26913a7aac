#!/usr/bin/env bash
# fuzz-target.sh BUILD TARGET NAME SECONDS: a bounded run of the libFuzzer target TARGET of the
# build folder BUILD (preset "fuzz") for SECONDS, on the corpus BUILD/NAME-corpus (its seeds
# written there beforehand), a finding's input kept in BUILD/NAME-artifacts/ and the output in
# BUILD/NAME-fuzz.log. Prints the last status line (runs, coverage); fails with the log's findings
# when the fuzzer found a crash or a sanitizer report.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: fuzz-target.sh BUILD TARGET NAME SECONDS" >&2; exit 1; }
build=$1 target=$2 name=$3 seconds=$4
log="$build/$name-fuzz.log"
rm -rf "$build/$name-artifacts"
mkdir -p "$build/$name-artifacts"
"$build/fuzz/$target" "$build/$name-corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/$name-artifacts/" -print_final_stats=1 >"$log" 2>&1 || {
  grep -E 'ERROR|SUMMARY|runtime error|deadly' "$log" | head -20 || true
  echo "$name fuzz: FAILED (log: $log)" >&2
  exit 1
}
echo "$name fuzz: $(grep -E '^#[0-9]+' "$log" | tail -1)"
