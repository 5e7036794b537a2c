# pixel_oracle.py: reference pixel conversions, scalers and border
# rasteriser, written with numpy from the bit layouts and integer formulas of
# the pixel formats. Reads one case a line on stdin, answers one line each.
#
#   convert SRC TGT W H RESERVED ROWHEX PLANEHEX PALHEX
#       -> packed target pixels (width x bytes, no row padding) and the plane
#   scale KIND PLANE W H W2 H2 X Y RW RH COMPLETE QUALITY ROWHEX PLANEHEX
#       -> the destination rows that are filled, packed, and their plane
#   border PW PH LW LH BPP CLIP(4) OUTER(4) INNER(4) COLOURS(4)
#       -> the surface buffer after the border is drawn on zeros
# Hex fields are "-" when empty.
import sys

import numpy as np


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


def tohex(b):
    return bytes(b).hex() or "-"


def row_bytes(fmt, w):
    n = {21: w, 22: (w + 1) // 2, 23: (w + 3) // 4, 24: (w + 7) // 8}.get(fmt)
    if n is None:
        n = w * bpp_of(fmt)
    return (n + 3) // 4 * 4


def bpp_of(fmt):
    if fmt in (1, 2, 3, 25, 26):
        return 4
    if 4 <= fmt <= 13 or fmt in (27, 28):
        return 2
    return 1


def words32(data, w, h, rb):
    a = np.frombuffer(data, dtype=np.uint8).reshape(h, rb)[:, : 4 * w]
    return a.copy().view("<u4").astype(np.int64)


def pack(c, tgt):
    t, r, g, b = c >> 24 & 255, c >> 16 & 255, c >> 8 & 255, c & 255
    if tgt in (4, 5, 8, 9):
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
    if tgt == 6:
        return np.where(t == 255, 0x8000, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    if tgt == 10:
        return np.where(t == 255, 0, (r >> 3) << 11 | (g >> 3) << 6 | 0x20 | b >> 3)
    if tgt in (11, 13):
        return (r >> 4) << 8 | (g >> 4) << 4 | b >> 4
    return (r >> 5) << 5 | (g >> 5) << 2 | b >> 6


def store(v, tgt):
    width = bpp_of(tgt)
    if width == 4:
        return v.astype("<u4").tobytes()
    if width == 2:
        return v.astype(">u2" if tgt in (5, 9) else "<u2").tobytes()
    return v.astype(np.uint8).tobytes()


def convert(src, tgt, w, h, reserved, data, plane, pal):
    rb = row_bytes(src, w)
    out_plane = b""
    if src in (1, 2):
        c = words32(data, w, h, rb)
        if tgt in (25, 26):
            t = c >> 24 & 255
            v = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF)
            if src == 2 and tgt == 26:
                out_plane = t.astype(np.uint8).tobytes()
            return store(v, tgt), out_plane
        if tgt == 3:
            return store(c, 3), (c >> 24 & 255).astype(np.uint8).tobytes()
        if tgt in (8, 9, 13, 16):
            out_plane = (c >> 24 & 255).astype(np.uint8).tobytes()
        return store(pack(c, tgt), tgt), out_plane
    if src in (6, 7):
        a = np.frombuffer(data, dtype=np.uint8).reshape(h, rb)[:, : 2 * w].copy()
        v = a.view(">u2" if src == 7 else "<u2").astype(np.int64)
        if tgt == 6:
            return store(v, 6), b""
        if tgt == 10:
            return store(np.where(v & 0x8000, 0, (v & 31) | (v & 0x7FE0) << 1 | 0x20), 10), b""
        t = np.where(v & 0x8000, 255, 0)
        c = t << 24 | ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3
        return store(c, tgt), b""
    # palette sources
    bits = {21: 8, 22: 4, 23: 2, 24: 1}[src]
    rows = np.frombuffer(data, dtype=np.uint8).reshape(h, rb)
    width = bpp_of(tgt)
    entries = np.frombuffer(pal, dtype=np.uint8).reshape(-1, width)
    out = np.zeros((h, w, width), dtype=np.uint8)
    for y in range(h):
        for x in range(w):
            bit = x * bits
            index = rows[y, bit >> 3] >> (8 - bits - (bit & 7)) & ((1 << bits) - 1)
            if index < len(entries):
                out[y, x] = entries[index]
    keep = {2: (8, 9, 13, 28), 1: (16, 30)}.get(width)
    if keep is None:
        keep = (1, 3) if tgt == 3 and src == 21 else (26,)
    if plane and reserved in keep:
        out_plane = plane
    elif tgt in (3, 8, 9, 13, 16, 19, 26, 28, 30):
        out_plane = bytes(w * h)  # a plane target without a plane to keep: opaque
    return out.tobytes(), out_plane


def scale(kind, with_plane, W, H, W2, H2, x, y, w, h, complete, quality, data, plane):
    if kind in (5, 9):
        rb = row_bytes(5, W)
        src = np.frombuffer(data, dtype=np.uint8).reshape(H, rb)[:, : 2 * W].copy().view(">u2").astype(np.int64)
    else:
        rb = row_bytes(kind, W)
        src = words32(data, W, H, rb)
    pl = np.frombuffer(plane, dtype=np.uint8).reshape(H, W).astype(np.int64) if with_plane else None
    out, out_plane = [], []
    smooth = kind in (5, 9) and quality and W2 < W and H2 < H
    box = smooth and W > 2 * W2 and H > 2 * H2
    for j in range(y, y + h):
        sy0 = j * H // H2
        if sy0 >= complete:
            break
        row, prow = [], []
        for i in range(x, x + w):
            sx0 = i * W // W2
            if not smooth:
                row.append(src[sy0, sx0])
                if with_plane:
                    prow.append(pl[sy0, sx0])
            elif box:
                sx1, sy1 = (i + 1) * W // W2, min((j + 1) * H // H2, complete)
                blk = src[sy0:sy1, sx0:sx1]
                n = blk.size
                r, g, b = (blk >> 11).sum() // n, ((blk >> 5) & 63).sum() // n, (blk & 31).sum() // n
                row.append(r << 11 | g << 5 | b)
                if with_plane:
                    prow.append(pl[sy0:sy1, sx0:sx1].sum() // n)
            else:
                fx, fy = i * W % W2, j * H % H2
                samples, psamples = [], []
                for k in range(4):
                    sx, sy = sx0 + (k & 1), sy0 + (k >> 1)
                    if sx >= W or sy >= H or sy >= complete:
                        samples.append(samples[-1])
                        psamples.append(psamples[-1])
                    else:
                        samples.append(int(src[sy, sx]))
                        psamples.append(int(pl[sy, sx]) if with_plane else 0)

                def mix(s0, s1, s2, s3):
                    n = ((s3 - s2 - s1 + s0) * fy + (s1 - s0) * H2) * fx + (s2 - s0) * fy * W2 + s0 * W2 * H2
                    return int(n / (W2 * H2)) if n < 0 else n // (W2 * H2)

                ch = [[s >> 11 for s in samples], [(s >> 5) & 63 for s in samples], [s & 31 for s in samples]]
                r, g, b = (mix(*c) for c in ch)
                row.append(r << 11 | g << 5 | b)
                if with_plane:
                    prow.append(mix(*psamples))
        out.append(row)
        out_plane.append(prow)
    a = np.array(out, dtype=np.int64).reshape(len(out), w)
    pixels = a.astype(">u2" if kind in (5, 9) else "<u4").tobytes()
    planes = np.array(out_plane, dtype=np.uint8).tobytes() if with_plane else b""
    return pixels, planes


def border(pw, ph, lw, lh, bpp, clip, outer, inner, colours):
    buf = np.zeros((ph, pw), dtype=np.int64)

    def down(v, p, l):
        return v * p // l if v >= 0 else -((-v * p) // l)

    def up(v, p, l):
        n = v * (p * 1000 // l)
        return (n + 999) // 1000 if n >= 0 else -((-n) // 1000)

    cx0, cy0 = down(clip[0], pw, lw), down(clip[1], ph, lh)
    cx1, cy1 = up(clip[0] + clip[2], pw, lw), up(clip[1] + clip[3], ph, lh)
    cx0, cy0, cx1, cy1 = max(cx0, 0), max(cy0, 0), min(cx1, pw), min(cy1, ph)

    def fill(x, y, w, h, c):
        if c >> 24 == 255:
            return
        x0, y0, x1, y1 = max(x, cx0), max(y, cy0), min(x + w, cx1), min(y + h, cy1)
        if x1 > x0 and y1 > y0:
            if bpp == 2:
                c = ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31)
            buf[y0:y1, x0:x1] = c

    def tri(x, y, w, h, o, c):
        if w <= 0 or h <= 0:
            return
        s = w * 1000 // h
        for k in range(h):
            b, e = 0, w
            if o == 0:
                e = w if k == 0 else (w * 1000 - k * s + 500) // 1000
            elif o == 1:
                b = (k * s + 500) // 1000
            elif o == 2:
                b = (w * 1000 - k * s + 500) // 1000
            else:
                e = (k * s + 500) // 1000
            if e > b:
                fill(x + b, y + k, e - b, 1, c)

    def rect(x, y, w, h, c):
        if w > 0 and h > 0:
            fill(x, y, w, h, c)

    lt = up if bpp == 2 else down
    ox0, oy0 = lt(outer[0], pw, lw), lt(outer[1], ph, lh)
    ox1, oy1 = down(outer[0] + outer[2], pw, lw), down(outer[1] + outer[3], ph, lh)
    ix0, iy0 = lt(inner[0], pw, lw), lt(inner[1], ph, lh)
    ix1, iy1 = down(inner[0] + inner[2], pw, lw), down(inner[1] + inner[3], ph, lh)
    x, y = [ox0, ox1, ix1, ix0], [oy0, oy0, iy0, iy0]
    tri(x[0], y[0], x[3] - x[0], y[3] - y[0], 1, colours[0])
    rect(x[3], y[0], x[2] - x[3], y[2] - y[0], colours[0])
    tri(x[2], y[1], x[1] - x[2], y[2] - y[1], 0, colours[0])
    x, y = [ix0, ix1, ox1, ox0], [iy1, iy1, oy1, oy1]
    tri(x[3], y[0], x[0] - x[3], y[3] - y[0], 2, colours[2])
    rect(x[0], y[0], x[1] - x[0], y[2] - y[0], colours[2])
    tri(x[1], y[1], x[2] - x[1], y[2] - y[1], 3, colours[2])
    x, y = [ox0, ix0, ix0, ox0], [oy0, iy0, iy1, oy1]
    tri(x[0], y[0], x[1] - x[0], y[1] - y[0], 3, colours[3])
    rect(x[0], y[1], x[2] - x[0], y[2] - y[1], colours[3])
    tri(x[0], y[2], x[2] - x[0], y[3] - y[2], 0, colours[3])
    x, y = [ix1, ox1, ox1, ix1], [iy0, oy0, oy1, iy1]
    tri(x[0], y[1], x[1] - x[0], y[0] - y[1], 2, colours[1])
    rect(x[0], y[0], x[2] - x[0], y[3] - y[0], colours[1])
    tri(x[3], y[3], x[2] - x[3], y[2] - y[3], 1, colours[1])
    return buf.astype("<u2" if bpp == 2 else "<u4").tobytes()


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "convert":
        src, tgt, w, h, reserved = map(int, f[1:6])
        px, pl = convert(src, tgt, w, h, reserved, unhex(f[6]), unhex(f[7]), unhex(f[8]))
        print(tohex(px), tohex(pl))
    elif f[0] == "scale":
        nums = list(map(int, f[1:13]))
        px, pl = scale(*nums, unhex(f[13]), unhex(f[14]))
        print(tohex(px), tohex(pl))
    elif f[0] == "border":
        n = list(map(int, f[1:]))
        print(tohex(border(*n[:5], n[5:9], n[9:13], n[13:17], n[17:21])))
    sys.stdout.flush()
