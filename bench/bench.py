#!/usr/bin/env python3
"""Measures the scheduler against xargs and GNU parallel; run through bench/run.sh.

Sections (each one a table of RESULTS.md):
  throughput  many zero-second jobs over every usable processor, wall time
              side by side with xargs -P, xargs + taskset and GNU parallel +
              taskset, alternating runs, medians
  gap         end of one job to the first instruction of the next on the same
              processor, from the records of the bench's probe job program
  idle        the launcher's own processor time while its jobs run
  ordering    a command line's worth of jobs: time until the job list line is
              fully written, and peak resident memory up to then
  timeline    one run per policy of a short job list on a few processors
              through scheduler-plan --run, which draws it under its plan

Nothing here passes or fails on timing. The exit status is non-zero only when
something is broken: a run that fails, output that is missing or malformed, a
job that ran unpinned or beside another job on its processor, or jobs
started out of policy order.

Only the Python standard library is used.
"""

import argparse
import datetime
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MAX_SLOTS = 16
POLICY_NAMES = {0: "command-line order", 1: "shortest first", 2: "longest first"}
BANNER_RE = re.compile(rb"^processAffinityMask=\s*(0x[0-9a-f]+|0+), processorCount=(\d+), processId=(\d+)$")
LIST_MARK = b"Scheduling job duartion times:"
LAUNCH_RE = re.compile(rb"^launched (-?\d+) second job on processor with mask\s*(0x[0-9a-f]+)$")


# ---------------------------------------------------------------- helpers

class Checks:
    """Collects what is broken; the bench exits non-zero when any is."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("  BROKEN: " + message, flush=True)
        return condition


def log(text):
    print(text, flush=True)


def ms(ns):
    return ns / 1e6


def percentile(sorted_values, fraction):
    """Nearest-rank percentile of an already sorted list."""
    if not sorted_values:
        return float("nan")
    rank = max(1, int(-(-fraction * len(sorted_values) // 1)))
    return sorted_values[min(rank, len(sorted_values)) - 1]


def usable_cpus():
    return sorted(cpu for cpu in os.sched_getaffinity(0) if cpu < MAX_SLOTS)


def cpu_list_text(cpus):
    return ",".join(str(cpu) for cpu in cpus)


def read_self_cpu(pid):
    """(own CPU ns, number of times it ran) of a live or zombie process, from
    /proc/PID/schedstat; (None, None) when it cannot be read."""
    try:
        with open("/proc/%d/schedstat" % pid) as handle:
            fields = handle.read().split()
        return int(fields[0]), int(fields[2])
    except (OSError, ValueError, IndexError):
        pass
    try:
        with open("/proc/%d/stat" % pid) as handle:
            fields = handle.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) * 1000000000 // ticks, None
    except (OSError, ValueError, IndexError):
        return None, None


def read_status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as handle:
            for line in handle:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def spawn(argv, stdin_path=None, stdout_fd=None, env=None):
    """Starts argv (looked up in PATH) with stdin from a file, stdout to a
    descriptor (or /dev/null) and stderr to /dev/null; returns the pid."""
    actions = []
    if stdin_path is not None:
        actions.append((os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0))
    else:
        actions.append((os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0))
    if stdout_fd is not None:
        actions.append((os.POSIX_SPAWN_DUP2, stdout_fd, 1))
    else:
        actions.append((os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0))
    actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    pid = os.posix_spawnp(argv[0], argv, env if env is not None else os.environ, file_actions=actions)
    return pid


class Run:
    """One finished run: wall time, exit status, the launcher's own CPU and
    the CPU of the launcher with everything it waited for."""

    def __init__(self):
        self.wall = None
        self.status = None
        self.self_cpu_ns = None
        self.self_runs = None
        self.tree_cpu = None
        self.peak_kb = None
        self.output = b""
        self.timed_out = False


def sample_peak(pid, result, ended):
    """Keeps the largest VmHWM of a running process, read every 50 ms."""
    while not ended.is_set():
        peak = read_status_kb(pid, "VmHWM")
        if peak is not None:
            result.peak_kb = max(result.peak_kb or 0, peak)
        ended.wait(0.05)


def run_timed(argv, stdin_path=None, env=None, timeout=300.0, keep_output=False, sample=False):
    """Runs argv to its end. The wall time runs from just before the spawn to
    the moment the process has ended (seen with WNOWAIT, so that its own
    processor time can still be read before it is reaped). With `sample`, the
    process's own peak resident set is read while it runs."""
    result = Run()
    with tempfile.TemporaryFile() as out:
        t0 = time.perf_counter()
        pid = spawn(argv, stdin_path=stdin_path, stdout_fd=out.fileno(), env=env)
        timer = threading.Timer(timeout, lambda: os.kill(pid, signal.SIGKILL))
        timer.start()
        ended = threading.Event()
        sampler = threading.Thread(target=sample_peak, args=(pid, result, ended)) if sample else None
        if sampler is not None:
            sampler.start()
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        t1 = time.perf_counter()
        ended.set()
        if sampler is not None:
            sampler.join()
        timer.cancel()
        result.timed_out = t1 - t0 >= timeout
        result.self_cpu_ns, result.self_runs = read_self_cpu(pid)
        _, status, usage = os.wait4(pid, 0)
        result.wall = t1 - t0
        result.status = os.waitstatus_to_exitcode(status)
        result.tree_cpu = usage.ru_utime + usage.ru_stime
        if keep_output:
            out.seek(0)
            result.output = out.read()
    return result


