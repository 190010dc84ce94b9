#!/usr/bin/env python3
"""Compares the include graph of src/ with the floors of the README's "Source layout" section.

The floors are the section's first list, bottom to top: one item a floor, naming its folders in
backticks before the colon ("- `store`: ..."; "- `a`, `b`: ..." for two folders on one floor).
The upward includes allowed are the section's list of exceptions, one a line:
"- `store/settings_file.cpp` → `features`, `flow`". Any other include of a folder on a higher
floor fails, and so does an exception nothing uses any more, so the README stays exact.
"""
import os
import re
import sys

SECTION = "## Source layout"
FLOOR_ITEM = re.compile(r"^- ((?:`[a-z_]+`(?:, )?)+):")
EXCEPTION_ITEM = re.compile(r"^- `([a-z_]+/[^`]+)` → ((?:`[a-z_]+`(?:, )?)+)\s*$")
BACKTICKED = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")


def _section_lines(readme):
    lines, inside = [], False
    for line in readme.splitlines():
        if line.startswith("## "):
            if inside:
                break
            inside = line.strip() == SECTION
        elif inside:
            lines.append(line)
    return lines


def read_layout(readme_path):
    """(floor of each folder, set of allowed (file, folder) pairs, problems)."""
    with open(readme_path, encoding="utf-8") as readme:
        lines = _section_lines(readme.read())
    floors, allowed, problems = {}, set(), []
    in_floor_list = floor_list_done = False
    floor_count = 0
    for line in lines:
        floor = FLOOR_ITEM.match(line)
        if floor and not floor_list_done:
            in_floor_list = True
            for folder in BACKTICKED.findall(floor.group(1)):  # every folder of one item shares its floor
                if folder in floors:
                    problems.append(f"README: folder {folder} stands on two floors")
                floors[folder] = floor_count
            floor_count += 1
            continue
        if in_floor_list and line.startswith("- "):
            problems.append(f"README: floor item names no folder: {line}")
            continue
        if in_floor_list and not line.startswith("  "):
            in_floor_list, floor_list_done = False, True
        exception = EXCEPTION_ITEM.match(line)
        if exception:
            for folder in BACKTICKED.findall(exception.group(2)):
                allowed.add((exception.group(1), folder))
    if not floors:
        problems.append(f'README: no floor list found in "{SECTION}"')
    return floors, allowed, problems


def _includes(src):
    """(file relative to src, line number, folder of the file, included folder) of every include."""
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            if "/" not in relative:
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    include = INCLUDE.match(line)
                    if include:
                        yield relative, number, relative.split("/", 1)[0], include.group(1)


def check(root):
    src = os.path.join(root, "src")
    floors, allowed, problems = read_layout(os.path.join(root, "README.md"))
    if not floors:
        return problems
    for name in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, name)) and name not in floors:
            problems.append(f"src/{name}: folder on no floor of the README")
    used = set()
    for relative, number, folder, included in _includes(src):
        if folder not in floors:
            continue  # named once above
        if included not in floors:
            problems.append(f"src/{relative}:{number}: {folder} includes {included}, a folder on no floor")
        elif floors[included] > floors[folder]:
            if (relative, included) in allowed:
                used.add((relative, included))
            else:
                problems.append(f"src/{relative}:{number}: {folder} includes {included}, a higher floor")
    for relative, included in sorted(allowed - used):
        problems.append(f"README: exception {relative} → {included} is not an upward include any more")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-layers: {len(problems)} problem(s) with the floors", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
