"""Reads the reflected DOM properties of a fixture page with qvjs --page
and with headless Chromium, and compares what both print.

The fixture script reads properties of elements found by id and prints
one line per read: "element.property type value". qvjs runs it on the
loaded page (its $id and print are the tool's own); Chromium runs it as
the page's last script, after a two-line prelude that gives $id and a
print appending a <pre class="out"> to the document, and --dump-dom
gives the printed lines back.

Every line that differs must be in tests/data/bindings/reflect_differences.txt
("element.property reason"); the run fails on an unlisted difference and
on a listed one that no longer differs.

    python3 tests/tools/reflect_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium the run says so and exits 77 (skipped).
"""
import argparse
import html
import os
import re
import shutil
import subprocess
import sys
import struct
import tempfile
import zlib

import differences

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'reflect_differences.txt')
SKIP = 77
RUN_SECONDS = 120

PAGE = """<html lang=en><head><title id=title>Page &amp; title</title><base id=base href="http://example.com/base/">
<link id=link rel=alternate href="alt.html" hreflang=fr></head>
<body id=body bgcolor=red link=Blue text="#00ff00">
<div id=div class="one two" title="A title" lang=ja dir=rtl>d</div>
<p id=p>p</p>
<a id=a href="x/y.html?q=1#f" accesskey=k tabindex=3 rel=next target=_top>a</a>
<a id=a2 name=n2>no href</a>
<img id=img src="pic.png" alt="alt text" width=120 height="50%" hspace=4 vspace="5px" border=2 ismap>
<map id=map name=m><area id=area href="../up.html" shape=rect coords="0,0,1,1" nohref></map>
<form id=form action="go.cgi" method=post enctype="multipart/form-data" accept-charset=utf-8 target=_blank>
<input id=in type=text name=field value=v size=7 maxlength=9 disabled readonly tabindex=2 src="button.png">
<input id=cb type=checkbox checked>
<select id=sel name=s multiple size=3 tabindex=1><option id=opt selected label=lab>o</option><option id=opt2> two  <b>bold</b> words </option></select>
<textarea id=ta rows=4 cols=20 name=t disabled=false></textarea>
<button id=btn name=b accesskey=z tabindex=0>b</button>
<label id=label for=in>l</label>
</form>
<ul id=ul compact><li>x</li></ul><ol id=ol start=3><li>y</li></ol>
<table id=table border=1 cellpadding=2 cellspacing=3 bgcolor="#0000ff" summary=sum width="90%" align=center>
<caption id=caption align=bottom>c</caption>
<colgroup><col id=col span=2 width=10 align=left valign=middle></colgroup>
<tr id=tr align=right valign=top><td id=td colspan="3px" rowspan=2 nowrap abbr=ab headers=h valign=top>x</td>
<td id=td2>y</td></tr></table>
<hr id=hr noshade size=3 width=50 align=left>
<font id=font color=green face=serif size=2>f</font>
<iframe id=iframe name=fr frameborder=0 scrolling=no width=10 height=20 marginwidth=1 marginheight=2></iframe>
<object id=obj data="d.bin" type="application/x-none" declare codetype="text/plain" width=3 height=4 standby=wait></object>
<span id=refs title="a&amp;b &lt;c&gt; &eacute; &#65;&#x42;" class="m&amp;n" lang="x&quot;y">r</span>
<a id=refa href="q?a=1&amp;b=2&amp;copy=3">refs</a>
<a id=refq href="q?a=1&copy=2&amp=3&copyx&lt" title="&copy=&copy &amp">query names</a>
<script id=script src="s.js" defer charset=utf-8></script>
<script id=inline>var inline = 1;</script>
</body></html>
"""