def parse_scheduler_output(output):
    """(banner match or None, job list or None, [(seconds, mask)])."""
    lines = output.split(b"\n")
    banner = BANNER_RE.match(lines[0]) if lines else None
    job_list = None
    launches = []
    for line in lines[1:]:
        if line.startswith(LIST_MARK):
            job_list = [int(word) for word in line[len(LIST_MARK):].split()]
            continue
        match = LAUNCH_RE.match(line)
        if match:
            launches.append((int(match.group(1)), int(match.group(2), 16)))
    return banner, job_list, launches


def policy_order(jobs, policy):
    if policy == 1:
        return sorted(jobs)
    if policy == 2:
        return sorted(jobs, reverse=True)
    return list(jobs)


def check_scheduler_run(checks, label, run, jobs, policy, cpus):
    """Checks the exit status and every line the scheduler wrote."""
    checks.expect(not run.timed_out, "%s: timed out" % label)
    checks.expect(run.status == 0, "%s: exit status %s" % (label, run.status))
    banner, job_list, launches = parse_scheduler_output(run.output)
    if not checks.expect(banner is not None, "%s: no banner line" % label):
        return
    checks.expect(int(banner.group(2)) == len(cpus),
                  "%s: processorCount=%s, expected %d" % (label, banner.group(2).decode(), len(cpus)))
    expected = policy_order(jobs, policy)
    checks.expect(job_list == expected, "%s: job list line differs from policy %d order" % (label, policy))
    checks.expect([seconds for seconds, _ in launches] == expected,
                  "%s: %d jobs launched, or out of policy order (expected %d)" % (label, len(launches), len(expected)))
    allowed = {1 << cpu for cpu in cpus}
    checks.expect(all(mask in allowed for _, mask in launches),
                  "%s: a job was launched with a mask outside the usable processors" % label)


def read_probe_records(path):
    """Records of the probe: dicts with pid, seconds, start (preinit), main,
    end, and the processors."""
    records = []
    try:
        with open(path) as handle:
            for line in handle:
                fields = line.split()
                if len(fields) != 9:
                    continue
                values = [int(field) for field in fields]
                records.append({"pid": values[0], "seconds": values[1], "start": values[2], "main": values[3],
                                "end": values[4], "start_cpu": values[5], "end_cpu": values[6], "cpu": values[7],
                                "cpu_count": values[8]})
    except OSError:
        pass
    return records


def check_probe_records(checks, label, records, count, cpus, pinned=True):
    checks.expect(len(records) == count, "%s: %d probe records, expected %d" % (label, len(records), count))
    if pinned:
        checks.expect(all(r["cpu_count"] == 1 for r in records), "%s: a job could run on more than one processor" % label)
        checks.expect(all(r["cpu"] in cpus for r in records), "%s: a job ran outside the usable processors" % label)
        checks.expect(all(r["start_cpu"] == r["cpu"] and r["end_cpu"] == r["cpu"] for r in records),
                      "%s: a job was seen on a processor other than its own" % label)
        for cpu, rows in group_by_cpu(records).items():
            overlaps = sum(1 for a, b in zip(rows, rows[1:]) if b["start"] < a["end"])
            checks.expect(overlaps == 0, "%s: %d jobs overlap on processor %d" % (label, overlaps, cpu))


def group_by_cpu(records):
    groups = {}
    for record in records:
        groups.setdefault(record["cpu"], []).append(record)
    for rows in groups.values():
        rows.sort(key=lambda r: r["start"])
    return groups


def gaps_of(records, to="start"):
    """End of each job to the `to` reading (start: preinit, or main) of the
    next job on the same processor, ns, sorted."""
    gaps = []
    for rows in group_by_cpu(records).values():
        gaps.extend(b[to] - a["end"] for a, b in zip(rows, rows[1:]))
    return sorted(gaps)


def source_state(root):
    """The commit measured, and how many files outside bench/ differ from it."""
    try:
        head = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, timeout=20).stdout.strip()
        status = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=all"],
                                capture_output=True, text=True, timeout=20).stdout.splitlines()
    except (OSError, subprocess.SubprocessError):
        return "not a git checkout"
    if not head:
        return "not a git checkout"
    changed = [line[3:] for line in status if not line[3:].startswith("bench/")]
    if not changed:
        return "commit %s, no local changes outside bench/" % head
    return "commit %s with %d changed or new files outside bench/ (%s)" % (
        head, len(changed), ", ".join(changed[:8]) + (", ..." if len(changed) > 8 else ""))


def tool_version(argv):
    try:
        text = subprocess.run(argv, capture_output=True, text=True, timeout=20).stdout
        return text.splitlines()[0].strip() if text else "unknown"
    except (OSError, subprocess.SubprocessError):
        return "not available"


# ---------------------------------------------------------------- sections

