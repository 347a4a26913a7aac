#!/usr/bin/env bash
# measure-scaling.sh BATCH [IMAGES] [ROUNDS] [TASKS...]
# Times the phases of qor4-sbatch on the running cluster that SLURM_CONF names: IMAGES distinct
# 640x640 images (default 16,000; 400 KiB each, in a scratch folder), a manifest that enrols each
# and matches each against the template of the next, and `qor4-sbatch --tasks T --wait` for every
# T of TASKS (default 1 2 4 8) with one CPU per job (-c 1, so qor4_batch runs one thread per task
# and the tasks alone spread the measuring). The task counts take turns, ROUNDS times (default 3),
# and each phase's median is printed as a Markdown table:
#   queue      qor4-sbatch's start to the first task's start (submission and scheduling)
#   measuring  the first task's start to the last task's end (as the tasks record them)
#   slowest    the longest single task
#   to replay  the last task's end to the replay's start (the dependency's release)
#   replay     the replay job's qor4_batch run
#   total      qor4-sbatch --wait from start to end
# The images are read from the page cache after the first round. The statuses of every run are
# compared with those of the first.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: measure-scaling.sh BATCH [IMAGES] [ROUNDS] [TASKS...]" >&2; exit 1; }
[ -n "${SLURM_CONF:-}" ] || { echo "measure-scaling: SLURM_CONF names no cluster" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
batch=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
images=${2:-16000}
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
task_counts=("$@")
[ ${#task_counts[@]} -gt 0 ] || task_counts=(1 2 4 8)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }

mkdir -p "$scratch/tree/img" "$scratch/tree/tpl"
: >"$scratch/tree/qor4.conf"
# Uniform images of gray levels 1 to 250 in turn, one strip after a little-endian directory.
(cd "$scratch/tree" && perl -e '
  my ($count) = @ARGV;
  my @entries = ([256, 3, 640], [257, 3, 640], [258, 3, 8], [259, 3, 1], [262, 3, 1],
    [273, 4, 8 + 2 + 9 * 12 + 4], [277, 3, 1], [278, 3, 640], [279, 4, 640 * 640]);
  my $header = pack("a2 v V v", "II", 42, 8, scalar @entries);
  $header .= pack("v v V V", $$_[0], $$_[1], 1, $$_[2]) for @entries;
  $header .= pack("V", 0);
  for my $k (0 .. $count - 1) {
    open(my $out, ">:raw", "img/$k.tif") or die "img/$k.tif: $!";
    print $out $header, chr(1 + $k % 250) x (640 * 640) or die "img/$k.tif: $!";
    close($out) or die "img/$k.tif: $!";
  }
' "$images")
awk -v n="$images" 'BEGIN {
  for (k = 0; k < n; k++) print "enroll\timg/" k ".tif\ttpl/" k ".tpl\tqor4.conf\tenrol.log"
  for (k = 0; k < n; k++) print "match\timg/" k ".tif\ttpl/" (k + 1) % n ".tpl\tqor4.conf\tmatch.log"
}' >"$scratch/manifest.tsv"
echo "workload: $images images of 640x640, $((2 * images)) lines; tasks ${task_counts[*]}, $rounds rounds"

# run TASKS ROUND: one qor4-sbatch --wait, from no templates and no logs (the lines write nothing
# else); appends the phases to phases.TASKS.
run() {
  local tasks=$1 round=$2 work=$scratch/work.$1.$2 started finished
  rm -rf "$scratch/tree/tpl" "$scratch/tree/enrol.log" "$scratch/tree/match.log"
  mkdir "$scratch/tree/tpl"
  started=$(now)
  (cd "$scratch/tree" && "$here/qor4-sbatch" --tasks "$tasks" --work "$work" --batch "$batch" \
    --wait "$scratch/manifest.tsv" -- -c 1 >"$scratch/statuses" 2>"$scratch/err") || {
    cat "$scratch/err" >&2
    echo "measure-scaling: qor4-sbatch --tasks $tasks failed" >&2
    exit 1
  }
  finished=$(now)
  if [ -f "$scratch/statuses.first" ]; then
    cmp -s "$scratch/statuses" "$scratch/statuses.first" ||
      { echo "measure-scaling: the statuses changed with --tasks $tasks" >&2; exit 1; }
  else
    cp "$scratch/statuses" "$scratch/statuses.first"
  fi
  cat "$work"/measure-*.time | awk -v started="$started" -v finished="$finished" \
    -v replay="$(cat "$work/replay.time")" '
    NR == 1 || $1 < first { first = $1 }
    $2 > last { last = $2 }
    $2 - $1 > slowest { slowest = $2 - $1 }
    END {
      split(replay, r, " ")
      printf "%.3f %.3f %.3f %.3f %.3f %.3f\n", first - started, last - first, slowest,
        r[1] - last, r[2] - r[1], finished - started
    }' >>"$scratch/phases.$tasks"
  rm -rf "$work"
}
for ((round = 1; round <= rounds; round++)); do
  for tasks in "${task_counts[@]}"; do
    run "$tasks" "$round"
  done
done

median() { # FILE COLUMN
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "| tasks | queue (s) | measuring (s) | slowest task (s) | to replay (s) | replay (s) | total (s) |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
for tasks in "${task_counts[@]}"; do
  row="| $tasks"
  for column in 1 2 3 4 5 6; do
    row+=" | $(median "$scratch/phases.$tasks" "$column")"
  done
  echo "$row |"
done
