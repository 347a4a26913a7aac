#!/usr/bin/env bash
# Builds the end-to-end, pixel-sum and library tests with g++ and clang++ at -O0, -O2 and
# -O3 -march=native, and cross-built for 32-bit x86 (SSE2) and 64-bit ARM (under qemu-user); runs
# each build's tests and its build-guard checks; prints one table. Exits non-zero when a build fails or any case
# mismatches. A part this machine cannot run is skipped with the reason printed in its row.
# Each build lives in its own build/matrix-<name> folder and is configured afresh.
# Usage: scripts/matrix.sh [NAME...]   (NAME: gcc-O0 ... aarch64, as in the list below; default all)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
results=build/matrix-results
rm -rf "$results"
mkdir -p "$results"

scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ clang libgtest-dev libgmock-dev jq

# The cross tool chains are installed one by one: a machine that cannot have one still runs the rest.
declare -A unavailable=()
need() {
  local part=$1 command=$2
  shift 2
  if ! command -v "$command" >/dev/null && ! scripts/ensure-packages.sh "$@" >"$results/install-$part.log" 2>&1; then
    unavailable[$part]="cannot install $*: $(tail -n 1 "$results/install-$part.log")"
  elif ! command -v "$command" >/dev/null; then
    unavailable[$part]="$command not found after installing $*"
  fi
}
need i686 i686-linux-gnu-g++ g++-i686-linux-gnu
need aarch64 aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need qemu qemu-aarch64 qemu-user

host_cpu="$(uname -m)"
native_arch="$(g++ -march=native -Q --help=target 2>/dev/null | awk '$1 == "-march=" { print $2 }')" || true
cpu_flags=" $(grep -m 1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "

# name | compiler | level | target description | launcher | cmake arguments
builds=(
  "gcc-O0|g++|-O0|$host_cpu|none|-DCMAKE_CXX_COMPILER=g++"
  "gcc-O2|g++|-O2|$host_cpu|none|-DCMAKE_CXX_COMPILER=g++"
  "gcc-O3-native|g++|-O3 -march=native|$host_cpu ($native_arch)|none|-DCMAKE_CXX_COMPILER=g++"
  "clang-O0|clang++|-O0|$host_cpu|none|-DCMAKE_CXX_COMPILER=clang++"
  "clang-O2|clang++|-O2|$host_cpu|none|-DCMAKE_CXX_COMPILER=clang++"
  "clang-O3-native|clang++|-O3 -march=native|$host_cpu ($native_arch)|none|-DCMAKE_CXX_COMPILER=clang++"
  "i686|i686-linux-gnu-g++|-O3|i686 SSE2, static|none|-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/i686-linux-gnu.cmake -DQOR4_GTEST_FROM_SOURCE=ON"
  "aarch64|aarch64-linux-gnu-g++|-O3|aarch64, static, qemu-user|qemu-aarch64|-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/aarch64-linux-gnu.cmake -DQOR4_GTEST_FROM_SOURCE=ON"
)
# The build-guard checks depend on the compiler, not the level: run them once per compiler.
guard_builds=" gcc-O2 clang-O2 i686 aarch64 "
# The Python module's test of the programs' bits runs in a build this machine's python can load
# (not the cross builds): clang++'s here, g++'s in the test command's build.
python_builds=" clang-O2 "

