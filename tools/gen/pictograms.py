"""Writes the built-in pictogram set: 62 PNG images of 12 x 12 pixels
(8-bit RGB) drawn here from simple shapes and a 3 x 5 pixel font, stored
back to back in one byte block, and an exact KeywordTable of
PictogramRow {key, media type, image offset, image size} (64 buckets,
mask 63) over their names. The row id is the pictogram id.

argv[1]: the output path (build/engine/generated/pictograms.inc).
Run with --png DIR to also write the images as DIR/ID.png for viewing.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import keywords  # noqa: E402

SIZE = 12
MEDIA_TYPE_PNG = 18

NAMES = (
    ['core/action/' + n for n in ('back', 'clear', 'find', 'makePhoneCall', 'next', 'nextItem',
                                  'password', 'stop', 'top', 'userAuthentication')]
    + ['core/arrow/' + n for n in ('down', 'fingerDown', 'fingerLeft', 'fingerRight', 'fingerUp',
                                   'left', 'lowerLeft', 'lowerRight', 'right', 'up', 'upperLeft',
                                   'upperRight')]
    + ['core/button/%d' % d for d in range(10)]
    + ['core/info/' + n for n in ('charged', 'freeofcharge', 'new', 'notice', 'position',
                                  'reserved', 'sharpdial', 'speechinfo', 'tollfree')]
    + ['core/media/' + n for n in ('book', 'cd', 'dvd', 'game', 'radio', 'tv', 'video')]
    + ['core/message/' + n for n in ('attachment', 'document', 'folder', 'inbox', 'message',
                                     'outbox', 'receive', 'send')]
    + ['core/state/' + n for n in ('beginner', 'copyright', 'insecure', 'secure', 'trademark',
                                   'underConstruction')])

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
RED = (208, 32, 32)
GREEN = (32, 160, 48)
BLUE = (32, 80, 200)
YELLOW = (240, 200, 0)
GREY = (128, 128, 128)
ORANGE = (232, 120, 16)

# 3 x 5 font: five rows of three bits each.
FONT = {
    '0': ['111', '101', '101', '101', '111'], '1': ['010', '110', '010', '010', '111'],
    '2': ['111', '001', '111', '100', '111'], '3': ['111', '001', '111', '001', '111'],
    '4': ['101', '101', '111', '001', '001'], '5': ['111', '100', '111', '001', '111'],
    '6': ['111', '100', '111', '101', '111'], '7': ['111', '001', '010', '010', '010'],
    '8': ['111', '101', '111', '101', '111'], '9': ['111', '101', '111', '001', '111'],
    'C': ['111', '100', '100', '100', '111'], 'D': ['110', '101', '101', '101', '110'],
    'E': ['111', '100', '110', '100', '111'], 'F': ['111', '100', '110', '100', '100'],
    'L': ['100', '100', '100', '100', '111'], 'M': ['101', '111', '111', '101', '101'],
    'N': ['101', '111', '111', '111', '101'], 'R': ['110', '101', '110', '101', '101'],
    'T': ['111', '010', '010', '010', '010'], 'W': ['101', '101', '111', '111', '101'],
    '$': ['011', '110', '010', '011', '110'], '#': ['101', '111', '101', '111', '101'],
    '!': ['010', '010', '010', '000', '010'], '*': ['000', '101', '010', '101', '000'],
}


class Canvas:
    def __init__(self, background=WHITE):
        self.px = [[background] * SIZE for _ in range(SIZE)]

    def set(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour, fill=True):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if fill or x in (x0, x1) or y in (y0, y1):
                    self.set(x, y, colour)

    def line(self, x0, y0, x1, y1, colour):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, colour)
            if (x0, y0) == (x1, y1):
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def circle(self, cx, cy, r, colour, fill=True):
        for y in range(SIZE):
            for x in range(SIZE):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if d <= r * r + r and (fill or d >= (r - 1) * (r - 1) + (r - 1)):
                    self.set(x, y, colour)

    def text(self, x, y, chars, colour, scale=1):
        for ch in chars:
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == '1':
                        self.rect(x + col * scale, y + row * scale,
                                  x + col * scale + scale - 1, y + row * scale + scale - 1, colour)
            x += 4 * scale

    def triangle(self, points, colour):
        (ax, ay), (bx, by), (cx, cy) = points

        def side(px, py, qx, qy, rx, ry):
            return (px - rx) * (qy - ry) - (qx - rx) * (py - ry)
        for y in range(SIZE):
            for x in range(SIZE):
                d1 = side(x, y, ax, ay, bx, by)
                d2 = side(x, y, bx, by, cx, cy)
                d3 = side(x, y, cx, cy, ax, ay)
                if not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0)):
                    self.set(x, y, colour)


# Unit directions of the arrows.
DIRECTIONS = {'up': (0, -1), 'down': (0, 1), 'left': (-1, 0), 'right': (1, 0),
              'upperLeft': (-1, -1), 'upperRight': (1, -1),
              'lowerLeft': (-1, 1), 'lowerRight': (1, 1)}


def arrow(c, direction, colour, finger=False):
    dx, dy = DIRECTIONS[direction]
    tip = (int(5.5 + 5 * dx + 0.5), int(5.5 + 5 * dy + 0.5))
    tail = (int(5.5 - 4 * dx + 0.5), int(5.5 - 4 * dy + 0.5))
    c.line(tail[0], tail[1], tip[0], tip[1], colour)
    if finger:   # a thick stem and a broad head
        c.line(tail[0] + (dy != 0), tail[1] + (dx != 0), tip[0] + (dy != 0), tip[1] + (dx != 0),
               colour)
    # head: two strokes back from the tip, perpendicular spread
    px, py = -dy, dx
    back = 4 if finger else 3
    for s in (1, -1):
        ex = tip[0] - back * dx + s * back * px
        ey = tip[1] - back * dy + s * back * py
        if dx and dy:  # diagonal arrows: the strokes run along the axes
            ex, ey = (tip[0] - back * dx, tip[1]) if s > 0 else (tip[0], tip[1] - back * dy)
        c.line(tip[0], tip[1], ex, ey, colour)
        if finger:
            c.triangle([tip, (ex, ey), (tip[0] - back * dx, tip[1] - back * dy)], colour)


def envelope(c, colour, y0=2, y1=9):
    c.rect(0, y0, 11, y1, colour, fill=False)
    c.line(0, y0, 5, y0 + 4, colour)
    c.line(11, y0, 6, y0 + 4, colour)


def tray(c, colour):
    c.line(0, 8, 0, 11, colour)
    c.line(0, 11, 11, 11, colour)
    c.line(11, 8, 11, 11, colour)
    c.line(3, 8, 8, 8, colour)


def padlock(c, colour, closed):
    c.rect(2, 6, 9, 11, colour)
    c.set(5, 8, WHITE)
    c.set(6, 8, WHITE)
    c.set(5, 9, WHITE)
    c.set(6, 9, WHITE)
    c.rect(3, 1, 8, 1, colour)
    c.line(3, 1, 3, 5, colour)
    if closed:
        c.line(8, 1, 8, 5, colour)
    else:
        c.line(8, 1, 8, 3, colour)
        c.rect(3, 1, 8, 1, colour)


def draw(name):
    group, item = name.split('/')[1:]
    c = Canvas()
    if group == 'arrow':
        finger = item.startswith('finger')
        direction = item[6].lower() + item[7:] if finger else item
        arrow(c, direction, ORANGE if finger else BLUE, finger)
    elif group == 'button':
        c.rect(0, 0, 11, 11, BLUE)
        for x, y in ((0, 0), (11, 0), (0, 11), (11, 11)):
            c.set(x, y, WHITE)
        c.text(3, 1, item, WHITE, scale=2)
    elif name == 'core/action/back':
        c.triangle([(1, 6), (9, 1), (9, 10)], BLUE)
    elif name == 'core/action/next':
        c.triangle([(10, 6), (2, 1), (2, 10)], BLUE)
    elif name == 'core/action/nextItem':
        c.triangle([(7, 6), (1, 1), (1, 10)], BLUE)
        c.rect(9, 1, 10, 10, BLUE)
    elif name == 'core/action/top':
        c.rect(1, 1, 10, 2, BLUE)
        c.triangle([(6, 4), (1, 10), (10, 10)], BLUE)
    elif name == 'core/action/clear':
        for d in (0, 1):
            c.line(1 + d, 1, 10, 10 - d, RED)
            c.line(10 - d, 1, 1, 10 - d, RED)
    elif name == 'core/action/find':
        c.circle(4, 4, 3, BLACK, fill=False)
        c.line(7, 7, 10, 10, BLACK)
        c.line(7, 8, 9, 10, BLACK)
    elif name == 'core/action/makePhoneCall':
        c.text(0, 3, 'TEL', GREEN)
    elif name == 'core/action/password':
        c.text(0, 3, '***', BLACK)
    elif name == 'core/action/stop':
        c.circle(5, 5, 5, RED)
        c.rect(2, 5, 9, 6, WHITE)
    elif name == 'core/action/userAuthentication':
        c.circle(5, 3, 2, BLUE)
        c.rect(2, 7, 9, 11, BLUE)
        c.rect(3, 6, 8, 6, BLUE)
    elif name == 'core/info/charged':
        c.circle(5, 5, 5, YELLOW)
        c.text(4, 3, '$', BLACK)
    elif name == 'core/info/freeofcharge':
        c.text(0, 3, 'FRE', GREEN)
    elif name == 'core/info/new':
        c.rect(0, 2, 11, 8, RED)
        c.text(0, 3, 'NEW', WHITE)
    elif name == 'core/info/notice':
        c.triangle([(5, 0), (0, 11), (11, 11)], YELLOW)
        c.text(4, 5, '!', BLACK)
    elif name == 'core/info/position':
        c.circle(5, 4, 3, RED)
        c.triangle([(2, 6), (9, 6), (5, 11)], RED)
        c.set(5, 4, WHITE)
    elif name == 'core/info/reserved':
        c.circle(5, 5, 5, BLUE, fill=False)
        c.text(4, 3, 'R', BLUE)
    elif name == 'core/info/sharpdial':
        for v in (4, 7):
            c.line(v, 1, v - 1, 10, BLACK)
        for h in (4, 7):
            c.line(1, h, 10, h, BLACK)
    elif name == 'core/info/speechinfo':
        c.rect(0, 1, 11, 7, BLUE)
        c.triangle([(2, 7), (6, 7), (2, 10)], BLUE)
        for x in (3, 6, 9):
            c.set(x - 1, 4, WHITE)
    elif name == 'core/info/tollfree':
        c.rect(0, 2, 11, 8, GREEN)
        c.text(2, 3, 'FD', WHITE)
    elif name == 'core/media/book':
        c.rect(0, 2, 5, 10, BLUE)
        c.rect(6, 2, 11, 10, BLUE)
        c.line(5, 2, 5, 10, WHITE)
    elif name in ('core/media/cd', 'core/media/dvd'):
        c.circle(5, 5, 5, GREY if item == 'cd' else (96, 48, 160))
        c.circle(5, 5, 1, WHITE)
        if item == 'dvd':
            c.text(8, 7, 'D', BLACK)
    elif name == 'core/media/game':
        c.rect(0, 3, 11, 8, GREY)
        c.rect(1, 5, 3, 5, BLACK)
        c.rect(2, 4, 2, 6, BLACK)
        c.set(8, 4, RED)
        c.set(9, 6, RED)
    elif name == 'core/media/radio':
        c.line(2, 0, 8, 3, BLACK)
        c.rect(0, 3, 11, 10, ORANGE)
        c.circle(3, 7, 2, BLACK)
        c.rect(7, 5, 10, 5, BLACK)
        c.rect(7, 7, 10, 7, BLACK)
    elif name == 'core/media/tv':
        c.line(3, 0, 5, 2, BLACK)
        c.line(8, 0, 6, 2, BLACK)
        c.rect(0, 2, 11, 9, BLACK)
        c.rect(1, 3, 10, 8, BLUE)
        c.rect(3, 10, 8, 11, BLACK)
    elif name == 'core/media/video':
        c.rect(0, 1, 11, 10, BLACK)
        for x in (1, 4, 7, 10):
            c.set(x, 2, WHITE)
            c.set(x, 9, WHITE)
        c.rect(2, 4, 9, 7, GREY)
    elif name == 'core/message/attachment':
        # a paper clip: two nested loops open at the top right
        c.rect(3, 1, 8, 11, GREY, fill=False)
        c.rect(5, 3, 8, 8, GREY, fill=False)
        c.set(8, 1, WHITE)
        c.line(8, 2, 8, 2, WHITE)
        c.line(8, 3, 8, 8, WHITE)
        c.line(5, 3, 5, 8, GREY)
        c.line(5, 3, 7, 3, GREY)
    elif name == 'core/message/document':
        c.rect(1, 0, 10, 11, BLACK, fill=False)
        c.triangle([(7, 0), (10, 0), (10, 3)], WHITE)
        c.line(7, 0, 10, 3, BLACK)
        for y in (3, 5, 7, 9):
            c.line(3, y, 8, y, GREY)
    elif name == 'core/message/folder':
        c.rect(0, 1, 4, 2, YELLOW)
        c.rect(0, 3, 11, 10, YELLOW)
        c.line(0, 10, 11, 10, ORANGE)
    elif name in ('core/message/inbox', 'core/message/outbox'):
        tray(c, BLACK)
        arrow(c, 'down' if item == 'inbox' else 'up', BLUE)
        for x in range(SIZE):
            if c.px[11][x] == BLUE:
                c.px[11][x] = BLACK
    elif name == 'core/message/message':
        envelope(c, BLACK)
    elif name == 'core/message/receive':
        envelope(c, BLACK, 5, 11)
        c.triangle([(3, 0), (8, 0), (5, 3)], GREEN)
    elif name == 'core/message/send':
        envelope(c, BLACK, 5, 11)
        c.triangle([(3, 3), (8, 3), (5, 0)], RED)
    elif name == 'core/state/beginner':
        c.triangle([(0, 0), (5, 4), (5, 11)], YELLOW)
        c.rect(0, 0, 0, 6, YELLOW)
        c.triangle([(11, 0), (6, 4), (6, 11)], GREEN)
        c.rect(11, 0, 11, 6, GREEN)
    elif name == 'core/state/copyright':
        c.circle(5, 5, 5, BLACK, fill=False)
        c.text(4, 3, 'C', BLACK)
    elif name == 'core/state/insecure':
        padlock(c, RED, closed=False)
    elif name == 'core/state/secure':
        padlock(c, GREEN, closed=True)
    elif name == 'core/state/trademark':
        c.text(1, 3, 'TM', BLACK)
    elif name == 'core/state/underConstruction':
        for y in range(SIZE):
            for x in range(SIZE):
                c.set(x, y, BLACK if (x + y) // 3 % 2 else YELLOW)
    else:
        raise SystemExit('no drawing for ' + name)
    return c


def png(canvas):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    raw = b''.join(b'\0' + bytes(v for px in row for v in px) for row in canvas.px)
    header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header)
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    if len(NAMES) != 62:
        sys.exit('pictograms: %d names' % len(NAMES))
    images = [png(draw(name)) for name in NAMES]
    if len(sys.argv) > 3 and sys.argv[2] == '--png':
        for ident, image in enumerate(images):
            with open(os.path.join(sys.argv[3], '%d.png' % ident), 'wb') as f:
                f.write(image)
    rows, offset = [], 0
    for ident, (name, image) in enumerate(zip(NAMES, images)):
        rows.append((name, ident, MEDIA_TYPE_PNG, offset, len(image)))
        offset += len(image)
    table = keywords.emit_table('pictogram', rows, folded=False, bucket_count=64,
                                row_type='PictogramRow', define_row=False,
                                columns=[('uint32_t', 'media_type'), ('uint32_t', 'image_offset'),
                                         ('uint32_t', 'image_size')])
    block = b''.join(images)
    lines = ['static const uint8_t pictogram_images[%d] = {' % len(block)]
    for i in range(0, len(block), 16):
        lines.append('    ' + ', '.join('0x%02x' % b for b in block[i:i + 16]) + ',')
    lines.append('};')
    keywords.write_output(sys.argv[1], [table, '\n'.join(lines) + '\n'], 'tools/gen/pictograms.py',
                          ['its own drawings'])


if __name__ == '__main__':
    main()
