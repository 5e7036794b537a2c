"""The lxml baseline of edit_point_bench: appendChild and removeChild.

edit_lxml.py SECTIONS PARAGRAPHS EDITS: a page of SECTIONS sections of
PARAGRAPHS paragraphs is parsed with lxml.html; then EDITS times a new
paragraph is appended to the last section and removed again. Prints the
seconds of the edits alone (not the parse).
"""

import sys
import time

import lxml.html


def main():
    sections, paragraphs, edits = (int(a) for a in sys.argv[1:4])
    body = "".join(
        "<div>" + "".join("<p>paragraph %d.%d of some text</p>" % (n, i) for i in range(paragraphs)) + "</div>"
        for n in range(sections)
    )
    root = lxml.html.fromstring("<!doctype html><html><head></head><body>" + body + "</body></html>")
    parent = root.find("body")[sections - 1]
    start = time.perf_counter()
    for _ in range(edits):
        p = lxml.html.Element("p")
        p.text = "added"
        parent.append(p)
        parent.remove(p)
    print(time.perf_counter() - start)


main()
