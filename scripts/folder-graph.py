#!/usr/bin/env python3
"""Prints which folders of src/ include which, and fails on a cycle.

A folder of src/ is a concern, and the folders depend one way: this reads
every #include "folder/..." of src/ and prints, for each folder, the
folders it includes, then the order they depend in. A cycle between
folders (two that include each other, however far round) is an error,
named with the files that make it.
  scripts/folder-graph.py [SRC]      (default: src/ beside this script)
"""
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
include = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"')
edges = {}  # folder -> {folder: [file that includes it]}
for folder in sorted(os.listdir(src)):
    path = os.path.join(src, folder)
    if not os.path.isdir(path):
        continue
    edges.setdefault(folder, {})
    for root, _, files in os.walk(path):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(root, name), encoding="utf-8") as f:
                for line in f:
                    m = include.match(line)
                    if m and m.group(1) != folder and os.path.isdir(os.path.join(src, m.group(1))):
                        rel = os.path.relpath(os.path.join(root, name), src)
                        edges[folder].setdefault(m.group(1), []).append(rel)

for folder, to in edges.items():
    print(f"{folder}: {' '.join(sorted(to)) or '(nothing)'}")

# Depth first, each folder once: a folder met again while still open closes a cycle.
state, order, cycle = {}, [], None
def visit(folder, path):
    global cycle
    state[folder] = "open"
    for to in sorted(edges.get(folder, {})):
        if cycle:
            return
        if state.get(to) == "open":
            cycle = path[path.index(to):] + [folder, to] if to in path else [folder, to]
            return
        if to not in state:
            visit(to, path + [folder])
    state[folder] = "done"
    order.append(folder)
for folder in edges:
    if folder not in state and not cycle:
        visit(folder, [])
if cycle:
    names = []
    for a, b in zip(cycle, cycle[1:]):
        names.append(f"  {a} -> {b}: {', '.join(edges[a][b][:3])}")
    print("a cycle between folders:\n" + "\n".join(names), file=sys.stderr)
    sys.exit(1)
print("order, each folder before those it includes: " + " ".join(reversed(order)))
