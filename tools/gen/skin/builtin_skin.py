#!/usr/bin/python3
"""Writes the skin built into the program: a PWSS blob whose images this
script draws itself with Pillow.

    builtin_skin.py OUT.inc     a C++ array (kBuiltInSkin) for the engine
    builtin_skin.py OUT.pwss    the blob itself

The blob: a 16-byte header ("PWSS", 256, the image base, 0xFFFFFFFF), seven
class sections of 256, 284, 388, 388, 588, 984 and 720 bytes, an 8-byte
trailer, then the images. Every number is a 32-bit little-endian word.
Images are 4-byte pixels 0xTTRRGGBB (T 255: transparent) behind a 36-byte
header: format, two unread words, width, height, the row length twice,
palette and mask offsets (none).
"""
import struct
import sys

from PIL import Image, ImageDraw

FORMAT_KEYED32 = 2
UNREAD = 0xDEADBEEF
NINE, STRETCHED = 1, 3
CENTRE_PART, CENTRE_NONE = 0, 2

# The palette of the look: greys, so that the controls never take the
# saturated colours a page's own content is likely to use.
FACE = (226, 230, 238)
FACE_LIGHT = (246, 248, 252)
FACE_DARK = (196, 203, 216)
EDGE = (92, 108, 134)
FOCUS = (72, 76, 84)
PRESSED = (170, 184, 208)
DISABLED_FACE = (236, 236, 236)
DISABLED_EDGE = (170, 170, 170)
FIELD = (222, 228, 238)
CHECKED = (200, 208, 222)   # a checked box's whole inside changes
MARK = (44, 46, 52)
SELECTED = (150, 158, 172)
# A focused or open drop-down's face and an open list's current row: dark,
# under the light text that the drop-down and the list draw there while the
# drop-down holds the focus or the row is the list's cursor.
DROP_FOCUSED = (52, 60, 84)
TRACK = (214, 218, 226)
THUMB = (150, 166, 192)


def vertical_gradient(size, top, bottom):
    w, h = size
    img = Image.new("RGBA", size)
    px = img.load()
    for y in range(h):
        t = y / max(1, h - 1)
        c = tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,)
        for x in range(w):
            px[x, y] = c
    return img


def rounded_box(size, fill_top, fill_bottom, edge, radius=3, edge_width=1):
    """A face with a rounded frame; the corners outside it transparent."""
    w, h = size
    face = vertical_gradient(size, fill_top, fill_bottom)
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), radius=radius, fill=255)
    out = Image.new("RGBA", size, (0, 0, 0, 0))
    out.paste(face, (0, 0), mask)
    ImageDraw.Draw(out).rounded_rectangle((0, 0, w - 1, h - 1), radius=radius, outline=edge + (255,),
                                          width=edge_width)
    return out


def button(state):
    if state == 1:
        return rounded_box((26, 26), DISABLED_FACE, DISABLED_FACE, DISABLED_EDGE)
    if state == 8:
        return rounded_box((26, 26), PRESSED, FACE_DARK, EDGE)
    edge = FOCUS if state == 2 else EDGE
    return rounded_box((26, 26), FACE_LIGHT, FACE_DARK, edge, edge_width=2 if state == 2 else 1)


def field(size, state):
    w, h = size
    fill = DISABLED_FACE if state == 1 else FIELD
    edge = DISABLED_EDGE if state == 1 else FOCUS if state == 2 else EDGE
    img = Image.new("RGBA", size, fill + (255,))
    d = ImageDraw.Draw(img)
    d.rectangle((0, 0, w - 1, h - 1), outline=edge + (255,), width=2 if state == 2 else 1)
    if state in (0, 8):   # an inner shadow along the top
        d.line((1, 1, w - 2, 1), fill=FACE_DARK + (255,))
    return img


def check_box(state):
    checked, base = state & 64, state & ~64
    fill = DISABLED_FACE if base == 1 else PRESSED if base == 8 else CHECKED if checked else FIELD
    edge = DISABLED_EDGE if base == 1 else FOCUS if base == 2 else EDGE
    img = Image.new("RGBA", (14, 14), fill + (255,))
    d = ImageDraw.Draw(img)
    d.rectangle((0, 0, 13, 13), outline=edge + (255,))
    if checked:
        mark = DISABLED_EDGE if base == 1 else MARK
        d.line([(3, 7), (6, 10), (11, 3)], fill=mark + (255,), width=2)
    return img


