#!/usr/bin/env bash
# Builds the Debian package (the "package" workflow preset, in build/package), has lintian check it,
# installs it with dpkg into a scratch root, checks that it holds what `cmake --install` installs
# and a compressed manual page for every program, runs an enrol-then-match cycle with the
# installed programs and checks their exit statuses, the log's and the template's bytes, builds
# the documentation's C program against the installed libqor4 and runs it and the installed
# Python module on the same image, runs a
# small evaluation (plan, batch, report with its page) with them, and checks that the installed
# man pages render without warnings. Prints the package's name, size and installed
# files.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
# shellcheck source=scripts/uniform-tiff.sh
source scripts/uniform-tiff.sh
# shellcheck source=scripts/doc-example.sh
source scripts/doc-example.sh

# libtiff-dev, nlohmann-json3-dev: the package holds qor4_inspect, and the package preset refuses
# to leave it out.
# matplotlib: the installed qor4_eval draws its page's pictures with it.
# pybind11: the package holds the Python module, and the package preset refuses to leave it out.
scripts/ensure-packages.sh cmake ninja-build g++ dpkg-dev file man-db groff-base libtiff-dev \
  nlohmann-json3-dev libboost-math-dev lintian python3-matplotlib python3-numpy pybind11-dev \
  python3-pybind11 pkgconf

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --workflow --preset package >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
shopt -s nullglob
debs=(build/package/qor4_*.deb)
shopt -u nullglob
if [ ${#debs[@]} -ne 1 ]; then
  echo "check-package: expected one qor4_*.deb in build/package, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_equal() { # what expected actual
  if [ "$2" != "$3" ]; then
    fail "$1: expected [$2], got [$3]"
  fi
}

# The package's own metadata.
for field in Package Version Architecture Maintainer Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is empty"
done
expect_equal "package name" qor4 "$(dpkg-deb -f "$deb" Package)"
expect_equal "architecture" "$(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Architecture)"
# lintian at its default level (errors and warnings) says nothing; what the project chose on purpose
# is overridden in the package itself, with the reason (package/lintian-overrides). lintian's own
# note that it runs as root is not about the package.
lintian_report=$(lintian "$deb" 2>&1 | grep -vx 'running with root privileges is not recommended!' || true)
[ -z "$lintian_report" ] || fail "lintian reports:
$lintian_report"
# Every dependency must be satisfiable here (apt only simulates, it installs nothing).
apt-get install --simulate --no-install-recommends -qq "./$deb" >/dev/null 2>"$work/apt.err" ||
  fail "dependencies cannot be satisfied: $(cat "$work/apt.err")"

# Install with dpkg into a scratch root that has an empty package database of its own. The host's
# libraries are not in that database, so dependencies are checked above instead of here.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
if ! dpkg --root="$root" --force-depends --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log" >&2
  exit 1
fi
expect_equal "package state" "install ok installed" \
  "$(dpkg-query --root="$root" -W -f='${Status}' qor4)"
installed=$(dpkg-query --root="$root" -L qor4 | while read -r path; do
  [ -f "$root$path" ] && echo "$path"
done | sort)
version=$(dpkg-deb -f "$deb" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
for path in /usr/include/qor4.h "$libdir/libqor4.so.1.0.0" "$libdir/libqor4.a" \
  "$libdir/pkgconfig/qor4.pc" "$libdir/cmake/qor4/qor4Config.cmake" \
  "$libdir/cmake/qor4/qor4Targets.cmake" /usr/lib/python3/dist-packages/qor4/__init__.py; do
  grep -qx "$path" <<<"$installed" || fail "the package does not install $path"
done
expect_equal "libqor4.so.1" libqor4.so.1.0.0 "$(readlink "$root$libdir/libqor4.so.1")"
expect_equal "libqor4.so" libqor4.so.1 "$(readlink "$root$libdir/libqor4.so")"
# The library's shlibs entry and the ldconfig trigger; no maintainer script.
dpkg-deb -e "$deb" "$work/control"
expect_equal "shlibs" "libqor4 1 qor4 (>= $version)" "$(cat "$work/control/shlibs" 2>&1)"
expect_equal "triggers" "activate-noawait ldconfig" "$(cat "$work/control/triggers" 2>&1)"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script script"
done
for path in /usr/bin/enroll_qor4 /usr/bin/match_qor4 /usr/bin/qor4_inspect /usr/bin/qor4_batch \
  /usr/bin/qor4-sbatch /usr/bin/qor4_eval /usr/share/qor4/qor4_plot.py \
  /usr/share/doc/qor4/README.md /usr/share/doc/qor4/evaluation.md /usr/share/doc/qor4/scale-out.md \
  /usr/share/doc/qor4/copyright /usr/share/doc/qor4/changelog.gz \
  /usr/share/lintian/overrides/qor4; do
  grep -qx "$path" <<<"$installed" || fail "the package does not install $path"
done
# Each program, whichever the project builds, has its page, compressed; no page is left plain.
programs=$(sed -n 's|^/usr/bin/||p' <<<"$installed")
for program in $programs; do
  grep -qx "/usr/share/man/man1/$program.1.gz" <<<"$installed" ||
    fail "the package has no compressed manual page for $program"
done
if grep -E '^/usr/share/man/.*[^z]$' <<<"$installed" >"$work/plain-pages"; then
  fail "manual pages not compressed: $(xargs <"$work/plain-pages")"
fi
expect_equal "changelog's newest entry" "qor4 ($version) unstable; urgency=medium" \
  "$(zcat "$root/usr/share/doc/qor4/changelog.gz" | head -1)"
grep -qx 'License: Expat' "$root/usr/share/doc/qor4/copyright" ||
  fail "the copyright file names no Expat (MIT) licence"

# `cmake --install` to a prefix puts the same files in the same places.
cmake --install build/package --prefix "$work/prefix" >/dev/null
expect_equal "files of cmake --install" "$installed" \
  "$(cd "$work/prefix" && find . \( -type f -o -type l \) | sed 's|^\.|/usr|' | sort)"

cd "$work"
uniform_tiff gray100.tif 300 300 100
uniform_tiff gray151.tif 300 300 151
: >qor4.conf
bin=$root/usr/bin

run() { # expected-status program args...
  local expected=$1 status=0
  shift
  "$@" >"$work/stdout" || status=$?
  expect_equal "exit status of ${1##*/} ${*:2}" "$expected" "$status"
}
run 0 "$bin/enroll_qor4" gray100.tif gray100.tpl qor4.conf results.log
expect_equal "template bytes" "00 00 c8 42" "$(od -An -tx1 gray100.tpl | xargs)"
run 0 "$bin/match_qor4" gray100.tif gray100.tpl qor4.conf results.log
run 0 "$bin/match_qor4" gray151.tif gray100.tpl qor4.conf results.log
run 5 "$bin/match_qor4" gray151.tif missing.tpl qor4.conf results.log
run 1 "$bin/match_qor4" gray151.tif gray100.tpl qor4.conf
expect_equal "usage text" "
Syntax error.
Use: match_qor4 <imagefile> <templatefile> <configfile> <outputfile>" "$(cat stdout)"
expect_equal "result log" "gray100.tif gray100.tpl OK
gray100.tif gray100.tpl OK 1.000000
gray151.tif gray100.tpl OK 0.800000" "$(cat results.log)"
expect_equal "result log ends with a newline" "0a" "$(tail -c 1 results.log | od -An -tx1 | xargs)"

# The library as installed: the documentation's C program, built with the installed qor4.pc
# and run on the installed library, enrols and matches as the programs did; the installed Python
# module gives the same template.
doc_example "$tree/docs/library.md" "example: qor4-example.c" >qor4-example.c
read -ra qor4_flags <<<"$(PKG_CONFIG_PATH=$root$libdir/pkgconfig pkg-config --cflags --libs qor4)"
if cc -std=c99 -Wall -Werror qor4-example.c "${qor4_flags[@]}" -o qor4-example 2>"$work/cc.log"; then
  run 0 env LD_LIBRARY_PATH="$root$libdir" ./qor4-example gray100.tif
  expect_equal "the C example on the installed library" "enrolment OK
matching OK 1.000000" "$(cat stdout)"
  grep -q "=> $root$libdir/libqor4.so.1 " <(LD_LIBRARY_PATH=$root$libdir ldd qor4-example) ||
    fail "the C example does not run the installed libqor4.so.1"
else
  fail "the C example does not build against the installed package: $(cat "$work/cc.log")"
fi
run 0 env PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import qor4; print(qor4.__file__); print(qor4.enroll(qor4.measure_tiff("gray100.tif"))[1].hex())'
expect_equal "the installed Python module and its template" \
  "$root/usr/lib/python3/dist-packages/qor4/__init__.py
0000c842" "$(cat stdout)"

# An evaluation with the installed programs: qor4_eval plans the runs of two subjects' images,
# qor4_batch runs them, qor4_eval counts them and draws the page with the installed plotting
# script (found in share/qor4 beside the installed program's folder).
mkdir -p images/a images/b
uniform_tiff images/a/1.tif 64 64 100
uniform_tiff images/a/2.tif 64 64 102
uniform_tiff images/b/1.tif 64 64 151
run 0 "$bin/qor4_eval" plan --images images --templates templates --config qor4.conf \
  --log eval.log
cp stdout manifest.tsv
run 0 "$bin/qor4_batch" manifest.tsv
# Line 1 is plan's own command line, a comment the batch passes over.
expect_equal "batch statuses" "$(printf '%s\t0\n' 2 3 4 5 6 7 8 9 10)" "$(cat stdout)"
run 0 "$bin/qor4_eval" report --det det.tsv --html report.html eval.log
expect_equal "DET rows" "$(printf '%s\t%s\t%s\t%s\t%s\n' \
  threshold false_matches non_mated false_non_matches mated \
  0.800000 4 4 0 2  0.807843 2 4 0 2  0.992157 0 4 0 2)" "$(cat det.tsv)"
# The page holds its pictures as SVG data; the first is the DET. It is decoded into a file first:
# a grep -q that stops reading early would end the pipe with SIGPIPE, a failure under pipefail.
grep -o 'data:image/svg+xml;base64,[A-Za-z0-9+/=]*' report.html | sed -n 1p | cut -d, -f2 |
  base64 -d >det.svg || fail "the installed qor4_eval's page holds no picture"
grep -q 'id="det-curve-1"' det.svg || fail "the installed qor4_eval's page has no DET curve"

# man finds each program's page by name where the package put it, and every installed page
# formats without a single warning.
for program in $programs; do
  expect_equal "man page of $program" "$root/usr/share/man/man1/$program.1.gz" \
    "$(man -M "$root/usr/share/man" -w "$program" 2>&1)"
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$( { zcat "$page" | groff -ww -z -man; MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1)
  [ -z "$warnings" ] || fail "${page##*/} renders with warnings: $warnings"
  [ "$(MANWIDTH=80 man -l "$page" 2>/dev/null | grep -c 'EXIT STATUS')" -ge 1 ] ||
    fail "${page##*/} has no EXIT STATUS section"
done

cd - >/dev/null
echo "package: ${deb##*/} ($(stat -c %s "$deb") bytes), depends: $(dpkg-deb -f "$deb" Depends)"
echo "installed files:"
printf '  %s\n' "${installed//$'\n'/$'\n'  }"
if [ $failures -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: all checks passed"
