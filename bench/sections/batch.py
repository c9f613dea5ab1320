"""scheduler-batch: 2,000 jobs beside xargs -P and GNU parallel on the same
processors, with and without the shell; its own processor time per job
beside the scheduler's with the same job program; with and without
--contain; 10,000 and 100,000 jobs from standard input; the joblog on and
off."""

import os
import statistics

from checks import log
from processes import run_timed
from table import number, section, table
from targets import verdict

TEXT = ("%d jobs on %d processors, %d alternating rounds, medians of the wall time from spawn to end. "
        "*own CPU* is the launcher process alone (/proc/PID/schedstat). The lists are files read on standard "
        "input; xargs and parallel pin nothing. The large runs read `0 true` lines (through /bin/sh) from "
        "standard input; *peak* is the launcher's VmHWM, read every 50 ms.")
HEADINGS = ["run", "command", "jobs", "median s", "per job µs", "own CPU per job µs", "peak KiB"]


def write_list(ctx, name, line, n):
    path = os.path.join(ctx.tmp, name)
    with open(path, "w") as handle:
        handle.write(line * n)
    return path


def variants(ctx, n):
    """(name, command as shown, argv, standard input) of the side-by-side runs."""
    p = len(ctx.cpus)
    batch = ctx.batch
    true_list = write_list(ctx, "batch-true.txt", "0 /bin/true\n", n)
    shell_list = write_list(ctx, "batch-shell.txt", "0 true\n", n)
    job_list = write_list(ctx, "batch-job.txt", "0 %s 0\n" % ctx.job, n)
    words = write_list(ctx, "words.txt", "x\n", n)
    commands = write_list(ctx, "commands.txt", "true\n", n)
    joblog = os.path.join(ctx.tmp, "joblog.csv")
    runs = [
        ("batch --no-shell", "scheduler-batch --no-shell 0 < '0 /bin/true' lines", [batch, "--no-shell", "0"], true_list),
        ("batch --no-shell --contain", "scheduler-batch --no-shell --contain=required 0 < the same",
         [batch, "--no-shell", "--contain=required", "0"], true_list),
        ("batch --no-shell --joblog", "scheduler-batch --no-shell --joblog FILE 0 < the same",
         [batch, "--no-shell", "--joblog", joblog, "0"], true_list),
        ("xargs -n 1", "xargs -P %d -n 1 /bin/true < list" % p, ["xargs", "-P", str(p), "-n", "1", "/bin/true"], words),
        ("batch, shell", "scheduler-batch 0 < '0 true' lines", [batch, "0"], shell_list),
        ("xargs sh -c", "xargs -P %d -I{} sh -c '{}' < 'true' lines" % p,
         ["xargs", "-P", str(p), "-I{}", "sh", "-c", "{}"], commands),
        ("batch, job program", "scheduler-batch --no-shell 0 < '0 busyWork_64.exe 0' lines",
         [batch, "--no-shell", "0"], job_list),
        ("batch, job program, --contain", "scheduler-batch --no-shell --contain=required 0 < the same",
         [batch, "--no-shell", "--contain=required", "0"], job_list),
        ("scheduler", "scheduler 0 0 0 ... (%d jobs)" % n, [ctx.scheduler, "0"] + ["0"] * n, None),
    ]
    if ctx.have_parallel:
        runs.append(("parallel", "parallel -j %d /bin/true {} < list" % p,
                     ["parallel", "--will-cite", "-j", str(p), "/bin/true", "{}"], words))
    return runs


def row_of(name, shown, runs, n):
    walls = [run.wall for run in runs]
    cpus = [run.self_cpu_ns for run in runs if run.self_cpu_ns is not None]
    peaks = [run.peak_kb for run in runs if run.peak_kb is not None]
    return {"name": name, "shown": shown, "n": n, "median": statistics.median(walls),
            "cpu_us": statistics.median(cpus) / 1e3 / n if cpus else None,
            "peak": max(peaks) if peaks else None}


