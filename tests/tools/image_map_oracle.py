#!/usr/bin/env python3
"""Reference answers for client-side image maps.

Reads one JSON document on standard input:
  {"areas": [{"shape": TEXT or null, "coords": TEXT or null, "nohref": 0/1}, ...],
   "scale": [natural_w, natural_h, shown_w, shown_h, zoom],
   "points": [[x, y], ...]}
and prints, for each point (a point of the image as shown), the index of
the area the hit test answers, or -1 when it answers none. Python's
integers do not overflow, so the shape tests here need no care.
"""
import json
import re
import sys

LIMIT = 1 << 24          # coordinates are clamped to +-LIMIT when read
POLY_MIN, POLY_MAX = 6, 50
INT32_MAX = 0x7FFFFFFF


def tokens(text, separators):
    return [t for t in re.split("[" + re.escape(separators) + "]", text or "") if t != ""]


def decimal(token):
    """Leading space and controls, a sign, decimal digits; saturating."""
    m = re.match(r"[\x00-\x20]*([+-]?)([0-9]*)", token)
    sign, digits = m.group(1), m.group(2)
    value = int(digits) if digits else 0
    if value > INT32_MAX:
        return -(INT32_MAX + 1) if sign == "-" else INT32_MAX
    return -value if sign == "-" else value


def clamp(v):
    return max(-LIMIT, min(LIMIT, v))


def parse_area(shape, coords):
    s = (shape or "").lower()
    if shape is None or shape == "":
        kind, count = "rect", 4
    elif s == "default":
        kind, count = "default", 0
    elif s == "circle":
        kind, count = "circle", 3
    elif s.startswith("poly"):
        kind = "poly"
        n = len(tokens(coords, ","))
        n = min(n, POLY_MAX + 1)
        n = min(n, POLY_MAX)
        n -= n % 2
        count = max(n, POLY_MIN)
    else:
        kind, count = "rect", 4
    values = [clamp(decimal(t)) for t in tokens(coords, ", ")[:count]]
    while len(values) < count:
        i = len(values)
        values.append(values[i % 2] if i >= 2 else 0)
    if kind == "rect":
        l, t, r, b = values
        values = [min(l, r), min(t, b), max(l, r), max(t, b)]
    return kind, values


def muldiv(a, b, c):
    """a * b / c rounded to nearest, halves away from zero."""
    if b == c:
        return a
    if a == c:
        return b
    if a == 0 or b == 0:
        return 0
    sign = -1 if (a < 0) ^ (b < 0) ^ (c < 0) else 1
    magnitude = (2 * abs(a * b) + abs(c)) // (2 * abs(c))
    return sign * magnitude


def scale_point(x, y, nw, nh, dw, dh, zoom):
    if nw < 1 or dw < 1:
        nw = dw = 1
    if nh < 1 or dh < 1:
        nh = dh = 1
    if nw != dw:
        x = muldiv(x, nw, dw)
    if nh != dh:
        y = muldiv(y, nh, dh)
    if zoom > 0 and zoom != 256:
        out = []
        for v in (x, y):
            r = muldiv(v, 256, zoom)
            out.append(1 if v > 0 and r < 1 else r)
        x, y = out
    return x, y


def contains(kind, c, x, y):
    if kind == "default":
        return True
    if kind == "rect":
        return c[0] <= x < c[2] and c[1] <= y < c[3]
    if kind == "circle":
        return (x - c[0]) ** 2 + (y - c[1]) ** 2 < c[2] ** 2
    # Crossing rule, edge by edge.
    points = list(zip(c[0::2], c[1::2]))
    inside = False
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[(i + 1) % len(points)]
        if yj == yi:
            continue
        a = y - yi - (1 if y == yi else 0)
        b = yj - yi + (1 if yj == y else 0)
        if (a > 0) == (b > 0) and a != 0 and b != 0 and abs(a) <= abs(b):
            if abs(a) * (xj - xi) > abs(b) * (x - xi):
                inside = not inside
    return inside


def main():
    doc = json.load(sys.stdin)
    areas = [(parse_area(a.get("shape"), a.get("coords")), a.get("nohref", 0)) for a in doc["areas"]]
    nw, nh, dw, dh, zoom = doc["scale"]
    out = []
    for x, y in doc["points"]:
        px, py = scale_point(x, y, nw, nh, dw, dh, zoom)
        answer = -1
        for index, ((kind, coords), nohref) in enumerate(areas):
            if contains(kind, coords, px, py):
                answer = -1 if nohref else index
                break
        out.append(str(answer))
    print("\n".join(out))


if __name__ == "__main__":
    main()
