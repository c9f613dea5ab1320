"""What passing the jobs' output through scheduler-batch costs: jobs that
each print one line and jobs that print nothing, run straight through
(--ungroup), with --group, --line-buffer and --tag, side by side in
alternating rounds; then one job that prints a lot under --group, and the
tool's peak resident set."""

import os
import statistics
import subprocess
import time

from checks import log
from processes import read_status_kb
from table import number, section, table
from targets import verdict

MODES = [("straight", ["--ungroup"]), ("--group", ["--group"]), ("--line-buffer", ["--line-buffer"]),
         ("--tag", ["--tag"])]
TEXT = ("%d jobs a list on %d processors, %d rounds, the order of the modes rotating; medians of the wall time "
        "from spawn to end, the tool's standard output a pipe that the bench drains, as a reader would. "
        "*straight* is `--ungroup`: each job writes on the tool's own standard output.")
PEAK_TEXT = ("One job printing %d MiB (`head -c` of /dev/zero) under `--group`, which holds a job's output until "
             "the job ends, its output to /dev/null: the tool's peak resident set (VmHWM, read every 20 ms while "
             "it runs).")


def run_once(ctx, options, jobs, lines):
    """Wall seconds of one run, whose standard output must have `lines` lines."""
    start = time.perf_counter()
    done = subprocess.run([ctx.batch] + options + ["0", jobs], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=600)
    wall = time.perf_counter() - start
    label = "output %s" % " ".join(options)
    ctx.checks.expect(done.returncode == 0, "%s: exit status %d" % (label, done.returncode))
    got = done.stdout.count(b"\n")
    ctx.checks.expect(got == lines, "%s: %d lines written, not %d" % (label, got, lines))
    return wall


def peak_memory(ctx, mib):
    """The tool's largest VmHWM while one job prints `mib` MiB under --group,
    read every 20 ms while it runs: a process that has ended has no memory
    to tell of, and wait4's figure would count the bench's own memory,
    which the tool's process had until its exec."""
    jobs = os.path.join(ctx.tmp, "output-big")
    with open(jobs, "w") as out:
        out.write("0 head -c %d /dev/zero\n" % (mib << 20))
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen([ctx.batch, "--group", "0", jobs], stdout=sink, stderr=subprocess.DEVNULL)
        peak = None
        while child.poll() is None:
            seen = read_status_kb(child.pid, "VmHWM")
            if seen is not None:
                peak = max(peak or 0, seen)
            time.sleep(0.02)
    ctx.checks.expect(child.returncode == 0, "output %d MiB: exit status %d" % (mib, child.returncode))
    return peak


def measure(ctx):
    count = ctx.size(2000, 40)
    rounds = ctx.size(5, 1)
    mib = ctx.size(1024, 16)
    log("output: %d jobs a list, %d rounds, then one job of %d MiB" % (count, rounds, mib))
    lists = []
    for name, command, lines in (("one line", "echo line", count), ("nothing", "true", 0)):
        path = os.path.join(ctx.tmp, "output-" + name.replace(" ", "-"))
        with open(path, "w") as out:
            out.write(("0 %s\n" % command) * count)
        lists.append((name, path, lines))
    rows = []
    for name, path, lines in lists:
        walls = {mode: [] for mode, _ in MODES}
        for r in range(rounds):
            for mode, options in MODES[r % len(MODES):] + MODES[:r % len(MODES)]:
                walls[mode].append(run_once(ctx, options, path, lines))
        straight = statistics.median(walls["straight"])
        for mode, _ in MODES:
            median = statistics.median(walls[mode])
            rows.append({"jobs": name, "mode": mode, "median": median, "per_job_ms": 1000 * median / count,
                         "against": median / straight if straight else None})
    return {"count": count, "rounds": rounds, "mib": mib, "rows": rows, "peak": peak_memory(ctx, mib)}


def render(ctx, result):
    rows = [[row["jobs"], row["mode"], number(row["median"], 3), number(row["per_job_ms"], 3),
             number(row["against"], 2)] for row in result["rows"]]
    lines = section("scheduler-batch's output modes",
                    [TEXT % (result["count"], len(ctx.cpus), result["rounds"])],
                    table(["jobs", "mode", "median s", "per job ms", "against straight"], "llrrr", rows))
    lines += section("scheduler-batch's output modes: one job that prints a lot", [PEAK_TEXT % result["mib"]],
                     table(["printed", "peak KiB"], "lr", [["%d MiB" % result["mib"], number(result["peak"], 0)]]))
    return lines


def targets(ctx, result):
    found = []
    for row in result["rows"]:
        if row["mode"] == "straight":
            continue
        found.append(["%s / straight, jobs printing %s" % (row["mode"], row["jobs"]), "≤ 1.3",
                      number(row["against"], 2), verdict(row["against"], 1.3)])
    # --group keeps a job's output in a spool file, not in memory: the
    # tool's peak stays far below what the job prints.
    peak = result["peak"] / 1024.0 if result["peak"] is not None else None
    found.append(["peak memory under --group, one job printing %d MiB" % result["mib"], "≤ 64 MiB",
                  "%s MiB" % number(peak, 1), verdict(peak, 64)])
    return found
