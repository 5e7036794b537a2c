#!/usr/bin/python3
"""Writes the test display's box font as a TrueType file.

At pixel size s every character advances s, the ascent is (4s + 2) / 5 and
the descent the rest, the line height s; every character but the space is
a filled s x s square covering the whole line from its left edge. With
1000 units per em, an ascender of 800 and a descender of 200, a browser
rounding ascent * s / 1000 gets the same ascent as the box font for every
size. Pages load it with @font-face so that other browsers lay out and
paint text as the box font does; at sizes that are multiples of 5 the
glyph edges fall on whole pixels, so the squares are drawn without
anti-aliasing.

    /usr/bin/python3 tools/box_font_ttf.py [OUT.ttf]   (default tests/data/box-font.ttf)

Needs Debian's python3-fonttools.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000
ASCENT = 800
DESCENT = 200
FAMILY = "QV Box"


def square():
    pen = TTGlyphPen(None)
    pen.moveTo((0, -DESCENT))
    pen.lineTo((0, ASCENT))
    pen.lineTo((UNITS, ASCENT))
    pen.lineTo((UNITS, -DESCENT))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def build(path):
    # Printable ASCII and Latin-1; the space and no-break space are empty.
    codes = list(range(0x20, 0x7F)) + list(range(0xA0, 0x100))
    names = [".notdef"] + ["u%04X" % c for c in codes]
    fb = FontBuilder(UNITS, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({c: "u%04X" % c for c in codes})
    glyphs = {".notdef": square()}
    for c in codes:
        glyphs["u%04X" % c] = empty() if c in (0x20, 0xA0) else square()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (UNITS, 0) for n in names})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT, lineGap=0)
    fb.setupNameTable({"familyName": FAMILY, "styleName": "Regular"})
    fb.setupOS2(version=4, sTypoAscender=ASCENT, sTypoDescender=-DESCENT, sTypoLineGap=0, usWinAscent=ASCENT,
                usWinDescent=DESCENT, fsSelection=0x40 | 0x80)  # regular, use typo metrics
    fb.setupPost()
    fb.save(path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "box-font.ttf")
    build(out)


if __name__ == "__main__":
    main()
