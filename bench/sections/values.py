"""scheduler-batch's command-line form: 10,000 jobs given as `:::` values
against the same jobs from a job file; `gzip -k` over a folder of files as
scheduler-batch, GNU parallel and xargs -P run it on the same two
processors; and --learn, a list of jobs of mixed lengths run twice longest
first, the second run ordered by the first one's times."""

import os
import random
import statistics

from checks import log
from processes import run_timed
from table import number, section, table
from targets import verdict

TEXT = ("Alternating rounds, medians of the wall time from spawn to end. The `:::` rows run `true VALUE` "
        "through /bin/sh for each of %d values, beside the same commands as `- true VALUE` lines on standard "
        "input. The gzip rows compress %d files of %d KiB on processors %s, each tool told to run 2 at once "
        "(its .gz files removed between runs). The --learn rows run %d `sleep` jobs of %.2f to %.2f s "
        "(shuffled the same way every time) on processors %s under longest first, a fresh --learn file for the first run; "
        "the lower bound is the longest job or the work spread over the processors, whichever is longer.")
HEADINGS = ["run", "command", "jobs", "median s", "per job µs"]


def taskset(cpus, argv):
    return ["taskset", "-c", ",".join(str(cpu) for cpu in cpus)] + argv


def median_of(ctx, runs, name, argv, stdin_path=None, before=None):
    walls = []
    for _ in range(runs):
        if before is not None:
            before()
        run = run_timed(argv, stdin_path=stdin_path, timeout=1200.0)
        ctx.checks.expect(run.status == 0, "values %s: exit status %s" % (name, run.status))
        walls.append(run.wall)
    return statistics.median(walls)


def values_against_file(ctx, rounds):
    n = ctx.size(10000, 200)
    values = ["v%d" % i for i in range(n)]
    listed = os.path.join(ctx.tmp, "values-list.txt")
    with open(listed, "w") as handle:
        handle.writelines("- true %s\n" % value for value in values)
    side = [(":::", "scheduler-batch 0 true ::: v0 ... (%d values)" % n, [ctx.batch, "0", "true", ":::"] + values,
             None),
            ("job file", "scheduler-batch 0 < '- true vN' lines", [ctx.batch, "0"], listed)]
    walls = {name: [] for name, _, _, _ in side}
    for round_index in range(rounds):
        for name, _, argv, stdin_path in (side if round_index % 2 == 0 else side[::-1]):
            walls[name].append(median_of(ctx, 1, name, argv, stdin_path))
    return [{"name": name, "shown": shown, "n": n, "median": statistics.median(walls[name])}
            for name, shown, _, _ in side]


def gzip_side_by_side(ctx, rounds):
    count = ctx.size(400, 12)
    kib = ctx.size(256, 16)
    folder = os.path.join(ctx.tmp, "gzip")
    os.makedirs(folder, exist_ok=True)
    generator = random.Random(34)
    words = ["alpha", "beta", "gamma", "delta", "schedule", "processor", "job", "batch", "pinned", "estimate"]
    files = []
    for i in range(count):
        path = os.path.join(folder, "file %03d.txt" % i if i % 10 == 0 else "file-%03d.txt" % i)
        with open(path, "w") as handle:
            text = []
            size = 0
            while size < kib * 1024:
                word = generator.choice(words) + ("\n" if generator.random() < 0.1 else " ")
                text.append(word)
                size += len(word)
            handle.write("".join(text))
        files.append(path)
    cpus = ctx.cpus[:2]
    names = os.path.join(ctx.tmp, "gzip-names.txt")
    with open(names, "w") as handle:
        handle.writelines(path + "\n" for path in files)

    def clean():
        for path in files:
            if os.path.exists(path + ".gz"):
                os.remove(path + ".gz")

    side = [("scheduler-batch", "scheduler-batch 2 gzip -k ::: FILES",
             taskset(cpus, [ctx.batch, "2", "gzip", "-k", ":::"] + files), None),
            ("xargs", "xargs -P 2 -n 1 -d '\\n' gzip -k < names",
             taskset(cpus, ["xargs", "-P", "2", "-n", "1", "-d", "\n", "gzip", "-k"]), names)]
    if ctx.have_parallel:
        side.append(("parallel", "parallel -j 2 gzip -k ::: FILES",
                     taskset(cpus, ["parallel", "--will-cite", "-j", "2", "gzip", "-k", ":::"] + files), None))
    walls = {name: [] for name, _, _, _ in side}
    for round_index in range(rounds):
        order = side[round_index % len(side):] + side[:round_index % len(side)]
        for name, _, argv, stdin_path in order:
            walls[name].append(median_of(ctx, 1, name, argv, stdin_path, before=clean))
            ctx.checks.expect(all(os.path.exists(path + ".gz") for path in files),
                              "values gzip %s: a .gz file is missing" % name)
    clean()
    return [{"name": "gzip, " + name, "shown": shown, "n": count, "median": statistics.median(walls[name])}
            for name, shown, _, _ in side], count, kib, cpus


