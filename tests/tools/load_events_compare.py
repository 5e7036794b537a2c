"""Loads fixture pages whose "load" handlers (a body's onload attribute,
window.onload, addEventListener on the window, images' and iframes'
onload) log what ran, in what order and what they saw, with qvjs --page
--dump-dom and with headless Chromium (its --dump-dom, through one Chromium
for the run: chromium_dom.py), and compares the logs.

Each case is its own page, served by nginx on loopback to both browsers.
A page logs with lg(text): the words are kept in the title attribute of
its <pre id=log>, so that both dumps carry them; a page's <div id=t>
adds its dumped markup. The frameset page logs into its frameset's title. Images and child pages
come from the same server; the "slow" folder is sent at a limited rate so
that its image arrives well after the page's markup.

Every case that differs must be in tests/data/bindings/load_differences.txt
("case reason"); the run fails on an unlisted difference, on a listed one
that no longer differs and on a case that logged nothing.

    python3 tests/tools/load_events_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium or nginx the run says so and exits 77 (skipped).
"""
import argparse
import html
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import chromium_dom
import differences
import events_compare

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'load_differences.txt')
SKIP = 77
RUN_SECONDS = 120

# The slow folder's rate: its padded image takes about a second.
SLOW_RATE = '16k'
SLOW_PADDING = 16 * 1024

LOG = ("<script>var L = []; function lg(t) { L.push(t); var o = document.getElementById('log');"
       " if (o) o.setAttribute('title', L.join(' ')); }</script>")


