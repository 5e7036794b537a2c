#!/usr/bin/env python3
"""saved_read.py: decodes saved-page streams.

    saved_read.py FILE [FILE ...]

The stream, little-endian throughout: an 8-byte signature, "QV32PS00" or
the older "QV30PS00", and a u32 entry count (at least 1); then one record
per entry. A record is a header of u32 fields, then the URL, the alias
(new form only), the header text, the data and the certificate data, each
as many bytes as the header says.

New header (52 bytes): type, URL length (at least 1), alias length,
header text length, data length, size hint, certificate data length, two
date words, stream flags, freshness kind, two freshness words.
Old header (32 bytes): type, URL length, header text length, data length,
size hint, certificate data length, two date words; no alias field, and
stream flags and freshness read as 0.

A type of -1000 - k (as a signed number) makes the entry a copy of entry
k, which must come before it; such a record ends with its header. Every
length but the URL's must be at least 0 as a signed number. The alias of
an entry belongs to its URL: a copy has its source's alias.

Prints "stream SIGNATURE COUNT", then one line per entry, fields separated
by tabs:
    entry INDEX TYPE URL ALIAS HEADER_LENGTH DATA_LENGTH SIZE_HINT
          CERT_LENGTH DATE0 DATE1 FLAGS FRESHNESS FRESH0 FRESH1
          SHA256(HEADERS) SHA256(DATA) SHA256(CERTIFICATES)
numbers in decimal (signed where the field is), ALIAS "-" when none, a
digest "-" for a field without bytes, and the bytes of URL and ALIAS
printable ASCII as they are, any other byte (and the backslash) as \\xHH.
Any fault (a cut stream, bytes after its end, a bad length or reference):
"error: ..." on standard error, exit status 1. With several files, each
file's lines follow a line "file PATH", and a fault prints its "error: ..."
line there, on standard output (exit status 1 when any file had one).
"""
import hashlib
import struct
import sys

NEW, OLD = b"QV32PS00", b"QV30PS00"


class Bad(Exception):
    pass


def text(raw):
    return "".join(chr(b) if 0x21 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in raw)


def digest(raw):
    return hashlib.sha256(raw).hexdigest() if raw else "-"


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n, what):
        if n > len(self.data) - self.at:
            raise Bad("%s cut at %d: %d of %d bytes" % (what, self.at, len(self.data) - self.at, n))
        raw = self.data[self.at:self.at + n]
        self.at += n
        return raw


def decode(data):
    r = Reader(data)
    signature = r.take(8, "signature")
    if signature not in (NEW, OLD):
        raise Bad("signature %r" % signature)
    new = signature == NEW
    (count,) = struct.unpack("<I", r.take(4, "entry count"))
    if count < 1:
        raise Bad("no entries")
    lines = ["stream\t%s\t%d" % (signature.decode(), count)]
    entries = []
    aliases = {}
    for index in range(count):
        if new:
            head = struct.unpack("<iiiiiiiiiIiii", r.take(52, "record header %d" % index))
            (kind, url_n, alias_n, head_n, data_n, hint, cert_n, d0, d1, flags, fresh, f0, f1) = head
        else:
            head = struct.unpack("<iiiiiiii", r.take(32, "record header %d" % index))
            (kind, url_n, head_n, data_n, hint, cert_n, d0, d1) = head
            alias_n, flags, fresh, f0, f1 = 0, 0, 0, 0, 0
        if kind <= -1000:
            k = -1000 - kind
            if k >= index:
                raise Bad("record %d copies entry %d" % (index, k))
            entries.append(entries[k])
            continue
        if url_n < 1 or min(alias_n, head_n, data_n, cert_n) < 0:
            raise Bad("record %d: lengths %r" % (index, head))
        url = r.take(url_n, "URL %d" % index)
        alias = r.take(alias_n, "alias %d" % index)
        if alias:
            aliases.setdefault(url, alias)
        headers = r.take(head_n, "header text %d" % index)
        body = r.take(data_n, "data %d" % index)
        certs = r.take(cert_n, "certificates %d" % index)
        entries.append((kind, url, head_n, data_n, hint, cert_n, d0, d1, flags, fresh, f0, f1,
                        digest(headers), digest(body), digest(certs)))
    if r.at != len(data):
        raise Bad("%d bytes after the stream" % (len(data) - r.at))
    for index, e in enumerate(entries):
        alias = aliases.get(e[1])
        fields = ["entry", index, e[0], text(e[1]), text(alias) if alias else "-"] + list(e[2:])
        lines.append("\t".join(str(f) for f in fields))
    return lines


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: saved_read.py FILE [FILE ...]\n")
        return 2
    several = len(sys.argv) > 2
    status = 0
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        try:
            lines = decode(data)
        except Bad as e:
            lines = ["error: %s" % e]
            status = 1
            if not several:
                sys.stderr.write(lines[0] + "\n")
                return status
        if several:
            lines.insert(0, "file %s" % path)
        sys.stdout.write("".join(line + "\n" for line in lines))
    return status


if __name__ == "__main__":
    sys.exit(main())
