#!/usr/bin/env python3
"""Prints the tree python3-lxml makes of each XML file named, one walk a
file, in the form the XMLHttpRequest page tests print from a DOM walk:
a line per node, "E name a=v b=w" (attributes sorted, namespace
declarations left out, prefixed names as prefix:local), "T text" for runs
of text and CDATA merged, "C text" for comments, "P target data" for
processing instructions; non-ASCII and control characters as \\uXXXX. A
file that is not well-formed prints "null". Each walk ends with "END".
Run with /usr/bin/python3 (Debian's lxml)."""
import sys

from lxml import etree


def esc(text):
    return "".join(c if 32 <= ord(c) < 127 and c != "\\" else "\\u%04x" % ord(c) for c in text)


def qname(node, name):
    q = etree.QName(name)
    if q.namespace is None:
        return q.localname
    for prefix, uri in (node.nsmap or {}).items():
        if uri == q.namespace and prefix:
            return prefix + ":" + q.localname
    return q.localname


def walk(node, out, text):
    """Appends the node's lines; text is the pending run of text."""
    if isinstance(node, etree._Comment):
        flush(out, text)
        out.append("C " + esc(node.text or ""))
    elif isinstance(node, etree._ProcessingInstruction):
        flush(out, text)
        out.append("P " + node.target + " " + esc(node.text or ""))
    else:
        flush(out, text)
        attrs = sorted("%s=%s" % (qname(node, k), esc(v)) for k, v in node.attrib.items())
        out.append(" ".join(["E " + qname(node, node.tag)] + attrs))
        inner = [node.text or ""]
        for child in node:
            walk(child, out, inner)
            inner = [child.tail or ""]
        flush(out, inner)
        out.append("/E")


def flush(out, text):
    if text and text[0]:
        out.append("T " + esc(text[0]))
        text[0] = ""


for path in sys.argv[1:]:
    out = []
    try:
        root = etree.parse(path, etree.XMLParser(resolve_entities=False, strip_cdata=True)).getroot()
        siblings = []
        prev = root.getprevious()
        while prev is not None:
            siblings.insert(0, prev)
            prev = prev.getprevious()
        nodes = siblings + [root]
        nxt = root.getnext()
        while nxt is not None:
            nodes.append(nxt)
            nxt = nxt.getnext()
        for n in nodes:
            walk(n, out, None)
    except etree.XMLSyntaxError:
        out = ["null"]
    print("\n".join(out))
    print("END")
