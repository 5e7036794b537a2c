"""Reads the corner cases of the document's collections and named items,
attribute maps, tree methods, node and document properties and the
feature table on fixture pages served by nginx on loopback (an HTML page
with a framed quirks page, and an XHTML page served as
application/xhtml+xml), with qvjs --page and with headless Chromium, and
compares what both print.

Each case is one statement on one page setting v; the run prints
"key type value" ("exception" and the DOMException code, or the error's
name, when it throws). qvjs runs a page's statements once the page has
loaded (its $id and print are the tool's own); Chromium runs them from
the page's load handler after a prelude giving $id and a print that
appends a <pre class="out">, and its --dump-dom (one Chromium for both
pages: chromium_dom.py) gives the lines back.

Every line that differs must be in tests/data/bindings/edge_cases_differences.txt
("key reason"); the run fails on an unlisted difference and on a listed
one that no longer differs.

    python3 tests/tools/edge_cases_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium or nginx the run says so and exits 77 (skipped).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium_dom  # noqa: E402
import differences  # noqa: E402
import events_compare as ec  # noqa: E402  (its nginx and dump helpers)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'edge_cases_differences.txt')
SKIP = ec.SKIP
RUN_SECONDS = ec.RUN_SECONDS

HTML_PAGE = """<!DOCTYPE html><html id=root><head><meta charset=utf-8><title>edge</title></head><body>
<div id=links><a id=l1 href=x1>a</a><a id=n1 name=an1>b</a><a id=ln href=x2 name=both>c</a><a id=plain>d</a>
<map name=m><area id=ar href=x3></map></div>
<ul id=list><li id=i0>0</li><li id=i1>1</li><li id=i2>2</li></ul>
<form name=pair id=fa></form><form name=pair id=fb></form><form name=solo id=fs></form>
<img id=picid alt=p><img name=picname id=pn alt=q>
<p id=ap title=T>attributes</p>
<form id=lf><input id=lf1><input id=lf2></form>
<object id=ob></object>
<div id=host><p id=hostp>x</p></div>
<iframe id=fr src=inner.html></iframe>
%(tail)s</body></html>
"""
# No DOCTYPE: laid out in the backwards-compatible mode.
INNER_PAGE = "<html><body><p id=innerp>inner</p></body></html>\n"
XHTML_PAGE = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" id="root"><head><title>x</title></head>
<body><div id="xd">x</div><p id="xp" title="t">p</p>
%(tail)s</body></html>
"""
PAGES = {'page.html': HTML_PAGE, 'page.xhtml': XHTML_PAGE}

# (key, page, statement setting v); d is the page's document.
CASES = [
    # Collections and named items.
    ('links.href', 'page.html', "var c = d.links; v = c.length + ':' + c[0].id + ':' + c[1].id + ':' + c[2].id"),
    ('anchors.name', 'page.html', "var c = d.anchors; v = c.length + ':' + c[0].id + ':' + c[1].id"),
    ('index.text', 'page.html',
     "var c = $id('list').children; v = (c[1] === c['1']) + ':' + c['1'].id + ':' + c.item('1').id"),
    ('index.childnodes', 'page.html', "var c = $id('list').childNodes; v = c.length + ':' + (c[2] === c['2']) + ':' + c[2].id"),
    ('index.hex', 'page.html', "var c = $id('list').children; v = typeof c['0x1'] + ':' + (c['0x1'] === c[1])"),
    ('named.twoforms', 'page.html', "var p = d.pair; v = typeof p + ':' + p.length + ':' + p[0].id + ':' + p[1].id"),
    ('named.oneform', 'page.html', "v = d.solo.id"),
    ('named.imageid', 'page.html', "v = typeof d.picid"),
    ('named.imagename', 'page.html', "v = d.picname.id"),
    ('named.none', 'page.html', "v = typeof d.nothing"),
    # Attribute maps.
    ('attrs.upper', 'page.html', "v = $id('ap').attributes.getNamedItem('ID').value"),
    ('attrs.nsnull', 'page.html',
     "var p = $id('ap'); p.setAttributeNS('urn:x', 'x:k', 'v'); var m = p.attributes;"
     " v = m.getNamedItemNS(null, 'title').value + ':' + m.getNamedItemNS(null, 'k') + ':' +"
     " m.getNamedItemNS('urn:x', 'k').value; p.removeAttributeNS('urn:x', 'k')"),
    ('attrs.grows', 'page.html', "var p = $id('ap'), m = p.attributes, n = m.length; p.setAttribute('lang', 'en');"
     " v = n + ':' + m.length; p.removeAttribute('lang')"),
    ('attrs.setold', 'page.html',
     "var p = $id('ap'), a = d.createAttribute('title'); a.value = 'new'; var old = p.attributes.setNamedItem(a);"
     " v = old.value + ':' + old.ownerElement + ':' + p.title + ':' + (a.ownerElement === p)"),
    ('attrs.made', 'page.html', "var a = d.createAttribute('lang'); v = a.ownerElement + ':' + a.name"),
    ('attrs.removemissing', 'page.html', "v = $id('ap').attributes.removeNamedItem('nothere')"),
    # Tree methods.
    ('insert.otherdocument', 'page.html',
     "var r = $id('fr').contentDocument.getElementById('innerp'); $id('host').insertBefore(d.createElement('b'), r);"
     " v = 'inserted'"),
    # Node and document properties.
    ('names.html', 'page.html', "var e = $id('hostp'); v = e.tagName + ':' + e.localName + ':' + e.nodeName"),
    ('names.xhtml', 'page.xhtml', "var e = $id('xd'); v = e.tagName + ':' + e.localName + ':' + e.nodeName"),
    ('names.xhtmlattr', 'page.xhtml', "var a = $id('xp').getAttributeNode('title'); v = a.name + ':' + a.nodeName"),
    ('parent.html', 'page.html',
     "var h = d.documentElement; v = h.id + ':' + (h.parentNode === d) + ':' + (h.parentElement === d)"),
    ('form.ends', 'page.html', "v = $id('lf').lastChild.id + ':' + $id('lf2').nextSibling + ':' + $id('lf').firstChild.id"),
    ('compat.standards', 'page.html', "v = d.compatMode"),
    ('compat.quirks', 'page.html', "v = $id('fr').contentDocument.compatMode"),
    ('object.contentwindow', 'page.html', "v = $id('ob').contentWindow"),
    ('document.charset', 'page.html', "v = d.characterSet"),
    ('document.lastmodified', 'page.html', "v = d.lastModified"),
    # The feature table.
    ('feature.html', 'page.html', "var i = d.implementation; v = i.hasFeature('html', null) + ':' + i.hasFeature('HtMl', null)"),
    ('feature.core', 'page.html', "v = d.implementation.hasFeature('Core', '1.0')"),
    ('feature.xpath', 'page.html', "v = d.implementation.hasFeature('XPath', '')"),
]