def measure(ctx):
    n = ctx.size(2000, 40)
    rounds = ctx.size(3, 1)
    log("batch: %d jobs on %d processors, %d rounds" % (n, len(ctx.cpus), rounds))
    side = variants(ctx, n)
    runs = {name: [] for name, _, _, _ in side}
    for round_index in range(rounds):
        order = side[round_index % len(side):] + side[:round_index % len(side)]
        for name, _, argv, stdin_path in order:
            run = run_timed(argv, stdin_path=stdin_path)
            ctx.checks.expect(run.status == 0, "batch %s: exit status %s" % (name, run.status))
            runs[name].append(run)
    rows = [row_of(name, shown, runs[name], n) for name, shown, _, _ in side]
    for count in ctx.size([10000, 100000], [100, 1000]):
        path = write_list(ctx, "large-%d.txt" % count, "0 true\n", count)
        log("batch: %d jobs of `true` from standard input" % count)
        run = run_timed([ctx.batch, "0"], stdin_path=path, sample=True, timeout=1200.0)
        ctx.checks.expect(run.status == 0, "batch %d jobs: exit status %s" % (count, run.status))
        rows.append(row_of("batch, %d from stdin" % count, "scheduler-batch 0 < %d '0 true' lines" % count, [run],
                           count))
    return {"n": n, "rounds": rounds, "rows": rows}


def render(ctx, result):
    lines = [[row["name"], "`%s`" % row["shown"], str(row["n"]), number(row["median"], 3),
              number(row["median"] * 1e6 / row["n"], 1), number(row["cpu_us"], 1), number(row["peak"], 0)]
             for row in result["rows"]]
    return section("scheduler-batch", [TEXT % (result["n"], len(ctx.cpus), result["rounds"])],
                   table(HEADINGS, "llrrrrr", lines))


def targets(ctx, result):
    rows = {row["name"]: row for row in result["rows"]}

    def ratio(a, b, key="median"):
        if a not in rows or b not in rows or not rows[b][key]:
            return None
        return rows[a][key] / rows[b][key]

    found = []
    against_xargs = ratio("batch --no-shell", "xargs -n 1")
    found.append(["batch --no-shell / xargs -n 1, wall", "≤ 0.3", number(against_xargs, 3), verdict(against_xargs, 0.3)])
    if "parallel" in rows:
        faster = ratio("parallel", "batch --no-shell")
        found.append(["parallel / batch --no-shell, wall", "≥ 10", number(faster, 1),
                      "not measured" if faster is None else ("met" if faster >= 10 else "missed")])
    shell = ratio("batch, shell", "xargs sh -c")
    found.append(["batch / xargs sh -c, wall", "≤ 0.5", number(shell, 3), verdict(shell, 0.5)])
    cpu = ratio("batch, job program", "scheduler", "cpu_us")
    found.append(["batch own CPU per job / scheduler's", "≤ 1.1", number(cpu, 3), verdict(cpu, 1.1)])
    # A contained run's launch path is the same held start with one setns
    # more in the child: its floor is held to within 5% of the plain one.
    for contained, plain in (("batch --no-shell --contain", "batch --no-shell"),
                             ("batch, job program, --contain", "batch, job program")):
        cost = ratio(contained, plain)
        found.append(["%s / without, wall" % contained, "≤ 1.05", number(cost, 3), verdict(cost, 1.05)])
    log_cost = ratio("batch --no-shell --joblog", "batch --no-shell")
    found.append(["joblog on / off, wall per job", "≤ 1.1", number(log_cost, 3), verdict(log_cost, 1.1)])
    large = [row for row in result["rows"] if row["name"].endswith("from stdin")]
    if len(large) == 2:
        small, big = large
        time_growth = (big["median"] / big["n"]) / (small["median"] / small["n"])
        found.append(["time per job, %d against %d jobs" % (big["n"], small["n"]), "≤ 1.1 (flat)",
                      number(time_growth, 3), verdict(time_growth, 1.1)])
        if small["peak"] and big["peak"]:
            per_job = (big["peak"] - small["peak"]) * 1024 / (big["n"] - small["n"])
            found.append(["peak memory growth per job", "a job's record, ≤ 512 B", "%.0f B" % per_job,
                          verdict(per_job, 512)])
    return found
