#!/usr/bin/env python3
"""Holds every `#include "…"` of orvanta's sources to the library table (cmake/layers.txt).

A file may include the headers of its own library and of the libraries its library reaches
through its links; an include that runs up a layer or into a subsystem its library doesn't link
is named with its file and line, and the check fails. So is a namespace of a library it doesn't
reach (a forward-declared handle of a higher layer).

  check_includes.py ROOT                 checks the tree at ROOT against ROOT/cmake/layers.txt
  check_includes.py --table T ROOT       the same against table T
  check_includes.py --expect FILE ROOT   passes only when the faults found are exactly FILE's
"""

import argparse
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# `namespace orvanta::shell {`, or `namespace shell {` nested inside `namespace orvanta {`.
NAMESPACE = re.compile(r'^\s*namespace\s+(?:orvanta::)?(\w+)\s*\{')
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def read_table(path):
    """The libraries in table order: name -> (folders, links)."""
    libraries = {}
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if "|" not in line:
            raise SystemExit(f"{path}:{number}: a library row needs '|' between its folders and links")
        left, right = line.split("|", 1)
        names = left.split()
        if len(names) < 2:
            raise SystemExit(f"{path}:{number}: a library row needs a name and at least one folder")
        libraries[names[0]] = (names[1:], right.split())
    for name, (_, links) in libraries.items():
        for link in links:
            if link not in libraries:
                raise SystemExit(f"{path}: library {name} links {link}, which the table doesn't name")
    return libraries


def reach(libraries):
    """Each library with every library it reaches through its links, itself included."""
    out = {}
    for name in libraries:
        seen, todo = {name}, [name]
        while todo:
            for link in libraries[todo.pop()][1]:
                if link not in seen:
                    seen.add(link)
                    todo.append(link)
        out[name] = seen
    return out


def owner(libraries, relative):
    """The library whose folder (or file) holds `relative` (a path from the root); the longest
    folder wins, so a library may sit inside another's folder."""
    best, best_len = None, -1
    text = relative.as_posix()
    for name, (folders, _) in libraries.items():
        for folder in folders:
            if (text == folder or text.startswith(folder + "/")) and len(folder) > best_len:
                best, best_len = name, len(folder)
    return best


def resolve(root, source, include):
    """The file an include names, as a path from the root: beside the including file first, then
    from src/ (how the libraries' include folder reads). None for a header not of the tree."""
    for base in (source.parent, root / "src"):
        candidate = (base / include).resolve()
        if candidate.is_file():
            try:
                return candidate.relative_to(root.resolve())
            except ValueError:
                return None
    return None


def check(root, table):
    libraries = read_table(table)
    reaches = reach(libraries)
    faults = []
    files = []
    for folders, _ in libraries.values():
        for folder in folders:
            path = root / folder
            if path.is_file():
                files.append(path)
            elif path.is_dir():
                files.extend(p for p in path.rglob("*") if p.suffix in SOURCES and p.is_file())
    for path in sorted(set(files)):
        relative = path.relative_to(root)
        mine = owner(libraries, relative)
        if mine is None:
            continue
        allowed = reaches[mine]
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m:
                target = resolve(root, path, m.group(1))
                theirs = owner(libraries, target) if target else None
                if theirs is not None and theirs not in allowed:
                    faults.append(f'{relative.as_posix()}:{number}: includes "{m.group(1)}" of library '
                                  f"{theirs}, which library {mine} doesn't link")
                continue
            m = NAMESPACE.match(line)
            if m and m.group(1) in libraries and m.group(1) not in allowed:
                faults.append(f"{relative.as_posix()}:{number}: declares in the namespace of library "
                              f"{m.group(1)}, which library {mine} doesn't link")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", type=Path)
    parser.add_argument("--table", type=Path)
    parser.add_argument("--expect", type=Path, help="the faults the tree must show, one a line")
    args = parser.parse_args()
    root = args.root.resolve()
    faults = check(root, args.table or root / "cmake" / "layers.txt")
    if args.expect:
        wanted = [l for l in args.expect.read_text(encoding="utf-8").splitlines() if l.strip()]
        if sorted(faults) == sorted(wanted):
            print(f"include check: the {len(wanted)} faults of the fixture are found, and no other")
            return 0
        for f in sorted(set(wanted) - set(faults)):
            print(f"not found: {f}")
        for f in sorted(set(faults) - set(wanted)):
            print(f"not expected: {f}")
        return 1
    for f in faults:
        print(f)
    if faults:
        print(f"include check: {len(faults)} includes run against the library table ({args.table or 'cmake/layers.txt'})")
        return 1
    print("include check: every include keeps to the library table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
