#!/usr/bin/python3
"""A stand-in for "gsettings". Every call appends its arguments, one line separated by spaces,
to $FAKE_GSETTINGS_LOG. "list-recursively org.gnome.system.proxy" prints the file
$FAKE_GSETTINGS_PROXY, or fails like a desktop without that schema when it is not set.
$FAKE_GSETTINGS_HANG makes it hang instead.
"""
import os
import sys
import time

log = os.environ.get("FAKE_GSETTINGS_LOG")
if log:
    with open(log, "a") as f:
        f.write(" ".join(sys.argv[1:]) + "\n")

if os.environ.get("FAKE_GSETTINGS_HANG"):
    time.sleep(600)

if sys.argv[1:] == ["list-recursively", "org.gnome.system.proxy"]:
    source = os.environ.get("FAKE_GSETTINGS_PROXY")
    if source:
        with open(source) as f:
            sys.stdout.write(f.read())
        sys.exit(0)
    sys.stderr.write("No such schema \u201corg.gnome.system.proxy\u201d\n")
    sys.exit(1)
sys.exit(1)
