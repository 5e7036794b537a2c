#!/usr/bin/env python3
"""The vertical offset of an inline box by its vertical-align code, written
from the formula table (not from the engine), over a grid of line heights,
ascents and descents of a box and its parent.

Prints one line a case: V L A D S L' A' D' Y' Y, where Y is the expected top
of the box's line-height box. Every division rounds toward zero."""

import itertools


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def offset(v, l, a, d, s, lp, ap, dp, yp):
    h = tdiv(l - a - d, 2)
    hp = tdiv(lp - ap - dp, 2)
    if v == 15:   # baseline
        return yp + hp + ap - h - a
    if v == 85:   # middle
        return yp + hp + ap - tdiv(ap + dp, 4) - tdiv(l, 2)
    if v == 134:  # sub
        return yp + hp + tdiv(3 * (ap + dp), 5) - h
    if v == 135:  # super
        return yp + hp + tdiv(3 * (ap + dp), 5) - h - a - d
    if v == 147:  # text-bottom
        return yp + hp + ap + dp - l
    if v == 148:  # text-top
        return yp + hp
    if v == 207:  # a length
        return yp + hp + ap - s - h - a
    return yp     # top, bottom and anything else: placed by line layout


CODES = [15, 85, 134, 135, 147, 148, 207, 151, 22, 96]
HEIGHTS = [0, 7, 16, 23]
ASCENTS = [0, 5, 13]
DESCENTS = [-3, 0, 4]
PARENTS = [(16, 13, 3, -16), (9, 12, 5, 0), (31, 20, 4, 7), (4, 2, -6, 1)]
LENGTHS = [-9, 0, 5]


def main():
    for v, l, a, d, (lp, ap, dp, yp) in itertools.product(CODES, HEIGHTS, ASCENTS, DESCENTS, PARENTS):
        for s in (LENGTHS if v == 207 else [0]):
            print(v, l, a, d, s, lp, ap, dp, yp, offset(v, l, a, d, s, lp, ap, dp, yp))


if __name__ == "__main__":
    main()
