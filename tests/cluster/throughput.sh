#!/usr/bin/env bash
# COUNT zero-second jobs over every node of the running local cluster, five
# ways, run on its login host:
#   scheduler-cluster   one salloc, the batch split over the nodes
#   --jobs, fed         COUNT `true` commands, each node's batch fed as its processors fall free
#   --jobs, static      the same, each node's share whole at the start
#   srun loop           one `srun -N1 -n1 --exact busyWork_64.exe 0` per job in one
#                       salloc, at most as many at once as it has processors
#   sbatch --array      one array job, from submit until the queue is empty
#
#   tests/cluster/local-slurm.sh up 3
#   tests/cluster/throughput.sh [COUNT] [BUILD]   (default 500, build/native)
#
# Prints the seconds of each, timed on the login host.
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-500}
build=$(cd "${2:-build/native}" && pwd)
script=tests/cluster/local-slurm.sh

if [ "${LOCAL_SLURM_LOGIN:-}" != 1 ]; then
  exec "$script" login env LOCAL_SLURM_LOGIN=1 "$PWD/tests/cluster/throughput.sh" "$count" "$build"
fi

nodes=$(sinfo -h -N -o %N | wc -l)
# The processors Slurm gives out, less every node's CpuSpecList.
processors=$(scontrol -o show node | grep -o 'CPUEfctv=[0-9]*' | awk -F= '{ total += $2 } END { print total }')
zeros=$(printf '0 %.0s' $(seq "$count"))
now() { date +%s.%N; }
report() { awk -v a="$2" -v b="$3" -v w="$1" 'BEGIN { printf "%-20s %8.2f s\n", w, b - a }'; }
echo "$count zero-second jobs on $nodes nodes, $processors processors"

start=$(now)
# shellcheck disable=SC2086 # one job a word
salloc --quiet -N "$nodes" --exclusive --no-kill "$build/scheduler-cluster" 0 $zeros >/dev/null
report "scheduler-cluster" "$start" "$(now)"

jobs=$(mktemp)
trap 'rm -f "$jobs"' EXIT
for _ in $(seq "$count"); do echo "0 true"; done >"$jobs"
for shares in fed static; do
  option=()
  [ "$shares" = static ] && option=(--static-shares)
  start=$(now)
  salloc --quiet -N "$nodes" --exclusive --no-kill "$build/scheduler-cluster" "${option[@]}" --jobs "$jobs" 0 \
    >/dev/null 2>&1
  report "--jobs, $shares" "$start" "$(now)"
done

start=$(now)
salloc --quiet -N "$nodes" --exclusive sh -c \
  "seq $count | xargs -P $processors -I{} srun --quiet -N1 -n1 --exact '$build/busyWork_64.exe' 0 >/dev/null"
report "srun loop" "$start" "$(now)"

start=$(now)
name=throughput-$$
sbatch --quiet -J "$name" --array=1-"$count" -o /dev/null --wrap "'$build/busyWork_64.exe' 0"
while [ -n "$(squeue -h -r -n "$name" -o %i)" ]; do sleep 0.1; done
report "sbatch --array" "$start" "$(now)"
