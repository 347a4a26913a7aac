#!/usr/bin/env bash
# check.sh BATCH ENROLL MATCH
# Checks qor4-sbatch on the running cluster that SLURM_CONF names (local-cluster.sh up), with the
# qor4_batch BATCH and the programs ENROLL and MATCH:
#   bash 4.0    no expansion of an array in qor4-sbatch or its job scripts that fails under set -u
#               on bash before 4.4 when the array is empty;
#   options     the options qor4-sbatch sets itself are refused after --, and bad usage submits
#               nothing;
#   comparison  a 10,000-line manifest (make-workload.sh) run by `qor4-sbatch --tasks 4 --wait`
#               gives every status and every file's bytes of the same lines run one after another
#               as processes and the exit status of qor4_batch run here, puts nothing but their
#               effects into the working directory, and its replay job carries --no-requeue and
#               --kill-on-invalid-dep and starts after the last measuring task;
#   names       work folders whose paths hold Slurm's pattern characters % and \, and a manifest
#               named -short.tsv (after --, and as ./-short.tsv), give the same statuses and files;
#               a default work folder is gone after the --wait, a named one stays;
#   claim       of several submissions started at once with one new --work, one is accepted;
#   stdin       a manifest read from standard input gives the same statuses and files, and is
#               kept in the default work folder with --keep-work;
#   exit 5      a replay whose qor4_batch exits 5 ends COMPLETED, `--wait` exits 5 and the
#               default work folder is removed; one that exits 2 ends FAILED and `--wait` exits 2;
#   failed task a measuring task that fails ends `--wait` with 3 and a message naming the task and
#               its output file, applies nothing and leaves no replay job behind; the work folder
#               defaults to a new one under $HOME/.cache/qor4 and stays; once the shard is
#               measured by hand, `--resume DIR --wait` gives the statuses and files;
#   stopped     a measuring task cancelled or killed while it runs ends `--wait` with 3; a replay
#               cancelled (SIGTERM, as at a time limit) ends it with its qor4_batch's exit status,
#               one killed outright with 4 and a message that it left none; a replay stopped
#               part-way and resumed with `--resume DIR --wait` prints every line's final status
#               and leaves the files of an uninterrupted run.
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
# batch_here MANIFEST: the exit status of qor4_batch run here on MANIFEST, in a copy of pristine.
batch_here() {
  local status=0
  rm -rf "$scratch/here"
  cp -a "$scratch/pristine" "$scratch/here"
  (cd "$scratch/here" && "$batch" "$1" >/dev/null 2>&1) || status=$?
  echo "$status"
}
# like_processes WHAT FOLDER STATUSES: FOLDER and the STATUSES printed are those of the short
# manifest's lines run as processes.
like_processes() {
  cmp -s "$scratch/short-processes.statuses" "$3" || fail "$1: the statuses differ"
  diff -r --no-dereference "$scratch/short-processes" "$2" >/dev/null || fail "$1: the files differ"
}
# resumed_like_processes WHAT WORK NAME: `qor4-sbatch --resume WORK --wait`, run from /, exits
# as qor4_batch run here did and leaves the statuses and files of the manifest's lines run as
# processes (its statuses in NAME.statuses and its messages in NAME.err, its files in the folder
# NAME, all in scratch).
resumed_like_processes() {
  local status=0
  (cd / && "$sbatch_command" --resume "$2" --wait >"$scratch/$3.statuses" 2>"$scratch/$3.err") ||
    status=$?
  [ "$status" -eq "$local_status" ] || fail "$1: exit status $status: $(cat "$scratch/$3.err")"
  cmp -s "$scratch/processes.statuses" "$scratch/$3.statuses" || fail "$1: the statuses differ"
  diff -r --no-dereference "$scratch/processes" "$scratch/$3" >/dev/null ||
    fail "$1: the files differ"
}
# default_work_folders HOME: the work folders under HOME/.cache/qor4, one a line.
default_work_folders() { find "$1/.cache/qor4" -mindepth 1 -maxdepth 1 -type d 2>/dev/null || true; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# The exit status qor4_batch gives for the statuses in file $1: 0 when every line ended 0, else 5.

echo "== bash before 4.4"
# There, "${a[@]}" of an empty array is an unbound variable under set -u; ${a[@]+"${a[@]}"} is not.
# The job scripts that sbatch_command runs: installed beside it, or in the sources.
jobs_dir=$(dirname "$sbatch_command")/../libexec/qor4
[ -d "$jobs_dir" ] || jobs_dir=$(dirname "$sbatch_command")
for script in "$sbatch_command" "$jobs_dir"/measure-job.sh "$jobs_dir"/replay-job.sh; do
  if unguarded=$(grep -n -v '^[[:space:]]*#' "$script" | grep -P '(?<!\+")\$\{\w+\[[@*]\]\}'); then
    fail "$script expands arrays that fail when empty on bash before 4.4: $unguarded"
  fi
done

echo "== options"
: >"$scratch/empty.tsv"
# Each case: the arguments after the manifest; every one is refused before anything is submitted.
refused=(
  "-- --array=0-3" "-- --arr=1" "-- -a 0-1" "-- --dependency=afterok:1" "-- -d singleton"
  "-- --output=x.out" "-- -o x.out" "-- -ox.out" "-- -vo x.out" "-- --error=e" "-- --chdir=/"
  "-- -D /" "-- --wait" "-- -W" "-- --wrap=true" "-- --requeue" "-- --kill-on-invalid-dep=no"
  "-- --open-mode=truncate"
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
  "MANIFEST MANIFEST" "--" "-- MANIFEST MANIFEST" "--resume" "--resume DIR MANIFEST"
  "--resume DIR --tasks 2" "--resume DIR --keep-work")
for case in "${usage_errors[@]}"; do
  case=${case//MANIFEST/$scratch/empty.tsv}
  read -r -a arguments <<<"${case//DIR/$scratch/usage}"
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
local_status=$(batch_here "$scratch/manifest.tsv")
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
[ "$status" -eq "$local_status" ] ||
  fail "qor4-sbatch --wait ended with $status, qor4_batch here with $local_status"
# Every line but the empty ones and the comments is a run and gets one status.
runs=$(LC_ALL=C awk '$0 != "" && $0 != "\r" && substr($0, 1, 1) != "#"' "$scratch/manifest.tsv" | wc -l)
lines=$(wc -l <"$scratch/processes.statuses")
[ "$lines" -eq "$runs" ] || fail "the reference run printed $lines statuses, not $runs"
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
short_status=$(batch_here "$scratch/short.tsv")
cp -a "$scratch/pristine" "$scratch/short-processes"
(cd "$scratch/short-processes" && bash "$here/run-as-processes.sh" "$enroll" "$match" \
  "$scratch/short.tsv" >"$scratch/short-processes.statuses")
cp -a "$scratch/pristine" "$scratch/short-cluster"
mkdir "$scratch/home-stdin"
status=0
(cd "$scratch/short-cluster" && HOME=$scratch/home-stdin "$sbatch_command" --tasks 2 --keep-work \
  --batch "$batch" --wait - <"$scratch/short.tsv" >"$scratch/short-cluster.statuses" \
  2>"$scratch/short-cluster.err") || status=$?
[ "$status" -eq "$short_status" ] ||
  fail "qor4-sbatch --wait - ended with $status: $(cat "$scratch/short-cluster.err")"
like_processes "a manifest on standard input" "$scratch/short-cluster" "$scratch/short-cluster.statuses"
kept=$(default_work_folders "$scratch/home-stdin")
cmp -s "$scratch/short.tsv" "$kept/manifest" ||
  fail "a manifest on standard input is not kept in the work folder ($kept) with --keep-work"

echo "== names with Slurm's patterns, a manifest named -short.tsv"
# A default work folder under a HOME whose path holds % patterns (doubled % included), with the
# manifest after --; then a named work folder whose path holds a backslash, where Slurm expands
# no pattern, with the manifest as ./-short.tsv.
mkdir "$scratch/home%A_%a%%x"
for form in default named; do
  rm -rf "$scratch/names"
  cp -a "$scratch/pristine" "$scratch/names"
  cp "$scratch/short.tsv" "$scratch/names/-short.tsv"
  status=0
  if [ $form = default ]; then
    (cd "$scratch/names" && HOME="$scratch/home%A_%a%%x" "$sbatch_command" --tasks 2 \
      --batch "$batch" --wait -- -short.tsv >"$scratch/names.statuses" 2>"$scratch/names.err") ||
      status=$?
  else
    (cd "$scratch/names" && "$sbatch_command" --tasks 2 --work "$scratch/work\\%j\\\\x" \
      --batch "$batch" --wait ./-short.tsv >"$scratch/names.statuses" 2>"$scratch/names.err") ||
      status=$?
  fi
  [ "$status" -eq "$short_status" ] ||
    fail "$form work folder with patterns: exit status $status: $(cat "$scratch/names.err")"
  rm "$scratch/names/-short.tsv"
  like_processes "$form work folder with patterns" "$scratch/names" "$scratch/names.statuses"
done
left=$(default_work_folders "$scratch/home%A_%a%%x")
[ -z "$left" ] || fail "the default work folder is left after a --wait that ran every line: $left"
named=$scratch/work\\%j\\\\x
shopt -s nullglob
outputs=("$named"/measure-*.out)
shopt -u nullglob
{ [ -f "$named/statuses" ] && [ ${#outputs[@]} -ge 1 ] && [ -f "$named/replay.out" ]; } ||
  fail "the named work folder $named lacks its statuses or the jobs' output"

echo "== one work folder, several submissions at once"
claims=()
for i in 1 2 3 4 5 6; do
  "$sbatch_command" --tasks 1 --work "$scratch/claimed" --batch "$batch" "$scratch/empty.tsv" \
    >/dev/null 2>"$scratch/claim-$i.err" &
  claims+=($!)
done
accepted=0
for pid in "${claims[@]}"; do
  status=0
  wait "$pid" || status=$?
  if [ "$status" -eq 0 ]; then
    accepted=$((accepted + 1))
  elif [ "$status" -ne 2 ]; then
    fail "a submission into a claimed work folder exited with $status, not 2"
  fi
done
[ "$accepted" -eq 1 ] || fail "$accepted of 6 submissions with one --work were accepted, not 1"
grep -h -q 'not empty' "$scratch"/claim-*.err || fail "no refused submission says why"
wait_idle() { # JOB_IDS_FILE: until no job that the jobs file names is in the queue
  local i ids
  ids=$(cut -d' ' -f2 "$1" | paste -sd,)
  for ((i = 0; i < 300; i++)); do
    [ -n "$(squeue -h -j "$ids" -o %i 2>/dev/null)" ] || return 0
    sleep 0.1
  done
}
wait_idle "$scratch/claimed/jobs"

echo "== exit status 5 and 2 of the replay"
# A qor4_batch whose replay exits 5 once it has run every line, as qor4_batch itself will when some
# line did not end 0 (the short manifest has such lines).
cat >"$scratch/five-batch" <<SCRIPT
#!/bin/bash
if [ "\$1" = measure ]; then exec $(printf %q "$batch") "\$@"; fi
$(printf %q "$batch") "\$@" || exit
exit 5
SCRIPT
chmod +x "$scratch/five-batch"
rm -rf "$scratch/five"
cp -a "$scratch/pristine" "$scratch/five"
status=0
(cd "$scratch/five" && "$sbatch_command" --tasks 2 --work "$scratch/five-work" \
  --batch "$scratch/five-batch" --wait "$scratch/short.tsv" >"$scratch/five.statuses" \
  2>"$scratch/five.err") || status=$?
[ "$status" -eq 5 ] || fail "a replay whose qor4_batch exits 5: --wait exited with $status, not 5"
like_processes "a replay whose qor4_batch exits 5" "$scratch/five" "$scratch/five.statuses"
replay_job=$(sed -n 's/^replay //p' "$scratch/five-work/jobs")
[ "$(cat "$scratch/five-work/replay.status")" = 5 ] ||
  fail "the replay did not record its exit status 5"
record=$(scontrol show job "$replay_job")
{ grep -q 'JobState=COMPLETED' <<<"$record" && grep -q ' ExitCode=0:0' <<<"$record"; } ||
  fail "a replay whose qor4_batch exits 5 did not end COMPLETED: $(grep -o 'JobState=[A-Z]*' <<<"$record")"
# An afterok dependent of it runs.
dependent=$(sbatch --parsable --dependency="afterok:$replay_job" --kill-on-invalid-dep=yes \
  --output=/dev/null --chdir="$scratch" --wrap "touch $(printf %q "$scratch/dependent-ran")")
for ((i = 0; i < 300; i++)); do
  [ ! -e "$scratch/dependent-ran" ] || break
  sleep 0.1
done
[ -e "$scratch/dependent-ran" ] ||
  fail "an afterok dependent of the replay did not run: $(scontrol show job "$dependent" | grep -o 'JobState=[A-Z]* Reason=[^ ]*')"
# A default work folder goes after 5 as after 0.
rm -rf "$scratch/five"
cp -a "$scratch/pristine" "$scratch/five"
mkdir "$scratch/home-five"
status=0
(cd "$scratch/five" && HOME=$scratch/home-five "$sbatch_command" --tasks 2 \
  --batch "$scratch/five-batch" --wait "$scratch/short.tsv" >/dev/null 2>&1) || status=$?
[ "$status" -eq 5 ] || fail "a replay whose qor4_batch exits 5 without --keep-work: --wait exited with $status"
[ -z "$(default_work_folders "$scratch/home-five")" ] ||
  fail "the default work folder is left after a replay that exited 5"
# A replay that fails (here on a table that is not one: qor4_batch exits 2 and applies nothing).
rm -rf "$scratch/two"
cp -a "$scratch/pristine" "$scratch/two"
echo "not a table" >"$scratch/two-table"
cat >"$scratch/two-batch" <<SCRIPT
#!/bin/bash
if [ "\$1" = measure ]; then exec $(printf %q "$batch") "\$@"; fi
args=()
for arg in "\$@"; do [[ \$arg == */table.1 ]] && arg=$(printf %q "$scratch/two-table"); args+=("\$arg"); done
exec $(printf %q "$batch") "\${args[@]}"
SCRIPT
chmod +x "$scratch/two-batch"
status=0
(cd "$scratch/two" && "$sbatch_command" --tasks 2 --work "$scratch/two-work" \
  --batch "$scratch/two-batch" --wait "$scratch/short.tsv" >"$scratch/two.statuses" \
  2>"$scratch/two.err") || status=$?
[ "$status" -eq 2 ] || fail "a replay that exits 2: --wait exited with $status, not 2"
replay_job=$(sed -n 's/^replay //p' "$scratch/two-work/jobs")
grep -q 'JobState=FAILED' <<<"$(scontrol show job "$replay_job")" ||
  fail "a replay that exits 2 did not end FAILED"
diff -r --no-dereference "$scratch/pristine" "$scratch/two" >/dev/null ||
  fail "a replay that exits 2 changed the working directory"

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
  # The shard measured by hand, the replay submitted again from another folder: the recorded one
  # is used.
  failed_work=${works[0]%/}
  status=0
  (cd / && "$sbatch_command" --resume "$failed_work" --wait >/dev/null 2>"$scratch/failed.err") ||
    status=$?
  { [ "$status" -eq 3 ] && grep -q 'no table for the shards 3 of 4' "$scratch/failed.err"; } ||
    fail "--resume without the failed shard's table: exit status $status: $(cat "$scratch/failed.err")"
  (cd "$scratch/failed" && "$batch" measure --shard 3/4 --output "$failed_work/table.3" \
    "$scratch/manifest.tsv")
  resumed_like_processes "--resume after a failed shard" "$failed_work" failed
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

echo "== a replay stopped part-way and resumed"
# A qor4_batch whose first replay gets SIGTERM (as at a time limit) once it has printed a status.
cat >"$scratch/term-batch" <<SCRIPT
#!/bin/bash
if [ "\$1" = measure ] || [ -e $(printf %q "$scratch/term-once") ]; then
  exec $(printf %q "$batch") "\$@"
fi
: >$(printf %q "$scratch/term-once")
$(printf %q "$batch") "\$@" &
pid=\$!
until [ -s /dev/stdout ] || ! kill -0 "\$pid" 2>/dev/null; do sleep 0.01; done
kill -TERM "\$pid" 2>/dev/null
wait "\$pid"
SCRIPT
chmod +x "$scratch/term-batch"
cp -a "$scratch/pristine" "$scratch/resumed"
status=0
(cd "$scratch/resumed" && "$sbatch_command" --tasks 2 --work "$scratch/resumed-work" \
  --batch "$scratch/term-batch" --wait "$scratch/manifest.tsv" >/dev/null 2>&1) || status=$?
echo "the first replay printed $(wc -l <"$scratch/resumed-work/statuses") statuses and exited with $status"
resumed_like_processes "a resumed replay" "$scratch/resumed-work" resumed

if [ $failures -ne 0 ]; then
  echo "check.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "check.sh: all checks passed"
