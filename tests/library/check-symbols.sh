#!/usr/bin/env bash
# check-symbols.sh LIBRARY: the shared library's dynamic symbol table holds the qor4_* functions
# alone, each under the version node QOR4_1, its SONAME is libqor4.so.1, and it needs no
# thread-local storage or guarded static (which would be state kept between calls).
set -euo pipefail
library=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqor4.so.1 ] || fail "SONAME is [$soname], not libqor4.so.1"

defined=$(nm -D --defined-only --with-symbol-versions "$library" | awk '{ print $3 }')
[ -n "$defined" ] || fail "no defined dynamic symbol"
while read -r symbol; do
  case $symbol in
    QOR4_1 | QOR4_1@@QOR4_1 | qor4_*@@QOR4_1) ;;
    *) fail "exported beyond the interface: $symbol" ;;
  esac
done <<<"$defined"
# The header's functions, every one of them exported.
for function in measure_tiff read_tiff_pixels measure_pixels enroll match format_score strerror \
  exit_status version; do
  grep -qx "qor4_$function@@QOR4_1" <<<"$defined" || fail "qor4_$function is not exported"
done

undefined=$(nm -D --undefined-only "$library" | awk '{ print $2 }')
for state in __tls_get_addr __cxa_guard_acquire __cxa_thread_atexit_impl __cxa_atexit; do
  if grep -q "^$state" <<<"$undefined"; then
    fail "needs $state: the library keeps state between calls"
  fi
done
if [ $failures -ne 0 ]; then
  exit 1
fi
echo "check-symbols: $(wc -l <<<"$defined") symbols, all of the interface, under QOR4_1"