PRELUDE = ("function $id(t) { return document.getElementById(t); }\n"
           "function print() { var p = document.createElement('pre'); p.className = 'out'; "
           "p.textContent = Array.prototype.join.call(arguments, ' '); document.body.appendChild(p); }\n")


def script_text(page):
    body = "var d = $id('root').ownerDocument, v;\n"
    for key, on, statement in CASES:
        if on != page:
            continue
        body += ("v = undefined; try { %s; } catch (e) { v = 'exception ' + (e.code || e.name); }"
                 " print('%s', typeof v, '' + v);\n" % (statement, key))
    return body


def write_pages(root, chromium):
    with open(os.path.join(root, 'inner.html'), 'w', encoding='ascii') as f:
        f.write(INNER_PAGE)
    for name, text in PAGES.items():
        tail = ''
        if chromium:
            code = PRELUDE + 'window.onload = function () {\n' + script_text(name) + '};\n'
            tail = '<script>//<![CDATA[\n' + code + '//]]></script>\n'
        base, ext = os.path.splitext(name)
        with open(os.path.join(root, ('chromium' if chromium else base) + ext), 'w', encoding='utf-8') as f:
            f.write(text % {'tail': tail})


def run_qvjs(qvjs, folder, base):
    out = {}
    for name in PAGES:
        script = os.path.join(folder, name + '.js')
        with open(script, 'w', encoding='ascii') as f:
            f.write(script_text(name))
        result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + name, script],
                                capture_output=True, text=True, timeout=RUN_SECONDS + 30)
        if result.returncode != 0:
            sys.exit('qvjs failed on %s (exit %d): %s' % (name, result.returncode, result.stderr[-2000:]))
        out.update(differences.lines_by_key(result.stdout.splitlines(), strip=True))
    return out


def run_chromium(chromium, base):
    out = {}
    with chromium_dom.Dumper(chromium) as dumper:
        for name in PAGES:
            page = 'chromium' + os.path.splitext(name)[1]
            lines = ec.dumped_lines(dumper.dump(base + page))
            if not lines:
                sys.exit('chromium printed nothing for %s' % name)
            out.update(differences.lines_by_key(lines, strip=True))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    args = parser.parse_args()
    if not args.chromium:
        print('edge_cases_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    if not os.access(ec.NGINX, os.X_OK):
        print('edge_cases_compare: nginx is not installed: skipped')
        return SKIP
    # The XHTML page goes out as application/xhtml+xml.
    ec.NGINX_CONF = ec.NGINX_CONF.replace('types { text/html html; }',
                                          'types { text/html html; application/xhtml+xml xhtml; }')
    with tempfile.TemporaryDirectory() as folder:
        started = ec.start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        try:
            root = os.path.join(folder, 'root')
            write_pages(root, False)
            write_pages(root, True)
            ours = run_qvjs(args.qvjs, folder, base)
            theirs = run_chromium(args.chromium, base)
        finally:
            process.terminate()
            process.wait()
    keys = [key for key, _, _ in CASES]
    _, failures = differences.compare(keys, ours, theirs, differences.read_list(LIST), verbose=True)
    print('%d passed, %d failed' % (len(keys) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
