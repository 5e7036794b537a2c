// frameset_grid.cpp: frameset length lists and grid sizing.
#include "engine/markup/frameset_grid.h"

#include "engine/base/mul_div.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"

namespace {

const int32_t kMax = 0x7fffffff;

int32_t clamp32(int64_t v)
{
    return v > kMax ? kMax : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

bool separator(char c) { return c == ',' || Char_Is((uint8_t)c, CC_SPACE_OR_CONTROL); }

// Gives amount to the cells of one unit: in proportion to their values over
// total, or, when equal is set, equally. Cumulative rounding: each cell gets
// the share of everything up to it minus what the cells before it got, so
// the shares add up to the amount exactly.
void share(FramesetCell *cells, int32_t count, int32_t unit, int32_t amount, int64_t total,
           bool equal)
{
    int32_t weight_total = equal ? 0 : clamp32(total);
    if (equal)
        for (int32_t i = 0; i < count; i++)
            weight_total += cells[i].unit == unit;
    if (weight_total < 1)
        return;
    int64_t cumulative = 0;
    int32_t given = 0;
    for (int32_t i = 0; i < count; i++) {
        if (cells[i].unit != unit)
            continue;
        cumulative += equal ? 1 : cells[i].value;
        int32_t upto = Math_MulDiv(amount, clamp32(cumulative), weight_total);
        cells[i].resolved = upto - given;
        given = upto;
    }
}

}  // namespace

int32_t Frameset_ParseLengths(const char *text, int32_t length, int32_t *values, int32_t *units)
{
    int32_t count = 0;
    int32_t i = 0;
    while (text && i < length) {
        while (i < length && separator(text[i]))
            i++;
        int32_t start = i;
        while (i < length && !separator(text[i]))
            i++;
        if (i == start)
            break;
        const char *end;
        uint32_t number = Num_ParseUInt(text + start, i - start, &end, nullptr, 10);
        int32_t value = number > (uint32_t)kMax ? kMax : (int32_t)number;
        int32_t unit = 0;
        if (end < text + i && *end == '%') {
            unit = '%';
        } else if (end < text + i && *end == '*') {
            unit = '*';
            if (value == 0)
                value = 1;
        }
        if (values && units) {
            values[count] = value;
            units[count] = unit;
        }
        count++;
    }
    if (count == 0) {
        if (values && units) {
            values[0] = 1;
            units[0] = '*';
        }
        count = 1;
    }
    return count;
}

void Frameset_DistributeExtent(FramesetGrid *grid, int32_t display, int32_t resolve,
                               int32_t first, int32_t count)
{
    if (count <= 0 || first < 0)
        return;
    FramesetCell *cells = Frameset_Cells(grid) + first;
    if (resolve < 1) {
        for (int32_t i = 0; i < count; i++)
            cells[i].resolved = 0;
    } else {
        int64_t pixels = 0, percents = 0, percent_values = 0, relatives = 0;
        bool has_percent = false, has_relative = false;
        for (int32_t i = 0; i < count; i++) {
            FramesetCell &c = cells[i];
            if (c.unit == FRAME_UNIT_PERCENT) {
                c.resolved = Math_MulDiv(resolve, c.value, 100);
                percents += c.resolved;
                percent_values += c.value;
                has_percent = true;
            } else if (c.unit == FRAME_UNIT_RELATIVE) {
                c.resolved = 0;
                relatives += c.value;
                has_relative = true;
            } else {
                c.resolved = c.value;
                pixels += c.value;
            }
        }
        if (pixels + percents != resolve) {
            if (has_relative && pixels + percents < resolve) {
                share(cells, count, FRAME_UNIT_RELATIVE, (int32_t)(resolve - pixels - percents),
                      relatives, relatives < 1);
            } else if (has_percent && pixels < resolve) {
                share(cells, count, FRAME_UNIT_PERCENT, (int32_t)(resolve - pixels),
                      percent_values, percent_values < 1);
            } else {
                for (int32_t i = 0; i < count; i++)
                    if (cells[i].unit == FRAME_UNIT_PERCENT)
                        cells[i].resolved = 0;
                share(cells, count, FRAME_UNIT_PIXELS, resolve, pixels, pixels < 1);
            }
        }
    }

    if (display == resolve) {
        for (int32_t i = 0; i < count; i++)
            cells[i].final_size = cells[i].resolved;
        return;
    }
    int64_t cumulative = 0;
    int32_t given = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t upto;
        if (resolve < 1) {
            upto = Math_MulDiv(display, i + 1, count);
        } else {
            cumulative += cells[i].resolved;
            upto = Math_MulDiv(clamp32(cumulative), display, resolve);
        }
        cells[i].final_size = upto - given;
        given = upto;
    }
}

void Frameset_Layout(FramesetGrid *grid, int32_t width, int32_t height, int32_t resolve_width,
                     int32_t resolve_height)
{
    if (grid->fixed)
        return;
    const int32_t counts[2] = {grid->columns, grid->rows};
    const int32_t display[2] = {width, height}, resolve[2] = {resolve_width, resolve_height};
    int32_t first = 0;
    for (int axis = 0; axis < 2; axis++) {
        int32_t n = counts[axis];
        if (n < 1)
            continue;
        int64_t borders = (int64_t)(n - 1) * grid->border;
        int64_t d = display[axis] - borders, r = resolve[axis] - borders;
        Frameset_DistributeExtent(grid, clamp32(d < 0 ? 0 : d), clamp32(r < 0 ? 0 : r), first, n);
        first += n;
    }
}

int Frameset_MoveBorder(FramesetGrid *grid, int32_t index, int32_t delta, int32_t display,
                        int32_t resolve, int columns)
{
    int32_t count = columns ? grid->columns : grid->rows;
    if (index < 0 || index + 1 >= count)
        return 0;
    FramesetCell *cells = Frameset_Cells(grid) + (columns ? 0 : grid->columns);
    FramesetCell &a = cells[index], &b = cells[index + 1];
    int64_t a_final = (int64_t)a.final_size + delta, b_final = (int64_t)b.final_size - delta;
    if (a_final < 1 || b_final < 1 || a_final > kMax || b_final > kMax)
        return 0;
    a.final_size = (int32_t)a_final;
    b.final_size = (int32_t)b_final;
    if (display == resolve) {
        a.resolved = clamp32((int64_t)a.resolved + delta);
        b.resolved = clamp32((int64_t)b.resolved - delta);
        return 1;
    }
    int64_t total = (int64_t)a.resolved + b.resolved;
    int32_t d = display < 0 ? 0 : display;
    a.resolved = d < 1 ? a.final_size / 2
                       : Math_MulDiv(a.final_size, d > resolve ? d : resolve, d);
    b.resolved = clamp32(total - a.resolved);
    return 1;
}
