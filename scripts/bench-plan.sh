#!/usr/bin/env bash
# bench-plan.sh [RUNS [SUBJECTS]]: qor4_eval plan writing an all-against-all manifest, against
# the plain tools writing as many bytes. Makes a tree of SUBJECTS (default 1,000) folders of 10
# empty .tif files (plan reads no image) in a temporary folder (under TMPDIR), and times in RUNS
# rounds (default 5), side by side, each writing a fresh file beside the tree:
#   plan  qor4_eval plan --pairs all > FILE (10,000 images: 100 million lines)
#   dd    dd if=/dev/zero of=FILE bs=1M, the manifest's size
#   cat   cat MANIFEST > FILE, the manifest copied from the page cache
# Prints each run, the medians, plan's time over dd's and cat's, and plan's peak memory. The
# program is $QOR4_EVAL, else the release build's (cmake --preset release, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
subjects=${2:-1000}

if [ -z "${QOR4_EVAL:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release --target qor4_eval
  QOR4_EVAL=$PWD/build/release/eval/qor4_eval
fi
[ -x /usr/bin/time ] || scripts/ensure-packages.sh time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for ((s = 1; s <= subjects; ++s)); do
  folder=$(printf 'img/s%04d' "$s")
  mkdir -p "$folder"
  for i in 0 1 2 3 4 5 6 7 8 9; do
    : >"$folder/$i.tif"
  done
done
"$QOR4_EVAL" plan --images img --templates tpl --config cfg --log run.log >manifest.tsv 2>/dev/null
bytes=$(stat -c %s manifest.tsv)
lines=$(wc -l <manifest.tsv)
echo "bench-plan: $((subjects * 10)) images, $lines lines, $bytes bytes"

# time_one NAME COMMAND...: seconds and peak kilobytes of one run, appended to NAME.times.
time_one() {
  local name=$1
  shift
  sync -f . # each run starts with no dirty pages of the run before
  /usr/bin/time -f '%e %M' -o "$name.time" "$@"
  cat "$name.time" >>"$name.times"
  rm -f out.tsv
}
for ((round = 1; round <= runs; ++round)); do
  # shellcheck disable=SC2016 # the inner shell expands $0, the program or byte count given it
  time_one plan sh -c '"$0" plan --images img --templates tpl --config cfg --log run.log \
    >out.tsv 2>/dev/null' "$QOR4_EVAL"
  # shellcheck disable=SC2016
  time_one dd sh -c 'dd if=/dev/zero of=out.tsv bs=1M count="$0" iflag=count_bytes \
    2>/dev/null' "$bytes"
  time_one cat sh -c 'cat manifest.tsv >out.tsv'
  echo "round $round: plan $(cut -d' ' -f1 plan.time) s, dd $(cut -d' ' -f1 dd.time) s," \
    "cat $(cut -d' ' -f1 cat.time) s"
done

median() { # FILE COLUMN
  sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
plan=$(median plan.times 1)
dd=$(median dd.times 1)
cat=$(median cat.times 1)
echo "median of $runs: plan $plan s, dd $dd s, cat $cat s"
awk -v p="$plan" -v d="$dd" -v c="$cat" \
  'BEGIN { if (d > 0 && c > 0) printf "plan / dd %.2f, plan / cat %.2f\n", p / d, p / c }'
echo "plan's peak memory: $(median plan.times 2) KiB (median)"
