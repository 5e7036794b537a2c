#!/usr/bin/python3
"""Reader and writer of the auto-cruise list file ("re3am.adm").

    adm_read.py read FILE          prints the list as JSON
    adm_read.py write FILE         writes the JSON list read from stdin

The file: a 32-bit entry count, the entries (title, url, depth, flags,
included), the storage folder, then defaultFlags, defaultDepth,
reserved1, reserved2, reserveKB, then the storage card. Numbers are
32-bit little-endian; strings are the class library's archive strings
(0xFF 0xFFFE tag for UTF-16, then a length of 1, 3 or 7 bytes; without
the tag the bytes are code page 932).
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short file")
        piece = self.data[self.pos:self.pos + n]
        self.pos += n
        return piece

    def u(self, n):
        return int.from_bytes(self.take(n), "little")

    def length(self):
        n = self.u(1)
        if n < 0xFF:
            return n
        n = self.u(2)
        if n < 0xFFFF:
            return n
        return self.u(4)

    def string(self):
        start = self.pos
        wide = False
        if self.pos + 3 <= len(self.data) and self.data[self.pos] == 0xFF and \
                self.data[self.pos + 1:self.pos + 3] == b"\xfe\xff":
            self.pos += 3
            wide = True
        n = self.length()
        if wide:
            return self.take(2 * n).decode("utf-16-le", "surrogatepass")
        return self.take(n).decode("cp932")


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def read(path):
    r = Reader(open(path, "rb").read())
    out = {"entries": []}
    for _ in range(r.u(4)):
        out["entries"].append({"title": r.string(), "url": r.string(), "depth": signed(r.u(4)),
                               "flags": r.u(4), "included": r.u(4)})
    out["storageFolder"] = r.string()
    for name in ("defaultFlags", "defaultDepth", "reserved1", "reserved2", "reserveKB"):
        out[name] = r.u(4)
    out["defaultDepth"] = signed(out["defaultDepth"])
    out["reserveKB"] = signed(out["reserveKB"])
    out["storageCard"] = r.string()
    out["trailing"] = len(r.data) - r.pos
    return out


def put_string(text):
    units = text.encode("utf-16-le", "surrogatepass")
    n = len(units) // 2
    if n < 0xFF:
        length = bytes([n])
    elif n < 0xFFFE:
        length = b"\xff" + struct.pack("<H", n)
    else:
        length = b"\xff\xff\xff" + struct.pack("<I", n)
    return b"\xff\xfe\xff" + length + units


def write(path, lst):
    out = struct.pack("<I", len(lst["entries"]))
    for e in lst["entries"]:
        out += put_string(e["title"]) + put_string(e["url"])
        out += struct.pack("<iII", e["depth"], e["flags"], e["included"])
    out += put_string(lst["storageFolder"])
    out += struct.pack("<IiIIi", lst["defaultFlags"], lst["defaultDepth"], lst["reserved1"],
                       lst["reserved2"], lst["reserveKB"])
    out += put_string(lst["storageCard"])
    open(path, "wb").write(out)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        print(json.dumps(read(sys.argv[2]), ensure_ascii=True, sort_keys=True))
    else:
        write(sys.argv[2], json.load(sys.stdin))
