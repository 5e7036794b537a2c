#!/usr/bin/env python3
"""Query-string encoding of search texts, as a form would send them.

Input file: one text per line, "CHARSET HEXTEXT" (the text in UTF-8,
hex-encoded). Prints the text encoded in CHARSET by quote_plus with "*"
kept, then "~" as %7E and every line break (CR LF, CR or LF) as %0D%0A.
"""
import sys
import urllib.parse

with open(sys.argv[1]) as lines:
    for line in lines:
        charset, hex_text = line.rstrip("\n").split(" ", 1)
        text = bytes.fromhex(hex_text).decode("utf-8")
        text = text.replace("\r\n", "\n").replace("\r", "\n")
        quoted = urllib.parse.quote_plus(text.encode(charset), safe="*")
        print(quoted.replace("~", "%7E").replace("%0A", "%0D%0A"))
