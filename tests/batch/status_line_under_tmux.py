#!/usr/bin/env python3
"""scheduler-batch's status line as a user sees it on a terminal, beside jobs
that print: run in tmux panes of 40, 80 and 200 columns, the screen read with
capture-pane while the run is under way and after it.

    status_line_under_tmux.py FOLDER

FOLDER holds scheduler-batch. Each case runs a job list on one processor in
a pane of a tmux server of its own (a private socket), ended when the case
ends. Exits 77, which CTest takes as a skip, without tmux or taskset.
"""

import os
import re
import shlex
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plan"))
import live_view_under_tmux as view  # noqa: E402  (the pane and its checks)

SKIPPED = 77
STATUS = re.compile(r"^\d+/\d+ ended, ")
# Text only the status line has: a job line holding any of it is mixed.
STATUS_TEXT = re.compile(r"\d+/\d+ ended|\d+ failed, \d+:\d\d|ends ~")

# On one processor, in order: three jobs estimated 10 s each that run for
# about 1 s, each printing a line in pieces and a last line without its
# end, and a line on standard error.
JOBS = "".join(
    "10 printf 'job%d-a '; sleep 0.5; echo 'job%d-b'; echo 'err%d' >&2; sleep 0.5; printf 'partial%d'\n"
    % (n, n, n, n) for n in (1, 2, 3))


def command(batch, processor, jobs, options):
    run = ["taskset", "-c", str(processor), batch] + options + ["0", jobs]
    return "%s; echo \"[done $?]\"; exec cat" % " ".join(shlex.quote(word) for word in run)


def done(screen):
    return bool(screen) and screen[-1].startswith("[done")


def check_rows(screen, columns, seen):
    """No row but the status line, last, carries status text; the status
    line fits its row."""
    for i, row in enumerate(screen):
        if STATUS.match(row):
            view.expect(i == len(screen) - 1, "%d columns: the status line is the last row" % columns, screen)
            view.expect(len(row) < columns, "%d columns: the status line fits its row" % columns, screen)
            seen.append(row)
        else:
            view.expect(STATUS_TEXT.search(row) is None, "%d columns: a row carries status text: %r" % (columns, row),
                        screen)


def case_grouped_at_each_width(batch, processor, jobs):
    for columns in (40, 80, 200):
        pane = view.Pane("batch-%d" % columns, columns, 40, command(batch, processor, jobs, ["--group"]))
        try:
            seen = []
            after = pane.wait_for(done, lambda screen: check_rows(screen, columns, seen))
            print("%d columns, after the run:\n%s\n" % (columns, "\n".join(after)))
            view.expect(seen, "%d columns: the status line was seen during the run" % columns, after)
            view.expect(not any(STATUS.match(row) for row in after), "%d columns: no status line left" % columns,
                        after)
            for n in (1, 2, 3):
                for line in ("job%d-a job%d-b" % (n, n), "partial%d" % n, "err%d" % n):
                    view.expect(line in after, "%d columns: the line %r is whole and there" % (columns, line), after)
            view.expect(after[-1] == "[done 0]", "%d columns: the run ended well" % columns, after)
            if columns == 200:
                # Planned at 30 s; each job that ends early brings the end
                # forward.
                view.expect(any("of ~0:30" in row for row in seen), "first predicted at 0:30", seen)
                view.expect(any(re.search(r"of ~0:(1\d|2[0-5]),", row) for row in seen),
                            "predicted again as the jobs end: %r" % seen, seen)
        finally:
            pane.end()


def case_straight_or_quiet_draws_none(batch, processor, jobs):
    for i, options in enumerate((["--ungroup"], ["--group", "--quiet"], ["--line-buffer", "--no-status"])):
        pane = view.Pane("batch-none-%d" % i, 80, 40, command(batch, processor, jobs, options))
        try:
            seen = []
            after = pane.wait_for(done, lambda screen: seen.extend(row for row in screen if STATUS_TEXT.search(row)))
            view.expect(not seen, "%s: no status line, saw %r" % (options, seen[:1]), after)
            view.expect(after[-1] == "[done 0]", "%s: the run ended well" % options, after)
        finally:
            pane.end()


def case_jobs_of_two_processors_predicted_one_after_the_other(batch, processor, jobs):
    """Two jobs of two processors, estimated 3 s each, on two processors:
    they run one after the other, so the end is first predicted at 6 s, not
    the 3 s of two jobs side by side."""
    del processor, jobs
    processors = sorted(os.sched_getaffinity(0))[-2:]
    if len(processors) < 2:
        print("case_jobs_of_two_processors_predicted_one_after_the_other: skipped: needs 2 processors")
        return
    with tempfile.TemporaryDirectory() as folder:
        wide = os.path.join(folder, "wide")
        with open(wide, "w") as out:
            out.write("3x2 sleep 1\n3x2 sleep 1\n")
        run = ["taskset", "-c", ",".join(map(str, processors)), batch, "--group", "0", wide]
        pane = view.Pane("batch-wide", 80, 40, "%s; echo \"[done $?]\"; exec cat" % " ".join(map(shlex.quote, run)))
        try:
            seen = []
            after = pane.wait_for(done, lambda screen: seen.extend(row for row in screen if STATUS.match(row)))
            view.expect(after[-1] == "[done 0]", "jobs of two: the run ended well", after)
            view.expect(any("0:00 of ~0:06" in row for row in seen), "jobs of two: first predicted at 0:06", seen)
        finally:
            pane.end()


CASES = [case_grouped_at_each_width, case_straight_or_quiet_draws_none,
         case_jobs_of_two_processors_predicted_one_after_the_other]


def main(arguments):
    if shutil.which("tmux") is None:
        print("skipped: tmux is not installed, and the status line is checked on a terminal in tmux")
        return SKIPPED
    if shutil.which("taskset") is None:
        print("skipped: taskset is not installed, and the run is held to one processor with it")
        return SKIPPED
    batch = os.path.join(arguments[0], "scheduler-batch")
    processor = max(os.sched_getaffinity(0))
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        jobs = os.path.join(folder, "jobs")
        with open(jobs, "w") as out:
            out.write(JOBS)
        for case in CASES:
            try:
                case(batch, processor, jobs)
                print("%s: passed" % case.__name__)
            except AssertionError as failure:
                print("%s: FAILED: %s" % (case.__name__, failure))
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
