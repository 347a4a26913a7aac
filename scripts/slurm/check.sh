#!/usr/bin/env bash
# check.sh BATCH ENROLL MATCH
# Checks qor4-sbatch on the running cluster that SLURM_CONF names (local-cluster.sh up), with the
# qor4_batch BATCH and the programs ENROLL and MATCH:
#   options     the options qor4-sbatch sets itself are refused after --, and bad usage submits
#               nothing;
#   comparison  a 10,000-line manifest (make-workload.sh) run by `qor4-sbatch --tasks 4 --wait`
#               gives every status and every file's bytes of the same lines run one after another
#               as processes, ends with exit 5 (some of the lines fail, as qor4_batch's would),
#               puts nothing but their effects into the working directory, and its
#               replay job carries --no-requeue and --kill-on-invalid-dep and starts after the
#               last measuring task;
#   stdin       a manifest read from standard input gives the same statuses and files;
#   failed task a measuring task that fails ends `--wait` with 3 and a message naming the task and
#               its output file, applies nothing and leaves no replay job behind; the work folder
#               defaults to a new one under $HOME/.cache/qor4;
#   stopped     a measuring task cancelled or killed while it runs ends `--wait` with 3; a replay
#               cancelled (SIGTERM, as at a time limit) ends it with its qor4_batch's exit status,
#               one killed outright with 4 and a message that it left none.
# QOR4_SBATCH names the qor4-sbatch to check (default the one beside this script). Prints the time
# of each phase. Exits 1 when any check failed.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: check.sh BATCH ENROLL MATCH" >&2; exit 1; }
[ -n "${SLURM_CONF:-}" ] || { echo "check.sh: SLURM_CONF names no cluster" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
batch=$(absolute "$1") enroll=$(absolute "$2") match=$(absolute "$3")
sbatch_command=$(absolute "${QOR4_SBATCH:-$here/qor4-sbatch}")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# The exit status qor4_batch gives for the statuses in file $1: 0 when every line ended 0, else 5.
batch_exit() { if awk -F'\t' '$2 != 0 { found = 1 } END { exit !found }' "$1"; then echo 5; else echo 0; fi; }

echo "== options"
: >"$scratch/empty.tsv"
# Each case: the arguments after the manifest; every one is refused before anything is submitted.
refused=(
  "-- --array=0-3" "-- --arr=1" "-- -a 0-1" "-- --dependency=afterok:1" "-- -d singleton"
  "-- --output=x.out" "-- -o x.out" "-- -ox.out" "-- -vo x.out" "-- --error=e" "-- --chdir=/"
  "-- -D /" "-- --wait" "-- -W" "-- --wrap=true" "-- --requeue" "-- --kill-on-invalid-dep=no"
)
for case in "${refused[@]}"; do
  read -r -a extra <<<"$case"
  status=0
  "$sbatch_command" --work "$scratch/refused" --batch "$batch" "$scratch/empty.tsv" "${extra[@]}" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 1 ] || fail "qor4-sbatch MANIFEST $case: exit status $status, expected 1"
  grep -q "cannot be passed to sbatch" "$scratch/err" || fail "qor4-sbatch MANIFEST $case: $(cat "$scratch/err")"
  [ ! -e "$scratch/refused" ] || fail "qor4-sbatch MANIFEST $case made its work folder"
done
# Options that only look like refused ones pass the check (here to sbatch's own -h, which lists
# its options and submits nothing, so that qor4-sbatch then fails to read a job id).
for case in "-J data" "-Jdata" "--job-name=array" "--comment=--output" "-p local" "--wait-all-nodes=0"; do
  read -r -a extra <<<"$case"
  "$sbatch_command" --work "$scratch/passed" --batch "$batch" "$scratch/empty.tsv" -- \
    "${extra[@]}" --test-only >"$scratch/out" 2>"$scratch/err" || true
  if grep -q "cannot be passed to sbatch" "$scratch/err"; then
    fail "qor4-sbatch MANIFEST -- $case was refused: $(cat "$scratch/err")"
  fi
  rm -rf "$scratch/passed"
