#!/usr/bin/env python3
"""Keeps the includes of src/, platform/ and app/ pointing down the layers.

Every source file belongs to one layer. A file may include its own layer and
the layers that its layer names below; a layer only ever names layers earlier
in LAYERS, so the layers cannot include each other in a circle. Toolkit and
library headers may be included only by the layer that wraps them. The
folders of src/, platform/ and app/ must not include each other in a circle
either.

Usage: check_includes.py [ROOT]   (ROOT defaults to the repository root)
Prints one line per wrong include and exits 1 when there is any.
"""

import os
import re
import sys

# Lowest first: (layer, where its files are, the layers it may include).
# A file belongs to the layer of its longest matching path prefix.
LAYERS = [
    ("sys", ["platform/sys/"], []),
    ("json", ["platform/json/"], ["sys"]),
    ("net", ["platform/net/"], ["sys"]),
    ("zip", ["platform/zip/"], ["sys"]),
    ("audio host", ["platform/audio/"], ["sys"]),
    # The part of the window host that the program sees: no toolkit in it.
    ("host api", ["platform/host/app_handle.", "platform/host/state_registry.hpp",
                  "platform/host/host_config.hpp"], ["json", "sys"]),
    ("window host", ["platform/host/"], ["host api", "json", "sys"]),
    ("records", ["src/records/"], ["json", "sys"]),
    ("audio", ["src/audio/"], ["records", "audio host", "host api", "json", "sys"]),
    # The session implements the capture stream's sink; the stream never
    # knows the session.
    ("session", ["src/session/"], ["audio", "records", "host api", "json", "sys"]),
    ("sync", ["src/sync/"], ["records", "net", "zip", "json", "sys"]),
    ("commands", ["src/commands/"],
     ["audio", "session", "sync", "records", "audio host", "host api", "json", "sys"]),
    ("app", ["app/"], ["records", "host api", "json", "sys"]),
    ("main", ["src/main/"],
     ["app", "commands", "sync", "session", "audio", "records", "window host", "host api",
      "audio host", "zip", "net", "json", "sys"]),
]

# Headers of the libraries below us, and the only layers that may include them.
LIBRARY_HEADERS = [
    (re.compile(r"^(gtk|gdk|webkit2|JavaScriptCore)/"), {"window host"}),
    (re.compile(r"^(glib|gio|glib-object)(\.h|/)"), {"sys", "json", "window host"}),
    (re.compile(r"^pulse/"), {"audio host"}),
    (re.compile(r"^curl/"), {"net"}),
    (re.compile(r"^zip\.h$"), {"zip"}),
    (re.compile(r"^openssl/"), {"sys"}),
    (re.compile(r"^brotli/"), {"app"}),
    (re.compile(r"^uuid/"), {"audio"}),
]

CHECKED_TOPS = ("src", "platform", "app")
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_table():
    """Checks the table itself: each layer names only layers before it."""
    rank = {}
    for index, (name, _, below) in enumerate(LAYERS):
        for other in below:
            if other not in rank:
                raise SystemExit(f"layer table: {name} names {other}, which is not a layer before it")
        rank[name] = index
    return rank


def layer_of(path):
    best = None
    for name, prefixes, _ in LAYERS:
        for prefix in prefixes:
            if path.startswith(prefix) and (best is None or len(prefix) > len(best[1])):
                best = (name, prefix)
    return best[0] if best else None


def folder_of(path):
    # Folders are counted as the layers' own: src/commands holds pdf/, and
    # platform/host holds detail/, each one library with its subfolders.
    parts = path.split("/")
    return parts[0] if parts[0] == "app" else "/".join(parts[:2])


def source_files(root):
    for top in CHECKED_TOPS:
        for base, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1) == '"', match.group(2)


def find_cycle(edges):
    """One circle in the folder graph as a list of folders, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root):
    layer_table()
    allowed = {name: set(below) for name, _, below in LAYERS}
    problems = []
    folder_edges = {}
    for path in source_files(root):
        layer = layer_of(path)
        if layer is None:
            problems.append(f"{path}: in no layer (add its folder to LAYERS in tools/check_includes.py)")
            continue
        for number, quoted, target in includes(root, path):
            where = f"{path}:{number}: "
            if not quoted:
                for pattern, users in LIBRARY_HEADERS:
                    if pattern.search(target) and layer not in users:
                        problems.append(where + f"<{target}> belongs to {' / '.join(sorted(users))}, not {layer}")
                continue
            if not os.path.isfile(os.path.join(root, target)):
                problems.append(where + f'"{target}" is not a file under the repository root')
                continue
            target_layer = layer_of(target)
            if target_layer is None:
                problems.append(where + f'"{target}" is in no layer')
                continue
            if folder_of(path) != folder_of(target):
                folder_edges.setdefault(folder_of(path), set()).add(folder_of(target))
            if target_layer == layer or target_layer in allowed[layer]:
                continue
            if path.startswith("platform/") and not target.startswith("platform/"):
                problems.append(where + f'platform/ must not include "{target}"')
            else:
                problems.append(where + f'{layer} must not include {target_layer} ("{target}")')
    cycle = find_cycle(folder_edges)
    if cycle:
        problems.append("folders include each other in a circle: " + " -> ".join(cycle))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    print("includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
