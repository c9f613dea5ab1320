#!/usr/bin/env bash
# The cluster stage of .ci/run: cluster_tests (built by the native build)
# against a local Slurm cluster of 1 node, then of 2 nodes, each started by
# cluster/local-slurm.sh and stopped by it whatever the outcome.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-build/native/tests/cluster_tests}
export LOCAL_SLURM_DIR=${LOCAL_SLURM_DIR:-$PWD/build/local-slurm-tests}

if ! cluster/local-slurm.sh install; then
  echo "cluster stage skipped: Slurm (slurm-wlm, munge) could not be installed"
  exit 0
fi
trap 'cluster/local-slurm.sh down' EXIT

processors=$(nproc)
for nodes in 1 2; do
  if [ "$processors" -lt "$nodes" ]; then
    echo "cluster stage: $nodes nodes skipped, they need $nodes processors and this machine gives $processors"
    continue
  fi
  start=$(date +%s.%N)
  eval "$(cluster/local-slurm.sh up "$nodes")"
  up=$(date +%s.%N)
  "$tests"
  end=$(date +%s.%N)
  cluster/local-slurm.sh down
  down=$(date +%s.%N)
  awk -v n="$nodes" -v a="$start" -v b="$up" -v c="$end" -v d="$down" \
    'BEGIN { printf "cluster stage, %d node(s): up %.2f s, tests %.2f s, down %.2f s\n", n, b - a, c - b, d - c }'
done
