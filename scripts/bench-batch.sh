#!/usr/bin/env bash
# bench-batch.sh [BATCH_RUNS [PROCESS_RUNS]]: the batch benchmark. Builds the release programs,
# qor4_batch and the workload generator (build/bench), writes the workload into a temporary folder
# (200 distinct 640 x 640 images, their 200 enrolments, then every image matched against 50
# templates: 10,200 lines, one log) and times, side by side in rounds:
#   sequential   the lines as processes, one at a time (xargs -n4 -P1)
#   xargs -P N   the lines as processes, N = nproc at a time
#   parallel -j N  the same under GNU parallel
#   batch -j 1, batch -j N   qor4_batch --jobs 1 and --jobs N
#   floor        read every distinct image once (read(2)) and write the log's bytes once
#   floor, pages touched   the same with each image mapped and one byte per page touched, a lower
#                bound that leaves the pixels unread (bench/batch_floor.cpp)
# BATCH_RUNS rounds (default 21) for the batch and the floor, the first PROCESS_RUNS (default 3)
# of them with the process runners too. Every runner's log and templates are checked against the
# batch's. Then peak memory of the batch on the manifest once and repeated ten times, and a
# manifest of 10 million lines streamed through. Prints medians and ratios, writes
# build/bench/batch/ and the plot docs/batch-performance.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
batch_runs=${1:-21}
process_runs=${2:-3}

scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ libbenchmark-dev gnuplot-nox parallel time
cmake --preset bench >/dev/null
cmake --build --preset bench --target enroll_qor4 match_qor4 qor4_batch batch_workload batch_floor
bin=$root/build/bench
results=$root/build/bench/batch
mkdir -p "$results"
jobs=$(nproc)

# GNU parallel, known by what it says it is (moreutils ships another program of that name).
have_parallel=0
if parallel --version 2>/dev/null | head -1 | grep -q '^GNU parallel'; then
  have_parallel=1
else
  echo "bench-batch: no GNU parallel (parallel --version does not say so): its column is left out" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/bench/batch_workload" "$work"
cd "$work"
images=(img*.tif)

