#!/usr/bin/env bash
# qor4-sbatch on a real one-node Slurm cluster on this machine (scripts/slurm/local-cluster.sh,
# every address 127.0.0.1): the installed qor4-sbatch (which finds its job scripts in the
# installed libexec/qor4) and its manual page, then scripts/slurm/check.sh, whose main check runs
# a 10,000-line manifest with `qor4-sbatch --tasks 4 --wait` and compares every status and every
# file with the lines run one after another as processes. The cluster's MaxArraySize is 3 here,
# so that the 4 tasks go into two arrays. The daemons are stopped by their pids whatever happens.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake ninja-build nlohmann-json3-dev libboost-math-dev g++ slurm-wlm munge iproute2 groff-base

build=build/slurm-ci
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR4_BUILD_TESTS=OFF \
  -DQOR4_WARNINGS_AS_ERRORS=ON >/dev/null
if ! cmake --build "$build" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
scratch=$(mktemp -d)
# A folder of its own: munged wants the folders above its socket searchable by all.
cluster=$(mktemp -d)
stop() {
  scripts/slurm/local-cluster.sh down "$cluster"
  rm -rf "$scratch" "$cluster"
}
trap stop EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$scratch/prefix/bin

echo "== manual page"
warnings=$(zcat "$scratch/prefix/share/man/man1/qor4-sbatch.1.gz" | groff -ww -z -man 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi

echo "== one-node cluster"
scripts/slurm/local-cluster.sh up "$cluster" --max-array-size 3
export SLURM_CONF=$cluster/slurm.conf
QOR4_SBATCH=$installed/qor4-sbatch bash scripts/slurm/check.sh "$installed/qor4_batch" \
  "$installed/enroll_qor4" "$installed/match_qor4"
