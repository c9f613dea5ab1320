#!/usr/bin/env python3
"""Runs the commands of the EXAMPLES section of manual pages and holds what
each writes against what the page shows.

    check_examples.py BUILD_FOLDER PAGE...

A command is a line that begins with "$ ", in a .Dl line or a literal
block (.Bd -literal ... .Ed); the lines after it in the block, up to the
next command, are its output as shown. The commands of one block are one
session: they run one after another through /bin/sh in one scratch folder,
with BUILD_FOLDER first on PATH. "cat FILE" of a file the session has not
made shows the file: it is written as shown. "echo $?" shows the status of
the command before it, which may then be other than 0; every other command
must end with 0. Where the page shows output, the command must write those
lines on standard output and standard error together, in order, a process
id and times with three decimals aside. The Linux text of each page is the
one read (the Windows blocks are comments). A command that names
processors this process may not use, or needs a Slurm allocation, is
skipped with the rest of its block, saying so.
"""
import os
import re
import subprocess
import sys
import tempfile

PROCESS_ID = re.compile(r"processId=\d+")
TIME = re.compile(r"\b\d+\.\d{1,3}\b")


def linux_lines(path):
    """The page's lines as the Linux page has them."""
    kept = []
    block = None
    with open(path, encoding="utf-8") as page:
        for line in page.read().split("\n"):
            opening = re.fullmatch(r'\.\\" \{(linux|windows)', line)
            if opening:
                block = opening.group(1)
            elif line == '.\\" }':
                block = None
            elif block != "windows":
                kept.append(line)
    return kept


def unescaped(text):
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")


def examples(path):
    """The page's EXAMPLES as sessions: each a list of [command, output
    lines shown, or None where the page shows none]."""
    sessions = []
    in_section = False
    literal = False
    for line in linux_lines(path):
        if line.startswith(".Sh "):
            in_section = line == ".Sh EXAMPLES"
            continue
        if not in_section:
            continue
        if line.startswith(".Bd -literal"):
            literal = True
            sessions.append([])
        elif line == ".Ed":
            literal = False
        elif line.startswith(".Dl $ "):
            sessions.append([[unescaped(line[len(".Dl $ "):]), None]])
        elif literal and line.startswith("$ "):
            sessions[-1].append([unescaped(line[2:]), []])
        elif literal and sessions[-1] and not line.startswith("."):
            sessions[-1][-1][1].append(unescaped(line))
    return [session for session in sessions if session]


def processors_named(command):
    """The processors a `taskset -c LIST` in the command names, if any."""
    listed = re.search(r"taskset -c (\S+)", command)
    named = set()
    if listed:
        for part in listed.group(1).split(","):
            low, _, high = part.partition("-")
            named.update(range(int(low), int(high or low) + 1))
    return named


def why_skipped(command):
    if command.startswith(("salloc ", "sbatch ", "srun ")):
        return "needs a Slurm allocation"
    missing = processors_named(command) - os.sched_getaffinity(0)
    if missing:
        return "needs processors %s, which this process may not use" % sorted(missing)
    return None


def normalised(lines):
    return [TIME.sub("N.NNN", PROCESS_ID.sub("processId=N", line.rstrip())) for line in lines]


def run_command(command, folder, environment):
    result = subprocess.run(["/bin/sh", "-c", command], cwd=folder, env=environment,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=600)
    written = result.stdout.decode("utf-8", "replace").split("\n")
    if written and written[-1] == "":
        written.pop()
    return result.returncode, written


def run_session(build, session, report):
    """Runs one session's commands in order, reporting each; False when one
    failed."""
    environment = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""))
    whole = True
    status = 0
    with tempfile.TemporaryDirectory() as folder:
        for at, (command, shown) in enumerate(session):
            skipped = why_skipped(command)
            if skipped:
                for rest, _ in session[at:]:
                    report(rest, "skipped: " + skipped)
                return whole
            shown_file = re.fullmatch(r"cat (\S+)", command)
            if shown_file and shown is not None and not os.path.exists(os.path.join(folder, shown_file.group(1))):
                with open(os.path.join(folder, shown_file.group(1)), "w", encoding="utf-8") as made:
                    made.write("".join(line + "\n" for line in shown))
                report(command, "written as shown")
                continue
            if command == "echo $?":
                written = [str(status)]
            else:
                status, written = run_command(command, folder, environment)
                checked = at + 1 < len(session) and session[at + 1][0] == "echo $?"
                if status != 0 and not checked:
                    report(command, "FAILED: status %d:\n%s" % (status, "\n".join(written)))
                    whole = False
                    continue
            if shown is not None and normalised(written) != normalised(shown):
                report(command, "FAILED: it wrote\n%s\nwhere the page shows\n%s" %
                       ("\n".join(written), "\n".join(shown)))
                whole = False
            else:
                report(command, "passed")
    return whole


def main(arguments):
    if len(arguments) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(arguments[0])
    failed = 0
    outcomes = []
    for page in arguments[1:]:
        name = os.path.basename(page)
        for session in examples(page):
            def report(command, outcome):
                print("%s: $ %s: %s" % (name, command, outcome))
                outcomes.append(outcome)
            failed += 0 if run_session(build, session, report) else 1
    if not outcomes:
        print("no example found", file=sys.stderr)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
