#!/usr/bin/python3
"""Dillo as a rendering baseline: opens a page in a 240 x 320 window on its
own Xvfb display and prints "CPU-seconds peak-kB" once Dillo has gone idle,
then ends Dillo, its plugin daemon (dpid) and the display. The CPU time
covers start, load, layout and first paint.

Idle means: the window carries the page's title (so the page has arrived;
a small page can take Dillo less CPU time than its own start) and Dillo's
CPU time has then stayed the same for two seconds. A page without a title
is waited for by the CPU time alone. A page that has not arrived after
ARRIVE_LIMIT_S is given up (the caller may try again).

    dillo_render.py PAGE.html
"""
import html
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LIMIT_S = 600
POLL_S = 0.25
STILL_S = 2.0
# Dillo started beside other Dillos (their dpid daemons starting at the same
# time) now and then never receives the page; such a run is given up.
ARRIVE_LIMIT_S = 30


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


def page_title(page):
    """The text of the page's title element, or None."""
    with open(page, "rb") as f:
        head = f.read(65536).decode("utf-8", "replace")
    found = re.search(r"<title>(.*?)</title>", head, re.I | re.S)
    return html.unescape(found.group(1)).strip() if found and found.group(1).strip() else None


def titled(env, title):
    """Whether a window on the display has the title in its name (Dillo 3
    names its window "Dillo: TITLE")."""
    out = subprocess.run(["xdotool", "search", "--name", re.escape(title)], env=env,
                         capture_output=True, text=True)
    return out.returncode == 0 and out.stdout.strip() != ""


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_idle(dillo, env, title):
    """Dillo's CPU seconds once idle, or why there are none."""
    last, still, arrived = -1.0, 0.0, title is None
    start = time.monotonic()
    while time.monotonic() < start + LIMIT_S and dillo.poll() is None:
        arrived = arrived or titled(env, title)
        if not arrived and time.monotonic() > start + ARRIVE_LIMIT_S:
            return f"the page did not arrive in {ARRIVE_LIMIT_S} s"
        now = cpu_seconds(dillo.pid)
        still = still + POLL_S if arrived and now == last else 0.0
        if still >= STILL_S:
            return now
        last = now
        time.sleep(POLL_S)
    return "dillo ended" if dillo.poll() is not None else "dillo did not go idle"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    page = os.path.abspath(sys.argv[1])
    # A home of its own: Dillo's settings and the key file of its dpid.
    home = tempfile.mkdtemp(prefix="qv_dillo_")
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "480x640x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = os.read(read, 64).decode().strip()
    os.close(read)
    env = dict(os.environ, DISPLAY=":" + display, HOME=home)
    dillo = subprocess.Popen(["dillo", "-g", "240x320", "file://" + page], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        seconds = wait_idle(dillo, env, page_title(page))
        if isinstance(seconds, str):
            sys.exit(seconds)
        print(f"{seconds:.2f} {peak_kb(dillo.pid)}")
    finally:
        stop(dillo)
        # Dillo starts dpid, which outlives it; dpidc asks the one of this home to end.
        dpidc = shutil.which("dpidc") or "/usr/libexec/dillo/dpidc"
        if os.access(dpidc, os.X_OK):
            subprocess.run([dpidc, "stop"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=10)
        stop(xvfb)
        shutil.rmtree(home, ignore_errors=True)


main()
