#!/usr/bin/env python3
"""Fails when a source under src/ spells a fact that has one home: a built-in collection's id
("system:trash", 'system:favorites', 'system:%'), the type a user's collection is stored with
('user'), or the rule of the collections that file an asset (type = 'user' OR ... LIKE
'project-%'). They live in db/system_ids.hpp, as macros for the statements and as constants for
code; everything else names them from there, so that a statement, a trigger and the listing
cannot drift apart.

    check_shared_facts.py [--src DIR]

An id in single quotes (SQL) counts anywhere, comments included; one in double quotes (C++)
counts in code only, so that a comment may name the id a request carries. No file is excepted:
the migrations name the ids through the same macros, whose texts are the ones that older
versions stored in the library, so a trigger or a row written by an old step reads the same.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".hh", ".inl", ".ipp")
HOME = os.path.join("db", "system_ids.hpp")

SQL_ID = re.compile(r"'system:")
CODE_ID = re.compile(r'"system:')
FILED_RULE = re.compile(r"=\s*'user'\s+OR\b")
USER_TYPE = re.compile(r"'user'")

def code_only(text):
    """The text with its comments blanked out (string and character literals kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            end = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i : j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def problems_in(shown, text):
    found = []
    code = code_only(text)
    for what, pattern, where in (
        ("a built-in collection's id in a statement", SQL_ID, text),
        ("a built-in collection's id", CODE_ID, code),
        ("the rule of the collections that file an asset", FILED_RULE, code),
        ("the type of a user's collection in a statement", USER_TYPE, text),
    ):
        for m in pattern.finditer(where):
            line = where.count("\n", 0, m.start()) + 1
            found.append(f"{shown}:{line}: {what}, spelled outside {HOME}")
    return sorted(set(found), key=lambda p: (p.split(":")[0], int(p.split(":")[1]), p))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", default=os.path.join(here, os.pardir, "src"))
    args = parser.parse_args()
    src = os.path.abspath(args.src)

    problems = []
    checked = 0
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            shown = os.path.relpath(path, src)
            if shown == HOME:
                continue
            checked += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                problems += problems_in(shown, f.read())

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} fact(s) spelled outside their home")
        return 1
    print(f"{checked} files, every built-in id, the user's type and the filing rule come from {HOME}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
