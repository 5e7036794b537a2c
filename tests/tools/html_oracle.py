#!/usr/bin/python3
"""Trees of HTML pages by outside parsers, printed like qvparse prints its trees.

  html_oracle.py html5lib FILE   the tree of html5lib (the HTML5 algorithm)
  html_oracle.py html5lib-ns FILE  the same with the namespaces and the case of
                                 SVG and MathML names kept, as qvparse prints
                                 them ({URI}local for every namespace but HTML's)
  html_oracle.py lxml FILE       the tree of libxml2's HTML parser, through lxml.html
  html_oracle.py normalise       a tree read from stdin

normalise leaves out the DOCTYPE and the engine's form-end markers. Every
tree is printed normalised: adjacent text joined, runs of white space
(no-break spaces included) made one space, text trimmed, white-space-only
text left out, so that trees of parsers that keep white space differently
can be compared.
"""
import re
import sys


def escape(text):
    return text.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n').replace('\t', '\\t')


def unescape(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t'}.get(m.group(1), m.group(1)), text)


XHTML = '{http://www.w3.org/1999/xhtml}'


def name_of(name, namespaces):
    """A tag or attribute name: lower case without its namespace, or with
    namespaces kept {URI}local for every namespace but XHTML's, case kept."""
    if not namespaces:
        return name.split('}')[-1].lower()
    if name.startswith(XHTML):
        return name[len(XHTML):]
    return name


def element_lines(element, depth, out, comment_type, namespaces=False):
    pad = '| ' + '  ' * depth
    tag = element.tag
    if tag is comment_type:
        out.append('%s<!-- %s -->' % (pad, element.text or ''))
    elif isinstance(tag, str):
        out.append('%s<%s>' % (pad, name_of(tag, namespaces)))
        lines = ['%s="%s"' % a for a in sorted((name_of(k, namespaces), v) for k, v in element.attrib.items())]
        if namespaces:
            lines.sort()   # as qvparse sorts them: whole lines
        for line in lines:
            out.append('%s  %s' % (pad, line))
        if element.text:
            out.append('%s  "%s"' % (pad, escape(element.text)))
        for child in element:
            element_lines(child, depth + 1, out, comment_type, namespaces)
    if element.tail:
        out.append('%s"%s"' % (pad, escape(element.tail)))


def normalise(lines):
    """Joins adjacent text of one parent and trims it (the lines of one tree)."""
    out = []
    pending = None   # (prefix, text)

    def flush():
        nonlocal pending
        if pending is not None:
            text = re.sub(r'[\s\u00a0]+', ' ', pending[1]).strip()
            if text:
                out.append('%s"%s"' % (pending[0], escape(text)))
        pending = None

    for line in lines:
        m = re.match(r'^(\| *)"(.*)"$', line)
        if m:
            if pending is not None and pending[0] == m.group(1):
                pending = (pending[0], pending[1] + unescape(m.group(2)))
            else:
                flush()
                pending = (m.group(1), unescape(m.group(2)))
            continue
        flush()
        out.append(line)
    flush()
    return out


def main():
    if len(sys.argv) == 2 and sys.argv[1] == 'normalise':
        lines = sys.stdin.read().split('\n')
        # The DOCTYPE and the form-end markers (the engine's own element) are not compared.
        lines = [l for l in lines if l.startswith('| ') and not l.startswith('| <!DOCTYPE') and
                 not l.lstrip('| ').startswith('<_end-form>')]
        print('\n'.join(normalise(lines)))
        return 0
    if len(sys.argv) != 3 or sys.argv[1] not in ('html5lib', 'html5lib-ns', 'lxml'):
        sys.stderr.write(__doc__)
        return 2
    data = open(sys.argv[2], 'rb').read()
    lines = []
    if sys.argv[1].startswith('html5lib'):
        import html5lib
        from xml.etree import ElementTree
        document = html5lib.parse(data, treebuilder='etree', namespaceHTMLElements=False)
        # The document element of html5lib's etree tree is html; comments before it are lost there.
        element_lines(document, 0, lines, ElementTree.Comment, sys.argv[1] == 'html5lib-ns')
    else:
        import lxml.etree
        import lxml.html
        root = lxml.html.document_fromstring(data)
        element_lines(root, 0, lines, lxml.etree.Comment)
    print('\n'.join(normalise(lines)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
