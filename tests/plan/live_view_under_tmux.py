#!/usr/bin/env python3
"""scheduler-plan --run as a user sees it on a terminal: run in a tmux pane of
a fixed size, the screen read with capture-pane while the run is under way and
after it.

    live_view_under_tmux.py [--no-interrupt] FOLDER [EMULATOR...]

FOLDER holds scheduler-plan, the scheduler and the job program side by side,
as they are installed; EMULATOR, when given, is the command that runs a
program of that folder (wine for the Windows build). Each case runs a job list
on one processor in a pane of a tmux server of its own (a private socket),
ended when the case ends. Exits 77, which CTest takes as a skip, when tmux is
missing.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

SKIPPED = 77
# A guard against a hang only, 30 s on four or more processors, scaled as the
# C++ tests' guards are (support/hang_guard.h): by 4 on one processor and 2 on
# two or three, and by 2 under an emulator (set in main).
_PROCESSORS = len(os.sched_getaffinity(0))
DEADLINE_S = 30 * (4 if _PROCESSORS <= 1 else 2 if _PROCESSORS < 4 else 1)

# One line per row of the screen; trailing blanks and rows are not the
# program's.
STATUS = re.compile(r"^(\d+) of (\d+) jobs started, (\d+):(\d\d) of (\d+:\d\d) predicted, ends about "
                    r"(\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d$")


def after_screen(mask, done):
    """What the pane must show once `3 1` has run on the processor `mask`,
    line by line, as patterns: the table, the scheduler's lines, the plan's
    lines on standard error, and the shell's line with the status. The
    measured times are not this test's: how close they come is the plan
    tests' and the benchmark's."""
    m = re.escape(mask)
    return [
        re.escape("policy                  makespan s  x bound  mean completion s  mean waiting s  busy %"),
        re.escape("first come first serve           4     1.00               3.50            1.50   100.0"),
        re.escape("shortest job first               4     1.00               2.50            0.50   100.0"),
        re.escape("longest job first                4     1.00               3.50            1.50   100.0"),
        re.escape("finishes first: first come first serve, shortest job first and longest job first, 4 s"),
        re.escape("lower bound: 4 s, the longest job 3 s, 4 s of work on 1 processor"),
        "processAffinityMask=" + m + r", processorCount=1, processId=\d+",
        "",
        re.escape("Scheduling job duartion times: 3 1"),
        "launched 3 second job on processor with mask " + m,
        r"launch 1 of 2 at \d+\.\d{3} s, predicted at 0 s on " + m,
        "launched 1 second job on processor with mask " + m,
        r"launch 2 of 2 at \d+\.\d{3} s, predicted at 3 s on " + m,
        r"makespan: \d+\.\d{3} s measured, 4 s predicted",
        "every job started on the processor predicted: yes",
        re.escape(done),
    ]


class Pane:
    """One tmux server on a socket of this test's own, with one pane."""

    def __init__(self, name, columns, rows, command):
        self.socket = "scheduler-plan-test-%d-%s" % (os.getpid(), name)
        self.server = None
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "--", "sh", "-c", command)
        self.server = int(self.tmux("display-message", "-p", "#{pid}").strip())

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(arguments), check=True,
                              stdout=subprocess.PIPE, universal_newlines=True, timeout=DEADLINE_S).stdout

    def screen(self):
        rows = [row.rstrip() for row in self.tmux("capture-pane", "-p").split("\n")]
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    def wait_for(self, what, seen=None):
        """The first screen for which what(screen) holds; each screen on the
        way is given to seen."""
        until = time.monotonic() + DEADLINE_S
        while True:
            screen = self.screen()
            if seen is not None:
                seen(screen)
            if what(screen):
                return screen
            if time.monotonic() > until:
                raise AssertionError("not seen within %d s; the screen:\n%s" % (DEADLINE_S, "\n".join(screen)))
            time.sleep(0.05)

    def end(self):
        # The server's own socket only, and then its pid: never anyone
        # else's tmux.
        if self.server is None:
            return
        try:
            self.tmux("kill-server")
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            try:
                os.kill(self.server, signal.SIGKILL)
            except ProcessLookupError:
                pass


