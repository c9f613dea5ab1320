#!/bin/sh
# Builds the bench programs in Release mode into build/bench, as run.sh does,
# and measures the held start's launch floor with and without a contained run:
# ROUNDS alternating rounds (the order swapped each round) of COUNT
# zero-second jobs of the project's job program, on the processors of the
# calling process's mask. Prints each round and the medians.
#
#   bench/contained_floor.sh [COUNT [ROUNDS]]     default 2000 jobs, 5 rounds
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build/bench"
count=${1:-2000}
rounds=${2:-5}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DSCHEDULER_BUILD_BENCH=ON -DSCHEDULER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 4 --target bench_contained_floor busy_work >/dev/null

floor="$build/bench/bench_contained_floor"
job="$build/busyWork_64.exe"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
round=1
while [ "$round" -le "$rounds" ]; do
    if [ $((round % 2)) -eq 1 ]; then order="plain contained"; else order="contained plain"; fi
    for mode in $order; do
        if [ "$mode" = contained ]; then "$floor" --contain "$count" "$job" 0; else "$floor" "$count" "$job" 0; fi
    done | tee -a "$results"
    round=$((round + 1))
done
python3 - "$results" <<'PY'
import statistics, sys
walls = {}
starts = {}
for line in open(sys.argv[1]):
    mode, count, wall, containing = line.split()
    walls.setdefault(mode, []).append(float(wall))
    starts.setdefault(mode, []).append(float(containing))
plain = statistics.median(walls["plain"])
contained = statistics.median(walls["contained"])
print("median wall: plain %.4f s, contained %.4f s: contained/plain %.3f" % (plain, contained, contained / plain))
print("median containment start: %.2f ms" % (1000 * statistics.median(starts["contained"])))
PY
