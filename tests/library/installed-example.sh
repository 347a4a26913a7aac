#!/usr/bin/env bash
# installed-example.sh SOURCE_DIR BUILD_DIR ENROLL MATCH: installs the build into a scratch prefix
# and builds the documentation's C examples against it, as a user would: docs/library.md's program
# with its CMake project (the shared library and the static archive) and with pkg-config, and the
# README's short example. Runs the program on the sample images and on a refused one and compares
# what it prints with the programs' exit statuses and result log; the README's example must print
# the output the README shows.
set -euo pipefail
source_dir=$(realpath "$1") build_dir=$(realpath "$2") enroll=$(realpath "$3") match=$(realpath "$4")
cc=${CC:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"
# Wherever the build's GNUInstallDirs put them (lib, or lib/<multiarch> for a /usr build).
library=$(find "$prefix" -name libqor4.so.1 -print -quit)
pc_file=$(find "$prefix" -name qor4.pc -print -quit)
if [ -z "$library" ] || [ -z "$pc_file" ]; then
  echo "FAIL: the install holds no libqor4.so.1 or no qor4.pc" >&2
  exit 1
fi
libdir=${library%/*}

# shellcheck source=scripts/doc-example.sh
source "$source_dir/scripts/doc-example.sh"
project=$work/project
mkdir -p "$project"
doc_example "$source_dir/docs/library.md" "example: qor4-example.c" >"$project/qor4-example.c"
doc_example "$source_dir/docs/library.md" "example: CMakeLists.txt" >"$project/CMakeLists.txt"
doc_example "$source_dir/README.md" "example: readme.c" >"$work/readme.c"
doc_example "$source_dir/README.md" "example output: readme.c" >"$work/readme.expected"
for file in "$project/qor4-example.c" "$project/CMakeLists.txt" "$work/readme.c" \
  "$work/readme.expected"; do
  [ -s "$file" ] || fail "no example block for ${file##*/}"
done
[ $failures -eq 0 ] || exit 1

warnings=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# build_with_cmake NAME TARGET: the project as the docs give it, linking TARGET, into
# $work/NAME/build/qor4-example. Ninja: the one generator the build tools install.
build_with_cmake() {
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$project/qor4-example.c" "$dir/"
  sed "s/qor4::qor4)/$2)/" "$project/CMakeLists.txt" >"$dir/CMakeLists.txt"
  if { cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${warnings[*]}" &&
    cmake --build "$dir/build"; } >"$dir.log" 2>&1; then
    examples+=("$dir/build/qor4-example")
  else
    cat "$dir.log" >&2
    fail "the example does not build with CMake against $2"
  fi
}
examples=()
build_with_cmake cmake-shared qor4::qor4
build_with_cmake cmake-static qor4::qor4_static
# With pkg-config: the shared library found through the run path the caller gives.
export PKG_CONFIG_PATH=${pc_file%/*}
read -ra flags <<<"$(pkg-config --cflags --libs qor4)"
if "$cc" "${warnings[@]}" "$project/qor4-example.c" "${flags[@]}" -Wl,-rpath,"$libdir" \
  -o "$work/pkg-config-example" 2>"$work/pkg-config.log"; then
  examples+=("$work/pkg-config-example")
else
  cat "$work/pkg-config.log" >&2
  fail "the example does not build with pkg-config"
fi
# The shared builds run the installed library, not the build tree's.
for example in "$work/cmake-shared/build/qor4-example" "$work/pkg-config-example"; do
  [ -x "$example" ] || continue
  grep -q "=> $library " <(ldd "$example") ||
    fail "${example#"$work/"} does not run $library: $(ldd "$example" | grep qor4)"
done

cd "$work"
: >qor4.conf
for image in "$source_dir"/samples/*.tif "$source_dir/tests/fixtures/writers/imagemagick-16-bit.tif"; do
  name=${image##*/}
  rm -f template results.log
  status=0
  "$enroll" "$image" template qor4.conf results.log || status=$?
  if [ $status -eq 0 ]; then
    expected="enrolment $(cut -d' ' -f3 results.log)"
    if [ -f template ]; then
      "$match" "$image" template qor4.conf results.log
      expected+=$'\n'"matching $(sed -n 2p results.log | cut -d' ' -f3-)"
    fi
    expected_status=0
  else
    expected="refused: .* (the programs exit with status $status)"
    expected_status=1
  fi
  for example in "${examples[@]}"; do
    actual_status=0
    actual=$("$example" "$image") || actual_status=$?
    [ "$actual_status" -eq "$expected_status" ] ||
      fail "${example#"$work/"} $name: exit status $actual_status, not $expected_status"
    if [ $status -eq 0 ]; then
      [ "$actual" = "$expected" ] || fail "${example#"$work/"} $name: [$actual], not [$expected]"
    else
      grep -qx "$expected" <<<"$actual" || fail "${example#"$work/"} $name: [$actual]"
    fi
  done
done

if "$cc" "${warnings[@]}" "$work/readme.c" "${flags[@]}" -Wl,-rpath,"$libdir" \
  -o "$work/readme" 2>"$work/readme.log"; then
  actual=$("$work/readme") || fail "the README's example exits with status $?"
  [ "$actual" = "$(cat "$work/readme.expected")" ] ||
    fail "the README's example prints [$actual], not [$(cat "$work/readme.expected")]"
else
  cat "$work/readme.log" >&2
  fail "the README's example does not build"
fi

if [ $failures -ne 0 ]; then
  exit 1
fi
echo "installed-example: ${#examples[@]} builds of the example and the README's agree with the programs"
