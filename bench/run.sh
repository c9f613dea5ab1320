#!/bin/sh
# Builds the scheduler and the bench programs in Release mode into build/bench
# and runs the bench.
#
#   bench/run.sh            full run; writes bench/results/RESULTS.md and
#                           bench/results/timeline.svg (a few minutes)
#   bench/run.sh --smoke    every section with tiny counts, well under a
#                           minute once built; writes to build/bench/smoke/
#                           and exits non-zero when something is broken
#                           (never on timing)
#
# Any further arguments go to bench/bench.py (e.g. --only throughput,gap).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build/bench"

out="$here/results"
command="bench/run.sh"
for argument in "$@"; do
    if [ "$argument" = "--smoke" ]; then
        out="$build/smoke"
        command="bench/run.sh --smoke"
    fi
done

for tool in cmake python3 xargs taskset; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "bench: $tool is needed but not installed" >&2
        exit 1
    fi
done

jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DSCHEDULER_BUILD_BENCH=ON -DSCHEDULER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null

# bench.py takes --smoke itself, among the other arguments; -B keeps the
# source folder free of compiled modules.
exec python3 -B "$here/bench.py" --build "$build" --out "$out" --command "$command" "$@"