def shell_command(folder, emulator, processor, arguments):
    """The pane's command: the run on one processor, then a line with its
    status, then a wait that keeps the pane for the last capture. The shell
    catches SIGINT so that it survives a Ctrl+C and reports; the run gets the
    default action back, as any program started by a shell does."""
    plan = os.path.join(folder, "scheduler-plan" + (".exe" if emulator else ""))
    run = ["taskset", "-c", str(processor)] + emulator + [plan] + arguments
    return "trap : INT; %s; echo \"[done $?]\"; exec cat" % " ".join(shlex.quote(word) for word in run)


def status_rows(screen):
    return [row for row in screen if STATUS.match(row)]


def first_job_running(screen):
    """The status line, last, counting the first job, below that job's
    comparison: the screen holds still, but for the status line's time,
    until the second job starts 3 s later. (The status line shows before the
    scheduler's first lines, which may come a while after it.)"""
    rows = status_rows(screen)
    return (len(rows) == 1 and rows[0] == screen[-1] and rows[0].startswith("1 of 2 ") and
            any(row.startswith("launch 1 of 2 at ") for row in screen))


def expect(condition, message, screen):
    if not condition:
        raise AssertionError(message + "; the screen:\n" + "\n".join(screen))


def expect_screen(screen, patterns):
    expect(len(screen) == len(patterns), "%d lines, expected %d" % (len(screen), len(patterns)), screen)
    for row, pattern in zip(screen, patterns):
        expect(re.fullmatch(pattern, row) is not None, "line %r is not %r" % (row, pattern), screen)


def case_updates_in_place_and_goes(folder, emulator, processor, mask, interrupt):
    pane = Pane("view", 100, 40, shell_command(folder, emulator, processor, ["--run", "0", "3", "1"]))
    try:
        # The first job lasts 3 s: the line is seen with one elapsed time,
        # then, redrawn in place, with a later one, while it still runs.
        first = pane.wait_for(first_job_running)
        seconds = int(STATUS.match(status_rows(first)[0]).group(4))

        def later(screen):
            rows = status_rows(screen)
            return len(rows) == 1 and (not rows[0].startswith("1 of 2 ") or
                                       int(STATUS.match(rows[0]).group(4)) > seconds)
        during = pane.wait_for(later)
        print("during the run:\n" + "\n".join(during) + "\n")
        expect(during[-1] == status_rows(during)[0], "the status line is the last one", during)
        status = STATUS.match(during[-1])
        expect(status.group(1, 2, 5) == ("1", "2", "0:04"),
               "1 of 2 jobs started, of 0:04 predicted, redrawn while the first job runs", during)
        expect(len(during) == len(first), "redrawn in place, not on a new line", during)
        expect_screen(during[:-1], after_screen(mask, "")[:11])
        after = pane.wait_for(lambda screen: screen and screen[-1].startswith("[done"))
        print("after the run:\n" + "\n".join(after) + "\n")
        expect_screen(after, after_screen(mask, "[done 0]"))
    finally:
        pane.end()


def case_quiet(folder, emulator, processor, mask, interrupt):
    pane = Pane("quiet", 100, 40, shell_command(folder, emulator, processor, ["--quiet", "--run", "0", "3", "1"]))
    try:
        shown = []
        after = pane.wait_for(lambda screen: screen and screen[-1].startswith("[done"),
                              lambda screen: shown.extend(status_rows(screen)))
        expect(not shown, "no status line with --quiet, saw %r" % shown[:1], after)
        expect_screen(after, after_screen(mask, "[done 0]"))
    finally:
        pane.end()


def case_narrow(folder, emulator, processor, mask, interrupt):
    # 40 columns: the status line is cut to 37, so that neither it nor the
    # echo of a Ctrl+C after it wraps into a second row, which a carriage
    # return could not take back.
    pane = Pane("narrow", 40, 40, shell_command(folder, emulator, processor, ["--run", "0", "3", "1"]))
    try:
        # Whole: a console under wine may be read between two parts of one
        # write. Cut or wrapped, the last row would never be this.
        cut = re.compile(r"1 of 2 jobs started, \d:\d\d of 0:04 pre")
        pane.wait_for(lambda screen: screen and cut.fullmatch(screen[-1]) is not None)
        after = pane.wait_for(lambda screen: screen and screen[-1].startswith("[done"))
        expect(not any(" jobs started," in row for row in after), "no status line left", after)
        expect(after[-1] == "[done 0]", "the run ended well", after)
    finally:
        pane.end()


