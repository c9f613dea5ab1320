"""Long lists: whole runs of ever longer lists of zero-second jobs on every
usable processor. The scheduler's cost per job must not grow with the list."""

import os
import statistics

from checks import check_scheduler_run, log
from processes import POINTER, argument_room, run_timed
from table import number, section, table
from targets import verdict

TEXT = ("Whole runs of the scheduler on every usable processor, %d runs per length (ARG_MAX %d bounds the "
        "longest). *own CPU* is the scheduler process alone (/proc/PID/schedstat); *peak* is the scheduler's "
        "own VmHWM, read every 50 ms while it runs (the largest reading). getrusage's ru_maxrss is no "
        "measure of it: it keeps the high-water mark of the spawning process from before the exec, here "
        "this bench with its lists of arguments.")
HEADINGS = ["jobs", "median s", "min s", "max s", "per job µs", "own CPU per job µs", "peak resident MB"]


def measure(ctx):
    # A zero-second job takes "0" and its terminating byte, and a pointer.
    fits = argument_room(os.environ, ctx.scheduler) // (2 + POINTER)
    sizes = [min(n, fits) for n in (ctx.size(2000, 40), ctx.size(20000, 200), ctx.size(150000, 2000))]
    reps = ctx.size(2, 1)
    log("long lists: %s zero-second jobs on %d processors, %d runs each"
        % (", ".join(map(str, sizes)), len(ctx.cpus), reps))
    rows = [length_row(n, [whole_run(ctx, n, rep) for rep in range(reps)]) for n in sizes]
    return {"rows": rows, "reps": reps, "arg_max": os.sysconf("SC_ARG_MAX")}


def whole_run(ctx, n, rep):
    """One checked run of n zero-second jobs, its peak resident set sampled."""
    result = run_timed([ctx.scheduler, "0"] + ["0"] * n, keep_output=True, timeout=600.0, sample=True)
    check_scheduler_run(ctx.checks, "long list of %d, run %d" % (n, rep + 1), result, [0] * n, 0, ctx.cpus)
    result.output = b""
    log("  %6d jobs: %.3f s, own CPU %s µs per job" % (
        n, result.wall, "%.0f" % (result.self_cpu_ns / n / 1000) if result.self_cpu_ns else "-"))
    return result


def length_row(n, runs):
    walls = sorted(run.wall for run in runs)
    own = [run.self_cpu_ns for run in runs if run.self_cpu_ns is not None]
    return {"n": n, "median": statistics.median(walls), "min": walls[0], "max": walls[-1],
            "per_job_us": statistics.median(walls) / n * 1e6,
            "own_cpu_us": statistics.median(own) / n / 1000 if own else None,
            "peak_kb": max(run.peak_kb or 0 for run in runs)}


def render(ctx, result):
    rows = [[str(row["n"]), number(row["median"], 3), number(row["min"], 3), number(row["max"], 3),
             number(row["per_job_us"], 0), number(row["own_cpu_us"], 0), number(row["peak_kb"] / 1024, 1)]
            for row in result["rows"]]
    return section("Long lists of zero-second jobs", [TEXT % (result["reps"], result["arg_max"])],
                   table(HEADINGS, "rrrrrrr", rows))


def targets(ctx, result):
    """The longest list's whole run and peak, and its cost per job beside the shortest's."""
    if not result["rows"]:
        return []
    longest, shortest = result["rows"][-1], result["rows"][0]
    peak_mb = longest["peak_kb"] / 1024
    found = [["%d zero-second jobs, whole run (median)" % longest["n"], "≤ 15 s",
              "%.2f s" % longest["median"], verdict(longest["median"], 15.0)],
             ["peak memory at %d jobs, whole run" % longest["n"], "≤ 16 MB", "%.1f MB" % peak_mb,
              verdict(peak_mb, 16.0)]]
    if longest["own_cpu_us"] and shortest["own_cpu_us"]:
        growth = longest["own_cpu_us"] / shortest["own_cpu_us"]
        found.append(["own CPU per job, %d jobs / %d jobs (flat: within 1.25)" % (longest["n"], shortest["n"]),
                      "≤ 1.25", "%.2f" % growth, verdict(growth, 1.25)])
    return found
