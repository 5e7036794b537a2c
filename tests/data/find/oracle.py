#!/usr/bin/env python3
# Where a literal pattern occurs in a block of text, by Python's re: every
# start position that begins a match (overlapping ones too), as byte offsets
# in the block encoded in the given charset.
#
# Input lines:  FLAGS CHARSET PATTERN_HEX SEGMENT_HEX...   (UTF-8, "-" an empty segment)
# Output lines: SEGMENT_HEX,...|PATTERN_HEX|START:END ...  (encoded in CHARSET)
# FLAGS: 2 ignore case, 4 whole words (ASCII letters and digits are word characters).
# White space in the text reads as shown (runs collapse; see below).
import re
import sys

WORD = "A-Za-z0-9"
SPACE = " \\t\\n\\r\\f"


def unhex(h):
    return "" if h == "-" else bytes.fromhex(h).decode("utf-8")


def main():
    for line in open(sys.argv[1], encoding="ascii"):
        parts = line.split()
        flags, charset, pattern = int(parts[0]), parts[1], unhex(parts[2])
        segments = [unhex(h) for h in parts[3:]]
        text = "".join(segments)
        # The page's text is kept as written and read as shown: a run of
        # white space is found where the pattern has as many or fewer
        # (after the pattern's last character: as many), and a match does
        # not begin inside a run.
        parts = re.split("([%s]+)" % SPACE, pattern)
        body = ""
        for k, piece in enumerate(parts):
            if k % 2 == 0:
                body += re.escape(piece)
            elif k == len(parts) - 2 and parts[-1] == "":
                body += "[%s]{%d}" % (SPACE, len(piece))
            else:
                body += "[%s]{%d}[%s]*" % (SPACE, len(piece), SPACE)
        if re.match("[%s]" % SPACE, pattern[0]):
            body = "(?<![%s])" % SPACE + body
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
