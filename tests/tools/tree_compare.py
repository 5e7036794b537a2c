"""Applies sequences of DOM tree edits (fragments, clone and import, the
attribute methods, character-data edits, normalize, createElement and
createTextNode) to a fixture page with qvjs --page and with headless
Chromium, and compares what each case read and the markup of each case's
container after the edits.

The page is served by nginx on loopback (tests/tools/events_compare.py's
configuration). Each case has a container <div id=c_NAME> holding its
own markup; its script edits that container and logs what the methods
answered ("E" and the DOMException code for an exception). The cases run
from a button's click handler, whose scope holds the document, so that
the document's factories are reached as D.el, D.text and so on; the
body's load handler clicks it. qvjs prints the logs with its print and
--dump-dom gives the markup; Chromium prints the logs into <pre
class="out"> elements and --dump-dom gives both.

Every difference must be in tests/data/bindings/tree_differences.txt
("case reason"); the run fails on an unlisted difference and on a listed
one that no longer differs.

    python3 tests/tools/tree_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium or nginx the run says so and exits 77 (skipped).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import differences  # noqa: E402
import events_compare as ec  # noqa: E402  (its nginx and dump helpers)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'tree_differences.txt')
SKIP = ec.SKIP
RUN_SECONDS = ec.RUN_SECONDS

# (name, container markup, script). The script sees C (the container), ID
# (the case's name), $c(x) (the element of id ID_x), lg(v) (logs v) and
# tr(f) (logs "ok" or "E" and the DOMException code f raised).
CASES = [
    ('append_fragment', '<p id=append_fragment_p>a</p>',
     "var f = D.frag(); f.appendChild(D.el('b')); f.appendChild(D.text('t')); f.appendChild(D.comment('c'));"
     " lg(C.appendChild(f) === f); lg(f.hasChildNodes()); lg(C.hasChildNodes());"
     " lg(C.appendChild(D.frag()) !== null);"),
    ('append_moves', '<p id=append_moves_p>a</p><i id=append_moves_i>i</i>',
     "lg($c('p').appendChild($c('i')) === $c('i')); lg($c('i').hasChildNodes());"),
    ('insert_before', '<p id=insert_before_p>a</p><i id=insert_before_i>i</i>',
     "var u = D.el('u'); lg(C.insertBefore(u, null) === u); C.insertBefore(D.text('x'), $c('p'));"
     " C.insertBefore($c('i'), $c('p')); var f = D.frag(); f.appendChild(D.el('s')); f.appendChild(D.el('q'));"
     " lg(C.insertBefore(f, $c('i')) === f);"),
    ('insert_bad_ref', '<p id=insert_bad_ref_p>a</p><i id=insert_bad_ref_i>i</i>',
     "tr(function () { $c('p').insertBefore(D.el('u'), $c('i')); });"),
    ('ancestor', '<p id=ancestor_p><i id=ancestor_i>i</i></p>',
     "tr(function () { $c('i').appendChild($c('p')); }); tr(function () { $c('p').appendChild($c('p')); });"),
    ('remove_child', '<p id=remove_child_p>a</p><i id=remove_child_i>i</i>',
     "var p = $c('p'); lg(C.removeChild(p) === p); lg(p.hasChildNodes()); C.appendChild(p);"),
    ('remove_non_child', '<p id=remove_non_child_p>a</p><i id=remove_non_child_i>i</i>',
     "tr(function () { $c('p').removeChild($c('i')); });"),
    ('replace_child', '<p id=replace_child_p>a</p><i id=replace_child_i>i</i>',
     "var p = $c('p'); lg(C.replaceChild(D.el('em'), p) === p); var f = D.frag(); f.appendChild(D.text('1'));"
     " f.appendChild(D.el('br')); lg(C.replaceChild(f, $c('i')) === $c('i')); C.appendChild(p);"),
    ('replace_non_child', '<p id=replace_non_child_p>a</p><i id=replace_non_child_i>i</i>',
     "tr(function () { $c('p').replaceChild(D.el('em'), $c('i')); });"),
    ('clone', '<p id=clone_p title=t class=k>a<b>b</b><!--x--></p>',
     "var p = $c('p'); var deep = p.cloneNode(true), flat = p.cloneNode(false); lg(deep !== p);"
     " lg(deep.hasChildNodes()); lg(flat.hasChildNodes()); lg(deep.getAttribute('title'));"
     " deep.setAttribute('title', 'u'); lg(p.getAttribute('title')); C.appendChild(deep); C.appendChild(flat);"),
    ('import', '<p id=import_p>a<b>b</b></p>',
     "var q = D.imp($c('p'), true), r = D.imp($c('p'), false); lg(q !== $c('p')); lg(q.hasChildNodes());"
     " lg(r.hasChildNodes()); C.appendChild(q); C.appendChild(r);"),
    ('import_invalid', '',
     "tr(function () { lg(D.imp(null, true)); }); tr(function () { lg(D.imp({}, true)); });"),
    ('attributes', '<p id=attributes_p title=T>a</p>',
     "var p = $c('p'); lg(p.getAttribute('title')); lg(p.getAttribute('TITLE')); lg(p.getAttribute('none'));"
     " p.setAttribute('data-x', 'v'); p.setAttribute('Lang', 'en'); lg(p.getAttribute('lang'));"
     " lg(p.hasAttribute('DATA-X')); p.removeAttribute('TITLE'); lg(p.getAttribute('title'));"
     " lg(p.hasAttribute('title')); p.removeAttribute('missing'); p.setAttribute('align', 'center');"
     " p.setAttribute('align', 'left'); lg(p.getAttribute('align'));"),
    ('attribute_values', '<p id=attribute_values_p>a</p>',
     "var p = $c('p'); p.setAttribute('title', 12); lg(typeof p.getAttribute('title'));"
     " p.setAttribute('dir', ''); lg('[' + p.getAttribute('dir') + ']');"
     " p.setAttribute('lang', 'a&b<\"c'); lg(p.getAttribute('lang'));"),
    ('char_data', '',
     "var t = D.text('abcdef'); C.appendChild(t); t.appendData('gh'); t.insertData(0, '<'); t.deleteData(1, 2);"
     " t.replaceData(0, 1, '[]'); lg(t.substringData(1, 3)); lg(t.substringData(2, 100)); tr(function () { t.substringData(9, 0); });"),
    ('char_data_ranges', '',
     "var t = D.text('abc'); C.appendChild(t); tr(function () { t.substringData(4, 1); });"
     " tr(function () { t.insertData(4, 'x'); }); tr(function () { t.deleteData(4, 1); });"
     " tr(function () { t.replaceData(-1, 1, 'x'); }); tr(function () { t.splitText(4); });"
     " tr(function () { t.insertData(3, '!'); }); tr(function () { t.deleteData(2, 10); });"),
    ('negative_count', '',
     "var t = D.text('abc'); C.appendChild(t); tr(function () { lg(t.substringData(1, -1)); });"
     " tr(function () { t.deleteData(1, -1); });"),
    ('unicode', '',
     "var t = D.text('h\\u00e9llo \\u65e5\\u672c\\u8a9e'); C.appendChild(t); lg(t.substringData(1, 1));"
     " lg(t.substringData(6, 2)); t.insertData(7, '\\u00fc'); t.deleteData(0, 2); t.replaceData(5, 1, '\\u00df');"
     " var n = t.splitText(4); lg(n.substringData(0, 2));"),
    ('comment_data', '',
     "var c = D.comment('abc'); C.appendChild(c); c.appendData('d'); c.insertData(1, '-x-'); lg(c.substringData(0, 3));"),
    ('split_text', '<p id=split_text_p>hello world</p>',
     "var p = $c('p'); var t = D.text('abcdef'); p.appendChild(t); var n = t.splitText(2); lg(n.substringData(0, 10));"
     " lg(t.substringData(0, 10)); var m = n.splitText(4); lg(m.substringData(0, 5));"),
    ('normalize', '<p id=normalize_p></p>',
     "var p = $c('p'), t = D.text('b'); p.appendChild(t); p.appendChild(D.text('c')); p.appendChild(D.el('i'));"
     " p.appendChild(D.text('d')); p.appendChild(D.text('e')); lg(t.substringData(0, 9)); C.normalize();"
     " lg(t.substringData(0, 9)); lg(p.hasChildNodes());"),
    ('create_element', '',
     "var e = D.el('SPAN'); e.appendChild(D.text('s')); C.appendChild(e); tr(function () { D.el('1x'); });"
     " tr(function () { D.el(''); }); var i = D.el('input'); i.setAttribute('type', 'checkbox'); C.appendChild(i);"),
    ('contains', '<p id=contains_p><b id=contains_b>b</b></p><i id=contains_i>i</i>',
     "var p = $c('p'); lg(p.contains(p)); lg(p.contains($c('b'))); lg(C.contains($c('b'))); lg(p.contains($c('i')));"
     " lg($c('b').contains(p)); lg(p.contains(null)); tr(function () { lg(p.contains(D.text('t'))); });"),
    ('has_attributes', '<p id=has_attributes_p>a</p><b>b</b>',
     "var b = D.el('b'); lg(b.hasAttributes()); lg($c('p').hasAttributes()); b.setAttribute('title', 'x');"
     " lg(b.hasAttributes()); b.removeAttribute('title'); lg(b.hasAttributes());"),
    ('insert_row', '<table id=insert_row_t><tbody id=insert_row_b><tr><td>1</td></tr><tr><td>2</td></tr>'
     '<tr><td>3</td></tr></tbody></table>',
     "var t = $c('t'); tr(function () { t.insertRow(5); }); tr(function () { t.insertRow(-2); });"
     " var r = t.insertRow(-1); r.appendChild(D.text('last')); r = t.insertRow(4); r.appendChild(D.text('end'));"
     " r = t.insertRow(0); r.appendChild(D.text('first')); r = $c('b').insertRow(1); r.appendChild(D.text('second'));"),
    ('insert_row_tail', '<table id=insert_row_tail_t><tbody><tr><td>1</td></tr></tbody><caption>c</caption></table>',
     "var t = $c('t'); t.insertRow(-1).appendChild(D.text('after')); lg(t.rows.length);"),
    ('insert_cell', '<table><tbody><tr id=insert_cell_r><td>1</td><th>2</th></tr></tbody></table>',
     "var r = $c('r'); r.insertCell(1).appendChild(D.text('a')); r.insertCell(-1).appendChild(D.text('z'));"
     " tr(function () { r.insertCell(9); }); r.insertCell(4).appendChild(D.text('e')); r.insertCell(0);"),
    ('attributes_ns', '<p id=attributes_ns_p title=T>a</p>',
     "var p = $c('p'), X = 'http://example.org/x'; lg('[' + p.getAttributeNS(null, 'none') + ']');"
     " lg(p.getAttributeNS(null, 'title')); lg(p.hasAttributeNS(null, 'title')); lg(p.hasAttributeNS(X, 'title'));"
     " p.setAttributeNS(X, 'x:k', 'v'); lg(p.getAttributeNS(X, 'k')); lg(p.hasAttributeNS(X, 'k'));"
     " lg('[' + p.getAttributeNS(null, 'k') + ']'); tr(function () { p.setAttributeNS(null, 'y:k', 'v'); });"
     " p.setAttributeNS(null, 'plain', 'w'); lg(p.getAttribute('plain')); p.removeAttributeNS(null, 'title');"
     " lg(p.hasAttribute('title')); p.removeAttributeNS(X, 'k'); lg(p.hasAttributeNS(X, 'k'));"),
    ('attribute_nodes_ns', '<p id=attribute_nodes_ns_p title=T>a</p>',
     "var p = $c('p'), X = 'http://example.org/x', Y = 'urn:y'; p.setAttributeNS(X, 'x:k', 'v');"
     " var m = p.attributes; lg(m.length); var n = p.getAttributeNodeNS(X, 'k'); lg(n.name); lg(n.value);"
     " lg(m.getNamedItemNS(X, 'k') === n); lg(p.getAttributeNodeNS(null, 'k')); lg(p.getAttributeNodeNS(Y, 'k'));"
     " lg(m.getNamedItemNS(null, 'title') === p.getAttributeNode('title')); lg(m.getNamedItemNS('', 'title') !== null);"
     " p.setAttributeNS(X, 'x:k', 'w'); lg(n.value); lg(m.length); p.setAttributeNS(Y, 'y:k', 'z'); lg(m.length);"
     " lg(p.getAttributeNodeNS(Y, 'k').value); var r = m.removeNamedItemNS(X, 'k'); lg(r === n); lg(r.value);"
     " lg(m.length); lg(p.hasAttributeNS(X, 'k')); lg(p.getAttributeNS(Y, 'k'));"
     " tr(function () { m.removeNamedItemNS(X, 'k'); }); p.setAttributeNS(X, 'x:j', '1'); lg(m.length);"
     " p.removeAttributeNS(X, 'j'); lg(m.length); lg(m.getNamedItemNS(X, 'j')); p.removeAttributeNS(Y, 'k');"
     " p.removeAttribute('id'); lg(p.hasAttributes()); m.removeNamedItemNS(null, 'title'); lg(p.hasAttributes());"
     " lg(m.length); lg(p.hasAttribute('title'));"),
    ('attribute_ns_before_map', '<p id=attribute_ns_before_map_p>a</p>',
     "var p = $c('p'), X = 'http://example.org/x'; p.setAttributeNS(X, 'x:k', 'v'); p.setAttributeNS(X, 'x:j', 'u');"
     " p.removeAttributeNS(X, 'j'); lg(p.attributes.length); lg(p.getAttributeNodeNS(X, 'k').value);"
     " lg(p.getAttributeNodeNS(X, 'j')); lg(p.attributes.getNamedItemNS(X, 'k').name); p.removeAttributeNS(X, 'k');"
     " lg(p.attributes.length);"),
    ('char_data_props', '<p id=char_data_props_p>ab<!--comment--></p>',
     "var p = $c('p'), t = p.firstChild, c = p.lastChild; lg(t.length); lg(t.data); lg(c.length); lg(c.data);"
     " t.data = 'h\\u00e9llo \\u65e5\\u672c'; lg(t.length); lg(t.data); lg(t.nodeValue); c.data = 12; lg(c.data);"
     " lg(c.length); t.length = 1; lg(t.length); var e = D.text(''); lg(e.length); e.data = 'xyz'; lg(e.length);"
     " var a = p.getAttributeNode('id'); lg(a.name); lg(a.value); a.name = 'other'; lg(a.name);"
     " p.setAttributeNS('urn:x', 'q:k', 'v'); lg(p.getAttributeNodeNS('urn:x', 'k').name);"
     " p.removeAttributeNS('urn:x', 'k'); var i = D.el('input'); i.name = 'n'; lg(i.name); lg(i.getAttribute('name'));"
     " var o = D.el('object'); o.setAttribute('data', 'u'); lg(typeof o.data);"),
    ('object_data', '',
     "var o = D.el('object'); o.data = 'u'; lg(o.getAttribute('data'));"),
    ('create_element_ns', '',
     "var H = 'http://www.w3.org/1999/xhtml'; var e = D.elNS(H, 'b'); e.appendChild(D.text('b')); C.appendChild(e);"
     " tr(function () { D.elNS(null, 'x:b'); }); tr(function () { D.elNS('urn:x', 'xml:b'); });"
     " tr(function () { D.elNS(H, 'xmlns'); });"),
    # Many runs: the joining goes on over several calls of the document's step.
    ('normalize_many', '',
     "var firsts = []; for (var i = 0; i < 400; i++) { var a = D.text('a' + i); firsts.push(a); C.appendChild(a);"
     " C.appendChild(D.text('b')); C.appendChild(D.text('c')); C.appendChild(D.el('i')); } C.normalize();"
     " var joined = 0; for (var i = 0; i < firsts.length; i++) if (firsts[i].substringData(0, 20) == 'a' + i + 'bc')"
     " joined++; lg(joined);"),
    ('select_add', '<select id=select_add_s multiple><option id=select_add_a>a</option><option>b</option></select>'
     '<i id=select_add_x>x</i>',
     "var s = $c('s'); function o(t) { var e = D.el('option'); e.appendChild(D.text(t)); return e; }"
     " lg(s.add(o('1'), null)); s.add(o('2'), $c('a')); s.add(o('3'), 1); s.add(o('4'), 99); s.add(o('5'));"
     " tr(function () { s.add(o('6'), $c('x')); }); var g = D.el('optgroup'); s.add(g, 0);"),
    ('select_add_other', '<select id=select_add_other_s><option>a</option></select>',
     "var s = $c('s'); tr(function () { lg(s.add(D.el('p'), null)); });"),
    ('select_remove', '<select id=select_remove_s multiple><option>0</option><option>1</option><option>2</option>'
     '<option>3</option><option>4</option><option>5</option></select>',
     "var s = $c('s'); s.remove('1'); s.remove(1.9); s.remove(' 2'); s.remove(-1); s.remove(9); lg(s.remove(0));"),
    ('select_remove_text', '<select id=select_remove_text_s multiple><option>0</option><option>1</option></select>',
     "$c('s').remove('x');"),
    ('handler_attribute', '<input type=button id=handler_attribute_i value=i>',
     "var i = $c('i'); i.setAttribute('onclick', 'glog(1)'); lg(typeof i.onclick); lg(i.getAttribute('onclick'));"),
    # The markup writer: values with the markup characters, parsed (kept
    # with their references) and set by a script, and a prefixed name.
    ('attribute_markup', '<p id=attribute_markup_p title="a&amp;b&lt;c&gt;d&quot;e&#65;">a</p>',
     "var p = $c('p'); p.setAttributeNS('urn:x', 'x:k', 'v&w'); p.setAttribute('lang', 'a&b<\"c>');"
     " lg(p.outerHTML); var q = D.el('i'); q.innerHTML = p.outerHTML; lg(q.innerHTML === p.outerHTML);"
     " lg(q.firstChild.attributes.length);"),
    ('missing_args', '<p id=missing_args_p>a</p>',
     "tr(function () { lg(C.appendChild()); }); tr(function () { lg(C.removeChild(null)); });"
     " tr(function () { lg($c('p').getAttribute()); });"),
]


# Run by an inline script while the page is parsed (no factories: copies
# of parsed nodes), inside a still open element.
WHILE_PARSED = ("var p = $c('p'), q = p.cloneNode(true); q.setAttribute('title', 'u'); C.appendChild(q);"
                " C.insertBefore(p.cloneNode(false), p); lg(C.removeChild(p) === p); q.appendChild(p);"
                " var open = $id('while_parsed_open'); lg(open.hasChildNodes()); open.appendChild(p.cloneNode(true));")


def case_script(name, body, factories='D'):
    return ("L['%s'] = ''; (function (C, ID, D) { function lg(v) { L[ID] += v + ' '; }"
            " function $c(x) { return $id(ID + '_' + x); }"
            " function tr(f) { try { f(); lg('ok'); } catch (x) { lg('E' + x.code); } }"
            " try { %s } catch (x) { lg('threw ' + x.code + ' ' + x.message); } })($id('c_%s'), '%s', %s);\n"
            % (name, body, name, name, factories))


# The document's factories, reached through the handler's scope.
FACTORIES = ("var D = {el: function (n) { return createElement(n); }, text: function (t) { return createTextNode(t); },"
             " comment: function (t) { return createComment(t); }, frag: function () { return createDocumentFragment(); },"
             " imp: function (n, d) { return importNode(n, d); },"
             " elNS: function (n, q) { return createElementNS(n, q); }}; runCases(D);")


def page(prelude='', on_load=''):
    parts = ['<html><head><meta charset="utf-8"></head><body onload="$id(\'go\').click(); ' + on_load + '">',
             prelude, '<script>var L = {};</script>\n']
    for name, markup, _ in CASES:
        parts.append('<div id=c_%s>%s</div><hr id=e_%s>\n' % (name, markup, name))
    parts.append('<div id=c_while_parsed><p id=while_parsed_p title=t>a</p></div><hr id=e_while_parsed>\n'
                 '<div id=while_parsed_open><script>' + case_script('while_parsed', WHILE_PARSED, 'null') +
                 '</script></div>\n')
    parts.append('<input type=button id=go value=go onclick="%s">\n' % FACTORIES)
    parts.append('<script>function runCases(D) {\n' + ''.join(case_script(n, b) for n, _, b in CASES) + '}</script>')
    return ''.join(parts) + '</body></html>\n'


def print_text():
    return ''.join("print('%s', L['%s']);\n" % (name, name) for name in case_names())


PRELUDE = ("<script>function $id(t) { return document.getElementById(t); }\n"
           "function print() { var p = document.createElement('pre'); p.className = 'out'; "
           "p.textContent = Array.prototype.join.call(arguments, ' '); document.body.appendChild(p); }</script>")


def case_names():
    return [name for name, _, _ in CASES] + ['while_parsed']


def containers(markup):
    """Each case's container markup after the edits, by name."""
    out = {}
    for name in case_names():
        m = re.search(r'<div id="c_%s">(.*?)</div><hr id="e_%s">' % (name, name), markup, re.S)
        out[name] = m.group(1) if m else '<no container>'
    return out


