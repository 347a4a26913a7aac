#!/usr/bin/env bash
# qor4-sbatch where no Slurm controller answers: it says so and ends 2 before anything else,
# with scontrol missing from PATH and with an scontrol whose controller is down.
# usage: sbatch_without_cluster.sh PATH/TO/qor4-sbatch
set -euo pipefail
sbatch_script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/none"
cat >"$scratch/bin/scontrol" <<'SCONTROL'
#!/bin/sh
[ "$1" = ping ] && { echo "Slurmctld(primary) at head is DOWN"; exit 1; }
echo "scontrol $*: the controller is down" >&2
exit 1
SCONTROL
chmod +x "$scratch/bin/scontrol"
printf 'enroll\ta.tif\ta.tpl\tqor4.conf\tlog\n' >"$scratch/runs.tsv"

check() { # NAME PATH EXPECTED
  local status=0 errors
  errors=$(cd "$scratch" && PATH=$2 /bin/bash "$sbatch_script" runs.tsv 2>&1 >/dev/null) ||
    status=$?
  if [ "$status" -ne 2 ] || [[ $errors != *"$3"* ]]; then
    echo "$1: exit $status, \"$errors\"; expected exit 2 and \"$3\"" >&2
    exit 1
  fi
  echo "$1: $errors"
}
check "scontrol missing" "$scratch/none:/usr/bin/env-missing" \
  "qor4-sbatch: no Slurm controller answers: scontrol ping cannot run"
check "controller down" "$scratch/bin:/usr/bin:/bin" \
  "qor4-sbatch: no Slurm controller answers: scontrol ping says \"Slurmctld(primary) at head is DOWN\""
