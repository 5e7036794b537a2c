#!/usr/bin/python3
"""make_skin_pictures.py: draws the visual bookmark skin pictures into setup/package/Skin/ (run from the checkout root)."""
from PIL import Image, ImageDraw
import os
out = "setup/package/Skin/"
RED = (255, 0, 0)
def bg(name, w, h, wide):
    im = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(im)
    for y in range(h):
        t = y / (h - 1)
        d.line([(0, y), (w, y)], fill=(int(16 + 24 * t), int(32 + 40 * t), int(64 + 80 * t)))
    # the track, faintly
    r = h // 2 - 60
    cx = r + 140
    d.arc([cx - r, h // 2 - r, cx + r, h // 2 + r], 90, 270, fill=(90, 120, 170), width=6)
    d.line([(cx, h // 2 - r), (w, h // 2 - r)], fill=(90, 120, 170), width=6)
    d.line([(cx, h // 2 + r), (w, h // 2 + r)], fill=(90, 120, 170), width=6)
    im.convert("P", palette=Image.ADAPTIVE, colors=64).save(out + name)
def arrow(name, up, colour):
    im = Image.new("RGB", (40, 40), RED)
    d = ImageDraw.Draw(im)
    pts = [(20, 6), (36, 32), (4, 32)] if up else [(4, 8), (36, 8), (20, 34)]
    d.polygon(pts, fill=colour, outline=(255, 255, 255))
    im.save(out + name)
def picture(name, folder):
    im = Image.new("RGB", (94, 84), RED)
    d = ImageDraw.Draw(im)
    if folder:
        d.rectangle([14, 16, 44, 26], fill=(230, 180, 60))
        d.rectangle([14, 24, 80, 70], fill=(240, 196, 70), outline=(150, 110, 30))
    else:
        d.rectangle([18, 8, 76, 76], fill=(248, 248, 248), outline=(120, 120, 120))
        d.rectangle([18, 8, 76, 22], fill=(48, 96, 192))
        for i in range(4):
            d.rectangle([26, 30 + i * 10, 68, 34 + i * 10], fill=(150, 150, 150))
    im.save(out + name)
def bar(name, colour):
    im = Image.new("RGB", (24, 200), colour)
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, 23, 199], outline=(200, 200, 220))
    im.save(out + name)
bg("vb_bg.gif", 480, 1072, False)
bg("vbl_bg.gif", 640, 960, True)
for p in ("vb", "vbl"):
    arrow(p + "_up.bmp", True, (60, 110, 200))
    arrow(p + "_down.bmp", False, (60, 110, 200))
    arrow(p + "_up_focus.bmp", True, (250, 200, 40))
    arrow(p + "_down_focus.bmp", False, (250, 200, 40))
picture("vb_default.bmp", False)
picture("vb_folder.bmp", True)
bar("vb_bar_under.bmp", (30, 40, 70))
bar("vb_bar_over.bmp", (90, 140, 220))
