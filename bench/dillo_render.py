#!/usr/bin/python3
"""Dillo as a rendering baseline: opens a page in a 240 x 320 window on its
own Xvfb display and prints "CPU-seconds peak-kB" once Dillo has gone idle
(its CPU time unchanged for two seconds after it started working), then ends
both. The CPU time covers start, load, layout and first paint.

    dillo_render.py PAGE.html
"""
import os
import signal
import subprocess
import sys
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    page = os.path.abspath(sys.argv[1])
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "480x640x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = os.read(read, 64).decode().strip()
    os.close(read)
    env = dict(os.environ, DISPLAY=":" + display, HOME=os.environ.get("TMPDIR", "/tmp"))
    dillo = subprocess.Popen(["dillo", "-g", "240x320", "file://" + page], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        last, still, deadline = -1.0, 0.0, time.monotonic() + 600
        while time.monotonic() < deadline and dillo.poll() is None:
            now = cpu_seconds(dillo.pid)
            still = still + 0.25 if now == last and now > 0.05 else 0.0
            if still >= 2.0:
                print(f"{now:.2f} {peak_kb(dillo.pid)}")
                return
            last = now
            time.sleep(0.25)
        sys.exit("dillo did not go idle")
    finally:
        for p in (dillo, xvfb):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


main()
