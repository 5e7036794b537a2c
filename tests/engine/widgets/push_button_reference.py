#!/usr/bin/env python3
"""Draws plain push buttons, check boxes, radios and discs with PIL, as a
reference for push_button_test.

Arguments: the square canvas size, then one JSON list of items. Writes the
canvas (white background) as raw RGB bytes, rows top to bottom.

Items (colours 0xRRGGBB, None for a colour the page did not set):
  {"kind": "disc", "cx", "cy", "r", "colour", "clip": [x, y, w, h]}
  {"kind": "button", "rect": [x, y, w, h], "label", "font", "pressed",
   "disabled", "focused", "text", "background"}
  {"kind": "box", "rect", "radio", "checked", "pressed", "disabled",
   "focused", "text", "background"}

Labels are in the test display's box font: every character but the space
is a filled square of the font size, one font size apart; the line height
is the font size. A push button has no margins, a 2-pixel bevel and
2 pixels of padding on every side; a check box no insets at all.
"""
import json
import math
import sys

from PIL import Image, ImageDraw

FACE = 0xC6C3C6
BEVEL = 0xAAAAAA
DISABLED_TEXT = 0xA0A0A0
LIGHT_TEXT = 0xFFFFFF
FRAME = 0x000000


def rgb(value):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255)


def channels(value):
    return [(value >> 16) & 255, (value >> 8) & 255, value & 255]


def join(parts):
    return (parts[0] << 16) | (parts[1] << 8) | parts[2]


def adjust(colour, delta):
    return join([min(255, max(0, c + delta)) for c in channels(colour)])


def darken(colour):
    return join([max(0, c - 40) for c in channels(colour)])


def contrast(colour):
    r, g, b = channels(colour)
    r, g, b = max(0, r - 60), max(0, g - 60), min(255, b + 40)
    return 0xFFFFFF if (299 * r + 587 * g + 114 * b) // 1000 <= 185 else 0


ROOTS = [round(math.sqrt(d) * 1024) for d in range(256)]


def isqrt(d):
    """Table below 256, Newton's iteration from a power of two above."""
    if d <= 0:
        return 0
    if d < 256:
        return ROOTS[d] >> 10
    x, t = 1, d
    while t > x:
        x, t = x * 2, t // 2
    for _ in range(10):
        nxt = (x + d // x) // 2
        if nxt >= x:
            break
        x = nxt
    return x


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

    def band(self, x, y, side, width, colour):
        """A frame of the given width on every side of a square."""
        self.fill(x, y, side, width, colour)
        self.fill(x, y + side - width, side, width, colour)
        self.fill(x, y, width, side, colour)
        self.fill(x + side - width, y, width, side, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(-r, r):
            half = isqrt(r * r - y * y)
            if half > 0:
                self.fill(cx - half, cy + y, 2 * half, 1, colour)

    def text(self, x, y, label, size, colour):
        for i, ch in enumerate(label):
            if ch != " ":
                self.fill(x + i * size, y, size, size, colour)


def button(c, item):
    x, y, w, h = item["rect"]
    state = "disabled" if item["disabled"] else "pressed" if item["pressed"] else \
        "focused" if item["focused"] else "normal"
    text, background = item["text"], item["background"]
    plain_text = text if text is not None else 0
    if background is None:
        face = FACE
        ink = {"disabled": DISABLED_TEXT, "focused": LIGHT_TEXT, "pressed": LIGHT_TEXT}.get(state, plain_text)
    else:
        face = background
        ink = darken(background) if state == "disabled" else plain_text if state == "normal" else \
            contrast(background)
    c.fill(x, y, w, h, face)
    if w > 4 and h > 4:
        c.fill(x, y, w, 2, BEVEL)
        c.fill(x, y + h - 2, w, 2, BEVEL)
        c.fill(x, y, 2, h, BEVEL)
        c.fill(x + w - 2, y, 2, h, BEVEL)
    label, size = item["label"], item["font"]
    cx, cy, cw, ch = x + 4, y + 4, max(0, w - 8), max(0, h - 8)
    ty = cy + (1 if item["pressed"] else 0)
    if size < ch:
        ty += (ch - size) // 2
    m = min(len(label) * size, cw)
    tx = cx + (cw - m) // 2
    saved, c.clip = c.clip, (cx, cy, cw, ch)
    if state == "disabled":
        c.text(tx, ty + 1, label, size, FACE)
    c.text(tx, ty, label, size, ink)
    c.clip = saved


def box(c, item):
    x, y, w, h = item["rect"]
    s = min(w, h)
    bx, by = x + (w - s) // 2, y + (h - s) // 2
    mark = item["text"] if item["text"] is not None else 0
    fill = item["background"] if item["background"] is not None else FACE
    if item["disabled"] and not item["pressed"]:
        mark, fill = adjust(mark, -64), adjust(fill, -64)
    checked = item["checked"]
    if item["radio"]:
        r = max(1, s // 2)
        cx, cy = bx + s // 2, by + s // 2
        if r >= 4:
            c.disc(cx, cy, r, FRAME)
            c.disc(cx + 1, cy + 1, r - 1, fill)
            if checked:
                c.disc(cx, cy, 2 * r // 3 if r > 6 else 3 * r // 5, mark)
        else:
            c.disc(cx, cy, 3, FRAME)
            c.disc(cx, cy, 2, fill)
            if checked:
                c.disc(cx, cy, 2, mark)
        return
    if s > 5:
        inset = 1 if s < 16 else 2
        c.band(bx, by, s, 1, FRAME)
        c.band(bx + 1, by + 1, s - 2, inset, BEVEL)
        inner = s - 2 - 2 * inset
        ix, iy = bx + 1 + inset, by + 1 + inset
        c.fill(ix, iy, inner, inner, fill)
        if checked:
            third = inner // 3
            c.fill(ix + third, iy + third, inner - 2 * third, inner - 2 * third, mark)
        return
    c.band(bx, by, s, 1, BEVEL)
    c.fill(bx + 1, by + 1, s - 2, s - 2, fill)
    if checked and s - 2 > 3:
        c.fill(bx + 2, by + 2, s - 4, s - 4, mark)


def main():
    size = int(sys.argv[1])
    c = Canvas(size)
    for item in json.loads(sys.argv[2]):
        if item["kind"] == "disc":
            c.clip = tuple(item["clip"])
            c.disc(item["cx"], item["cy"], item["r"], item["colour"])
            c.clip = (0, 0, size, size)
        elif item["kind"] == "button":
            button(c, item)
        else:
            box(c, item)
    sys.stdout.buffer.write(c.image.tobytes())


main()
