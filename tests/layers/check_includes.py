#!/usr/bin/env python3
"""Checks the include graph of the project's folders.

Each folder of product code is a room, and a room may include only the rooms
below it (LOWER below), and of those only their public headers (PRIVATE). The check fails on an include that points to a room
not below its own, on a cycle among the rooms' files, and on a folder that is
not listed. With --graph it prints the folders' include graph instead, one
line per pair of rooms with the number of includes.

    tests/layers/check_includes.py [--graph] [SOURCE_DIR]
"""
import os
import re
import sys

# Room -> the rooms its files may include, besides its own. Read from the
# bottom up: core knows nothing of the rest, the programs sit on top.
LOWER = {
    "core": set(),
    "platform": set(),
    "dispatch": {"core", "platform"},
    "tools": {"core", "platform"},
    "scheduler": {"core", "dispatch", "platform"},
    "plan": {"core", "dispatch", "tools", "platform"},
    "cluster": {"core", "tools", "platform"},
    "jobs": {"core"},
}
# A room's subfolders that hold its implementation: only the room's own
# files include their headers. The platform's public headers are the files
# of platform/ itself; platform/linux/ and platform/win32/ are its inside.
PRIVATE = ("platform/linux/", "platform/win32/")
# Folders that hold no product code: the tests may include any room.
OUTSIDE = {"tests", "bench", "build", "cmake", "docs", ".git", ".ci"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def source_files(root):
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative.split(os.sep)[0] in OUTSIDE:
            dirs[:] = []
            continue
        for name in files:
            if name.endswith((".cpp", ".h")):
                yield os.path.normpath(os.path.join(relative, name))


def room_of(path):
    return path.split(os.sep)[0] if os.sep in path else ""


def include_edges(root, files):
    edges = {}
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8") as source:
            edges[path] = INCLUDE.findall(source.read())
    return edges


def find_cycle(edges):
    """One cycle of the file graph as a list of paths, or None."""
    state = {}
    for start in edges:
        if state.get(start):
            continue
        stack = [(start, iter(edges[start]))]
        state[start] = 1
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = 2
                stack.pop()
            elif child in edges and state.get(child) == 1:
                return [entry[0] for entry in stack] + [child]
            elif child in edges and not state.get(child):
                state[child] = 1
                stack.append((child, iter(edges[child])))
    return None


def problems(root):
    files = sorted(source_files(root))
    edges = include_edges(root, files)
    found = []
    for path in files:
        room = room_of(path)
        if room not in LOWER:
            found.append(f"{path}: folder {room or '.'} is no room of the layout")
            continue
        for target in edges[path]:
            target_room = room_of(target)
            if target_room != room and target_room not in LOWER[room]:
                found.append(f"{path}: includes {target}, which is not below {room}")
            if target.startswith(PRIVATE) and room != target.split("/")[0]:
                found.append(f"{path}: includes {target}, which is private to {target.split('/')[0]}")
            if target_room in LOWER and not os.path.exists(os.path.join(root, target)):
                found.append(f"{path}: includes {target}, which does not exist")
    cycle = find_cycle(edges)
    if cycle:
        found.append("include cycle: " + " -> ".join(cycle))
    return found, edges


def print_graph(edges):
    counts = {}
    for path, targets in edges.items():
        for target in targets:
            pair = (room_of(path), room_of(target))
            if pair[0] != pair[1] and pair[1] in LOWER:
                counts[pair] = counts.get(pair, 0) + 1
    for (source, target), count in sorted(counts.items()):
        print(f"{source} -> {target}  ({count})")


def main(argv):
    graph = "--graph" in argv
    rest = [word for word in argv if word != "--graph"]
    root = rest[0] if rest else os.path.join(os.path.dirname(__file__), "..", "..")
    found, edges = problems(os.path.abspath(root))
    if graph:
        print_graph(edges)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
