#!/usr/bin/env bash
# A Slurm cluster on this machine for trying scheduler-cluster and for its
# tests: a controller, a login host and N nodes, each a host of its own.
#
#   tests/cluster/local-slurm.sh up N        start the cluster, print SLURM_CONF=its path
#   tests/cluster/local-slurm.sh down        stop everything it started, remove its hosts
#   tests/cluster/local-slurm.sh login CMD.. run CMD on the login host
#   tests/cluster/local-slurm.sh mode        apart, or one-machine
#   tests/cluster/local-slurm.sh install     only install what is missing
#
# Faults, each acting only on the cluster's own processes and links:
#   kill-slurmd NODE | stop-slurmd NODE | start-slurmd NODE | kill-stepd NODE
#   cut-link NODE | restore-link NODE | kill-ctld | start-ctld
#
# Hosts apart: every host (ctl, login, n1 ... nN) is a network namespace of
# its own with one address on a bridge, which lives in a namespace of its
# own too; every daemon also gets a UTS namespace (its hostname) and a mount
# namespace in which the cluster's hosts file stands over /etc/hosts. The
# namespaces are entered with nsenter and unshare, not `ip netns exec`,
# which remounts /sys without its cgroup filesystems (slurmd then fails with
# "No filesystem mounted on /sys/fs/cgroup"). Each slurmd finds its node's
# name from its hostname and listens on the default port; nothing of the
# cluster listens in the machine's own namespace. All hosts share the pid
# namespace and the filesystem, as a cluster's hosts share a home folder.
# The hosts' addresses are in 198.18.0.0/24, the range set aside for
# benchmarking networks; while the cluster is up, an `unreachable` route for
# that range in the machine's own namespace makes a command run there with
# the cluster's SLURM_CONF fail at once instead of sending anything out
# through the default route. The last cluster of the machine to go `down`
# removes it.
#
# One machine: where namespaces cannot be made (or LOCAL_SLURM_MODE=
# one-machine), every daemon runs on 127.0.0.1, node i as `slurmd -N ni` on
# a port of its own, and the faults are refused.
#
# Everything of the cluster lives in one folder, $LOCAL_SLURM_DIR (default
# build/local-slurm): the configuration, the hosts file, each host's
# namespace ("namespaces", one "host path" a line), the munge key and
# socket (one munged, reached by path from every host), state, spools, logs
# and the pid of every daemon. Each node gets an equal, disjoint share of
# the processors this script may use (one at least: where there are fewer
# processors than nodes, nodes share them, as threads of one machine would);
# the rest are its CpuSpecList, which Slurm never allocates. Runs as root; installs slurm-wlm, munge and
# iproute2 where they are missing.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
dir=${LOCAL_SLURM_DIR:-$repo/build/local-slurm}
conf=$dir/slurm.conf
pids=$dir/pids
hosts_file=$dir/hosts
# The cluster's namespaces are named after its folder, so that clusters of
# different folders never touch each other's.
prefix=ls$(printf '%s' "$dir" | md5sum | cut -c1-8)
subnet=198.18.0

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

mode() { cat "$dir/mode" 2>/dev/null || echo none; }
proctrack() { cat "$dir/proctrack" 2>/dev/null || echo linuxproc; }
netns() { echo "/run/netns/$prefix-$1"; }