done
usage_errors=("" "--tasks 0 MANIFEST" "--tasks x MANIFEST" "--tasks MANIFEST" "--frobnicate MANIFEST"
  "MANIFEST MANIFEST" "-- MANIFEST")
for case in "${usage_errors[@]}"; do
  read -r -a arguments <<<"${case//MANIFEST/$scratch/empty.tsv}"
  status=0
  "$sbatch_command" --work "$scratch/usage" --batch "$batch" "${arguments[@]}" >"$scratch/out" \
    2>"$scratch/err" || status=$?
  [ "$status" -eq 1 ] || fail "qor4-sbatch $case: exit status $status, expected 1"
  [ ! -e "$scratch/usage" ] || fail "qor4-sbatch $case made its work folder"
done
status=0
"$sbatch_command" --help >"$scratch/out" || status=$?
{ [ "$status" -eq 0 ] && grep -q '^usage: qor4-sbatch' "$scratch/out"; } || fail "qor4-sbatch --help"

echo "== comparison with the lines run as processes"
bash "$here/make-workload.sh" "$scratch/pristine" "$scratch/manifest.tsv" 10000
cp -a "$scratch/pristine" "$scratch/processes"
cp -a "$scratch/pristine" "$scratch/cluster"
started=$(now)
(cd "$scratch/processes" && bash "$here/run-as-processes.sh" "$enroll" "$match" \
  "$scratch/manifest.tsv" >"$scratch/processes.statuses")
echo "lines run as processes: $(seconds "$started" "$(now)") s"
started=$(now)
status=0
(cd "$scratch/cluster" && "$sbatch_command" --tasks 4 --work "$scratch/work" --batch "$batch" \
  --wait "$scratch/manifest.tsv" >"$scratch/cluster.statuses" 2>"$scratch/cluster.err") ||
  status=$?
finished=$(now)
echo "qor4-sbatch --tasks 4 --wait: $(seconds "$started" "$finished") s"
sed 's/^/  /' "$scratch/cluster.err"
# Some lines of the workload fail (every status is among them): qor4_batch's exit 5 comes through.
[ "$status" -eq "$(batch_exit "$scratch/processes.statuses")" ] ||
  fail "qor4-sbatch --wait ended with $status, expected $(batch_exit "$scratch/processes.statuses")"
lines=$(wc -l <"$scratch/processes.statuses")
[ "$lines" -eq 10000 ] || fail "the reference run printed $lines statuses, not 10,000"
for expected in 0 1 2 3 4 5 6 7 8; do
  grep -q "	$expected\$" "$scratch/processes.statuses" ||
    fail "no line of the workload ends with status $expected"
done
cmp "$scratch/processes.statuses" "$scratch/cluster.statuses" ||
  fail "the statuses differ: diff $scratch/processes.statuses $scratch/cluster.statuses"
diff -r --no-dereference "$scratch/processes" "$scratch/cluster" >"$scratch/tree.diff" ||
  fail "the files differ: $(head -20 "$scratch/tree.diff")"
cmp -s "$scratch/pristine/log/a.log" "$scratch/cluster/log/a.log" &&
  fail "log/a.log is unchanged: the replay applied nothing"

# The phases, as the jobs recorded them (start and end of each task and of the replay).
first_start=$(cat "$scratch"/work/measure-*.time | awk 'NR == 1 || $1 < m { m = $1 } END { print m }')
last_end=$(cat "$scratch"/work/measure-*.time | awk '$2 > m { m = $2 } END { print m }')
read -r replay_start replay_end <"$scratch/work/replay.time"
echo "phases: submission to the first task's start $(seconds "$started" "$first_start") s," \
  "measuring (first task's start to last task's end) $(seconds "$first_start" "$last_end") s," \
  "to the replay's start $(seconds "$last_end" "$replay_start") s," \
  "replay $(seconds "$replay_start" "$replay_end") s," \
  "to qor4-sbatch's end $(seconds "$replay_end" "$finished") s"
awk -v a="$replay_start" -v b="$last_end" 'BEGIN { exit !(a >= b) }' ||
  fail "the replay started before the last measuring task had ended"
