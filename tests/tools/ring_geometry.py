#!/usr/bin/python3
"""ring_geometry.py W H DPI [W H DPI ...]: the picture ring's slot records.

Prints, for each client size and screen resolution, the scale and item
size, the track choice (wide or tall), the track centre, the angle one slot
spans, and for slots 0..16 and sub-steps 0..7 the record x y width height;
then the visible range and the page size. Integer divisions truncate toward
zero; doubles become integers by truncation toward zero.
"""
import math
import sys

SLOTS = 17   # slot 16: where an item leaving slot 15 goes (bottom line, off to the right)
SUBSTEPS = 8


def div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def trunc(x):
    return int(math.trunc(x))


def straight(iw, ih, x1, y1, x2, y2, f1, f2):
    out = []
    for k in range(SUBSTEPS):
        f = f1 + (f2 - f1) * k / 8.0
        w = trunc(iw * f)
        h = trunc(ih * f)
        x = x1 + div((x2 - x1) * k, 8) - div(w - iw, 2)
        y = y1 + div((y2 - y1) * k, 8) - div(h - ih, 2)
        out.append((x, y, w, h))
    return out


def curved(iw, ih, x1, y1, rx, ry, a1, a2, f1, f2):
    out = []
    for k in range(SUBSTEPS):
        a = a1 + (a2 - a1) / 8.0 * k
        f = f1 + (f2 - f1) * k / 8.0
        w = trunc(iw * f)
        h = trunc(ih * f)
        x = trunc(x1 + rx * (math.cos(a) - math.cos(a1))) - div(w - iw, 2)
        y = trunc(y1 - ry * (math.sin(a) - math.sin(a1))) - div(h - ih, 2)
        out.append((x, y, w, h))
    return out


def geometry(W, H, dpi):
    s = div(256 * dpi + 48, 96)
    iw = div(47 * s + 128, 256)
    ih = div(42 * s + 128, 256)
    z = (2.0 * iw) / iw
    m = div(43 * H, 1000)
    r = div(H - 2 * m - ih, 2)
    cy = r + div(ih, 2) + m
    cx = div(351 * iw, 1000) + iw + r
    wide = math.cos(0.628) * r < div(160 * ih, 1000) + div(2 * iw + ih, 2)
    slots = [None] * SLOTS

    def size(j):
        if j == 7:
            return (1.0, z)
        if j == 8:
            return (z, 1.0)
        return (1.0, 1.0)

    if not wide:
        n = div(div(2 * r, ih) + 1, 2) * 2
        n = max(2, min(8, n))
        per_slot = 3.14 / n
        q = div(15 - n, 2) + 1
        g = iw + div(160 * iw, 1000)
        x0 = cx + div(iw, 2) + div(160 * iw, 1000)
        for j in range(q):
            x = x0 + (q - 1 - j) * g
            slots[j] = straight(iw, ih, x, m, x - g, m, *size(j))
        for j in range(q + n, SLOTS):
            x = x0 - g + (j - q - n) * g
            slots[j] = straight(iw, ih, x, m + 2 * r, x + g, m + 2 * r, *size(j))
        k = 3 if n < 5 else 2
        step = math.pi / ((n - 2) * k + 4)

        def point(a):
            return (trunc(x0 - g - r * math.sin(a)), trunc(m + r * (1 - math.cos(a))))

        a = 0.0
        for i in range(n):
            span = 2 * step if i in (0, n - 1) else k * step
            (x1, y1), (x2, y2) = point(a), point(a + span)
            slots[q + i] = straight(iw, ih, x1, y1, x2, y2, *size(q + i))
            a += span
        top, bottom = m, m + 2 * r
    else:
        per_slot = 1.57
        m2 = div(21 * H, 1000)
        r2 = div(H - 2 * m2 - ih, 2)
        cy = r2 + div(ih, 2) + m2
        rx = div(692 * iw, 1000) + iw
        cx = div(363 * iw, 1000) + iw + rx
        g = iw + div(192 * iw, 1000)
        x0 = cx + div(iw, 2) + div(192 * iw, 1000)
        for j in range(7):
            x = x0 + (6 - j) * g
            slots[j] = straight(iw, ih, x, m2, x - g, m2, *size(j))
        for j in range(9, SLOTS):
            x = x0 + (j - 10) * g
            slots[j] = straight(iw, ih, x, m2 + 2 * r2, x + g, m2 + 2 * r2, *size(j))
        slots[7] = curved(iw, ih, x0 - g, m2, rx, r2, 1.57, 3.14, 1.0, z)
        slots[8] = curved(iw, ih, x0 - g - rx, m2 + r2, rx, r2, 3.14, 4.71, z, 1.0)
        top, bottom = m2, m2 + 2 * r2

    first, last, page = None, None, 0
    for p in range(1, 14):
        x, _, w, _ = slots[15 - p][0]
        if x < W:
            first = p if first is None else first
            last = p
        if x + w < W:
            page += 1
    if first is None:
        first = last = 7
    lines = ["size %d %d dpi %d" % (W, H, dpi),
             "scale %d item %d %d" % (s, iw, ih),
             "track %s centre %d %d slot_angle %.6f" % ("wide" if wide else "tall", cx, cy, per_slot)]
    for j in range(SLOTS):
        for k in range(SUBSTEPS):
            lines.append("slot %d %d: %d %d %d %d" % ((j, k) + slots[j][k]))
    lines.append("visible %d %d page %d" % (first, last, page))
    bar_x = div((6 if wide else 4) * iw, 100)
    lines.append("bar %d %d %d %d" % (bar_x, top, div(13 * iw, 100), bottom + ih - top))
    return lines


def main(argv):
    if len(argv) < 4 or (len(argv) - 1) % 3:
        sys.stderr.write(__doc__)
        return 2
    values = [int(v) for v in argv[1:]]
    for i in range(0, len(values), 3):
        print("\n".join(geometry(*values[i:i + 3])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
