"""Reads toString and valueOf of links, areas, other elements, text nodes
and the document on a fixture page with qvjs --page and with headless
Chromium, and compares the lines both print ("case value").

The page is served by nginx on loopback to both browsers (the server,
Chromium's dump and its reading are events_compare.py's). qvjs runs the
expressions as a script on the loaded page (its $id and print are the
tool's own); Chromium runs them from the body's load handler after a
prelude giving $id and a print that appends <pre class="out">.

Every line that differs must be in tests/data/bindings/node_text_differences.txt
("case reason"); the run fails on an unlisted difference and on a listed
one that no longer differs.

    python3 tests/tools/node_text_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium or nginx the run says so and exits 77 (skipped).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import differences  # noqa: E402
import events_compare as peers  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'node_text_differences.txt')
RUN_SECONDS = 120

BODY = ('<p id=p>para</p><div id=d>div</div>'
        '<a id=rel href="next.html?q=1#top">rel</a>'
        '<a id=up href="../up/x.html">up</a>'
        '<a id=abs href="http://example.com/A?b=c">abs</a>'
        '<a id=root href="/r/s.html">root</a>'
        '<a id=frag href="#only">frag</a>'
        '<a id=none>none</a>'
        '<a id=q href="?x=1">query</a>'
        '<map name=m><area id=ar href="area.html" shape=rect coords="0,0,1,1"><area id=arn shape=rect coords="0,0,1,1"></map>'
        '<form id=f><input id=i type=text></form>'
        '<table id=t><tr><td>1</td></tr></table>')

CASES = [
    ('link_relative', "String($id('rel'))"),
    ('link_relative_valueof', "String($id('rel').valueOf())"),
    ('link_relative_concat', "'' + $id('rel')"),
    ('link_dot_dot', "String($id('up'))"),
    ('link_absolute', "String($id('abs'))"),
    ('link_root', "String($id('root'))"),
    ('link_fragment', "String($id('frag'))"),
    ('link_query', "String($id('q'))"),
    ('link_without_href', "'[' + String($id('none')) + ']'"),
    ('area', "String($id('ar'))"),
    ('area_without_href', "'[' + String($id('arn')) + ']'"),
    ('paragraph', "String($id('p'))"),
    ('paragraph_valueof', "String($id('p').valueOf())"),
    ('div', "String($id('d'))"),
    ('input', "String($id('i'))"),
    ('form', "String($id('f'))"),
    ('table', "String($id('t'))"),
]


def print_text():
    return ''.join("print('%s', %s);\n" % (name, expression) for name, expression in CASES)


def page(extra=''):
    return '<!DOCTYPE html><html><head><meta charset=utf-8></head><body%s>%s</body></html>\n' % (extra, BODY)


def run_qvjs(qvjs, folder, base):
    with open(os.path.join(folder, 'root', 'dir', 'page.html'), 'w', encoding='ascii') as f:
        f.write(page(' onload="var loaded = 1"'))
    script = os.path.join(folder, 'print.js')
    with open(script, 'w', encoding='ascii') as f:
        f.write(print_text())
    result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + 'dir/page.html', script],
                            capture_output=True, text=True, timeout=RUN_SECONDS + 30)
    if result.returncode != 0:
        sys.exit('qvjs failed (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(result.stdout.splitlines(), strip=True)


def run_chromium(chromium, folder, base):
    # The same address as qvjs's page: links of only a query or fragment
    # resolve against it.
    with open(os.path.join(folder, 'root', 'dir', 'page.html'), 'w', encoding='ascii') as f:
        markup = page(' onload="printAll()"')
        markup = markup.replace('<body', peers.PRELUDE + '<script>function printAll() {\n' + print_text() +
                                '}</script><body', 1)
        f.write(markup)
    result = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu', '--virtual-time-budget=10000',
                             '--user-data-dir=' + os.path.join(folder, 'profile'), '--dump-dom',
                             base + 'dir/page.html'], capture_output=True, text=True, timeout=RUN_SECONDS,
                             env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, 'profile'),
                                      XDG_CACHE_HOME=os.path.join(folder, 'profile')))
    lines = peers.dumped_lines(result.stdout)
    if not lines:
        sys.exit('chromium printed nothing (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(lines, strip=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    args = parser.parse_args()
    if not args.chromium:
        print('node_text_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return peers.SKIP
    if not os.access(peers.NGINX, os.X_OK):
        print('node_text_compare: nginx is not installed: skipped')
        return peers.SKIP
    with tempfile.TemporaryDirectory() as folder:
        started = peers.start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        os.makedirs(os.path.join(folder, 'root', 'dir'), exist_ok=True)
        try:
            ours = run_qvjs(args.qvjs, folder, base)
            theirs = run_chromium(args.chromium, folder, base)
        finally:
            process.terminate()
            process.wait()
    # The server's port differs from run to run: compare with it named.
    ours = {k: v.replace(base, 'BASE/') for k, v in ours.items()}
    theirs = {k: v.replace(base, 'BASE/') for k, v in theirs.items()}
    keys = [name for name, _ in CASES]
    _, failures = differences.compare(keys, ours, theirs, differences.read_list(LIST), verbose=True)
    print('%d passed, %d failed' % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