arrays=$(grep -c '^measure ' "$scratch/work/jobs")
max_array_size=$(scontrol show config | sed -n 's/^MaxArraySize *= *//p')
[ "$arrays" -eq $(((4 + max_array_size - 1) / max_array_size)) ] ||
  fail "4 tasks with MaxArraySize $max_array_size went into $arrays arrays"
replay_job=$(sed -n 's/^replay //p' "$scratch/work/jobs")
record=$(scontrol show job "$replay_job")
grep -q 'Requeue=0' <<<"$record" || fail "the replay job may be requeued"
grep -q 'KillOInInvalidDependent=Yes' <<<"$record" || fail "the replay job lacks --kill-on-invalid-dep"

echo "== a manifest on standard input"
head -300 "$scratch/manifest.tsv" >"$scratch/short.tsv"
cp -a "$scratch/pristine" "$scratch/short-processes"
cp -a "$scratch/pristine" "$scratch/short-cluster"
(cd "$scratch/short-processes" && bash "$here/run-as-processes.sh" "$enroll" "$match" \
  "$scratch/short.tsv" >"$scratch/short-processes.statuses")
status=0
(cd "$scratch/short-cluster" && "$sbatch_command" --tasks 2 --work "$scratch/short-work" \
  --batch "$batch" --wait - <"$scratch/short.tsv" >"$scratch/short-cluster.statuses" \
  2>"$scratch/short-cluster.err") || status=$?
[ "$status" -eq "$(batch_exit "$scratch/short-processes.statuses")" ] ||
  fail "qor4-sbatch --wait - ended with $status: $(cat "$scratch/short-cluster.err")"
cmp -s "$scratch/short-processes.statuses" "$scratch/short-cluster.statuses" ||
  fail "a manifest on standard input: the statuses differ"
diff -r --no-dereference "$scratch/short-processes" "$scratch/short-cluster" >/dev/null ||
  fail "a manifest on standard input: the files differ"
cmp -s "$scratch/short.tsv" "$scratch/short-work/manifest" ||
  fail "a manifest on standard input is not kept in the work folder"

echo "== a failed measuring task"
# A qor4_batch that fails in the last shard and is itself otherwise.
cat >"$scratch/failing-batch" <<SCRIPT
#!/bin/bash
if [ "\$1" = measure ] && [ "\$3" = 3/4 ]; then
  echo "shard 3 fails here" >&2
  exit 2
fi
exec $(printf %q "$batch") "\$@"
SCRIPT
chmod +x "$scratch/failing-batch"
cp -a "$scratch/pristine" "$scratch/failed"
mkdir "$scratch/home"
status=0
(cd "$scratch/failed" && HOME=$scratch/home "$sbatch_command" --tasks 4 \
  --batch "$scratch/failing-batch" --wait "$scratch/manifest.tsv" >"$scratch/failed.statuses" \
  2>"$scratch/failed.err") || status=$?
sed 's/^/  /' "$scratch/failed.err"
[ "$status" -eq 3 ] || fail "a failed measuring task: exit status $status, expected 3"
[ ! -s "$scratch/failed.statuses" ] || fail "a failed measuring task: statuses printed"
diff -r --no-dereference "$scratch/pristine" "$scratch/failed" >/dev/null ||
  fail "a failed measuring task: the working directory changed"
