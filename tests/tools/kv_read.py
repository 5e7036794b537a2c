#!/usr/bin/env python3
"""kv_read.py: walks a key-value store image and checks every record.

    kv_read.py FILE

Records are a tag byte and a 24-bit big-endian payload length; numbers are
big-endian. 'P' holds an optional 'C' checksum record and the top-level 'S'
sections; 'S' holds its name ('s'), its 'K' items, then its child sections;
'K' holds a name and one value: 'i' (4 bytes), 's' (text, NUL, zero padding
to a multiple of 4), 'b' (bytes), 'm' (an 'i' count, then 's' elements).

Every length is checked against what its record holds (a section's length
is its name record plus its records, an item's its name and value records),
text padding must be zeros, and with a 'C' record the 16-bit one's
complement sum of the whole image must be 0xFFFF. Prints one line per
record, in file order, indented by depth:
    S "name" LENGTH
    K "name" LENGTH i VALUE | s "TEXT" | b HEX | m COUNT "E1" "E2" ...
and "checksum ok" when there is one. Any fault: a line "error: ..." on
standard error and exit status 1.
"""
import struct
import sys


class Bad(Exception):
    pass


def header(data, at, end):
    if at + 4 > end:
        raise Bad("header at %d runs past %d" % (at, end))
    tag = chr(data[at])
    length = int.from_bytes(data[at + 1:at + 4], "big")
    return tag, length


def text(data, at, end):
    tag, length = header(data, at, end)
    body = data[at + 4:at + 4 + length]
    if at + 4 + length > end:
        raise Bad("text at %d runs past %d" % (at, end))
    nul = body.find(b"\0")
    if nul < 0:
        raise Bad("text at %d has no NUL" % at)
    if length != (nul + 1 + 3) // 4 * 4:
        raise Bad("text at %d: length %d for %d bytes" % (at, length, nul))
    if any(body[nul:]):
        raise Bad("text at %d: padding not zero" % at)
    return body[:nul], at + 4 + length


def integer(data, at, end):
    tag, length = header(data, at, end)
    if tag != "i" or length != 4 or at + 8 > end:
        raise Bad("integer at %d: tag %r length %d" % (at, tag, length))
    return struct.unpack(">i", data[at + 4:at + 8])[0], at + 8


def show(b):
    return '"' + b.decode("latin-1").encode("unicode_escape").decode("ascii") + '"'


def item(data, at, end, depth, out):
    tag, length = header(data, at, end)
    stop = at + 4 + length
    if stop > end:
        raise Bad("item at %d runs past %d" % (at, end))
    name, p = text(data, at + 4, stop)
    vtag, vlength = header(data, p, stop)
    if p + 4 + vlength != stop:
        raise Bad("item %s: value of %d bytes in %d" % (show(name), vlength, stop - p - 4))
    line = "%sK %s %d " % ("  " * depth, show(name), length)
    if vtag == "i":
        value, _ = integer(data, p, stop)
        line += "i %d" % value
    elif vtag == "s":
        value, _ = text(data, p, stop)
        line += "s " + show(value)
    elif vtag == "b":
        line += "b " + data[p + 4:stop].hex()
    elif vtag == "m":
        count, q = integer(data, p + 4, stop)
        elements = []
        for _ in range(count):
            element, q = text(data, q, stop)
            elements.append(show(element))
        if q != stop:
            raise Bad("array %s: %d bytes after its elements" % (show(name), stop - q))
        line += "m %d %s" % (count, " ".join(elements))
    else:
        raise Bad("item %s: value tag %r" % (show(name), vtag))
    out.append(line.rstrip())
    return stop


def section(data, at, end, depth, out):
    tag, length = header(data, at, end)
    stop = at + 4 + length
    if stop > end:
        raise Bad("section at %d runs past %d" % (at, end))
    name, p = text(data, at + 4, stop)
    out.append("%sS %s %d" % ("  " * depth, show(name), length))
    children = False
    while p < stop:
        tag, _ = header(data, p, stop)
        if tag == "K" and not children:
            p = item(data, p, stop, depth + 1, out)
        elif tag == "S":
            children = True
            p = section(data, p, stop, depth + 1, out)
        else:
            raise Bad("tag %r at %d inside a section" % (tag, p))
    return stop


def checksum(data):
    total = 0
    padded = data + (b"\0" if len(data) % 2 else b"")
    for (word,) in struct.iter_unpack(">H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total


def walk(data):
    out = []
    tag, length = header(data, 0, len(data))
    if tag != "P":
        raise Bad("first tag %r" % tag)
    if 4 + length != len(data):
        raise Bad("image length %d, file %d" % (length, len(data) - 4))
    p = 4
    if p < len(data) and chr(data[p]) == "C":
        if data[p + 1] != 0:
            raise Bad("checksum record %s" % data[p:p + 4].hex())
        if checksum(data) not in (0xFFFF, 0):
            raise Bad("checksum sum %04x" % checksum(data))
        out.append("checksum ok")
        p += 4
    while p < len(data):
        tag, _ = header(data, p, len(data))
        if tag != "S":
            raise Bad("tag %r at %d at the top" % (tag, p))
        p = section(data, p, len(data), 0, out)
    return out


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: kv_read.py FILE\n")
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        for line in walk(data):
            print(line)
    except Bad as e:
        sys.stderr.write("error: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
