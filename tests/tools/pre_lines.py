#!/usr/bin/env python3
"""Reads a dumped document (markup on standard input) with html5lib and
prints the text of each child element of the element whose id is the
first argument, a line each. Run with /usr/bin/python3 (Debian's html5lib)."""
import sys

import html5lib

tree = html5lib.parse(sys.stdin.read(), namespaceHTMLElements=False)
for element in tree.iter():
    if element.get("id") == sys.argv[1]:
        for child in element:
            print("".join(child.itertext()).replace("\n", " "))
        break