clean() { rm -f results.log ./*.tpl; }
# qor4_batch, whose exit 5 says that some lines did not end 0: some matchings of the workload find
# no template (their enrolment was a FAIL) and end 5, as the processes' do.
batch() { "$bin/batch/qor4_batch" "$@" || [ $? -eq 5 ]; }
now() { date +%s%N; }

run_method() { # name
  case $1 in
    sequential)
      xargs -a enroll.args -n4 -P1 "$bin/enroll/enroll_qor4" || true
      xargs -a match.args -n4 -P1 "$bin/match/match_qor4" || true ;;
    xargs)
      xargs -a enroll.args -n4 -P"$jobs" "$bin/enroll/enroll_qor4" || true
      xargs -a match.args -n4 -P"$jobs" "$bin/match/match_qor4" || true ;;
    parallel)
      parallel -j "$jobs" --colsep '\t' "$bin/enroll/enroll_qor4" '{1}' '{2}' '{3}' '{4}' :::: enroll.tsv || true
      parallel -j "$jobs" --colsep '\t' "$bin/match/match_qor4" '{1}' '{2}' '{3}' '{4}' :::: match.tsv || true ;;
    batch1) batch --jobs 1 manifest.tsv >statuses.txt ;;
    batchN) batch --jobs "$jobs" manifest.tsv >statuses.txt ;;
    floor) "$bin/bench/batch_floor" read expected.log results.log "${images[@]}" ;;
    touch) "$bin/bench/batch_floor" touch expected.log results.log "${images[@]}" ;;
  esac
}

# The batch's own results, which every runner must reproduce.
clean
batch --jobs 1 manifest.tsv >expected-statuses.txt
cp results.log expected.log
cat ./*.tpl >expected-templates
sorted_log() { sort results.log; }
sort expected.log >expected-sorted.log

check() { # name
  if [ "$1" = floor ] || [ "$1" = touch ]; then
    cmp -s results.log expected.log || { echo "bench-batch: floor wrote another log" >&2; exit 1; }
    return
  fi
  # Runners in parallel append the same lines in another order; the batch in manifest order.
  case $1 in
    batch1 | batchN | sequential) cmp -s results.log expected.log ;;
    *) sorted_log | cmp -s - expected-sorted.log ;;
  esac || { echo "bench-batch: $1 wrote another log" >&2; exit 1; }
  cat ./*.tpl | cmp -s - expected-templates || { echo "bench-batch: $1 wrote other templates" >&2; exit 1; }
  case $1 in
    batch1 | batchN) cmp -s statuses.txt expected-statuses.txt ||
      { echo "bench-batch: $1 printed other statuses" >&2; exit 1; } ;;
  esac
}

methods=(sequential xargs)
[ "$have_parallel" -eq 1 ] && methods+=(parallel)
methods+=(batch1 batchN floor touch)
: >"$results/times.txt"
for ((round = 1; round <= batch_runs; round++)); do
  # The order rotates from round to round, so that no runner always follows the same one.
  count=${#methods[@]}
  for ((k = 0; k < count; k++)); do
    method=${methods[$(((k + round) % count))]}
    case $method in sequential | xargs | parallel) [ "$round" -le "$process_runs" ] || continue ;; esac
    clean
    start=$(now)
    run_method "$method" >/dev/null 2>&1
    stop=$(now)
    check "$method"
    echo "$method $(((stop - start) / 1000))" >>"$results/times.txt"
  done
  echo "round $round of $batch_runs done" >&2
done

median() { # method -> microseconds
  awk -v m="$1" '$1 == m { print $2 }' "$results/times.txt" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
declare -A med
for method in "${methods[@]}"; do med[$method]=$(median "$method"); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }

{
  echo "Machine: $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $jobs cores, $(uname -sr)"
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(wc -l <manifest.tsv) lines, ${#images[@]} images"
  echo "Rounds: $batch_runs (batch, floor), $process_runs (process runners); N = $jobs"
  echo
  echo "| runner | median (ms) | runs |"
  echo "|---|---|---|"
  for method in "${methods[@]}"; do
    runs=$(awk -v m="$method" '$1 == m' "$results/times.txt" | wc -l)
    echo "| $method | $(ms "${med[$method]}") | $runs |"
  done
  echo
  echo "- sequential / batch -j 1: $(ratio "${med[sequential]}" "${med[batch1]}")x"
  echo "- xargs -P $jobs / batch -j $jobs: $(ratio "${med[xargs]}" "${med[batchN]}")x"
  [ "$have_parallel" -eq 1 ] && echo "- parallel -j $jobs / batch -j $jobs: $(ratio "${med[parallel]}" "${med[batchN]}")x"
  echo "- batch -j $jobs / floor: $(ratio "${med[batchN]}" "${med[floor]}")x"
  echo "- batch -j 1 / floor: $(ratio "${med[batch1]}" "${med[floor]}")x"
  echo "- batch -j $jobs / floor with pages touched: $(ratio "${med[batchN]}" "${med[touch]}")x"
} | tee "$results/summary.md"

# Peak memory: the manifest once and ten times over (same distinct files, ten times the lines).
for ((i = 0; i < 10; i++)); do cat manifest.tsv; done >manifest10.tsv
peak() { clean; { /usr/bin/time -f %M "$bin/batch/qor4_batch" --jobs "$jobs" "$1" 2>&1 >/dev/null || [ $? -eq 5 ]; } | tail -1; }
once=$(peak manifest.tsv)
ten=$(peak manifest10.tsv)
# 10 million lines: the match lines over and over, streamed through.
awk 'NR > 200' manifest.tsv >matches.tsv  # 10,000 lines
for ((i = 0; i < 1000; i++)); do cat matches.tsv; done >manifest10m.tsv
clean
batch --jobs 1 manifest.tsv >/dev/null  # the templates
rm -f results.log
start=$(now)
big=$({ /usr/bin/time -f %M "$bin/batch/qor4_batch" --jobs "$jobs" manifest10m.tsv 2>&1 >statuses10m.txt || [ $? -eq 5 ]; } | tail -1)
stop=$(now)
{
  echo
  echo "- peak memory, manifest once: $once KiB; ten times: $ten KiB ($(printf "%+d" $((ten - once))) KiB)"
  echo "- 10,000,000 lines: $(wc -l <statuses10m.txt) statuses, log $(wc -l <results.log) lines," \
    "$(ms $(((stop - start) / 1000))) ms, peak memory $big KiB"
} | tee -a "$results/summary.md"

# The plot: median time per runner, on a log scale.
{
  for method in "${methods[@]}"; do
    case $method in
      sequential) label="processes, one at a time" ;;
      xargs) label="xargs -P $jobs" ;;
      parallel) label="GNU parallel -j $jobs" ;;
      batch1) label="qor4_batch -j 1" ;;
      batchN) label="qor4_batch -j $jobs" ;;
      floor) label="floor (read)" ;;
      touch) label="floor (pages touched)" ;;
    esac
    echo "\"$label\" $(ms "${med[$method]}")"
  done
} >"$results/medians.dat"
cd "$root"
gnuplot <<GNUPLOT
set terminal svg size 800,450 font "sans,12" background "white"
set output "docs/batch-performance.svg"
set title "10,200 runs (200 enrolments, 10,000 matchings, 640 x 640 images): median time"
set ylabel "ms (log scale)"
set logscale y
set style fill solid 0.6
set boxwidth 0.6
set grid y
set yrange [5:*]
set xtics noenhanced font ",10"
unset key
plot "build/bench/batch/medians.dat" using 0:2:xtic(1) with boxes, \
     "" using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,0.8
GNUPLOT
echo "plot: docs/batch-performance.svg"