def first_job_running_at_any_width(screen):
    """As first_job_running, for a pane that may cut the status line and
    wrap the lines above it."""
    return (bool(screen) and screen[-1].startswith("1 of 2 jobs started") and
            sum(" jobs started" in row for row in screen) == 1 and
            any(row.startswith("launch 1 of 2 at ") for row in screen))


def case_interrupt(folder, emulator, processor, mask, interrupt):
    if not interrupt:
        return "skipped: not asked for"
    # In a pane narrower than the status line too, where the terminal's echo
    # of the Ctrl+C could wrap it onto a row that a carriage return does not
    # reach.
    for columns in (40, 60, 100):
        pane = Pane("interrupt-%d" % columns, columns, 40,
                    shell_command(folder, emulator, processor, ["--run", "0", "3", "1"]))
        try:
            during = pane.wait_for(first_job_running_at_any_width)
            pane.tmux("send-keys", "C-c")
            after = pane.wait_for(lambda screen: screen and screen[-1].startswith("[done"))
            print("after Ctrl+C in %d columns:\n" % columns + "\n".join(after) + "\n")
            # The status line and the terminal's echo of the Ctrl+C are gone:
            # the shell's line stands alone where the status line was.
            expect(after[-1] == "[done 130]",
                   "%d columns: the run ended by SIGINT, and nothing is left on its line" % columns, after)
            expect(after[:-1] == during[:-1], "%d columns: the lines before are as they were" % columns, after)
        finally:
            pane.end()


def case_terminate(folder, emulator, processor, mask, interrupt):
    if not interrupt:
        return "skipped: not asked for"
    # In the background, so that the shell says its pid; sh -c started
    # without job control keeps it on the pane's terminal all the same.
    plan = os.path.join(folder, "scheduler-plan")
    run = " ".join(shlex.quote(word) for word in ["taskset", "-c", str(processor), plan, "--run", "0", "3", "1"])
    command = "%s & echo \"[pid $!]\"; wait $!; echo \"[done $?]\"; exec cat" % run
    pane = Pane("terminate", 100, 40, command)
    scheduler = None
    try:
        during = pane.wait_for(first_job_running)
        pid = int(re.fullmatch(r"\[pid (\d+)\]", during[0]).group(1))
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
                scheduler = int(children.read().split()[0])
        except (OSError, IndexError):
            return "skipped: the scheduler's pid cannot be read from /proc here"
        os.kill(pid, signal.SIGTERM)
        after = pane.wait_for(lambda screen: screen and screen[-1].startswith("[done"))
        print("after SIGTERM:\n" + "\n".join(after) + "\n")
        expect(after[-1] == "[done 143]", "the run ended by SIGTERM", after)
        # The shell may say "Terminated" of its job, on a line of its own.
        left = [row for row in after[:-1] if row != "Terminated"]
        expect(left == during[:-1], "the status line is gone and nothing else", after)
    finally:
        # Left without a reader, the scheduler would end at its next line;
        # it is ended now, by its pid, and takes its jobs with it.
        if scheduler is not None:
            try:
                os.kill(scheduler, signal.SIGTERM)
            except ProcessLookupError:
                pass
        pane.end()


CASES = [case_updates_in_place_and_goes, case_quiet, case_narrow, case_interrupt, case_terminate]


def main(arguments):
    interrupt = True
    if arguments and arguments[0] == "--no-interrupt":
        interrupt = False
        arguments = arguments[1:]
    folder, emulator = arguments[0], arguments[1:]
    if emulator:
        global DEADLINE_S
        DEADLINE_S *= 2
    if shutil.which("tmux") is None:
        print("skipped: tmux is not installed, and the status line is checked on a terminal in tmux")
        return SKIPPED
    if shutil.which("taskset") is None:
        print("skipped: taskset is not installed, and the run is held to one processor with it")
        return SKIPPED
    # The highest of the processors the scheduler could use: the lowest
    # are the busiest on a shared machine, and this test is about the
    # screen, not the processor.
    usable = [cpu for cpu in os.sched_getaffinity(0) if cpu < 16]
    processor = max(usable) if usable else None
    mask = "%#6.4x" % (1 << processor) if usable else None
    if mask is None:
        print("skipped: needs a usable processor among 0 to 15")
        return SKIPPED
    failed = 0
    for case in CASES:
        try:
            outcome = case(folder, emulator, processor, mask, interrupt)
            print("%s: %s" % (case.__name__, outcome or "passed"))
        except AssertionError as failure:
            print("%s: FAILED: %s" % (case.__name__, failure))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
