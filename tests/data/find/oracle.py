#!/usr/bin/env python3
# Where a literal pattern occurs in a block of text, by Python's re: every
# start position that begins a match (overlapping ones too), as byte offsets
# in the block encoded in the given charset.
#
# Input lines:  FLAGS CHARSET PATTERN_HEX SEGMENT_HEX...   (UTF-8, "-" an empty segment)
# Output lines: SEGMENT_HEX,...|PATTERN_HEX|START:END ...  (encoded in CHARSET)
# FLAGS: 2 ignore case, 4 whole words (ASCII letters and digits are word characters).
import re
import sys

WORD = "A-Za-z0-9"


def unhex(h):
    return "" if h == "-" else bytes.fromhex(h).decode("utf-8")


def main():
    for line in open(sys.argv[1], encoding="ascii"):
        parts = line.split()
        flags, charset, pattern = int(parts[0]), parts[1], unhex(parts[2])
        segments = [unhex(h) for h in parts[3:]]
        text = "".join(segments)
        body = re.escape(pattern)
        if flags & 4 and re.match("[%s]" % WORD, pattern[0]):
            body = "(?<![%s])" % WORD + body
        if flags & 4 and re.match("[%s]" % WORD, pattern[-1]):
            body = body + "(?![%s])" % WORD
        regex = re.compile("(?=(%s))" % body, re.IGNORECASE if flags & 2 else 0)
        hits = []
        for m in regex.finditer(text):
            start = len(text[: m.start(1)].encode(charset))
            end = start + len(m.group(1).encode(charset))
            hits.append("%d:%d" % (start, end))
        coded = ",".join(s.encode(charset).hex() or "-" for s in segments)
        print("%s|%s|%s" % (coded, pattern.encode(charset).hex(), " ".join(hits)))


main()
