#!/usr/bin/env bash
# qor4_eval's page in a real browser: a report on a small log, opened in headless Chromium; the
# screenshot must show the DET curve drawn (tests/eval_checks/page_check.py finds it by its
# colour, wherever the page puts it). Also: without matplotlib the page still comes, saying why
# it has no picture.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ libgtest-dev libgmock-dev chromium \
  python3-pil python3-matplotlib python3-numpy
version=$(chromium --version 2>/dev/null || true)
case $version in
  Chromium\ *) echo "browser: $version" ;;
  *) echo "chromium --version says \"$version\", not Chromium's version" >&2; exit 1 ;;
esac

build=${QOR4_BUILD_DIR:-build/ci} # the test command's build, in CI
cmake --preset ci -B "$build" >/dev/null
cmake --build "$build" --target qor4_eval
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
check=tests/eval_checks/page_check.py
/usr/bin/python3 "$check" log "$scratch/results.log"
"$build/eval/qor4_eval" report --html "$scratch/report.html" "$scratch/results.log" >/dev/null

sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox) # Chromium refuses to run as root with it
mkdir "$scratch/profile"
timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$scratch/profile" "${sandbox[@]}" --hide-scrollbars --window-size=1280,2400 \
  --screenshot="$scratch/page.png" "file://$scratch/report.html" >"$scratch/chromium.log" 2>&1 || {
  cat "$scratch/chromium.log" >&2
  exit 1
}
/usr/bin/python3 "$check" pixels "$scratch/page.png"

# matplotlib hidden behind a package of that name that cannot be imported.
mkdir -p "$scratch/hide/matplotlib"
echo 'raise ModuleNotFoundError("No module named matplotlib", name="matplotlib")' \
  >"$scratch/hide/matplotlib/__init__.py"
PYTHONPATH=$scratch/hide "$build/eval/qor4_eval" report --html "$scratch/bare.html" \
  "$scratch/results.log" >/dev/null
grep -q "matplotlib is not installed" "$scratch/bare.html" || {
  echo "the page without matplotlib does not say that matplotlib is not installed" >&2
  exit 1
}
if grep -q "data:image/svg" "$scratch/bare.html"; then
  echo "the page without matplotlib holds a picture" >&2
  exit 1
fi
echo "eval page: the DET is drawn in Chromium; without matplotlib the page says why"
