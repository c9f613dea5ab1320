"""Dispatch gap: from the end of one job to the start of the next on the same
processor, from the records of the probe job program (probe.cpp), under the
scheduler and the reference launcher, for each build of the probe."""

import os
import random
import statistics
import subprocess

import launchers
from checks import check_scheduler_run, log
from probe_log import check_probe_records, gaps_of, group_by_cpu, read_probe_records
from processes import ms, run_timed
from table import number, section, table
from targets import verdict

TEXT = (
    "From the probe's last reading in one job to the readings of the next job on the same processor: "
    "*to preinit* is its `.preinit_array` function, which runs once the kernel has exec'd it and the "
    "dynamic loader has mapped and relocated it, before any initialiser; *to main* is the entry of `main`, "
    "after every initialiser (the C++ library's among them). Both hold the end of the old process, the "
    "launcher's wake-up, fork, pinning and exec. *init µs* is preinit to main, *life µs* main to the last "
    "reading of a zero-second job. The reference launcher (bench/spawn_floor.cpp) forks, lets the child pin "
    "itself and exec, and does nothing else. *jobs per processor* is the fewest and most jobs any one "
    "processor ran. Libraries loaded: %s.")
HEADINGS = ["launcher", "probe", "setting", "jobs", "jobs per processor", "gaps", "median ms to preinit",
            "p99 ms", "max ms", "median ms to main", "p99 ms to main", "init µs", "life µs"]
# The median gap to main each setting aims at, by a word of its name.
LIMITS = [("1 processor", 0.45), ("0 s jobs", 0.75), ("all busy", 1.0)]


def measure(ctx):
    settings = settings_of(ctx)
    rows = [run_case(ctx, case, index) for index, case in enumerate(cases_of(ctx, settings))]
    libraries = {}
    for kind, folder in ctx.probe_folders + [("project", os.path.dirname(ctx.job))]:
        libraries[kind] = shared_libraries(os.path.join(folder, "busyWork_64.exe"))
    return {"rows": rows, "libraries": libraries}


def settings_of(ctx):
    """(setting, processors used, jobs, probe unit in ms, zero-second jobs)."""
    n_one = ctx.size(500, 20)
    n_all = ctx.size(1000, 40)
    n_busy = ctx.size(300, 30)
    log("gap: probe records; %d jobs on one processor, %d and %d on %d processors"
        % (n_one, n_all, n_busy, len(ctx.cpus)))
    # Jobs of 20 to 100 probe units of 1 ms: every processor is kept busy,
    # but ends are rare enough that the launcher is not the bottleneck.
    rng = random.Random(20240601)
    busy = [rng.randint(20, 100) for _ in range(n_busy)]
    return [
        ("1 processor, 0 s jobs", [ctx.cpus[-1]], [0] * n_one, "1000", True),
        ("%d processors, 0 s jobs (launcher bound)" % len(ctx.cpus), ctx.cpus, [0] * n_all, "1000", True),
        ("%d processors, 20-100 ms jobs (all busy)" % len(ctx.cpus), ctx.cpus, busy, "1", False),
    ]


def cases_of(ctx, settings):
    """Every setting under the scheduler, and those of zero-second jobs under
    the reference launcher, for each probe: (launcher, probe, setting,
    processors, jobs, unit, argv, is the scheduler)."""
    cases = []
    for kind, folder in ctx.probe_folders:
        scheduler = os.path.join(folder, "scheduler")
        probe = os.path.join(folder, "busyWork_64.exe")
        for setting, used, jobs, unit, _ in settings:
            argv = launchers.confined(used, ctx.cpus, [scheduler, "0"] + [str(j) for j in jobs])
            cases.append(("scheduler", kind, setting, used, jobs, unit, argv, True))
        for setting, used, jobs, unit, zero in settings:
            if not zero:
                continue
            for mode in ("fork", "clone"):
                argv = launchers.confined(used, ctx.cpus, launchers.spawn_floor(ctx.floor, mode, len(jobs), probe))
                cases.append((launchers.REFERENCE_NAMES[mode], kind, setting, used, jobs, unit, argv, False))
    return cases


