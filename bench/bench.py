#!/usr/bin/env python3
"""Measures the scheduler against xargs and GNU parallel; run through bench/run.sh.

Sections (each one a table of RESULTS.md, measured and rendered by its module
in sections/):
  throughput  many zero-second jobs over every usable processor, wall time
              side by side with xargs -P, xargs + taskset and GNU parallel +
              taskset, alternating runs, medians
  gap         end of one job to the first instruction of the next on the same
              processor, from the records of the bench's probe job program
  idle        the launcher's own processor time while its jobs run
  ordering    a command line's worth of jobs: time until the job list line is
              fully written, and peak resident memory up to then
  long        whole runs of 2,000 to 150,000 zero-second jobs: the cost per
              job as the list grows
  timeline    one run per policy of a short job list on a few processors
              through scheduler-plan --run, which draws it under its plan
  batch       scheduler-batch beside xargs -P and GNU parallel, its own CPU
              per job beside the scheduler's, 100,000 jobs from standard
              input, the joblog on and off
  values      scheduler-batch's ::: form against a job file, gzip -k over
              files beside parallel and xargs, --learn run twice
  output      scheduler-batch's output modes (--group, --line-buffer, --tag)
              against output written straight through, and its peak memory
              under --group for one job that prints a lot
  wide        jobs of several processors: a job of 4 threads given 4
              processors against a direct run, a mixed list planned and run
              under each policy, the launch cost of jobs of one

The exit status is non-zero only when something is broken: a run that fails,
output that is missing or malformed, a job that ran unpinned or beside another
job on its processor, or jobs started out of policy order. Timing never
changes it. The Targets table at the end of RESULTS.md holds a few figures
against the limits the project aims at, met or missed, for the reader
(targets.py).

Only the Python standard library is used.
"""

import argparse
import os
import shutil
import sys
import tempfile

import machine
import targets
from checks import Checks, log
from sections import batch, gap, idle, long, ordering, output, throughput, timeline, values, wide

SECTIONS = {"throughput": throughput, "gap": gap, "idle": idle, "ordering": ordering, "long": long,
            "timeline": timeline, "batch": batch, "values": values, "output": output, "wide": wide}


class Context:
    """What every section reads: the programs, the processors, the sizes of
    a full or a smoke run, and the checks it adds to."""


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the bench build folder")
    parser.add_argument("--out", required=True, help="where RESULTS.md and timeline.svg go")
    parser.add_argument("--smoke", action="store_true", help="tiny counts; checks that everything works")
    parser.add_argument("--only", default="", help="comma-separated sections to run (default: all)")
    parser.add_argument("--command", default="bench/run.sh", help="the command shown in RESULTS.md")
    parser.add_argument("--beside", default="",
                        help="another build folder whose scheduler runs beside this one's in the throughput rounds, "
                             "and whose scheduler-batch beside this one's in the wide section's launches")
    return parser.parse_args()


def context(args):
    ctx = Context()
    ctx.smoke = args.smoke
    ctx.size = (lambda full, small: small) if args.smoke else (lambda full, small: full)
    ctx.checks = Checks()
    ctx.command = args.command
    build = os.path.abspath(args.build)
    ctx.out = os.path.abspath(args.out)
    ctx.scheduler = os.path.join(build, "scheduler")
    ctx.beside = os.path.join(os.path.abspath(args.beside), "scheduler") if args.beside else None
    ctx.beside_batch = os.path.join(os.path.abspath(args.beside), "scheduler-batch") if args.beside else None
    ctx.job = os.path.join(build, "busyWork_64.exe")
    ctx.floor = os.path.join(build, "bench", "bench_spawn_floor")
    ctx.busy_threads = os.path.join(build, "bench", "bench_busy_threads")
    ctx.probe_dynamic = os.path.join(build, "bench", "probe-dynamic")
    ctx.plan = os.path.join(build, "scheduler-plan")
    ctx.batch = os.path.join(build, "scheduler-batch")
    ctx.probe_folders = []
    for kind in ("dynamic", "static"):
        folder = os.path.join(build, "bench", "probe-" + kind)
        if all(os.access(os.path.join(folder, name), os.X_OK) for name in ("busyWork_64.exe", "scheduler")):
            ctx.probe_folders.append((kind, folder))
    ctx.cpus = machine.usable_cpus()
    ctx.have_parallel = shutil.which("parallel") is not None
    machine.describe(ctx, build, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return ctx


def missing(ctx):
    """What the bench cannot run without, as a message; None when all is there."""
    for path in (ctx.scheduler, ctx.beside or ctx.scheduler, ctx.beside_batch or ctx.batch, ctx.job, ctx.floor,
                 ctx.busy_threads, ctx.plan, ctx.batch,
                 os.path.join(ctx.probe_dynamic, "scheduler"),
                 os.path.join(ctx.probe_dynamic, "busyWork_64.exe")):
        if not os.access(path, os.X_OK):
            return "missing program: " + path
    for tool in ("xargs", "taskset", "true"):
        if shutil.which(tool) is None:
            return "missing tool: " + tool
    if not ctx.cpus:
        return "no processor among 0 to 15 is usable here"
    return None


def write_results(ctx, measured):
    """RESULTS.md from the results of the sections run, (name, result) in order."""
    lines = machine.render(ctx)
    if ctx.smoke:
        lines += ["**Smoke run: tiny counts, the numbers say nothing about performance.**", ""]
    found = []
    for name, result in measured:
        lines += SECTIONS[name].render(ctx, result)
        found += SECTIONS[name].targets(ctx, result)
    lines += targets.render(found, ctx.smoke)
    if ctx.checks.failures:
        lines += ["## Broken", ""] + ["- " + failure for failure in ctx.checks.failures] + [""]
    path = os.path.join(ctx.out, "RESULTS.md")
    with open(path, "w") as handle:
        handle.write("\n".join(lines))
    return path


def main():
    args = parse_arguments()
    os.makedirs(os.path.abspath(args.out), exist_ok=True)
    ctx = context(args)
    problem = missing(ctx)
    if problem:
        print(problem, file=sys.stderr)
        return 1
    if not ctx.have_parallel:
        log("GNU parallel is not installed; its rows are left out")
    log("processors usable by the scheduler: %s" % machine.cpu_list_text(ctx.cpus))
    only = [name for name in args.only.split(",") if name]
    with tempfile.TemporaryDirectory(prefix="scheduler-bench-") as tmp:
        ctx.tmp = tmp
        measured = [(name, section.measure(ctx)) for name, section in SECTIONS.items() if not only or name in only]
    log("results: " + write_results(ctx, measured))
    if ctx.checks.failures:
        log("%d check(s) failed:" % len(ctx.checks.failures))
        for failure in ctx.checks.failures:
            log("  " + failure)
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
