"""Idle cost: the launcher's own processor time while every job it started
runs, between two readings of /proc/PID/schedstat."""

import os
import tempfile
import time

import launchers
from checks import log, parse_scheduler_output
from processes import child_pids, ms, read_self_cpu, spawn
from table import number, section, table
from targets import verdict

TEXT = ("%d jobs of %d s (the project's job program). The launcher's own processor time "
        "(/proc/PID/schedstat) is read %.1f s and %.1f s after its start, while every job runs.")
HEADINGS = ["launcher", "window s", "jobs running at window start", "own CPU in window ms",
            "ms CPU per s of waiting", "wake-ups per s", "own CPU whole run ms"]


def measure(ctx):
    k = min(4, len(ctx.cpus)) if not ctx.smoke else 1
    seconds = ctx.size(4, 2)
    first, last = (1.0, seconds - 0.5) if not ctx.smoke else (0.8, seconds - 0.4)
    log("idle: %d jobs of %d s, own CPU of the launcher from %.1f s to %.1f s" % (k, seconds, first, last))
    jobs = [str(seconds)] * k
    list_path = os.path.join(ctx.tmp, "idle.txt")
    with open(list_path, "w") as handle:
        handle.write("\n".join(jobs) + "\n")
    variants = [("scheduler", [ctx.scheduler, "0"] + jobs, None)]
    if ctx.have_parallel:
        variants.append(("parallel + taskset", launchers.parallel(k, ctx.cpus, ctx.job), list_path))
    variants.append(("xargs -P", launchers.xargs(k, ctx.job), list_path))
    rows = [idle_row(ctx, name, watch(argv, stdin_path, first, last), k) for name, argv, stdin_path in variants]
    return {"rows": rows, "seconds": seconds, "first": first, "last": last}


def watch(argv, stdin_path, first, last):
    """Runs argv to its end, reading its own processor time `first` and
    `last` seconds after its start and once more when it has ended."""
    seen = {}
    with tempfile.TemporaryFile() as out:
        t0 = time.perf_counter()
        pid = spawn(argv, stdin_path=stdin_path, stdout_fd=out.fileno())
        time.sleep(max(0.0, t0 + first - time.perf_counter()))
        seen["ta"] = time.perf_counter()
        seen["cpu_a"], seen["runs_a"] = read_self_cpu(pid)
        seen["children"] = len(child_pids(pid))
        time.sleep(max(0.0, t0 + last - time.perf_counter()))
        seen["tb"] = time.perf_counter()
        seen["cpu_b"], seen["runs_b"] = read_self_cpu(pid)
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        seen["wall"] = time.perf_counter() - t0
        seen["cpu_total"], _ = read_self_cpu(pid)
        _, status, _ = os.wait4(pid, 0)
        out.seek(0)
        seen["output"] = out.read()
    seen["code"] = os.waitstatus_to_exitcode(status)
    return seen


def idle_row(ctx, name, seen, k):
    """Checks one watched run; its row."""
    ctx.checks.expect(seen["code"] == 0, "idle %s: exit status %s" % (name, seen["code"]))
    if name == "scheduler":
        _, _, launches = parse_scheduler_output(seen["output"])
        ctx.checks.expect(len(launches) == k, "idle scheduler: %d jobs launched, expected %d" % (len(launches), k))
    cpu_a, cpu_b, runs_a, runs_b = seen["cpu_a"], seen["cpu_b"], seen["runs_a"], seen["runs_b"]
    ok = cpu_a is not None and cpu_b is not None
    ctx.checks.expect(ok, "idle %s: own processor time could not be read" % name)
    window = seen["tb"] - seen["ta"]
    row = {"name": name, "window": window, "children": seen["children"], "jobs": k,
           "cpu_ms": ms(cpu_b - cpu_a) if ok else float("nan"),
           "per_s": ms(cpu_b - cpu_a) / window if ok and window > 0 else float("nan"),
           "wakes_per_s": (runs_b - runs_a) / window if runs_a is not None and runs_b is not None else None,
           "total_ms": ms(seen["cpu_total"]) if seen["cpu_total"] is not None else float("nan"),
           "wall": seen["wall"]}
    log("  %-20s %.4f ms CPU per s of waiting (%d of %d jobs running at the window's start)"
        % (name, row["per_s"], seen["children"], k))
    return row


def render(ctx, result):
    rows = [[row["name"], number(row["window"], 2), "%d / %d" % (row["children"], row["jobs"]),
             number(row["cpu_ms"], 3), number(row["per_s"], 4), number(row["wakes_per_s"], 1),
             number(row["total_ms"], 1)] for row in result["rows"]]
    jobs = result["rows"][0]["jobs"] if result["rows"] else 0
    return section("Idle cost", [TEXT % (jobs, result["seconds"], result["first"], result["last"])],
                   table(HEADINGS, "lrrrrrr", rows))


def targets(ctx, result):
    return [["idle cost", "≤ 0.2 ms CPU per s", "%.4f ms/s" % row["per_s"], verdict(row["per_s"], 0.2)]
            for row in result["rows"] if row["name"] == "scheduler"]
