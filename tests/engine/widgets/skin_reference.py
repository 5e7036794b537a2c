#!/usr/bin/python3
"""Composites skin images with PIL, as a reference for skin_test.

Arguments: the square canvas size, then one JSON list of items. Writes the
canvas (white background) as raw RGB bytes, rows top to bottom.

Item: {"w", "h", "keyed", "mode", "m": [left, right, top, bottom],
       "centre", "colour", "dest": [x, y, w, h]}

The image of an item is the test pattern below (the test makes the same
one); with "keyed" every pixel where (x + y) % 5 == 0 is transparent.
Modes: 0 plain (the top left of the image, clipped), 1 nine parts,
2 tiled, 3 stretched (nearest pixel, truncating), 4 centred.
"""
import json
import sys

from PIL import Image


def pattern(w, h, keyed):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            colour = (((x * 37 + y * 11) & 255), ((y * 53 + x * 3) & 255), ((x * x + y * 7) & 255))
            alpha = 0 if keyed and (x + y) % 5 == 0 else 255
            px[x, y] = colour + (alpha,)
    return img


def paste(canvas, img, box, dest):
    """The box of img at dest (x, y, w, h), clipped to dest."""
    x, y, w, h = dest
    if w <= 0 or h <= 0:
        return
    bx, by, bw, bh = box
    bw, bh = min(bw, w), min(bh, h)
    if bw <= 0 or bh <= 0:
        return
    part = img.crop((bx, by, bx + bw, by + bh))
    canvas.paste(part, (x, y), part)


def tile(canvas, img, box, dest):
    x, y, w, h = dest
    bx, by, bw, bh = box
    if w <= 0 or h <= 0 or bw <= 0 or bh <= 0:
        return
    for ty in range(y, y + h, bh):
        for tx in range(x, x + w, bw):
            paste(canvas, img, box, (tx, ty, min(bw, x + w - tx), min(bh, y + h - ty)))


def stretch(canvas, img, dest):
    """Nearest pixel: the source of column i is i * W // w (rows alike)."""
    x, y, w, h = dest
    if w <= 0 or h <= 0:
        return
    iw, ih = img.size
    src = img.load()
    scaled = Image.new("RGBA", (w, h))
    px = scaled.load()
    for j in range(h):
        for i in range(w):
            px[i, j] = src[i * iw // w, j * ih // h]
    canvas.paste(scaled, (x, y), scaled)


def centred(canvas, img, dest):
    x, y, w, h = dest
    iw, ih = img.size
    ix, iy = x + int((w - iw) / 2), y + int((h - ih) / 2)
    left, top = max(x, ix), max(y, iy)
    right, bottom = min(x + w, ix + iw), min(y + h, iy + ih)
    if right > left and bottom > top:
        paste(canvas, img, (left - ix, top - iy, right - left, bottom - top), (left, top, right - left, bottom - top))


def nine(canvas, img, item):
    iw, ih = img.size
    left, right, top, bottom = item["m"]
    x1, x2, y1, y2 = left, iw - right, top, ih - bottom
    x, y, w, h = item["dest"]
    centre = item["centre"]
    if not (x1 or x2 or y1 or y2):
        centred(canvas, img, item["dest"])
        return
    if x1 and x2 and y1 and y2 and (x1 == x2 or y1 == y2):
        if centre == 1:
            canvas.paste(Image.new("RGBA", (w, h), colour_of(item["colour"])), (x, y))
        elif centre == 0:
            stretch(canvas, img, item["dest"])
        return
    L, R, T, B = x1, iw - x2, y1, ih - y2
    # Columns and rows of the target: when the corners overlap, each loses
    # half of the overlap (the far one the larger half).
    h_over, v_over = L + R - w, T + B - h
    lw, rw = L, R
    th, bh = T, B
    if h_over > 0:
        lw, rw = L - h_over // 2, R - (h_over - h_over // 2)
    if v_over > 0:
        th, bh = T - v_over // 2, B - (v_over - v_over // 2)
    cols = [(x, 0, lw), (x + lw, x1, w - lw - rw), (x + w - rw, iw - rw, rw)]
    rows = [(y, 0, th), (y + th, y1, h - th - bh), (y + h - bh, ih - bh, bh)]
    col_src_w = [L, x2 - x1, R]
    row_src_h = [T, y2 - y1, B]
    for r, (dy, sy, dh) in enumerate(rows):
        for c, (dx, sx, dw) in enumerate(cols):
            if dw <= 0 or dh <= 0:
                continue
            if r == 1 and c == 1:
                if centre == 1:
                    canvas.paste(Image.new("RGBA", (dw, dh), colour_of(item["colour"])), (dx, dy))
                elif centre == 0:
                    tile(canvas, img, (sx, sy, col_src_w[c], row_src_h[r]), (dx, dy, dw, dh))
            elif r == 1 or c == 1:
                tile(canvas, img, (sx, sy, col_src_w[c] if c == 1 else dw, row_src_h[r] if r == 1 else dh),
                     (dx, dy, dw, dh))
            else:
                paste(canvas, img, (sx, sy, dw, dh), (dx, dy, dw, dh))


def colour_of(value):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, 255)


def main():
    size = int(sys.argv[1])
    items = json.loads(sys.argv[2])
    canvas = Image.new("RGBA", (size, size), (255, 255, 255, 255))
    for item in items:
        img = pattern(item["w"], item["h"], item.get("keyed", 0))
        mode = item["mode"]
        if mode == 0:
            paste(canvas, img, (0, 0, item["w"], item["h"]), item["dest"])
        elif mode == 1:
            nine(canvas, img, item)
        elif mode == 2:
            tile(canvas, img, (0, 0, item["w"], item["h"]), item["dest"])
        elif mode == 3:
            stretch(canvas, img, item["dest"])
        elif mode == 4:
            centred(canvas, img, item["dest"])
    sys.stdout.buffer.write(canvas.convert("RGB").tobytes())


if __name__ == "__main__":
    main()
