#!/usr/bin/env bash
# A Slurm cluster of N nodes on this machine, loopback only, for trying
# scheduler-cluster and for its tests:
#
#   cluster/local-slurm.sh up N     start munged, slurmctld and N slurmd
#   cluster/local-slurm.sh down     stop them
#   cluster/local-slurm.sh install  only install what is missing
#
# Everything of the cluster lives in one folder, $LOCAL_SLURM_DIR (default
# build/local-slurm): the configuration, the munge key and socket, state,
# spools, logs and the pid of every daemon. `up` prints the SLURM_CONF that
# the Slurm commands need. Each node gets an equal, disjoint share of the processors
# this script may use; the rest are its CpuSpecList, which Slurm never
# allocates. Runs as root; installs slurm-wlm, munge and iproute2 (for ss)
# where they are missing.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
dir=${LOCAL_SLURM_DIR:-$repo/build/local-slurm}
conf=$dir/slurm.conf
pids=$dir/pids

# Once `up` has started a daemon, a failure stops the cluster before it ends.
started=0
die() {
  echo "local-slurm: $*" >&2
  if [ "$started" = 1 ]; then started=0; down; fi
  exit 1
}

install_missing() {
  local missing=() package
  for package in slurm-wlm munge iproute2; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# True when `pid` runs and its command line names this cluster's folder, so
# that a pid reused by an unrelated process since is never signalled.
is_ours() {
  local pid=$1
  [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$dir/"
}

# Ends those of `pids` that are ours: SIGTERM to all at once (each takes
# about two seconds to shut down), then SIGKILL to any left after 5 s.
stop_pids() {
  local pid mine=() left
  for pid in "$@"; do
    if is_ours "$pid"; then kill -TERM "$pid" 2>/dev/null && mine+=("$pid"); fi
  done
  for _ in $(seq 50); do
    left=0
    for pid in "${mine[@]}"; do [ -e "/proc/$pid" ] && left=1; done
    [ "$left" = 0 ] && return 0
    sleep 0.1
  done
  for pid in "${mine[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

# Processes holding a socket in a node's spool: the slurmstepd of steps still
# running, which slurmd does not keep as children. Their command lines do not
# name the folder, their sockets do.
step_daemons() {
  ss -xlpH 2>/dev/null | grep -F -- "$dir/spool/" | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u || true
}

# The tasks of this cluster's steps: processes with this cluster's
# SLURM_CONF and a node's name in their environment, as slurmstepd gives
# them. A shell that merely uses the cluster has no SLURMD_NODENAME.
step_tasks() {
  local environ pid
  for environ in $(grep -lsxzF "SLURM_CONF=$conf" /proc/[0-9]*/environ || true); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    grep -qsz '^SLURMD_NODENAME=' "$environ" && echo "$pid"
  done
  return 0
}

down() {
  local controller=""
  [ -f "$pids" ] && controller=$(awk '$1 == "slurmctld" { print $2 }' "$pids")
  if [ -n "$controller" ] && is_ours "$controller"; then
    # Jobs first, while the controller still runs, so that every step and
    # its tasks end through Slurm.
    local job
    for job in $(SLURM_CONF=$conf timeout 5 squeue -h -o %i 2>/dev/null || true); do
      SLURM_CONF=$conf timeout 5 scancel "$job" 2>/dev/null || true
    done
    for _ in $(seq 50); do
      [ -z "$(SLURM_CONF=$conf timeout 5 squeue -h -o %i 2>/dev/null || true)" ] && break
      sleep 0.1
    done
  fi
  local pid recorded=""
  [ -f "$pids" ] && recorded=$(cut -d' ' -f2 "$pids")
  # Whatever outlived the controller, or was started by a cluster that
  # ended uncleanly.
  for pid in $(step_daemons) $(step_tasks); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  # shellcheck disable=SC2086 # one pid a word
  stop_pids $recorded
  rm -f "$pids"
  local left=""
  for pid in $recorded; do
    if is_ours "$pid"; then left+=" $pid"; fi
  done
  left+=$({ step_daemons; step_tasks; } | sed 's/^/ /' | tr -d '\n')
  [ -z "$left" ] || die "still running after down:$left"
}

# The processors this script may use, one number a line.
usable_processors() {
  local list range
  list=$(grep Cpus_allowed_list /proc/self/status | cut -f2)
  for range in ${list//,/ }; do
    if [[ $range == *-* ]]; then seq "${range%-*}" "${range#*-}"; else echo "$range"; fi
  done
}

# Writes slurm.conf for `nodes` nodes, node i (from 1) on its own port, with
# the processors of its share usable and every other one in its CpuSpecList.
write_config() {
  local nodes=$1 base_port=$2
  local hardware cpus
  hardware=$(slurmd -C | head -n1 | tr ' ' '\n' | grep -E '^(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore)=' | tr '\n' ' ')
  cpus=$(echo "$hardware" | tr ' ' '\n' | grep '^CPUs=' | cut -d= -f2)
  mapfile -t usable < <(usable_processors)
  [ "${#usable[@]}" -ge "$nodes" ] || die "$nodes nodes need at least $nodes usable processors, this script has ${#usable[@]}"

  cat >"$conf" <<EOF
ClusterName=local
SlurmctldHost=localhost
SlurmctldPort=$base_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SwitchType=switch/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
ReturnToService=2
InactiveLimit=0
KillWait=5
MinJobAge=10
EOF
  local i first=0 size rest count
  count=${#usable[@]}
  for i in $(seq "$nodes"); do
    # Equal shares; what is left over is no node's. With shares of 8 and 7
    # of 15, Slurm 22.05 bound a step of all 8 of the first node's
    # processors to one of them.
    size=$(( count / nodes ))
    local share=" ${usable[*]:first:size} " reserved="" cpu
    for cpu in $(seq 0 $((cpus - 1))); do
      [[ $share == *" $cpu "* ]] || reserved+="${reserved:+,}$cpu"
    done
    first=$((first + size))
    echo "NodeName=n$i NodeAddr=127.0.0.1 NodeHostname=localhost Port=$((base_port + i)) $hardware${reserved:+CpuSpecList=$reserved}" >>"$conf"
  done
  echo "PartitionName=local Nodes=ALL Default=YES MaxTime=INFINITE State=UP" >>"$conf"
}

# The first of 100-apart port runs from 16817 with none of its nodes+1 ports
# listened on.
free_base_port() {
  local nodes=$1 base port taken
  taken=$(ss -ltnH | awk '{print $4}' | sed 's/.*://')
  for base in $(seq 16817 100 26817); do
    local clash=0
    for port in $(seq "$base" $((base + nodes))); do
      if echo "$taken" | grep -qx "$port"; then clash=1; break; fi
    done
    [ "$clash" = 1 ] || { echo "$base"; return; }
  done
  die "no free ports"
}

# Starts a daemon in the foreground of a session of its own, logging to
# `log`, and records its pid under `name`.
start_daemon() {
  local name=$1 log=$2
  shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  echo "$name $!" >>"$pids"
}

wait_idle() {
  local nodes=$1 idle
  for _ in $(seq 300); do
    idle=$(SLURM_CONF=$conf sinfo -h -N -o '%N %t' 2>/dev/null | grep -c ' idle$' || true)
    [ "$idle" = "$nodes" ] && return 0
    sleep 0.1
  done
  die "$nodes idle nodes expected after 30 s, sinfo shows: $(SLURM_CONF=$conf sinfo -h -N -o '%N %t' 2>&1 | tr '\n' ' ') (logs in $dir/log)"
}

up() {
  local nodes=$1
  [[ $nodes =~ ^[1-9][0-9]*$ ]] || die "up needs a node count of 1 or more"
  [ "$(id -u)" = 0 ] || die "needs root: slurmd runs every node's tasks as their user"
  install_missing
  # Whatever an earlier cluster left, running or on disk, goes first.
  down
  rm -rf "$dir"
  mkdir -p "$dir"/{munge,state,spool,run,log}
  chmod 700 "$dir" "$dir/munge"
  : >"$pids"
  write_config "$nodes" "$(free_base_port "$nodes")"

  started=1
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 600 "$dir/munge/munge.key"
  start_daemon munged "$dir/log/munged.out" munged --foreground --force \
    --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log"
  for _ in $(seq 50); do [ -S "$dir/munge/munge.socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge/munge.socket" ] || die "munged did not start (see $dir/log/munged.log)"

  start_daemon slurmctld "$dir/log/slurmctld.out" slurmctld -D -c -i -f "$conf"
  local i
  for i in $(seq "$nodes"); do
    start_daemon "slurmd-n$i" "$dir/log/slurmd-n$i.out" slurmd -D -N "n$i" -f "$conf"
  done
  wait_idle "$nodes"
  local pid
  for pid in $(cut -d' ' -f2 "$pids"); do
    if ss -ltunpH | grep -F "pid=$pid," | awk '{ print $5 }' | grep -qv '^127\.0\.0\.1:'; then
      die "a daemon of the cluster listens beyond the loopback address: $(ss -ltunpH | grep -F "pid=$pid,")"
    fi
  done
  echo "export SLURM_CONF=$conf"
}

case "${1:-}" in
  install) install_missing ;;
  up) [ $# = 2 ] || die "usage: $0 up N | down | install"; up "$2" ;;
  down) [ $# = 1 ] || die "usage: $0 up N | down | install"; down ;;
  *) die "usage: $0 up N | down | install" ;;
esac
