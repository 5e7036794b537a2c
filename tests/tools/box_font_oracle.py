#!/usr/bin/python3
"""Renders text in a TrueType font with FreeType (through PIL) and prints
one line per pixel row, '#' for ink and '.' for none, anti-aliased pixels
as '?'. The text's ascender top is at row 0.

    box_font_oracle.py FONT SIZE WIDTH HEIGHT TEXT
"""
import sys

from PIL import Image, ImageDraw, ImageFont


def main():
    path, size, width, height, text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    font = ImageFont.truetype(path, size)
    ascent, descent = font.getmetrics()
    print("metrics %d %d %d" % (ascent, descent, round(font.getlength(text))))
    image = Image.new("L", (width, height), 0)
    ImageDraw.Draw(image).text((0, 0), text, font=font, fill=255)
    for y in range(height):
        row = "".join("#" if image.getpixel((x, y)) == 255 else "." if image.getpixel((x, y)) == 0 else "?"
                      for x in range(width))
        print(row)


if __name__ == "__main__":
    main()