shopt -s nullglob
works=("$scratch"/home/.cache/qor4/*/)
shopt -u nullglob
if [ ${#works[@]} -ne 1 ]; then
  fail "expected one work folder under HOME/.cache/qor4, found ${#works[@]}"
else
  named=$(sed -n 's/.*measuring task \([0-9_]*\) (shard 3) failed with exit status 2; its output: //p' \
    "$scratch/failed.err")
  { [ -n "$named" ] && [ -f "$named" ] && [[ $named == "${works[0]}"* ]] &&
    grep -q "shard 3 fails here" "$named"; } ||
    fail "the message names no output file of the failed task in the work folder: [$named]"
  replay_job=$(sed -n 's/^replay //p' "${works[0]}/jobs")
  pending=$(squeue -h -j "$replay_job" -o %T 2>/dev/null || true)
  [ -z "$pending" ] || fail "the replay job is still $pending after a failed task"
fi

echo "== stopped jobs"
# A qor4_batch that lingers, until it is stopped, in the job that the file slow-phase names:
# "measure" for the measuring task of shard 1 of 2, "replay" for the replay. It notes the pids of
# the job's script and of itself in slow-pids.
cat >"$scratch/slow-batch" <<SCRIPT
#!/bin/bash
if [ "\$1" = measure ]; then phase=measure; else phase=replay; fi
if [ "\$phase" = "\$(cat $(printf %q "$scratch/slow-phase"))" ] &&
  { [ "\$phase" = replay ] || [ "\$3" = 1/2 ]; }; then
  echo "\$PPID \$\$" >$(printf %q "$scratch/slow-pids.part")
  mv $(printf %q "$scratch/slow-pids.part") $(printf %q "$scratch/slow-pids")
  exec sleep 300
fi
exec $(printf %q "$batch") "\$@"
SCRIPT
chmod +x "$scratch/slow-batch"
# stopped PHASE HOW EXPECTED-STATUS MESSAGE: runs qor4-sbatch --wait with that phase held up and,
# once it lingers, stops it: HOW "cancel" cancels its job (Slurm sends SIGTERM, as at a time
# limit), "kill" kills the job's script and qor4_batch outright (as a lost node or the kernel
# would). Checks the exit status, the message, that nothing was printed on standard output, and
# (for a measuring task) that nothing was applied.
stopped() {
  local phase=$1 how=$2 expected=$3 message=$4 work=$scratch/stopped-$1-$2 i pids
  echo "$phase" >"$scratch/slow-phase"
  rm -rf "$scratch/stopped" "$scratch/slow-pids"
  cp -a "$scratch/pristine" "$scratch/stopped"
  (cd "$scratch/stopped" && exec "$sbatch_command" --tasks 2 --work "$work" \
    --batch "$scratch/slow-batch" --wait "$scratch/short.tsv" >"$scratch/stopped.statuses" \
    2>"$scratch/stopped.err") &
  local waiting=$!
  for ((i = 0; i < 300; i++)); do
    [ ! -f "$scratch/slow-pids" ] || break
    sleep 0.1
  done
  if [ ! -f "$scratch/slow-pids" ]; then
    fail "$phase stopped by $how: the job never ran"
    kill "$waiting" 2>/dev/null || true
    wait "$waiting" || true
    [ ! -f "$work/jobs" ] || cut -d' ' -f2 "$work/jobs" | xargs -r scancel 2>/dev/null || true
    return
  fi
  read -r -a pids <"$scratch/slow-pids"
  if [ "$how" = kill ]; then
    kill -KILL "${pids[@]}"
  elif [ "$phase" = measure ]; then
    scancel "$(sed -n 's/^measure \([0-9]*\) 0 .*/\1_1/p' "$work/jobs")"
  else
    scancel "$(sed -n 's/^replay //p' "$work/jobs")"
  fi
  local status=0
  wait "$waiting" || status=$?
  grep -v -e '^qor4-sbatch: measuring job' -e '^qor4-sbatch: replay job' \
    "$scratch/stopped.err" | sed 's/^/  /'
  [ "$status" -eq "$expected" ] || fail "$phase stopped by $how: exit status $status, expected $expected"
  grep -q "$message" "$scratch/stopped.err" || fail "$phase stopped by $how: no message '$message'"
  [ ! -s "$scratch/stopped.statuses" ] || fail "$phase stopped by $how: statuses printed"
  if [ "$phase" = measure ]; then
    diff -r --no-dereference "$scratch/pristine" "$scratch/stopped" >/dev/null ||
      fail "$phase stopped by $how: the working directory changed"
  fi
}
stopped measure cancel 3 'measuring task [0-9]*_1 (shard 1) failed with exit status 143'
stopped measure kill 3 'measuring task [0-9]*_1 (shard 1) ended without an exit status'
# A replay stopped by SIGTERM ends as its qor4_batch did (here, killed by that signal).
stopped replay cancel 143 'CANCELLED'
stopped replay kill 4 'the replay job [0-9]* ended without an exit status'

if [ $failures -ne 0 ]; then
  echo "check.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "check.sh: all checks passed"
