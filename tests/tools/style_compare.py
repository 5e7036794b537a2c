"""Assigns style properties through element.style on a fixture page, in
qvjs --page and in headless Chromium, and compares the style attributes
both write.

Each case is one element with a starting style attribute and a list of
assignments; the page's script does them all. Both engines give back the
document with --dump-dom; the style attribute of each element is split
into declarations (property and value pairs, property names in lower
case, values with blanks collapsed) and compared as sorted lists.

Every case whose declarations differ must be in
tests/data/bindings/style_differences.txt ("id reason"); the run fails on
an unlisted difference and on a listed one that no longer differs.

    python3 tests/tools/style_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium the run says so and exits 77 (skipped).
"""
import argparse
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile

import differences

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'style_differences.txt')
SKIP = 77
RUN_SECONDS = 120

# id, the starting style attribute (None: no attribute), assignments (name, value).
CASES = [
    ('width', None, [('width', '10px')]),
    ('color', None, [('color', 'red')]),
    ('hex', None, [('color', '#00ff00')]),
    ('replace', 'color: blue; width: 5px', [('color', 'red')]),
    ('keep', 'height: 7px', [('width', '3px')]),
    ('two', None, [('width', '1px'), ('height', '2px')]),
    ('remove', 'color: red; width: 4px', [('color', '')]),
    ('bad', 'width: 4px', [('width', 'nonsense')]),
    ('cssfloat', None, [('cssFloat', 'left')]),
    ('stylefloat', None, [('styleFloat', 'right')]),
    ('azimuth', 'width: 1px', [('azimuth', 'left')]),
    ('margin1', None, [('margin', '3px')]),
    ('margin2', None, [('margin', '1px 2px')]),
    ('margintop', None, [('marginTop', '5px')]),
    ('padding4', None, [('padding', '1px 2px 3px 4px')]),
    ('display', None, [('display', 'none')]),
    ('zindex', None, [('position', 'absolute'), ('zIndex', '3')]),
    ('fontsize', None, [('fontSize', '12px')]),
    ('bgcolor', None, [('backgroundColor', 'blue')]),
    ('textalign', None, [('textAlign', 'center')]),
    ('percent', None, [('width', '50%')]),
    ('em', None, [('height', '2em')]),
    ('again', None, [('width', '1px'), ('width', '2px')]),
    ('visibility', None, [('visibility', 'hidden')]),
    ('borderstyle', None, [('borderStyle', 'solid')]),
]


def page_text():
    out = ['<!DOCTYPE html><html><head><title>style</title></head><body>\n']
    for ident, start, _ in CASES:
        attr = '' if start is None else ' style="%s"' % start
        out.append('<div id=%s%s>%s</div>\n' % (ident, attr, ident))
    out.append('<script>\n')
    for ident, _, assignments in CASES:
        for name, value in assignments:
            out.append("document.getElementById('%s').style.%s = '%s';\n" % (ident, name, value))
    out.append('</script></body></html>\n')
    return ''.join(out)


class StyleAttributes(html.parser.HTMLParser):
    """The style attribute of each element with an id."""

    def __init__(self):
        super().__init__()
        self.styles = {}

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if 'id' in attrs:
            self.styles[attrs['id']] = attrs.get('style')


def declarations(text):
    """A style attribute as sorted "property: value" pairs."""
    if text is None:
        return '<no attribute>'
    pairs = []
    for part in text.split(';'):
        name, colon, value = part.partition(':')
        if not colon:
            continue
        pairs.append('%s: %s' % (name.strip().lower(), ' '.join(value.split())))
    return '; '.join(sorted(pairs))


def dump(command, folder=None):
    # Chromium keeps what it writes beside its profile in the scratch folder.
    env = dict(os.environ, XDG_CONFIG_HOME=folder, XDG_CACHE_HOME=folder) if folder else None
    result = subprocess.run(command, capture_output=True, text=True, timeout=RUN_SECONDS + 30, env=env)
    if result.returncode != 0 or '<body' not in result.stdout:
        sys.exit('%s failed (exit %d): %s' % (command[0], result.returncode, result.stderr[-2000:]))
    parser = StyleAttributes()
    parser.feed(result.stdout)
    return {ident: declarations(parser.styles.get(ident, '<no element>')) for ident, _, _ in CASES}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--verbose', action='store_true')
    args = parser.parse_args()
    if not args.chromium:
        print('style_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    with tempfile.TemporaryDirectory() as folder:
        page = os.path.join(folder, 'page.html')
        with open(page, 'w', encoding='ascii') as f:
            f.write(page_text())
        ours = dump([args.qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', 'file://' + page, '--dump-dom'])
        theirs = dump([args.chromium, '--headless', '--no-sandbox', '--disable-gpu',
                       '--user-data-dir=' + os.path.join(folder, 'profile'), '--dump-dom', 'file://' + page],
                      os.path.join(folder, 'profile'))
    listed = differences.read_list(LIST)
    keys = [ident for ident, _, _ in CASES]
    agreed, failures = differences.compare(keys, ours, theirs, listed, args.verbose)
    print('style_compare: %d cases, %d agree, %d listed differences' % (len(keys), agreed, len(listed)))
    print('%d passed, %d failed' % (len(keys) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
