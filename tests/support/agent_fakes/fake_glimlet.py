#!/usr/bin/python3
"""Stands in for the hosting platform's command-line program: takes "login --access-token <token>",
appends its arguments to $FAKE_GLIMLET_LOG, writes $FAKE_GLIMLET_STDOUT and $FAKE_GLIMLET_STDERR,
and exits with $FAKE_GLIMLET_EXIT (0 by default)."""
import os
import sys

log = os.environ.get("FAKE_GLIMLET_LOG")
if log:
    with open(log, "a", encoding="utf-8") as out:
        out.write(" ".join(sys.argv[1:]) + "\n")
if sys.argv[1:2] != ["login"] or sys.argv[2:3] != ["--access-token"] or len(sys.argv) != 4:
    sys.stderr.write("usage: glimlet login --access-token <token>\n")
    sys.exit(64)
sys.stdout.write(os.environ.get("FAKE_GLIMLET_STDOUT", ""))
sys.stderr.write(os.environ.get("FAKE_GLIMLET_STDERR", ""))
sys.exit(int(os.environ.get("FAKE_GLIMLET_EXIT", "0")))
