#!/usr/bin/python3
"""cascade_select.py PAGE SELECTORS: the seconds lxml.html with cssselect
takes to select every selector (one a line) on the parsed page, the page's
parse and the selectors' translation to XPath left out."""
import sys
import time

import cssselect
import lxml.html
from lxml import etree

with open(sys.argv[1], 'rb') as f:
    document = lxml.html.document_fromstring(f.read())
with open(sys.argv[2]) as f:
    selectors = [line.strip() for line in f if line.strip()]
translator = cssselect.HTMLTranslator()
compiled = [etree.XPath(translator.css_to_xpath(s)) for s in selectors]
start = time.perf_counter()
matched = 0
for xpath in compiled:
    matched += len(xpath(document))
print(time.perf_counter() - start, matched)
