#!/usr/bin/env bash
# COUNT `true` commands (default 100000) with scheduler-cluster --jobs, fed
# and with --static-shares, on local Slurm clusters of 3 nodes of 5
# processors and of 12 nodes of 1, each beside one local scheduler-batch on
# as many processors: fed shares against static ones where jobs are short.
# Starts each cluster with tests/cluster/local-slurm.sh (in a folder of its
# own) and stops it whatever the outcome. Needs 15 processors, and what
# that script needs: root (the cluster's hosts are network namespaces) and
# Slurm, which it installs when it is missing.
#
#   bench/fed_pace.sh [COUNT] [BUILD]   (default 100000, build/native)
#
# Prints a Markdown table: each layout's wall times and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-100000}
build=$(cd "${2:-build/native}" && pwd)
script=tests/cluster/local-slurm.sh
export LOCAL_SLURM_DIR=$PWD/build/local-slurm-pace

if [ "${LOCAL_SLURM_LOGIN:-}" = 1 ]; then
  # On the login host: the three runs of one layout.
  jobs=$3
  now() { date +%s.%N; }
  for shares in fed static; do
    option=()
    [ "$shares" = static ] && option=(--static-shares)
    start=$(now)
    salloc --quiet -N "$(sinfo -h -N -o %N | wc -l)" --exclusive --no-kill "$build/scheduler-cluster" \
      "${option[@]}" --jobs "$jobs" 0 >/dev/null 2>&1
    awk -v a="$start" -v b="$(now)" -v w="$shares" 'BEGIN { printf "%s %.2f\n", w, b - a }'
  done
  exit 0
fi

[ "$(nproc)" -ge 15 ] || { echo "fed_pace: needs 15 processors, has $(nproc)" >&2; exit 1; }
jobs=$(mktemp /tmp/fed_pace-XXXXXX)
trap 'rm -f "$jobs"; "$script" down' EXIT
for _ in $(seq "$count"); do echo "0 true"; done >"$jobs"
chmod 644 "$jobs"

echo "| layout | fed | static | one local batch | fed / static | fed / local |"
echo "|---|---|---|---|---|---|"
for layout in "3 5" "12 1"; do
  read -r nodes per <<<"$layout"
  processors=$((nodes * per))
  # Each node gets an equal share of the processors the script may use.
  taskset -c "0-$((processors - 1))" "$script" up "$nodes" >/dev/null
  results=$("$script" login env LOCAL_SLURM_LOGIN=1 "$PWD/bench/fed_pace.sh" "$count" "$build" "$jobs")
  "$script" down
  fed=$(awk '$1 == "fed" { print $2 }' <<<"$results")
  static=$(awk '$1 == "static" { print $2 }' <<<"$results")
  start=$(date +%s.%N)
  taskset -c "0-$((processors - 1))" "$build/scheduler-batch" 0 "$jobs" >/dev/null 2>&1
  local_batch=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  awk -v l="$nodes x $per" -v f="$fed" -v s="$static" -v b="$local_batch" \
    'BEGIN { printf "| %s | %.2f s | %.2f s | %.2f s | %.2f | %.2f |\n", l, f, s, b, f / s, f / b }'
done
