#!/usr/bin/env python3
"""Fails when a module or component of the interface reaches the browser's time itself: a call
of setTimeout, setInterval, requestAnimationFrame or performance.now (or of what cancels them)
anywhere under ui/src/lib but core/clock.ts, the one module bound to the browser's timers.
Everything else takes a `Clock` among its sources, so that a test moves time itself and the
browser tests' clock reaches every timer.

    check_clock.py [--src DIR]

A call counts bare (`setTimeout(`) or through the page's globals (`window.setTimeout(`,
`globalThis.`, `self.`); a method of another object (`clock.setTimeout(`) is a Clock's and
passes, as do comments, the text inside quotes and the unit tests beside the modules
(`*.test.ts`), which drive fake timers of their own.
"""
import argparse
import os
import re
import sys

SUFFIXES = (".ts", ".js", ".svelte")
HOME = os.path.join("core", "clock.ts")
NAMES = r"setTimeout|clearTimeout|setInterval|clearInterval|requestAnimationFrame|cancelAnimationFrame"
DIRECT = re.compile(r"(?:(?<![\w$.])|(?<![\w$])(?:window|globalThis|self)\.)(" + NAMES + r")\s*\(")
PERFORMANCE = re.compile(r"(?<![\w$])(?:(?:window|globalThis|self)\.)?performance\s*\.\s*now\b")


def blanked(text):
    """The text with comments and the insides of quotes ('…', "…") turned to spaces, lines kept."""
    out = []
    i, n = 0, len(text)

    def skip_to(end, start=None):
        start = i if start is None else start
        out.append("".join(c if c == "\n" else " " for c in text[start:end]))
        return end

    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = skip_to(n if j < 0 else j)
        elif text.startswith("/*", i) or text.startswith("<!--", i):
            close = "*/" if text[i] == "/" else "-->"
            j = text.find(close, i + 2)
            i = skip_to(n if j < 0 else j + len(close))
        elif text[i] in "'\"":
            quote = text[i]
            j = i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(quote)
            i = skip_to(min(j, n), i + 1)
            if i < n and text[i] == quote:
                out.append(quote)
                i += 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def problems_in(shown, text):
    code = blanked(text)
    found = []
    for m in DIRECT.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        found.append((line, f"{shown}:{line}: {m.group(1)} outside {HOME}: take a Clock"))
    for m in PERFORMANCE.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        found.append((line, f"{shown}:{line}: performance.now outside {HOME}: take a Clock"))
    return [text for _, text in sorted(found)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", default=os.path.join(here, os.pardir, "ui", "src", "lib"))
    args = parser.parse_args()
    src = os.path.abspath(args.src)

    problems = []
    checked = 0
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SUFFIXES) or name.endswith(".test.ts"):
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
        print(f"{len(problems)} timer call(s) outside the clock")
        return 1
    print(f"{checked} files, every timer comes from {HOME}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
