#!/usr/bin/env python3
"""Checks that the libraries under BrindleApp/ never include each other in a circle.

A library is one folder under BrindleApp/: kx_library builds a library from the files of a
single folder, so a subfolder (downloads/runner, ui/queue/model) is a library of its own.
Every line of the form
    #include "BrindleApp/<folder>/<File>.h"
in a .h or .cpp file under BrindleApp/ is an edge from the library holding the file to the
library holding the header. Libraries that reach each other through these edges form a circle;
the check lists each such group with the include lines between its members, shows one shortest
circle through it, and fails.

Usage: check-include-cycles.py [--root REPO]
Exit status: 0 without circles, 1 with at least one, 2 when BrindleApp/ is missing.
"""

import argparse
import os
import re
import sys
from collections import defaultdict, deque

TOP = "BrindleApp"
SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"BrindleApp/([^"]+)"')


def read_edges(root):
    """edges[a][b] = [(file, line number, include text), ...] for every include from a into b."""
    base = os.path.join(root, TOP)
    edges = defaultdict(lambda: defaultdict(list))
    libraries = set()
    for folder, dirs, files in os.walk(base):
        dirs.sort()
        source = os.path.relpath(folder, base)
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            libraries.add(source)
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.dirname(m.group(1))
                    if target and target != source:
                        edges[source][target].append((os.path.relpath(path, root), number, line.strip()))
    return libraries, edges


def strongly_connected(nodes, edges):
    """Tarjan's algorithm; returns the components with more than one node, each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(max(1000, 4 * len(nodes) + 100))
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return sorted(found)


def shortest_circle(component, edges):
    """One shortest circle through the first library of the component, as a list of libraries."""
    start = component[0]
    members = set(component)
    came_from = {start: None}
    queue = deque([start])
    while queue:
        v = queue.popleft()
        for w in sorted(edges.get(v, {})):
            if w not in members:
                continue
            if w == start:
                path = [v]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                return list(reversed(path)) + [start]
            if w not in came_from:
                came_from[w] = v
                queue.append(w)
    return [start]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isdir(os.path.join(root, TOP)):
        print(f"check-include-cycles: no {TOP}/ folder under {root}", file=sys.stderr)
        return 2

    libraries, edges = read_edges(root)
    nodes = libraries | {b for a in edges for b in edges[a]}
    components = strongly_connected(nodes, edges)
    if not components:
        print(f"No include cycles among the {len(libraries)} libraries under {TOP}/.")
        return 0

    for component in components:
        members = set(component)
        print(f"Include cycle among {len(component)} libraries: {', '.join(component)}")
        print(f"  for example: {' -> '.join(shortest_circle(component, edges))}")
        for a in component:
            for b in sorted(edges[a]):
                if b not in members:
                    continue
                print(f"  {a} -> {b}:")
                for path, number, text in edges[a][b]:
                    print(f"    {path}:{number}: {text}")
    print(f"{len(components)} include cycle(s) under {TOP}/: move what both sides need into a lower library.")
    return 1


if __name__ == "__main__":
    sys.exit(main())
