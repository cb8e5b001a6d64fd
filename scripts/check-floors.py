#!/usr/bin/python3
"""Holds the floor plan of app/: every file includes headers of its own floor or a lower one, and the
features' includes form no cycle, of any length.

Usage: check-floors.py [ROOT]   (ROOT defaults to the repository; the check reads ROOT/app)

Prints one line per breach and exits 1 when there is one. A tree with no source files is an error
too, so a wrong root cannot pass by reading nothing.
"""
import os
import re
import sys

FLOOR_NAMES = ["framework", "foundation", "core", "feature logic", "user interface", "composition"]

# Folder prefixes by floor. The longest matching prefix wins, so a deeper folder may stand on a
# different floor from its parent (ws/fragment holds records, the rest of network is core).
PREFIXES = {
    "app/framework/": 0,
    "app/core/models/": 1,
    "app/core/utils/": 1,
    "app/core/text/": 1,
    "app/core/theme/": 1,
    "app/l10n/": 1,
    "app/core/network/ws/fragment/": 1,
    "app/core/network/": 2,
    "app/core/crypto/": 2,
    "app/core/db/": 2,
    "app/core/providers/": 2,
    "app/core/services/": 2,
    "app/core/widgets/": 4,
    "app/core/shell/": 4,
    "app/core/router/": 4,
    "app/core/stickers/": 4,
    "app/main/": 5,
}
FEATURE_ROOMS = {"data": 2, "logic": 3, "presentation": 4}

INCLUDE = re.compile(r'^\s*#\s*include\s+"(app/[^"]+)"')
FEATURE = re.compile(r"^app/features/([^/]+)/([^/]+)/")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inc")


def floor_of(path):
    """The floor of a file under app/, or None for a file outside the plan (assets, generated)."""
    m = FEATURE.match(path)
    if m:
        return FEATURE_ROOMS.get(m.group(2))
    best = None
    for prefix, floor in PREFIXES.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, floor)
    return best[1] if best else None


def feature_of(path):
    m = FEATURE.match(path)
    return m.group(1) if m else None


def feature_cycles(edges):
    """Every elementary cycle of the feature graph, each once: it starts at its smallest feature and
    goes on through features greater than that one, in name order."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
    for targets in graph.values():
        targets.sort()
    cycles = []

    def walk(start, path, on_path):
        for nxt in graph.get(path[-1], []):
            if nxt == start:
                cycles.append(list(path))
            elif nxt > start and nxt not in on_path:
                on_path.add(nxt)
                path.append(nxt)
                walk(start, path, on_path)
                path.pop()
                on_path.discard(nxt)

    for start in sorted(graph):
        walk(start, [start], {start})
    return cycles


def sources(root):
    app = os.path.join(root, "app")
    for dirpath, dirnames, filenames in os.walk(app):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(dirpath, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    breaches = []
    unplaced = []
    feature_edges = {}  # (from feature, to feature) -> first "file:line" that makes it
    files = 0
    for rel, full in sources(root):
        files += 1
        own = floor_of(rel)
        if own is None:
            unplaced.append(rel)
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                header = m.group(1)
                theirs = floor_of(header)
                if theirs is None:
                    continue
                if theirs > own:
                    breaches.append(
                        f"{rel}:{number}: includes {header} "
                        f"(floor {own} {FLOOR_NAMES[own]} -> floor {theirs} {FLOOR_NAMES[theirs]})")
                a, b = feature_of(rel), feature_of(header)
                if a and b and a != b:
                    feature_edges.setdefault((a, b), f"{rel}:{number}")
    for cycle in feature_cycles(feature_edges):
        ring = cycle + [cycle[0]]
        hops = ", ".join(feature_edges[(a, b)] for a, b in zip(ring, ring[1:]))
        breaches.append(f"features {' -> '.join(ring)} include each other in a ring ({hops})")
    for rel in unplaced:
        breaches.append(f"{rel}: folder has no floor in the plan")
    if files == 0:
        print(f"no sources under {os.path.join(root, 'app')}")
        return 1
    if breaches:
        print("Includes that break the floor plan:")
        print("\n".join(breaches))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
