#!/usr/bin/env bash
# The cluster stage of .ci/run: cluster_tests (built by the native build),
# run on the login host of a local Slurm cluster of 1 node, then of 3 nodes
# (2 where the machine has 2 processors), each started by
# tests/cluster/local-slurm.sh and stopped by it whatever the outcome. The
# fault cases run on the larger cluster only, and only where its hosts are
# apart (network namespaces); elsewhere they skip, saying so.
set -euo pipefail
cd "$(dirname "$0")/../.."
tests=${1:-build/native/tests/cluster_tests}
shift $(( $# > 0 ? 1 : 0 ))
script=tests/cluster/local-slurm.sh
export LOCAL_SLURM_DIR=${LOCAL_SLURM_DIR:-$PWD/build/local-slurm-tests}

if ! "$script" install; then
  echo "cluster stage skipped: Slurm (slurm-wlm, munge) could not be installed"
  exit 0
fi
trap '"$script" down' EXIT

processors=$(nproc)
larger=$(( processors >= 3 ? 3 : 2 ))
for nodes in 1 "$larger"; do
  if [ "$processors" -lt "$nodes" ]; then
    echo "cluster stage: $nodes nodes skipped, they need $nodes processors and this machine gives $processors"
    continue
  fi
  start=$(date +%s.%N)
  eval "$("$script" up "$nodes")"
  up=$(date +%s.%N)
  mode=$("$script" mode)
  "$script" login "$tests" "$@"
  end=$(date +%s.%N)
  "$script" down
  down=$(date +%s.%N)
  awk -v n="$nodes" -v m="$mode" -v a="$start" -v b="$up" -v c="$end" -v d="$down" \
    'BEGIN { printf "cluster stage, %d node(s), %s: up %.2f s, tests %.2f s, down %.2f s\n", n, m, b - a, c - b, d - c }'
done
