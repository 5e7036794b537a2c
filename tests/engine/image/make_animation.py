"""Writes an animated GIF for the animation tests and benches: a first
image covering the screen with a smooth pattern, then images of random
small rectangles of random colours at random places, some with a
transparent colour, with the disposals 1, 3, 2, 0 in turn (so that what
each frame shows depends on the frames before it), a delay of 50 ms and
the loop count given (0 for ever, 1 no loop block). The same arguments
always give the same file.

    /usr/bin/python3 make_animation.py OUT FRAMES WIDTH HEIGHT LOOPS

The LZW data is written plainly: 9-bit literal codes with a clear code
often enough that the code width never grows.
"""
import random
import struct
import sys

CLEAR, END, LITERALS_PER_CLEAR = 256, 257, 250


def lzw(indices):
    codes, bits, count, out = [], 0, 0, bytearray()
    for i, value in enumerate(indices):
        if i % LITERALS_PER_CLEAR == 0:
            codes.append(CLEAR)
        codes.append(value)
    codes.append(END)
    for code in codes:
        bits |= code << count
        count += 9
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray([8])
    for k in range(0, len(out), 255):
        piece = out[k:k + 255]
        blocks += bytes([len(piece)]) + piece
    return blocks + b"\0"


def main():
    out, count, width, height, loops = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    rng = random.Random(5)
    palette = bytearray()
    for i in range(256):
        palette += bytes([(i * 37) % 256, (i * 91) % 256, (i * 53) % 256])
    gif = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette)
    if loops != 1:
        gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", loops - 1 if loops else 0) + b"\0"
    side = max(2, min(width, height) // 3)
    for k in range(count):
        disposal = [1, 3, 2, 0][k % 4]
        if k == 0:
            x, y, w, h = 0, 0, width, height
            pixels = [(px * 3 + py * 5) % 250 for py in range(h) for px in range(w)]
            transparent = None
        else:
            w, h = rng.randrange(1, side + 1), rng.randrange(1, side + 1)
            x, y = rng.randrange(width - w + 1), rng.randrange(height - h + 1)
            pixels = [rng.randrange(256) for _ in range(w * h)]
            transparent = rng.randrange(256) if k % 3 == 0 else None
        flags = disposal << 2 | (1 if transparent is not None else 0)
        gif += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, 5, transparent or 0, 0)
        gif += struct.pack("<BHHHHB", 0x2C, x, y, w, h, 0) + lzw(pixels)
    gif += b";"
    with open(out, "wb") as f:
        f.write(gif)


main()
