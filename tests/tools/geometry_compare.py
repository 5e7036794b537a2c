"""Reads the laid-out geometry of fixed-size blocks (margins, borders,
padding, relative and absolute positioning, a block without boxes, a
scrolled body) on a fixture page served by nginx on loopback, with qvjs
--page and with headless Chromium at the same viewport size, and compares
what both print.

The page has no DOCTYPE: both lay it out in the backwards-compatible mode,
where the body's scrollTop is the page's scroll position. It has no text,
so no font metrics enter the numbers.

Each case is one statement setting v; the run prints "key type value".
qvjs runs the statements once the page has loaded; Chromium runs them from
the page's load handler and --dump-dom gives the printed lines back.

Every line that differs must be in tests/data/bindings/geometry_differences.txt
("key reason"); the run fails on an unlisted difference and on a listed one
that no longer differs.

    python3 tests/tools/geometry_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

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
import events_compare as ec  # noqa: E402  (its nginx and dump helpers)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'geometry_differences.txt')
SKIP = ec.SKIP
RUN_SECONDS = ec.RUN_SECONDS
# The viewport qvjs lays pages out in; Chromium's window is given the same.
VIEW_WIDTH, VIEW_HEIGHT = 240, 320

PAGE = """<html><head><style>
body { margin: 8px; padding: 1px; }
div { box-sizing: content-box; }
#a { margin: 10px 20px; border: 3px solid black; padding: 5px 7px; width: 100px; height: 50px; }
#rel { position: relative; left: 15px; top: 6px; margin: 4px; border: 2px solid red; padding: 3px; width: 150px; height: 200px; }
#abs { position: absolute; left: 30px; top: 40px; width: 60px; height: 20px; border: 1px solid blue; padding: 2px; }
#in { margin: 8px; width: 40px; height: 10px; border: 4px solid green; }
#none { display: none; width: 50px; height: 50px; }
#hidden { visibility: hidden; width: 30px; height: 30px; margin-left: 5px; }
#wide { width: 80px; height: 40px; border: 2px solid black; padding: 1px; }
#wide div { width: 200px; height: 100px; }
#scroller { overflow: scroll; width: 90px; height: 50px; border: 3px solid black; }
#scrollinner { width: 200px; height: 200px; }
#tall { height: 3000px; width: 10px; }
#fixed { position: fixed; left: 5px; top: 6px; width: 10px; height: 10px; }
table { border-spacing: 0; border: 0; }
td { padding: 2px; border: 1px solid black; }
#incell { width: 10px; height: 12px; }
#writes div { width: 30px; height: 10px; }
#writes div.none { display: none; }
#writes div.big { width: 77px; height: 21px; border: 2px solid black; }
#writes div.auto { height: auto; }
#writes div.scrolls { overflow: scroll; width: 50px; height: 40px; }
#writes div.rel { position: relative; }
.l { width: 30px; height: 10px; }
#relscroll { position: relative; overflow: auto; width: 50px; height: 30px; padding: 2px; border: 1px solid black; }
#relscrollin { width: 10px; height: 100px; margin: 3px 4px; }
</style></head><body>
<div id=a></div><div id=rel><div id=abs><div id=in></div></div></div><div id=none><div id=nonechild></div></div>
<div id=hidden></div><div id=wide><div id=wideinner></div></div><div id=scroller><div id=scrollinner></div></div>
<table id=tab><tr><td id=cell><div id=incell></div></td></tr></table>
<div id=fixed></div><div id=tall></div>
<div id=writes><div id=w_width></div><div id=w_height></div><div id=w_next></div><div id=w_padding></div>
<div id=w_margin></div><div id=w_border></div><div id=w_none></div><div id=w_block class=none></div>
<div id=w_rel class=rel></div><div id=w_class></div><div id=w_parent class=auto><div id=w_child class=auto></div></div>
<div id=w_attr></div><div id=w_twice></div><div id=w_again></div><div id=w_pos><div id=w_poschild></div></div>
<div id=w_append class=auto></div><div id=w_remove class=auto><div></div><div></div></div>
<div id=w_scroller class=scrolls><div id=w_content></div></div><div id=w_after></div></div>
<div id=l_restyle class=l></div><div id=l_next class=l></div><div id=l_box></div>
<script>
var duringLoad = [];
(function () {
  var e = document.getElementById('l_restyle');
  e.style.width = '70px';
  e.style.height = '12px';
  duringLoad.push(e.offsetWidth, e.offsetHeight, document.getElementById('l_next').offsetTop - e.offsetTop);
  var d = document.createElement('div');
  d.id = 'l_made';
  d.style.width = '9px';
  d.style.height = '7px';
  document.getElementById('l_box').appendChild(d);
  duringLoad.push(d.offsetWidth, d.offsetHeight, d.offsetTop - e.offsetTop);
})();
</script>
<div id=l_later class=l></div>
<div id=relscroll><div id=relscrollin></div></div>
%(tail)s</body></html>
"""

# (key, statement setting v); e is the element of the case's id.
ELEMENTS = ['a', 'rel', 'abs', 'in', 'none', 'nonechild', 'hidden', 'wide', 'wideinner', 'scroller', 'incell', 'cell', 'fixed', 'tall']
PROPERTIES = ['offsetLeft', 'offsetTop', 'offsetWidth', 'offsetHeight', 'clientWidth', 'clientHeight',
              'scrollWidth', 'scrollHeight', 'scrollLeft', 'scrollTop']
CASES = []
for name in ELEMENTS:
    for prop in PROPERTIES:
        CASES.append(('%s.%s' % (name, prop), "v = $id('%s').%s" % (name, prop)))
    CASES.append(('%s.offsetParent' % name,
                  "var p = $id('%s').offsetParent; v = p ? (p.id || p.tagName) : p" % name))
CASES += [
    ('root.offsetParent', "v = document.documentElement.offsetParent"),
    ('body.offsetParent', "v = document.body.offsetParent"),
    ('body.clientWidth', "v = document.body.clientWidth"),
    ('body.clientHeight', "v = document.body.clientHeight"),
    # Whatever the window's size, the body's client width is the view's.
    ('body.clientWidthIsView', "v = document.body.clientWidth == document.documentElement.offsetWidth"),
    ('body.offsetLeft', "v = document.body.offsetLeft"),
    ('body.offsetTop', "v = document.body.offsetTop"),
    ('body.scrollLeft', "v = document.body.scrollLeft"),
    ('body.scrollTop', "v = document.body.scrollTop"),
    ('attr.offsetParent', "v = $id('a').getAttributeNode('id').offsetParent"),
    ('write.offsetWidth', "var e = $id('a'); e.offsetWidth = 5; v = e.offsetWidth"),
    ('scrollerwrite.scrollTop', "var e = $id('scroller'); e.scrollTop = 20; v = e.scrollTop"),
    ('scroller.clientWidth', "v = $id('scroller').clientWidth"),
    # Scrolling the page moves what the body reads, not the elements' offsets.
    ('scrolled.bodyTop', "window.scrollTo(0, 100); v = document.body.scrollTop"),
    ('scrolled.offsetTop', "v = $id('rel').offsetTop"),
]
# A read straight after a style or tree change gives the box as it is laid
# out after the change. Each case changes its own block; the blocks sit
# after everything read above, so the earlier cases see none of this.
WRITES = [
    ('write.width', "var e = $id('w_width'); e.style.width = '150px'; v = e.offsetWidth"),
    ('write.height', "var e = $id('w_height'); e.style.height = '33px'; v = e.offsetHeight"),
    # The next block moves down although nothing of it changed.
    ('write.nextTop', "$id('w_height').style.height = '45px'; v = $id('w_next').offsetTop - $id('w_height').offsetTop"),
    ('write.padding', "var e = $id('w_padding'); e.style.padding = '7px 3px'; v = [e.offsetWidth, e.offsetHeight, e.clientWidth, e.clientHeight]"),
    ('write.margin', "var e = $id('w_margin'); e.style.marginLeft = '25px'; e.style.marginTop = '9px'; "
                     "v = [e.offsetLeft, e.offsetTop - $id('w_padding').offsetTop]"),
    ('write.border', "var e = $id('w_border'); e.style.borderLeft = '6px solid black'; v = [e.offsetWidth, e.clientWidth]"),
    ('write.displayNone', "var e = $id('w_none'); e.style.display = 'none'; v = [e.offsetWidth, e.offsetHeight, e.offsetParent]"),
    ('write.displayBlock', "var e = $id('w_block'); e.style.display = 'block'; v = [e.offsetWidth, e.offsetHeight, e.offsetLeft]"),
    ('write.relative', "var e = $id('w_rel'); var t = e.offsetTop; e.style.left = '13px'; e.style.top = '4px'; "
                       "v = [e.offsetLeft, e.offsetTop - t]"),
    ('write.className', "var e = $id('w_class'); e.className = 'big'; v = [e.offsetWidth, e.offsetHeight, e.clientWidth]"),
    ('write.innerHTML', "$id('w_child').innerHTML = '<div style=\"height:30px\"></div><div style=\"height:4px\"></div>'; "
                        "v = [$id('w_parent').offsetHeight, $id('w_child').offsetHeight]"),
    ('write.styleAttribute', "var e = $id('w_attr'); e.setAttribute('style', 'width: 61px; height: 3px'); v = [e.offsetWidth, e.offsetHeight]"),
    ('write.twice', "var e = $id('w_twice'); e.style.width = '10px'; e.style.width = '20px'; v = e.offsetWidth"),
    ('write.readWriteRead', "var e = $id('w_again'); var a = e.offsetWidth; e.style.width = (a + 5) + 'px'; "
                            "var b = e.offsetWidth; e.style.width = (b + 5) + 'px'; v = [a, b, e.offsetWidth]"),
    ('write.position', "var e = $id('w_pos'); e.style.position = 'relative'; var p = $id('w_poschild').offsetParent; "
                       "v = [p && p.id, $id('w_poschild').offsetTop]"),
    ('write.append', "var e = $id('w_append'); var d = document.createElement('div'); d.style.height = '17px'; "
                     "e.appendChild(d); v = [e.offsetHeight, d.offsetHeight]"),
    ('write.remove', "var e = $id('w_remove'); e.removeChild(e.firstChild); v = e.offsetHeight"),
    ('write.scrollExtent', "var c = $id('w_content'); c.style.height = '300px'; c.style.width = '120px'; "
                           "v = [$id('w_scroller').scrollHeight, $id('w_scroller').offsetHeight]"),
    ('write.after', "v = $id('w_after').offsetTop - $id('writes').offsetTop"),
]
CASES += WRITES
# A positioned block that scrolls its content is its children's offset parent.
CASES += [
    ('relscrollin.offsetParent', "var p = $id('relscrollin').offsetParent; v = p ? p.id : p"),
    ('relscrollin.offsets', "var e = $id('relscrollin'); v = [e.offsetLeft, e.offsetTop]"),
    ('relscroll.sizes', "var e = $id('relscroll'); v = [e.offsetWidth, e.offsetHeight, e.clientWidth, e.clientHeight]"),
]
# A script that runs while the page loads reads the boxes as laid out so
# far, without waiting for the rest of the page (which waits for it).
CASES += [
    ('load.restyle', "v = duringLoad.slice(0, 3)"),
    ('load.appended', "v = duringLoad.slice(3)"),
    ('load.after', "v = [$id('l_made').offsetTop - $id('l_restyle').offsetTop, "
                   "$id('l_later').offsetTop - $id('l_restyle').offsetTop, $id('l_box').offsetHeight]"),
]

PRELUDE = ("function $id(t) { return document.getElementById(t); }\n"
           "function print() { var p = document.createElement('pre'); p.className = 'out'; "
           "p.textContent = Array.prototype.join.call(arguments, ' '); "
           "document.body.appendChild(p); }\n")


def script_text():
    body = "var v;\n"
    for key, statement in CASES:
        body += ("v = undefined; try { %s; } catch (e) { v = 'exception ' + (e.code || e.name); }"
                 " print('%s', typeof v, '' + v);\n" % (statement, key))
    return body


def write_pages(root):
    with open(os.path.join(root, 'page.html'), 'w', encoding='ascii') as f:
        f.write(PAGE % {'tail': ''})
    code = PRELUDE + 'window.onload = function () {\n' + script_text() + '};\n'
    with open(os.path.join(root, 'chromium.html'), 'w', encoding='ascii') as f:
        f.write(PAGE % {'tail': '<script>' + code + '</script>\n'})


def run_qvjs(qvjs, folder, base):
    script = os.path.join(folder, 'reads.js')
    with open(script, 'w', encoding='ascii') as f:
        f.write(script_text())
    result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + 'page.html', script],
                            capture_output=True, text=True, timeout=RUN_SECONDS + 30)
    if result.returncode != 0:
        sys.exit('qvjs failed (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(result.stdout.splitlines(), strip=True)


def run_chromium(chromium, folder, base):
    result = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
                             '--window-size=%d,%d' % (VIEW_WIDTH, VIEW_HEIGHT), '--virtual-time-budget=10000',
                             '--user-data-dir=' + os.path.join(folder, 'profile'), '--dump-dom', base + 'chromium.html'],
                            capture_output=True, text=True, timeout=RUN_SECONDS,
                            env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, 'profile'),
                                     XDG_CACHE_HOME=os.path.join(folder, 'profile')))
    lines = ec.dumped_lines(result.stdout)
    if not lines:
        sys.exit('chromium printed nothing (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(lines, strip=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    args = parser.parse_args()
    if not args.chromium:
        print('geometry_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    if not os.access(ec.NGINX, os.X_OK):
        print('geometry_compare: nginx is not installed: skipped')
        return SKIP
    with tempfile.TemporaryDirectory() as folder:
        started = ec.start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        try:
            write_pages(os.path.join(folder, 'root'))
            ours = run_qvjs(args.qvjs, folder, base)
            theirs = run_chromium(args.chromium, folder, base)
        finally:
            process.terminate()
            process.wait()
    keys = [key for key, _ in CASES]
    _, failures = differences.compare(keys, ours, theirs, differences.read_list(LIST), verbose=False)
    print('%d passed, %d failed' % (len(keys) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
