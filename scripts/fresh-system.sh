#!/usr/bin/env bash
# fresh-system.sh: the README's two commands, scripts/demo.sh and scripts/test.sh, on a really
# fresh Debian 12, then the package installed there (scripts/try-installed.sh: import qor4 and
# the C example of docs/library.md). Builds a minimal root with mmdebstrap (--variant=apt: apt
# and what it needs, no compiler, no git), from this machine's own package sources and apt
# settings, clones this repository's committed HEAD into it and runs both commands there, in a
# chroot inside a private mount and process namespace (unshare). It does so twice, each time on a copy of the bare root:
#   bare     as mmdebstrap left it;
#   convert  with an unrelated program called "convert" first on PATH (/usr/local/bin), which the
#            tests must look past to the ImageMagick the test command installs.
# Each run must exit 0 with no test skipped. Needs root. Takes a while: it installs the build and
# writer tools twice from the package sources and builds the project twice per run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-system: needs root (mmdebstrap, chroot and unshare)" >&2
  exit 1
fi
scripts/ensure-packages.sh mmdebstrap git util-linux

repo=$(git rev-parse --show-toplevel)
head=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "fresh-system: uncommitted changes are not tried; this checks $head"
fi

work=$(mktemp -d)
# The mounts live in the namespace of each run and end with it, so nothing is mounted under
# $work when it is removed; --one-file-system guards that all the same.
trap 'rm -rf --one-file-system "$work"' EXIT

# The machine's package sources (one-line and deb822 files) and apt settings, as they are.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && grep -qE '^[[:space:]]*(deb|Types:)' "$file" && sources+=("$file")
done
if [ ${#sources[@]} -eq 0 ]; then
  echo "fresh-system: this machine has no apt sources to build the root from" >&2
  exit 1
fi
aptopts=()
for file in /etc/apt/apt.conf.d/*; do
  [ -f "$file" ] && aptopts+=("--aptopt=$file")
done

started=$SECONDS
echo "== mmdebstrap --variant=apt bookworm"
if ! mmdebstrap --variant=apt --mode=root --quiet "${aptopts[@]}" bookworm "$work/base" \
  "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
  cat "$work/mmdebstrap.log" >&2
  exit 1
fi
echo "   root built in $((SECONDS - started)) s"

# run_in NAME: a copy of the bare root, the repository cloned into it, both commands in a chroot.
run_in() {
  local name=$1 root=$work/$1 run_started=$SECONDS
  echo "== $name"
  cp -a "$work/base" "$root"
  git clone -q --no-checkout "$repo" "$root/root/qor4"
  git -C "$root/root/qor4" checkout -q --detach "$head"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if [ "$name" = convert ]; then
    mkdir -p "$root/usr/local/bin"
    cat >"$root/usr/local/bin/convert" <<'CONVERT'
#!/bin/sh
# Not an image tool: a program that happens to have this name.
echo "convert: unit converter 0.1; try: convert 3 ft m"
exit 1
CONVERT
    chmod 755 "$root/usr/local/bin/convert"
  fi

  local status=0
  # The inner script expands its variables itself, inside the namespace.
  # shellcheck disable=SC2016
  unshare --mount --pid --fork --kill-child --propagation private -- /bin/bash -euc '
    root=$1
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${CI:+CI=$CI} ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
      /bin/bash -euc "
        cd /root/qor4
        echo \"   convert on PATH: \$(command -v convert || echo none)\"
        start=\$(date +%s)
        scripts/demo.sh
        echo \"   demo.sh: \$((\$(date +%s) - start)) s\"
        start=\$(date +%s)
        scripts/test.sh
        echo \"   test.sh: \$((\$(date +%s) - start)) s\"
        start=\$(date +%s)
        scripts/try-installed.sh
        echo \"   try-installed.sh: \$((\$(date +%s) - start)) s\"
      "
  ' fresh-system "$root" >"$work/$name.log" 2>&1 </dev/null || status=$?

  grep -E '^   [^ ]|^exit [1-9]|tests passed|tests failed' "$work/$name.log" || true
  if [ $status -ne 0 ]; then
    tail -n 60 "$work/$name.log" >&2
    echo "fresh-system: $name: exit status $status" >&2
    return 1
  fi
  if grep -qE '\(Skipped\)|^\[  SKIPPED \]' "$work/$name.log"; then
    grep -E '\(Skipped\)|SKIPPED' "$work/$name.log" >&2
    echo "fresh-system: $name: tests were skipped" >&2
    return 1
  fi
  if ! grep -q '100% tests passed' "$work/$name.log"; then
    echo "fresh-system: $name: no passing test run in the log" >&2
    return 1
  fi
  echo "   $name passed in $((SECONDS - run_started)) s"
  rm -rf --one-file-system "$root"
}

failed=0
run_in bare || failed=1
run_in convert || failed=1
echo "fresh-system: $((SECONDS - started)) s in all"
if [ $failed -ne 0 ]; then
  echo "fresh-system: FAILED" >&2
  exit 1
fi
echo "fresh-system: both runs passed, no test skipped"
