#!/usr/bin/env python3
"""Draws plain list boxes and drop-down selects with PIL, as a reference
for list_box_test.

Arguments: the square canvas size, then one JSON list of items. Writes the
canvas (white background) as raw RGB bytes, rows top to bottom.

Items (the page sets no colours; nothing is focused):
  {"kind": "list", "rect": [x, y, w, h], "open", "current": index or -1,
   "font", "items": [[text, kind, flags]], "bar": width or null}
  {"kind": "popup", ...}: a list drawn with the drop-down's popup look
  {"kind": "drop", "rect", "open", "text", "font"}

Kinds: 1 option, 2 group label, 4 option in a group; flags: 16 selected,
32 disabled. Every list has a 2-pixel border, every row is the font size
plus 4 pixels tall with a one-pixel separator at its foot, and its text
starts 2 pixels in (12 for an option in a group); a group label is drawn
twice, one pixel apart. A shown bar takes its width at the right and is
filled with 0x123456 (its own drawing is tested elsewhere). Texts are in
the test display's box font: every character but the space is a filled
square of the font size, one font size apart.
"""
import json
import sys

from PIL import Image, ImageDraw

BORDER = 0xAAAAAA
TEXT, BACKGROUND = 0x000000, 0xFFFFFF
# (background, text) by row state.
NORMAL = (BACKGROUND, TEXT)
SELECTED = (0x9DADFF, 0x000000)
CURRENT = (0x3C3CFF, 0xFFFFFF)
CURRENT_SELECTED = (0x213183, 0xFFFFFF)
DISABLED = (0xFFFFFF, 0x7F7F7F)
DISABLED_SELECTED = (0x9DADFF, 0x7F7F7F)
DISABLED_CURRENT = (0x3C3CFF, 0x7F7F7F)
DISABLED_CURRENT_SELECTED = (0x213183, 0x7F7F7F)
BAR_FILL = 0x123456
# The drop-down: button width, open (unfocused) colours, button colours.
BUTTON = 10
OPEN_TEXT, OPEN_BACKGROUND = 0xFFFFFD, 0x3C3CFF
BUTTON_COLOURS = {False: (0xDDDFE9, 0xDDDFE9, 0x2D3049, 0xFCFCFD),
                  True: (0x99A5FE, 0x99A5FE, 0x03055F, 0xC8CFFF)}


def rgb(value):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255)


class Canvas:
    def __init__(self, size):
        self.size = size
        self.image = Image.new("RGB", (size, size), (255, 255, 255))
        self.draw = ImageDraw.Draw(self.image)
        self.clip = (0, 0, size, size)

    def fill(self, x, y, w, h, colour):
        cx, cy, cw, ch = self.clip
        x0, y0, x1, y1 = max(x, cx), max(y, cy), min(x + w, cx + cw), min(y + h, cy + ch)
        if x1 > x0 and y1 > y0:
            self.draw.rectangle([x0, y0, x1 - 1, y1 - 1], fill=rgb(colour))

    def frame(self, x, y, w, h, width, colour):
        self.fill(x, y, w, width, colour)
        self.fill(x, y + h - width, w, width, colour)
        self.fill(x, y, width, h, colour)
        self.fill(x + w - width, y, width, h, colour)

    def text(self, x, y, label, size, colour):
        for i, ch in enumerate(label):
            if ch != " ":
                self.fill(x + i * size, y, size, size, colour)

    def clipped(self, x, y, w, h):
        cx, cy, cw, ch = self.clip
        x0, y0, x1, y1 = max(x, cx), max(y, cy), min(x + w, cx + cw), min(y + h, cy + ch)
        return (x0, y0, max(0, x1 - x0), max(0, y1 - y0))


def row_colours(flags, is_current):
    selected, disabled = flags & 16, flags & 32
    if not disabled:
        if is_current:
            return CURRENT_SELECTED if selected else CURRENT
        return SELECTED if selected else NORMAL
    if is_current:
        return DISABLED_CURRENT_SELECTED if selected else DISABLED_CURRENT
    return DISABLED_SELECTED if selected else DISABLED


def list_box(c, item):
    x, y, w, h = item["rect"]
    c.frame(x, y, w, h, 2, BORDER)
    c.fill(x + 2, y + 2, w - 4, h - 4, BACKGROUND)
    bar = item.get("bar")
    content = (x + 2, y + 2, w - 4 - (bar or 0), h - 4)
    size = item["font"]
    row_height = size + 4
    saved = c.clip
    c.clip = c.clipped(*content)
    top = content[1]
    for index, (text, kind, flags) in enumerate(item["items"]):
        if top >= content[1] + content[3]:
            break
        back, ink = row_colours(flags, item.get("open", True) and index == item["current"])
        c.fill(content[0], top + row_height - 1, content[2], 1, BORDER)
        c.fill(content[0], top, content[2], row_height - 1, back)
        inner = c.clip
        c.clip = c.clipped(content[0], top, content[2], row_height)
        tx = content[0] + 2 + (10 if kind == 4 else 0)
        if kind == 2:
            c.text(tx + 1, top + 2, text, size, ink)
        c.text(tx, top + 2, text, size, ink)
        c.clip = inner
        top += row_height
    c.clip = saved
    if bar:
        c.fill(x + w - 2 - bar, y + 2, bar, h - 4, BAR_FILL)


def drop_down(c, item):
    x, y, w, h = item["rect"]
    is_open = item["open"]
    ink, back = (OPEN_TEXT, OPEN_BACKGROUND) if is_open else (TEXT, BACKGROUND)
    c.frame(x, y, w, h, 2, BORDER)
    c.fill(x + 2, y + 2, w - 4, h - 4, back)
    border, face, arrow, shade = BUTTON_COLOURS[is_open]
    bx, by, bw, bh = x + w - 2 - BUTTON, y + 2, BUTTON, h - 4
    c.frame(bx, by, bw, bh, 2, border)
    c.fill(bx + 2, by + 2, bw - 4, bh - 4, face)
    x0, y0 = bx + (bw - 6) // 2, by + (bh - 6) // 2 + 2
    for k in range(3):
        c.fill(x0 + k, y0 + k, 6 - 2 * k, 1, arrow)
        c.fill(x0 + k, y0 + k + 1, 6 - 2 * k, 1, shade)
    content = (x + 2, y + 2, w - 4 - BUTTON, h - 4)
    saved = c.clip
    c.clip = c.clipped(*content)
    c.text(content[0] + 2, content[1] + 2, item["text"], item["font"], ink)
    c.clip = saved


def main():
    size = int(sys.argv[1])
    c = Canvas(size)
    for item in json.loads(sys.argv[2]):
        if item["kind"] in ("list", "popup"):
            list_box(c, item)
        else:
            drop_down(c, item)
    sys.stdout.buffer.write(c.image.tobytes())


main()
