#!/usr/bin/env python3
"""Finds include cycles and upward includes among the sources under src/.

Reads every #include "..." line of src/**/*.{h,cpp}, resolves it against src/,
and takes a class's header and its source files as one unit (Foo.h, Foo.cpp
and Foo<Part>.cpp when no Foo<Part>.h exists beside them, a …Factory.cpp
excepted: "Foo"), so that two
classes whose sources include each other's headers count as a circle. Reports
  - each group of units that include one another, directly or through others
    (a strongly connected component of the include graph with more than one
    unit), with one cycle through it spelled out;
  - each include that points up the layer table of the architecture
    (shell > decks > controllers > model > crash/update > engine > platform);
  - each include from above the engine into it that reaches past its
    interface, engine/api;
  - each include that points up the order of a layer's own subfolders
    (SUBFOLDERS below; the README's layout table says the same).

    scripts/include-cycles.py [--warn-only]

Exits 1 when it found either, unless --warn-only.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

# Higher may include lower, never the other way. engine/api sits with the core.
RANKS = {"platform": 0, "engine": 1, "QYCrashAndUpdate": 2, "model": 3, "controllers": 4, "decks": 5, "shell": 6}


# A layer's subfolders, highest first: a subfolder includes only itself and
# those after it. Files directly in the layer's folder sit above them all.
SUBFOLDERS = {"shell": ["app", "mainwindow", "library", "windows", "preferences", "shared"]}

# The engine's interface for everything above it.
ENGINE_INTERFACE = "engine/api/"


def layer(path):
    return path.split("/", 1)[0]


def subfolder_rank(path):
    """The position of the path's subfolder in its layer's order; None when unordered."""
    parts = path.split("/")
    order = SUBFOLDERS.get(parts[0])
    if order is None:
        return None
    if len(parts) == 2:
        return -1
    return order.index(parts[1]) if parts[1] in order else None


def class_units(paths):
    """Maps each source file without a header of its own to the unit of the
    class it holds a part of: the longest header name beside it that its name
    starts with (DJSoundBeatMaster.cpp: DJSound)."""
    headers = {os.path.splitext(p)[0] for p in paths if p.endswith(".h")}
    units = {}
    for path in paths:
        stem = os.path.splitext(path)[0]
        units[path] = stem
        if not path.endswith(".cpp") or stem in headers or stem.endswith("Factory"):
            continue
        folder, name = os.path.split(stem)
        owner = None
        for header in headers:
            hfolder, hname = os.path.split(header)
            if hfolder == folder and name.startswith(hname) and len(name) > len(hname):
                if name[len(hname)].isupper() and (owner is None or len(hname) > len(os.path.split(owner)[1])):
                    owner = header
        if owner is not None:
            units[path] = owner
    return units


def read_files():
    """Each source file under src/ (relative path) with the files it includes."""
    files = {}
    for folder, _, names in os.walk(ROOT):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, ROOT).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            includes = []
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(ROOT, inc)):
                    inc = os.path.normpath(os.path.join(os.path.dirname(rel), inc)).replace(os.sep, "/")
                    if not os.path.exists(os.path.join(ROOT, inc)):
                        continue
                includes.append(inc)
            files[rel] = includes
    return files


def read_graph(files):
    units = class_units(files)
    graph = {}
    for path, includes in files.items():
        unit = units[path]
        targets = graph.setdefault(unit, [])
        for inc in includes:
            target = units.get(inc, os.path.splitext(inc)[0])
            if target != unit and target not in targets:
                targets.append(target)
    return graph


def components(graph):
    """Tarjan's strongly connected components, iteratively."""
    index, low, on_stack, stack, result, counter = {}, {}, set(), [], [], [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(graph.get(start, ())))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(graph.get(child, ()))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    result.append(sorted(group))
    return result


def one_cycle(graph, group):
    """A shortest path from the group's first file back to itself inside the group."""
    members = set(group)
    start = group[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in graph.get(node, ()):
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return group


def main():
    files = read_files()
    graph = read_graph(files)
    found = False

    def report(line):
        nonlocal found
        found = True
        print(line)

    for group in components(graph):
        found = True
        print(f"include cycle among {len(group)} files:")
        for name in group:
            print(f"    {name}")
        print("  for instance: " + " -> ".join(one_cycle(graph, group)))
    for source in sorted(graph):
        for target in graph[source]:
            a, b = RANKS.get(layer(source)), RANKS.get(layer(target))
            if a is not None and b is not None and b > a:
                found = True
                print(f"upward include: {source} -> {target}")
    for source in sorted(files):
        above_engine = RANKS.get(layer(source), -1) > RANKS["engine"]
        for inc in files[source]:
            if above_engine and layer(inc) == "engine" and not inc.startswith(ENGINE_INTERFACE):
                report(f"past the engine's interface: {source} -> {inc}")
            a, b = subfolder_rank(source), subfolder_rank(inc)
            if layer(source) == layer(inc) and a is not None and b is not None and b < a:
                report(f"upward include between subfolders: {source} -> {inc}")
    if not found:
        print("no include cycles, no upward includes")
    return 1 if found and "--warn-only" not in sys.argv else 0


if __name__ == "__main__":
    sys.exit(main())
