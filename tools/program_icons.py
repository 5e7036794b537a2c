#!/usr/bin/python3
"""Draws the program icons of resources/icons/: each id in a 32x32 and a
16x16 image of at most 256 colours (palette PNG).

  223  the browser program: a globe
  224  a page the browser opens: a sheet with a small globe
  225  a bookmark: a star

Regenerate with: /usr/bin/python3 tools/program_icons.py resources/icons
(needs PIL). The output is committed.
"""
import math
import sys

from PIL import Image, ImageDraw

SCALE = 8  # drawn large, then reduced, for smooth edges
BLUE, LIGHT, DARK = (40, 110, 200, 255), (150, 200, 250, 255), (20, 60, 130, 255)


def globe(draw, box, width):
    x0, y0, x1, y1 = box
    draw.ellipse(box, fill=BLUE, outline=DARK, width=width)
    cx, cy, r = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2
    for k in (0.45, 0.85):   # meridians
        draw.ellipse((cx - r * k, y0, cx + r * k, y1), outline=LIGHT, width=width)
    draw.line((cx, y0, cx, y1), fill=LIGHT, width=width)
    for k in (-0.5, 0, 0.5):  # parallels
        y = cy + r * k
        half = r * math.sqrt(1 - k * k)
        draw.line((cx - half, y, cx + half, y), fill=LIGHT, width=width)


def draw_icon(icon_id, size):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    w = max(SCALE, big // 32 * 1)
    if icon_id == 223:
        globe(draw, (w, w, big - w, big - w), w)
    elif icon_id == 224:
        fold = big // 4
        sheet = [(big * 0.15, w), (big * 0.85 - fold, w), (big * 0.85, w + fold), (big * 0.85, big - w),
                 (big * 0.15, big - w)]
        draw.polygon(sheet, fill=(255, 255, 255, 255), outline=(90, 90, 90, 255), width=w)
        draw.polygon([(big * 0.85 - fold, w), (big * 0.85 - fold, w + fold), (big * 0.85, w + fold)],
                     fill=(210, 210, 210, 255), outline=(90, 90, 90, 255), width=w)
        globe(draw, (big * 0.3, big * 0.4, big * 0.8, big * 0.9), w)
    else:
        cx = cy = big / 2
        points = []
        for i in range(10):
            r = big * (0.47 if i % 2 == 0 else 0.2)
            a = math.pi / 2 + i * math.pi / 5
            points.append((cx + r * math.cos(a), cy - r * math.sin(a) + big * 0.03))
        draw.polygon(points, fill=(250, 200, 40, 255), outline=(170, 110, 0, 255), width=w)
    small = image.resize((size, size), Image.LANCZOS)
    # At most 255 colours plus one fully transparent entry.
    alpha = small.getchannel("A")
    palette = small.convert("RGB").quantize(colors=255)
    mask = alpha.point(lambda a: 255 if a < 128 else 0)
    palette.paste(255, mask=mask)
    return palette


def main():
    out = sys.argv[1]
    for icon_id in (223, 224, 225):
        for size in (32, 16):
            draw_icon(icon_id, size).save("%s/%d-%d.png" % (out, icon_id, size), transparency=255, optimize=True)


if __name__ == "__main__":
    main()
