#!/usr/bin/env bash
# The makespan of a job file whose estimates are wrong, on the running local
# cluster, with each node's share given whole at the start (--static-shares)
# and fed as its processors fall free (the default), beside the lower bound:
# the greater of the longest job and the sum of the jobs' times over every
# processor. Run on its login host:
#
#   tests/cluster/local-slurm.sh up 3
#   tests/cluster/shares.sh [COUNT] [SEEDS] [BUILD]   (default 300, 3, build/native)
#
# Each job sleeps its estimate (1 to 10) times a factor from 1/3 to 3, drawn
# log-uniformly from the seed, in tenths of a second, so that a run takes
# seconds; the ratios of estimate to time are those of whole seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-300}
seeds=${2:-3}
build=$(cd "${3:-build/native}" && pwd)
script=tests/cluster/local-slurm.sh

if [ "${LOCAL_SLURM_LOGIN:-}" != 1 ]; then
  exec "$script" login env LOCAL_SLURM_LOGIN=1 "$PWD/tests/cluster/shares.sh" "$count" "$seeds" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nodes=$(sinfo -h -N -o %N | wc -l)
processors=$(scontrol -o show node | grep -o 'CPUEfctv=[0-9]*' | awk -F= '{ total += $2 } END { print total }')
echo "$count commands on $nodes nodes, $processors processors; estimates wrong by up to 3x"
printf '%-6s %-6s %10s %10s %10s\n' seed policy static fed bound
for seed in $(seq "$seeds"); do
  awk -v n="$count" -v seed="$seed" 'BEGIN {
    srand(seed)
    for (i = 1; i <= n; ++i) {
      estimate = 1 + int(rand() * 10)
      factor = exp((rand() * 2 - 1) * log(3))
      printf "%d sleep %.3f\n", estimate, estimate * factor / 10
    }
  }' > "$work/jobs"
  bound=$(awk -v p="$processors" '{ sum += $3; if ($3 > longest) longest = $3 }
                                  END { b = sum / p; if (longest > b) b = longest; printf "%.2f", b }' "$work/jobs")
  for policy in 0 2; do
    results=()
    for shares in --static-shares ""; do
      start=$(date +%s.%N)
      # shellcheck disable=SC2086 # no option is one word fewer
      salloc --quiet -N "$nodes" --exclusive --no-kill "$build/scheduler-cluster" $shares --jobs "$work/jobs" \
        "$policy" >/dev/null 2>&1
      results+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')")
    done
    printf '%-6s %-6s %10s %10s %10s\n' "$seed" "$policy" "${results[0]}" "${results[1]}" "$bound"
  done
done
