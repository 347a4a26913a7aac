#!/usr/bin/env bash
# The code's own checks, each run even when an earlier one failed:
#   format    clang-format --dry-run --Werror on every tracked C++ file (it rewrites nothing)
#   gcc       a g++ build of everything with warnings as errors
#   clang     a clang++ build of everything with warnings as errors
#   tidy      clang-tidy (.clang-tidy) on the project's own files, from the clang build
#   cppcheck  cppcheck on the same files
#   presets   every test preset fails when no test ran
# Exits 1 when any check failed and names them. Build directories: build/hygiene-gcc and
# build/hygiene-clang.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(cmake ninja-build g++ clang clang-format clang-tidy cppcheck libgtest-dev libgmock-dev
  libtiff-dev)
[ -f bench/CMakeLists.txt ] && packages+=(libbenchmark-dev)
[ -f fuzz/CMakeLists.txt ] && packages+=(libclang-rt-14-dev)
scripts/ensure-packages.sh "${packages[@]}"
jobs=$(nproc)

# The directories of the project's own code, as far as they exist.
own_dirs=()
for dir in shared enroll match tests bench fuzz inspect; do
  [ -d "$dir" ] && own_dirs+=("$dir")
done
own_regex="^$root/($(IFS='|'; echo "${own_dirs[*]}"))/"

failed=()
check() { # name command...
  local name=$1 started=$SECONDS
  shift
  echo "--- $name"
  if "$@"; then
    echo "--- $name: passed ($((SECONDS - started)) s)"
  else
    echo "--- $name: FAILED ($((SECONDS - started)) s)"
    failed+=("$name")
  fi
}

format_check() {
  local files status=0
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
  for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
      echo "not formatted: $file (clang-format $file | diff $file - shows how)"
      status=1
    fi
  done
  return $status
}

build() { # compiler build-type build-dir extra-cmake-args...
  local compiler=$1 type=$2 dir=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$compiler" \
    -DQOR4_WARNINGS_AS_ERRORS=ON "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
  cmake --build "$dir" -j "$jobs" -- -k 0 >"$dir.build.log" 2>&1 || {
    grep -v '^\[' "$dir.build.log"
    return 1
  }
}

# The benchmarks and the fuzz targets (clang only) are built, and so checked, once they exist.
on_when_present() { [ -f "$1/CMakeLists.txt" ] && echo ON || echo OFF; }
mkdir -p build
# g++ finds some faults (uninitialised values, out-of-bounds accesses) only when it optimises;
# clang's warnings come from its front end alone, so its build skips the optimiser's time.
check gcc build g++ Release build/hygiene-gcc -DQOR4_BUILD_BENCH="$(on_when_present bench)" \
  -DQOR4_BUILD_FUZZ=OFF
check clang build clang++ Debug build/hygiene-clang \
  -DQOR4_BUILD_BENCH="$(on_when_present bench)" -DQOR4_BUILD_FUZZ="$(on_when_present fuzz)"

tidy_check() {
  [ -f build/hygiene-clang/compile_commands.json ] || return 1
  # With -quiet only the files with findings are named; it exits non-zero when any has one.
  local log=build/hygiene-clang/clang-tidy.log status=0
  run-clang-tidy -p build/hygiene-clang -quiet -j "$jobs" "$own_regex" >"$log" 2>&1 || status=$?
  # It names every file it checks; the findings name their own file and line.
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v -E '^(clang-tidy-[0-9]+ |[0-9]+ warnings? (and [0-9]+ errors? )?generated)' || true
  return $status
}

cppcheck_check() {
  [ -f build/hygiene-clang/compile_commands.json ] || return 1
  # FLT_EVAL_METHOD comes from <cfloat>, which cppcheck does not read, so the build guard in
  # shared/float_model.h would stop it; 0 is what every accepted build has.
  # useStlAlgorithm is off: the pixel sum is a plain loop on purpose (its order is the definition),
  # and a loop is as clear as an algorithm call for the other short sums and copies.
  cppcheck --project=build/hygiene-clang/compile_commands.json -i "$root/build" \
    --enable=warning,style,performance,portability --std=c++20 --library=googletest \
    --library=posix -DFLT_EVAL_METHOD=0 --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
    --inline-suppr --error-exitcode=1 --quiet -j "$jobs"
}

presets_check() {
  # A project without tests, configured with each test preset's configure preset of the same
  # name: ctest must report failure instead of passing on nothing.
  local probe status=0
  probe=$(mktemp -d)
  cp CMakePresets.json "$probe/"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(no_tests LANGUAGES NONE)' \
    'enable_testing()' >"$probe/CMakeLists.txt"
  local presets
  mapfile -t presets < <(cmake --list-presets=test | sed -n 's/^ *"\([^"]*\)".*/\1/p')
  [ ${#presets[@]} -gt 0 ] || { echo "no test presets"; status=1; }
  for preset in "${presets[@]}"; do
    if ! (cd "$probe" && cmake --preset "$preset" >/dev/null 2>&1); then
      echo "test preset $preset: its configure preset does not configure"
      status=1
    elif (cd "$probe" && ctest --preset "$preset" >/dev/null 2>&1); then
      echo "test preset $preset passes although no test ran"
      status=1
    fi
  done
  rm -rf "$probe"
  return $status
}

check format format_check
check tidy tidy_check
check cppcheck cppcheck_check
check presets presets_check

if [ ${#failed[@]} -ne 0 ]; then
  echo "check-hygiene: failed: ${failed[*]}" >&2
  exit 1
fi
echo "check-hygiene: all checks passed (format, gcc, clang, tidy, cppcheck, presets)"
