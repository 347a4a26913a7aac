#!/usr/bin/env bash
# bench-batch-shapes.sh [ROUNDS [NEW_IMAGES [ALL_IMAGES]]] [--also NAME=QOR4_BATCH]...
# The batch on the shapes of work that bench-batch.sh's workload hides, each beside the floor of
# its own effects (bench/batch_floor.cpp), timed side by side in rounds whose order rotates:
#   new   every image new: NEW_IMAGES (default 10,000) distinct 640 x 640 images, each enrolled
#         then matched; floor: N - 1 threads pread every image once while the main thread writes
#         every template in place (one thread: templates first, then the reads), then the log's
#         bytes written once ("floor -j 1" and "floor -j N")
#   all   all against all: ALL_IMAGES (default 600) images, their enrolments, then every image
#         matched against every template; floor: the manifest read as cat(1) reads it, then the
#         effects as for new, on 1 and N threads; beside it, "cat": cat(1) reading the manifest
#         and writing the log
# Each shape runs twice per round: "first", from no templates and no log, and "second", over the
# templates already there (no log). qor4_batch runs with --jobs 1 and --jobs N (N = nproc), and so
# does every other build named with --also (for a side-by-side comparison of two builds). ROUNDS
# (default 7) rounds; every run's log, templates and statuses are checked against a first run of
# qor4_batch --jobs 1. Prints medians and ratios (build/bench/shapes/summary.md), then peak memory
# of qor4_batch --jobs N on each shape, and draws the plot docs/batch-shapes.svg.
# bench-batch-shapes.sh --plot: only draws the plot again from the last run's times.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
results=$root/build/bench/shapes
jobs=$(nproc)

median() { # shape state method -> microseconds
  awk -v s="$1" -v t="$2" -v m="$3" '$1 == s && $2 == t && $3 == m { print $4 }' \
    "$results/times.txt" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
# floors shape state -> the floor's medians at one thread and at nproc threads (microseconds).
floors() {
  echo "$(median "$1" "$2" floor1) $(median "$1" "$2" floorN)"
}
ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }

