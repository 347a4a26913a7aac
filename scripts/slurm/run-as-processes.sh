#!/usr/bin/env bash
# run-as-processes.sh ENROLL MATCH MANIFEST
# The reference that qor4-sbatch is compared with: runs the manifest's lines one after another as
# separate processes of ENROLL and MATCH in the working directory and prints LINE<TAB>STATUS for
# every run line, as qor4_batch does. A line is five TAB-separated fields (verb, image, template,
# configuration, log) taken byte for byte; a line of another number of fields or with a verb other
# than enroll, match, enroll_qor4 or match_qor4 gets status 1 and runs nothing. An empty line (or
# one holding only a CR) and a line that begins with # run nothing and get no status; the line
# numbers still count them. The manifest must hold no NUL (the shell cannot see one).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: run-as-processes.sh ENROLL MATCH MANIFEST" >&2; exit 1; }
enroll=$1 match=$2 manifest=$3
tab=$'\t'

number=0
# A last line without LF counts as a line.
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  case $line in
  '' | $'\r' | '#'*) continue ;;
  esac
  status=1
  tabs=${line//[!$tab]/}
  if [ ${#tabs} -eq 4 ]; then
    verb=${line%%"$tab"*}
    rest=${line#*"$tab"}
    image=${rest%%"$tab"*}
    rest=${rest#*"$tab"}
    template=${rest%%"$tab"*}
    rest=${rest#*"$tab"}
    config=${rest%%"$tab"*}
    log=${rest#*"$tab"}
    program=
    case $verb in
    enroll | enroll_qor4) program=$enroll ;;
    match | match_qor4) program=$match ;;
    esac
    if [ -n "$program" ]; then
      status=0
      "$program" "$image" "$template" "$config" "$log" >/dev/null || status=$?
    fi
  fi
  printf '%d\t%d\n' "$number" "$status"
done <"$manifest"
