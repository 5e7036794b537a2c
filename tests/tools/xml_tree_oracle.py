#!/usr/bin/env python3
"""Prints the tree python3-lxml builds for an XML file in qvparse's tree form, normalised.

    xml_tree_oracle.py [--recover] FILE    lxml's tree (--recover: lxml's recovering parser)
    xml_tree_oracle.py --normalise         a qvparse tree dump read from stdin

The form is html5lib's tree form as tests/support/markup_trees.h prints it: "#document", the
DOCTYPE, then "| " and two spaces a level per node; elements as <{URI}local> (<local> in no
namespace and in XHTML's), attributes one level deeper sorted as name="value", text as "..."
with \\n \\t \\\\ \\" escaped, <!-- comments -->, <![CDATA[...]]>.

The tree is taken from lxml's parser-target events, so a document with a well-formedness
error gives the tree read up to the error; the output then ends with "#error" (qvparse
exits 1 there). Both sides are normalised alike for what the builder does differently by
design: processing instructions make no node; CDATA sections count as text and adjacent
text is joined; leading and trailing white space of each text run is dropped (the SAX
parser reports it as ignorable white space) and so are runs left empty; white-space runs
in attribute values are collapsed (the attribute decoder collapses them).
"""
import re
import sys

XHTML = 'http://www.w3.org/1999/xhtml'
BLANKS = ' \t\n\r'


def quote(text):
    out = ['"']
    for c in text:
        out.append({'\n': '\\n', '\t': '\\t', '\\': '\\\\', '"': '\\"'}.get(c, c))
    out.append('"')
    return ''.join(out)


def unquote(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t'}.get(m.group(1), m.group(1)), text[1:-1])


def clark(name):
    if name.startswith('{'):
        uri, local = name[1:].split('}', 1)
        return local if uri == XHTML else '{%s}%s' % (uri, local)
    return name


class Tree:
    """Nodes as (depth, kind, payload): element, attribute (name, value), text, comment."""

    def __init__(self):
        self.doctype = None
        self.nodes = []
        self.error = False

    def lines(self):
        out = ['#document']
        if self.doctype:
            out.append('| ' + self.doctype)
        nodes = []
        for node in self.nodes:   # CDATA is text; adjacent text joins
            depth, kind, payload = node
            if kind == 'cdata':
                kind = 'text'
            if kind == 'text' and nodes and nodes[-1][1] == 'text' and nodes[-1][0] == depth:
                nodes[-1] = (depth, 'text', nodes[-1][2] + payload)
            else:
                nodes.append((depth, kind, payload))
        attributes = []
        for depth, kind, payload in nodes + [(0, 'end', None)]:
            if kind != 'attribute' and attributes:
                out.extend(sorted(attributes))
                attributes = []
            indent = '| ' + '  ' * depth
            if kind == 'element':
                out.append(indent + '<' + payload + '>')
            elif kind == 'attribute':
                attributes.append(indent + payload[0] + '="' + collapse(payload[1]) + '"')
            elif kind == 'text':
                text = payload.strip(BLANKS)
                if text:
                    out.append(indent + quote(text))
            elif kind == 'comment':
                out.append(indent + '<!-- ' + payload + ' -->')
        if self.error:
            out.append('#error')
        return out


def collapse(value):
    return re.sub('[ \t\n\r]+', ' ', value)


class Target:
    def __init__(self):
        self.tree = Tree()
        self.depth = 0

    def start(self, tag, attrib, nsmap=None):
        self.tree.nodes.append((self.depth, 'element', clark(tag)))
        for name, value in attrib.items():
            self.tree.nodes.append((self.depth + 1, 'attribute', (clark(name), value)))
        self.depth += 1

    def end(self, tag):
        self.depth -= 1

    def data(self, text):
        self.tree.nodes.append((self.depth, 'text', text))

    def comment(self, text):
        self.tree.nodes.append((self.depth, 'comment', text))

    def pi(self, target, data=None):
        pass

    def doctype(self, name, public_id, system_id):
        line = '<!DOCTYPE ' + (name or '')
        if public_id is not None or system_id is not None:
            line += ' "%s" "%s"' % (public_id or '', system_id or '')
        self.tree.doctype = line + '>'

    def close(self):
        return self.tree


def oracle(path, recover):
    from lxml import etree
    target = Target()
    parser = etree.XMLParser(target=target, recover=recover, load_dtd=False,
                             no_network=True, huge_tree=False)
    with open(path, 'rb') as f:
        data = f.read()
    try:
        etree.fromstring(data, parser)
    except etree.XMLSyntaxError:
        target.tree.error = True
    return target.tree


def parse_dump(text):
    """A qvparse dump back into nodes (comments and CDATA may span lines)."""
    tree = Tree()
    lines = text.split('\n')
    i = 0
    if lines and lines[0] == '#document':
        i = 1
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith('| '):
            continue
        body = line[2:]
        depth = (len(body) - len(body.lstrip(' '))) // 2
        item = body.lstrip(' ')
        if item.startswith('<!DOCTYPE') and depth == 0 and not tree.nodes:
            tree.doctype = item
            continue
        for opener, closer, kind in (('<!-- ', ' -->', 'comment'), ('<![CDATA[', ']]>', 'cdata')):
            if item.startswith(opener):
                whole = item
                while not whole.endswith(closer) and i < len(lines):
                    whole += '\n' + lines[i]
                    i += 1
                tree.nodes.append((depth, kind, whole[len(opener):-len(closer)]))
                break
        else:
            if item.startswith('"'):
                tree.nodes.append((depth, 'text', unquote(item)))
            elif item.startswith('<'):
                tree.nodes.append((depth, 'element', item[1:-1]))
            else:
                name, value = item.split('="', 1)
                tree.nodes.append((depth, 'attribute', (name, value[:-1])))
    return tree


def main():
    args = sys.argv[1:]
    if args == ['--normalise']:
        tree = parse_dump(sys.stdin.read())
    else:
        recover = '--recover' in args
        files = [a for a in args if a != '--recover']
        if len(files) != 1:
            sys.exit('usage: xml_tree_oracle.py [--recover] FILE | --normalise')
        tree = oracle(files[0], recover)
    sys.stdout.write('\n'.join(tree.lines()) + '\n')


if __name__ == '__main__':
    main()