# The plot: for each shape and state, the median of every runner in $results/times.txt (the
# builds found there, this tree's first), on a log scale.
draw_plot() {
  local names=(batch) name row shape state one many
  while read -r name; do
    [ "$name" = batch ] || names+=("$name")
  done < <(awk '$3 ~ /-j1$/ { sub(/-j1$/, "", $3); print $3 }' "$results/times.txt" | sort -u)
  {
    printf '"shape" "floor -j 1" "floor -j %s"' "$jobs"
    for name in "${names[@]}"; do printf ' "%s -j 1" "%s -j %s"' "$name" "$name" "$jobs"; done
    echo
    for shape in new all; do
      for state in first second; do
        read -r one many <<<"$(floors "$shape" "$state")"
        row="\"$shape, $([ "$state" = first ] && echo "no templates" || echo "templates")\""
        row+=" $(ms "$one") $(ms "$many")"
        for name in "${names[@]}"; do
          row+=" $(ms "$(median "$shape" "$state" "$name-j1")") $(ms "$(median "$shape" "$state" "$name-jN")")"
        done
        echo "$row"
      done
    done
  } >"$results/medians.dat"
  local columns=$((3 + 2 * ${#names[@]}))
  gnuplot <<GNUPLOT
set terminal svg size 1000,450 font "sans,12" background "white" noenhanced
set output "docs/batch-shapes.svg"
set title "qor4_batch on every image new and all against all, beside the floors: median time"
set ylabel "ms (log scale)"
set logscale y
set style data histogram
set style histogram cluster gap 1
set style fill solid 0.7
set boxwidth 0.9
set grid y
set key outside right top
set xtics font ",11"
plot for [i=2:$columns] "$results/medians.dat" using i:xtic(1) title columnheader(i)
GNUPLOT
  echo "plot: docs/batch-shapes.svg"
}

positional=()
others=()
while [ $# -gt 0 ]; do
  case $1 in
    --also) others+=("$2"); shift 2 ;;
    --plot) draw_plot; exit 0 ;;
    *) positional+=("$1"); shift ;;
  esac
done
rounds=${positional[0]:-7}
new_images=${positional[1]:-10000}
all_images=${positional[2]:-600}

scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ libbenchmark-dev gnuplot-nox time
cmake --preset bench >/dev/null
cmake --build --preset bench --target qor4_batch batch_workload batch_floor
bin=$root/build/bench
mkdir -p "$results"

# The builds compared: this tree's, then the others, each as NAME=PATH.
declare -A build_of=([batch]="$bin/batch/qor4_batch")
builds=(batch)
for other in "${others[@]}"; do
  build_of[${other%%=*}]=${other#*=}
  builds+=("${other%%=*}")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
# qor4_batch's exit 5 says that some lines did not end 0 (a FAIL enrolment leaves no template).
run_batch() { "$@" || [ $? -eq 5 ]; }

for shape in new all; do
  images=$new_images
  [ "$shape" = all ] && images=$all_images
  mkdir -p "$work/$shape"
  "$bin/bench/batch_workload" "$work/$shape" "$shape" "$images"
  (
    cd "$work/$shape"
    run_batch "$bin/batch/qor4_batch" --jobs 1 manifest.tsv >expected-statuses.txt
    cp results.log expected.log
    printf '%s\n' ./*.tpl >templates.list
    xargs -a templates.list cat >expected-templates
    mkdir saved-templates
    xargs -a templates.list cp -t saved-templates
    mapfile -t image_list <images.list
    printf '%s\0' "${image_list[@]}" >images.args
  )
done

run_method() { # shape method
  local build manifest=()
  [ "$1" = all ] && manifest=(--manifest manifest.tsv)
  case $2 in
    floor1) xargs -0 -a images.args "$bin/bench/batch_floor" effects 1 expected.log results.log \
      templates.list expected-templates "${manifest[@]}" ;;
    floorN) xargs -0 -a images.args "$bin/bench/batch_floor" effects "$jobs" expected.log \
      results.log templates.list expected-templates "${manifest[@]}" ;;
    cat) cat manifest.tsv >/dev/null && cat expected.log >results.log ;;
    *-j1) build=${build_of[${2%-j1}]}; run_batch "$build" --jobs 1 manifest.tsv >statuses.txt ;;
    *-jN) build=${build_of[${2%-jN}]}; run_batch "$build" --jobs "$jobs" manifest.tsv >statuses.txt ;;
  esac
}

check() { # shape state method
  cmp -s results.log expected.log || { echo "bench-batch-shapes: $1 $3 wrote another log" >&2; exit 1; }
  [ "$3" = cat ] && return  # it writes no template
  xargs -a templates.list cat | cmp -s - expected-templates ||
    { echo "bench-batch-shapes: $1 $3 left other templates" >&2; exit 1; }
  case $3 in
    floor*) ;;
    *) cmp -s statuses.txt expected-statuses.txt ||
      { echo "bench-batch-shapes: $1 $3 printed other statuses" >&2; exit 1; } ;;
  esac
}

methods_of() { # shape
  local list=()
  for build in "${builds[@]}"; do list+=("$build-j1" "$build-jN"); done
  list+=(floor1 floorN)
  [ "$1" = all ] && list+=(cat)
  echo "${list[@]}"
}

: >"$results/times.txt"
for ((round = 1; round <= rounds; round++)); do
  for shape in new all; do
    cd "$work/$shape"
    read -r -a methods <<<"$(methods_of "$shape")"
    count=${#methods[@]}
    for state in first second; do
      for ((k = 0; k < count; k++)); do
        method=${methods[$(((k + round) % count))]}
        rm -f results.log
        if [ "$state" = first ]; then
          xargs -a templates.list rm -f
        elif [ ! -e "$(head -1 templates.list)" ]; then
          cp saved-templates/*.tpl .  # after the floor that writes none
        fi
        start=$(now)
        run_method "$shape" "$method" >/dev/null 2>&1
        stop=$(now)
        check "$shape" "$state" "$method"
        echo "$shape $state $method $(((stop - start) / 1000))" >>"$results/times.txt"
      done
    done
  done
  echo "round $round of $rounds done" >&2
done
cd "$root"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

{
  echo "Machine: $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), nproc $jobs, $(uname -sr)"
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); medians of $rounds rounds, every runner side by side in each"
  echo "Shapes: new = $new_images images ($((2 * new_images)) lines);" \
    "all = $all_images images ($((all_images + all_images * all_images)) lines)"
  echo
  echo "| shape | templates | runner | median (ms) | / floor -j 1 | / floor -j $jobs |"
  echo "|---|---|---|---|---|---|"
  for shape in new all; do
    read -r -a methods <<<"$(methods_of "$shape")"
    for state in first second; do
      read -r one many <<<"$(floors "$shape" "$state")"
      for method in "${methods[@]}"; do
        m=$(median "$shape" "$state" "$method")
        label=${method/-jN/ -j $jobs}
        label=${label/-j1/ -j 1}
        [ "$method" = floor1 ] && label="floor -j 1"
        [ "$method" = floorN ] && label="floor -j $jobs"
        [ "$method" = cat ] && label="cat (manifest read, log written)"
        there=none
        [ "$state" = second ] && there="already there"
        echo "| $shape | $there | $label | $(ms "$m") | $(ratio "$m" "$one") | $(ratio "$m" "$many") |"
      done
    done
  done
} | tee "$results/summary.md"

# Peak memory of the batch on each shape (templates already there, no log).
for shape in new all; do
  cd "$work/$shape"
  rm -f results.log
  peak=$({ /usr/bin/time -f %M "$bin/batch/qor4_batch" --jobs "$jobs" manifest.tsv 2>&1 >/dev/null ||
    [ $? -eq 5 ]; } | tail -1)
  echo "- peak memory, $shape, --jobs $jobs: $peak KiB" | tee -a "$results/summary.md"
done
cd "$root"
draw_plot
