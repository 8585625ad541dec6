#!/usr/bin/env python3
"""Lists every source of a unity build in compile_commands.json.

A unity build compiles a target's sources in batches, and CMake's compilation database then
names the batches alone: an editor or a checker that looks a source up finds nothing. This adds
one entry per source to the database, the command of its batch with the source in the batch's
place (the flags of a target are the same for each of its sources). Sources already listed are
left as they are, so a second run changes nothing.

Usage: unity_compile_commands.py BUILD_DIR/compile_commands.json
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^#include "(.+)"$', re.M)
BATCH = re.compile(r"/Unity/unity_\d+_cxx\.cxx$")


def main(path: str) -> int:
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    listed = {os.path.normpath(os.path.join(e["directory"], e["file"])) for e in entries}
    added = []
    for entry in entries:
        batch = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not BATCH.search(batch):
            continue
        with open(batch, encoding="utf-8") as f:
            sources = INCLUDE.findall(f.read())
        for source in sources:
            source = os.path.normpath(source)
            if source in listed:
                continue
            listed.add(source)
            one = dict(entry)
            one["file"] = source
            if "command" in one:
                one["command"] = one["command"].replace(entry["file"], source)
            if "arguments" in one:
                one["arguments"] = [source if a == entry["file"] else a for a in one["arguments"]]
            added.append(one)
    if not added:
        return 0
    # Written beside, then moved over, so that a reader never sees half a database.
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(entries + added, f, indent=2)
        f.write("\n")
    os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
