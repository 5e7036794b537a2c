"""Pages whose scripts edit the still open elements while the page loads
(innerHTML of the body or of an open div, outerHTML, removeChild and
replaceChild of an open ancestor, appends after an innerHTML write,
insertAdjacentHTML at the body's end, a later script reading the new tree,
external scripts that hold the parse while they load),
loaded with qvjs --page --dump-dom and with headless Chromium (its
--dump-dom, through one Chromium for the run: chromium_dom.py);
the dumped documents are compared.

Each case is its own page, served by nginx on loopback to both browsers.
A script that is refused logs the exception's code in the body's title.
Every case that differs must be in tests/data/bindings/load_edits_differences.txt
("case reason"); the run fails on an unlisted difference, on a listed one
that no longer differs and on a page Chromium did not dump.

    python3 tests/tools/load_edits_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium or nginx the run says so and exits 77 (skipped).
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium_dom  # noqa: E402
import differences  # noqa: E402
import events_compare  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'load_edits_differences.txt')
SKIP = 77
RUN_SECONDS = 120

# A refused edit logs its exception's code.
TRY = "try { %s } catch (e) { document.body.setAttribute('title', 'E' + e.code); }"
LATER = ("<script>var c = document.getElementById('c'), s = document.getElementById('s');"
         " c.setAttribute('title', (c.parentNode ? c.parentNode.nodeName : 'none') + ' '"
         " + (s && s.nextSibling ? s.nextSibling.nodeName : 'none') + ' '"
         " + document.getElementsByTagName('script').length + ' ' + document.body.childNodes.length);</script>")

# (case, body markup).
CASES = [
    ('body_inner', "<div id=a></div><script>document.body.innerHTML = '<span>s</span>';</script><div id=c>c</div>"),
    ('body_inner_later_script',
     "<div id=a></div><script>document.body.innerHTML = '<span id=s>s</span>';</script><div id=c>c</div>" + LATER),
    ('body_inner_then_append',
     "<div id=a></div><script>document.body.innerHTML = '<span>s</span>';"
     " document.body.appendChild(document.createElement('hr'));</script><div id=c>c</div><p>p</p>"),
    ('body_inner_later_append',
     "<div id=a></div><script>document.body.innerHTML = '<span>s</span>';</script><div id=c>c</div>"
     "<script>document.body.appendChild(document.createElement('hr'));</script><p>p</p>"),
    ('body_inner_text', "<p>a</p><script>document.body.innerHTML = 'text';</script><div id=c>c</div>"),
    ('open_div_inner',
     "<div id=w><div id=a></div><script>document.getElementById('w').innerHTML = '<span id=s>s</span>';</script>"
     "<div id=c>c</div></div><p>after</p>" + LATER),
    ('open_list_inner',
     "<ul id=u><li>a</li><script>document.getElementById('u').innerHTML = '<li>n</li>';</script><li id=c>c</li>"
     "</ul><p>after</p>"),
    ('two_writes', "<div id=a></div><script>document.body.innerHTML = '<i>1</i>';</script><div id=b>b</div>"
     "<script>document.body.innerHTML = '<b>2</b>';</script><div id=c>c</div>"),
    ('body_adjacent_end',
     "<div id=a></div><script>document.body.insertAdjacentHTML('beforeEnd', '<span>s</span>');</script>"
     "<div id=c>c</div>"),
    ('open_div_adjacent_end',
     "<div id=w><div id=a></div><script>document.getElementById('w').insertAdjacentHTML('beforeEnd', '<span>s</span>');"
     "</script><div id=c>c</div></div>"),
    ('body_element_then_markup_end',
     "<div id=a></div><script>document.body.insertAdjacentElement('beforeEnd', document.createElement('hr'));"
     " document.body.insertAdjacentHTML('beforeEnd', '<i>1</i>');</script><div id=c>c</div>"),
    ('body_inner_then_markup_both_ends',
     "<div id=a></div><script>document.body.innerHTML = '<i>1</i>'; document.body.insertAdjacentHTML('beforeEnd', '<b>2</b>');"
     " document.body.insertAdjacentHTML('afterBegin', '<u>0</u>');</script><div id=c>c</div>"),
    ('script_markup_after_itself',
     "<div id=a></div><script>var s = document.getElementsByTagName('script')[0];"
     " s.insertAdjacentHTML('afterEnd', '<i>1</i>'); s.insertAdjacentHTML('afterEnd', '<b>2</b>');</script><div id=c>c</div>"),
    ('earlier_outer',
     "<div id=a>a</div><script>document.getElementById('a').outerHTML = '<span id=s>s</span>';</script>"
     "<div id=c>c</div>" + LATER),
    ('open_div_outer',
     "<div id=w><div id=a></div><script>" + TRY % "document.getElementById('w').outerHTML = '<span>s</span>';" +
     "</script><div id=c>c</div></div><p>after</p>"),
    ('remove_open_ancestor',
     "<div id=w><div id=a></div><script>" + TRY % "var w = document.getElementById('w'); w.parentNode.removeChild(w);" +
     "</script><div id=c>c</div></div><p>after</p>"),
    ('replace_open_ancestor',
     "<div id=w><div id=a></div><script>" +
     TRY % "var w = document.getElementById('w'); w.parentNode.replaceChild(document.createElement('hr'), w);" +
     "</script><div id=c>c</div></div><p>after</p>"),
    ('inner_of_open_ancestor',
     "<div id=w><p>a</p><div id=v><script>" + TRY % "document.getElementById('w').innerHTML = '<i>x</i>';" +
     "</script><div id=c>c</div></div></div><p>after</p>"),
    # External scripts hold the parse; from the slow folder the rest of the
    # page has been read while the script still loads.
    ('external_body_inner', "<div id=a></div><script src=inner.js></script><div id=c>c</div><p>p</p>"),
    ('slow_external_body_inner', "<div id=a></div><script src=slow/inner.js></script><div id=c>c</div><p>p</p>"),
    ('slow_external_body_end', "<div id=a></div><script src=slow/end.js></script><div id=c>c</div><p>p</p>"),
    ('slow_external_then_append',
     "<div id=a></div><script src=slow/inner.js></script>"
     "<script>document.body.appendChild(document.createElement('hr'));</script><div id=c>c</div>"),
    ('slow_external_open_div_inner',
     "<div id=w><div id=a></div><script src=slow/div.js></script><div id=c>c</div></div><p>after</p>"),
    ('remove_earlier_then_inner',
     "<div id=a>a</div><div id=b>b</div><script>var a = document.getElementById('a'); a.parentNode.removeChild(a);"
     " document.body.innerHTML = '<span>s</span>';</script><div id=c>c</div>"),
]

# The slow folder's rate: a padded script takes about a second.
SLOW_RATE = '16k'
SLOW_PADDING = 16 * 1024
NGINX_SLOW = """        location /slow/ { limit_rate %s; }
""" % SLOW_RATE

SCRIPTS = {
    'inner.js': "document.body.innerHTML = '<span>s</span>';",
    'end.js': "document.body.insertAdjacentHTML('beforeEnd', '<span>s</span>');",
    'div.js': "document.getElementById('w').innerHTML = '<span>s</span>';",
}


def write_files(root):
    os.makedirs(os.path.join(root, 'slow'))
    for name, text in SCRIPTS.items():
        with open(os.path.join(root, name), 'w', encoding='ascii') as f:
            f.write(text + '\n')
        with open(os.path.join(root, 'slow', name), 'w', encoding='ascii') as f:
            f.write('/*' + 'x' * SLOW_PADDING + '*/\n' + text + '\n')
    for name, body in CASES:
        with open(os.path.join(root, name + '.html'), 'w', encoding='ascii') as f:
            f.write(page(body))


def page(body):
    return '<html><head></head><body>' + body + '</body></html>\n'


def normalised(markup):
    """The dumped document with white space runs as one space and none
    before a closing body or html tag; None when nothing was dumped."""
    if not markup or '<body' not in markup:
        return None
    text = re.sub(r'\s+', ' ', markup).strip()
    return re.sub(r' (?=</(body|html)>)', '', text)


def run_qvjs(qvjs, base, name):
    result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + name + '.html', '--dump-dom'],
                            capture_output=True, text=True, timeout=RUN_SECONDS + 30)
    if result.returncode != 0:
        return '<qvjs exit %d: %s>' % (result.returncode, result.stderr.strip()[-300:])
    return normalised(result.stdout)


def run_chromium(dumper, base, name):
    return normalised(dumper.dump(base + name + '.html'))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--case', action='append', help='run only these cases')
    args = parser.parse_args()
    if not args.chromium:
        print('load_edits_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    if not os.access(events_compare.NGINX, os.X_OK):
        print('load_edits_compare: nginx is not installed: skipped')
        return SKIP
    names = [n for n, _ in CASES if not args.case or n in args.case]
    # The slow folder's rate is the server's own setting.
    events_compare.NGINX_CONF = events_compare.NGINX_CONF.replace(
        '        root %(root)s;\n', '        root %(root)s;\n' + NGINX_SLOW.replace('%', '%%'))
    ours, theirs = {}, {}
    with tempfile.TemporaryDirectory() as folder:
        root = os.path.join(folder, 'root')
        os.makedirs(root)
        write_files(root)
        started = events_compare.start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        try:
            # Our runs go beside Chromium's (one Chromium, one page at a time).
            with concurrent.futures.ThreadPoolExecutor(2) as pool, chromium_dom.Dumper(args.chromium) as dumper:
                ran = {name: pool.submit(run_qvjs, args.qvjs, base, name) for name in names}
                for name in names:
                    theirs[name] = run_chromium(dumper, base, name)
                ours = {name: ran[name].result() for name in names}
        finally:
            process.terminate()
            process.wait()
    failures = 0
    for name in names:
        if not theirs[name]:
            print('chromium dumped nothing: %s' % name)
            failures += 1
    listed = differences.read_list(LIST)
    if args.case:
        listed = {k: v for k, v in listed.items() if k in names}
    _, differing = differences.compare(names, ours, theirs, listed, verbose=True)
    failures += differing
    print('%d passed, %d failed' % (len(names) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
