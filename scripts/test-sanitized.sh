#!/usr/bin/env bash
# test-sanitized.sh: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (workflow preset "sanitize", clang++), then both programs under
# valgrind's memcheck on real images. Fails on any test failure and on any sanitizer or memcheck
# report, including reports from the programs the tests start.
# SANITIZE_BUILD_DIR and VALGRIND_BUILD_DIR choose the build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev clang libclang-rt-14-dev g++ libgtest-dev \
  libgmock-dev valgrind

# 1. The test suite with the sanitizers. Every report goes to a file as well, so one in a program
#    run by a test counts even where the test looked only at the exit status.
sanitize_build="${SANITIZE_BUILD_DIR:-build/sanitize}"
reports="$root/$sanitize_build/sanitizer-reports"
cmake --preset sanitize -B "$sanitize_build" >/dev/null
cmake --build "$sanitize_build"
rm -rf "$reports"
mkdir -p "$reports"
# SIGBUS is left to the programs, which catch it themselves when a file shrinks under its mapping.
export ASAN_OPTIONS="handle_sigbus=0:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
ctest --test-dir "$sanitize_build" --output-on-failure --no-tests=error -j "$(nproc)"
if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports:" >&2
  head -50 "$reports"/* >&2
  exit 1
fi
echo "sanitizers: the whole suite passed with no report"
unset ASAN_OPTIONS UBSAN_OPTIONS

# 2. memcheck on a plain build of the programs: enrol then match every real image, each exit
#    status equal to that of a run without valgrind.
valgrind_build="${VALGRIND_BUILD_DIR:-build/valgrind}"
# Linked dynamically: memcheck knows the shared C library's internals, not a static copy of it.
cmake -S . -B "$valgrind_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR4_BUILD_TESTS=OFF \
  -DQOR4_STATIC_PROGRAMS=OFF >/dev/null
cmake --build "$valgrind_build" --target enroll_qor4 match_qor4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: >"$scratch/qor4.conf"
memcheck=(valgrind --quiet --tool=memcheck --error-exitcode=99 --leak-check=full
  '--errors-for-leak-kinds=definite,indirect')
runs=0
images=(samples/*.tif tests/fixtures/writers/*.tif)
for image in "${images[@]}"; do
  for program in enroll_qor4 match_qor4; do
    binary="$valgrind_build/${program%_qor4}/$program"
    args=("$image" "$scratch/template" "$scratch/qor4.conf" "$scratch/results.log")
    set +e
    "$binary" "${args[@]}"
    plain=$?
    "${memcheck[@]}" --log-file="$scratch/memcheck.txt" "$binary" "${args[@]}"
    checked=$?
    set -e
    runs=$((runs + 1))
    if [ "$checked" -ne "$plain" ] || grep -q . "$scratch/memcheck.txt"; then
      echo "memcheck: $program $image: exit $checked under valgrind, $plain without" >&2
      cat "$scratch/memcheck.txt" >&2
      exit 1
    fi
  done
done
echo "memcheck: $runs runs on ${#images[@]} images, no report"