def radio(state):
    checked, base = state & 64, state & ~64
    fill = DISABLED_FACE if base == 1 else PRESSED if base == 8 else CHECKED if checked else FIELD
    edge = DISABLED_EDGE if base == 1 else FOCUS if base == 2 else EDGE
    img = Image.new("RGBA", (14, 14), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse((0, 0, 13, 13), fill=fill + (255,), outline=edge + (255,))
    if checked:
        mark = DISABLED_EDGE if base == 1 else MARK
        d.ellipse((4, 4, 9, 9), fill=mark + (255,))
    return img


def drop_face(size, state):
    """The drop-down's face: a field's, dark while focused or open."""
    if state not in (2, 6):
        return field(size, state)
    w, h = size
    img = Image.new("RGBA", size, DROP_FOCUSED + (255,))
    ImageDraw.Draw(img).rectangle((0, 0, w - 1, h - 1), outline=FOCUS + (255,), width=2)
    return img


def list_row(size, state):
    """Rows: bit 0 disabled, bit 1 current (the open list's cursor), bit 2
    selected. The list draws a current row's text near-white, so that row
    is dark like a focused drop-down's face; a selected row's text is black
    on the mid grey."""
    w, h = size
    current, selected, disabled = state & 2, state & 4, state & 1
    fill = DROP_FOCUSED if current else SELECTED if selected else FIELD
    if disabled:
        fill = DISABLED_EDGE if current or selected else DISABLED_FACE
    img = Image.new("RGBA", size, fill + (255,))
    d = ImageDraw.Draw(img)
    d.line((0, h - 1, w - 1, h - 1), fill=FACE_DARK + (255,))
    d.line((0, 0, w - 1, 0), fill=(FACE_LIGHT if fill == FIELD else fill) + (255,))
    return img


def list_frame():
    img = Image.new("RGBA", (30, 30), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rectangle((0, 0, 29, 29), outline=EDGE + (255,))
    d.rectangle((1, 1, 28, 28), outline=FACE_DARK + (255,))
    return img


def drop_arrow(state):
    fill = DISABLED_FACE if state == 1 else PRESSED if state == 8 else FACE
    edge = DISABLED_EDGE if state == 1 else EDGE
    img = Image.new("RGBA", (10, 10), fill + (255,))
    d = ImageDraw.Draw(img)
    d.polygon([(2, 3), (7, 3), (4, 7), (5, 7)], fill=(edge if state == 1 else MARK) + (255,))
    return img


def bar_piece(size, along_vertical, kind, state):
    """Scroll-bar images: kind 'track', 'thumb' or 'button'."""
    w, h = size
    disabled = state == 1
    if kind == "track":
        img = Image.new("RGBA", size, TRACK + (255,))
        d = ImageDraw.Draw(img)
        if along_vertical:
            d.line((0, 0, 0, h - 1), fill=FACE_DARK + (255,))
            d.line((w - 1, 0, w - 1, h - 1), fill=FACE_DARK + (255,))
        else:
            d.line((0, 0, w - 1, 0), fill=FACE_DARK + (255,))
            d.line((0, h - 1, w - 1, h - 1), fill=FACE_DARK + (255,))
        return img
    if kind == "thumb":
        fill = DISABLED_FACE if disabled else THUMB
        return rounded_box(size, fill, fill, DISABLED_EDGE if disabled else EDGE, radius=2)
    return None


def arrow(direction, state):
    fill = DISABLED_FACE if state == 1 else FACE
    ink = DISABLED_EDGE if state == 1 else MARK
    img = rounded_box((9, 9), fill, fill, DISABLED_EDGE if state == 1 else EDGE, radius=1)
    d = ImageDraw.Draw(img)
    shapes = {
        "up": [(2, 5), (6, 5), (4, 3)],
        "down": [(2, 3), (6, 3), (4, 5)],
        "left": [(5, 2), (5, 6), (3, 4)],
        "right": [(3, 2), (3, 6), (5, 4)],
    }
    d.polygon(shapes[direction], fill=ink + (255,))
    return img


def corner(state):
    return Image.new("RGBA", (9, 9), (DISABLED_FACE if state == 1 else FACE) + (255,))


def pixels_of(img):
    img = img.convert("RGBA")
    w, h = img.size
    out = bytearray()
    for y in range(h):
        for x in range(w):
            r, g, b, a = img.getpixel((x, y))
            out += struct.pack("<I", (255 << 24 if a < 128 else 0) | r << 16 | g << 8 | b)
    return bytes(out)


class Images:
    """The image area: each distinct image once, found again by its bytes."""

    def __init__(self):
        self.area = bytearray()
        self.offsets = {}

    def add(self, img):
        data = pixels_of(img)
        w, h = img.size
        key = (w, h, data)
        if key not in self.offsets:
            self.offsets[key] = len(self.area)
            self.area += struct.pack("<9I", FORMAT_KEYED32, UNREAD, UNREAD, w, h, w * 4, w * 4, 0, 0) + data
        return self.offsets[key]


def record(images, img, mode, margins=(0, 0, 0, 0), centre=CENTRE_PART, colour=0):
    if img is None:
        return struct.pack("<9I", 0, 0, 0, 0, 0, 0, 0, 0, 0)
    return struct.pack("<9I", 1, *margins, mode, centre, colour, images.add(img))


def section(size, words, style_at, records_at, records):
    body = bytearray(size)
    for offset, value in words:
        struct.pack_into("<I", body, offset, value)
    struct.pack_into("<I", body, style_at, 2)
    for i, rec in enumerate(records):
        body[records_at + i * 36:records_at + (i + 1) * 36] = rec
    assert records_at + len(records) * 36 == size
    return bytes(body)


def build():
    images = Images()
    m4 = (4, 4, 4, 4)
    sections = []
    sections.append(section(256, [], 108, 112,
                            [record(images, button(s), NINE, m4) for s in (0, 2, 8, 1)]))
    sections.append(section(284, [(88, 9), (92, 5)], 136, 140,
                            [record(images, field((94, 26), s), NINE, m4) for s in (0, 2, 8, 1)]))
    check_states = (0, 2, 8, 1, 64, 66, 72, 65)
    sections.append(section(388, [], 96, 100, [record(images, check_box(s), STRETCHED) for s in check_states]))
    sections.append(section(388, [], 96, 100, [record(images, radio(s), STRETCHED) for s in check_states]))
    row_states = (0, 2, 4, 1, 6, 3, 5, 7)
    rows = [record(images, list_row((80, 25), s), NINE, (0, 0, 2, 2)) for s in row_states]
    frame = record(images, list_frame(), NINE, (2, 2, 2, 2), CENTRE_NONE)
    sections.append(section(588, [(88, 9), (92, 5)], 152, 156, rows + [frame] * 4))
    faces = [record(images, drop_face((80 if s == 6 else 94, 26), s), NINE, m4) for s in (0, 2, 1, 6)]
    arrows = [record(images, drop_arrow(s), STRETCHED) for s in (0, 1, 2, 8)]
    no_images = [record(images, None, 0)] * 4
    sections.append(section(984, [(88, 10), (164, 0), (168, 0)], 260, 264, faces + arrows + rows + no_images))
    bar = []
    for state in (0, 1):
        bar.append(record(images, bar_piece((9, 48), True, "track", state), NINE, (1, 1, 0, 0)))
        bar.append(record(images, bar_piece((9, 48), True, "thumb", state), NINE, (3, 3, 3, 3)))
        bar.append(record(images, arrow("up", state), STRETCHED))
        bar.append(record(images, arrow("down", state), STRETCHED))
        bar.append(record(images, bar_piece((48, 9), False, "track", state), NINE, (0, 0, 1, 1)))
        bar.append(record(images, bar_piece((48, 9), False, "thumb", state), NINE, (3, 3, 3, 3)))
        bar.append(record(images, arrow("left", state), STRETCHED))
        bar.append(record(images, arrow("right", state), STRETCHED))
        bar.append(record(images, corner(state), STRETCHED))
    sections.append(section(720, [(12, 0), (16, 0)], 68, 72, bar))
    trailer = struct.pack("<2I", 9, 5)
    body = b"".join(sections) + trailer
    base = 16 + len(body)
    header = b"PWSS" + struct.pack("<3I", 256, base, 0xFFFFFFFF)
    return header + body + bytes(images.area)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: builtin_skin.py OUT.inc|OUT.pwss")
    blob = build()
    out = sys.argv[1]
    if out.endswith(".inc"):
        lines = ["// Generated by tools/gen/skin/builtin_skin.py; do not edit.",
                 "static const uint8_t kBuiltInSkin[%d] = {" % len(blob)]
        for i in range(0, len(blob), 20):
            lines.append("    " + ", ".join(str(b) for b in blob[i:i + 20]) + ",")
        lines.append("};")
        with open(out, "w") as f:
            f.write("\n".join(lines) + "\n")
    else:
        with open(out, "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
