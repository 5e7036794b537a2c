"""Reads a form's controls, a select's options and the window's frames of
a fixture page by index and by name, and sets the options' length and
options at indexes, with qvjs --page and with headless Chromium, and
compares what both print.

Each read is one statement that prints "key type value". qvjs runs the
reads on the loaded page (its $id and print are the tool's own); Chromium
runs them as the page's last script, after a prelude that gives $id and a
print appending a <pre class="out"> to the document, and --dump-dom gives
the printed lines back.

Every line that differs must be in tests/data/bindings/collections_differences.txt
("key reason"); the run fails on an unlisted difference and on a listed
one that no longer differs.

    python3 tests/tools/collections_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium the run says so and exits 77 (skipped).
"""
import argparse
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

import differences

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'collections_differences.txt')
SKIP = 77
RUN_SECONDS = 120

PAGE = """<html><body>
<div id=outer><form id=f1 name=dup><input id=i1 name=q><input id=i2 name=q><button id=b1 name=go>b</button></div>
<input id=i3 name=w><textarea id=t1></textarea><img id=im1 name=pic><p id=p1 name=para>p</p></form>
<input id=i4 name=q>
<form id=f2><fieldset><select id=s2 name=inner><option>x</option></select></fieldset></form>
<select id=sel><option id=o1 name=on1>a</option><option id=o2>b</option><option id=o3>c</option></select>
<select id=src><option id=spare>z</option><option id=other>y</option></select>
<table id=tab><thead id=th1><tr id=r0><th id=c00>a</th></tr></thead><tbody id=tb1><tr id=r1><td id=c10>b</td><td id=c11><table id=inner><tbody id=ib><tr id=ir><td id=ic>n</td></tr></tbody></table></td></tr><tr id=r2><td id=c20>c</td><td id=c21>d</td></tr></tbody><tbody id=tb2><tr id=r3><td id=c30>e</td></tr></tbody></table>
<map id=map name=m><area id=a1 href=x><b><area id=a2></b></map>
<iframe name=first src="a.html"></iframe><iframe name=second src="a.html"></iframe>
</body></html>
"""
FILES = {'a.html': b'<p>frame'}
# (key, statement setting v); one statement each, no array or object literals.
READS = [
    ('form.length', "v = f.length"),
    ('form.nestedlength', "v = $id('f2').length"),
    ('form.index0', "v = f[0].id"),
    ('form.index1text', "v = f['1'].id"),
    ('form.outside', "v = f[3].id"),                       # after the div closes: still the form's
    ('form.textarea', "v = f[4].id"),
    ('form.pastend', "v = typeof f[5]"),
    ('form.following', "v = typeof f[6]"),
    ('form.hex', "v = typeof f['0x1']"),
    ('form.octal', "v = typeof f['01']"),
    ('form.named', "v = f.w.id"),
    ('form.button', "v = f.go.id"),
    ('form.twice', "v = f.q.length"),
    ('form.twicesecond', "v = f.q[1].id"),
    ('form.image', "v = f.pic.id"),
    ('form.notcontrol', "v = typeof f.para"),
    ('form.none', "v = typeof f.nothing"),
    ('form.byid', "v = f.t1.id"),
    ('form.nested', "v = $id('f2')[0].id"),
    ('form.nestedname', "v = $id('f2').inner.id"),
    ('select.index', "v = s[1].id"),
    ('select.indextext', "v = s['2'].id"),
    ('select.pastend', "v = typeof s[3]"),
    ('select.hex', "v = typeof s['0x1']"),
    ('select.named', "v = typeof s.on1"),
    ('select.length', "v = s.length"),
    ('select.grow', "s.length = 5; v = s.length + ':' + typeof s[4] + ':' + s[4].id"),
    ('select.same', "s.length = 5; v = s.length"),
    ('select.negative', "s.length = -1; v = s.length"),
    ('select.shrink', "s.length = 2; v = s.length + ':' + s[1].id"),
    ('select.putnullpast', "s[7] = null; v = s.length"),
    ('select.putnull', "s[0] = null; v = s.length + ':' + s[0].id"),
    ('select.putappend', "s[1] = $id('spare'); v = s.length + ':' + s[1].id + ':' + $id('src').length"),
    ('select.putreplace', "s[0] = $id('other'); v = s.length + ':' + s[0].id + ':' + $id('src').length"),
    ('select.putother', "s[0] = 'text'; v = s.length + ':' + s[0].id"),
    ('select.putundefined', "s['1'] = undefined; v = s.length"),
    ('select.zero', "s.length = 0; v = s.length + ':' + typeof s[0]"),
    ('frames.first', "v = typeof g[0]"),
    ('frames.same', "v = g[0] === g[0]"),
    ('frames.second', "v = g['1'] === g[1]"),
    ('frames.pastend', "v = typeof g[2]"),
    ('rows.elements', "v = f.elements.length + ':' + f.elements[2].id + ':' + (f.elements === f.elements)"),
    ('rows.elementsnamed', "v = f.elements.namedItem('w').id + ':' + f.elements.item('t1').id"),
    ('rows.itemindex', "v = f.elements.item(1).id + ':' + f.elements.item('1').id + ':' + f.elements.item(99)"),
    ('rows.options', "v = $id('src').options.length + ':' + $id('src').options.namedItem('other').id"),
    ('rows.childnodes', "v = $id('outer').childNodes.length + ':' + $id('outer').childNodes.item(0).id"),
    ('rows.formchildnodes', "var c = $id('f2').childNodes; v = c.length + ':' + c[c.length - 1].nodeName + ':' + $id('f2').lastChild.nodeName"),
    ('rows.children', "v = $id('outer').children.length + ':' + $id('outer').children[0].tagName"),
    ('rows.attributes', "v = $id('i1').attributes.length + ':' + ($id('i1').attributes[0] === $id('i1').attributes.item(0))"),
    ('rows.images', "v = $id('outer').ownerDocument.images.length + ':' + $id('outer').ownerDocument.forms.length"),
    ('rows.tagname', "v = $id('outer').getElementsByTagName('input').length + ':' + $id('outer').getElementsByTagName('*').length"),
    ('rows.byname', "v = $id('outer').ownerDocument.getElementsByName('q').length"),
    ('rows.byid', "v = $id('outer').ownerDocument.getElementById('t1').tagName + ':' + $id('outer').ownerDocument.getElementById('T1')"),
    ('rows.live', "var c = $id('outer').getElementsByTagName('input'); var n = c.length; $id('outer').appendChild($id('outer').ownerDocument.createElement('input')); v = n + ':' + c.length"),
    ('table.rows', "v = $id('tab').rows.length + ':' + $id('tab').rows[3].id + ':' + ($id('tab').rows === $id('tab').rows)"),
    ('table.sectionrows', "v = $id('tb1').rows.length + ':' + $id('th1').rows[0].id + ':' + $id('inner').rows.length"),
    ('table.tbodies', "v = $id('tab').tBodies.length + ':' + $id('tab').tBodies[1].id"),
    ('table.areas', "v = $id('map').areas.length + ':' + $id('map').areas[1].id"),
    ('table.rowindex', "v = $id('r0').rowIndex + ':' + $id('r2').rowIndex + ':' + $id('r3').rowIndex + ':' + $id('ir').rowIndex"),
    ('table.sectionrowindex', "v = $id('r0').sectionRowIndex + ':' + $id('r2').sectionRowIndex + ':' + $id('r3').sectionRowIndex"),
    ('table.cellindex', "v = $id('c00').cellIndex + ':' + $id('c21').cellIndex + ':' + $id('ic').cellIndex"),
    ('table.detached', "var d = $id('tab').ownerDocument; v = d.createElement('tr').rowIndex + ':' + d.createElement('td').cellIndex"),
    ('table.live', "$id('tb2').appendChild($id('tab').ownerDocument.createElement('tr')); v = $id('tab').rows.length + ':' + $id('tb2').rows.length"),
    ('objects.style', "var e = $id('tab'); v = typeof e.style + ':' + (e.style === e.style) + ':' + (e.style === $id('map').style)"),
    ('objects.currentstyle', "v = typeof $id('tab').currentStyle"),
    ('objects.document', "var d = $id('tab').ownerDocument; v = typeof d.implementation + ':' + (d.implementation === d.implementation) + ':' + typeof d.styleSheets + ':' + (d.styleSheets === d.styleSheets) + ':' + typeof d.plugins + ':' + (d.plugins === d.plugins)"),
]
PRELUDE = ("<script>function $id(t) { return document.getElementById(t); }\n"
           "function print() { var p = document.createElement('pre'); p.className = 'out'; "
           "p.textContent = Array.prototype.join.call(arguments, ' '); document.body.appendChild(p); }</script>")


