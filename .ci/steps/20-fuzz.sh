#!/usr/bin/env bash
# A bounded fuzzing run of the reader and the computation on loaded images (two minutes, two
# workers), then of qor4_eval's log reader (30 seconds); fails on any crash or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh 120

build=build/fuzz
cmake --build "$build" --target eval_log_fuzzer
corpus="$build/eval-corpus"
mkdir -p "$corpus"
printf '%s\n' 'img/a/1.tif tpl/a/1 OK' 'img/a/2.tif tpl/a/1 OK 0.812345' 'img/b/1.tif  FAIL' \
  'img/b/1.tif tpl/a/1 FAIL 0.000000' 'img/b/1.tif tpl/x OK      nan' \
  'img/b/1.tif tpl/x OK     -inf' 'x y OK -12.345678' 'x y OK 3402823466385288598117041.000000' \
  'a b c OK' >"$corpus/seed-log"
bash scripts/fuzz-target.sh "$build" eval_log_fuzzer eval 30
