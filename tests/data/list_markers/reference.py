#!/usr/bin/env python3
"""Reference for list marker texts: for every list-style-type keyword code
given, every ordinal and both directions, prints one line
    TYPE ORDINAL DIRECTION NUMBER_LENGTH TOTAL_LENGTH TEXT
with TEXT between brackets. Written from the rules of list markers alone:
letters are bijective base 26, roman numerals go up to 399 (decimal from
400 on), decimal-leading-zero puts a 0 before single digits 0 to 9, the
full stop follows the number (precedes it in right-to-left text).

usage: reference.py "TYPE..." "ORDINAL..." "DIRECTION..."
"""
import sys

DECIMAL_LEADING_ZERO = 40
LOWER_ALPHA, LOWER_LATIN, LOWER_ROMAN = 77, 79, 80
UPPER_ALPHA, UPPER_LATIN, UPPER_ROMAN = 154, 155, 156
RTL = 119


def letters(n):
    # Count how many letters n needs, then read them off from the left.
    if n <= 0:
        return ""
    width, block, start = 1, 26, 1
    while n >= start + block:
        start += block
        block *= 26
        width += 1
    offset = n - start
    out = []
    for _ in range(width):
        out.append(chr(ord("a") + offset % 26))
        offset //= 26
    return "".join(reversed(out))


def roman(n):
    if n <= 0:
        return ""
    if n >= 400:
        return str(n)
    values = [(100, "c"), (90, "xc"), (50, "l"), (40, "xl"), (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")]
    out = ""
    for value, text in values:
        while n >= value:
            out += text
            n -= value
    return out


def number_part(kind, n):
    """(the number part as its formatter gives it, a leading zero or '')"""
    if kind == DECIMAL_LEADING_ZERO:
        return str(n), "0" if 0 <= n <= 9 else ""
    if kind in (LOWER_ALPHA, LOWER_LATIN):
        return letters(n), ""
    if kind in (UPPER_ALPHA, UPPER_LATIN):
        return letters(n).upper(), ""
    if kind == LOWER_ROMAN:
        return roman(n), ""
    if kind == UPPER_ROMAN:
        return roman(n).upper(), ""
    return str(n), ""


def main():
    kinds = [int(x) for x in sys.argv[1].split()]
    ordinals = [int(x) for x in sys.argv[2].split()]
    directions = [int(x) for x in sys.argv[3].split()]
    for kind in kinds:
        for n in ordinals:
            for d in directions:
                part, zero = number_part(kind, n)
                text = "." + zero + part if d == RTL else zero + part + "."
                print("%d %d %d %d %d [%s]" % (kind, n, d, len(part), len(text), text))


main()
