#!/usr/bin/python3
"""The floor check on a small tree of its own (floors_fixture, read and never compiled): the planted
breaches, an upward include, two features that include each other and three features in a ring, are
reported once each; the same tree without the planted lines passes; a root with no sources fails."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-floors.py")
FIXTURE = os.path.join(HERE, "floors_fixture")
PLANTED = "// planted breach"

EXPECTED_BREACHES = [
    "app/framework/state/store.h:4: includes app/core/models/user.h (floor 0 framework -> floor 1 foundation)",
    "features a -> b -> a include each other in a ring "
    "(app/features/a/logic/a_logic.h:4, app/features/b/logic/b_logic.h:4)",
    "features a -> b -> c -> a include each other in a ring "
    "(app/features/a/logic/a_logic.h:4, app/features/b/logic/b_logic.h:5, app/features/c/logic/c_logic.h:4)",
]


def run(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


def without_planted_lines(root):
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as f:
                lines = f.readlines()
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(line for line in lines if PLANTED not in line)


def main():
    failures = []

    def expect(what, got, wanted):
        if got != wanted:
            failures.append(f"{what}: got {got!r}, wanted {wanted!r}")

    code, lines = run(FIXTURE)
    expect("planted tree: exit code", code, 1)
    expect("planted tree: breaches", sorted(lines[1:]), sorted(EXPECTED_BREACHES))

    with tempfile.TemporaryDirectory() as scratch:
        clean = os.path.join(scratch, "clean")
        shutil.copytree(FIXTURE, clean)
        without_planted_lines(clean)
        code, lines = run(clean)
        expect("clean tree: exit code", code, 0)
        expect("clean tree: output", lines, [])

        empty = os.path.join(scratch, "empty")
        os.makedirs(os.path.join(empty, "app"))
        code, _ = run(empty)
        expect("tree with no sources: exit code", code, 1)

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
