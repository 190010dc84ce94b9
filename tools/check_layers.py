#!/usr/bin/env python3
"""Compares the include graph of src/ with the floors of the README's "Source layout" section.

The floors are the section's first list, bottom to top: one item a floor, naming its folders in
backticks before the colon ("- `store`: ..."; "- `a`, `b`: ..." for two folders on one floor).
The upward includes allowed are the section's list of exceptions, one a line:
"- `store/settings_file.cpp` → `features`, `flow`". Any other include of a folder on a higher
floor fails, and so does an exception nothing uses any more, so the README stays exact.

Every file in a folder of src/ is read, whatever its suffix, but for the kinds the compiler never
reads; an include in quotes or in brackets that lands in a folder of src/ is an include of that
folder, and one that lands nowhere in src/ is a system or library header.
"""
import os
import re
import sys

SECTION = "## Source layout"
FLOOR_ITEM = re.compile(r"^- ((?:`[a-z_]+`(?:, )?)+):")
EXCEPTION_ITEM = re.compile(r"^- `([a-z_]+/[^`]+)` → ((?:`[a-z_]+`(?:, )?)+)\s*$")
BACKTICKED = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# The kinds of file in src/ that the compiler never reads (page fragments, notes, data). Every other
# file there is read whatever its suffix, as any of them may be compiled or included.
NOT_CPP_SUFFIXES = (".css", ".js", ".html", ".md", ".txt", ".json")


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


def _inside_src(base, spelled):
    """The path below src/ that `spelled` names from the folder `base`, or None if it leaves src/."""
    target = os.path.normpath(os.path.join(base, spelled)).replace(os.sep, "/")
    return None if target == ".." or target.startswith("../") else target


def _folder_of(target):
    return target.split("/", 1)[0] if target and "/" in target else None


def _included_folder(src, relative, spelled, quoted):
    """The folder of src/ an include reaches, or None for a header from elsewhere (system, library,
    generated). Looked up as the compiler does with src/ on the include path: a quoted name first
    beside the including file. A quoted name found nowhere still means a folder of src/, so it is
    judged by the folder it names; a bracketed one is a library's."""
    beside = _inside_src(os.path.dirname(relative), spelled) if quoted else None
    from_src = _inside_src("", spelled)
    for target in (beside, from_src):
        if target and os.path.isfile(os.path.join(src, target)):
            return _folder_of(target)
    if not quoted:
        return None
    return _folder_of(beside if spelled.startswith(".") else from_src)


def _includes(src):
    """(file relative to src, line number, folder of the file, included folder) of every include."""
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(NOT_CPP_SUFFIXES):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            if "/" not in relative:
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    include = INCLUDE.match(line)
                    if not include:
                        continue
                    quoted = include.group(1) is not None
                    spelled = include.group(1) if quoted else include.group(2)
                    included = _included_folder(src, relative, spelled, quoted)
                    if included:
                        yield relative, number, relative.split("/", 1)[0], included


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
