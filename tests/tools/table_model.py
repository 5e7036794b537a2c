#!/usr/bin/env python3
"""An independent model of table grid building and column widths.

Reads a table fixture (tests/data/tables/*.table) and prints the grid, the
column width levels, the table's absolute minimum, minimum and maximum
widths and, for fixtures that ask for it, the chosen table width and final
column widths. The engine's test builds the same fixture and compares its
own dump with this one line by line.

Fixture lines (one table per file, '#' starts a comment):
  table   spacing= vspacing= border= tpad= layout=auto|fixed width= header=1
          footer=1 fit=1 avail= mode= reflow=1
  caption min= max= abs= width= margin= pad= border=
  colgroup span= width= unit=pct rel=
  col     span= width= unit=pct rel=        (inside the last colgroup)
  group   section=header|body|footer
  row
  cell    min= max= abs= colspan= rowspan= width= pct= nowrap=1 pad= border=
Widths are pixels; percentages are thousandths of a percent.
"""
import sys

SPAN_END = 0x7fffffff
FULL = 100000


def tdiv(a, b):
    """Integer division rounding toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def parse(path):
    table = {'attrs': {}, 'children': []}
    group = None
    row = None
    colgroup = None
    for raw in open(path):
        line = raw.split('#', 1)[0].split()
        if not line:
            continue
        word, attrs = line[0], {}
        for item in line[1:]:
            key, _, value = item.partition('=')
            attrs[key] = value
        if word == 'table':
            table['attrs'] = attrs
        elif word == 'caption':
            table['children'].append(('caption', attrs))
        elif word == 'colgroup':
            colgroup = {'attrs': attrs, 'cols': []}
            table['children'].append(('colgroup', colgroup))
        elif word == 'col':
            colgroup['cols'].append(attrs)
        elif word == 'group':
            group = {'section': attrs.get('section', 'body'), 'rows': []}
            table['children'].append(('group', group))
        elif word == 'row':
            row = []
            group['rows'].append(row)
        elif word == 'cell':
            row.append(attrs)
        else:
            raise SystemExit('unknown line: ' + raw)
    return table


def num(attrs, key, default):
    return int(attrs[key]) if key in attrs else default


class Cell:
    pass


class Column:
    def __init__(self):
        self.occupied = 0
        self.occupant = None
        self.group = None
        self.A = 0
        self.B = 0
        self.D = 0
        self.C = 0
        self.auto = 1
        self.fixed = -1
        self.percent = 0
        self.share = 0
        self.relative = -1
        self.content = 0


def markup_spans(attrs):
    colspan = num(attrs, 'colspan', 1)
    rowspan = num(attrs, 'rowspan', 1)
    if colspan < 0:
        colspan = 1
    colspan = min(colspan, 1000)
    rowspan = 0 if rowspan < 1 else min(rowspan, 65534)
    return colspan, rowspan


def count(table):
    rows = columns = captions = 0
    words = []
    for kind, item in table['children']:
        if kind == 'caption':
            captions += 1
        if kind != 'group':
            continue
        for row in item['rows']:
            c = 0
            for attrs in row:
                while c < len(words) and words[c] > rows:
                    c += 1
                colspan, rowspan = markup_spans(attrs)
                span = max(colspan, 1)
                while len(words) < c + span:
                    words.append(0)
                for k in range(c, c + span):
                    words[k] = SPAN_END if rowspan < 1 else max(words[k], rows + rowspan)
                columns = max(columns, c + 1)
                c += span
            rows += 1
        words = [0 if w == SPAN_END else w for w in words]
    return rows, columns, captions


def build(table):
    t = table['attrs']
    spacing = num(t, 'spacing', 0)
    border = num(t, 'border', 0)
    fixed_layout = t.get('layout') == 'fixed'
    mode = num(t, 'mode', 0)
    nrows, ncols, ncaps = count(table)
    grid = [[None] * ncols for _ in range(nrows)]
    cols = [Column() for _ in range(ncols)]
    captions = []
    row_groups = [None] * nrows
    state = {'row': 0, 'col': 0}

    def measure(cell, attrs):
        if fixed_layout:
            cell.A = cell.B = cell.D = cell.content = 0
        else:
            cell.B = num(attrs, 'min', 0)
            cell.D = cell.content = num(attrs, 'max', 0)
            cell.A = num(attrs, 'abs', cell.B)
        width = num(attrs, 'width', -1)
        pct = num(attrs, 'pct', -1)
        cell.auto = cell.colspan
        cell.fixed = width if width > 0 else -1
        cell.percent = 0
        if pct >= 0:
            cell.percent = max(cell.percent, pct)
            cell.auto = 0
        if attrs.get('nowrap') == '1':
            if mode == 2:
                cell.B = cell.content
            elif cell.fixed < 0:
                cell.B = cell.D
            else:
                cell.B = max(cell.B, width)
                cell.D = max(cell.D, width)

    def place_group(group):
        end = min(state['row'] + len(group['rows']), nrows)
        for row in group['rows']:
            r = state['row']
            row_groups[r] = id(group)
            c = 0
            for attrs in row:
                while c < ncols and cols[c].occupied > r:
                    c += 1
                if c >= ncols:
                    break
                cell = Cell()
                cell.row, cell.col = r, c
                cell.attrs = attrs
                markup_col, markup_row = markup_spans(attrs)
                left = ncols - c
                cell.colspan = min(markup_col, left)
                reserved = cell.colspan
                if cell.colspan == 0:
                    cell.colspan = left
                    reserved = 1
                cell.rowspan = 0 if markup_row == 0 else min(markup_row, end - r)
                for k in range(c, c + reserved):
                    cols[k].occupied = SPAN_END if cell.rowspan == 0 else max(cols[k].occupied, r + cell.rowspan)
                    cols[k].occupant = cell
                grid[r][c] = cell
                measure(cell, attrs)
                c += reserved
            state['row'] += 1
        for col in cols:
            if col.occupied == SPAN_END:
                col.occupant.rowspan = end - col.occupant.row
                col.occupied = 0
                col.occupant = None

    def fill_col(group_id, attrs):
        for _ in range(max(num(attrs, 'span', 1), 1)):
            if state['col'] >= ncols:
                break
            col = cols[state['col']]
            state['col'] += 1
            width = num(attrs, 'width', -1)
            if width != -1:
                if attrs.get('unit') == 'pct':
                    col.percent = max(col.percent, width)
                else:
                    col.D = max(col.D, width)
                col.auto = 0
            col.group = group_id
            col.relative = num(attrs, 'rel', -1)

    def measure_caption(attrs):
        pad = num(attrs, 'pad', 0)
        edge = 2 * pad + 2 * num(attrs, 'border', 0)
        margins = 2 * num(attrs, 'margin', 0)
        lo = num(attrs, 'min', 0) + edge
        hi = num(attrs, 'max', 0) + edge
        width = num(attrs, 'width', -1)
        if width >= 0:
            lo = max(lo, width)
            hi = max(lo, width)
        return {'A': num(attrs, 'abs', num(attrs, 'min', 0)), 'B': lo + margins, 'D': hi + margins}

    header_first = t.get('header') == '1'
    footer_last = t.get('footer') == '1'
    if header_first:
        for kind, item in table['children']:
            if kind == 'group' and item['section'] == 'header':
                place_group(item)
    for kind, item in table['children']:
        if kind == 'caption':
            captions.append(measure_caption(item))
        elif kind == 'colgroup':
            if item['cols']:
                for attrs in item['cols']:
                    fill_col(id(item), attrs)
            else:
                fill_col(id(item), item['attrs'])
        elif kind == 'group':
            if (item['section'] == 'header' and header_first) or (item['section'] == 'footer' and footer_last):
                continue
            place_group(item)
    if footer_last:
        for kind, item in table['children']:
            if kind == 'group' and item['section'] == 'footer':
                place_group(item)

    # Cell edges: the cell's own left and right borders and paddings.
    for r in range(nrows):
        for c in range(ncols):
            cell = grid[r][c]
            if cell is None:
                continue
            edge = 2 * num(cell.attrs, 'pad', 0) + 2 * num(cell.attrs, 'border', 0)
            cell.B += edge
            cell.D += edge
            cell.content += edge
            if cell.fixed != -1:
                cell.fixed += edge

    if fixed_layout and nrows >= 1:
        fixed_columns(grid, cols, spacing)
    else:
        auto_columns(grid, cols, spacing)

    fixed_part = border + (ncols + 1) * spacing + border
    absolute = sum(c.A for c in cols)
    minimum = fixed_part + sum(c.B for c in cols)
    maximum = fixed_part + sum(c.D for c in cols)
    if captions:
        absolute = max([absolute] + [c['A'] for c in captions])
        cap_min = max(c['B'] for c in captions)
        cap_max = max(c['D'] for c in captions)
        if ncols and fixed_layout and nrows >= 1:
            # Departure: fixed columns keep their widths (CSS 2.1 17.5.2.1);
            # a wider caption only raises the table's minimum.
            minimum = max(minimum, cap_min)
            maximum = max(maximum, minimum)
        elif ncols:
            if minimum < cap_min:
                extra = cap_min - minimum
                total = sum(c.D for c in cols)
                given = 0
                for col in cols[:-1]:
                    part = tdiv(extra, ncols) if total == 0 else tdiv(col.D * extra, total)
                    col.B += part
                    given += part
                cols[-1].B += extra - given
            for col in cols:
                col.D = max(col.D, col.B)
            minimum = fixed_part + sum(c.B for c in cols)
            maximum = fixed_part + sum(c.D for c in cols)
        else:
            minimum = max(minimum, cap_min)
            maximum = max(maximum, cap_max)
    return {'grid': grid, 'cols': cols, 'rows': nrows, 'caps': ncaps, 'abs': absolute,
            'min': minimum, 'max': maximum, 'spacing': spacing, 'border': border}


def auto_columns(grid, cols, spacing):
    nrows = len(grid)
    for c, col in enumerate(cols):
        best_max, best_fixed = None, -1
        for r in range(nrows):
            cell = grid[r][c]
            if cell is None or cell.colspan != 1:
                continue
            col.A = max(col.A, cell.A)
            col.B = max(col.B, cell.B)
            col.D = max(col.D, cell.D)
            col.content = max(col.content, cell.content)
            col.fixed = max(col.fixed, cell.fixed)
            col.percent = max(col.percent, cell.percent)
            col.auto = min(col.auto, cell.auto)
            if best_max is None or cell.D > best_max or (cell.D == best_max and cell.fixed > best_fixed):
                best_max, best_fixed = cell.D, cell.fixed
        if col.fixed >= 0 and (col.fixed >= col.D or col.fixed == best_fixed):
            col.auto = 0
            col.D = max(col.B, col.fixed)
    for c in range(len(cols) - 1, -1, -1):
        for r in range(nrows):
            cell = grid[r][c]
            if cell is None or cell.colspan < 2:
                continue
            spread_cell(cols[c:c + cell.colspan], cell, spacing)


def share_out(extra, weights):
    """Parts of extra by weights (equally when they sum to 0); the last gets the rest."""
    n = len(weights)
    total = sum(weights)
    parts = []
    for w in weights[:-1]:
        parts.append(tdiv(extra, n) if total == 0 else tdiv(w * extra, total))
    parts.append(extra - sum(parts))
    return parts


def spread_cell(span, cell, spacing):
    n = len(span)
    S = (n - 1) * spacing
    F = n + S
    if cell.fixed >= 0:
        cell.auto = 0
        cell.D = max(cell.B, cell.fixed)
    # Maximum.
    sum_max = sum(c.D for c in span)
    extra = max(F, cell.D) - sum_max - S
    if extra >= 1:
        flexible = [c for c in span if c.auto or c.percent]
        if sum_max == 0 or not flexible:
            for col, part in zip(span, share_out(extra, [c.D for c in span])):
                col.D += part
        else:
            total = sum(c.D for c in flexible)
            given = 0
            for col in flexible:
                if col is span[-1]:
                    continue
                part = tdiv(extra, len(flexible)) if total == 0 else tdiv(col.D * extra, total)
                col.D += part
                given += part
            span[-1].D += extra - given
    # Minimum, then absolute minimum.
    for low, high, value in (('B', 'D', cell.B), ('A', 'B', cell.A)):
        sum_low = sum(getattr(c, low) for c in span)
        sum_high = sum(getattr(c, high) for c in span)
        extra = max(F, value) - sum_low - S
        if extra >= 1 and sum_high > sum_low:
            given = 0
            for col in span:
                part = tdiv((getattr(col, high) - getattr(col, low)) * extra, sum_high - sum_low)
                setattr(col, low, getattr(col, low) + part)
                given += part
            left = extra - given
            for col in span[:-1]:
                if left <= 0:
                    break
                if getattr(col, high) > getattr(col, low):
                    setattr(col, low, getattr(col, low) + 1)
                    left -= 1
            setattr(span[-1], low, getattr(span[-1], low) + left)
    # Content maximum.
    sum_content = sum(c.content for c in span)
    sum_max = sum(c.D for c in span)
    extra = max(F, cell.content) - sum_content - S
    if extra >= 1 and sum_max >= 1:
        given = 0
        for col in span[:-1]:
            part = tdiv(col.D * extra, sum_max)
            col.content += part
            given += part
        span[-1].content += extra - given
    # Auto flag.
    if cell.auto >= 0:
        v = cell.auto
        for col in span[:-1]:
            col.auto = min(col.auto, tdiv(v, n))
        span[-1].auto = min(span[-1].auto, v - tdiv(v, n) * (n - 1))
    # Percentage.
    extra = cell.percent - sum(c.percent for c in span)
    plain = [c for c in span if not c.percent]
    if extra >= 1 and plain:
        for col, part in zip(plain, share_out(extra, [c.D for c in plain])):
            col.percent += part


def fixed_columns(grid, cols, spacing):
    for c, col in enumerate(cols):
        if not col.auto:
            col.B = col.D
        cell = grid[0][c]
        if cell is None:
            continue
        if cell.fixed >= 0:
            cell.auto = 0
            cell.D = max(cell.B, cell.fixed)

        def open_(k):
            return k.auto and k.relative < 0
        if cell.colspan == 1:
            if open_(col):
                col.B = col.D = cell.D
                col.percent = cell.percent
                col.auto = min(col.auto, cell.auto)
            continue
        span = cols[c:c + cell.colspan]
        opened = [k for k in span if open_(k)]
        if not opened:
            continue
        # Departure: the spacing between the spanned columns is part of the
        # cell's width (CSS 2.1 17.5.2.1), so only the rest is divided.
        m = max(0, cell.D - (len(span) - 1) * spacing)
        part = tdiv(m, len(span))
        for k in opened:
            if m > 0:
                k.B = part
                k.D = m - part * (len(span) - 1) if k is opened[-1] else part
            if cell.percent > 0:
                k.percent = tdiv(cell.percent, len(span))
            k.auto = min(k.auto, cell.auto)


def reflow(model, t):
    """The table width and the final column widths (separated borders)."""
    cols = model['cols']
    n = len(cols)
    spacing = model['spacing']
    edge = model['border'] + num(t, 'tpad', 0)
    box_edges = grid_insets = edge
    minimum = model['min'] + 2 * num(t, 'tpad', 0)
    maximum = model['max'] + 2 * num(t, 'tpad', 0)
    pixel = 'width' in t
    fit = t.get('fit') == '1'
    avail = num(t, 'avail', -1) if fit else -1
    mode = num(t, 'mode', 0)
    model['starts'] = []

    def narrowed(w):
        return avail if fit and avail >= 0 and w > avail else w

    w = max(num(t, 'width', 0) if pixel else maximum, minimum)
    w = narrowed(w)
    if n == 0:
        return w + box_edges * 2 - grid_insets * 2, spacing, []
    F = grid_insets + (n + 1) * spacing + grid_insets

    # Percentages clipped to 100% in column order.
    total = 0
    for c in cols:
        c.share = max(0, min(c.percent, FULL - total))
        total += c.share
    divisor = FULL
    percent_ran = False
    if total >= 1:
        percent_ran = True
        plain = [c for c in cols if c.share == 0]
        if not [c for c in plain if c.auto]:
            rest = FULL - total
            if rest >= 1 and plain:
                M = sum(c.D for c in plain)
                given = 0
                for c in cols[:-1]:
                    if c.share == 0:
                        part = tdiv(rest, len(plain)) if M == 0 else tdiv(c.D * rest, M)
                        c.share += part
                        given += part
                cols[-1].share += rest - given
            else:
                divisor = total
        if pixel:
            base = w - F
        else:
            needed = w - F
            for c in cols:
                if c.share > 0:
                    needed = max(needed, tdiv(c.D * FULL, c.share))
            plain = [c for c in cols if c.share == 0]
            rest = FULL - sum(c.share for c in cols)
            if plain:
                needed = max(needed, tdiv(sum(c.D for c in plain) * FULL, rest)) if rest > 0 else 0
            needed += F
            if needed > maximum:
                w = narrowed(max(needed, minimum))
                base = w - F
            else:
                base = needed - F
        for c in cols:
            if c.auto:
                c.C = c.B
                continue
            if c.percent:
                c.D = c.B
            c.D = max(c.D, tdiv(c.share * base, divisor))
            c.C = c.D
        if mode == 2:
            V = banded_width(cols, t, w - 2 * grid_insets, base, spacing, minimum, F)
            for c in cols:
                if not c.auto:
                    c.D = max(c.D, tdiv(c.share * V, divisor))
                    c.C = c.D

    relative = [c for c in cols if c.relative >= 0 and c.auto >= 1]
    if relative:
        weighted = [c for c in relative if c.relative >= 1]
        u = 1 + max([tdiv(c.D, c.relative) for c in weighted] + [0])
        m = max([tdiv(c.B, c.relative) for c in weighted] + [0])
        for c in cols:
            if c.relative < 0 or not c.auto:
                c.C = c.B if c.auto else c.D
            elif c.relative >= 1:
                c.auto = 0
                c.D = max(c.D, c.relative * u)
                c.C = max(c.B, c.relative * m)
            else:
                c.auto = 0
                c.D = c.C = c.B
    if not percent_ran and not relative:
        for c in cols:
            c.C = c.B if c.auto else c.D

    SA = sum(c.A for c in cols)
    SB = sum(c.B for c in cols)
    SC = sum(c.C for c in cols)
    SD = sum(c.D for c in cols)
    if relative:
        w = narrowed(max(num(t, 'width', 0) if pixel else 0, minimum))
    autos = [c for c in cols if c.auto]
    if t.get('layout') == 'fixed' and autos:
        # Departure: at least the table's minimum, so that a caption wider
        # than the fixed columns widens them all alike.
        target = max(num(t, 'width', 0) if pixel else w, minimum)
        if target > SD + F:
            extra = target - SD - F
            given = 0
            for c in cols[:-1]:
                if c.auto:
                    c.D += tdiv(extra, len(autos))
                    given += tdiv(extra, len(autos))
                c.auto = 0
            cols[-1].D += extra - given
            SD = target - F
    autos = [c for c in cols if c.auto]

    if mode == 2 and w - F < SD:
        spacing, starts = assign_bands(cols, w - 2 * grid_insets, spacing, t.get('layout') == 'fixed')
        model['starts'] = starts
        final = [c.B for c in cols]
        if starts:
            return w, spacing, final
        return box_edges + spacing + sum(f + spacing for f in final) + box_edges, spacing, final

    def last_takes_rest(attr, total, parts):
        for c, part in zip(cols[:-1], parts):
            setattr(c, attr, getattr(c, attr) + part)
        setattr(cols[-1], attr, total - sum(getattr(c, attr) for c in cols[:-1]))

    if w > SD + F:
        E = w - SD - F
        if autos and sum(c.D for c in autos) > 0:
            weights = [c.D if c.auto else 0 for c in cols]
        elif SD > SC:
            weights = [c.D - c.C for c in cols]
        elif SD < 1:
            weights = [1] * n
        else:
            weights = [c.D for c in cols]
        total = sum(weights)
        last_takes_rest('D', w - F, [tdiv(x * E, total) if total else tdiv(E, n) for x in weights[:-1]])
        field = 'D'
    elif w > SC + F:
        last_takes_rest('C', w - F, [tdiv((c.D - c.C) * (w - SC - F), SD - SC) for c in cols[:-1]])
        field = 'C'
    elif w > SB + F:
        last_takes_rest('B', w - F, [tdiv((c.C - c.B) * (w - SB - F), SC - SB) for c in cols[:-1]])
        field = 'B'
    elif not fit:
        field = 'B'
    else:
        d = w - SB - F
        if d < 0:
            spacing = max(0, spacing - (-d + n) // (n + 1))
            F = grid_insets + (n + 1) * spacing + grid_insets
        x = w - F
        field = 'A'
        if x < 0:
            for c in cols:
                c.A = 0
        elif x < SA:
            last_takes_rest('A', x, [tdiv(c.A * x, SA) - c.A for c in cols[:-1]])
        elif x < SB:
            last_takes_rest('A', x, [tdiv((c.B - c.A) * (x - SA), SB - SA) for c in cols[:-1]])
        else:
            field = 'B'
    final = [getattr(c, field) for c in cols]
    width = box_edges + spacing + sum(f + spacing for f in final) + box_edges
    return width, spacing, final


def count_bands(widths, W, spacing):
    """Bands of columns of these widths in W: their count and starts."""
    T = 20 if W >= 41 else (tdiv(W, 2) if W >= 1 else 0)
    rest = sum(widths)
    b, start, starts = 0, 0, []
    for c, bw in enumerate(widths):
        if c > start and b > T and rest > T and W - (c - start + 2) * spacing < b + bw:
            start, b = c, 0
            starts.append(c)
        b += bw
        rest -= bw
    return (len(starts) + 1 if widths else 0), starts


def banded_width(cols, t, W, V, spacing, minimum, F):
    if 'width' in t:
        return max(num(t, 'width', 0), minimum) - F
    if not cols:
        return V
    fixed = t.get('layout') == 'fixed'
    widths = [c.D if fixed else max(min(c.content, c.D), c.B) for c in cols]
    return count_bands(widths, W, spacing)[0] * V


def interpolate(run, W):
    A, B, C, D = (sum(getattr(c, k) for c in run) for k in 'ABCD')
    if W < 0:
        parts = [0] * len(run)
    elif W < A:
        parts = [tdiv(c.A * W, A) for c in run]
    elif W < B:
        parts = [c.A + tdiv((c.B - c.A) * (W - A), B - A) for c in run]
    elif W < C:
        parts = [c.B + tdiv((c.C - c.B) * (W - B), C - B) for c in run]
    elif W < D:
        parts = [c.C + tdiv((c.D - c.C) * (W - C), D - C) for c in run]
    else:
        parts = [c.D for c in run]
    if W >= 0:
        parts[-1] = W - sum(parts[:-1])
    for c, part in zip(run, parts):
        c.B = part


def assign_bands(cols, W, spacing, fixed):
    """Marks the band starts and sizes each band's columns (field B)."""
    widths = []
    for c in cols:
        if fixed:
            widths.append(c.D)
        else:
            c.C = max(min(c.content, c.D, W), c.B)
            widths.append(c.C)
    bands, _ = count_bands(widths, W, spacing)
    starts = []
    if bands >= 2:
        total, s, k, previous = sum(widths), 0, 1, 0
        for c, bw in enumerate(widths):
            if k < bands and c > previous and tdiv(k * total, bands) < s + tdiv(bw, 2):
                starts.append(c)
                previous = c
                k += 1
            s += bw
    bounds = [0] + starts + [len(cols)]
    for first, end in zip(bounds, bounds[1:]):
        run = cols[first:end]
        span = len(run) + 1
        if spacing > 0:
            d = W - spacing * span - sum(c.D for c in run)
            if d < 0:
                spacing = max(0, spacing - (-d + span - 1) // span)
        interpolate(run, W - spacing * span)
    return spacing, starts


def place_bands(model, rows, width, spacing, final, edge):
    """Cell x and width of a banded table, band by band in each row."""
    starts = model['starts']
    n = len(final)
    left, right = edge + spacing, width - edge - spacing
    for r, row in enumerate(rows):
        state = {'x': left, 'shift': 0, 'band': 0, 'crossing': False}

        def align(first, end):
            cells = [c for c in row if first <= c.col < end]
            if state['crossing']:
                if not cells:
                    return
                lo = min(c.x for c in cells)
                hi = max(c.x + c.w for c in cells)
            else:
                lo = left + state['shift'] + sum(f + spacing for f in final[:first])
                hi = lo + sum(final[first:end]) + (end - first - 1) * spacing
            if hi - lo > right - left:
                return
            text = [c for c in cells if num(c.attrs, 'class', 0) & 256]
            how = text[0].attrs.get('align', 'left') if text else 'center'
            move = {'center': tdiv(left + right - lo - hi, 2), 'right': right - hi}.get(how, left - lo)
            for c in cells:
                c.x += move

        def new_band(c):
            align(state['band'], c)
            state['band'] = c
            state['shift'] = left - state['x']

        by_col = {c.col: c for c in row}
        for k in range(n):
            cell = by_col.get(k)
            if cell is not None:
                w = sum(final[k:k + cell.colspan]) + (cell.colspan - 1) * spacing
                crosses = any(j in starts for j in range(k + 1, k + cell.colspan))
                state['crossing'] = state['crossing'] or crosses
                cell.bandstart = False
                if k > 0 and (k in starts or (crosses and state['x'] + state['shift'] + w > right) or
                              right - left <= 0):
                    new_band(k)
                    cell.bandstart = True
                cell.x = state['x'] + state['shift']
                cell.w = max(min(w, right - left), cell.A)
            elif k in starts:
                new_band(k)
            state['x'] += final[k] + spacing
        align(state['band'], n)


def share(extra, weights):
    """extra handed out by weights (equally when they sum to 0); the last
    takes what is left."""
    total = sum(weights)
    parts = []
    for w in weights[:-1]:
        parts.append(tdiv(extra * w, total) if total > 0 else tdiv(extra, len(weights)))
    parts.append(extra - sum(parts))
    return parts


def place_rows(model, table, width, spacing, final):
    """Row heights and the vertical placement of cells and captions
    (separated borders, no bands)."""
    t = table['attrs']
    edge = model['border'] + num(t, 'tpad', 0)
    vs = num(t, 'vspacing', 0)
    hmode = num(t, 'hmode', 0)
    heights_apply = hmode not in (1, 3)
    switch = num(t, 'cellswitch', 0)
    nrows = model['rows']
    cells = [c for row in model['grid'] for c in row if c is not None]

    def edges(cell, side):
        return num(cell.attrs, 'border', 0) + num(cell.attrs, 'pad', 0)

    for c in cells:
        c.valign = c.attrs.get('valign', 'middle')
        c.h = num(c.attrs, 'h', 0)
        c.top = c.bottom = num(c.attrs, 'border', 0) + num(c.attrs, 'pad', 0)
        first = num(c.attrs, 'base', -1)
        c.base = c.top + (first if first >= 0 else c.h)
    row_h = [0] * nrows
    row_pct = [0] * nrows
    row_flag = [False] * nrows
    row_base = [0] * nrows
    for c in cells:
        if c.valign == 'baseline':
            row_base[c.row] = max(row_base[c.row], c.base)
    for c in cells:
        h = c.h + c.top + c.bottom
        if c.valign == 'baseline':
            h += row_base[c.row] - c.base
        c.pct = 0
        specified = False
        if heights_apply and not (c.attrs.get('frameset') == '1' and switch == 1):
            if 'height' in c.attrs:
                # Departure: the height is the content box's (as in CSS
                # and as a cell's width is), not the border box's.
                h = max(h, int(c.attrs['height']) + c.top + c.bottom)
                specified = True
            elif 'hpct' in c.attrs:
                c.pct = int(c.attrs['hpct'])
                specified = True
        c.height = h
        span = max(1, min(c.rowspan, nrows - c.row))
        c.span = span
        if specified:
            for k in range(c.row, c.row + span):
                row_flag[k] = True
        if span == 1:
            row_h[c.row] = max(row_h[c.row], c.height)
            row_pct[c.row] = max(row_pct[c.row], c.pct)
    for c in cells:
        if c.span < 2:
            continue
        rows = range(c.row, c.row + c.span)
        weights = [row_h[k] for k in rows]
        extra = c.height - (c.span - 1) * vs - sum(weights)
        if extra > 0:
            for k, part in zip(rows, share(extra, weights)):
                row_h[k] += part
        if c.pct > 0:
            for k, part in zip(rows, share(c.pct, weights)):
                row_pct[k] += part
    H = num(t, 'height', -1)
    if heights_apply and H >= 0 and nrows:
        G = edge + (nrows + 1) * vs + edge
        room = H - G - sum(row_h)
        if sum(row_pct) >= 1:
            for k in range(nrows):
                if room <= 0:
                    break
                grow = min(tdiv(H * row_pct[k], FULL) - row_h[k], room)
                if grow > 0:
                    row_h[k] += grow
                    room -= grow
        extra = H - G - sum(row_h)
        if extra >= 1:
            if not any(row_flag) or all(row_flag):
                chosen = list(range(nrows))
            else:
                chosen = [k for k in range(nrows) if not row_flag[k]]
            for k, part in zip(chosen, share(extra, [row_h[k] for k in chosen])):
                row_h[k] += part
    banded = bool(model['starts'])
    rows_cells = [[c for c in cells if c.row == r] for r in range(nrows)]
    band_bottom = 0
    if banded:
        place_bands(model, rows_cells, width, spacing, final, edge)
        y = edge + vs
        for row in rows_cells:
            bounds = [0] + [c.col for c in row if c.bandstart] + [len(final)]
            for first, end in zip(bounds, bounds[1:]):
                band = [c for c in row if first <= c.col < end]
                height = max([c.height for c in band] + [0])
                for c in band:
                    c.band_top = y
                    c.height = height
                y += vs + height
    # Placement.
    row_y = []
    y = edge + vs
    for k in range(nrows):
        row_y.append(y)
        y += row_h[k] + vs
    lefts = []
    x = edge + spacing
    for f in final:
        lefts.append(x)
        x += f + spacing
    out = []
    for c in cells:
        if banded:
            band_bottom = max(band_bottom, c.band_top + c.height)
            out.append('cell %d %d x=%d y=%d w=%d h=%d content=%d,%d' %
                       (c.row, c.col, c.x, c.band_top, c.w, c.height, c.top, c.top))
            continue
        H = sum(row_h[c.row:c.row + c.span]) + (c.span - 1) * vs
        free = H - c.top - c.bottom - c.h
        offset = {'baseline': row_base[c.row] - c.base, 'bottom': free, 'top': 0}.get(c.valign, tdiv(free, 2))
        cw = sum(final[c.col:c.col + c.colspan]) + (c.colspan - 1) * spacing
        cx = num(c.attrs, 'border', 0) + num(c.attrs, 'pad', 0)
        out.append('cell %d %d x=%d y=%d w=%d h=%d content=%d,%d' %
                   (c.row, c.col, lefts[c.col], row_y[c.row], cw, H, cx, c.top + offset))
    if nrows:
        height = (max(y, band_bottom + vs) if banded else y) + edge
    else:
        height = H if heights_apply and H > 0 else 0
    caps = [a for kind, a in table['children'] if kind == 'caption']
    top = 0
    for a in caps:
        a['_h'] = num(a, 'h', 0) + 2 * (num(a, 'border', 0) + num(a, 'pad', 0))
        if a.get('side') != 'bottom':
            top += 2 * num(a, 'margin', 0) + a['_h']
    above, below = -top, height
    for a in caps:
        m = num(a, 'margin', 0)
        if a.get('side') == 'bottom':
            a['_y'] = below + m
            below += 2 * m + a['_h']
        else:
            a['_y'] = above + m
            above += 2 * m + a['_h']
        inner = num(a, 'border', 0) + num(a, 'pad', 0)
        out.append('caption x=%d y=%d w=%d h=%d content=%d,%d' % (m, a['_y'], width - 2 * m, a['_h'], inner, inner))
    head = 'table width=%d height=%d top=%d outer=%d,%d banded=%d spacing=%d,%d' % (
        width, height, top, width, below + top, 1 if banded else 0, spacing, vs)
    return [head] + out


def dump(model):
    out = ['grid rows=%d columns=%d captions=%d' % (model['rows'], len(model['cols']), model['caps'])]
    for row in model['grid']:
        for cell in row:
            if cell is not None:
                out.append('cell %d %d span %d %d' % (cell.row, cell.col, cell.rowspan, cell.colspan))
    for k, col in enumerate(model['cols']):
        out.append('column %d A=%d B=%d D=%d auto=%d percent=%d content=%d' %
                   (k, col.A, col.B, col.D, col.auto, col.percent, col.content))
    out.append('table abs=%d min=%d max=%d' % (model['abs'], model['min'], model['max']))
    return out


def main():
    table = parse(sys.argv[1])
    model = build(table)
    for line in dump(model):
        print(line)
    if table['attrs'].get('rows') == '1':
        width, spacing, final = reflow(model, table['attrs'])
        for line in place_rows(model, table, width, spacing, final):
            print(line)
    elif table['attrs'].get('reflow') == '1':
        width, spacing, final = reflow(model, table['attrs'])
        print('reflow width=%d spacing=%d' % (width, spacing))
        for k, f in enumerate(final):
            print('final %d %d' % (k, f))


if __name__ == '__main__':
    main()
