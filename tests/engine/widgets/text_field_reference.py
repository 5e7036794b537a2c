#!/usr/bin/env python3
"""Draws plain text fields with PIL, as a reference for text_field_test.

Arguments: the square canvas size, then one JSON list of fields. Writes the
canvas (white background) as raw RGB bytes, rows top to bottom.

A field: {"rect": [x, y, w, h], "text", "kind" (0 text, 1 password,
10 textarea), "disabled", "focused", "colour", "background" (0xRRGGBB or
None when the page set none), "font" (box font size), "first" (a
textarea's first shown line)}.

The rules drawn: no margin, a 2-pixel border in 0xAAAAAA, 2 pixels of
padding; the face is the page's background or 0xECE9D8; the text is the
page's colour (black when unset), 0xC4C1B0 disabled and white focused on
the default face, and on the page's face the face less 40 a channel when
disabled. Text is in the box font (every character but the space a
filled square of the font size, one font size apart), clipped to the
content box, one line high; a password shows one star a character while
they fit; a textarea breaks its text at newlines and before the character
that would pass the content width, and shows the rows that fit from its
first line.
"""
import json
import sys

from PIL import Image, ImageDraw

FACE = 0xECE9D8
BORDER = 0xAAAAAA
DISABLED_TEXT = 0xC4C1B0
FOCUSED_TEXT = 0xFFFFFF


def rgb(value):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255)


def darken(colour):
    return sum(max(0, ((colour >> s) & 255) - 40) << s for s in (16, 8, 0))


class Canvas:
    def __init__(self, size):
        self.image = Image.new("RGB", (size, size), (255, 255, 255))
        self.draw = ImageDraw.Draw(self.image)
        self.clip = (0, 0, size, size)

    def fill(self, x, y, w, h, colour):
        cx, cy, cw, ch = self.clip
        x0, y0, x1, y1 = max(x, cx), max(y, cy), min(x + w, cx + cw), min(y + h, cy + ch)
        if x1 > x0 and y1 > y0:
            self.draw.rectangle([x0, y0, x1 - 1, y1 - 1], fill=rgb(colour))

    def text(self, x, y, text, size, colour):
        for i, ch in enumerate(text):
            if ch != " ":
                self.fill(x + i * size, y, size, size, colour)


def lines_of(text, width, size):
    lines, start = [], 0
    while start < len(text):
        end, used = start, 0
        while end < len(text) and text[end] != "\n" and used + size <= width:
            used += size
            end += 1
        newline = end < len(text) and text[end] == "\n"
        if end == start and not newline:
            end += 1
        lines.append(text[start:end])
        start = end + (1 if newline else 0)
    return lines


def field(c, f):
    x, y, w, h = f["rect"]
    size = f["font"]
    background, colour = f["background"], f["colour"]
    if background is None:
        face = FACE
        ink = DISABLED_TEXT if f["disabled"] else FOCUSED_TEXT if f["focused"] else \
            (colour if colour is not None else 0)
    else:
        face = background
        ink = darken(background) if f["disabled"] else colour
    c.fill(x, y, w, h, face)
    if w >= 5 and h >= 5:
        c.fill(x, y, w, 2, BORDER)
        c.fill(x, y + h - 2, w, 2, BORDER)
        c.fill(x, y, 2, h, BORDER)
        c.fill(x + w - 2, y, 2, h, BORDER)
    cx, cy, cw, ch = x + 4, y + 4, max(0, w - 8), max(0, h - 8)
    row = min(ch, size)
    if row < 1:
        return
    saved, c.clip = c.clip, (cx, cy, cw, ch)
    text = f["text"]
    if f["kind"] == 10:
        lines = lines_of(text, cw, size)
        rows = ch // size
        for i, line in enumerate(lines[f["first"]:f["first"] + rows]):
            c.text(cx, cy + i * size, line, size, ink)
    elif f["kind"] == 1:
        c.text(cx, cy, "*" * min(cw // size, len(text)), size, ink)
    else:
        c.text(cx, cy, text, size, ink)
    c.clip = saved


def main():
    size = int(sys.argv[1])
    c = Canvas(size)
    for f in json.loads(sys.argv[2]):
        field(c, f)
    sys.stdout.buffer.write(c.image.tobytes())


main()
