#!/usr/bin/env python3
"""index_read.py: reads a kept-page index image (re3psc.dat).

    index_read.py FILE             list the image
    index_read.py --old FILE OUT   write the image again in the older form

The image is a sequence of file blocks, all numbers u32 little-endian:
    [marker F1 F0 F0 F0]  file name length F (>= 1)  name  records...  0
A block without the marker is in the older form. A record of the current
form:
    R U T1 T2  URL(U)  flags  check mode start end date_days date_ms
    data_length status  [expiry_days expiry_ms when flags has 0x80000]
    ETag(T1)  Last-Modified(T2)
where R = 52 + U + T1 + T2 (+ 8 with the expiry) counts the whole record
and the flags keep only their high 16 bits. A record of the older form:
    U  URL(U)  check mode start end date_days date_ms
(flags 0, data length -1, status -1, no expiry, no texts).

Listing, one line per block and one per record, in file order:
    file NAME form 1|0
    URL TAB flags(hex) TAB check TAB mode TAB start TAB end TAB days TAB ms
        TAB data_length TAB status TAB expiry_days TAB expiry_ms TAB etag TAB last_modified
(numbers as signed 32-bit decimals, except flags, check and mode, which are
unsigned; texts as written, "-" for none). Any fault: "error: ..." on
standard error and exit status 1.
"""
import struct
import sys

MARKER = 0xF0F0F0F1
EXPIRES = 0x80000


class Bad(Exception):
    pass


def word(data, at):
    if at + 4 > len(data):
        raise Bad("cut at offset %d" % at)
    return struct.unpack_from("<I", data, at)[0]


def signed(value):
    return struct.unpack("<i", struct.pack("<I", value))[0]


def text(data, at, n):
    if n < 0 or at + n > len(data):
        raise Bad("text of %d bytes at offset %d runs past the end" % (n, at))
    return data[at:at + n].decode("latin-1")


def read_record(data, at, form):
    """The record at `at` as a dict, and the offset after it."""
    if not form:
        u = signed(word(data, at))
        if u < 1:
            raise Bad("URL length %d at offset %d" % (u, at))
        url = text(data, at + 4, u)
        w = [word(data, at + 4 + u + 4 * i) for i in range(6)]
        rec = dict(url=url, flags=0, check=w[0], mode=w[1], start=signed(w[2]), end=signed(w[3]),
                   days=signed(w[4]), ms=signed(w[5]), data_length=-1, status=-1,
                   expiry=(0, 0), etag=None, last_modified=None)
        return rec, at + 4 + u + 24
    r, u, t1, t2 = (signed(word(data, at + 4 * i)) for i in range(4))
    if u < 1 or t1 < 0 or t2 < 0:
        raise Bad("lengths %d %d %d at offset %d" % (u, t1, t2, at))
    url = text(data, at + 16, u)
    p = at + 16 + u
    flags = word(data, p)
    if flags & 0xFFFF:
        raise Bad("low flag bytes set at offset %d" % p)
    w = [word(data, p + 4 + 4 * i) for i in range(8)]
    p += 36
    expiry = (0, 0)
    if flags & EXPIRES:
        expiry = (signed(word(data, p)), signed(word(data, p + 4)))
        p += 8
    etag = text(data, p, t1)
    last_modified = text(data, p + t1, t2)
    p += t1 + t2
    if r != p - at:
        raise Bad("record length %d, fields take %d, at offset %d" % (r, p - at, at))
    rec = dict(url=url, flags=flags, check=w[0], mode=w[1], start=signed(w[2]), end=signed(w[3]),
               days=signed(w[4]), ms=signed(w[5]), data_length=signed(w[6]), status=signed(w[7]),
               expiry=expiry, etag=etag if t1 else None, last_modified=last_modified if t2 else None)
    return rec, p


def read_image(data):
    """[(name, form, [records])] of the whole image."""
    blocks = []
    at = 0
    while at < len(data):
        form = 0
        if word(data, at) == MARKER:
            form = 1
            at += 4
        f = signed(word(data, at))
        if f < 1:
            raise Bad("file name length %d at offset %d" % (f, at))
        name = text(data, at + 4, f)
        at += 4 + f
        records = []
        while word(data, at) != 0:
            rec, at = read_record(data, at, form)
            records.append(rec)
        at += 4
        blocks.append((name, form, records))
    return blocks


def line(rec):
    return "\t".join([rec["url"], "%x" % rec["flags"], str(rec["check"]), str(rec["mode"]),
                      str(rec["start"]), str(rec["end"]), str(rec["days"]), str(rec["ms"]),
                      str(rec["data_length"]), str(rec["status"]), str(rec["expiry"][0]),
                      str(rec["expiry"][1]), rec["etag"] or "-", rec["last_modified"] or "-"])


def write_old(blocks):
    out = bytearray()
    for name, _, records in blocks:
        raw = name.encode("latin-1")
        out += struct.pack("<I", len(raw)) + raw
        for rec in records:
            url = rec["url"].encode("latin-1")
            out += struct.pack("<I", len(url)) + url
            out += struct.pack("<IIiiii", rec["check"], rec["mode"], rec["start"], rec["end"],
                               rec["days"], rec["ms"])
        out += struct.pack("<I", 0)
    return bytes(out)


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "--old":
            with open(argv[2], "rb") as f:
                blocks = read_image(f.read())
            with open(argv[3], "wb") as f:
                f.write(write_old(blocks))
            return 0
        if len(argv) != 2:
            print(__doc__, file=sys.stderr)
            return 2
        with open(argv[1], "rb") as f:
            blocks = read_image(f.read())
    except (Bad, OSError) as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    for name, form, records in blocks:
        print("file %s form %d" % (name, form))
        for rec in records:
            print(line(rec))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
