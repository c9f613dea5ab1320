#!/usr/bin/env python3
"""Checks the include graph of the project's folders.

Each folder of product code is a room and one CMake library, and a room may
include only the rooms below it, and of those only their public headers
(PRIVATE below). Which rooms are below which has one place, the libraries'
target_link_libraries in CMakeLists.txt: a room may include every room its
library links, directly or through another. The check fails on an include
that points to a room not below its own, on a cycle among the rooms' files,
on a folder that is not listed, and on a row of README.md's layout table
whose "uses" differ from the links. With --graph it prints the folders'
include graph as well, one line per pair of rooms with the number of
includes.

    tests/layers/check_includes.py [--graph] [SOURCE_DIR]
"""
import os
import re
import sys

# Room -> the CMake library of its files. Read from the bottom up: core
# knows nothing of the rest, the programs sit on top.
LIBRARY = {
    "core": "core",
    "platform": "platform",
    "report": "report",
    "dispatch": "dispatch",
    "tools": "tools",
    "scheduler": "scheduler_run",
    "plan": "plan",
    "cluster": "cluster",
    "batch": "batch",
    "jobs": "busy_work",
}
LINKS = re.compile(r"target_link_libraries\(\s*(\w+)\s+([^)]*)\)")
# A room's subfolders that hold its implementation: only the room's own
# files include their headers. The platform's public headers are the files
# of platform/ itself; platform/linux/ and platform/win32/ are its inside.
PRIVATE = ("platform/linux/", "platform/win32/")
# Folders that hold no product code: the tests may include any room.
OUTSIDE = {"tests", "bench", "build", "cmake", "docs", ".git", ".ci"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def lower_rooms(root):
    """Room -> the rooms its files may include, besides its own: those whose
    libraries its library links, directly or through another."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as cmake:
        text = cmake.read()
    room_of_library = {library: room for room, library in LIBRARY.items()}
    direct = {room: set() for room in LIBRARY}
    for library, arguments in LINKS.findall(text):
        if library not in room_of_library:
            continue
        for word in re.findall(r"[\w]+", arguments):
            if word in room_of_library and word != library:
                direct[room_of_library[library]].add(room_of_library[word])
    lower = {}
    for room in LIBRARY:
        seen, todo = set(), list(direct[room])
        while todo:
            below = todo.pop()
            if below not in seen:
                seen.add(below)
                todo.extend(direct[below])
        lower[room] = seen
    return lower


def readme_problems(root, lower):
    """The rows of README.md's layout table whose "uses" are not the links."""
    found = []
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        for line in readme:
            row = re.match(r"^\| `(\w+)/` \|.*\| ([^|]*) \|$", line.rstrip("\n"))
            if not row or row.group(1) not in lower:
                continue
            uses = {word.strip() for word in row.group(2).split(",") if word.strip() not in ("", "-")}
            if uses != lower[row.group(1)]:
                found.append(f"README.md: {row.group(1)}/ uses {', '.join(sorted(uses)) or '-'}, "
                             f"but its library links {', '.join(sorted(lower[row.group(1)])) or '-'}")
    return found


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
    LOWER = lower_rooms(root)
    files = sorted(source_files(root))
    edges = include_edges(root, files)
    found = readme_problems(root, LOWER)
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
            if pair[0] != pair[1] and pair[1] in LIBRARY:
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
