#!/usr/bin/env bash
# try-installed.sh: once scripts/test.sh has built the ci preset, packages that build (cpack),
# installs the package with apt (its dependencies from the machine's package sources) and runs,
# from outside the tree, what a user of the package runs: python3 -c "import qor4" (the module
# from /usr/lib/python3/dist-packages), and the documentation's C program built with the
# installed qor4.pc and run on the installed library, whose output must agree with the installed
# programs' on a sample image. Needs root; scripts/fresh-system.sh runs it on a fresh root.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
# shellcheck source=scripts/doc-example.sh
source scripts/doc-example.sh
# cpack reads the dependencies with file and dpkg-shlibdeps (dpkg-dev).
scripts/ensure-packages.sh pkgconf gcc file dpkg-dev

if [ ! -f build/ci/CPackConfig.cmake ]; then
  echo "try-installed: no build/ci; run scripts/test.sh first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd build/ci && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
debs=("$work"/package/qor4_*.deb)
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "${debs[0]}" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  exit 1
}

cd "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
module=$(/usr/bin/python3 -c "import qor4; print(qor4.__file__)") ||
  fail 'python3 -c "import qor4" fails with the package installed'
[ "${module:-}" = /usr/lib/python3/dist-packages/qor4/__init__.py ] ||
  fail "import qor4 finds ${module:-nothing}, not the package's module"

doc_example "$tree/docs/library.md" "example: qor4-example.c" >qor4-example.c
read -ra flags <<<"$(pkg-config --cflags --libs qor4)"
if ! cc -std=c99 -Wall -Werror qor4-example.c "${flags[@]}" -o qor4-example 2>cc.log; then
  fail "the C example does not build against the installed package: $(cat cc.log)"
else
  # /lib is /usr/lib on Debian 12, and the linker's cache may name either.
  ldd qor4-example | grep -qE '=> (/usr)?/lib/([^/]+/)?libqor4\.so\.1 ' ||
    fail "the C example does not run the installed libqor4.so.1: $(ldd qor4-example | grep qor4)"
  image=$tree/samples/checker.tif
  : >qor4.conf
  enroll_qor4 "$image" template qor4.conf results.log
  match_qor4 "$image" template qor4.conf results.log
  expected="enrolment $(sed -n 1p results.log | cut -d' ' -f3)
matching $(sed -n 2p results.log | cut -d' ' -f3-)"
  actual=$(./qor4-example "$image") || fail "the C example exits with status $?"
  [ "$actual" = "$expected" ] || fail "the C example prints [$actual], not [$expected]"
fi
if [ $failures -ne 0 ]; then
  exit 1
fi
echo "try-installed: ${debs[0]##*/} installed; import qor4 and the C example work from it"
