#!/usr/bin/env bash
# Whether the scheduler's cost per job depends on the open-file limit where
# the kernel has no close_range: JOBS zero-second jobs (400 unless given)
# through tests/old_kernel, ROUNDS rounds (5 unless given) at a soft limit of
# 1,024 and at the hard limit, alternating. Prints each round's wall time and
# the median per limit. A round per limit with the descriptor probe as the job
# program then checks that every child started with descriptors 0 to 2 only,
# although the scheduler was given inheritable descriptors 9 and 1000 (or
# just under a hard limit lower than that).
#
#   bench/descriptor_limit.sh [JOBS [ROUNDS]]
#
# Builds the native preset's scheduler, job program, launcher and probe first.
# Exits 1 only when something is broken (a failed run, a child that got more
# than its standard streams); nothing is judged on timing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-400}
rounds=${2:-5}
cmake --preset native >/dev/null
cmake --build --preset native --target scheduler busy_work old_kernel descriptor_probe >/dev/null

build=build/native
work=$(mktemp -d "${TMPDIR:-/tmp}/descriptor-limit.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/job" "$work/probe"
cp "$build/scheduler" "$build/busyWork_64.exe" "$work/job/"
cp "$build/scheduler" "$work/probe/"
cp "$build/tests/descriptor_probe" "$work/probe/busyWork_64.exe"
launcher=$(realpath "$build/tests/old_kernel")

hard=$(ulimit -Hn)
limits=(1024 "$hard")
high=$((hard > 1001 ? 1000 : hard - 1))
zeros=$(printf '0 %.0s' $(seq "$jobs"))

# Runs the scheduler in FOLDER at soft limit LIMIT through the launcher, with
# /dev/null open and inheritable on 9 and HIGH; prints the wall seconds.
run() {
  local folder=$1 limit=$2
  (
    ulimit -Sn "$limit"
    eval "exec 9</dev/null $high</dev/null"
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    "$launcher" "$folder/scheduler" 0 $zeros >"$work/out.txt" || { echo "run failed at limit $limit" >&2; exit 1; }
    end=$(date +%s%N)
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f\n", (end - start) / 1e9 }'
  )
}

declare -A times
for ((round = 1; round <= rounds; ++round)); do
  for limit in "${limits[@]}"; do
    times[$limit]+="$(run "$work/job" "$limit") "
  done
done

echo "$jobs zero-second jobs through old_kernel (no pidfds, no close_range), $rounds rounds, wall seconds"
for limit in "${limits[@]}"; do
  median=$(tr ' ' '\n' <<<"${times[$limit]}" | grep . | sort -n |
           awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  printf 'soft limit %8s: %s median %s\n' "$limit" "${times[$limit]}" "$median"
done

broken=0
for limit in "${limits[@]}"; do
  rm -rf "$work/records" && mkdir "$work/records"
  PROBE_RECORDS=$work/records PROBE_MS_PER_SECOND=0 run "$work/probe" "$limit" >/dev/null
  started=$(find "$work/records" -name '*.txt' | wc -l)
  # The fourth field of a probe record lists the child's descriptors.
  others=$(cat "$work/records"/*.txt | awk '$4 != "0,1,2"' | wc -l)
  echo "soft limit $limit: $started children started, $others with a descriptor beyond 0 to 2"
  if [ "$started" -ne "$jobs" ] || [ "$others" -ne 0 ]; then broken=1; fi
done
exit "$broken"
