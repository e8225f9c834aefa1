#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder its link line does not name.

Every directory with a CMakeLists.txt is a folder; a file belongs to the nearest one above it. A
folder may include the headers of its own files and of the folders that define the targets its
targets link (target_link_libraries in its CMake files, then what those targets link PUBLIC or
INTERFACE, and so on, as CMake passes usage requirements on). tool/ and terminal/ put the source
root on their dependants' include paths, so the compiler alone would accept any such include.

Usage: check_includes.py [--picture] [SOURCE_ROOT]
  SOURCE_ROOT  the checkout (by default the one this file is in)
  --picture    also print each folder with the folders it may include and those it does include
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
DEFINE = re.compile(r"\b(?:qt_)?add_(?:library|executable)\s*\(\s*([\w.-]+)", re.I)
LINK = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)", re.I)
FUNCTION = re.compile(r"^\s*function\s*\(\s*(\w+)(.*?)^\s*endfunction", re.I | re.M | re.S)
CALL = re.compile(r"^\s*(\w+)\s*\(([^)]*)\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SCOPES = {"PUBLIC": "PUBLIC", "INTERFACE": "PUBLIC", "LINK_PUBLIC": "PUBLIC",
          "PRIVATE": "PRIVATE", "LINK_PRIVATE": "PRIVATE"}


def tree_files(root):
    """The checkout's files, without .git and build trees (a directory with a CMakeCache.txt)."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != ".git"
                             and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
        for name in sorted(filenames):
            yield os.path.join(dirpath, name)


def without_comments(cmake_text):
    return "\n".join(line.split("#", 1)[0] for line in cmake_text.splitlines())


def link_items(args):
    """(scope, target) for each item of one target_link_libraries call. A generator expression
    ($<TARGET_NAME_IF_EXISTS:x>, $<$<BOOL:...>:x>) counts for the name in its last part."""
    scope = "PUBLIC"  # the plain signature passes every item on
    for word in args.split()[1:]:
        if word in SCOPES:
            scope = SCOPES[word]
            continue
        if word.startswith("$<"):
            word = word.rstrip(">").split(":")[-1]
        if word and not word.startswith("$"):
            yield scope, word


def main(argv):
    picture = "--picture" in argv
    args = [a for a in argv if a != "--picture"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), "..", ".."))
    files = list(tree_files(root))
    folders = {os.path.dirname(p) for p in files if os.path.basename(p) == "CMakeLists.txt"}
    sources = [p for p in files if p.endswith(SOURCE_SUFFIXES)]
    cmake_texts = {}
    for path in files:
        if path.endswith((os.sep + "CMakeLists.txt", ".cmake")):
            with open(path, encoding="utf-8") as f:
                cmake_texts[path] = without_comments(f.read())

    def folder_of(path):
        d = os.path.dirname(path)
        while d not in folders and len(d) > len(root):
            d = os.path.dirname(d)
        return d

    def name(folder):
        return os.path.relpath(folder, root) + "/"

    home = {}      # target -> the folder that defines it
    for path, text in cmake_texts.items():
        for m in DEFINE.finditer(text):
            if not m.group(1).startswith("$"):
                home[m.group(1)] = folder_of(path)
    # Functions that link the target they make (keymoss_add_test, keymoss_add_fuzzer): each target
    # named in a call of one, and each the function itself links by name, counts as linked by the
    # calling folder.
    linking_functions = {}
    for text in cmake_texts.values():
        for m in FUNCTION.finditer(text):
            bodies = [l.group(1) for l in LINK.finditer(m.group(2))]
            if bodies:
                linking_functions[m.group(1).lower()] = [
                    item for body in bodies for item in link_items(body)]
    links = {}     # target -> [(scope, target)]
    direct = {}    # folder -> [(scope, target)] that its targets link
    for path, text in cmake_texts.items():
        for m in LINK.finditer(text):
            words = m.group(1).split()
            if words:
                items = list(link_items(m.group(1)))
                links.setdefault(words[0], []).extend(items)
                direct.setdefault(home.get(words[0], folder_of(path)), []).extend(items)
        for m in CALL.finditer(text):
            if m.group(1).lower() in linking_functions:
                named = [t for _, t in link_items("call " + m.group(2))]
                direct.setdefault(folder_of(path), []).extend(
                    [("PRIVATE", w) for w in named if w in home]
                    + [("PRIVATE", t) for _, t in linking_functions[m.group(1).lower()] if t in home])

    def reachable(items):
        seen, found = set(), set()
        stack = [t for _, t in items]
        while stack:
            target = stack.pop()
            if target not in seen:
                seen.add(target)
                if target in home:
                    found.add(home[target])
                stack.extend(t for scope, t in links.get(target, []) if scope == "PUBLIC")
        return found

    allowed = {f: reachable(direct.get(f, [])) | {f} for f in folders}

    def headers_named(include, includer):
        """Where an include may land: beside the includer, under the root, or else any file of
        the checkout whose path ends so (a header on a folder's own include path)."""
        for base in (os.path.dirname(includer), root):
            path = os.path.normpath(os.path.join(base, include))
            if os.path.isfile(path):
                return [path]
        return [p for p in sources if p.endswith(os.sep + include)]

    faults = []
    included = {f: set() for f in folders}
    for path in sources:
        folder = folder_of(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            candidates = headers_named(m.group(1), path)  # none: generated, such as moc's output
            if not candidates:
                continue
            landing = [folder_of(h) for h in candidates]
            if any(f in allowed[folder] for f in landing):
                included[folder].update(f for f in landing if f in allowed[folder])
                continue
            faults.append(f"{os.path.relpath(path, root)}:{number}: includes "
                          f"{os.path.relpath(candidates[0], root)}, but {name(folder)} links "
                          f"nothing of {name(landing[0])}")

    if picture:
        for folder in sorted(folders, key=name):
            others = lambda fs: " ".join(sorted(name(f) for f in fs if f != folder)) or "-"
            print(f"{name(folder)}\n    may include: {others(allowed[folder])}\n"
                  f"    includes:    {others(included[folder])}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) of folders that the including folder does not link")
        return 1
    print(f"{len(sources)} files in {len(folders)} folders: each includes only folders it links")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