def png(width, height, padding=0):
    """A grey PNG of the size, with a text chunk of padding bytes."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    rows = b''.join(b'\0' + b'\x80' * width for _ in range(height))
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0))
    if padding:
        out += chunk(b'tEXt', b'Comment\0' + b'x' * padding)
    return out + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')


# Files besides the case pages: name -> bytes.
FILES = {
    'dot.png': png(7, 5),
    'slow/big.png': png(37, 23, SLOW_PADDING),
    'child.html': (b"<html><body onload=\"parent.lg('child-body ' + document.getElementById('c').id)\">"
                   b"<p id=c>child</p></body></html>"),
    'headchild.html': (b"<html><head><script>window.addEventListener('load', function () {"
                       b" parent.lg('headchild-listener ' + document.getElementById('c').id); }, false);</script></head>"
                       b"<body><p id=c>child</p></body></html>"),
    'slowchild.html': (b"<html><body onload=\"parent.lg('slowchild-body')\"><img src=slow/big.png></body></html>"),
}

# (case, markup of the body's start tag attributes, body markup). The
# page's head defines lg; the body starts with <pre id=log>.
CASES = [
    ('body_attribute', 'onload="lg(\'body \' + (this === window) + \' \' + event.type)"', ''),
    ('window_property', '',
     "<script>window.onload = function (e) { lg('prop ' + (this === window) + ' ' + e.type + ' ' + e.bubbles"
     " + ' ' + e.cancelable + ' ' + e.eventPhase); }; lg(typeof window.onload);</script>"),
    ('window_listener', '',
     "<script>window.addEventListener('load', function (e) { lg('listener ' + (this === window) + ' ' + e.type"
     " + ' ' + (e.currentTarget === window)); }, false);</script>"),
    ('listener_in_head', '', None),
    ('property_in_head', '', None),
    ('listener_capture', '',
     "<script>window.addEventListener('load', function () { lg('capture'); }, true);"
     " window.addEventListener('load', function () { lg('bubble'); }, false);</script>"),
    ('listeners_order', 'onload="lg(\'attr\')"',
     "<script>window.addEventListener('load', function () { lg('first'); }, false);"
     " window.addEventListener('load', function () { lg('second'); }, false);</script>"),
    ('property_replaces_attribute', 'onload="lg(\'attr\')"',
     "<script>window.addEventListener('load', function () { lg('listener'); }, false);"
     " window.onload = function () { lg('prop'); }; lg(typeof document.body.onload);</script>"),
    ('body_property', '',
     "<script>document.body.onload = function () { lg('body-prop ' + (window.onload === document.body.onload)); };"
     "</script>"),
    ('attribute_read', 'onload="lg(\'attr\')"',
     "<script>lg(typeof window.onload + ' ' + typeof document.body.onload);</script>"),
    ('removed_listener', '',
     "<script>function f() { lg('removed'); } window.addEventListener('load', f, false);"
     " window.addEventListener('load', function () { lg('kept'); }, false);"
     " window.removeEventListener('load', f, false);</script>"),
    ('dom_changes', 'onload="document.getElementById(\'t\').innerHTML = \'<b id=made>made</b>\';'
                    ' lg(document.getElementById(\'made\').id)"', '<div id=t>old</div>'),
    # The handler's last act changes the tree: the dump must show it.
    ('markup_last', 'onload="lg(\'set\'); document.getElementById(\'t\').innerHTML = \'<i>new</i>\'"',
     '<div id=t>old</div>'),
    ('image_onload', 'onload="lg(\'window\')"',
     "<img id=i src=dot.png onload=\"lg('img ' + this.width + ' ' + (this === document.getElementById('i')))\">"),
    ('image_property', 'onload="lg(\'window \' + document.getElementById(\'i\').width)"',
     "<img id=i src=slow/big.png><script>document.getElementById('i').onload = function (e) {"
     " lg('img-prop ' + this.width + ' ' + e.type); };</script>"),
    ('image_listener', '',
     "<img id=i src=slow/big.png><script>document.getElementById('i').addEventListener('load', function (e) {"
     " lg('img-listener ' + e.type + ' ' + (e.target === this)); }, false);"
     " window.addEventListener('load', function () { lg('window'); }, false);</script>"),
    ('load_waits_for_image', '',
     "<img id=i src=slow/big.png><script>window.onload = function () { var i = document.getElementById('i');"
     " lg('window ' + i.width + 'x' + i.height); };</script>"),
    ('iframe_onload', 'onload="lg(\'window\')"',
     "<iframe id=f src=child.html onload=\"lg('iframe ' + (this === document.getElementById('f')))\"></iframe>"),
    ('iframe_property', 'onload="lg(\'window\')"',
     "<iframe id=f src=child.html></iframe><script>document.getElementById('f').onload = function () {"
     " lg('iframe-prop'); };</script>"),
    ('child_listener', 'onload="lg(\'window\')"',
     "<iframe id=f src=headchild.html onload=\"lg('iframe')\"></iframe>"),
    ('frameset', '', None),
    ('missing_image', 'onload="lg(\'window\')"', "<img src=nothere.png onerror=\"lg('img-error')\">"),
    ('missing_frame', 'onload="lg(\'window\')"', "<iframe src=nothere.html onload=\"lg('iframe')\"></iframe>"),
    ('load_waits_for_frame', '',
     "<iframe id=f src=slowchild.html></iframe><script>window.onload = function () {"
     " lg('window ' + frames[0].document.getElementsByTagName('img')[0].width); };</script>"),
]


def listener_in_head():
    return ('<html><head>' + LOG + "<script>window.addEventListener('load', function () {"
            " lg('head ' + document.getElementById('x').id); }, false);</script></head>"
            '<body><pre id=log></pre><p id=x>x</p></body></html>\n')


# window.onload set in the head, then the body's onload attribute.
def property_in_head():
    return ('<html><head>' + LOG + "<script>window.onload = function () { lg('head-prop'); };"
            " window.addEventListener('load', function () { lg('head-listener'); }, false);</script></head>"
            '<body onload="lg(\'attr\')"><pre id=log></pre></body></html>\n')


# A frameset page: its log is the frameset's title.
def frameset():
    return ("<html><head><script>var L = []; function lg(t) { L.push(t);"
            " document.getElementsByTagName('frameset')[0].setAttribute('title', L.join(' ')); }"
            " window.addEventListener('load', function () { lg('listener ' + frames.length); }, false);</script></head>"
            "<frameset cols='50%,50%' onload=\"lg('frameset ' + (this === window))\">"
            "<frame src=child.html><frame src=child.html></frameset></html>\n")


def page(name, attributes, body):
    if name == 'frameset':
        return frameset()
    if name == 'property_in_head':
        return property_in_head()
    if body is None:
        return listener_in_head()
    return ('<html><head>' + LOG + '</head><body ' + attributes + '><pre id=log></pre>' + body +
            '<p>' + name + '</p></body></html>\n')


def write_files(root):
    for path, data in FILES.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(data)
    for name, attributes, body in CASES:
        with open(os.path.join(root, name + '.html'), 'w', encoding='ascii') as f:
            f.write(page(name, attributes, body))


def logged(markup):
    """The log of a dumped page: its <pre id=log>'s title, then the markup
    of its <div id=t> when it has one; None without a log."""
    m = re.search(r'<pre id="log" title="([^"]*)"', markup) or re.search(r'<pre title="([^"]*)" id="log"', markup)
    if not m:
        m = re.search(r'<frameset[^>]* title="([^"]*)"', markup)
        return html.unescape(m.group(1)) if m else None
    t = re.search(r'<div id="t">(.*?)</div>', markup, re.S)
    return html.unescape(m.group(1)) + (' | ' + t.group(1) if t else '')


def run_qvjs(qvjs, base, name):
    result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + name + '.html', '--dump-dom'],
                            capture_output=True, text=True, timeout=RUN_SECONDS + 30)
    if result.returncode != 0:
        return '<qvjs exit %d: %s>' % (result.returncode, result.stderr.strip()[-300:])
    return logged(result.stdout)


def run_chromium(dumper, base, name):
    return logged(dumper.dump(base + name + '.html'))


NGINX_SLOW = """        location /slow/ { limit_rate %s; }
""" % SLOW_RATE


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--case', action='append', help='run only these cases')
    args = parser.parse_args()
    if not args.chromium:
        print('load_events_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    if not os.access(events_compare.NGINX, os.X_OK):
        print('load_events_compare: nginx is not installed: skipped')
        return SKIP
    names = [c[0] for c in CASES if not args.case or c[0] in args.case]
    # The slow folder's rate is the server's own setting.
    events_compare.NGINX_CONF = events_compare.NGINX_CONF.replace(
        '        root %(root)s;\n', '        root %(root)s;\n' + NGINX_SLOW.replace('%', '%%'))
    ours, theirs = {}, {}
    with tempfile.TemporaryDirectory() as folder:
        write_files(os.path.join(folder, 'root'))
        started = events_compare.start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        try:
            # One run at a time: the cases time their loads against the
            # server's slow folder, which a second client would share.
            with chromium_dom.Dumper(args.chromium) as dumper:
                for name in names:
                    ours[name] = run_qvjs(args.qvjs, base, name)
                    theirs[name] = run_chromium(dumper, base, name)
        finally:
            process.terminate()
            process.wait()
    failures = 0
    for name in names:
        if not theirs[name]:
            print('chromium logged nothing: %s' % name)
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
