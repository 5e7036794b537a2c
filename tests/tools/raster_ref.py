#!/usr/bin/env python3
"""raster_ref.py: a plain reference of the page surface's pixel rules, channel by channel.

Surface pixels are 0xFFRRGGBB. It reads commands from standard input, one per
line, and answers each with one line of hexadecimal words. Bitmaps are given
as a line of hexadecimal pixels, row after row, without row padding.

  widen P                           -> the surface pixel of a 5-6-5 pixel
  blend S D LEVEL                   -> the blend of source S into destination D
  half P                            -> the half-bright pixel
  band W H X Y w h L T R B COLOUR INNER OUTER, then the bitmap line
                                    -> the bitmap after the soft band
  scaled DW DH DX DY w h SW SH SX SY, then lines: destination, source,
         column steps, row steps    -> the destination after the scaled blend
  image32 DW DH DX DY w h SW SH SX SY, then lines: destination, source words
                                    -> the destination after the image blend
  image16 DW DH DX DY w h SW SH SX SY, then lines: destination, 5-6-5 source, levels
                                    -> the destination after the image blend

Only the standard library is used.
"""
import sys


OPAQUE = 0xFF000000


def widen(p):
    r, g, b = (p >> 11) & 31, (p >> 5) & 63, p & 31
    return join([r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2])


def channels(p):
    return [(p >> 16) & 255, (p >> 8) & 255, p & 255]


def join(c):
    return OPAQUE | c[0] << 16 | c[1] << 8 | c[2]


def five_stage(s, d, t):
    """Stage k takes D where bit k of t is set, else S; per channel."""
    sel = {k: channels(d if (t >> k) & 1 else s) for k in range(3, 8)}
    out = []
    for ch in range(3):
        x = (sel[3][ch] >> 2) + (sel[4][ch] >> 2) + (sel[5][ch] >> 1)
        y = (x + sel[6][ch]) // 2
        out.append((y + sel[7][ch]) // 2)
    return join(out)


def blend(s, d, t):
    t &= 0xFF
    if t < 8:
        return OPAQUE | (s & 0xFFFFFF)
    if t >= 248:
        return d
    return five_stage(s, d, t)


def half(p):
    return join([c >> 1 for c in channels(p)])


def band_level(k, n, inner, outer):
    # The level at the centre of pixel k of n, in 1/256 steps; its bits 11 to 15.
    v = inner * 256 + ((outer - inner) * 256 * (2 * k + 1)) // (2 * n)
    return (v >> 8) & 0xF8


def soft_band(pix, W, H, x, y, w, h, left, top, right, bottom, colour, inner, outer):
    c = OPAQUE | colour

    def put(px, py, level):
        if 0 <= px < W and 0 <= py < H:
            pix[py * W + px] = blend(c, pix[py * W + px], level)

    for k in range(left):
        for py in range(y, y + h):
            put(x - 1 - k, py, band_level(k, left, inner, outer))
    for k in range(right):
        for py in range(y, y + h):
            put(x + w + k, py, band_level(k, right, inner, outer))
    x0, x1 = x - max(left, 0), x + w + max(right, 0)
    for k in range(top):
        for px in range(x0, x1):
            put(px, y - 1 - k, band_level(k, top, inner, outer))
    for k in range(bottom):
        for px in range(x0, x1):
            put(px, y + h + k, band_level(k, bottom, inner, outer))
    return pix


def scaled(dst, DW, dx, dy, w, h, src, SW, sx, sy, cols, rows):
    row = sy
    for r in range(h):
        row += rows[r]
        col = sx
        for i in range(w):
            col += cols[i]
            o = (dy + r) * DW + dx + i
            dst[o] = five_stage(src[row * SW + col], dst[o], 0x40)
    return dst


def image(dst, DW, dx, dy, w, h, SW, sx, sy, pixel_level):
    for r in range(h):
        for i in range(w):
            s, level = pixel_level((sy + r) * SW + sx + i)
            o = (dy + r) * DW + dx + i
            dst[o] = blend(s, dst[o], level)
    return dst


def words(line):
    return [int(v, 16) for v in line.split()]


def main():
    lines = iter(sys.stdin.read().splitlines())
    out = []
    for line in lines:
        f = line.split()
        if not f:
            continue
        op, a = f[0], [int(v, 16) if op_is_hex(f[0]) else int(v) for v in f[1:]]
        if op == "widen":
            out.append([widen(a[0])])
        elif op == "blend":
            out.append([blend(a[0], a[1], a[2])])
        elif op == "half":
            out.append([half(a[0])])
        elif op == "band":
            W, H, x, y, w, h, l, t, r, b, colour, inner, outer = a
            out.append(soft_band(words(next(lines)), W, H, x, y, w, h, l, t, r, b, colour, inner, outer))
        elif op in ("scaled", "image32", "image16"):
            DW, DH, dx, dy, w, h, SW, SH, sx, sy = a
            dst = words(next(lines))
            src = words(next(lines))
            if op == "scaled":
                cols, rows = words(next(lines)), words(next(lines))
                out.append(scaled(dst, DW, dx, dy, w, h, src, SW, sx, sy, cols, rows))
            elif op == "image32":
                out.append(image(dst, DW, dx, dy, w, h, SW, sx, sy, lambda i: (src[i] & 0xFFFFFF, src[i] >> 24)))
            else:
                levels = words(next(lines))
                out.append(image(dst, DW, dx, dy, w, h, SW, sx, sy, lambda i: (widen(src[i]), levels[i])))
        else:
            sys.exit("raster_ref: unknown command " + op)
    sys.stdout.write("".join(" ".join("%x" % v for v in o) + "\n" for o in out))


def op_is_hex(op):
    # Pixel arguments are hexadecimal; geometry is decimal.
    return op in ("widen", "blend", "half")


if __name__ == "__main__":
    main()
