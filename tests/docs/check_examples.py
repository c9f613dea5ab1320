#!/usr/bin/env python3
"""Runs the commands of the EXAMPLES section of manual pages and holds what
each writes against what the page shows.

    check_examples.py BUILD_FOLDER PAGE...

A command is a line that begins with "$ ", in a .Dl line or a literal
block (.Bd -literal ... .Ed); the lines after it in the block, up to the
next command, are its output as shown. A command runs through /bin/sh in a
scratch folder, with BUILD_FOLDER first on PATH; it must end with status 0,
and where the page shows output, write those lines on standard output and
standard error together, in order, a process id aside. The Linux text of
each page is the one read (the Windows blocks are comments). A command that
names processors this process may not use, or needs a Slurm allocation, is
skipped, saying so.
"""
import os
import re
import subprocess
import sys
import tempfile

PROCESS_ID = re.compile(r"processId=\d+")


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
    """Each example of the page's EXAMPLES section: its command and the
    output lines shown for it (None where the page shows none)."""
    found = []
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
            continue
        if line == ".Ed":
            literal = False
            continue
        if line.startswith(".Dl $ "):
            found.append([unescaped(line[len(".Dl $ "):]), None])
        elif literal and line.startswith("$ "):
            found.append([unescaped(line[2:]), []])
        elif literal and found and found[-1][1] is not None and not line.startswith("."):
            found[-1][1].append(unescaped(line))
    return found


def processors_named(command):
    """The processors a `taskset -c LIST` in the command names, if any."""
    listed = re.search(r"taskset -c (\S+)", command)
    named = set()
    if listed:
        for part in listed.group(1).split(","):
            low, _, high = part.partition("-")
            named.update(range(int(low), int(high or low) + 1))
    return named


def normalised(lines):
    return [PROCESS_ID.sub("processId=N", line.rstrip()) for line in lines]


def run_example(build, command, shown):
    if command.startswith(("salloc ", "sbatch ", "srun ")):
        return "skipped: needs a Slurm allocation"
    missing = processors_named(command) - os.sched_getaffinity(0)
    if missing:
        return "skipped: needs processors %s, which this process may not use" % sorted(missing)
    environment = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""))
    with tempfile.TemporaryDirectory() as folder:
        result = subprocess.run(["/bin/sh", "-c", command], cwd=folder, env=environment,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=600)
    written = result.stdout.decode("utf-8", "replace").split("\n")
    if written and written[-1] == "":
        written.pop()
    if result.returncode != 0:
        return "FAILED: status %d:\n%s" % (result.returncode, "\n".join(written))
    if shown is not None and normalised(written) != normalised(shown):
        return "FAILED: it wrote\n%s\nwhere the page shows\n%s" % ("\n".join(written), "\n".join(shown))
    return "passed"


def main(arguments):
    if len(arguments) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(arguments[0])
    failed = 0
    ran = 0
    for page in arguments[1:]:
        for command, shown in examples(page):
            outcome = run_example(build, command, shown)
            print("%s: $ %s: %s" % (os.path.basename(page), command, outcome))
            ran += 1
            failed += outcome.startswith("FAILED")
    if ran == 0:
        print("no example found", file=sys.stderr)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