def learn_twice(ctx):
    count = ctx.size(200, 16)
    low, high = ctx.size(0.05, 0.01), ctx.size(1.0, 0.05)
    generator = random.Random(34)
    lengths = [round(generator.uniform(low, high), 2) for _ in range(count)]
    cpus = ctx.cpus[:4]
    learnt = os.path.join(ctx.tmp, "learnt.csv")
    if os.path.exists(learnt):
        os.remove(learnt)
    argv = taskset(cpus, [ctx.batch, "--learn", learnt, "2", "sleep", ":::"] + ["%.2f" % s for s in lengths])
    walls = []
    for run_index in range(2):
        log("values: --learn run %d of %d jobs on %d processors" % (run_index + 1, count, len(cpus)))
        run = run_timed(argv, timeout=1200.0)
        ctx.checks.expect(run.status == 0, "values --learn run %d: exit status %s" % (run_index + 1, run.status))
        walls.append(run.wall)
    bound = max(max(lengths), sum(lengths) / len(cpus))
    return {"count": count, "low": low, "high": high, "cpus": cpus, "first": walls[0], "second": walls[1],
            "bound": bound}


def measure(ctx):
    rounds = ctx.size(5, 1)
    log("values: ::: against a job file, %d rounds" % rounds)
    rows = values_against_file(ctx, rounds)
    log("values: gzip side by side, %d rounds" % ctx.size(3, 1))
    gzip_rows, count, kib, gzip_cpus = gzip_side_by_side(ctx, ctx.size(3, 1))
    rows += gzip_rows
    learn = learn_twice(ctx)
    return {"rows": rows, "rounds": rounds, "gzip_count": count, "gzip_kib": kib, "gzip_cpus": gzip_cpus,
            "learn": learn}


def render(ctx, result):
    learn = result["learn"]
    text = TEXT % (result["rows"][0]["n"], result["gzip_count"], result["gzip_kib"],
                   ",".join(map(str, result["gzip_cpus"])), learn["count"], learn["low"], learn["high"],
                   ",".join(map(str, learn["cpus"])))
    lines = [[row["name"], "`%s`" % row["shown"], str(row["n"]), number(row["median"], 3),
              number(row["median"] * 1e6 / row["n"], 1)] for row in result["rows"]]
    for name, wall in (("--learn, first run", learn["first"]), ("--learn, second run", learn["second"])):
        lines.append([name, "`scheduler-batch --learn FILE 2 sleep ::: LENGTHS`", str(learn["count"]),
                      number(wall, 3), number(wall * 1e6 / learn["count"], 1)])
    lines.append(["lower bound", "", str(learn["count"]), number(learn["bound"], 3), ""])
    return section("Jobs on the command line", [text], table(HEADINGS, "llrrr", lines))


def targets(ctx, result):
    rows = {row["name"]: row for row in result["rows"]}
    found = []
    per_job = rows[":::"]["median"] / rows["job file"]["median"]
    found.append(["::: values / job file, time per job", "≤ 1.1", number(per_job, 3), verdict(per_job, 1.1)])
    for other in ("gzip, xargs", "gzip, parallel"):
        if other in rows:
            ratio = rows["gzip, scheduler-batch"]["median"] / rows[other]["median"]
            found.append(["gzip: scheduler-batch / %s, wall" % other[6:], "≤ 1.05", number(ratio, 3),
                          verdict(ratio, 1.05)])
    learn = result["learn"]
    found.append(["--learn: second run / first, makespan", "< 1", number(learn["second"] / learn["first"], 3),
                  verdict(learn["second"] / learn["first"], 1, strict=True)])
    found.append(["--learn: second run / lower bound", "≤ 1.1", number(learn["second"] / learn["bound"], 3),
                  verdict(learn["second"] / learn["bound"], 1.1)])
    return found
