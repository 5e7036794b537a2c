"""Sets innerHTML, outerHTML and insertAdjacentHTML markup on table parts,
selects, optgroups and ordinary elements of a fixture page with qvjs --page
and with headless Chromium, and compares what each case logged (row, cell
and option counts, the markup read back) and the markup of each case's
container afterwards: markup is parsed in the context of the element that
receives it, so rows, cells and options are kept.

The page, its nginx server on loopback and the runs are those of
tests/tools/tree_compare.py with this file's cases in place of its own.
Every difference must be in tests/data/bindings/inner_html_differences.txt
("case.log" or "case.tree", then the reason); the run fails on an unlisted
difference and on a listed one that no longer differs.

    python3 tests/tools/inner_html_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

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

LIST = os.path.join(tc.ROOT, 'tests', 'data', 'bindings', 'inner_html_differences.txt')

# (name, container markup, script), as in tree_compare.py: C the container,
# $c(x) the element of id NAME_x, lg(v) logs, tr(f) logs "ok" or "E" and the
# exception's code.
CASES = [
    ('table_rows', '<table id=table_rows_t><tr><td>old</td></tr></table>',
     "var t = $c('t'); t.innerHTML = '<tr><td>3</td><td>4</td></tr><tr><td>5</td></tr>';"
     " lg(t.rows.length); lg(t.tBodies.length); lg(t.rows[0].cells.length); lg(t.rows[1].cells[0].innerHTML);"
     " lg(t.innerHTML);"),
    ('table_parts', '<table id=table_parts_t></table>',
     "var t = $c('t'); t.innerHTML = '<caption>c</caption><colgroup><col span=2></colgroup>"
     "<thead><tr><th>h</th></tr></thead><tbody><tr><td>1</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot>';"
     " lg(t.rows.length); lg(t.tBodies.length); lg(t.caption.innerHTML); lg(t.tHead.rows.length);"
     " lg(t.tFoot.rows[0].cells[0].innerHTML);"),
    ('table_cell_alone', '<table id=table_cell_alone_t></table>',
     "var t = $c('t'); t.innerHTML = '<td>a</td><td>b</td>'; lg(t.rows.length); lg(t.rows[0].cells.length);"),
    ('table_cell_content', '<table id=table_cell_content_t></table>',
     "var t = $c('t'); t.innerHTML = '<tr><td><b>bold</b> <select><option>o</select> text</td></tr>';"
     " lg(t.rows[0].cells[0].childNodes.length);"),
    ('table_nested', '<table id=table_nested_t></table>',
     "var t = $c('t'); t.innerHTML = '<tr><td><table><tr><td>in</td></tr></table></td><td>2</td></tr>';"
     " lg(t.rows.length); lg(t.rows[0].cells.length);"),
    ('table_white_space', '<table id=table_white_space_t></table>',
     "var t = $c('t'); t.innerHTML = '\\n  <tr><td>1</td></tr>\\n  <tr><td>2</td></tr>\\n'; lg(t.rows.length);"
     " lg(t.rows[1].cells[0].innerHTML);"),
    ('tbody_rows', '<table><tbody id=tbody_rows_b><tr><td>old</td></tr></tbody></table>',
     "var b = $c('b'); b.innerHTML = '<tr><td>a</td></tr><tr><td>b</td><td>c</td></tr>'; lg(b.rows.length);"
     " lg(b.rows[1].cells.length);"),
    ('tbody_cell_alone', '<table><tbody id=tbody_cell_alone_b></tbody></table>',
     "var b = $c('b'); b.innerHTML = '<td>x</td><td>y</td>'; lg(b.rows.length); lg(b.rows[0].cells.length);"),
    ('thead_rows', '<table><thead id=thead_rows_h></thead><tbody><tr><td>body</td></tr></tbody></table>',
     "var h = $c('h'); h.innerHTML = '<tr><th>one</th><th>two</th></tr>'; lg(h.rows.length);"
     " lg(h.parentNode.tHead === h);"),
    ('tfoot_rows', '<table><tfoot id=tfoot_rows_f></tfoot></table>',
     "var f = $c('f'); f.innerHTML = '<tr><td>sum</td></tr>'; lg(f.rows.length);"),
    ('tr_cells', '<table><tr id=tr_cells_r><td>old</td></tr></table>',
     "var r = $c('r'); r.innerHTML = '<td>1</td><th>2</th><td>3'; lg(r.cells.length);"
     " lg(r.cells[2].innerHTML); lg(r.innerHTML);"),
    ('tr_outer', '<table><tbody id=tr_outer_b><tr id=tr_outer_r><td>old</td></tr></tbody></table>',
     "$c('r').outerHTML = '<tr><td>n1</td></tr><tr><td>n2</td></tr>'; lg($c('b').rows.length);"),
    ('tbody_adjacent', '<table id=tbody_adjacent_t><tbody id=tbody_adjacent_b><tr><td>1</td></tr></tbody></table>',
     "var b = $c('b'); b.insertAdjacentHTML('beforeEnd', '<tr><td>2</td></tr>');"
     " b.insertAdjacentHTML('afterBegin', '<tr><td>0</td></tr>');"
     " $c('t').insertAdjacentHTML('beforeEnd', '<tr><td>3</td></tr>'); lg($c('t').rows.length);"),
    ('colgroup_cols', '<table><colgroup id=colgroup_cols_g></colgroup><tr><td>1</td><td>2</td></tr></table>',
     "var g = $c('g'); g.innerHTML = '<col span=1><col>'; lg(g.childNodes.length);"),
    ('select_options', '<select id=select_options_s><option>old</option></select>',
     "var s = $c('s'); s.innerHTML = '<option value=a>A</option><option value=b selected>B</option>"
     "<option value=c>C</option>'; lg(s.options.length); lg(s.selectedIndex); lg(s.value);"
     " lg(s.options[2].text); lg(s.innerHTML);"),
    ('select_unclosed', '<select id=select_unclosed_s></select>',
     "var s = $c('s'); s.innerHTML = '<option>1<option>2<optgroup label=g><option>3<option>4';"
     " lg(s.options.length); lg(s.childNodes.length); lg(s.options[3].parentNode.label);"),
    ('select_text', '<select id=select_text_s></select>',
     "var s = $c('s'); s.innerHTML = 'before<option>1</option> between <option>2</option>'; lg(s.options.length);"
     " lg(s.options[1].text);"),
    ('select_outer', '<select id=select_outer_s><option id=select_outer_o>old</option></select>',
     "$c('o').outerHTML = '<option>x</option><option>y</option>'; lg($c('s').options.length);"),
    ('optgroup_options', '<select id=optgroup_options_s><optgroup id=optgroup_options_g label=g></optgroup></select>',
     "var g = $c('g'); g.innerHTML = '<option>x</option><option>y</option>'; lg($c('s').options.length);"
     " lg(g.childNodes.length);"),
    ('option_text', '<select id=option_text_s><option id=option_text_o>old</option></select>',
     "var o = $c('o'); o.innerHTML = 'new &amp; text'; lg(o.text); lg($c('s').options.length);"),
    # Tags that would close or repeat the context element.
    ('table_end_tag', '<table id=table_end_tag_t></table>',
     "var t = $c('t'); t.innerHTML = '<tr><td>1</td></tr></table><p>after</p>'; lg(t.rows.length);"
     " lg(t.childNodes.length);"),
    ('tr_row_again', '<table><tr id=tr_row_again_r></tr></table>',
     "var r = $c('r'); r.innerHTML = '<td>1</td><tr><td>2</td></tr>'; lg(r.cells.length);"),
    ('tbody_again', '<table><tbody id=tbody_again_b></tbody></table>',
     "var b = $c('b'); b.innerHTML = '<tbody><tr><td>1</td></tr></tbody>'; lg(b.rows.length);"),
    ('select_again', '<select id=select_again_s></select>',
     "var s = $c('s'); s.innerHTML = '<select><option>a</option></select><option>b</option>'; lg(s.options.length);"),
    ('div_table_markup', '<div id=div_table_markup_d>old</div>',
     "var d = $c('d'); d.innerHTML = '<p>a<b>b</b></p><tr><td>t</td></tr><option>o</option>';"
     " lg(d.childNodes.length); lg(d.innerHTML);"),
    ('div_whole_table', '<div id=div_whole_table_d></div>',
     "var d = $c('d'); d.innerHTML = '<table><tr><td>1</td></tr></table><select><option>s</select>';"
     " lg(d.firstChild.rows.length); lg(d.lastChild.options.length);"),
    ('td_markup', '<table><tr><td id=td_markup_c>old</td></tr></table>',
     "var c = $c('c'); c.innerHTML = '<b>x</b><td>y</td>z'; lg(c.childNodes.length); lg(c.innerHTML);"),
    ('table_text', '<table id=table_text_t></table>',
     "var t = $c('t'); t.innerText = 'plain <tr>'; lg(t.rows.length); lg(t.childNodes.length);"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--verbose', action='store_true')
    args = parser.parse_args()
    if not args.chromium:
        print('inner_html_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return tc.SKIP
    if not os.access(ec.NGINX, os.X_OK):
        print('inner_html_compare: nginx is not installed: skipped')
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
    _, failures = differences.compare(keys, rows(ours), rows(theirs), differences.read_list(LIST), args.verbose)
    print('%d rows, %d failed' % (len(keys), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
