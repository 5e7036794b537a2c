#!/usr/bin/env python3
"""page_area.py: finds a test page's area in a screenshot by its markers.

    page_area.py [--right-rows N] SCREENSHOT.png LEFT RIGHT [CROP.png]

The test pages draw two square marker blocks of colours LEFT and RIGHT
("#rrggbb") at the top corners of the page. The page area starts at the
left marker's top-left pixel and ends at the right marker's right edge; it
goes down as long as the page background (the pixel below the left
marker) continues in the column of the left marker's left edge. A colour
matches within 8 per channel, so a canvas of 5-6-5 pixels still matches.

With --right-rows the right marker counts from N rows of it (the shell's
page map, shown while a page loads, may cover the rest).

Prints "X Y WIDTH HEIGHT" and, with CROP, writes the area there. Exit
status 1 when the markers are not both shown (or not on one row).
"""
import sys

from PIL import Image

TOLERANCE = 8


def colour(text):
    text = text.lstrip('#')
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def near(a, b):
    return all(abs(x - y) <= TOLERANCE for x, y in zip(a, b))


def find_block(pixels, width, height, target, min_tall=8):
    """Top-left of the first run of target colour at least 8 pixels wide and
    min_tall tall, in row order, with its size."""
    for y in range(height):
        x = 0
        while x < width:
            if near(pixels[x, y], target):
                run = x
                while run < width and near(pixels[run, y], target):
                    run += 1
                if run - x >= 8:
                    tall = y
                    while tall < height and near(pixels[x, tall], target):
                        tall += 1
                    if tall - y >= min_tall:
                        return x, y, run - x, tall - y
                x = run
            else:
                x += 1
    return None


def main(argv):
    right_rows = 8
    if len(argv) > 2 and argv[1] == '--right-rows':
        right_rows = int(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) not in (4, 5):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    image = Image.open(argv[1]).convert('RGB')
    width, height = image.size
    pixels = image.load()
    left = find_block(pixels, width, height, colour(argv[2]))
    right = find_block(pixels, width, height, colour(argv[3]), right_rows)
    if not left or not right or left[1] != right[1] or right[0] <= left[0]:
        print('markers not found', file=sys.stderr)
        return 1
    x, y = left[0], left[1]
    right_edge = right[0] + right[2]
    background_top = y + left[3]
    bottom = background_top
    if background_top < height:
        background = pixels[x, background_top]
        while bottom < height and pixels[x, bottom] == background:
            bottom += 1
    area = (x, y, right_edge - x, bottom - y)
    if len(argv) == 5:
        image.crop((area[0], area[1], area[0] + area[2], area[1] + area[3])).save(argv[4])
    print('%d %d %d %d' % area)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
