"""Applies insertAdjacentHTML, insertAdjacentText and insertAdjacentElement
at the four positions to a fixture page with qvjs --page and with headless
Chromium, and compares what each case logged and the markup of each case's
container afterwards.

The page, its nginx server on loopback and the runs are those of
tests/tools/tree_compare.py with this file's cases in place of its own.
Every difference must be in tests/data/bindings/adjacent_differences.txt
("case reason"); the run fails on an unlisted difference and on a listed
one that no longer differs.

    python3 tests/tools/adjacent_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium or nginx the run says so and exits 77 (skipped).
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import differences  # noqa: E402
import events_compare as ec  # noqa: E402
import tree_compare as tc  # noqa: E402

LIST = os.path.join(tc.ROOT, 'tests', 'data', 'bindings', 'adjacent_differences.txt')

# (name, container markup, script), as in tree_compare.py: C the container,
# $c(x) the element of id NAME_x, lg(v) logs, tr(f) logs "ok" or "E" and the
# exception's code, D.el / D.text / D.frag the document's factories.
CASES = [
    ('html_positions', '<p id=html_positions_p>p</p>',
     "var P = $c('p'); lg(P.insertAdjacentHTML('beforeBegin', '<i>1</i>'));"
     " P.insertAdjacentHTML('afterBegin', '<b>2</b>x'); P.insertAdjacentHTML('beforeEnd', 'y<u>3</u>');"
     " P.insertAdjacentHTML('afterEnd', '<s>4</s><!--c-->'); lg(C.childNodes.length); lg(P.childNodes.length);"),
    ('html_unclosed', '<div id=html_unclosed_d>d</div>',
     "$c('d').insertAdjacentHTML('beforeEnd', '<p>one<p>two<b>bold'); lg($c('d').childNodes.length);"),
    ('text_positions', '<p id=text_positions_p>p</p>',
     "var P = $c('p'); lg(P.insertAdjacentText('beforeBegin', '<i>1</i>'));"
     " P.insertAdjacentText('afterBegin', 'a & b'); P.insertAdjacentText('beforeEnd', '<!--c-->');"
     " P.insertAdjacentText('afterEnd', '&amp;'); lg(P.firstChild.nodeValue); lg(C.childNodes.length);"),
    ('element_positions', '<p id=element_positions_p>p</p>',
     "var P = $c('p'), n = ['beforeBegin', 'afterBegin', 'beforeEnd', 'afterEnd'];"
     " for (var i = 0; i < 4; i++) { var e = D.el('em'); e.appendChild(D.text(n[i]));"
     " lg(P.insertAdjacentElement(n[i], e) === e); }"),
    ('element_moves', '<b id=element_moves_a>a</b><i id=element_moves_b>b</i><u id=element_moves_c>c</u>',
     "var a = $c('a'), b = $c('b'), c = $c('c'); lg(a.insertAdjacentElement('afterEnd', b) === b);"
     " lg(a.insertAdjacentElement('beforeBegin', c) === c); lg(b.insertAdjacentElement('afterBegin', a) === a);"),
    ('position_case', '<p id=position_case_p></p>',
     "var P = $c('p'); P.insertAdjacentHTML('BEFOREEND', '1'); P.insertAdjacentText('beforeend', '2');"
     " P.insertAdjacentHTML('bEfOrEeNd', '3'); P.insertAdjacentElement('AFTERBEGIN', D.el('hr'));"
     " tr(function () { P.insertAdjacentHTML('before', 'x'); });"
     " tr(function () { P.insertAdjacentHTML('beforeEnd ', 'x'); });"
     " tr(function () { P.insertAdjacentText('', 'x'); });"
     " tr(function () { P.insertAdjacentElement('beforeEndx', D.el('br')); });"),
    ('empty_after_begin', '<p id=empty_after_begin_p></p><p id=empty_after_begin_q></p>',
     "$c('p').insertAdjacentHTML('afterBegin', '<b>x</b>y'); $c('q').insertAdjacentHTML('beforeEnd', '<b>x</b>y');"
     " lg($c('p').innerHTML == $c('q').innerHTML);"),
    ('element_null', '<p id=element_null_p>p</p>',
     "var P = $c('p'); tr(function () { lg(P.insertAdjacentElement('beforeEnd', null)); });"
     " tr(function () { lg(P.insertAdjacentElement('beforeEnd', {})); });"),
    ('element_into_itself', '<p id=element_into_itself_p><b id=element_into_itself_b>b</b></p>',
     "var P = $c('p'); tr(function () { P.insertAdjacentElement('afterBegin', P); });"
     " tr(function () { $c('b').insertAdjacentElement('afterEnd', P); });"),
    ('element_fragment', '<p id=element_fragment_p>p</p>',
     "var f = D.frag(); f.appendChild(D.el('i')); f.appendChild(D.text('t'));"
     " tr(function () { $c('p').insertAdjacentElement('afterEnd', f); });"),
    ('without_parent', '<p id=without_parent_p>p</p>',
     "var e = D.el('div'); tr(function () { e.insertAdjacentHTML('beforeBegin', '<b>x</b>'); });"
     " tr(function () { e.insertAdjacentHTML('afterBegin', '<b>x</b>'); }); lg(e.innerHTML);"
     " lg(e.insertAdjacentElement('afterEnd', D.el('i')));"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    args = parser.parse_args()
    if not args.chromium:
        print('adjacent_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return tc.SKIP
    if not os.access(ec.NGINX, os.X_OK):
        print('adjacent_compare: nginx is not installed: skipped')
        return tc.SKIP
    tc.CASES = CASES
    names = [name for name, _, _ in CASES]
    with tempfile.TemporaryDirectory() as folder:
        started = ec.start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        try:
            ours = tc.run_qvjs(args.qvjs, folder, base)
            theirs = tc.run_chromium(args.chromium, folder, base)
        finally:
            process.terminate()
            process.wait()
    keys = ['%s.%s' % (n, k) for n in names for k in ('log', 'tree')]

    def rows(found):
        out = {'%s.log' % n: found[0].get(n, '<not printed>') for n in names}
        out.update({'%s.tree' % n: found[1][n] for n in names})
        return out
    _, failures = differences.compare(keys, rows(ours), rows(theirs), differences.read_list(LIST))
    print('%d rows, %d failed' % (len(keys), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
