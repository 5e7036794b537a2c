#!/usr/bin/env python3
"""Prints what Python's codecs write for every BMP character.

Usage: single_byte_oracle.py CODEC...

For each codec, in the order given, one line per code point from U+0001 to
U+FFFF (surrogates left out) that the codec encodes strictly:
"CODEC CODE BYTES", the code point and the bytes in hexadecimal. A code
point without a line has no encoding in that codec.
"""

import sys


def main():
    out = []
    for codec in sys.argv[1:]:
        for code in range(1, 0x10000):
            if 0xD800 <= code <= 0xDFFF:
                continue
            try:
                encoded = chr(code).encode(codec, "strict")
            except UnicodeEncodeError:
                continue
            out.append("%s %x %s" % (codec, code, encoded.hex()))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