def run_qvjs(qvjs, folder, base):
    with open(os.path.join(folder, 'root', 'page.html'), 'w', encoding='utf-8') as f:
        f.write(page())
    script = os.path.join(folder, 'print.js')
    with open(script, 'w', encoding='ascii') as f:
        f.write(print_text())
    result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + 'page.html', '--dump-dom',
                             script], capture_output=True, text=True, timeout=RUN_SECONDS + 30)
    if result.returncode != 0:
        sys.exit('qvjs failed (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    lines = result.stdout.splitlines()
    count = len(case_names())
    return differences.lines_by_key(lines[:count], strip=True), containers('\n'.join(lines[count:]))


def run_chromium(chromium, folder, base):
    with open(os.path.join(folder, 'root', 'chromium.html'), 'w', encoding='utf-8') as f:
        f.write(page(PRELUDE + '<script>function printAll() {\n' + print_text() + '}</script>',
                     'setTimeout(printAll, 0);'))
    result = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu', '--virtual-time-budget=10000',
                             '--user-data-dir=' + os.path.join(folder, 'profile'), '--dump-dom', base + 'chromium.html'],
                            capture_output=True, text=True, timeout=RUN_SECONDS,
                            env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, 'profile'),
                                     XDG_CACHE_HOME=os.path.join(folder, 'profile')))
    lines = ec.dumped_lines(result.stdout)
    if not lines:
        sys.exit('chromium printed nothing (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(lines, strip=True), containers(result.stdout)


# Character-data edits in documents of other charsets: offsets and counts
# are characters. Each case starts from a text and applies the operations
# in order; Python applies the same to the decoded text and gives the
# expected lines. ('sub', offset, count) and ('split', offset) log what
# they give; 'split' goes on with the head.
# ('len',) and ('data',) log the node's length and data; ('set', text)
# assigns its data.
# Two-byte, one-byte (half-width katakana in Shift_JIS) and ASCII characters.
CHARSET_TEXT = '\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8abc\uff71'
CHARSET_CASES = [
    ('sub', [('sub', 0, 2), ('sub', 3, 4), ('sub', 8, 5), ('sub', 11, 0)]),
    ('edit', [('append', '\u5f8c'), ('insert', 2, '\u524d'), ('delete', 0, 1), ('replace', 3, 2, 'xy\u3042'),
              ('sub', 0, 20)]),
    ('split', [('split', 3), ('sub', 0, 9), ('split', 1), ('sub', 0, 9)]),
    ('ends', [('insert', 11, '!'), ('delete', 11, 5), ('replace', 0, 0, '\u3044'), ('sub', 0, 20)]),
    ('past', [('sub', 12, 1), ('sub', 13, 0), ('insert', 13, 'x'), ('delete', 13, 1), ('replace', 13, 0, 'x'),
              ('split', 13), ('insert', 12, 'x'), ('split', 12), ('sub', 0, 20)]),
    ('props', [('len',), ('data',), ('append', '\u5f8c'), ('len',), ('set', '\uff71\u3042b'), ('len',), ('data',),
               ('sub', 1, 1), ('split', 1), ('len',), ('data',), ('set', ''), ('len',), ('data',)]),
]
CHARSETS = [('utf-8', 'utf-8'), ('shift_jis', 'shift_jis')]


def expected_charset_lines():
    out = []
    for name, ops in CHARSET_CASES:
        text, log = CHARSET_TEXT, []
        for op in ops:
            kind, args = op[0], op[1:]
            offset = args[0] if args else 0
            if kind in ('sub', 'insert', 'delete', 'replace', 'split') and offset > len(text):
                log.append('E1')
                continue
            if kind == 'sub':
                log.append('[' + text[offset:offset + args[1]] + ']')
            elif kind == 'len':
                log.append(str(len(text)))
            elif kind == 'data':
                log.append('[' + text + ']')
            elif kind == 'set':
                text = args[0]
            elif kind == 'append':
                text += args[0]
            elif kind == 'insert':
                text = text[:offset] + args[1] + text[offset:]
            elif kind == 'delete':
                text = text[:offset] + text[offset + args[1]:]
            elif kind == 'replace':
                text = text[:offset] + args[2] + text[offset + args[1]:]
            elif kind == 'split':
                log.append('[' + text[offset:] + ']')
                text = text[:offset]
        out.append('%s %s' % (name, ' '.join(log)))
    return out


def js_string(text):
    return "'" + text.replace('\\', '\\\\').replace("'", "\\'") + "'"


def charset_page(charset):
    calls = {'sub': "lg('[' + t.substringData(%d, %d) + ']');", 'append': 't.appendData(%s);',
             'insert': 't.insertData(%d, %s);', 'delete': 't.deleteData(%d, %d);',
             'replace': 't.replaceData(%d, %d, %s);', 'split': "lg('[' + t.splitText(%d).substringData(0, 99) + ']');",
             'len': 'lg(t.length);', 'data': "lg('[' + t.data + ']');", 'set': 't.data = %s;'}
    script = ['var L = [];\nfunction runCases(D) {\n']
    for name, ops in CHARSET_CASES:
        body = []
        for op in ops:
            args = tuple(js_string(a) if isinstance(a, str) else a for a in op[1:])
            body.append('tr(function () { %s });' % (calls[op[0]] % args))
        script.append("(function () { var log = []; function lg(v) { log.push(v); }"
                      " function tr(f) { try { f(); } catch (x) { lg('E' + x.code); } }"
                      " var t = D.text(%s); $id('box').appendChild(t); %s L.push('%s ' + log.join(' ')); })();\n"
                      % (js_string(CHARSET_TEXT), ' '.join(body), name))
    script.append('}\n')
    return ('<html><head><meta charset="%s"></head><body onload="$id(\'go\').click()"><div id=box></div>'
            '<input type=button id=go value=go onclick="runCases({text: function (t) { return createTextNode(t); }})">'
            '<script>%s</script></body></html>\n' % (charset, ''.join(script)))


def run_charset_cases(qvjs, folder, base):
    """Failures of the character-data cases in each charset (qvjs against Python)."""
    failures = 0
    want = expected_charset_lines()
    for label, codec in CHARSETS:
        name = 'chars_%s.html' % label
        with open(os.path.join(folder, 'root', name), 'wb') as f:
            f.write(charset_page(label).encode(codec))
        script = os.path.join(folder, 'chars.js')
        with open(script, 'w', encoding='ascii') as f:
            f.write("for (var i = 0; i < L.length; i++) print(L[i]);\n")
        result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + name, script],
                                capture_output=True, timeout=RUN_SECONDS + 30)
        if result.returncode != 0:
            sys.exit('qvjs failed (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
        # print writes UTF-8 whatever the page's charset.
        got = result.stdout.decode('utf-8', errors='replace').splitlines()
        for i, line in enumerate(want):
            have = got[i] if i < len(got) else '<not printed>'
            if have == line:
                print('agrees with python (%s): %s' % (label, line))
            else:
                print('differs from python (%s):\n  qvjs:   %s\n  python: %s' % (label, have, line))
                failures += 1
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    args = parser.parse_args()
    if not args.chromium:
        print('tree_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    if not os.access(ec.NGINX, os.X_OK):
        print('tree_compare: nginx is not installed: skipped')
        return SKIP
    with tempfile.TemporaryDirectory() as folder:
        started = ec.start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        try:
            ours = run_qvjs(args.qvjs, folder, base)
            theirs = run_chromium(args.chromium, folder, base)
            charset_failures = run_charset_cases(args.qvjs, folder, base)
        finally:
            process.terminate()
            process.wait()
    names = case_names()
    # Two rows per case: what the script logged, and the container's markup.
    keys = ['%s.%s' % (n, k) for n in names for k in ('log', 'tree')]
    def rows(found):
        out = {'%s.log' % n: found[0].get(n, '<not printed>') for n in names}
        out.update({'%s.tree' % n: found[1][n] for n in names})
        return out
    _, failures = differences.compare(keys, rows(ours), rows(theirs), differences.read_list(LIST))
    failures += charset_failures
    print('%d rows, %d failed' % (2 * len(names) + len(CHARSETS) * len(CHARSET_CASES), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
