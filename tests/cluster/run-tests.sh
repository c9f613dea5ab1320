#!/usr/bin/env bash
# The cluster stage of .ci/run: cluster_tests (built by the native build),
# run on the login host of a local Slurm cluster of 1 node, then of 3 nodes,
# each started by tests/cluster/local-slurm.sh and stopped by it whatever the
# outcome. Where the machine gives fewer processors than nodes, the nodes
# share them (local-slurm.sh says how). The fault cases run on the larger
# cluster only, and only where its hosts are apart (network namespaces);
# elsewhere they skip, saying so.
#
# A stage that cannot run fails: where Slurm cannot be installed or a
# cluster cannot be started, this script ends with 1, unless
# CLUSTER_STAGE_MAY_SKIP=1 says that the machine may lack it (then it says
# so and ends with 0; outside CI, CI unset or not "true", that is the default).
set -euo pipefail
cd "$(dirname "$0")/../.."
tests=${1:-build/native/tests/cluster_tests}
shift $(( $# > 0 ? 1 : 0 ))
script=tests/cluster/local-slurm.sh
export LOCAL_SLURM_DIR=${LOCAL_SLURM_DIR:-$PWD/build/local-slurm-tests}
if [ "${CI:-}" = true ]; then may_skip=${CLUSTER_STAGE_MAY_SKIP:-0}; else may_skip=${CLUSTER_STAGE_MAY_SKIP:-1}; fi

cannot_run() {
  if [ "$may_skip" = 1 ]; then
    echo "cluster stage skipped: $*"
    exit 0
  fi
  echo "cluster stage failed: $* (CLUSTER_STAGE_MAY_SKIP=1 lets it skip)" >&2
  exit 1
}

if ! "$script" install; then
  cannot_run "Slurm (slurm-wlm, munge) could not be installed"
fi
# A second cluster beside the first, for the check of the fence below.
second_dir=$LOCAL_SLURM_DIR-second
trap 'LOCAL_SLURM_DIR=$second_dir "$script" down; "$script" down' EXIT

# Two clusters up at once, and one brought down: the fence (the unreachable
# route for the hosts' range) still stands for the other, so that nothing
# of it is sent out through the default route.
check_fence() {
  LOCAL_SLURM_DIR=$second_dir "$script" up 1 >/dev/null || cannot_run "a second cluster could not be started"
  LOCAL_SLURM_DIR=$second_dir "$script" down
  if ip route get 198.18.0.1 >/dev/null 2>&1; then
    echo "cluster stage failed: a second cluster brought down took the fence of the one still up:" >&2
    ip route get 198.18.0.1 >&2
    exit 1
  fi
  echo "cluster stage: with a second cluster up and brought down, the fence stands"
}

# What `up` prints: fixed KEY=VALUE lines, of the keys known here only; a
# line of any other form, or another key, is refused, never run.
read_settings() {
  local line key value
  while IFS= read -r line; do
    [[ $line =~ ^([A-Z_]+)=([A-Za-z0-9_./-]+)$ ]] || { echo "cluster stage: not a setting: $line" >&2; return 1; }
    key=${BASH_REMATCH[1]}
    value=${BASH_REMATCH[2]}
    case "$key" in
      SLURM_CONF) export SLURM_CONF="$value" ;;
      *) echo "cluster stage: unknown setting $key" >&2; return 1 ;;
    esac
  done
}

for nodes in 1 3; do
  start=$(date +%s.%N)
  if ! settings=$("$script" up "$nodes"); then
    cannot_run "a cluster of $nodes node(s) could not be started"
  fi
  read_settings <<<"$settings"
  up=$(date +%s.%N)
  mode=$("$script" mode)
  if [ "$nodes" = 1 ] && [ "$mode" = apart ]; then check_fence; fi
  "$script" login "$tests" "$@"
  end=$(date +%s.%N)
  "$script" down
  down=$(date +%s.%N)
  awk -v n="$nodes" -v m="$mode" -v a="$start" -v b="$up" -v c="$end" -v d="$down" \
    'BEGIN { printf "cluster stage, %d node(s), %s: up %.2f s, tests %.2f s, down %.2f s\n", n, m, b - a, c - b, d - c }'
done
