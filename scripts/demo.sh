#!/usr/bin/env bash
# Builds every installed part (release preset, in build/release) and shows the programs at work:
#  1. an enrol-then-match cycle of enroll_qor4 and match_qor4 on the sample images, and its log;
#  2. an evaluation on a synthetic dataset the script makes (4 subjects of 5 images each, every
#     subject's images a few gray levels apart and far from the others'): qor4_eval plan writes
#     the manifest, qor4_batch runs it, qor4_eval report prints the summary and writes the page.
# Everything is left in build/demo/ (made afresh each time), the page as build/demo/report.html.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/uniform-tiff.sh
source scripts/uniform-tiff.sh

# libtiff-dev and nlohmann-json3-dev for qor4_inspect; matplotlib draws the page's pictures.
scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev libtiff-dev \
  nlohmann-json3-dev libboost-math-dev python3-matplotlib python3-numpy
cmake --preset release >/dev/null
# Every installed part (the programs, libqor4 and the Python module where pybind11 is found),
# so that `cmake --install build/release` can follow.
cmake --build --preset release --target qor4_installed >/dev/null

bin=$PWD/build/release
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/samples"
: >"$demo/qor4.conf"

echo "== 1. enroll_qor4 and match_qor4 on samples/"
run() {
  local status=0
  "$@" || status=$?
  echo "exit $status: ${*##*/}"
}
for image in samples/*.tif; do
  name=$(basename "$image" .tif)
  run "$bin/enroll/enroll_qor4" "$image" "$demo/samples/$name.tpl" "$demo/qor4.conf" \
    "$demo/samples/results.log"
done
for image in samples/*.tif; do
  for template in "$demo"/samples/*.tpl; do
    run "$bin/match/match_qor4" "$image" "$template" "$demo/qor4.conf" "$demo/samples/results.log"
  done
done
echo
echo "result log:"
sed "s|$demo/samples/||g" "$demo/samples/results.log"

echo
echo "== 2. an evaluation: plan, qor4_batch, report"
# Subject s3's first image has the mean 147, a multiple of 21: its enrolment fails, as the
# programs decide, and the report counts it among the failures to enrol.
cd "$demo"
declare -A grays=([s1]="48 49 50 51 52" [s2]="98 99 100 101 102" [s3]="147 159 160 161 162"
  [s4]="218 219 220 221 222")
for subject in s1 s2 s3 s4; do
  mkdir -p "images/$subject"
  number=1
  for gray in ${grays[$subject]}; do
    uniform_tiff "images/$subject/$number.tif" 64 64 "$gray"
    number=$((number + 1))
  done
done
PATH=$bin/eval:$bin/batch:$PATH
shown() { # OUTPUT COMMAND...: prints the command, runs it with its output to OUTPUT
  local output=$1
  shift
  echo "\$ $* >$output"
  "$@" >"$output"
}
shown manifest.tsv qor4_eval plan --images images --templates templates --config qor4.conf \
  --log results.log
# The failed enrolment's matchings end 5, so the batch ends 5 (every line was run, some did not
# end 0) and names them on standard error; any other status is a failure of the demo.
batch_status=0
shown statuses.tsv qor4_batch manifest.tsv || batch_status=$?
if [ "$batch_status" -ne 0 ] && [ "$batch_status" -ne 5 ]; then
  echo "demo: qor4_batch ended with $batch_status" >&2
  exit "$batch_status"
fi
echo "(qor4_batch ended with $batch_status)"
echo "\$ qor4_eval report --manifest manifest.tsv --statuses statuses.tsv --det det.tsv" \
  "--json summary.json --html report.html results.log"
qor4_eval report --manifest manifest.tsv --statuses statuses.tsv --det det.tsv \
  --json summary.json --html report.html results.log
echo
echo "the page: $PWD/report.html"
echo "(the manifest, statuses, result log, DET rows and JSON summary are beside it)"
