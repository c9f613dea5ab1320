"""Jobs of several processors in scheduler-batch: a job of 4 busy threads as
a job of 4 processors, as a job of 1 and run directly on the same 4
processors; a mixed list of jobs of 1, 2 and 4 processors under each
policy, with and without backfilling, planned and run, against the lower
bound; and the launch cost of zero-second jobs of one processor, beside the
scheduler-batch of another build (--beside)."""

import csv
import os
import statistics
import subprocess

from checks import log
from machine import cpu_list_text
from processes import run_timed
from table import number, section, table
from targets import verdict

POLICIES = ["first come first serve", "shortest job first", "longest job first"]
# The mixed list: (estimate in seconds at scale 1, processors). Each job
# sleeps for its estimate, so that the plan's durations are the run's.
MIXED = [
    (3, 4), (1, 1), (2, 2), (4, 1), (1, 4), (2, 1), (3, 2), (1, 1), (2, 4), (1, 2), (3, 1), (1, 1), (2, 2),
    (4, 2), (1, 1), (2, 1),
]
THREADS_TEXT = ("`bench_busy_threads 4 %d` (4 threads of fixed work) on processors %s, %d rounds, medians: run "
                "directly under `taskset`, and as the one job of `scheduler-batch --no-shell 0` given 4 processors "
                "(`-x4`) and 1 (`-x1`), each job's time from its joblog row.")
MIXED_TEXT = ("%d sleeping jobs (%s) on processors %s under each policy, with and without backfilling: the plan's "
              "makespan and mean waiting (`scheduler-plan --jobs --csv`) beside the run's (its joblog), and the "
              "run's makespan against the lower bound, %.3f s (the longest job, or the work spread over the "
              "processors).")
LAUNCH_TEXT = ("%d zero-second jobs of one processor (`scheduler-batch --no-shell 0 < '0 /bin/true' lines`) on "
               "processors %s, %d alternating rounds, medians.")


def taskset(cpus, argv):
    return ["taskset", "-c", cpu_list_text(cpus)] + argv


def joblog_rows(path):
    try:
        with open(path, newline="") as handle:
            return list(csv.DictReader(handle))
    except OSError:
        return []


def checked_run(ctx, label, argv, stdin_path=None):
    run = run_timed(argv, stdin_path=stdin_path, timeout=600.0)
    ctx.checks.expect(run.status == 0, "wide %s: exit status %s" % (label, run.status))
    return run


def busy_threads(ctx, rounds):
    """The 4-thread job: directly, as a job of 4 and as a job of 1."""
    if len(ctx.cpus) < 4:
        return None
    work = ctx.size(1500000000, 20000000)
    four = ctx.cpus[:4]
    busy = ctx.busy_threads
    lists = {}
    for width in (4, 1):
        lists[width] = os.path.join(ctx.tmp, "busy-x%d" % width)
        with open(lists[width], "w") as handle:
            handle.write("-x%d %s 4 %d\n" % (width, busy, work))
    joblog = os.path.join(ctx.tmp, "busy.csv")
    times = {"direct": [], "job of 4": [], "job of 1": []}
    for _ in range(rounds):
        times["direct"].append(checked_run(ctx, "direct", taskset(four, [busy, "4", str(work)])).wall)
        for width, name in ((4, "job of 4"), (1, "job of 1")):
            if os.path.exists(joblog):
                os.remove(joblog)
            checked_run(ctx, name, taskset(four, [ctx.batch, "--no-shell", "--joblog", joblog, "0", lists[width]]))
            rows = joblog_rows(joblog)
            if ctx.checks.expect(len(rows) == 1, "wide %s: %d joblog rows, not 1" % (name, len(rows))):
                times[name].append(float(rows[0]["end_s"]) - float(rows[0]["start_s"]))
    medians = {name: statistics.median(walls) if walls else None for name, walls in times.items()}
    return {"work": work, "cpus": four, "rounds": rounds, "medians": medians}


def mixed_list(ctx, cpus, scale):
    path = os.path.join(ctx.tmp, "mixed")
    with open(path, "w") as handle:
        for seconds, width in MIXED:
            handle.write("%gx%d sleep %g\n" % (seconds * scale, min(width, len(cpus)), seconds * scale))
    return path


def planned(ctx, jobs, options, cpus):
    """Each policy's planned makespan and mean waiting, from the plan's CSV."""
    done = subprocess.run(taskset(cpus, [ctx.plan, "--jobs", jobs, "--csv", "-"] + options), capture_output=True,
                          text=True)
    ctx.checks.expect(done.returncode == 0, "wide plan %s: exit status %d" % (options, done.returncode))
    rows = list(csv.DictReader(done.stdout.splitlines()))
    figures = {}
    for policy in POLICIES:
        mine = [row for row in rows if row["policy"] == policy]
        if ctx.checks.expect(mine, "wide plan %s: no row of %s" % (options, policy)):
            figures[policy] = (max(float(row["end_s"]) for row in mine),
                               statistics.mean(float(row["start_s"]) for row in mine))
    return figures


