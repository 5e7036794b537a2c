#!/usr/bin/env python3
"""Draws plain scroll bars with PIL, as a reference for scroll_bar_test.

Arguments: the square canvas size, then twelve numbers per bar: x y w h
thickness vertical corner disabled position page range min_thumb. Writes
the canvas (white background) as raw RGB bytes, rows top to bottom.

Colours by index: 1 corner, 2 face, 3 inner shadow, 4 outer dark, 5 inner
highlight, 6 outer light, 7 arrow glyph, 8 track. A disabled bar draws 2 to
8 lightened by 128 per channel, at most 255.
"""
import sys

from PIL import Image, ImageDraw

COLOURS = {1: 0xECE9D8, 2: 0xECE9D8, 3: 0xACA899, 4: 0x716F64, 5: 0xFFFFFF, 6: 0xECE9D8, 7: 0x000000,
           8: 0xB4B4B0}


def rgb(value):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255)


def lighter(value):
    return tuple(min(255, c + 128) for c in rgb(value))


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def thumb(position, page, rng, min_thumb, track):
    if track < min_thumb or rng < 1 or page == rng or rng < position + page:
        return None
    f = tdiv(position * 1000, rng)
    s = f * track
    n = tdiv(page * 1000, rng) * track
    if n < min_thumb * 1000:
        s = tdiv((track * 1000 - min_thumb * 1000 + n) * f, 1000)
        n = min_thumb * 1000
    start, length = tdiv(s, 1000), tdiv(n, 1000)
    if position + page == rng:
        start = track - length
    return None if length < 1 else (start, length)


class Bar:
    def __init__(self, draw, disabled):
        self.draw = draw
        self.colour = {i: (lighter(c) if disabled and 2 <= i <= 8 else rgb(c)) for i, c in COLOURS.items()}

    def fill(self, x, y, w, h, index):
        if w >= 1 and h >= 1:
            self.draw.rectangle([x, y, x + w - 1, y + h - 1], fill=self.colour[index])

    def raised(self, x, y, w, h):
        if w < 1 or h < 1:
            return
        self.fill(x + 2, y + 2, w - 4, h - 4, 2)
        self.fill(x, y, w - 1, 1, 6)
        self.fill(x, y, 1, h - 1, 6)
        self.fill(x + 1, y + 1, w - 3, 1, 5)
        self.fill(x + 1, y + 1, 1, h - 3, 5)
        self.fill(x + w - 2, y + 1, 1, h - 2, 3)
        self.fill(x + 1, y + h - 2, w - 2, 1, 3)
        self.fill(x + w - 1, y, 1, h, 4)
        self.fill(x, y + h - 1, w, 1, 4)

    def triangle(self, arrow, rows, vertical, first):
        ax, ay, aw, ah = arrow
        cx, cy = ax + aw // 2, ay + ah // 2
        for i in range(rows):
            if vertical:
                row = cy - rows // 2 + i if first else cy + rows // 2 - i
                self.draw.line([(cx - i, row), (cx + i, row)], fill=self.colour[7])
            else:
                col = cx - rows // 2 + i if first else cx + rows // 2 - i
                self.draw.line([(col, cy - i), (col, cy + i)], fill=self.colour[7])


def paint(draw, x, y, w, h, t, vertical, corner, disabled, position, page, rng, min_thumb):
    bar = Bar(draw, disabled)
    # Work along the bar: a = the axis coordinate, b = across it.
    length = h if vertical else w
    if corner:
        if vertical:
            bar.fill(x, y + h - t, t, t, 1) if h >= t else bar.fill(x, y, w, h, 1)
        length = max(0, length - t)
    if length < 2 * t:
        arrows = [(0, length // 2), (length // 2, length - length // 2)]
    else:
        arrows = [(0, t), (length - t, t)]
    start = y if vertical else x
    cross = x if vertical else y

    def box(a, size):
        return (cross, start + a, t, size) if vertical else (start + a, cross, size, t)

    for k, (a, size) in enumerate(arrows):
        if size < 1:
            continue
        rect = box(a, size)
        bar.raised(*rect)
        rows = (t - 3) // 2
        if size > t // 2 and rows >= 1:
            bar.triangle(rect, rows, vertical, k == 0)
    track_at = arrows[0][1]
    track = length - arrows[0][1] - arrows[1][1]
    found = thumb(position, page, rng, min_thumb, track)
    if found is None:
        if track >= 1:
            bar.fill(*box(track_at, track), 8)
        return
    s, n = found
    bar.raised(*box(track_at + s, n))
    if s > 0:
        bar.fill(*box(track_at, s), 8)
    if track - s - n >= 1:
        bar.fill(*box(track_at + s + n, track - s - n), 8)


def main():
    size = int(sys.argv[1])
    numbers = [int(a) for a in sys.argv[2:]]
    image = Image.new("RGB", (size, size), (255, 255, 255))
    draw = ImageDraw.Draw(image)
    for i in range(0, len(numbers), 12):
        paint(draw, *numbers[i:i + 12])
    sys.stdout.buffer.write(image.tobytes())


main()
