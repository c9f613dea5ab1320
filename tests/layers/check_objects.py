#!/usr/bin/env python3
"""Checks that the object files of each static library use each other's
symbols without a cycle, so that each library reads from the bottom up.

    tests/layers/check_objects.py [--graph] LIBRARY.a...

(NM names the nm to use; `nm` by default.)

For each archive, `nm` lists what each member defines and what it leaves
undefined; member A uses member B when B defines a symbol that A needs. The
check fails on a cycle among the members of one archive. With --graph it also
prints, per archive, each member and the members it uses.
"""
import os
import re
import subprocess
import sys


LINE = re.compile(r"^.*:(?P<member>[^:/]+):\s*[0-9a-fA-F]*\s+(?P<kind>\S)\s+(?P<symbol>\S+)$")


def members_of(archive):
    """Maps each member to (defined symbols, undefined symbols)."""
    listing = subprocess.run([os.environ.get("NM", "nm"), "-A", archive], check=True, capture_output=True,
                             text=True).stdout
    members = {}
    for line in listing.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        defined, undefined = members.setdefault(match["member"], (set(), set()))
        if match["kind"] == "U":
            undefined.add(match["symbol"])
        elif match["kind"] not in ("w", "v"):
            defined.add(match["symbol"])
    return members


def uses(members):
    owner = {}
    for member, (defined, _) in members.items():
        for symbol in defined:
            owner.setdefault(symbol, member)
    graph = {}
    for member, (_, undefined) in members.items():
        graph[member] = sorted({owner[s] for s in undefined if s in owner and owner[s] != member})
    return graph


def cycle_in(graph):
    state = {}

    def visit(node, path):
        state[node] = 1
        for child in graph[node]:
            if state.get(child) == 1:
                return path + [node, child]
            if not state.get(child):
                found = visit(child, path + [node])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(graph):
        if not state.get(node):
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def main(argv):
    show = "--graph" in argv
    failed = False
    for archive in (word for word in argv if word != "--graph"):
        graph = uses(members_of(archive))
        if show:
            print(archive)
            for member in sorted(graph):
                print(f"  {member} -> {', '.join(graph[member]) or '-'}")
        cycle = cycle_in(graph)
        if cycle:
            failed = True
            print(f"{archive}: its objects use each other in a cycle: {' -> '.join(cycle)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