# Reads the gtest JSON reports of one test program's shards: prints "run failed kernels", or
# nothing when a shard left no report. A case counts as run when it completed (not skipped or
# disabled); a kernel ran when a completed case parameterised by it (Suite.Test/<kernel>) did.
summarise_reports() {
  local report
  for report in "$@"; do
    [ -s "$report" ] || return 0
  done
  jq -r -s '[.[].testsuites[].testsuite[] | select(.status == "RUN" and .result == "COMPLETED")] as $run
    | ([$run[] | .failures // [] | length] | add // 0) as $failed
    | ([$run[] | select(.value_param != null) | .name | split("/") | last
        | select(test("^(portable|sse2|avx2)$"))] | unique | join("+")) as $kernels
    | "\($run | length) \($failed) \(if $kernels == "" then "-" else $kernels end)"' "$@" 2>/dev/null || true
}

selected=" $* "
rows=()
status=0
for build in "${builds[@]}"; do
  IFS='|' read -r name compiler level target launcher arguments <<<"$build"
  [ $# -eq 0 ] || [[ $selected == *" $name "* ]] || continue
  dir=build/matrix-$name
  row_start="$compiler|$level|$target"
  skip=""
  case $name in
    i686) skip=${unavailable[i686]:-} ;;
    aarch64) skip=${unavailable[aarch64]:-${unavailable[qemu]:-}} ;;
  esac
  if [[ $name == *native* && $host_cpu != x86_64 ]]; then
    skip="-march=native is only compared on x86-64 hosts"
  fi
  if [ -n "$skip" ]; then
    rows+=("$row_start|-|-|-|-|skipped: $skip")
    continue
  fi

  echo "=== $name: configure and build" >&2
  started=$SECONDS
  rm -rf "$dir"
  # shellcheck disable=SC2086 # the arguments are words
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=$level" \
    -DQOR4_BUILD_TESTS=ON $arguments >"$dir.log" 2>&1; then
    tail -n 20 "$dir.log" >&2
    rows+=("$row_start|-|-|-|-|configure failed (see $dir.log)")
    status=1
    continue
  fi
  # The end-to-end table, the arithmetic and text-format unit tests and the kernel-by-kernel sum.
  tests=()
  for test in programs_test gray_level_test formats_test pixel_sum_test library_test; do
    if ninja -C "$dir" -t query "$test" >/dev/null 2>&1; then
      tests+=("$test")
    fi
  done
  if ! ninja -C "$dir" -j "$jobs" enroll_qor4 match_qor4 "${tests[@]}" >>"$dir.log" 2>&1; then
    tail -n 20 "$dir.log" >&2
    rows+=("$row_start|-|-|-|-|build failed (see $dir.log)")
    status=1
    continue
  fi

  run=0
  mismatches=0
  kernels="-"
  notes=""
  run_with=()
  [ "$launcher" = none ] || run_with=("$launcher")
  # A kernel without 32-bit support cannot start the i686 build (the shell answers 126); qemu can.
  program_status=0
  "${run_with[@]}" "$dir/enroll/enroll_qor4" >/dev/null 2>&1 || program_status=$?
  if [ "$program_status" -eq 126 ] && [ "$name" = i686 ] && command -v qemu-i386 >/dev/null; then
    run_with=(qemu-i386)
    notes+="run under qemu-i386; "
  elif [ "$program_status" -eq 126 ]; then
    rows+=("$row_start|-|-|-|-|skipped: this machine cannot start its programs")
    continue
  fi
  # Unoptimised, the random-image test spends minutes making its images; the other kernel tests
  # still run each kernel at -O0, and the optimised builds run the random images too.
  filter=()
  if [ "$level" = -O0 ]; then
    filter=(--gtest_filter=-*RandomImagesOfVariedDistributions*)
    notes+="random images at -O2/-O3 only; "
  fi
  for test in "${tests[@]}"; do
    echo "=== $name: $test" >&2
    # One shard per core (GoogleTest's own sharding), each with its own report and log.
    reports=()
    for ((shard = 0; shard < jobs; shard++)); do
      reports+=("$PWD/$results/$name-$test-$shard.json")
      (cd "$dir" && GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
        QOR4_TEST_LAUNCHER="${run_with[*]}" "${run_with[@]}" "tests/$test" \
        --gtest_output="json:${reports[-1]}" "${filter[@]}") >"$results/$name-$test-$shard.log" 2>&1 &
    done
    wait
    read -r test_run test_failed test_kernels <<<"$(summarise_reports "${reports[@]}")"
    if [ -z "${test_run:-}" ]; then
      notes+="$test ended without a report (see $results/$name-$test-*.log); "
      status=1
      continue
    fi
    run=$((run + test_run))
    mismatches=$((mismatches + test_failed))
    [ "$test" = pixel_sum_test ] && kernels=$test_kernels
  done
  [[ " ${tests[*]} " == *" pixel_sum_test "* ]] || notes+="no pixel_sum_test in this tree; "
  [ "$mismatches" -eq 0 ] || status=1

  guards="-"
  if [[ $guard_builds == *" $name "* ]]; then
    echo "=== $name: build guards" >&2
    guard_log="$results/$name-build-guard.log"
    if (cd "$dir" && ctest -L build_guard -j "$jobs" --output-on-failure) >"$guard_log" 2>&1; then :; else status=1; fi
    guard_total=$(grep -c -E 'Test +#' "$guard_log" || true)
    guard_passed=$(grep -c -E 'Test +#.* Passed' "$guard_log" || true)
    guard_skipped=$(grep -c -E 'Test +#.* Skipped' "$guard_log" || true)
    guards="$guard_passed/$guard_total passed"
    [ "$guard_skipped" -eq 0 ] || guards+=", $guard_skipped skipped"
    [ "$guard_passed" -eq $((guard_total - guard_skipped)) ] || status=1
  fi
  if [[ $python_builds == *" $name "* ]] && ninja -C "$dir" -t query qor4_python >/dev/null 2>&1; then
    echo "=== $name: the Python module's bits" >&2
    python_log="$results/$name-python.log"
    if ninja -C "$dir" -j "$jobs" qor4_python >"$python_log" 2>&1 &&
      (cd "$dir" && ctest -R '^python_test_same_bits$' --output-on-failure) >>"$python_log" 2>&1; then
      notes+="Python module's bits passed; "
    else
      notes+="Python module's bits FAILED (see $python_log); "
      status=1
    fi
  fi
  rows+=("$row_start|$kernels|$run|$mismatches|$guards|${notes}$((SECONDS - started)) s")
done

if [[ $cpu_flags != *" avx2 "* ]]; then
  echo "note: this CPU has no AVX2, so no build here can run the AVX2 sum" >&2
fi
echo
echo "Test programs: programs_test (end to end), gray_level_test, formats_test, pixel_sum_test (each kernel), library_test (libqor4 against the programs), where present; the Python module's python_test_same_bits in ${python_builds# }"
echo "Host: $(grep -m 1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores"
{
  echo "compiler|level|CPU / target|sum kernels run|tests run|failed checks|build guards|notes"
  echo "---|---|---|---|---|---|---|---"
  printf '%s\n' "${rows[@]}"
} | awk -F'|' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) }
    if (NF > columns) columns = NF }
  END { for (r = 1; r <= NR; r++) {
          line = "|"
          for (i = 1; i <= columns; i++) {
            text = cell[r, i]
            if (text ~ /^-+$/ && r == 2) { text = sprintf("%" width[i] "s", ""); gsub(/ /, "-", text) }
            line = line " " sprintf("%-" width[i] "s", text) " |"
          }
          print line } }'
echo "Whole matrix: $SECONDS s"
exit $status