# True when `pid` runs and its command line names this cluster's folder, so
# that a pid reused by an unrelated process since is never signalled.
is_ours() {
  local pid=$1
  [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$dir/"
}

# The pid recorded for daemon `name`, or nothing.
pid_of() { [ -f "$pids" ] && awk -v n="$1" '$1 == n { p = $2 } END { if (p) print p }' "$pids"; }

# Ends those of `pids` that are ours: SIGTERM to all at once (each takes
# about two seconds to shut down), then SIGKILL to any left after 5 s. A
# stopped daemon is continued so that it sees the SIGTERM.
stop_pids() {
  local pid mine=() left
  for pid in "$@"; do
    if is_ours "$pid"; then kill -TERM "$pid" 2>/dev/null && kill -CONT "$pid" 2>/dev/null && mine+=("$pid"); fi
  done
  for _ in $(seq 50); do
    left=0
    for pid in "${mine[@]}"; do [ -e "/proc/$pid" ] && left=1; done
    [ "$left" = 0 ] && return 0
    sleep 0.1
  done
  for pid in "${mine[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

# The namespaces of this cluster that exist, one path a line.
our_namespaces() {
  local ns
  for ns in /run/netns/"$prefix"-*; do [ -e "$ns" ] && echo "$ns"; done
  return 0
}

# Every process inside this cluster's namespaces, one "host pid" a line, by
# the inode of its network namespace; the caller itself is left out.
processes_inside() {
  local ns hosts=""
  for ns in $(our_namespaces); do
    hosts+="$(stat -L -c %i "$ns") ${ns#/run/netns/"$prefix"-} "
  done
  [ -n "$hosts" ] || return 0
  # One stat for every process: "inode /proc/PID/ns/net".
  stat -L -c '%i %n' /proc/[0-9]*/ns/net 2>/dev/null |
    awk -v hosts="$hosts" -v self=$$ '
      BEGIN { n = split(hosts, h, " "); for (i = 1; i < n; i += 2) host[h[i]] = h[i + 1] }
      { split($2, part, "/"); if (part[3] != self && ($1 in host)) print host[$1], part[3] }'
  return 0
}

# One machine: the slurmstepd of steps still running, which slurmd does not
# keep as children, hold a socket in a node's spool.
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

# Whatever runs in the cluster besides its daemons.
leftovers() {
  local recorded
  recorded=" $(cut -d' ' -f2 "$pids" 2>/dev/null | tr '\n' ' ' || true) "
  { processes_inside | cut -d' ' -f2; step_daemons; step_tasks; } | sort -u | while read -r pid; do
    [[ $recorded == *" $pid "* ]] || echo "$pid"
  done
}

down() {
  local controller
  controller=$(pid_of slurmctld || true)
  if [ -n "$controller" ] && is_ours "$controller" && [ "$(ps -o stat= -p "$controller")" != T ]; then
    # Jobs first, while the controller still runs, so that every step and
    # its tasks end through Slurm.
    local job
    for job in $(login timeout 5 squeue -h -o %i 2>/dev/null || true); do
      login timeout 5 scancel "$job" 2>/dev/null || true
    done
    for _ in $(seq 50); do
      [ -z "$(login timeout 5 squeue -h -o %i 2>/dev/null || true)" ] && break
      sleep 0.1
    done
  fi
  local pid recorded=""
  [ -f "$pids" ] && recorded=$(cut -d' ' -f2 "$pids")
  # Whatever outlived the controller, or was started by a cluster that
  # ended uncleanly: everything inside the cluster's namespaces.
  for pid in $(leftovers); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  # shellcheck disable=SC2086 # one pid a word
  stop_pids $recorded
  local left=""
  for pid in $recorded; do
    if is_ours "$pid"; then left+=" $pid"; fi
  done
  left+=$(leftovers | sed 's/^/ /' | tr -d '\n')
  [ -z "$left" ] || { echo "local-slurm: still running after down:$left" >&2; exit 1; }
  local ns
  for ns in $(our_namespaces); do ip netns delete "${ns#/run/netns/}"; done
  fence_off
  # The hosts' freezer folders, deepest first (a cgroup goes only empty).
  local freezer
  for freezer in /sys/fs/cgroup/freezer/"$prefix"-*; do
    [ -d "$freezer" ] && find "$freezer" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  rm -f "$pids" "$dir/mode" "$dir/proctrack"
}

# The processors this script may use, one number a line.
usable_processors() {
  local list range
  list=$(grep Cpus_allowed_list /proc/self/status | cut -f2)
  for range in ${list//,/ }; do
    if [[ $range == *-* ]]; then seq "${range%-*}" "${range#*-}"; else echo "$range"; fi
  done
}

# Writes slurm.conf for `nodes` nodes with the processors of each one's
# share usable and every other one in its CpuSpecList. Hosts apart: node i
# is host ni at its own address, on the default ports; one machine: node i
# is on 127.0.0.1, at port base_port + i.
write_config() {
  local nodes=$1 base_port=$2
  local hardware cpus
  hardware=$(slurmd -C | head -n1 | tr ' ' '\n' | grep -E '^(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore)=' | tr '\n' ' ')
  cpus=$(echo "$hardware" | tr ' ' '\n' | grep '^CPUs=' | cut -d= -f2)
  mapfile -t usable < <(usable_processors)
  [ "${#usable[@]}" -ge 1 ] || die "no usable processor"

  if [ "$(mode)" = apart ]; then
    echo "SlurmctldHost=ctl($subnet.1)" >"$conf"
  else
    printf 'SlurmctldHost=localhost\nSlurmctldPort=%s\nCommunicationParameters=NoInAddrAny,NoCtldInAddrAny\n' \
      "$base_port" >"$conf"
  fi
  # Short timeouts, so that a node that stops answering is DOWN within
  # seconds: with SlurmdTimeout=2 slurmctld held a killed slurmd's node DOWN
  # 8 to 11 s later. Slurm 22.05 takes SlurmdTimeout=1 and MessageTimeout=1
  # too, which gained 2 to 5 s more; but MessageTimeout bounds every
  # message's answer, launches included, and a second is too little on a
  # loaded machine.
  cat >>"$conf" <<EOF
ClusterName=local
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
ProctrackType=proctrack/$(proctrack)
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
KillWait=2
MinJobAge=10
SlurmdTimeout=2
MessageTimeout=3
TCPTimeout=2
SlurmctldTimeout=6
EOF
  local i first=0 size rest count j
  count=${#usable[@]}
  # Equal shares; what is left over is no node's. With shares of 8 and 7
  # of 15, Slurm 22.05 bound a step of all 8 of the first node's processors
  # to one of them. With fewer processors than nodes each node has one, the
  # next after the last node's, from the first again after the last: nodes
  # then share processors, and a test tells them by name, not by processor.
  size=$(( count >= nodes ? count / nodes : 1 ))
  for i in $(seq "$nodes"); do
    local share=" " reserved="" cpu where
    for j in $(seq 0 $((size - 1))); do share+="${usable[(first + j) % count]} "; done
    for cpu in $(seq 0 $((cpus - 1))); do
      [[ $share == *" $cpu "* ]] || reserved+="${reserved:+,}$cpu"
    done
    first=$(( (first + size) % count ))
    if [ "$(mode)" = apart ]; then
      where="NodeAddr=$subnet.$((10 + i))"
    else
      where="NodeAddr=127.0.0.1 NodeHostname=localhost Port=$((base_port + i))"
    fi
    echo "NodeName=n$i $where $hardware${reserved:+CpuSpecList=$reserved}" >>"$conf"
  done
  if [ "$(proctrack)" = cgroup ]; then printf 'CgroupPlugin=cgroup/v1\nCgroupAutomount=no\n' >"$dir/cgroup.conf"; fi
  echo "PartitionName=local Nodes=ALL Default=YES MaxTime=INFINITE State=UP" >>"$conf"
}

# One machine: the first of 100-apart port runs from 16817 with none of its
# nodes+1 ports listened on.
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

# The hosts: ctl, login, n1 ... nN, one "name address" a line.
host_list() {
  local nodes=$1 i
  echo "ctl $subnet.1"
  echo "login $subnet.2"
  for i in $(seq "$nodes"); do echo "n$i $subnet.$((10 + i))"; done
}

# The fence: an `unreachable` route for the hosts' range in the machine's own
# namespace, so that nothing addressed to a host of the cluster leaves the
# machine from outside the cluster's namespaces. Every cluster of the
# machine uses the same range, so the route is the machine's, not one
# cluster's: each cluster up has an entry (its folder) in $fence_registry,
# the first one up adds the route and the last one down removes it, under
# one lock. An entry whose folder no longer holds a fence is a cluster that
# ended without `down`, and is dropped; an entry never dropped leaves the
# fence in place, the safe way.
fence_registry=/run/local-slurm-fences
fence_on() {
  mkdir -p "$fence_registry" || die "$fence_registry could not be made"
  (
    flock 9
    ip route replace unreachable "$subnet.0/24" || exit 1
    printf '%s\n' "$dir" >"$fence_registry/$prefix"
  ) 9>"$fence_registry.lock" || die "the unreachable route for $subnet.0/24 could not be added"
  echo "$subnet.0/24" >"$dir/fence"
}

fence_off() {
  [ -f "$dir/fence" ] || return 0
  local range entry
  range=$(cat "$dir/fence")
  rm -f "$dir/fence"
  (
    flock 9
    rm -f "$fence_registry/$prefix"
    for entry in "$fence_registry"/*; do
      [ -f "$entry" ] || continue
      [ -f "$(cat "$entry")/fence" ] || rm -f "$entry"
    done
    if [ -z "$(ls -A "$fence_registry" 2>/dev/null)" ]; then
      ip route del unreachable "$range" 2>/dev/null || true
    fi
  ) 9>"$fence_registry.lock"
}

# Makes the bridge's namespace and one namespace per host, linked to the
# bridge by a veth pair (eth0 on the host's side, the host's name on the
# bridge's side). False where this machine cannot make namespaces.
make_hosts() {
  local nodes=$1 name address bridge
  bridge=$(netns br)
  ip netns add "$prefix-br" 2>/dev/null || return 1
  nsenter --net="$bridge" ip link add br0 type bridge || return 1
  nsenter --net="$bridge" ip link set br0 up
  printf '127.0.0.1 localhost\n' >"$hosts_file"
  : >"$dir/namespaces"
  while read -r name address; do
    ip netns add "$prefix-$name"
    nsenter --net="$bridge" ip link add "$name" type veth peer name eth0 netns "$prefix-$name"
    nsenter --net="$bridge" ip link set "$name" master br0 up
    nsenter --net="$(netns "$name")" ip addr add "$address/24" dev eth0
    nsenter --net="$(netns "$name")" ip link set eth0 up
    nsenter --net="$(netns "$name")" ip link set lo up
    printf '%s %s\n' "$address" "$name" >>"$hosts_file"
    printf '%s %s\n' "$name" "$(netns "$name")" >>"$dir/namespaces"
  done < <(host_list "$nodes")
}

# The command that runs `command...` on `host`: in its network namespace,
# in new UTS and mount namespaces with the host's name and the cluster's
# hosts file. One machine: the command as it is.
on_host() {
  local host=$1
  shift
  if [ "$(mode)" = apart ]; then
    # proctrack/cgroup: each host's freezer hierarchy is a folder of its
    # own, so that two clusters' steps of the same job id never share one.
    local freezer=-
    if [ "$(proctrack)" = cgroup ]; then
      freezer=/sys/fs/cgroup/freezer/$prefix-$host
      mkdir -p "$freezer"
    fi
    # shellcheck disable=SC2016 # expanded by the inner shell
    printf '%s\0' nsenter --net="$(netns "$host")" unshare --uts --mount \
      sh -c 'mount --bind "$0" /etc/hosts && hostname "$1" &&
             { [ "$2" = - ] || mount --bind "$2" /sys/fs/cgroup/freezer; } && shift 2 && exec "$@"' \
      "$hosts_file" "$host" "$freezer" "$@"
  else
    printf '%s\0' "$@"
  fi
}

# Starts a daemon on `host` in the foreground of a session of its own,
# logging to `log`, and records its pid under `name` (nsenter, unshare and
# sh each exec the next, so the pid is the daemon's).
start_daemon() {
  local name=$1 host=$2 log=$3 command=()
  shift 3
  mapfile -d '' -t command < <(on_host "$host" "$@")
  # From the cluster's folder: a daemon keeps its working folder, and hands
  # it to every step it starts, so a test's own folder, gone with the test,
  # would leave the steps none.
  cd "$dir" || die "no folder $dir"
  setsid "${command[@]}" </dev/null >>"$log" 2>&1 &
  local pid=$!
  if [ -f "$pids" ]; then
    awk -v n="$name" '$1 != n' "$pids" >"$pids.new"
    mv "$pids.new" "$pids"
  fi
  echo "$name $pid" >>"$pids"
}

start_slurmd() {
  local node=$1
  if [ "$(mode)" = apart ]; then
    start_daemon "slurmd-$node" "$node" "$dir/log/slurmd-$node.out" slurmd -D -f "$conf"
  else
    start_daemon "slurmd-$node" ctl "$dir/log/slurmd-$node.out" slurmd -D -N "$node" -f "$conf"
  fi
}

start_ctld() {
  start_daemon slurmctld ctl "$dir/log/slurmctld.out" slurmctld -D "$@" -f "$conf"
}

# Runs `command...` on the login host with the cluster's SLURM_CONF.
login() {
  local command=()
  mapfile -d '' -t command < <(on_host login "$@")
  SLURM_CONF=$conf "${command[@]}"
}

wait_idle() {
  local nodes=$1 idle
  for _ in $(seq 300); do
    idle=$(login sinfo -h -N -o '%N %t' 2>/dev/null | grep -c ' idle$' || true)
    [ "$idle" = "$nodes" ] && return 0
    sleep 0.1
  done
  die "$nodes idle nodes expected after 30 s, sinfo shows: $(login sinfo -h -N -o '%N %t' 2>&1 | tr '\n' ' ') (logs in $dir/log)"
}

# Nothing of the cluster may listen in the machine's own namespace; one
# machine: nothing beyond the loopback address.
check_listening() {
  local pid
  for pid in $(cut -d' ' -f2 "$pids"); do
    if [ "$(mode)" = apart ]; then
      if ss -ltunpH | grep -qF "pid=$pid,"; then
        die "a daemon of the cluster listens in the machine's own namespace: $(ss -ltunpH | grep -F "pid=$pid,")"
      fi
    elif ss -ltunpH | grep -F "pid=$pid," | awk '{ print $5 }' | grep -qv '^127\.0\.0\.1:'; then
      die "a daemon of the cluster listens beyond the loopback address: $(ss -ltunpH | grep -F "pid=$pid,")"
    fi
  done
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
  started=1
  fence_on
  if [ "${LOCAL_SLURM_MODE:-apart}" = apart ] && make_hosts "$nodes"; then
    echo apart >"$dir/mode"
    # proctrack/cgroup where the cgroup v1 freezer is mounted, as Slurm
    # 22.05's cgroup/v2 wants systemd to delegate it a cgroup.
    if [ "${LOCAL_SLURM_PROCTRACK:-cgroup}" = cgroup ] && grep -qs ' /sys/fs/cgroup/freezer cgroup ' /proc/mounts; then
      echo cgroup >"$dir/proctrack"
    else
      echo linuxproc >"$dir/proctrack"
    fi
  else
    for ns in $(our_namespaces); do ip netns delete "${ns#/run/netns/}"; done
    echo one-machine >"$dir/mode"
    echo "local-slurm: one machine: every daemon on 127.0.0.1, faults refused" >&2
  fi
  write_config "$nodes" "$(free_base_port "$nodes")"

  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 600 "$dir/munge/munge.key"
  start_daemon munged ctl "$dir/log/munged.out" munged --foreground --force \
    --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log"
  for _ in $(seq 50); do [ -S "$dir/munge/munge.socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge/munge.socket" ] || die "munged did not start (see $dir/log/munged.log)"

  start_ctld -c -i
  local i
  for i in $(seq "$nodes"); do start_slurmd "n$i"; done
  wait_idle "$nodes"
  check_listening
  echo "SLURM_CONF=$conf"
}

# The node argument of a fault, checked, on a cluster of hosts apart.
fault_node() {
  [ "$(mode)" = apart ] || die "faults need hosts apart; this cluster is $(mode)"
  if ! [[ ${1:-} =~ ^n[1-9][0-9]*$ ]] || ! [ -e "$(netns "$1")" ]; then die "no node ${1:-}"; fi
}

daemon_pid() {
  local pid
  pid=$(pid_of "$1" || true)
  if [ -z "$pid" ] || ! is_ours "$pid"; then die "$1 does not run"; fi
  echo "$pid"
}

# The slurmstepd processes on `node`.
stepds_on() {
  local host pid
  processes_inside | while read -r host pid; do
    [ "$host" = "$1" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = slurmstepd ] && echo "$pid"
  done
  return 0
}

usage="usage: $0 up N | down | login COMMAND... | mode | install | kill-slurmd NODE | stop-slurmd NODE | start-slurmd NODE | kill-stepd NODE | cut-link NODE | restore-link NODE | cut-login | restore-login | kill-ctld | start-ctld"
verb=${1:-}
[ $# -gt 0 ] && shift
case "$verb" in
  install) install_missing ;;
  up) [ $# = 1 ] || die "$usage"; up "$1" ;;
  down) [ $# = 0 ] || die "$usage"; down ;;
  mode) mode ;;
  login) [ $# -gt 0 ] || die "$usage"; login "$@" ;;
  kill-slurmd) fault_node "${1:-}"; kill -KILL "$(daemon_pid "slurmd-$1")" ;;
  stop-slurmd) fault_node "${1:-}"; kill -STOP "$(daemon_pid "slurmd-$1")" ;;
  # A stopped daemon is continued; one that was killed is started anew.
  start-slurmd)
    fault_node "${1:-}"
    pid=$(pid_of "slurmd-$1" || true)
    if [ -n "$pid" ] && is_ours "$pid"; then kill -CONT "$pid"; else start_slurmd "$1"; fi ;;
  kill-stepd)
    fault_node "${1:-}"
    stepds=$(stepds_on "$1")
    [ -n "$stepds" ] || die "no slurmstepd runs on $1"
    # shellcheck disable=SC2086 # one pid a word
    kill -KILL $stepds ;;
  cut-link) fault_node "${1:-}"; nsenter --net="$(netns br)" ip link set "$1" down ;;
  restore-link) fault_node "${1:-}"; nsenter --net="$(netns br)" ip link set "$1" up ;;
  # The login host's own link, cut and restored: the login host, where
  # scheduler-cluster and salloc run, hears no daemon while it is cut.
  cut-login)
    [ "$(mode)" = apart ] || die "faults need hosts apart"
    nsenter --net="$(netns br)" ip link set login down ;;
  restore-login)
    [ "$(mode)" = apart ] || die "faults need hosts apart"
    nsenter --net="$(netns br)" ip link set login up ;;
  # With its slurmscriptd, as a crash of the controller's host would.
  kill-ctld)
    [ "$(mode)" = apart ] || die "faults need hosts apart"
    pid=$(daemon_pid slurmctld)
    children=$(awk -v p="$pid" '{ sub(/.*\) /, ""); split($0, f, " "); if (f[2] == p) print FILENAME }' /proc/[0-9]*/stat 2>/dev/null | cut -d/ -f3 || true)
    # shellcheck disable=SC2086 # one pid a word
    kill -KILL "$pid" $children ;;
  # The controller again, with the state it saved.
  start-ctld)
    [ "$(mode)" = apart ] || die "faults need hosts apart"
    pid=$(pid_of slurmctld || true)
    if [ -n "$pid" ] && is_ours "$pid"; then die "slurmctld runs already"; fi
    start_ctld ;;
  *) die "$usage" ;;
esac
