#!/usr/bin/env python3
"""canvas_pieces.py: finds what a page drew on a white canvas, piece by piece.

    canvas_pieces.py pieces PNG X Y WIDTH HEIGHT
    canvas_pieces.py mask PNG X Y WIDTH HEIGHT FACE OUT.png [OTHER.png OTHER_OUT.png]

pieces: within the rectangle, each run of columns holding a pixel that is
not white is a piece; prints one line "X Y WIDTH HEIGHT" per piece, left
to right, with the rows its non-white pixels span.

mask: crops the rectangle out of PNG and paints over the smallest
rectangle holding every pixel of it that is not FACE ("#rrggbb", a
control's face colour) with magenta; writes the crop to OUT.png, and the
same rectangle of OTHER.png, with the same part painted over, to
OTHER_OUT.png. A button's label is what is not its face inside its content
box, so the label is left out of a comparison of two drawings of it.
Needs PIL.
"""
import sys

from PIL import Image, ImageDraw

WHITE = (255, 255, 255)
MASK = (255, 0, 255)


def pieces(path, x, y, w, h):
    image = Image.open(path).convert('RGB')
    px = image.load()
    columns = []
    for cx in range(x, x + w):
        rows = [cy for cy in range(y, y + h) if px[cx, cy] != WHITE]
        columns.append((cx, rows))
    out, run = [], []
    for cx, rows in columns + [(None, [])]:
        if rows:
            run.append((cx, rows))
            continue
        if run:
            top = min(r[0] for _, r in run)
            bottom = max(r[-1] for _, r in run)
            out.append((run[0][0], top, run[-1][0] - run[0][0] + 1, bottom - top + 1))
            run = []
    for piece in out:
        print('%d %d %d %d' % piece)


def colour(text):
    text = text.lstrip('#')
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def mask(path, x, y, w, h, face, out, others):
    crop = Image.open(path).convert('RGB').crop((x, y, x + w, y + h))
    px = crop.load()
    off = [(cx, cy) for cy in range(h) for cx in range(w) if px[cx, cy] != face]
    crops = [(crop, out)] + [(Image.open(a).convert('RGB').crop((x, y, x + w, y + h)), b) for a, b in others]
    for image, target in crops:
        if off:
            box = (min(p[0] for p in off), min(p[1] for p in off), max(p[0] for p in off), max(p[1] for p in off))
            ImageDraw.Draw(image).rectangle(box, fill=MASK)
        image.save(target)


def main(argv):
    if len(argv) == 7 and argv[1] == 'pieces':
        pieces(argv[2], *map(int, argv[3:7]))
        return 0
    if len(argv) in (9, 11) and argv[1] == 'mask':
        others = [(argv[9], argv[10])] if len(argv) == 11 else []
        mask(argv[2], *map(int, argv[3:7]), colour(argv[7]), argv[8], others)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
