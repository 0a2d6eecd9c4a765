#!/usr/bin/env python3
"""Keeps the layering of src/ true (docs/architecture.md draws it).

Reads every #include of the C++ files below a source root and fails, naming
file and line, when a file includes a folder above its own or one its folder
may not include, when a system or engine header is included outside the
platform layer, and when two modules (a header and its source) include each
other, directly or round a longer loop.

    check_layers.py [ROOT]          check ROOT (default: src/ beside tests/)
    check_layers.py --arrows [ROOT] print the include arrows between folders
"""
import os
import re
import sys

# Bottom to top: each folder and the folders it may include (besides itself).
# A folder that is not listed is an error of its own.
LAYERS = [
    ("dsp", []),
    ("platform", ["dsp"]),
    ("platform/null", ["platform", "dsp"]),
    ("platform/posix", ["platform", "dsp"]),
    ("platform/win32", ["platform", "dsp"]),
    ("policy", ["platform"]),
    ("core", ["policy", "platform"]),
    ("settings", ["core", "policy", "platform"]),
    ("reverb", ["core", "policy", "platform"]),
    ("spatial", ["core", "policy", "platform", "dsp"]),
    ("samples", ["spatial", "reverb", "core", "policy", "platform"]),
    ("provider", ["samples", "spatial", "reverb", "settings", "core", "policy", "platform"]),
]

# Folders whose files may include system and engine headers.
SYSTEM_FOLDERS = ("platform",)

# The C++ standard library is no system header; its headers that reach the
# operating system (threads, clocks, files) are, and stay in the platform.
STANDARD_HEADERS = {
    "algorithm", "array", "atomic", "cassert", "cctype", "cerrno", "cfloat", "cinttypes", "climits",
    "cmath", "complex", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "functional",
    "initializer_list", "iterator", "limits", "memory", "new", "numeric", "optional", "string",
    "string_view", "tuple", "type_traits", "utility", "vector",
    # The compiler's SIMD intrinsics: no operating system behind them.
    "emmintrin.h", "xmmintrin.h", "immintrin.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def folder_of(path):
    folder = os.path.dirname(path)
    return folder.replace(os.sep, "/")


def module_of(path):
    return os.path.splitext(path)[0].replace(os.sep, "/")


def read_includes(root):
    """(file, line, kind, target) for every include of every source below root;
    quoted targets resolved against the including file's folder, then root."""
    found = []
    for directory, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if not m:
                        continue
                    kind, target = m.group(1), m.group(2)
                    if kind == '"':
                        beside = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
                        if os.path.exists(os.path.join(root, beside)):
                            target = beside
                        elif not os.path.exists(os.path.join(root, target)):
                            kind = "<"  # outside the tree: as good as a system header
                    found.append((rel, number, kind, target))
    return found


def check(root, layers=LAYERS):
    allowed = {folder: set(below) for folder, below in layers}
    rank = {folder: i for i, (folder, _) in enumerate(layers)}
    errors = []
    edges = {}  # module -> {module: (file, line)}
    for rel, line, kind, target in read_includes(root):
        here = folder_of(rel)
        where = "%s:%d" % (rel, line)
        if here not in allowed:
            errors.append("%s: folder %s is not in the table of layers" % (where, here or "."))
            continue
        if kind == "<":
            system = target not in STANDARD_HEADERS
            if system and not here.split("/")[0] in SYSTEM_FOLDERS:
                errors.append("%s: includes <%s>: system and engine headers belong in platform/" % (where, target))
            continue
        there = folder_of(target)
        edges.setdefault(module_of(rel), {}).setdefault(module_of(target), (rel, line))
        if there == here:
            continue
        if there not in allowed:
            errors.append('%s: includes "%s": folder %s is not in the table of layers' % (where, target, there))
        elif there not in allowed[here]:
            how = "above its own" if rank[there] > rank[here] else "not in its table of allowed directions"
            errors.append('%s: includes "%s": %s may not include %s (%s)' % (where, target, here, there, how))
    errors.extend(loops(edges))
    return errors


def loops(edges):
    """One error per loop of modules that include each other."""
    errors, state, stack = [], {}, []

    def visit(module):
        state[module] = "open"
        stack.append(module)
        for other in sorted(edges.get(module, {})):
            if other == module:
                continue
            if state.get(other) == "open":
                ring = stack[stack.index(other):] + [other]
                steps = ["%s:%d" % edges[a][b] for a, b in zip(ring, ring[1:])]
                errors.append("%s: %s include each other (%s)" % (steps[0], " -> ".join(ring), ", ".join(steps)))
            elif other not in state:
                visit(other)
        stack.pop()
        state[module] = "done"

    for module in sorted(edges):
        if module not in state:
            visit(module)
    return errors


def arrows(root, layers=LAYERS):
    """The include arrows between folders: (from, to, count, allowed)."""
    allowed = {folder: set(below) for folder, below in layers}
    count = {}
    for rel, _, kind, target in read_includes(root):
        here, there = folder_of(rel), folder_of(target)
        if kind == "<" or here == there:
            continue
        count[(here, there)] = count.get((here, there), 0) + 1
    return [(a, b, n, b in allowed.get(a, ())) for (a, b), n in sorted(count.items())]


def main(argv):
    args = argv[1:]
    show_arrows = "--arrows" in args
    args = [a for a in args if a != "--arrows"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    if show_arrows:
        rows = arrows(root)
        for a, b, n, ok in rows:
            print("%-16s -> %-16s %3d%s" % (a, b, n, "" if ok else "   NOT ALLOWED"))
        print("%d arrows, %d not allowed" % (len(rows), sum(1 for r in rows if not r[3])))
        return 0
    errors = check(root)
    for e in errors:
        print(e)
    if errors:
        print("%d layering error(s) in %s" % (len(errors), root))
        return 1
    print("layering of %s holds" % root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
