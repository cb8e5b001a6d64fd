#!/usr/bin/python3
"""A stand-in for the user's login shell ($SHELL). Every call appends its arguments, one line
separated by spaces, to $FAKE_SHELL_LOG. With "-lic env" it prints the lines of the file
$FAKE_SHELL_ENV (or nothing), then exits with $FAKE_SHELL_EXIT (default 0); with
$FAKE_SHELL_HANG set it first starts a helper in its own process group's background and hangs.
"""
import os
import sys
import time

log = os.environ.get("FAKE_SHELL_LOG")
if log:
    with open(log, "a") as f:
        f.write(" ".join(sys.argv[1:]) + "\n")

if os.environ.get("FAKE_SHELL_HANG"):
    if os.fork() == 0:
        # A helper the shell started, as a profile script might: it must end with the shell.
        pid_file = os.environ.get("FAKE_SHELL_HELPER_PID")
        if pid_file:
            with open(pid_file, "w") as f:
                f.write(str(os.getpid()))
        time.sleep(600)
        os._exit(0)
    time.sleep(600)

if sys.argv[1:] == ["-lic", "env"]:
    source = os.environ.get("FAKE_SHELL_ENV")
    if source:
        with open(source) as f:
            sys.stdout.write(f.read())
sys.exit(int(os.environ.get("FAKE_SHELL_EXIT", "0")))
