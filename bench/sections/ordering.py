"""Ordering a command line's worth of jobs: the time until the scheduler has
written its job list line, and its peak resident set up to then."""

import os
import random
import signal
import statistics
import time

from checks import BANNER_RE, LIST_MARK, POLICY_NAMES, log, policy_order
from processes import argument_bytes, argument_room, fixed_argument_bytes, read_status_kb, run_timed, spawn
from table import section, table
from targets import verdict

TEXT = ("%d jobs of 0 to 99 s (ARG_MAX %d; the list takes about %d bytes of it). Time from spawn until the "
        "job list line is fully read from the scheduler's standard output (a pipe), median of %d; the "
        "scheduler is then killed. Peak memory is VmHWM of the scheduler at that moment. Starting `true` "
        "with the same argument list takes %.3f s (median).")
HEADINGS = ["policy", "median s to job list line", "max s", "peak resident MB"]


def measure(ctx):
    env = dict(os.environ, BENCH_PROBE_UNIT_MS="0")
    env.pop("BENCH_PROBE_LOG", None)
    # The probe's folder: a job started before the scheduler is killed ends at once.
    scheduler = os.path.join(ctx.probe_dynamic, "scheduler")
    wanted = ctx.size(150000, 2000)
    durations = fitting_durations(env, scheduler, wanted)
    n = len(durations)
    used_bytes = argument_bytes(durations) + fixed_argument_bytes(env, scheduler)
    arg_max = os.sysconf("SC_ARG_MAX")
    reps = ctx.size(3, 1)
    log("ordering: %d jobs (ARG_MAX %d, this list uses about %d bytes), %d runs per policy" % (n, arg_max, used_bytes, reps))
    ctx.checks.expect(n == wanted or not ctx.smoke, "ordering: the argument list had to be cut to %d jobs" % n)
    rows = []
    for policy in (0, 1, 2):
        row = policy_row(ctx, scheduler, env, policy, durations, reps)
        if row is not None:
            rows.append(row)
    # What the kernel and this script take to start any program with the
    # same argument list.
    baseline = statistics.median(run_timed(["true"] + durations).wall for _ in range(reps))
    return {"n": n, "arg_max": arg_max, "bytes": used_bytes, "rows": rows, "baseline": baseline, "reps": reps}


def fitting_durations(env, scheduler, wanted):
    """`wanted` job durations of 0 to 99 s, cut by tenths until they fit in ARG_MAX."""
    rng = random.Random(1500)
    durations = [str(rng.randrange(100)) for _ in range(wanted)]
    budget = argument_room(env, scheduler)
    n = wanted
    while n > 0 and argument_bytes(durations[:n]) > budget:
        n = n * 9 // 10
    return durations[:n]


def policy_row(ctx, scheduler, env, policy, durations, reps):
    """`reps` runs of one policy to the job list line; None when none got there."""
    times = []
    peaks = []
    for _ in range(reps):
        buffer, mark, elapsed, peak = run_to_job_list(scheduler, policy, durations, env)
        if check_job_list(ctx, "ordering policy %d" % policy, buffer, mark, peak, durations, policy):
            times.append(elapsed)
            if peak is not None:
                peaks.append(peak)
    if not times:
        return None
    row = {"policy": policy, "median": statistics.median(times), "max": max(times),
           "peak_kb": max(peaks) if peaks else None}
    log("  policy %d: %.3f s to the job list line, peak %s kB" % (policy, row["median"], row["peak_kb"]))
    return row


def run_to_job_list(scheduler, policy, durations, env):
    """Starts the scheduler and reads its output until the job list line has
    ended (60 s at most), then reads its VmHWM and kills it. (output, where
    the line starts or -1 when it never ended, seconds from the spawn to its
    end, VmHWM in kB)."""
    read_fd, write_fd = os.pipe()
    t0 = time.perf_counter()
    pid = spawn([scheduler, str(policy)] + durations, stdout_fd=write_fd, env=env)
    os.close(write_fd)
    buffer = bytearray()
    mark = -1
    done = False
    while not done and time.perf_counter() < t0 + 60:
        chunk = os.read(read_fd, 1 << 20)
        if not chunk:
            break
        scan_from = max(0, len(buffer) - len(LIST_MARK))
        buffer += chunk
        if mark < 0:
            mark = buffer.find(LIST_MARK, scan_from)
        done = mark >= 0 and buffer.find(b"\n", max(mark, scan_from)) >= 0
    elapsed = time.perf_counter() - t0
    peak = read_status_kb(pid, "VmHWM")
    os.kill(pid, signal.SIGKILL)
    os.wait4(pid, 0)
    os.close(read_fd)
    return bytes(buffer), mark if done else -1, elapsed, peak


def check_job_list(ctx, label, buffer, mark, peak, durations, policy):
    """Checks the banner and the job list line; whether the run counts."""
    if not ctx.checks.expect(mark >= 0, "%s: no complete job list line" % label):
        return False
    end = buffer.find(b"\n", mark)
    listed = [int(word) for word in buffer[mark + len(LIST_MARK):end].split()]
    ctx.checks.expect(listed == policy_order([int(d) for d in durations], policy),
                      "%s: job list not in policy order" % label)
    ctx.checks.expect(BANNER_RE.match(buffer.split(b"\n", 1)[0]) is not None, "%s: no banner line" % label)
    ctx.checks.expect(peak is not None, "%s: peak memory could not be read" % label)
    return True


def render(ctx, result):
    rows = [["%d (%s)" % (row["policy"], POLICY_NAMES[row["policy"]]), "%.3f" % row["median"], "%.3f" % row["max"],
             "%.1f" % (row["peak_kb"] / 1024) if row["peak_kb"] else "-"] for row in result["rows"]]
    text = TEXT % (result["n"], result["arg_max"], result["bytes"], result["reps"], result["baseline"])
    return section("Ordering a command line's worth of jobs", [text], table(HEADINGS, "lrrr", rows))


def targets(ctx, result):
    if not result["rows"]:
        return []
    worst_time = max(row["max"] for row in result["rows"])
    worst_peak = max((row["peak_kb"] or 0) for row in result["rows"]) / 1024
    return [["%d jobs to the job list line (slowest run)" % result["n"], "< 0.5 s", "%.3f s" % worst_time,
             verdict(worst_time, 0.5, strict=True)],
            ["peak memory at %d jobs" % result["n"], "< 16 MB", "%.1f MB" % worst_peak,
             verdict(worst_peak, 16, strict=True)]]
