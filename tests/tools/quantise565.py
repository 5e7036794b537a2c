#!/usr/bin/env python3
"""quantise565.py: a picture as the page canvas's 5-6-5 pixels show it.

    quantise565.py [--truncate] IN.png OUT.png

Each colour becomes its 5-6-5 pixel by the canvas's colour rule (a
channel rounds to the nearest step, and the top values 248.., 252.. give
the whole step; raster_ref.py's to565), or with --truncate by the image
decoders' rule (the top bits of each channel), then widens back to 8 bits
by bit replication, as the canvas is read out. Needs PIL.
"""
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raster_ref import to565  # noqa: E402


def widen(pixel):
    r5, g6, b5 = (pixel >> 11) & 31, (pixel >> 5) & 63, pixel & 31
    return (r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2)


def truncated(colour):
    r, g, b = (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def main(argv):
    rule = to565
    if len(argv) == 4 and argv[1] == '--truncate':
        rule = truncated
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        print('usage: quantise565.py [--truncate] IN.png OUT.png', file=sys.stderr)
        return 2
    image = Image.open(argv[1]).convert('RGB')
    table = {}
    out = []
    for r, g, b in image.getdata():
        key = r << 16 | g << 8 | b
        if key not in table:
            table[key] = widen(rule(key))
        out.append(table[key])
    image.putdata(out)
    image.save(argv[2])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
