#!/usr/bin/env python3
"""1,000 asynchronous XMLHttpRequest GETs of a 1 KB file from nginx on
loopback: qvjs --page beside headless Chromium on the same page and curl
fetching the same URLs, in one run.

    xhr_get_bench.py [--qvjs PATH] [--chromium PATH] [--count N] [--parallel P]

qvjs should be a Release build without sanitizers (by default
build-release/ beside this checkout). nginx serves N distinct 1,024-byte
XML files (fetch_bench.py's configuration: HTTP/1.1, keep-alive). The page
keeps P requests in flight (6 by default, what Chromium allows per host),
starting the next from each one's readyState-4 handler, and counts the
bytes of every responseText; when all are in it writes the count, the
bytes and its own new Date().getTime() time into the document.

Both browsers are timed from outside, as a run's wall time less that of
the same page making no request (the start-up, the page and the dump):
the page's own Date time cannot serve, since qvjs's test host keeps the
clock at a fixed instant and Chromium runs its page on virtual time under
--virtual-time-budget. Each is the best of --repeat runs. curl: one run
fetching the N URLs over one kept-alive connection. Prints each time, the time per request and the ratios
qvjs / Chromium and qvjs / curl; each side's count and bytes must be whole.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..'))
sys.path.insert(0, HERE)
from fetch_bench import start_nginx  # noqa: E402

FILE_BYTES = 1024
TIMEOUT_SECONDS = 600


def body(i):
    head = '<?xml version="1.0"?>\n<doc n="%d">' % i
    tail = '</doc>\n'
    return (head + 'x' * (FILE_BYTES - len(head) - len(tail)) + tail).encode()


def page(count, parallel):
    return ("<html><body><div id=out>waiting</div><script>\n"
            "var out = typeof $id == 'function' ? $id('out') : document.getElementById('out');\n"
            "var total = %d, started = 0, ended = 0, bytes = 0, t0 = new Date().getTime();\n"
            "function finish() { out.firstChild.nodeValue = 'done ' + ended + ' ' + bytes + ' ' + (new Date().getTime() - t0); }\n"
            "function next() { if (started >= total) return; var i = started++; var x = new XMLHttpRequest();\n"
            " x.onreadystatechange = function () { if (x.readyState != 4) return; bytes += x.responseText.length;\n"
            "  if (++ended == total) finish(); else next(); };\n"
            " x.open('GET', '/f' + i + '.xml'); x.send(); }\n"
            "if (total == 0) finish(); for (var k = 0; k < %d; k++) next();\n"
            "</script></body></html>\n" % (count, parallel))


def result_of(dump):
    m = re.search(r'done (\d+) (\d+) (\d+)', dump)
    return (int(m.group(1)), int(m.group(2)), int(m.group(3))) if m else None


def run_qvjs(qvjs, url):
    start = time.perf_counter()
    out = subprocess.run([qvjs, '--timeout', str(TIMEOUT_SECONDS), '--page', url, '--dump-dom'],
                         capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
    return result_of(out.stdout), time.perf_counter() - start


def best(run, repeat):
    """The result of the first run and the least wall time of repeat runs."""
    result, least = None, None
    for _ in range(repeat):
        got, wall = run()
        result = result or got
        least = wall if least is None else min(least, wall)
    return result, least


def run_chromium(chromium, url, profile):
    start = time.perf_counter()
    out = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                          '--user-data-dir=' + profile, '--virtual-time-budget=60000', '--dump-dom', url],
                         capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
    return result_of(out.stdout), time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', default=os.path.join(ROOT, 'build-release', 'tests', 'tools', 'qvjs'))
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--count', type=int, default=1000)
    parser.add_argument('--parallel', type=int, default=6)
    parser.add_argument('--repeat', type=int, default=3)
    args = parser.parse_args()
    if not os.access(args.qvjs, os.X_OK) or not args.chromium or not shutil.which('curl'):
        sys.exit('needs qvjs (%s), chromium and curl' % args.qvjs)
    folder = tempfile.mkdtemp(prefix='qv-xhr-bench-')
    root = os.path.join(folder, 'root')
    os.makedirs(os.path.join(folder, 'tmp'))
    os.makedirs(root)
    for i in range(args.count):
        with open(os.path.join(root, 'f%d.xml' % i), 'wb') as f:
            f.write(body(i))
    for name, count in (('page.html', args.count), ('empty.html', 0)):
        with open(os.path.join(root, name), 'w') as f:
            f.write(page(count, args.parallel))
    proc, port = start_nginx(folder, root)
    base = 'http://127.0.0.1:%d/' % port
    try:
        profile = os.path.join(folder, 'profile')
        ours, qv_wall = best(lambda: run_qvjs(args.qvjs, base + 'page.html'), args.repeat)
        _, qv_empty = best(lambda: run_qvjs(args.qvjs, base + 'empty.html'), args.repeat)
        theirs, wall = best(lambda: run_chromium(args.chromium, base + 'page.html', profile), args.repeat)
        empty, empty_wall = best(lambda: run_chromium(args.chromium, base + 'empty.html', profile), args.repeat)
        config = os.path.join(folder, 'curl.conf')
        with open(config, 'w') as f:
            for i in range(args.count):
                f.write('url = "%sf%d.xml"\noutput = "/dev/null"\n' % (base, i))
        def run_curl():
            start = time.perf_counter()
            subprocess.run(['curl', '-s', '-K', config], check=True, timeout=TIMEOUT_SECONDS)
            return None, time.perf_counter() - start
        _, curl = best(run_curl, args.repeat)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
    whole = (args.count, args.count * FILE_BYTES)
    if not ours or ours[:2] != whole:
        sys.exit('qvjs did not fetch every file whole: %s' % (ours,))
    if not theirs or theirs[:2] != whole or not empty:
        sys.exit('chromium did not fetch every file whole: %s' % (theirs,))
    qv_s = max(qv_wall - qv_empty, 1e-3)
    chromium_s = max(wall - empty_wall, 1e-3)
    print('%d asynchronous GETs of %d bytes, %d in flight' % (args.count, FILE_BYTES, args.parallel))
    print('qvjs (wall - empty)      %8.3f s  %7.3f ms a request  (wall %.3f s, empty page %.3f s)'
          % (qv_s, qv_s * 1000 / args.count, qv_wall, qv_empty))
    print('chromium (wall - empty)  %8.3f s  %7.3f ms a request  (wall %.3f s, empty page %.3f s)'
          % (chromium_s, chromium_s * 1000 / args.count, wall, empty_wall))
    print('curl (one connection)    %8.3f s  %7.3f ms a request' % (curl, curl * 1000 / args.count))
    print('ratio qvjs / chromium    %8.2f' % (qv_s / chromium_s))
    print('ratio qvjs / curl        %8.2f' % (qv_s / curl))


if __name__ == '__main__':
    main()
