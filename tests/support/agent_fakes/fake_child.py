#!/usr/bin/python3
"""A child process for the runner and liveness tests. Its arguments are steps, run in order:

  print TEXT                 TEXT and a line end on standard output
  pid                        "pid PID" of this process
  cat-stdin                  copies standard input to standard output until it ends
  echo-lines                 answers each line of standard input with "echo: LINE"
  long-line N                one line of N bytes
  invalid-utf8               "before " + malformed bytes + " after" as one line
  flood-stderr N             "HEAD" + N filler bytes + "TAIL" on standard error
  lines N SIZE               N lines of SIZE bytes each
  exit CODE                  ends with CODE
  sleep SECONDS              sleeps
  grandchild SECONDS         a grandchild in the same group sleeps SECONDS ("grandchild PID")
  hold-stdout SECONDS        a grandchild keeps standard output open for SECONDS
  double-fork SECONDS FILE   a grandchild outside the tree ("orphan PID") records its signals
  detached SECONDS           a shell in a session of its own runs sleep SECONDS ("detached PID"),
                             as agent programs start their commands
  kill-self SIGNAL           ends by SIGNAL (a number)
  ignore-term                SIGTERM is ignored from here on (also by the children forked after it)
  tree FANOUT SECONDS FILE   three levels of FANOUT children each ("node LEVEL PID PPID"),
                             every node records its signals in FILE and ends on SIGTERM

Signals are recorded as "LABEL PID SIGNAL" lines appended to FILE.
"""
import os
import signal
import subprocess
import sys
import time


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def record_signals(path, label, exit_on_term):
    def handler(signum, _frame):
        with open(path, "a") as log:
            log.write(f"{label} {os.getpid()} {signal.Signals(signum).name}\n")
        if exit_on_term:
            os._exit(0)

    signal.signal(signal.SIGTERM, handler)


def detach_stdio():
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)


def tree_node(level, fanout, seconds, path):
    record_signals(path, f"level{level}", True)
    out(f"node {level} {os.getpid()} {os.getppid()}")
    if level < 2:
        for _ in range(fanout):
            if os.fork() == 0:
                tree_node(level + 1, fanout, seconds, path)
                os._exit(0)
    if level > 0:
        detach_stdio()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.05)
    os._exit(0)


def main(args):
    i = 0
    while i < len(args):
        step = args[i]
        if step == "print":
            out(args[i + 1])
            i += 2
        elif step == "pid":
            out(f"pid {os.getpid()}")
            i += 1
        elif step == "cat-stdin":
            sys.stdout.buffer.write(sys.stdin.buffer.read())
            sys.stdout.flush()
            i += 1
        elif step == "echo-lines":
            for line in sys.stdin:
                out("echo: " + line.rstrip("\n"))
            i += 1
        elif step == "long-line":
            sys.stdout.buffer.write(b"z" * int(args[i + 1]) + b"\n")
            sys.stdout.flush()
            i += 2
        elif step == "invalid-utf8":
            sys.stdout.buffer.write(b"before \xff\xfe\xc3 after\n")
            sys.stdout.flush()
            i += 1
        elif step == "flood-stderr":
            total = int(args[i + 1])
            err = sys.stderr.buffer
            err.write(b"HEAD")
            block = b"x" * 65536
            left = total
            while left > 0:
                err.write(block[: min(left, len(block))])
                left -= len(block)
            err.write(b"TAIL")
            err.flush()
            i += 2
        elif step == "lines":
            count, size = int(args[i + 1]), int(args[i + 2])
            line = b"y" * size + b"\n"
            batch = line * 1000
            full, rest = divmod(count, 1000)
            for _ in range(full):
                sys.stdout.buffer.write(batch)
            sys.stdout.buffer.write(line * rest)
            sys.stdout.flush()
            i += 3
        elif step == "exit":
            sys.stdout.flush()
            os._exit(int(args[i + 1]))
        elif step == "sleep":
            time.sleep(float(args[i + 1]))
            i += 2
        elif step == "grandchild":
            pid = os.fork()
            if pid == 0:
                detach_stdio()
                time.sleep(float(args[i + 1]))
                os._exit(0)
            out(f"grandchild {pid}")
            i += 2
        elif step == "hold-stdout":
            if os.fork() == 0:
                time.sleep(float(args[i + 1]))
                os._exit(0)
            i += 2
        elif step == "double-fork":
            seconds, path = float(args[i + 1]), args[i + 2]
            read_end, write_end = os.pipe()
            if os.fork() == 0:
                if os.fork() == 0:
                    record_signals(path, "orphan", False)
                    os.write(write_end, str(os.getpid()).encode())
                    os.close(write_end)
                    detach_stdio()
                    time.sleep(seconds)
                    os._exit(0)
                os._exit(0)
            os.close(write_end)
            out(f"orphan {os.read(read_end, 32).decode()}")
            i += 3
        elif step == "detached":
            shell = subprocess.Popen(["/bin/sh", "-c", f"sleep {args[i + 1]}; echo done"], start_new_session=True,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            out(f"detached {shell.pid}")
            i += 2
        elif step == "ignore-term":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            i += 1
        elif step == "kill-self":
            sys.stdout.flush()
            os.kill(os.getpid(), int(args[i + 1]))
            time.sleep(10)
            i += 2
        elif step == "tree":
            fanout, seconds, path = int(args[i + 1]), float(args[i + 2]), args[i + 3]
            tree_node(0, fanout, seconds, path)
        else:
            sys.exit(f"unknown step {step}")
    sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv[1:])
