#!/bin/bash
# replay-job.sh WORK BATCH MANIFEST TASKS [--resume]: the replay job of qor4-sbatch. Runs the
# manifest's lines in order with the tables of the TASKS shards and the journal WORK/journal, and
# appends the statuses to WORK/statuses, so that a resumed replay (--resume, passed on to
# qor4_batch) keeps those of the run it continues; a line's last status there is its final one.
# Records qor4_batch's exit status in WORK/replay.status (written last, under a temporary name)
# and its start and end in WORK/replay.time. Exit status 5 (every line ran, some did not end 0)
# is recorded but ends the job with 0, so that the job is COMPLETED and afterok dependents run.
# When a time limit or a cancel stops qor4_batch with SIGTERM (between two lines), this script
# only notes the signal and still records its exit status.
set -u
trap 'true' TERM INT HUP
if [ $# -lt 4 ] || [ $# -gt 5 ] || { [ $# -eq 5 ] && [ "$5" != --resume ]; }; then
  echo "usage: sbatch replay-job.sh WORK BATCH MANIFEST TASKS [--resume]" >&2
  exit 2
fi
work=$1 batch=$2 manifest=$3 tasks=$4
shift 4
options=(--journal "$work/journal")
[ $# -eq 0 ] || options+=(--resume)
for ((shard = 0; shard < tasks; shard++)); do
  options+=(--table "$work/table.$shard")
done
started=$(date +%s.%N)
status=0
"$batch" ${options[@]+"${options[@]}"} "$manifest" >>"$work/statuses" || status=$?
echo "$started $(date +%s.%N)" >"$work/replay.time"
echo "$status" >"$work/replay.status.part" &&
  mv -- "$work/replay.status.part" "$work/replay.status"
[ "$status" -ne 5 ] || exit 0
exit "$status"
