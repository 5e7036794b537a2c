#!/usr/bin/env python3
"""Writes old_form.qvps, a saved-page stream in the older "QV30PS00" form.

Usage: python3 make_fixtures.py [OUTPUT_FOLDER]   (default: this folder)

The stream: "QV30PS00", a u32 entry count, then per entry a 32-byte record
header of little-endian u32 fields (type, URL length, header text length,
data length, size hint, certificate data length, two date words) and the
URL, the header text, the data and the certificate data. A record whose
type is -1000 - k is a copy of entry k and ends with its header.

Entries: 0 an HTML page, 1 a GIF image with certificate data and bytes
of every value, 2 a copy of entry 0, 3 a page without header text or
data, 4 a copy of entry 1. Standard library only.
"""
import os
import struct
import sys


def record(kind, url, headers=b"", data=b"", size_hint=-1, certs=b"", date=(0, 0)):
    head = struct.pack("<iiiiiiii", kind, len(url), len(headers), len(data), size_hint, len(certs), *date)
    return head + url + headers + data + certs


def copy_of(k):
    return struct.pack("<iiiiiiii", -1000 - k, 0, 0, 0, 0, 0, 0, 0)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    page = b"<html><body><img src=a.gif>old form</body></html>\n"
    image = b"GIF89a" + bytes(range(256)) * 3
    records = [
        record(1, b"http://example.com/old/", b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", page,
               len(page), date=(20000, 3600000)),
        record(15, b"http://example.com/old/a.gif", b"HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n", image,
               -1, b"\x30\x03\x02\x01\x00", (20001, 86399999)),
        copy_of(0),
        record(-1, b"about:blank"),
        copy_of(1),
    ]
    stream = b"QV30PS00" + struct.pack("<I", len(records)) + b"".join(records)
    with open(os.path.join(folder, "old_form.qvps"), "wb") as f:
        f.write(stream)


if __name__ == "__main__":
    main()
