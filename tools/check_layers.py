#!/usr/bin/env python3
"""Fails when a file under src/<area>/ includes from an area its line in layers.txt leaves out:
each line is that area's allow-list.

    check_layers.py [--src DIR] [--table FILE]

An include counts when its first path part names a folder of src/ ("registry/x.hpp", quoted
or angled) or when it climbs there with "../". A folder of src/ without a line in the table
fails too, so that a new area is placed before anything depends on it.

It fails as well on a loop between sources and headers: a source and its header make one part
("db/file.cpp" and "db/file.hpp" are "db/file"), and no part may include, through any chain, a
part that includes it back. A loop that must stay is written in KNOWN_LOOPS with its reason;
any other loop, or one of them grown, fails.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".hh", ".inl", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

# Loops between parts that stay, each with the reason it does: none today.
KNOWN_LOOPS = []


def loops(parts):
    """The groups of parts that reach each other (Tarjan's strongly connected components)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(parts[v]):
            if w not in parts:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.add(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(group)

    for v in sorted(parts):
        if v not in index:
            visit(v)
    return found


def read_table(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            area, sep, rest = line.partition(":")
            area = area.strip()
            if not sep or not area or area in allowed:
                sys.exit(f"{path}:{number}: expected one 'area: allowed areas' line per area")
            allowed[area] = set(rest.split())
    for area, targets in allowed.items():
        unknown = targets - allowed.keys()
        if unknown:
            sys.exit(f"{path}: {area} may include from {' '.join(sorted(unknown))}, which has no line")
    return allowed


def target_area(include, file_dir, src, areas):
    if include.startswith(("./", "../")):
        resolved = os.path.relpath(os.path.normpath(os.path.join(file_dir, include)), src)
        if resolved.startswith(".."):
            return None
        first = resolved.split(os.sep, 1)[0]
        return first if first in areas else None
    first, slash, _ = include.partition("/")
    return first if slash and first in areas else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", default=os.path.join(here, os.pardir, "src"))
    parser.add_argument("--table", default=os.path.join(here, "layers.txt"))
    args = parser.parse_args()
    src = os.path.abspath(args.src)
    allowed = read_table(args.table)

    problems = []
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in allowed:
            problems.append(f"src/{folder}/ has no line in {os.path.basename(args.table)}")
    areas = set(folders) | allowed.keys()

    checked = 0
    parts = {}
    for folder in folders:
        if folder not in allowed:
            continue
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                checked += 1
                shown = os.path.relpath(path, src)
                part = os.path.splitext(shown)[0].replace(os.sep, "/")
                reached = parts.setdefault(part, set())
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        area = target_area(m.group(1), root, src, areas)
                        if area is not None:
                            target = os.path.normpath(os.path.join(os.path.relpath(root, src), m.group(1))) \
                                if m.group(1).startswith(("./", "../")) else m.group(1)
                            target = os.path.splitext(target)[0].replace(os.sep, "/")
                            if target != part:
                                reached.add(target)
                        if area is not None and area not in allowed[folder]:
                            problems.append(f'{shown}:{number}: {folder} may not include "{m.group(1)}" ({area})')

    for group in loops(parts):
        if group not in KNOWN_LOOPS:
            problems.append(f"a loop between sources and headers: {', '.join(sorted(group))}")

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print(f"{checked} files, every include reaches an allowed area, and no part includes itself back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
