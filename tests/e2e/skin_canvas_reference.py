#!/usr/bin/python3
"""Composites a skin blob's images into rectangles of a white canvas with
PIL, as a reference for skin_canvas_test.

    skin_canvas_reference.py BLOB SIZE OUT.png SECTION:RECORD:X,Y,W,H ...
    skin_canvas_reference.py differ A.png B.png X,Y,W,H TOLERANCE

The second form prints how many pixels of the rectangle differ between
the two pictures by more than TOLERANCE in some channel.

The blob is read here on its own: the header's image base at byte 8, the
seven sections of 256, 284, 388, 388, 588, 984 and 720 bytes from byte 16,
each with its image records (36 bytes) at 112, 140, 100, 100, 156, 264 and
72. RECORD counts from 0 in its section. The image is drawn by the
record's mode (nine parts with its margins and centre, or stretched),
as tests/engine/widgets/skin_reference.py composites it.
"""
import os
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine", "widgets"))
import skin_reference  # noqa: E402

SIZES = (256, 284, 388, 388, 588, 984, 720)
RECORDS_AT = (112, 140, 100, 100, 156, 264, 72)


def words(blob, at, n):
    return struct.unpack_from("<%dI" % n, blob, at)


def image_of(blob, base, offset):
    fmt, _, _, w, h = words(blob, base + offset, 5)
    assert fmt == 2
    img = Image.new("RGBA", (w, h))
    px = img.load()
    pixels = base + offset + 36
    for y in range(h):
        for x in range(w):
            (v,) = words(blob, pixels + (y * w + x) * 4, 1)
            px[x, y] = ((v >> 16) & 255, (v >> 8) & 255, v & 255, 0 if v >> 24 == 255 else 255)
    return img


def differ(a_path, b_path, rect, tolerance):
    a = Image.open(a_path).convert("RGB")
    b = Image.open(b_path).convert("RGB")
    x, y, w, h = rect
    count = 0
    for j in range(y, y + h):
        for i in range(x, x + w):
            if max(abs(p - q) for p, q in zip(a.getpixel((i, j)), b.getpixel((i, j)))) > tolerance:
                count += 1
    return count


def main():
    if sys.argv[1] == "differ":
        print(differ(sys.argv[2], sys.argv[3], [int(v) for v in sys.argv[4].split(",")], int(sys.argv[5])))
        return
    blob = open(sys.argv[1], "rb").read()
    size = int(sys.argv[2])
    base = words(blob, 8, 1)[0]
    canvas = Image.new("RGBA", (size, size), (255, 255, 255, 255))
    for spec in sys.argv[4:]:
        section, record, rect = spec.split(":")
        section, record = int(section), int(record)
        dest = [int(v) for v in rect.split(",")]
        at = 16 + sum(SIZES[:section]) + RECORDS_AT[section] + 36 * record
        present, left, right, top, bottom, mode, centre, colour, offset = words(blob, at, 9)
        assert present
        img = image_of(blob, base, offset)
        if mode == 1:
            item = {"w": img.width, "h": img.height, "m": [left, right, top, bottom], "centre": centre,
                    "colour": colour, "dest": dest}
            skin_reference.nine(canvas, img, item)
        elif mode == 3:
            skin_reference.stretch(canvas, img, dest)
        else:
            skin_reference.paste(canvas, img, (0, 0, img.width, img.height), dest)
    canvas.convert("RGB").save(sys.argv[3])


if __name__ == "__main__":
    main()
