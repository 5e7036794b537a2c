#!/usr/bin/env python3
"""pkd_read.py: decodes a package-data image, and the visit records of a "BrowserVisit" one.

    pkd_read.py FILE

The file: a 16-byte header (00 00 00 00, "QVPKDDAT", version byte 1, a 0
byte, 2 bytes not checked), then chunks back to back, each a 16-byte
header (u32 type, u32 payload length, u32 Adler-32 of the payload, 4
reserved bytes; little-endian) and its payload. The type's high 16 bits
are the class (0 descriptor, 1 item, 2 data stream), the low 16 bits
the flags (1 start, 2 last, 4 aborted). The first chunk is the descriptor
0x00000003: version, revision, third word, name length (at most 35) and
the name. Every chunk's payload must match its zlib.adler32.

Prints "package NAME VERSION REVISION THIRD", then one line per chunk,
"chunk TYPE LENGTH". For a "BrowserVisit" image every item must be one
chunk 0x00010003 holding, untagged: u32 boolean has-title; when true a
u32 length and the title in UTF-8; u32 length and the URL bytes; u32
days; u32 milliseconds; u32 boolean top-level; nothing after. Each
record prints as
    visit DAYS MS TOP URL_HEX TITLE_HEX      (TITLE_HEX "-" without a title)
Any fault: "error: ..." on standard error, exit status 1.
"""
import struct
import sys
import zlib

SIGNATURE = b"\0\0\0\0QVPKDDAT"


class Bad(Exception):
    pass


def chunks(data):
    if len(data) < 16 or data[:12] != SIGNATURE:
        raise Bad("signature")
    if data[12] != 1 or data[13] != 0:
        raise Bad("version bytes %02x %02x" % (data[12], data[13]))
    at = 16
    while at < len(data):
        if at + 16 > len(data):
            raise Bad("chunk header cut at %d" % at)
        kind, length, adler = struct.unpack_from("<III", data, at)
        payload = data[at + 16:at + 16 + length]
        if len(payload) != length:
            raise Bad("chunk at %d cut: %d of %d bytes" % (at, len(payload), length))
        if zlib.adler32(payload) != adler:
            raise Bad("chunk at %d: adler32 %08x, header %08x" % (at, zlib.adler32(payload), adler))
        if kind >> 16 not in (0, 1, 2) or kind & 0xFFF8:
            raise Bad("chunk at %d: type %08x" % (at, kind))
        if kind >> 16 == 2 and length + 16 > 1024:
            raise Bad("data chunk at %d of %d bytes" % (at, length))
        yield kind, payload
        at += 16 + length


def descriptor(kind, payload):
    if kind != 0x00000003 or len(payload) < 16:
        raise Bad("descriptor chunk %08x of %d bytes" % (kind, len(payload)))
    version, revision, third, n = struct.unpack_from("<IIII", payload)
    if n > 35 or 16 + n != len(payload):
        raise Bad("descriptor name length %d in %d bytes" % (n, len(payload)))
    return payload[16:16 + n], version, revision, third


class Values:
    def __init__(self, payload):
        self.payload, self.at = payload, 0

    def u32(self):
        if self.at + 4 > len(self.payload):
            raise Bad("value cut short")
        (v,) = struct.unpack_from("<I", self.payload, self.at)
        self.at += 4
        return v

    def boolean(self):
        return 1 if self.u32() else 0

    def bytes(self):
        n = self.u32()
        if self.at + n > len(self.payload):
            raise Bad("byte value of %d runs past its chunk" % n)
        b = self.payload[self.at:self.at + n]
        self.at += n
        return b


def visit(payload):
    v = Values(payload)
    title = None
    if v.boolean():
        title = v.bytes()
        title.decode("utf-8")   # raises on a title that is not UTF-8
    url = v.bytes()
    days, ms, top = v.u32(), v.u32(), v.boolean()
    if v.at != len(payload):
        raise Bad("%d bytes after a record" % (len(payload) - v.at))
    return "visit %d %d %d %s %s" % (days, ms, top, url.hex(), "-" if title is None else title.hex())


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: pkd_read.py FILE\n")
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        all_chunks = list(chunks(data))
        if not all_chunks:
            raise Bad("no descriptor")
        name, version, revision, third = descriptor(*all_chunks[0])
        print("package %s %d %d %d" % (name.decode("latin-1"), version, revision, third))
        for kind, payload in all_chunks[1:]:
            print("chunk %08x %d" % (kind, len(payload)))
            if kind >> 16 == 0:
                raise Bad("a second descriptor")
        if name == b"BrowserVisit":
            if (version, revision, third) != (1, 0, 0):
                raise Bad("BrowserVisit %d.%d.%d" % (version, revision, third))
            for kind, payload in all_chunks[1:]:
                if kind != 0x00010003:
                    raise Bad("visit item chunk %08x" % kind)
                print(visit(payload))
    except (Bad, UnicodeDecodeError) as e:
        sys.stderr.write("error: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