def bench_throughput(ctx):
    n = ctx.size(2000, 40)
    rounds = ctx.size(5, 1)
    cpus = ctx.cpus
    p = str(len(cpus))
    job = ctx.job
    log("throughput: %d zero-second jobs on %d processors, %d rounds" % (n, len(cpus), rounds))
    zeros = os.path.join(ctx.tmp, "zeros.txt")
    with open(zeros, "w") as handle:
        handle.write("0\n" * n)
    # xargs has no slot number to pin by, so each job gets the processors in
    # turn; jobs of zero seconds rarely meet on one.
    pinned_lines = os.path.join(ctx.tmp, "taskset-lines.txt")
    with open(pinned_lines, "w") as handle:
        for i in range(n):
            handle.write("-c %d %s 0\n" % (cpus[i % len(cpus)], job))
    slot_to_cpu = "{= $_=(%s)[slot()-1] =}" % cpu_list_text(cpus)

    variants = [
        ("scheduler", "scheduler 0 0 0 ... (%d jobs)" % n, [ctx.scheduler, "0"] + ["0"] * n, None),
        ("xargs -P", "xargs -P %s -n 1 busyWork_64.exe < list" % p, ["xargs", "-P", p, "-n", "1", job], zeros),
        ("xargs -P + taskset", "xargs -P %s -L 1 taskset < '-c CPU busyWork_64.exe 0' lines" % p,
         ["xargs", "-P", p, "-L", "1", "taskset"], pinned_lines),
    ]
    if ctx.have_parallel:
        variants.append(("parallel + taskset", "parallel -j %s taskset -c <cpu of slot {%%}> busyWork_64.exe {} < list" % p,
                         ["parallel", "--will-cite", "-j", p, "taskset", "-c", slot_to_cpu, job, "{}"], zeros))
    variants.append(("reference: fork, pin, exec", "bench_spawn_floor fork %d busyWork_64.exe 0" % n,
                     [ctx.floor, "fork", str(n), job, "0"], None))
    variants.append(("reference: vfork, pin, exec", "bench_spawn_floor vfork %d busyWork_64.exe 0" % n,
                     [ctx.floor, "vfork", str(n), job, "0"], None))
    variants.append(("reference: clone(CLONE_VM), pin, exec", "bench_spawn_floor clone %d busyWork_64.exe 0" % n,
                     [ctx.floor, "clone", str(n), job, "0"], None))

    runs = {name: [] for name, _, _, _ in variants}
    for r in range(rounds):
        order = variants[r % len(variants):] + variants[:r % len(variants)]
        for name, _, argv, stdin_path in order:
            result = run_timed(argv, stdin_path=stdin_path, keep_output=(name == "scheduler"))
            label = "throughput %s round %d" % (name, r + 1)
            if name == "scheduler":
                check_scheduler_run(ctx.checks, label, result, [0] * n, 0, cpus)
            else:
                ctx.checks.expect(result.status == 0 and not result.timed_out,
                                  "%s: exit status %s" % (label, result.status))
            runs[name].append(result)
            log("  %-26s %.3f s" % (name, result.wall))

    rows = []
    base = statistics.median(run.wall for run in runs["scheduler"])
    for name, shown, _, _ in variants:
        walls = sorted(run.wall for run in runs[name])
        median = statistics.median(walls)
        own = [run.self_cpu_ns for run in runs[name] if run.self_cpu_ns is not None]
        wakes = [run.self_runs for run in runs[name] if run.self_runs is not None]
        tree = statistics.median(run.tree_cpu for run in runs[name])
        rows.append({
            "name": name, "command": shown, "median": median, "min": walls[0], "max": walls[-1],
            "per_job_us": median / n * 1e6,
            "ratio": base / median if median > 0 else float("nan"),
            "own_cpu_us": statistics.median(own) / n / 1000 if own else None,
            "runs_per_job": statistics.median(wakes) / n if wakes else None,
            "tree_cpu_s": tree,
        })
    ctx.results["throughput"] = {"n": n, "rounds": rounds, "rows": rows}


def bench_gap(ctx):
    cpus = ctx.cpus
    one = [cpus[-1]]
    n_one = ctx.size(500, 20)
    n_all = ctx.size(1000, 40)
    n_busy = ctx.size(300, 30)
    log("gap: probe records; %d jobs on one processor, %d and %d on %d processors" % (n_one, n_all, n_busy, len(cpus)))
    # Jobs of 20 to 100 probe units of 1 ms: every processor is kept busy,
    # but ends are rare enough that the launcher is not the bottleneck.
    rng = random.Random(20240601)
    busy = [rng.randint(20, 100) for _ in range(n_busy)]
    settings = [
        ("1 processor, 0 s jobs", one, [0] * n_one, "1000", True),
        ("%d processors, 0 s jobs (launcher bound)" % len(cpus), cpus, [0] * n_all, "1000", True),
        ("%d processors, 20-100 ms jobs (all busy)" % len(cpus), cpus, busy, "1", False),
    ]

    cases = []
    for kind, folder in ctx.probe_folders:
        scheduler = os.path.join(folder, "scheduler")
        probe = os.path.join(folder, "busyWork_64.exe")
        for setting, used, jobs, unit, _ in settings:
            argv = [scheduler, "0"] + [str(j) for j in jobs]
            if len(used) < len(cpus):
                argv = ["taskset", "-c", cpu_list_text(used)] + argv
            cases.append(("scheduler", kind, setting, used, jobs, unit, argv, True))
        for setting, used, jobs, unit, zero in settings:
            if not zero:
                continue
            for mode, name in (("fork", "reference: fork, pin, exec"), ("clone", "reference: clone(CLONE_VM), pin, exec")):
                argv = [ctx.floor, mode, str(len(jobs)), probe, "0"]
                if len(used) < len(cpus):
                    argv = ["taskset", "-c", cpu_list_text(used)] + argv
                cases.append((name, kind, setting, used, jobs, unit, argv, False))

    rows = []
    for launcher, kind, setting, used, jobs, unit, argv, is_scheduler in cases:
        record_path = os.path.join(ctx.tmp, "gap-%d.log" % len(rows))
        env = dict(os.environ, BENCH_PROBE_LOG=record_path, BENCH_PROBE_UNIT_MS=unit)
        result = run_timed(argv, env=env, keep_output=is_scheduler)
        label = "gap %s, %s probe, %s" % (launcher, kind, setting)
        if is_scheduler:
            check_scheduler_run(ctx.checks, label, result, jobs, 0, used)
        else:
            ctx.checks.expect(result.status == 0, "%s: exit status %s" % (label, result.status))
        records = read_probe_records(record_path)
        check_probe_records(ctx.checks, label, records, len(jobs), used)
        gaps = gaps_of(records)
        to_main = gaps_of(records, "main")
        zero = [r for r in records if r["seconds"] == 0]
        per_cpu = [len(group) for group in group_by_cpu(records).values()]
        per_cpu += [0] * (len(used) - len(per_cpu))
        row = {"per_cpu_min": min(per_cpu) if per_cpu else 0, "per_cpu_max": max(per_cpu) if per_cpu else 0,"launcher": launcher, "probe": kind, "setting": setting, "jobs": len(jobs), "gaps": len(gaps),
               "median": ms(statistics.median(gaps)) if gaps else float("nan"),
               "p99": ms(percentile(gaps, 0.99)), "max": ms(gaps[-1]) if gaps else float("nan"),
               "main_median": ms(statistics.median(to_main)) if to_main else float("nan"),
               "main_p99": ms(percentile(to_main, 0.99)),
               "init_us": statistics.median(r["main"] - r["start"] for r in records) / 1000 if records else None,
               "life_us": statistics.median(r["end"] - r["main"] for r in zero) / 1000 if zero else None}
        rows.append(row)
        log("  %-27s %-7s %-38s median %.3f ms  p99 %.3f ms" % (launcher, kind, setting, row["median"], row["p99"]))
    libraries = {}
    for kind, folder in ctx.probe_folders + [("project", os.path.dirname(ctx.job))]:
        libraries[kind] = shared_libraries(os.path.join(folder, "busyWork_64.exe"))
    ctx.results["gap"] = {"rows": rows, "libraries": libraries}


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


