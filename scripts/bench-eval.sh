#!/usr/bin/env bash
# bench-eval.sh [RUNS]: the qor4_eval report benchmark. Builds the release qor4_eval
# (build/bench-eval), writes the workload once (bench/eval/eval_workload.py: 5,000 enrolments of
# 1,000 subjects, then each image against 2,000 templates, 10,005,000 lines) into
# build/bench-eval/workload, and times side by side, RUNS rounds (default 5), medians:
#   report   qor4_eval report --det FILE --json FILE LOG
#   cat      cat LOG >/dev/null
#   bootstrap  the same report with --bootstrap 1000 (the subject bootstrap)
#   sklearn  scikit-learn's det_curve on the same scores already in memory (load not timed),
#            RUNS times in one process started after the rounds
#   numpy    one subject-bootstrap replicate in numpy on the same comparisons in memory (the
#            baseline of --bootstrap), RUNS times in one process started after the rounds
# and the peak memory of both reports (/usr/bin/time -v). Prints the medians and the ratios:
# the bootstrap's time per replicate is (bootstrap - report) / 1000.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}

scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ python3-numpy python3-sklearn time
build=$root/build/bench-eval
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR4_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target qor4_eval >/dev/null
workload=$build/workload
mkdir -p "$workload"
log=$workload/log
# The comparisons with their subjects, beside the log (the name tells it from a workload without).
scores=$workload/workload.npz
if [ ! -s "$log" ] || [ ! -s "$scores" ]; then
  echo "writing the workload (10 million lines)"
  /usr/bin/python3 bench/eval/eval_workload.py write "$log" "$scores"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { # command...: runs it (its output dropped), prints its wall time in seconds
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}

report=(
  "$build/eval/qor4_eval" report --det "$workload/det.tsv" --json "$workload/report.json" "$log")
replicates=1000
bootstrap=(
  "$build/eval/qor4_eval" report --det "$workload/det.tsv" --json "$workload/bootstrap.json"
  --bootstrap "$replicates" "$log")
cat "$log" >/dev/null # into the page cache
: >"$workload/report.times"
: >"$workload/bootstrap.times"
: >"$workload/cat.times"
for ((round = 1; round <= runs; round++)); do
  seconds "${report[@]}" >>"$workload/report.times"
  seconds "${bootstrap[@]}" >>"$workload/bootstrap.times"
  seconds cat "$log" >>"$workload/cat.times"
done
/usr/bin/python3 bench/eval/eval_workload.py sklearn "$scores" "$runs" >"$workload/sklearn.times"
/usr/bin/python3 bench/eval/eval_workload.py bootstrap "$scores" "$runs" >"$workload/numpy.times"
peak_of() { # command...: its peak resident memory in KiB
  /usr/bin/time -v "$@" 2>"$workload/rusage" >/dev/null
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$workload/rusage"
}
peak_kb=$(peak_of "${report[@]}")
bootstrap_peak_kb=$(peak_of "${bootstrap[@]}")
counted=$(/usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(d["mated"] + d["non_mated"])' "$workload/bootstrap.json")

report_s=$(median <"$workload/report.times")
cat_s=$(median <"$workload/cat.times")
sklearn_s=$(median <"$workload/sklearn.times")
bootstrap_s=$(median <"$workload/bootstrap.times")
numpy_s=$(median <"$workload/numpy.times")
echo "machine: $(nproc) cores, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "log: $(wc -l <"$log") lines, $(stat -c %s "$log") bytes; $runs runs, medians"
printf 'qor4_eval report --det --json  %8.3f s\n' "$report_s"
printf 'cat LOG >/dev/null             %8.3f s\n' "$cat_s"
printf 'sklearn det_curve (in memory)  %8.3f s\n' "$sklearn_s"
awk -v r="$report_s" -v c="$cat_s" -v s="$sklearn_s" 'BEGIN {
  printf "det_curve / report: %.1fx (target >= 5)\nreport / cat: %.1fx (target <= 5)\n", s / r, r / c }'
awk -v k="$peak_kb" 'BEGIN { printf "report peak memory: %.1f MiB (target <= 64)\n", k / 1024 }'
printf 'report --bootstrap %d          %8.3f s\n' "$replicates" "$bootstrap_s"
printf 'numpy replicate (in memory)    %8.4f s\n' "$numpy_s"
awk -v b="$bootstrap_s" -v r="$report_s" -v n="$numpy_s" -v k="$replicates" 'BEGIN {
  per = (b - r) / k
  printf "bootstrap per replicate: %.3f ms; numpy replicate / ours: %.1fx (target >= 50)\n", per * 1000, n / per
  printf "report --bootstrap / report: %.1fx (target <= 25)\n", b / r }'
awk -v k="$bootstrap_peak_kb" -v c="$counted" 'BEGIN {
  printf "report --bootstrap peak memory: %.1f MiB (target <= 16 B x %d counted comparisons + 64 MiB = %.1f MiB)\n",
    k / 1024, c, (16 * c) / 1048576 + 64 }'