def mixed_runs(ctx):
    cpus = ctx.cpus[:8]
    scale = ctx.size(1.0, 0.1)
    jobs = mixed_list(ctx, cpus, scale)
    work = sum(seconds * scale * min(width, len(cpus)) for seconds, width in MIXED)
    bound = max(max(seconds * scale for seconds, _ in MIXED), work / len(cpus))
    rows = []
    joblog = os.path.join(ctx.tmp, "mixed.csv")
    for options, backfill in (([], "on"), (["--no-backfill"], "off")):
        plans = planned(ctx, jobs, options, cpus)
        for policy, name in enumerate(POLICIES):
            if os.path.exists(joblog):
                os.remove(joblog)
            checked_run(ctx, "%s %s" % (name, backfill),
                        taskset(cpus, [ctx.batch, "--joblog", joblog] + options + [str(policy), jobs]))
            ran = joblog_rows(joblog)
            if not ctx.checks.expect(len(ran) == len(MIXED), "wide %s: %d joblog rows" % (name, len(ran))):
                continue
            rows.append({"policy": name, "backfill": backfill, "plan": plans.get(name),
                         "makespan": max(float(row["end_s"]) for row in ran),
                         "wait": statistics.mean(float(row["start_s"]) for row in ran)})
    shown = ", ".join("%gx%d" % (seconds * scale, min(width, len(cpus))) for seconds, width in MIXED)
    return {"cpus": cpus, "shown": shown, "bound": bound, "rows": rows}


def launches(ctx, rounds):
    count = ctx.size(2000, 100)
    path = os.path.join(ctx.tmp, "wide-zeros")
    with open(path, "w") as handle:
        handle.write("0 /bin/true\n" * count)
    batches = [("this build", ctx.batch)]
    if ctx.beside_batch:
        batches.append(("beside", ctx.beside_batch))
    shown = {"this build": "scheduler-batch", "beside": ctx.beside_batch}
    walls = {name: [] for name, _ in batches}
    for round_index in range(rounds):
        for name, program in (batches if round_index % 2 == 0 else batches[::-1]):
            walls[name].append(checked_run(ctx, "launches " + name, taskset(ctx.cpus, [program, "--no-shell", "0"]),
                                           stdin_path=path).wall)
    return {"count": count, "rounds": rounds,
            "rows": [(name, shown[name], statistics.median(walls[name])) for name, _ in batches]}


def measure(ctx):
    rounds = ctx.size(3, 1)
    log("wide: jobs of several processors, %d rounds" % rounds)
    return {"threads": busy_threads(ctx, rounds), "mixed": mixed_runs(ctx), "launches": launches(ctx, rounds)}


def render(ctx, result):
    lines = []
    threads = result["threads"]
    if threads is None:
        lines += section("Jobs of several processors: a job of 4 threads",
                         ["Skipped: it needs 4 usable processors, and %d are." % len(ctx.cpus)], [])
    else:
        direct = threads["medians"]["direct"]
        rows = []
        for name in ("direct", "job of 4", "job of 1"):
            median = threads["medians"][name]
            against = "%+.1f%%" % (100.0 * (median / direct - 1)) if median and direct else "-"
            rows.append([name, number(median, 3), against])
        lines += section("Jobs of several processors: a job of 4 threads",
                         [THREADS_TEXT % (threads["work"], cpu_list_text(threads["cpus"]), threads["rounds"])],
                         table(["run", "median s", "against direct"], "lrr", rows))
    mixed = result["mixed"]
    rows = [[row["policy"], row["backfill"], number(row["plan"][0] if row["plan"] else None, 3),
             number(row["plan"][1] if row["plan"] else None, 3), number(row["makespan"], 3), number(row["wait"], 3),
             number(row["makespan"] / mixed["bound"], 2)] for row in mixed["rows"]]
    lines += section("Jobs of several processors: a mixed list",
                     [MIXED_TEXT % (len(MIXED), mixed["shown"], cpu_list_text(mixed["cpus"]), mixed["bound"])],
                     table(["policy", "backfill", "planned makespan s", "planned mean wait s", "run makespan s",
                            "run mean wait s", "run x bound"], "llrrrrr", rows))
    launched = result["launches"]
    rows = [[name, "`%s`" % program, number(median, 3), number(median / launched["count"] * 1e6, 1)]
            for name, program, median in launched["rows"]]
    lines += section("Jobs of several processors: the launch of jobs of one",
                     [LAUNCH_TEXT % (launched["count"], cpu_list_text(ctx.cpus), launched["rounds"])],
                     table(["scheduler-batch", "program", "median s", "per job µs"], "llrr", rows))
    return lines


def targets(ctx, result):
    found = []
    threads = result["threads"]
    if threads is not None:
        medians = threads["medians"]
        ratio = medians["job of 4"] / medians["direct"] if medians["job of 4"] and medians["direct"] else None
        found.append(["a job of 4 threads given 4 processors / run directly", "≤ 1.05", number(ratio, 3),
                      verdict(ratio, 1.05)])
    # The plan is the dispatcher's model: a run of sleeping jobs keeps to it
    # but for the launches' own time.
    off = [row["makespan"] / row["plan"][0] for row in result["mixed"]["rows"] if row["plan"] and row["plan"][0]]
    worst = max(off) if off else None
    found.append(["mixed list, the run's makespan / the plan's, worst policy", "≤ 1.05", number(worst, 3),
                  verdict(worst, 1.05)])
    rows = {name: median for name, _, median in result["launches"]["rows"]}
    if "beside" in rows:
        ratio = rows["this build"] / rows["beside"] if rows["beside"] else None
        found.append(["launch of jobs of one, this build / beside", "≤ 1.05", number(ratio, 3), verdict(ratio, 1.05)])
    return found
