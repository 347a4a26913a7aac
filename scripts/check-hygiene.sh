#!/usr/bin/env bash
# The code's own checks, each run even when an earlier one failed:
#   gcc, clang  builds of everything (tests, benchmarks) with g++ and clang++, warnings as errors
#   format      clang-format --dry-run --Werror on every tracked C++ file (it rewrites nothing)
#   tidy-*      clang-tidy (.clang-tidy, tests/.clang-tidy) on the project's own files
#   cppcheck-*  cppcheck on the same compile commands
#   presets     every test preset fails when no test ran
#   shell       shellcheck on every shell script of the tree (*.sh, and files run by sh or bash)
# Exits 1 when any check failed and names them. Build directories: build/hygiene-gcc,
# build/hygiene-clang and, once fuzz/ exists, build/hygiene-fuzz (configured only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(cmake ninja-build g++ clang clang-format clang-tidy cppcheck libgtest-dev libgmock-dev
  libtiff-dev nlohmann-json3-dev libboost-math-dev shellcheck)
[ -f bench/CMakeLists.txt ] && packages+=(libbenchmark-dev)
[ -f fuzz/CMakeLists.txt ] && packages+=(libclang-rt-14-dev)
scripts/ensure-packages.sh "${packages[@]}"
jobs=$(nproc)

# The directories of the project's own code, as far as they exist.
own_dirs=()
for dir in shared enroll match tiff_writer command_options manifest batch eval json_text task_pool tool_files lib \
  python tests bench inspect; do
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
gcc_check() {
  # In CI the test command has just built the ci preset (Release, warnings as errors) with g++:
  # that build is the same compile of the same tree, so it is brought up to date instead of
  # repeated, and only what it leaves out (the benchmarks) is built here.
  if [ "${CI:-}" = true ] && grep -q '^QOR4_WARNINGS_AS_ERRORS:BOOL=ON' build/ci/CMakeCache.txt \
    2>/dev/null && grep -qs 'CMAKE_CXX_COMPILER_ID "GNU"' build/ci/CMakeFiles/*/CMakeCXXCompiler.cmake; then
    echo "reusing the test command's g++ build in build/ci"
    cmake --build build/ci -j "$jobs" >build/hygiene-gcc-ci.build.log 2>&1 || {
      grep -v '^\[' build/hygiene-gcc-ci.build.log
      return 1
    }
    [ -f bench/CMakeLists.txt ] || return 0
    build g++ Release build/hygiene-gcc -DQOR4_BUILD_TESTS=OFF -DQOR4_BUILD_BENCH=ON \
      -DQOR4_BUILD_FUZZ=OFF
  else
    build g++ Release build/hygiene-gcc -DQOR4_BUILD_BENCH="$(on_when_present bench)" \
      -DQOR4_BUILD_FUZZ=OFF
  fi
}
check gcc gcc_check
check clang build clang++ Debug build/hygiene-clang \
  -DQOR4_BUILD_BENCH="$(on_when_present bench)" -DQOR4_BUILD_FUZZ=OFF

# The fuzz targets instrument the whole build, so they get a configuration of their own; clang-tidy
# and cppcheck need only its compile commands (the fuzz check of CI builds and runs them).
databases=(build/hygiene-clang)
if [ -f fuzz/CMakeLists.txt ]; then
  if cmake -S . -B build/hygiene-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ -DQOR4_BUILD_FUZZ=ON -DQOR4_BUILD_TESTS=OFF \
    >build/hygiene-fuzz.configure.log 2>&1; then
    databases+=(build/hygiene-fuzz)
  else
    cat build/hygiene-fuzz.configure.log
    failed+=(fuzz-configure)
  fi
fi

tidy_check() { # build-dir file-regex [run-clang-tidy options...]
  local dir=$1 regex=$2
  shift 2
  [ -f "$dir/compile_commands.json" ] || return 1
  # With -quiet only the findings are shown, under the name of each file checked; it exits
  # non-zero when any file has one.
  local log=$dir/clang-tidy.log status=0
  run-clang-tidy -p "$dir" -quiet -j "$jobs" "$@" "$regex" >"$log" 2>&1 || status=$?
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v -E '^(clang-tidy-[0-9]+ |[0-9]+ warnings? (and [0-9]+ errors? )?generated)' || true
  return $status
}

cppcheck_check() { # build-dir
  local dir=$1
  [ -f "$dir/compile_commands.json" ] || return 1
  # FLT_EVAL_METHOD comes from <cfloat>, which cppcheck does not read, so the build guard in
  # shared/float_model.h would stop it; 0 is what every accepted build has.
  # useStlAlgorithm is off: the pixel sum is a plain loop on purpose (its order is the definition),
  # and a loop is as clear as an algorithm call for the other short sums and copies.
  cppcheck --project="$dir/compile_commands.json" -i "$root/build" \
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
for dir in "${databases[@]}"; do
  name=${dir#build/hygiene-}
  if [ "$name" = fuzz ]; then
    # The headers of shared/ and tests/ were checked with the main build, under their own rules.
    check "tidy-$name" tidy_check "$dir" "^$root/fuzz/" -header-filter="^$root/fuzz/"
  else
    check "tidy-$name" tidy_check "$dir" "$own_regex"
  fi
  check "cppcheck-$name" cppcheck_check "$dir"
done
check presets presets_check

# Every shell script of the tree: the tracked files named *.sh and those whose first line runs sh
# or bash. shellcheck at its default severity, so that a style note fails the check as a warning.
shell_scripts() {
  local file first
  while IFS= read -r -d '' file; do
    if [[ $file == *.sh ]]; then
      printf '%s\n' "$file"
    elif [ -f "$file" ] && IFS= read -r first <"$file" && [[ $first =~ ^#!.*[/\ ](ba)?sh([[:space:]]|$) ]]; then
      printf '%s\n' "$file"
    fi
  done < <(git ls-files -z)
}
shellcheck_check() {
  local files
  mapfile -t files < <(shell_scripts)
  [ ${#files[@]} -gt 0 ] || { echo "no shell scripts found"; return 1; }
  shellcheck "${files[@]}"
}
check shell shellcheck_check

if [ ${#failed[@]} -ne 0 ]; then
  echo "check-hygiene: failed: ${failed[*]}" >&2
  exit 1
fi
echo "check-hygiene: all checks passed (format, gcc, clang, clang-tidy, cppcheck, presets, shell)"
