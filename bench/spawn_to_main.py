#!/usr/bin/python3
"""The time from spawning `ostrel` to its stderr line "[startup] ... ms main", for builds started
alternately N times each (pinned to cores 2-7, offscreen, a fresh empty HOME per start, the start
killed once the line came), with each side's median, least and most.

Usage: spawn_to_main.py N LABEL=EXECUTABLE:LIBRARY_DIR [LABEL=EXECUTABLE:LIBRARY_DIR ...]"""
import os, re, signal, statistics, subprocess, sys, tempfile, time, select

os.sched_setaffinity(0, set(range(2, 8)))
n = int(sys.argv[1])
sides = []
for arg in sys.argv[2:]:
    label, rest = arg.split("=", 1)
    binary, libdir = rest.split(":", 1)
    sides.append((label, binary, libdir))
results = {label: [] for label, _, _ in sides}
line_re = re.compile(rb"\[startup\] ([0-9.]+) ms main\b")
for i in range(n):
    for label, binary, libdir in sides:
        home = tempfile.mkdtemp(prefix="media-home-")
        env = dict(os.environ, OSTREL_STARTUP_TRACE="1", QT_QPA_PLATFORM="offscreen", HOME=home,
                   LD_LIBRARY_PATH=libdir)
        t0 = time.perf_counter()
        p = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        buf = b""
        got = None
        traced = None
        while time.perf_counter() - t0 < 20:
            r, _, _ = select.select([p.stderr], [], [], 1.0)
            if not r:
                continue
            chunk = os.read(p.stderr.fileno(), 65536)
            if not chunk:
                break
            buf += chunk
            m = line_re.search(buf)
            if m:
                got = (time.perf_counter() - t0) * 1000
                traced = float(m.group(1))
                break
        p.kill()
        p.wait()
        subprocess.run(["rm", "-rf", home])
        results[label].append(got)
        print(f"{i} {label} spawn-to-main {got:.1f} ms (trace's own {traced} ms)", flush=True)
        time.sleep(0.3)
for label, values in results.items():
    v = [x for x in values if x is not None]
    print(f"{label}: median {statistics.median(v):.1f} ms, min {min(v):.1f}, max {max(v):.1f}, n={len(v)}")
