#!/usr/bin/env python3
"""Jobs of several processors, measured: a job of 4 busy threads as a job of
4 processors, as a job of 1 and run directly on the same 4 processors; a
mixed list of jobs of 1, 2 and 4 processors on up to 8 processors under each
policy, with and without backfilling, planned and run, against the lower
bound; and the launch cost of 2,000 zero-second jobs of one processor, an
older scheduler-batch beside this one.

    bench/wide_jobs.py BUILD [--before BATCH] [--rounds N] [--smoke]

BUILD is a build folder with scheduler-batch, scheduler-plan and
bench/bench_busy_threads (bench/run.sh's build/bench). --before names an
older scheduler-batch for the launch cost. Writes a Markdown report on
standard output; the exit status is non-zero only when a run failed.
"""
import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time


def usable_processors():
    return sorted(os.sched_getaffinity(0))


def timed(argv, stdin_path=None):
    """Wall seconds of one run; raises when it fails."""
    stdin = open(stdin_path) if stdin_path else subprocess.DEVNULL
    begin = time.monotonic()
    done = subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - begin
    if stdin_path:
        stdin.close()
    if done.returncode != 0:
        raise RuntimeError("%s: status %d: %s" % (" ".join(argv), done.returncode, done.stderr.decode()[-400:]))
    return wall


def joblog_rows(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle))


def threads_section(build, cpus, rounds, work, folder):
    """The 4-thread job: directly, as a job of 4 and as a job of 1."""
    busy = os.path.join(build, "bench", "bench_busy_threads")
    batch = os.path.join(build, "scheduler-batch")
    four = ",".join(str(c) for c in cpus[:4])
    lines = []
    results = {"direct": [], "job of 4": [], "job of 1": []}
    for width in (4, 1):
        with open(os.path.join(folder, "busy%d" % width), "w") as handle:
            handle.write("-x%d %s 4 %d\n" % (width, busy, work))
    for _ in range(rounds):
        results["direct"].append(timed(["taskset", "-c", four, busy, "4", str(work)]))
        for width, name in ((4, "job of 4"), (1, "job of 1")):
            log = os.path.join(folder, "busy.csv")
            timed(["taskset", "-c", four, batch, "--no-shell", "--joblog", log, "0", os.path.join(folder, "busy%d" % width)])
            row = joblog_rows(log)[0]
            results[name].append(float(row["end_s"]) - float(row["start_s"]))
    direct = statistics.median(results["direct"])
    lines.append("| run | command | median s | against direct |")
    lines.append("|---|---|---|---|")
    shown = {"direct": "taskset -c %s bench_busy_threads 4 %d" % (four, work),
             "job of 4": "taskset -c %s scheduler-batch --no-shell 0 < '-x4 bench_busy_threads 4 %d'" % (four, work),
             "job of 1": "taskset -c %s scheduler-batch --no-shell 0 < '-x1 bench_busy_threads 4 %d'" % (four, work)}
    for name in ("direct", "job of 4", "job of 1"):
        median = statistics.median(results[name])
        lines.append("| %s | `%s` | %.3f | %+.1f%% |" % (name, shown[name], median, 100.0 * (median / direct - 1)))
    return lines


MIXED = [
    # (estimate s, processors)
    (3, 4), (1, 1), (2, 2), (4, 1), (1, 4), (2, 1), (3, 2), (1, 1), (2, 4), (1, 2), (3, 1), (1, 1), (2, 2),
    (4, 2), (1, 1), (2, 1),
]


def mixed_list(folder, cpus, scale):
    width_cap = len(cpus)
    path = os.path.join(folder, "mixed")
    with open(path, "w") as handle:
        for seconds, width in MIXED:
            estimate = seconds * scale
            handle.write("%gx%d sleep %g\n" % (estimate, min(width, width_cap), estimate))
    return path


def bound_of(cpus, scale):
    work = sum(seconds * scale * min(width, len(cpus)) for seconds, width in MIXED)
    longest = max(seconds * scale for seconds, _ in MIXED)
    return max(longest, work / len(cpus))