def script_text():
    body = "var f = $id('f1'), s = $id('sel'), g = this, v;\n"
    for key, statement in READS:
        body += "try { %s; } catch (e) { v = 'exception ' + e.name; } print('%s', typeof v, v);\n" % (statement, key)
    return body


def run_qvjs(qvjs, folder):
    script = os.path.join(folder, 'reads.js')
    with open(script, 'w', encoding='ascii') as f:
        f.write(script_text())
    result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', 'file://' + os.path.join(folder, 'page.html'),
                             script], capture_output=True, text=True, timeout=RUN_SECONDS + 30)
    if result.returncode != 0:
        sys.exit('qvjs failed (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(result.stdout.splitlines())


def run_chromium(chromium, folder):
    page = os.path.join(folder, 'chromium.html')
    with open(page, 'w', encoding='ascii') as f:
        f.write(PAGE.replace('</body>', PRELUDE + '<script>window.onload = function () {' + script_text() +
                             '};</script></body>'))
    result = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu',
                             '--user-data-dir=' + os.path.join(folder, 'profile'), '--dump-dom', 'file://' + page],
                            capture_output=True, text=True, timeout=RUN_SECONDS,
                            env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, 'profile'),
                                     XDG_CACHE_HOME=os.path.join(folder, 'profile')))
    lines = [html.unescape(m) for m in re.findall(r'<pre class="out">(.*?)</pre>', result.stdout, re.S)]
    if not lines:
        sys.exit('chromium printed nothing (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    args = parser.parse_args()
    if not args.chromium:
        print('collections_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, 'page.html'), 'w', encoding='ascii') as f:
            f.write(PAGE)
        for name, data in FILES.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        ours = run_qvjs(args.qvjs, folder)
        theirs = run_chromium(args.chromium, folder)
    listed = differences.read_list(LIST)
    keys = [key for key, _ in READS]
    agreed, failures = differences.compare(keys, ours, theirs, listed)
    print('collections_compare: %d reads, %d agree, %d listed differences' % (len(keys), agreed, len(listed)))
    print('%d passed, %d failed' % (len(keys) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
