#!/usr/bin/env python3
"""One click through 100 listeners on a 50-deep tree: the time per click()
in qvjs --page beside headless Chromium on the same page.

    event_click_bench.py [--qvjs PATH] [--chromium PATH] [--rounds N] [--repeat N]

qvjs should be a Release build without sanitizers (by default
build-release/ beside this checkout). The page nests 50 DIVs around a
button; every DIV has a capture and a bubbling listener (100 in all),
each adding to a counter.

qvjs is timed from outside: a program clicking once and one clicking
--rounds times run on the loaded page, and a click costs the difference
of their processor times (the best of --repeat runs each) over rounds - 1,
which leaves out the start-up and the page load. Chromium times the same
loop inside the page (performance.now()) and writes the result into the
document, which --dump-dom gives back. Each side also shows its counter
after one click, which must be 100.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..'))
DEPTH = 50
DEFAULT_ROUNDS = 2000
DEFAULT_REPEAT = 3
TIMEOUT_SECONDS = 600


def page(extra=''):
    opening = ''.join('<div id=d%d>' % i for i in range(DEPTH))
    closing = '</div>' * DEPTH
    setup = ("var count = 0; function add() { count++; }\n"
             "for (var i = 0; i < %d; i++) { var d = $id('d' + i); d.addEventListener('click', add, true);"
             " d.addEventListener('click', add, false); }\n" % DEPTH)
    return ('<html><body>%s<input type=button id=b value=b>%s\n<script>%s%s</script></body></html>\n'
            % (opening, closing, setup, extra))


def loop(rounds):
    return "var b = $id('b'); for (var r = 0; r < %d; r++) b.click();\n" % rounds


def child_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_qvjs(qvjs, folder, rounds, repeat):
    path = os.path.join(folder, 'page.html')
    with open(path, 'w') as f:
        f.write(page())
    best = {}
    for n in (1, rounds):
        program = os.path.join(folder, 'loop-%d.js' % n)
        with open(program, 'w') as f:
            f.write(loop(n) + 'print(count / %d);\n' % n)
        times = []
        for _ in range(repeat):
            before = child_seconds()
            done = subprocess.run([qvjs, '--page', 'file://' + path, program], capture_output=True, text=True,
                                  timeout=TIMEOUT_SECONDS)
            times.append(child_seconds() - before)
            if done.returncode != 0:
                sys.exit('qvjs exited %d: %s' % (done.returncode, done.stderr[-400:]))
            per_click = done.stdout.strip()
        best[n] = (min(times), per_click)
    seconds = (best[rounds][0] - best[1][0]) / (rounds - 1)
    return seconds * 1e6, best[1][1]


def run_chromium(chromium, folder, rounds):
    path = os.path.join(folder, 'chromium.html')
    timing = ("function $id(t) { return document.getElementById(t); }\n")
    body = page("var t0 = performance.now();\n" + loop(rounds) +
                "var us = (performance.now() - t0) * 1000 / %d; var once = count / %d;\n"
                "var p = document.createElement('pre'); p.id = 'out'; p.textContent = us + ' ' + once;"
                " document.body.appendChild(p);\n" % (rounds, rounds))
    with open(path, 'w') as f:
        f.write(body.replace('<script>', '<script>' + timing, 1))
    done = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu',
                           '--user-data-dir=' + os.path.join(folder, 'profile'), '--dump-dom', 'file://' + path],
                          capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
    match = re.search(r'<pre id="out">([^ ]+) ([^<]+)</pre>', done.stdout)
    if not match:
        sys.exit('chromium printed nothing: %s' % done.stderr[-400:])
    return float(match.group(1)), match.group(2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--qvjs', default=os.path.join(ROOT, 'build-release', 'tests', 'tools', 'qvjs'))
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--rounds', type=int, default=DEFAULT_ROUNDS)
    parser.add_argument('--repeat', type=int, default=DEFAULT_REPEAT)
    args = parser.parse_args()
    if args.rounds < 2:
        parser.error('--rounds must be at least 2')
    with tempfile.TemporaryDirectory() as folder:
        print('%-10s %14s %10s' % ('engine', 'us per click', 'listeners'))
        if os.access(args.qvjs, os.X_OK):
            us, once = run_qvjs(args.qvjs, folder, args.rounds, args.repeat)
            print('%-10s %14.2f %10s' % ('qvjs', us, once))
        else:
            print('qvjs: %s not found' % args.qvjs)
        if args.chromium:
            us, once = run_chromium(args.chromium, folder, args.rounds)
            print('%-10s %14.2f %10s' % ('chromium', us, once))
        else:
            print('chromium: not installed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
