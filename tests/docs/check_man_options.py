#!/usr/bin/env python3
"""Holds the manual pages' option lists against the tools' option table.

Each option a tool's table declares is named in its page's SYNOPSIS or in
an item of its lists (.It Fl ...), and every option the page names there is
one the table declares: an option added, renamed or dropped in one place
and not the other fails here, naming it. Where the table and the SYNOPSIS
both give an option's value a plain name, the two are one.

    check_man_options.py TABLE_PROGRAM MAN_DIR
"""
import os
import re
import subprocess
import sys

# An option as mdoc writes it: after Fl, which adds a dash of its own, or
# after a "|" that parts two within one Fl.
OPTION = re.compile(r"(?:\bFl\s+|\|\s*)(\\-[a-z][a-z\\-]*|[a-z]\b)(?:\s+Ar\s+(\S+))?")


def page_options(path):
    """The options the page's SYNOPSIS and list items name, each with the
    placeholder the SYNOPSIS gives it (None where it gives none)."""
    named = {}
    section = None
    with open(path, encoding="utf-8") as page:
        for line in page:
            if line.startswith(".Sh "):
                section = line[4:].strip()
                continue
            if section != "SYNOPSIS" and not line.startswith(".It "):
                continue
            for token, placeholder in OPTION.findall(line):
                name = "-" + token.replace("\\-", "-")
                if section == "SYNOPSIS" and placeholder and re.fullmatch(r"[A-Z_]+", placeholder):
                    named[name] = placeholder
                else:
                    named.setdefault(name, None)
    return named


def main():
    program, man_dir = sys.argv[1], sys.argv[2]
    table = {}
    for line in subprocess.run([program], check=True, capture_output=True, text=True).stdout.splitlines():
        tool, name, _kind, placeholder = line.split(" ", 3)
        table.setdefault(tool, {})[name] = None if placeholder == "-" else placeholder
    problems = []
    for tool, options in sorted(table.items()):
        path = os.path.join(man_dir, tool + ".1")
        named = page_options(path)
        for name in sorted(set(options) - set(named)):
            problems.append(f"{path}: {name} is an option of {tool} that the page does not name")
        for name in sorted(set(named) - set(options)):
            problems.append(f"{path}: names {name}, which {tool} does not take")
        for name in sorted(set(named) & set(options)):
            plain = options[name] is not None and re.fullmatch(r"[A-Z_]+", options[name])
            if plain and named[name] is not None and named[name] != options[name]:
                problems.append(f"{path}: {name} takes {options[name]}, not {named[name]}")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"the pages of {', '.join(sorted(table))} name every option of their tables, and no other")
    return 0


if __name__ == "__main__":
    sys.exit(main())