def child_pids(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


def bench_idle(ctx):
    cpus = ctx.cpus
    k = min(4, len(cpus)) if not ctx.smoke else 1
    seconds = ctx.size(4, 2)
    first, last = (1.0, seconds - 0.5) if not ctx.smoke else (0.8, seconds - 0.4)
    log("idle: %d jobs of %d s, own CPU of the launcher from %.1f s to %.1f s" % (k, seconds, first, last))
    job = ctx.job
    jobs = [str(seconds)] * k
    list_path = os.path.join(ctx.tmp, "idle.txt")
    with open(list_path, "w") as handle:
        handle.write("\n".join(jobs) + "\n")
    slot_to_cpu = "{= $_=(%s)[slot()-1] =}" % cpu_list_text(cpus)
    variants = [("scheduler", [ctx.scheduler, "0"] + jobs, None)]
    if ctx.have_parallel:
        variants.append(("parallel + taskset",
                         ["parallel", "--will-cite", "-j", str(k), "taskset", "-c", slot_to_cpu, job, "{}"], list_path))
    variants.append(("xargs -P", ["xargs", "-P", str(k), "-n", "1", job], list_path))

    rows = []
    for name, argv, stdin_path in variants:
        with tempfile.TemporaryFile() as out:
            t0 = time.perf_counter()
            pid = spawn(argv, stdin_path=stdin_path, stdout_fd=out.fileno())
            time.sleep(max(0.0, t0 + first - time.perf_counter()))
            ta = time.perf_counter()
            cpu_a, runs_a = read_self_cpu(pid)
            children_at_start = len(child_pids(pid))
            time.sleep(max(0.0, t0 + last - time.perf_counter()))
            tb = time.perf_counter()
            cpu_b, runs_b = read_self_cpu(pid)
            os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
            tc = time.perf_counter()
            cpu_total, _ = read_self_cpu(pid)
            _, status, _ = os.wait4(pid, 0)
            out.seek(0)
            output = out.read()
        code = os.waitstatus_to_exitcode(status)
        ctx.checks.expect(code == 0, "idle %s: exit status %s" % (name, code))
        if name == "scheduler":
            _, _, launches = parse_scheduler_output(output)
            ctx.checks.expect(len(launches) == k, "idle scheduler: %d jobs launched, expected %d" % (len(launches), k))
        ok = cpu_a is not None and cpu_b is not None
        ctx.checks.expect(ok, "idle %s: own processor time could not be read" % name)
        window = tb - ta
        row = {"name": name, "window": window, "children": children_at_start, "jobs": k,
               "cpu_ms": ms(cpu_b - cpu_a) if ok else float("nan"),
               "per_s": ms(cpu_b - cpu_a) / window if ok and window > 0 else float("nan"),
               "wakes_per_s": (runs_b - runs_a) / window if runs_a is not None and runs_b is not None else None,
               "total_ms": ms(cpu_total) if cpu_total is not None else float("nan"), "wall": tc - t0}
        rows.append(row)
        log("  %-20s %.4f ms CPU per s of waiting (%d of %d jobs running at the window's start)"
            % (name, row["per_s"], children_at_start, k))
    ctx.results["idle"] = {"rows": rows, "seconds": seconds, "first": first, "last": last}


def bench_ordering(ctx):
    arg_max = os.sysconf("SC_ARG_MAX")
    wanted = ctx.size(150000, 2000)
    rng = random.Random(1500)
    durations = [str(rng.randrange(100)) for _ in range(wanted)]
    env = dict(os.environ, BENCH_PROBE_UNIT_MS="0")
    env.pop("BENCH_PROBE_LOG", None)
    scheduler = os.path.join(ctx.probe_dynamic, "scheduler")
    pointer = 8
    env_bytes = sum(len(key) + len(value) + 2 + pointer for key, value in env.items())
    fixed = len(scheduler) + 1 + 2 + 3 * pointer
    budget = arg_max - env_bytes - fixed - 65536  # a margin for what the kernel adds
    n = wanted
    while n > 0 and sum(len(d) + 1 + pointer for d in durations[:n]) > budget:
        n = n * 9 // 10
    durations = durations[:n]
    used_bytes = sum(len(d) + 1 + pointer for d in durations) + env_bytes + fixed
    reps = ctx.size(3, 1)
    log("ordering: %d jobs (ARG_MAX %d, this list uses about %d bytes), %d runs per policy" % (n, arg_max, used_bytes, reps))
    ctx.checks.expect(n == wanted or not ctx.smoke, "ordering: the argument list had to be cut to %d jobs" % n)

    rows = []
    for policy in (0, 1, 2):
        times = []
        peaks = []
        for _ in range(reps):
            argv = [scheduler, str(policy)] + durations
            read_fd, write_fd = os.pipe()
            t0 = time.perf_counter()
            pid = spawn(argv, stdout_fd=write_fd, env=env)
            os.close(write_fd)
            buffer = bytearray()
            mark = -1
            done = False
            deadline = t0 + 60
            while time.perf_counter() < deadline:
                chunk = os.read(read_fd, 1 << 20)
                if not chunk:
                    break
                scan_from = max(0, len(buffer) - len(LIST_MARK))
                buffer += chunk
                if mark < 0:
                    mark = buffer.find(LIST_MARK, scan_from)
                if mark >= 0 and buffer.find(b"\n", max(mark, scan_from)) >= 0:
                    done = True
                    break
            t1 = time.perf_counter()
            peak = read_status_kb(pid, "VmHWM")
            os.kill(pid, signal.SIGKILL)
            os.wait4(pid, 0)
            os.close(read_fd)
            label = "ordering policy %d" % policy
            if not ctx.checks.expect(done, "%s: no complete job list line" % label):
                continue
            end = buffer.find(b"\n", mark)
            listed = [int(word) for word in bytes(buffer[mark + len(LIST_MARK):end]).split()]
            ctx.checks.expect(listed == policy_order([int(d) for d in durations], policy),
                              "%s: job list not in policy order" % label)
            banner = BANNER_RE.match(bytes(buffer).split(b"\n", 1)[0])
            ctx.checks.expect(banner is not None, "%s: no banner line" % label)
            ctx.checks.expect(peak is not None, "%s: peak memory could not be read" % label)
            times.append(t1 - t0)
            if peak is not None:
                peaks.append(peak)
        if times:
            rows.append({"policy": policy, "median": statistics.median(times), "max": max(times),
                         "peak_kb": max(peaks) if peaks else None})
            log("  policy %d: %.3f s to the job list line, peak %s kB" % (policy, rows[-1]["median"], rows[-1]["peak_kb"]))

    # What the kernel and this script take to start any program with the
    # same argument list.
    baseline = []
    for _ in range(reps):
        result = run_timed(["true"] + durations)
        baseline.append(result.wall)
    ctx.results["ordering"] = {"n": n, "arg_max": arg_max, "bytes": used_bytes, "rows": rows,
                               "baseline": statistics.median(baseline), "reps": reps}


def bench_long(ctx):
    """Whole runs of ever longer lists of zero-second jobs on every usable
    processor: the scheduler's cost per job must not grow with the list."""
    arg_max = os.sysconf("SC_ARG_MAX")
    pointer = 8
    env_bytes = sum(len(key) + len(value) + 2 + pointer for key, value in os.environ.items())
    budget = arg_max - env_bytes - len(ctx.scheduler) - 3 * pointer - 65536
    fits = budget // (2 + pointer)
    sizes = [min(n, fits) for n in (ctx.size(2000, 40), ctx.size(20000, 200), ctx.size(150000, 2000))]
    reps = ctx.size(2, 1)
    log("long lists: %s zero-second jobs on %d processors, %d runs each" % (", ".join(map(str, sizes)), len(ctx.cpus), reps))
    rows = []
    for n in sizes:
        runs = []
        for rep in range(reps):
            result = run_timed([ctx.scheduler, "0"] + ["0"] * n, keep_output=True, timeout=600.0, sample=True)
            check_scheduler_run(ctx.checks, "long list of %d, run %d" % (n, rep + 1), result, [0] * n, 0, ctx.cpus)
            result.output = b""
            runs.append(result)
            log("  %6d jobs: %.3f s, own CPU %s µs per job" % (
                n, result.wall, "%.0f" % (result.self_cpu_ns / n / 1000) if result.self_cpu_ns else "-"))
        walls = sorted(run.wall for run in runs)
        own = [run.self_cpu_ns for run in runs if run.self_cpu_ns is not None]
        rows.append({"n": n, "median": statistics.median(walls), "min": walls[0], "max": walls[-1],
                     "per_job_us": statistics.median(walls) / n * 1e6,
                     "own_cpu_us": statistics.median(own) / n / 1000 if own else None,
                     "peak_kb": max(run.peak_kb or 0 for run in runs)})
    ctx.results["long"] = {"rows": rows, "reps": reps, "arg_max": arg_max}


def bench_timeline(ctx):
    """One real run per policy of a short list through scheduler-plan --run,
    which holds it against its plan; the run of first come first serve, drawn
    under the plans of all three, is timeline.svg."""
    jobs = ctx.size([9, 2, 7, 1, 5, 3, 8, 4, 6, 2], [2, 1, 1])
    used = ctx.cpus[:min(3, len(ctx.cpus))]
    log("timeline: jobs %s on processors %s, real seconds" % (" ".join(map(str, jobs)), cpu_list_text(used)))
    panels = []
    for policy in (0, 1, 2):
        argv = ["taskset", "-c", cpu_list_text(used), ctx.plan, "--run", str(policy)]
        if policy == 0:
            argv += ["--svg", os.path.join(ctx.out, "timeline.svg")]
        result = subprocess.run(argv + [str(j) for j in jobs], capture_output=True, timeout=300)
        label = "timeline policy %d" % policy
        ctx.checks.expect(result.returncode == 0, "%s: exit status %d" % (label, result.returncode))
        # The scheduler's own output follows the table of the plans.
        banner = result.stdout.find(b"processAffinityMask=")
        run = Run()
        run.status, run.output = result.returncode, result.stdout[max(banner, 0):]
        check_scheduler_run(ctx.checks, label, run, jobs, policy, used)
        # Not a fault when it differs: jobs planned to end in the same second
        # really end in some order, and the next job takes whichever
        # processor fell free first.
        as_planned = b"every job started on the processor predicted: yes" in result.stderr
        match = re.search(rb"makespan: ([0-9.]+) s measured, (\d+) s predicted", result.stderr)
        if ctx.checks.expect(match is not None, "%s: no makespan line" % label):
            panels.append({"policy": policy, "measured": float(match.group(1)), "predicted": int(match.group(2)),
                           "as_planned": as_planned})
            log("  policy %d: makespan %s s, predicted %s s, every job on its planned processor: %s"
                % (policy, match.group(1).decode(), match.group(2).decode(), "yes" if as_planned else "no"))
    ctx.results["timeline"] = {"jobs": jobs, "cpus": used, "panels": panels}


# ---------------------------------------------------------------- output

def verdict(value, limit):
    if value is None or value != value:
        return "not measured"
    return "met" if value <= limit else "missed"


def write_markdown(ctx):
    r = ctx.results
    lines = []
    add = lines.append
    add("# Scheduler bench results")
    add("")
    add("Generated by `%s` on %s." % (ctx.command, datetime.datetime.now().strftime("%Y-%m-%d %H:%M")))
    add("")
    add("| machine | |")
    add("|---|---|")
    add("| processor | %s |" % ctx.cpu_model)
    add("| logical processors online / usable by the scheduler (0-15) | %d / %d (%s) |"
        % (os.cpu_count() or 0, len(ctx.cpus), cpu_list_text(ctx.cpus)))
    add("| kernel | %s |" % platform.release())
    add("| tools | %s; %s; %s |" % (ctx.versions["xargs"], ctx.versions["parallel"], ctx.versions["taskset"]))
    add("| build | Release, %s |" % ctx.compiler)
    add("| source | %s |" % ctx.source_state)
    add("")
    if ctx.smoke:
        add("**Smoke run: tiny counts, the numbers say nothing about performance.**")
        add("")

    targets = []
    if "throughput" in r:
        t = r["throughput"]
        add("## Throughput: %d zero-second jobs on %d processors" % (t["n"], len(ctx.cpus)))
        add("")
        add("Wall time from spawn to end of the launcher, %d alternating rounds (the order of the launchers "
            "rotates each round). *ratio* = scheduler median / this median (below 1: the scheduler is faster). "
            "*own CPU* is the launcher process alone (/proc/PID/schedstat), *runs* the number of times it was "
            "scheduled in; *all CPU* is everything it waited for (getrusage). The references (bench/spawn_floor.cpp) "
            "fork or vfork, let the child pin itself and exec, and do nothing else; with vfork the launcher "
            "goes on only once the child has exec'd." % t["rounds"])
        add("")
        add("| launcher | command | median s | min s | max s | per job µs | scheduler / this | own CPU per job µs | runs per job | all CPU s |")
        add("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for row in t["rows"]:
            add("| %s | `%s` | %.3f | %.3f | %.3f | %.0f | %.3f | %s | %s | %.2f |" % (
                row["name"], row["command"], row["median"], row["min"], row["max"], row["per_job_us"], row["ratio"],
                "%.0f" % row["own_cpu_us"] if row["own_cpu_us"] is not None else "-",
                "%.2f" % row["runs_per_job"] if row["runs_per_job"] is not None else "-", row["tree_cpu_s"]))
        add("")
        by_name = {row["name"]: row for row in t["rows"]}
        if "xargs -P" in by_name:
            targets.append(("throughput wall time vs `xargs -P`", "≤ 0.2", "%.3f" % by_name["xargs -P"]["ratio"],
                            verdict(by_name["xargs -P"]["ratio"], 0.2)))
        own = by_name["scheduler"]["own_cpu_us"]
        targets.append(("scheduler's own processor time per job (throughput run)", "≤ 100 µs",
                        "%.0f µs" % own if own is not None else "-", verdict(own, 100.0)))
        if "parallel + taskset" in by_name:
            targets.append(("throughput wall time vs GNU parallel", "≤ 0.1", "%.3f" % by_name["parallel + taskset"]["ratio"],
                            verdict(by_name["parallel + taskset"]["ratio"], 0.1)))

    if "gap" in r:
        g = r["gap"]
        add("## Dispatch gap")
        add("")
        add("From the probe's last reading in one job to the readings of the next job on the same processor: "
            "*to preinit* is its `.preinit_array` function, which runs once the kernel has exec'd it and the "
            "dynamic loader has mapped and relocated it, before any initialiser; *to main* is the entry of `main`, "
            "after every initialiser (the C++ library's among them). Both hold the end of the old process, the "
            "launcher's wake-up, fork, pinning and exec. *init µs* is preinit to main, *life µs* main to the last "
            "reading of a zero-second job. The reference launcher (bench/spawn_floor.cpp) forks, lets the child pin "
            "itself and exec, and does nothing else. *jobs per processor* is the fewest and most jobs any one "
            "processor ran. Libraries loaded: %s."
            % "; ".join("%s probe: %s" % (kind, names) if kind != "project" else "project job program: %s" % names
                        for kind, names in g["libraries"].items()))
        add("")
        add("| launcher | probe | setting | jobs | jobs per processor | gaps | median ms to preinit | p99 ms | max ms | median ms to main | p99 ms to main | init µs | life µs |")
        add("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for row in g["rows"]:
            add("| %s | %s | %s | %d | %d-%d | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %s |" % (
                row["launcher"], row["probe"], row["setting"], row["jobs"], row["per_cpu_min"], row["per_cpu_max"],
                row["gaps"], row["median"], row["p99"],
                row["max"], row["main_median"], row["main_p99"],
                "%.0f" % row["init_us"] if row["init_us"] is not None else "-",
                "%.0f" % row["life_us"] if row["life_us"] is not None else "-"))
        add("")
        # The probe that starts as the project's job program does.
        like = "static" if g["libraries"].get("project") == "none (static)" else "dynamic"
        limits = [("1 processor", 0.45), ("0 s jobs", 0.75), ("all busy", 1.0)]
        for row in g["rows"]:
            if row["launcher"] == "scheduler" and row["probe"] == like:
                limit = next(value for key, value in limits if key in row["setting"])
                targets.append(("median dispatch gap to main, %s probe (as the job program), %s" % (like, row["setting"]),
                                "≤ %.2f ms" % limit, "%.3f ms" % row["main_median"], verdict(row["main_median"], limit)))

    if "idle" in r:
        i = r["idle"]
        add("## Idle cost")
        add("")
        add("%d jobs of %d s (the project's job program). The launcher's own processor time "
            "(/proc/PID/schedstat) is read %.1f s and %.1f s after its start, while every job runs."
            % (i["rows"][0]["jobs"] if i["rows"] else 0, i["seconds"], i["first"], i["last"]))
        add("")
        add("| launcher | window s | jobs running at window start | own CPU in window ms | ms CPU per s of waiting | wake-ups per s | own CPU whole run ms |")
        add("|---|---:|---:|---:|---:|---:|---:|")
        for row in i["rows"]:
            add("| %s | %.2f | %d / %d | %.3f | %.4f | %s | %.1f |" % (
                row["name"], row["window"], row["children"], row["jobs"], row["cpu_ms"], row["per_s"],
                "%.1f" % row["wakes_per_s"] if row["wakes_per_s"] is not None else "-", row["total_ms"]))
        add("")
        for row in i["rows"]:
            if row["name"] == "scheduler":
                targets.append(("idle cost", "≤ 0.2 ms CPU per s", "%.4f ms/s" % row["per_s"], verdict(row["per_s"], 0.2)))

    if "ordering" in r:
        o = r["ordering"]
        add("## Ordering a command line's worth of jobs")
        add("")
        add("%d jobs of 0 to 99 s (ARG_MAX %d; the list takes about %d bytes of it). Time from spawn until the "
            "job list line is fully read from the scheduler's standard output (a pipe), median of %d; the "
            "scheduler is then killed. Peak memory is VmHWM of the scheduler at that moment. Starting `true` "
            "with the same argument list takes %.3f s (median)."
            % (o["n"], o["arg_max"], o["bytes"], o["reps"], o["baseline"]))
        add("")
        add("| policy | median s to job list line | max s | peak resident MB |")
        add("|---|---:|---:|---:|")
        for row in o["rows"]:
            add("| %d (%s) | %.3f | %.3f | %s |" % (row["policy"], POLICY_NAMES[row["policy"]], row["median"], row["max"],
                                                 "%.1f" % (row["peak_kb"] / 1024) if row["peak_kb"] else "-"))
        add("")
        if o["rows"]:
            worst_time = max(row["max"] for row in o["rows"])
            worst_peak = max((row["peak_kb"] or 0) for row in o["rows"]) / 1024
            targets.append(("%d jobs to the job list line (slowest run)" % o["n"], "< 0.5 s", "%.3f s" % worst_time,
                            "met" if worst_time < 0.5 else "missed"))
            targets.append(("peak memory at %d jobs" % o["n"], "< 16 MB", "%.1f MB" % worst_peak,
                            "met" if worst_peak < 16 else "missed"))

    if "long" in r:
        lg = r["long"]
        add("## Long lists of zero-second jobs")
        add("")
        add("Whole runs of the scheduler on every usable processor, %d runs per length (ARG_MAX %d bounds the "
            "longest). *own CPU* is the scheduler process alone (/proc/PID/schedstat); *peak* is the scheduler's "
            "own VmHWM, read every 50 ms while it runs (the largest reading). getrusage's ru_maxrss is no "
            "measure of it: it keeps the high-water mark of the spawning process from before the exec, here "
            "this bench with its lists of arguments."
            % (lg["reps"], lg["arg_max"]))
        add("")
        add("| jobs | median s | min s | max s | per job µs | own CPU per job µs | peak resident MB |")
        add("|---:|---:|---:|---:|---:|---:|---:|")
        for row in lg["rows"]:
            add("| %d | %.3f | %.3f | %.3f | %.0f | %s | %.1f |" % (
                row["n"], row["median"], row["min"], row["max"], row["per_job_us"],
                "%.0f" % row["own_cpu_us"] if row["own_cpu_us"] is not None else "-", row["peak_kb"] / 1024))
        add("")
        if lg["rows"]:
            longest = lg["rows"][-1]
            shortest = lg["rows"][0]
            targets.append(("%d zero-second jobs, whole run (median)" % longest["n"], "≤ 15 s",
                            "%.2f s" % longest["median"], verdict(longest["median"], 15.0)))
            targets.append(("peak memory at %d jobs, whole run" % longest["n"], "≤ 16 MB",
                            "%.1f MB" % (longest["peak_kb"] / 1024), verdict(longest["peak_kb"] / 1024, 16.0)))
            if longest["own_cpu_us"] and shortest["own_cpu_us"]:
                growth = longest["own_cpu_us"] / shortest["own_cpu_us"]
                targets.append(("own CPU per job, %d jobs / %d jobs (flat: within 1.25)" % (longest["n"], shortest["n"]),
                                "≤ 1.25", "%.2f" % growth, verdict(growth, 1.25)))

    if "timeline" in r:
        tl = r["timeline"]
        add("## Timeline")
        add("")
        add("Jobs `%s` on processors %s, one real run per policy through `scheduler-plan --run`; command-line "
            "order drawn under the plans: [timeline.svg](timeline.svg)." % (" ".join(map(str, tl["jobs"])), cpu_list_text(tl["cpus"])))
        add("")
        add("| policy | predicted makespan s | measured makespan s | every job on its planned processor |")
        add("|---|---:|---:|---|")
        for panel in tl["panels"]:
            add("| %d (%s) | %d | %.3f | %s |" % (panel["policy"], POLICY_NAMES[panel["policy"]], panel["predicted"],
                                                 panel["measured"], "yes" if panel["as_planned"] else "no"))
        add("")

    if targets:
        add("## Targets")
        add("")
        if ctx.smoke:
            add("Smoke run: shown for completeness only.")
            add("")
        add("| target | limit | measured | |")
        add("|---|---|---|---|")
        for name, limit, measured, state in targets:
            add("| %s | %s | %s | %s |" % (name, limit, measured, state))
        add("")
    if ctx.checks.failures:
        add("## Broken")
        add("")
        for failure in ctx.checks.failures:
            add("- " + failure)
        add("")
    path = os.path.join(ctx.out, "RESULTS.md")
    with open(path, "w") as handle:
        handle.write("\n".join(lines))
    return path


# ---------------------------------------------------------------- main

class Context:
    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the bench build folder")
    parser.add_argument("--out", required=True, help="where RESULTS.md and timeline.svg go")
    parser.add_argument("--smoke", action="store_true", help="tiny counts; checks that everything works")
    parser.add_argument("--only", default="", help="comma-separated sections to run (default: all)")
    parser.add_argument("--command", default="bench/run.sh", help="the command shown in RESULTS.md")
    args = parser.parse_args()

    ctx = Context()
    ctx.smoke = args.smoke
    ctx.size = (lambda full, small: small) if args.smoke else (lambda full, small: full)
    ctx.checks = Checks()
    ctx.results = {}
    ctx.command = args.command
    build = os.path.abspath(args.build)
    ctx.out = os.path.abspath(args.out)
    os.makedirs(ctx.out, exist_ok=True)
    ctx.scheduler = os.path.join(build, "scheduler")
    ctx.job = os.path.join(build, "busyWork_64.exe")
    ctx.floor = os.path.join(build, "bench", "bench_spawn_floor")
    ctx.probe_dynamic = os.path.join(build, "bench", "probe-dynamic")
    ctx.plan = os.path.join(build, "scheduler-plan")
    ctx.probe_folders = []
    for kind in ("dynamic", "static"):
        folder = os.path.join(build, "bench", "probe-" + kind)
        if os.access(os.path.join(folder, "busyWork_64.exe"), os.X_OK) and os.access(os.path.join(folder, "scheduler"), os.X_OK):
            ctx.probe_folders.append((kind, folder))
    ctx.cpus = usable_cpus()
    ctx.have_parallel = shutil.which("parallel") is not None
    ctx.versions = {"xargs": tool_version(["xargs", "--version"]),
                    "parallel": tool_version(["parallel", "--version"]) if ctx.have_parallel else "GNU parallel not installed",
                    "taskset": tool_version(["taskset", "--version"])}
    ctx.cpu_model = "unknown"
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    ctx.cpu_model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    ctx.source_state = source_state(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ctx.compiler = "unknown compiler"
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as handle:
            for line in handle:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    ctx.compiler = tool_version([line.split("=", 1)[1].strip(), "--version"])
    except OSError:
        pass

    for path in (ctx.scheduler, ctx.job, ctx.floor, ctx.plan, os.path.join(ctx.probe_dynamic, "scheduler"),
                 os.path.join(ctx.probe_dynamic, "busyWork_64.exe")):
        if not os.access(path, os.X_OK):
            print("missing program: " + path, file=sys.stderr)
            return 1
    for tool in ("xargs", "taskset", "true"):
        if shutil.which(tool) is None:
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    if not ctx.cpus:
        print("no processor among 0 to 15 is usable here", file=sys.stderr)
        return 1
    if not ctx.have_parallel:
        log("GNU parallel is not installed; its rows are left out")
    log("processors usable by the scheduler: %s" % cpu_list_text(ctx.cpus))

    sections = [("throughput", bench_throughput), ("gap", bench_gap), ("idle", bench_idle),
                ("ordering", bench_ordering), ("long", bench_long), ("timeline", bench_timeline)]
    only = [name for name in args.only.split(",") if name]
    with tempfile.TemporaryDirectory(prefix="scheduler-bench-") as tmp:
        ctx.tmp = tmp
        for name, function in sections:
            if only and name not in only:
                continue
            function(ctx)
    path = write_markdown(ctx)
    log("results: " + path)
    if ctx.checks.failures:
        log("%d check(s) failed:" % len(ctx.checks.failures))
        for failure in ctx.checks.failures:
            log("  " + failure)
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