def planned(build, jobs, options, cpus):
    """Makespan and mean waiting of each policy's plan, from the plan's CSV."""
    out = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), os.path.join(build, "scheduler-plan"), "--jobs",
                          jobs, "--csv", "-"] + options, capture_output=True, text=True, check=True).stdout
    rows = list(csv.DictReader(out.splitlines()))
    figures = {}
    for policy in ("first come first serve", "shortest job first", "longest job first"):
        mine = [row for row in rows if row["policy"] == policy]
        figures[policy] = (max(float(row["end_s"]) for row in mine),
                           statistics.mean(float(row["start_s"]) for row in mine))
    return figures


def mixed_section(build, cpus, scale, folder):
    jobs = mixed_list(folder, cpus, scale)
    bound = bound_of(cpus, scale)
    batch = os.path.join(build, "scheduler-batch")
    names = ["first come first serve", "shortest job first", "longest job first"]
    lines = ["%d jobs (%s) on %d processors; lower bound %.3f s." %
             (len(MIXED), ", ".join("%gx%d" % (s * scale, min(w, len(cpus))) for s, w in MIXED), len(cpus), bound),
             "", "| policy | backfill | planned makespan s | planned mean wait s | run makespan s | run mean wait s "
             "| run x bound |", "|---|---|---|---|---|---|---|"]
    logs = {}
    for options, shown in (([], "on"), (["--no-backfill"], "off")):
        plans = planned(build, jobs, options, cpus)
        for policy, name in enumerate(names):
            log = os.path.join(folder, "mixed-%d-%s.csv" % (policy, shown))
            timed(["taskset", "-c", ",".join(map(str, cpus)), batch, "--joblog", log] + options + [str(policy), jobs])
            rows = joblog_rows(log)
            makespan = max(float(row["end_s"]) for row in rows)
            wait = statistics.mean(float(row["start_s"]) for row in rows)
            lines.append("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.2f |" %
                         (name, shown, plans[name][0], plans[name][1], makespan, wait, makespan / bound))
            logs[(policy, shown)] = log
    return lines, jobs, logs


def launch_section(build, before, cpus, rounds, count, folder):
    path = os.path.join(folder, "zeros")
    with open(path, "w") as handle:
        handle.write("0 /bin/true\n" * count)
    batches = [("before", before), ("after", os.path.join(build, "scheduler-batch"))] if before else \
        [("after", os.path.join(build, "scheduler-batch"))]
    walls = {name: [] for name, _ in batches}
    for round_index in range(rounds):
        order = batches if round_index % 2 == 0 else list(reversed(batches))
        for name, program in order:
            walls[name].append(timed(["taskset", "-c", ",".join(map(str, cpus)), program, "--no-shell", "0"], path))
    lines = ["| scheduler-batch | median s | per job µs |", "|---|---|---|"]
    for name, program in batches:
        median = statistics.median(walls[name])
        lines.append("| %s (`%s`) | %.3f | %.1f |" % (name, program, median, median / count * 1e6))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before", default="")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    cpus = usable_processors()
    report = ["# Jobs of several processors", ""]
    with tempfile.TemporaryDirectory(prefix="wide-jobs-") as folder:
        if len(cpus) >= 4:
            work = 20000000 if args.smoke else 1500000000
            report += ["## A job of 4 busy threads", ""] + threads_section(args.build, cpus, args.rounds, work, folder)
        else:
            report += ["## A job of 4 busy threads", "", "skipped: needs 4 processors, has %d" % len(cpus)]
        mixed_cpus = cpus[:8]
        lines, jobs, logs = mixed_section(args.build, mixed_cpus, 0.1 if args.smoke else 1.0, folder)
        report += ["", "## A mixed list", ""] + lines
        report += ["", "## 2,000 zero-second jobs of one processor", ""]
        report += launch_section(args.build, args.before, cpus, args.rounds, 100 if args.smoke else 2000, folder)
        report += ["", "## The joblog of first come first serve with backfilling", "", "```"]
        with open(logs[(0, "on")]) as handle:
            report += handle.read().splitlines()
        report += ["```"]
    print("\n".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
