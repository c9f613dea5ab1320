"""Throughput: many zero-second jobs over every usable processor, the
scheduler beside xargs -P, xargs + taskset, GNU parallel + taskset and the
reference launcher, in alternating rounds; medians and ratios."""

import os
import statistics

import launchers
from checks import check_scheduler_run, log
from processes import run_timed
from table import number, section, table
from targets import verdict

TEXT = (
    "Wall time from spawn to end of the launcher, %d alternating rounds (the order of the launchers "
    "rotates each round). *ratio* = scheduler median / this median (below 1: the scheduler is faster). "
    "*own CPU* is the launcher process alone (/proc/PID/schedstat), *runs* the number of times it was "
    "scheduled in; *all CPU* is everything it waited for (getrusage). The references (bench/spawn_floor.cpp) "
    "fork or vfork, let the child pin itself and exec, and do nothing else; with vfork the launcher "
    "goes on only once the child has exec'd.")
# The row of the scheduler of another build (--beside), run in the same
# rounds, so that two commits are compared on one machine at one time.
BESIDE = "scheduler (beside)"
HEADINGS = ["launcher", "command", "median s", "min s", "max s", "per job µs", "scheduler / this",
            "own CPU per job µs", "runs per job", "all CPU s"]


def measure(ctx):
    n = ctx.size(2000, 40)
    rounds = ctx.size(5, 1)
    log("throughput: %d zero-second jobs on %d processors, %d rounds" % (n, len(ctx.cpus), rounds))
    variants = launcher_runs(ctx, n)
    runs = run_rounds(ctx, variants, n, rounds)
    base = statistics.median(run.wall for run in runs["scheduler"])
    rows = [summary(name, shown, runs[name], n, base) for name, shown, _, _ in variants]
    return {"n": n, "rounds": rounds, "rows": rows}


def launcher_runs(ctx, n):
    """(name, command as shown, argv, standard input) of every launcher compared."""
    p = len(ctx.cpus)
    zeros, pinned_lines = job_lists(ctx, n)
    variants = [
        ("scheduler", "scheduler 0 0 0 ... (%d jobs)" % n, [ctx.scheduler, "0"] + ["0"] * n, None),
    ]
    if ctx.beside:
        variants.append((BESIDE, "%s 0 0 0 ... (%d jobs)" % (ctx.beside, n), [ctx.beside, "0"] + ["0"] * n, None))
    variants += [
        ("xargs -P", "xargs -P %d -n 1 busyWork_64.exe < list" % p, launchers.xargs(p, ctx.job), zeros),
        ("xargs -P + taskset", "xargs -P %d -L 1 taskset < '-c CPU busyWork_64.exe 0' lines" % p,
         ["xargs", "-P", str(p), "-L", "1", "taskset"], pinned_lines),
    ]
    if ctx.have_parallel:
        variants.append(("parallel + taskset", "parallel -j %d taskset -c <cpu of slot {%%}> busyWork_64.exe {} < list" % p,
                         launchers.parallel(p, ctx.cpus, ctx.job), zeros))
    for mode in ("fork", "vfork", "clone"):
        variants.append((launchers.REFERENCE_NAMES[mode], "bench_spawn_floor %s %d busyWork_64.exe 0" % (mode, n),
                         launchers.spawn_floor(ctx.floor, mode, n, ctx.job), None))
    return variants


def job_lists(ctx, n):
    """The list of n zero-second jobs that xargs and parallel read, and the
    lines of xargs + taskset, each with its processor."""
    zeros = os.path.join(ctx.tmp, "zeros.txt")
    with open(zeros, "w") as handle:
        handle.write("0\n" * n)
    # xargs has no slot number to pin by, so each job gets the processors in
    # turn; jobs of zero seconds rarely meet on one.
    pinned_lines = os.path.join(ctx.tmp, "taskset-lines.txt")
    with open(pinned_lines, "w") as handle:
        for i in range(n):
            handle.write("-c %d %s 0\n" % (ctx.cpus[i % len(ctx.cpus)], ctx.job))
    return zeros, pinned_lines


def run_rounds(ctx, variants, n, rounds):
    """Every launcher once per round, the order rotating; the runs by name."""
    runs = {name: [] for name, _, _, _ in variants}
    for r in range(rounds):
        order = variants[r % len(variants):] + variants[:r % len(variants)]
        for name, _, argv, stdin_path in order:
            result = run_timed(argv, stdin_path=stdin_path, keep_output=(name in ("scheduler", BESIDE)))
            label = "throughput %s round %d" % (name, r + 1)
            if name in ("scheduler", BESIDE):
                check_scheduler_run(ctx.checks, label, result, [0] * n, 0, ctx.cpus)
            else:
                ctx.checks.expect(result.status == 0 and not result.timed_out,
                                  "%s: exit status %s" % (label, result.status))
            runs[name].append(result)
            log("  %-26s %.3f s" % (name, result.wall))
    return runs


def summary(name, shown, runs, n, base):
    """One launcher's row; `base` is the scheduler's median wall time."""
    walls = sorted(run.wall for run in runs)
    median = statistics.median(walls)
    own = [run.self_cpu_ns for run in runs if run.self_cpu_ns is not None]
    wakes = [run.self_runs for run in runs if run.self_runs is not None]
    return {
        "name": name, "command": shown, "median": median, "min": walls[0], "max": walls[-1],
        "per_job_us": median / n * 1e6,
        "ratio": base / median if median > 0 else float("nan"),
        "own_cpu_us": statistics.median(own) / n / 1000 if own else None,
        "runs_per_job": statistics.median(wakes) / n if wakes else None,
        "tree_cpu_s": statistics.median(run.tree_cpu for run in runs),
    }


def render(ctx, result):
    rows = [[row["name"], "`%s`" % row["command"], number(row["median"], 3), number(row["min"], 3),
             number(row["max"], 3), number(row["per_job_us"], 0), number(row["ratio"], 3),
             number(row["own_cpu_us"], 0), number(row["runs_per_job"], 2), number(row["tree_cpu_s"], 2)]
            for row in result["rows"]]
    return section("Throughput: %d zero-second jobs on %d processors" % (result["n"], len(ctx.cpus)),
                   [TEXT % result["rounds"]], table(HEADINGS, "llrrrrrrrr", rows))


def targets(ctx, result):
    by_name = {row["name"]: row for row in result["rows"]}
    own = by_name["scheduler"]["own_cpu_us"]
    return (ratio_target(by_name, "xargs -P", "`xargs -P`", 0.2)
            + [["scheduler's own processor time per job (throughput run)", "≤ 100 µs",
                "%.0f µs" % own if own is not None else "-", verdict(own, 100.0)]]
            + ratio_target(by_name, "parallel + taskset", "GNU parallel", 0.1))


def ratio_target(by_name, name, shown, limit):
    """The scheduler's wall time over that of launcher `name`, when it ran."""
    if name not in by_name:
        return []
    ratio = by_name[name]["ratio"]
    return [["throughput wall time vs %s" % shown, "≤ %s" % limit, "%.3f" % ratio, verdict(ratio, limit)]]
