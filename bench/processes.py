"""Starting a launcher and reading what the kernel knows of it: its wall time,
its own processor time from /proc/PID/schedstat, its peak resident set, its
children, and how many arguments still fit in ARG_MAX."""

import os
import signal
import tempfile
import threading
import time

# The size of a pointer in argv and envp, which count against ARG_MAX too.
POINTER = 8
# What the kernel adds to the argument area beyond the strings and pointers.
ARG_MARGIN = 65536


def ms(ns):
    return ns / 1e6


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


def fixed_argument_bytes(env, program):
    """What ARG_MAX holds besides the jobs: the environment, the program and
    its policy argument, and the pointers that end argv and envp."""
    environment = sum(len(key) + len(value) + 2 + POINTER for key, value in env.items())
    return environment + len(program) + 1 + 2 + 3 * POINTER


def argument_bytes(words):
    return sum(len(word) + 1 + POINTER for word in words)


def argument_room(env, program):
    """Bytes of ARG_MAX left for the jobs of `program POLICY JOB...`."""
    return os.sysconf("SC_ARG_MAX") - fixed_argument_bytes(env, program) - ARG_MARGIN


def spawn(argv, stdin_path=None, stdout_fd=None, env=None):
    """Starts argv (looked up in PATH) with stdin from a file, stdout to a
    descriptor (or /dev/null) and stderr to /dev/null; returns the pid."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path or os.devnull, os.O_RDONLY, 0)]
    if stdout_fd is not None:
        actions.append((os.POSIX_SPAWN_DUP2, stdout_fd, 1))
    else:
        actions.append((os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0))
    actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    return os.posix_spawnp(argv[0], argv, env if env is not None else os.environ, file_actions=actions)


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
