#!/usr/bin/env bash
# local-cluster.sh up DIR [--max-array-size N]
# local-cluster.sh down DIR
#
# A one-node Slurm cluster on this machine, for trying and testing qor4-sbatch: `up` installs
# slurm-wlm and munge from Debian when they are missing, writes the whole configuration, the keys,
# the logs and the daemons' state into DIR (a new or empty folder), starts munged, slurmctld and
# slurmd as root without systemd, and waits until the node takes jobs. Clients find the cluster
# through SLURM_CONF; `up` prints the line to export. `down` cancels the cluster's jobs and stops
# the three daemons by the process ids that `up` recorded in DIR; it is safe to call more than once
# and after a failed `up`.
#
# Every address in the configuration is 127.0.0.1 and the daemons bind to it alone, so nothing
# leaves the loopback. The node has this machine's CPU count and memory, as `slurmd -C` finds them.
# Process tracking by /proc and no task plugin need no cgroups, so this runs inside a container.
set -euo pipefail

usage() {
  echo "usage: local-cluster.sh up DIR [--max-array-size N] | local-cluster.sh down DIR" >&2
  exit 1
}
[ $# -ge 2 ] || usage
action=$1
dir=$2
shift 2
max_array_size=1001
while [ $# -gt 0 ]; do
  case $1 in
  --max-array-size)
    [ $# -ge 2 ] || usage
    max_array_size=$2
    shift 2
    ;;
  *) usage ;;
  esac
done
[[ $max_array_size =~ ^[0-9]+$ ]] || usage

# daemon_pid NAME: the pid recorded for daemon NAME, when that process still runs that program.
daemon_pid() {
  local name=$1 pid
  pid=$(cat "$dir/$name.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || return 1
  echo "$pid"
}

stop_daemon() { # NAME
  local name=$1 pid waited=0
  pid=$(daemon_pid "$name") || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  while [ -d "/proc/$pid" ] && [ $waited -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ -d "/proc/$pid" ]; then
    echo "local-cluster: $name ($pid) did not stop within 10 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

down() {
  [ -d "$dir" ] || return 0
  if daemon_pid slurmctld >/dev/null && [ -f "$dir/slurm.conf" ]; then
    # Jobs still running would leave their step daemons behind once slurmd is gone.
    SLURM_CONF=$dir/slurm.conf scancel --quiet --full --partition=local 2>/dev/null || true
    local waited=0
    while [ $waited -lt 50 ] && [ -n "$(SLURM_CONF=$dir/slurm.conf squeue -h -o %i 2>/dev/null)" ]; do
      sleep 0.2
      waited=$((waited + 1))
    done
  fi
  stop_daemon slurmd
  stop_daemon slurmctld
  stop_daemon munged
}

# free_port FROM: the first TCP port from FROM on that nothing listens on.
free_port() {
  local port=$1
  while ss -Htln "sport = :$port" | grep -q .; do
    port=$((port + 1))
  done
  echo "$port"
}

wait_for() { # SECONDS DESCRIPTION COMMAND...
  local limit=$(($1 * 10)) what=$2 waited=0
  shift 2
  until "$@" >/dev/null 2>&1; do
    waited=$((waited + 1))
    if [ $waited -ge $limit ]; then
      echo "local-cluster: $what did not happen within $((limit / 10)) s; logs in $dir" >&2
      return 1
    fi
    sleep 0.1
  done
}

up() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "local-cluster: the daemons run as root here; run this as root" >&2
    exit 1
  fi
  mkdir -p "$dir"
  if [ -n "$(ls -A "$dir")" ]; then
    echo "local-cluster: $dir is not empty" >&2
    exit 1
  fi
  dir=$(cd "$dir" && pwd)
  # munged serves every user, so it wants each folder above its socket searchable by all.
  local parent=$dir
  while parent=${parent%/*}; [ -n "$parent" ]; do
    if [ $((8#$(stat -c %a "$parent") & 1)) -eq 0 ]; then
      echo "local-cluster: munged needs $parent searchable by all users (chmod o+x)" >&2
      exit 1
    fi
  done
  "$(dirname "$0")/../ensure-packages.sh" slurm-wlm munge iproute2
  mkdir -m 700 "$dir/key" "$dir/state" "$dir/spool"
  # munged wants its socket reachable by every user (it serves them all) and its key readable by
  # none but itself. The origin address it puts in credentials is given, not looked up.
  chmod 755 "$dir"
  mkdir -m 755 "$dir/munge"
  head -c 1024 /dev/urandom >"$dir/key/munge.key"
  chmod 600 "$dir/key/munge.key"
  munged --key-file="$dir/key/munge.key" --socket="$dir/munge/socket" --origin=127.0.0.1 \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/key/seed"
  wait_for 10 "munged's start" daemon_pid munged

  local ctld_port node_port node
  ctld_port=$(free_port 6817)
  node_port=$(free_port $((ctld_port + 1)))
  # The node's CPUs, sockets, cores and memory, as slurmd finds them on this machine.
  node=$(slurmd -C | head -1 | sed 's/^NodeName=[^ ]* //')
  cat >"$dir/slurm.conf" <<CONF
# One-node cluster on the loopback, written by local-cluster.sh.
ClusterName=qor4local
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
ReturnToService=2
MaxArraySize=$max_array_size
MinJobAge=300
NodeName=localhost NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=local Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$SLURM_CONF"
  wait_for 30 "slurmctld's start" scontrol ping
  slurmd -f "$SLURM_CONF" -N localhost
  wait_for 30 "the node's registration" node_idle
  echo "export SLURM_CONF=$SLURM_CONF"
}

node_idle() {
  [ "$(sinfo -h -n localhost -o %t 2>/dev/null)" = idle ]
}

case $action in
up)
  # A start that fails half-way stops what it started.
  stop_after_failure() {
    local status=$?
    [ $status -eq 0 ] || down
    exit $status
  }
  trap stop_after_failure EXIT
  up
  ;;
down) down ;;
*) usage ;;
esac