READS = [
    ('div', ['id', 'className', 'title', 'lang', 'dir', 'align']),
    ('p', ['id', 'className', 'title', 'lang', 'dir']),
    ('body', ['bgColor', 'link', 'text', 'vLink', 'aLink']),
    ('base', ['href']),
    ('link', ['href', 'rel', 'hreflang', 'disabled']),
    ('a', ['href', 'accessKey', 'tabIndex', 'rel', 'target', 'name', 'coords', 'shape']),
    ('a2', ['href', 'name', 'tabIndex']),
    ('img', ['src', 'alt', 'width', 'height', 'hspace', 'vspace', 'border', 'isMap', 'useMap', 'lowsrc', 'name']),
    ('area', ['href', 'shape', 'coords', 'noHref', 'tabIndex', 'target', 'accessKey']),
    ('form', ['action', 'method', 'enctype', 'acceptCharset', 'target', 'name']),
    ('in', ['name', 'size', 'disabled', 'readOnly', 'tabIndex', 'src', 'alt', 'accept', 'accessKey', 'align']),
    ('sel', ['name', 'multiple', 'size', 'tabIndex', 'disabled']),
    ('opt', ['label', 'disabled', 'defaultSelected']),
    ('ta', ['rows', 'cols', 'name', 'disabled', 'readOnly', 'tabIndex']),
    ('btn', ['name', 'accessKey', 'tabIndex', 'disabled']),
    ('label', ['htmlFor', 'accessKey']),
    ('ul', ['compact']),
    ('ol', ['start', 'compact']),
    ('table', ['border', 'cellPadding', 'cellSpacing', 'bgColor', 'summary', 'width', 'align', 'frame', 'rules']),
    ('caption', ['align']),
    ('col', ['span', 'width', 'align', 'vAlign', 'ch', 'chOff']),
    ('tr', ['align', 'vAlign', 'bgColor']),
    ('td', ['colSpan', 'rowSpan', 'noWrap', 'abbr', 'headers', 'vAlign', 'axis', 'scope', 'bgColor', 'height']),
    ('td2', ['colSpan', 'rowSpan', 'noWrap', 'vAlign', 'width']),
    ('hr', ['noShade', 'size', 'width', 'align']),
    ('font', ['color', 'face', 'size']),
    ('iframe', ['src', 'name', 'frameBorder', 'scrolling', 'width', 'height', 'marginWidth', 'marginHeight',
                'longDesc', 'align']),
    ('obj', ['declare', 'codeType', 'width', 'height', 'standby', 'border', 'hspace', 'tabIndex', 'useMap']),
    ('script', ['src', 'defer', 'charset', 'event', 'htmlFor']),
    # Names, values, markup, URL parts and control states (not one attribute's reflection).
    ('div', ['tagName', 'nodeName', 'localName', 'nodeType', 'namespaceURI', 'innerHTML', 'outerHTML',
             'textContent']),
    ('a', ['protocol', 'host', 'hostname', 'pathname', 'port', 'search', 'hash']),
    ('in', ['value', 'defaultValue', 'type', 'maxLength']),
    ('cb', ['checked', 'defaultChecked', 'type']),
    ('sel', ['type', 'selectedIndex', 'value']),
    ('opt', ['selected', 'index', 'value']),
    ('ta', ['type', 'value', 'defaultValue']),
    ('btn', ['type', 'value']),
    # Values with character references read decoded; script values keep their "&".
    ('refs', ['title', 'className', 'lang', 'getAttribute("title")', 'getAttributeNS(null, "class")',
              'attributes.getNamedItem("title").value', 'getAttributeNode("lang").nodeValue',
              'setAttribute("data-x", "p&amp;q&copy=1") || e.getAttribute("data-x")',
              'setAttribute("title", "u&v") || e.title', "outerHTML"]),
    ('refa', ['href', 'getAttribute("href")', 'search',
              'setAttribute("href", "r?c=1&copy=2&amp;") || e.search', 'getAttribute("href")']),
    # A name without ";" before "=", a letter or a digit stays as written; at the end it is decoded.
    ('refq', ['href', 'getAttribute("href")', 'search', 'title', 'outerHTML']),
    ('title', ['text']),
    ('opt', ['text']),
    ('opt2', ['text']),
    ('script', ['text']),
    ('inline', ['text']),
]

# One statement a read (the fixture uses no array or object literals).
READ = "e = $id('%s'); v = e ? e.%s : 'no element'; print('%s.%s', typeof v, v);\n"

PRELUDE = ("<script>function $id(t) { return document.getElementById(t); }\n"
           "function print() { var p = document.createElement('pre'); p.className = 'out'; "
           "p.textContent = Array.prototype.join.call(arguments, ' '); document.body.appendChild(p); }</script>")


def png():
    """A 1x1 grey PNG."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 0, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(b'\x00\x80')) + chunk(b'IEND', b''))


# The files the page names, so that every load of it succeeds.
FILES = {'alt.html': b'<p>alt', 's.js': b'', 'd.bin': b'',
         'pic.png': png(), 'button.png': png()}


def script_text():
    return 'var e, v;\n' + ''.join(READ % (e, p, e, p) for e, ps in READS for p in ps)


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
        f.write(PAGE.replace('</body>', PRELUDE + '<script>' + script_text() + '</script></body>'))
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
        print('reflect_compare: chromium is not installed (tools/install-deps installs it): skipped')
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
    keys = ['%s.%s' % (e, p) for e, ps in READS for p in ps]
    agreed, failures = differences.compare(keys, ours, theirs, listed)
    print('reflect_compare: %d reads, %d agree, %d listed differences' % (len(keys), agreed, len(listed)))
    print('%d passed, %d failed' % (len(keys) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
