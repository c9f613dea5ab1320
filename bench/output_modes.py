#!/usr/bin/env python3
"""What passing the jobs' output through scheduler-batch costs: 2,000 jobs
that each print one line and 2,000 that print nothing, run straight through
(--ungroup), with --group, --line-buffer and --tag, side by side in
alternating rounds, the order rotating; then one job that prints 1 GiB under
--group, and the tool's peak resident set while it runs.

    output_modes.py BUILD_FOLDER [--jobs N] [--rounds R] [--gib G]

The tool's standard output is a pipe that this script drains, as a reader
would. Wall time from spawn to end; medians, the cost per job, and each
mode against straight through. Timing never fails the run; a run that
fails, or output that is missing, does (status 1).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

MODES = [("straight", ["--ungroup"]), ("--group", ["--group"]), ("--line-buffer", ["--line-buffer"]),
         ("--tag", ["--tag"])]


def run_once(batch, options, jobs, lines):
    start = time.monotonic()
    run = subprocess.run([batch] + options + ["0", jobs], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    if run.returncode != 0:
        raise SystemExit("bench: %s failed with %d: %s" % (options, run.returncode, run.stderr.decode()[-300:]))
    got = run.stdout.count(b"\n")
    if got != lines:
        raise SystemExit("bench: %s wrote %d lines, not %d" % (options, got, lines))
    return wall


def peak_memory(batch, folder, gib):
    """The tool's VmHWM, read once it is a zombie, for one job printing `gib`
    GiB under --group, its output going to /dev/null."""
    jobs = os.path.join(folder, "big")
    with open(jobs, "w") as out:
        out.write("0 head -c %d /dev/zero\n" % (gib << 30))
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen([batch, "--group", "0", jobs], stdout=sink, stderr=subprocess.PIPE)
        peak = 0
        # Read every 20 ms while it runs: a zombie has no memory to tell of.
        while child.poll() is None:
            try:
                with open("/proc/%d/status" % child.pid) as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.02)
        if child.returncode != 0:
            raise SystemExit("bench: the 1 GiB job failed: %s" % child.stderr.read().decode()[-300:])
    return peak


def main(arguments):
    build = arguments[0]
    count, rounds, gib = 2000, 5, 1
    rest = arguments[1:]
    for i in range(0, len(rest), 2):
        if rest[i] == "--jobs":
            count = int(rest[i + 1])
        elif rest[i] == "--rounds":
            rounds = int(rest[i + 1])
        elif rest[i] == "--gib":
            gib = int(rest[i + 1])
    batch = os.path.join(build, "scheduler-batch")
    processors = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as folder:
        lists = {}
        for name, command, lines in (("one line", "echo line", count), ("nothing", "true", 0)):
            path = os.path.join(folder, name.replace(" ", "-"))
            with open(path, "w") as out:
                out.write(("0 %s\n" % command) * count)
            lists[name] = (path, lines)
        print("scheduler-batch, %d jobs a list, %d rounds, %d processors" % (count, rounds, processors))
        print()
        print("| jobs | mode | median s | per job ms | against straight |")
        print("|---|---|---:|---:|---:|")
        for name, (path, lines) in lists.items():
            walls = {mode: [] for mode, _ in MODES}
            for r in range(rounds):
                order = MODES[r % len(MODES):] + MODES[:r % len(MODES)]
                for mode, options in order:
                    walls[mode].append(run_once(batch, options, path, lines))
            straight = statistics.median(walls["straight"])
            for mode, _ in MODES:
                median = statistics.median(walls[mode])
                print("| %s | %s | %.3f | %.3f | %.2fx |" % (name, mode, median, 1000 * median / count,
                                                            median / straight))
        print()
        peak = peak_memory(batch, folder, gib)
        print("one job printing %d GiB under --group: the tool's peak resident set %d KiB" % (gib, peak))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
