#!/bin/bash
# measure-job.sh WORK BATCH MANIFEST TASKS BASE: one task of a measuring array of qor4-sbatch.
# Measures shard BASE + SLURM_ARRAY_TASK_ID of TASKS into WORK/table.K and records its exit status
# in WORK/measure-K.status (written last, under a temporary name: the cluster may keep no
# accounting, and a task that never ran leaves none) and its start and end in WORK/measure-K.time.
# A cancel or a time limit stops qor4_batch; this script only notes the signal and still records.
set -u
trap 'true' TERM INT HUP
if [ $# -ne 5 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=... measure-job.sh WORK BATCH MANIFEST TASKS BASE" >&2
  exit 2
fi
work=$1 batch=$2 manifest=$3 tasks=$4
shard=$(($5 + SLURM_ARRAY_TASK_ID))
started=$(date +%s.%N)
status=0
"$batch" measure --shard "$shard/$tasks" --output "$work/table.$shard" "$manifest" || status=$?
echo "$started $(date +%s.%N)" >"$work/measure-$shard.time"
echo "$status" >"$work/measure-$shard.status.part" &&
  mv -- "$work/measure-$shard.status.part" "$work/measure-$shard.status"
exit "$status"
