"""Writes the coded bodies of the content-coding tests.

Usage: python3 make_bodies.py [OUTPUT_FOLDER]   (default: this folder)

For each original NAME.bin (small: 2500 bytes, large: 50000 bytes of text
and random bytes; fixed seeds) it writes
    NAME.gz        gzip.compress (mtime 0)
    NAME.flags.gz  a gzip member with FEXTRA (300 bytes), FNAME, FCOMMENT and
                   FHCRC set, deflate data from zlib, CRC32 and length trailer
    NAME.zz        zlib.compress (zlib-wrapped deflate)
    NAME.deflate   raw deflate (zlib.compressobj with window bits -15)
and stored.bin / stored.deflate: raw deflate that opens with a stored block
whose first two bytes also pass as a zlib header (0x78 0x01).
Every body is checked against Python's own decoders. Standard library only.
"""
import gzip
import os
import random
import struct
import sys
import zlib


def original(size, seed):
    rng = random.Random(seed)
    words = [b'header', b'value', b'gzip', b'deflate', b'\r\n', b'<p>', b'</p>', b' ', b'text']
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.1:
            out += bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40)))
        else:
            out += rng.choice(words)
    return bytes(out[:size])


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def gzip_with_flags(data):
    flags = 0x02 | 0x04 | 0x08 | 0x10  # FHCRC, FEXTRA, FNAME, FCOMMENT
    extra = b'AB' + struct.pack('<H', 296) + bytes(range(256)) + bytes(40)
    header = b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 0) + b'\x02\xff'
    header += struct.pack('<H', len(extra)) + extra + b'name.txt\x00' + b'a comment\x00'
    header += struct.pack('<H', zlib.crc32(header) & 0xFFFF)
    trailer = struct.pack('<II', zlib.crc32(data), len(data) & 0xFFFFFFFF)
    return header + raw_deflate(data) + trailer


def stored_first(data):
    length = 513  # little-endian 0x01 0x02: 0x7801 is a multiple of 31
    head = b'\x78' + struct.pack('<HH', length, length ^ 0xFFFF)
    body = head + data[:length] + raw_deflate(data[length:])
    assert (body[0] * 256 + body[1]) % 31 == 0 and body[0] & 0x8F == 8
    return body


def write(folder, name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, size, seed in (('small', 2500, 1952), ('large', 50000, 1996)):
        data = original(size, seed)
        bodies = {
            name + '.gz': gzip.compress(data, mtime=0),
            name + '.flags.gz': gzip_with_flags(data),
            name + '.zz': zlib.compress(data),
            name + '.deflate': raw_deflate(data),
        }
        for body in bodies.values():
            assert gzip.decompress(body) == data if body[:2] == b'\x1f\x8b' else True
        assert zlib.decompress(bodies[name + '.zz']) == data
        assert zlib.decompress(bodies[name + '.deflate'], -15) == data
        write(folder, name + '.bin', data)
        for file_name, body in bodies.items():
            write(folder, file_name, body)
    data = original(3000, 1951)
    body = stored_first(data)
    assert zlib.decompress(body, -15) == data
    write(folder, 'stored.bin', data)
    write(folder, 'stored.deflate', body)


if __name__ == '__main__':
    main()
