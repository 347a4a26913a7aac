#!/usr/bin/env bash
# measure-overhead.sh BATCH [LINES] [ROUNDS]
# What a small batch costs through qor4-sbatch: the LINES-line workload of make-workload.sh
# (default 1,000) run by `qor4_batch` here and by `qor4-sbatch --tasks 1 --wait` on the running
# cluster that SLURM_CONF names, taking turns ROUNDS times (default 5), each in a fresh copy of the
# workload's folder. Prints the median wall time of each and their ratio, in one run so that both
# see the same load, and checks that the two printed the same statuses.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: measure-overhead.sh BATCH [LINES] [ROUNDS]" >&2; exit 1; }
[ -n "${SLURM_CONF:-}" ] || { echo "measure-overhead: SLURM_CONF names no cluster" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
batch=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
lines=${2:-1000}
rounds=${3:-5}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
bash "$here/make-workload.sh" "$scratch/pristine" "$scratch/manifest.tsv" "$lines" >/dev/null

# run HOW ROUND: one run in a fresh copy; appends its seconds to times.HOW.
run() {
  local how=$1 started finished status=0
  rm -rf "$scratch/tree" "$scratch/work"
  cp -a "$scratch/pristine" "$scratch/tree"
  started=$(now)
  if [ "$how" = local ]; then
    (cd "$scratch/tree" && "$batch" "$scratch/manifest.tsv" >"$scratch/statuses.$how") ||
      status=$?
  else
    (cd "$scratch/tree" && "$here/qor4-sbatch" --tasks 1 --work "$scratch/work" --batch "$batch" \
      --wait "$scratch/manifest.tsv" >"$scratch/statuses.$how" 2>"$scratch/err") || status=$?
  fi
  finished=$(now)
  # 5 is a run of every line in which some line did not end 0.
  if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then
    cat "$scratch/err" 2>/dev/null >&2 || true
    echo "measure-overhead: the $how run ended with $status" >&2
    exit 1
  fi
  awk -v a="$started" -v b="$finished" 'BEGIN { printf "%.3f\n", b - a }' >>"$scratch/times.$how"
}
for ((round = 1; round <= rounds; round++)); do
  run local
  run cluster
  cmp -s "$scratch/statuses.local" "$scratch/statuses.cluster" ||
    { echo "measure-overhead: the statuses differ" >&2; exit 1; }
done

median() { # FILE
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
local_median=$(median "$scratch/times.local")
cluster_median=$(median "$scratch/times.cluster")
echo "$lines lines, $rounds rounds, medians: qor4_batch here $local_median s," \
  "qor4-sbatch --tasks 1 --wait $cluster_median s," \
  "ratio $(awk -v a="$cluster_median" -v b="$local_median" 'BEGIN { printf "%.0f", a / b }')x," \
  "difference $(awk -v a="$cluster_median" -v b="$local_median" 'BEGIN { printf "%.2f", a - b }') s"