def run_case(ctx, case, index):
    """Runs one case with the probe logging to a file of its own; its row."""
    launcher, kind, setting, used, jobs, unit, argv, is_scheduler = case
    record_path = os.path.join(ctx.tmp, "gap-%d.log" % index)
    env = dict(os.environ, BENCH_PROBE_LOG=record_path, BENCH_PROBE_UNIT_MS=unit)
    result = run_timed(argv, env=env, keep_output=is_scheduler)
    label = "gap %s, %s probe, %s" % (launcher, kind, setting)
    if is_scheduler:
        check_scheduler_run(ctx.checks, label, result, jobs, 0, used)
    else:
        ctx.checks.expect(result.status == 0, "%s: exit status %s" % (label, result.status))
    records = read_probe_records(record_path)
    check_probe_records(ctx.checks, label, records, len(jobs), used)
    row = dict(launcher=launcher, probe=kind, setting=setting, jobs=len(jobs), **figures(records, len(used)))
    log("  %-27s %-7s %-38s median %.3f ms  p99 %.3f ms" % (launcher, kind, setting, row["median"], row["p99"]))
    return row


def figures(records, processors):
    """The gaps, the jobs per processor, and the probe's own start and life."""
    gaps = gaps_of(records)
    to_main = gaps_of(records, "main")
    zero = [r for r in records if r["seconds"] == 0]
    per_cpu = [len(group) for group in group_by_cpu(records).values()]
    per_cpu += [0] * (processors - len(per_cpu))
    return {"per_cpu_min": min(per_cpu) if per_cpu else 0, "per_cpu_max": max(per_cpu) if per_cpu else 0,
            "gaps": len(gaps),
            "median": ms(statistics.median(gaps)) if gaps else float("nan"),
            "p99": ms(percentile(gaps, 0.99)), "max": ms(gaps[-1]) if gaps else float("nan"),
            "main_median": ms(statistics.median(to_main)) if to_main else float("nan"),
            "main_p99": ms(percentile(to_main, 0.99)),
            "init_us": statistics.median(r["main"] - r["start"] for r in records) / 1000 if records else None,
            "life_us": statistics.median(r["end"] - r["main"] for r in zero) / 1000 if zero else None}


def percentile(sorted_values, fraction):
    """Nearest-rank percentile of an already sorted list."""
    if not sorted_values:
        return float("nan")
    rank = max(1, int(-(-fraction * len(sorted_values) // 1)))
    return sorted_values[min(rank, len(sorted_values)) - 1]


def shared_libraries(path):
    """The shared libraries a program loads, as ldd names them."""
    try:
        text = subprocess.run(["ldd", path], capture_output=True, text=True, timeout=20).stdout
    except (OSError, subprocess.SubprocessError):
        return "unknown"
    names = []
    for line in text.splitlines():
        word = line.split()[0] if line.split() else ""
        if word and not word.startswith("linux-vdso") and "statically" not in line and "not a dynamic" not in line:
            names.append(os.path.basename(word))
    return ", ".join(names) if names else "none (static)"


def render(ctx, result):
    libraries = "; ".join("%s probe: %s" % (kind, names) if kind != "project" else "project job program: %s" % names
                          for kind, names in result["libraries"].items())
    rows = [[row["launcher"], row["probe"], row["setting"], str(row["jobs"]),
             "%d-%d" % (row["per_cpu_min"], row["per_cpu_max"]), str(row["gaps"]),
             number(row["median"], 3), number(row["p99"], 3), number(row["max"], 3),
             number(row["main_median"], 3), number(row["main_p99"], 3),
             number(row["init_us"], 0), number(row["life_us"], 0)] for row in result["rows"]]
    return section("Dispatch gap", [TEXT % libraries], table(HEADINGS, "lllrrrrrrrrrr", rows))


def targets(ctx, result):
    """The median gap to main under the scheduler, with the probe that starts
    as the project's job program does."""
    like = "static" if result["libraries"].get("project") == "none (static)" else "dynamic"
    found = []
    for row in result["rows"]:
        if row["launcher"] == "scheduler" and row["probe"] == like:
            limit = next(value for key, value in LIMITS if key in row["setting"])
            found.append(["median dispatch gap to main, %s probe (as the job program), %s" % (like, row["setting"]),
                          "≤ %.2f ms" % limit, "%.3f ms" % row["main_median"], verdict(row["main_median"], limit)])
    return found
