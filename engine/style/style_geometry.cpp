// style_geometry.cpp: the solvers of box geometry: positioned axes,
// replaced sizes, edge shrinking, block widths in the flow and height
// modes. They work on plain records; style_geometry_boxes.cpp reads the
// lists and the view and calls them.
#include "engine/style/style_geometry.h"

#include <algorithm>

#include "engine/base/mul_div.h"

namespace {

// Solves box geometry in whole pixels, writing the results back into the records it is given. Sums
// and products are formed in 64 bits and clamped or bounded when stored. In a StyleValue auto is a
// keyword, while in the plain integer records a negative size means auto or unknown. Box_SolveAxis
// first turns its values into pixels or auto, then hands the remaining space to the margins or to
// the offsets and size, depending on which are auto. The solvers for replaced sizes, edges, block
// widths and height modes stand apart from it and share only the small helpers.
bool is_auto(const StyleValue *v)
{
    return v->keyword == CSS_KW_AUTO;
}

// Replaces keyword and unit as well as the number, so the value stops being auto or a percentage.
// A caller that still needs the old state must read it first.
void set_pixels(StyleValue *v, int64_t pixels)
{
    v->keyword = CSS_KW_NO_KEYWORD;
    v->value = Geometry_Clamp(pixels);
    v->unit = STYLE_UNIT_PX;
}

void set_auto(StyleValue *v)
{
    v->keyword = CSS_KW_AUTO;
    v->value = GEOMETRY_AUTO;
    v->unit = STYLE_UNIT_PX;
}

// ---- Box_SolveAxis ----

// Resolves one value of an axis against base: pixels stay, a percentage
// becomes pixels (of an unknown base: auto, or 0 for a margin), any keyword
// other than auto counts as 0.
void resolve_axis_value(StyleValue *v, int32_t base, bool margin, int32_t *percent)
{
    if (is_auto(v))
        return;
    // The flag is only ever raised, even when the base is unknown, so it reports a percentage on
    // any of the axis values sharing it.
    if (Geometry_IsPercent(v)) {
        *percent = 1;
        if (base < 0) {
            if (margin)
                set_pixels(v, 0);
            else
                set_auto(v);
            return;
        }
    }
    set_pixels(v, Geometry_Pixels(v, base));
}

// The shrink-to-fit size in space: the preferred size, but no wider than
// the space unless the minimum content size needs it; -1 when unknown.
int32_t shrink_to_fit(int32_t space, int32_t min_content, int32_t preferred)
{
    if (preferred < 0)
        return GEOMETRY_AUTO;
    // With a minimum of 100 and a preferred size of 200, a space of 300 gives 200, 150 gives 150
    // and 50 gives 100.
    return std::max(0, std::min(std::max(min_content, space), preferred));
}

// Step 2: nothing of offsets and size is auto; the margins absorb the rest.
void solve_margins(int32_t remainder, AxisRecord *a)
{
    bool start_auto = is_auto(&a->start_margin), end_auto = is_auto(&a->end_margin);
    // A remainder of 101 splits into 50 and 51; a remainder of -20 gives 0 and -20.
    if (start_auto && end_auto) {
        // Equal margins, unless that makes them negative: then the end takes it.
        int32_t half = remainder < 0 ? 0 : remainder / 2;
        set_pixels(&a->start_margin, half);
        set_pixels(&a->end_margin, (int64_t)remainder - half);
    } else if (start_auto) {
        set_pixels(&a->start_margin, (int64_t)remainder - a->end_margin.value);
    } else if (end_auto) {
        set_pixels(&a->end_margin, (int64_t)remainder - a->start_margin.value);
    } else {
        // Over-constrained: the end offset gives way.
        set_pixels(&a->end_offset, (int64_t)a->end_offset.value + remainder - a->start_margin.value -
                                       a->end_margin.value);
    }
}

// Step 3: some but not all of offsets and size are auto; auto margins are 0.
void solve_offsets(int32_t space, int32_t min_content, int32_t preferred, AxisRecord *a)
{
    // The space passed in already has the margins taken off, so offsets and size must add up to
    // it.
    StyleValue *start = &a->start_offset, *size = &a->size, *end = &a->end_offset;
    bool s = is_auto(start), z = is_auto(size), e = is_auto(end);
    if (s && z) {
        int32_t fit = shrink_to_fit(Geometry_Clamp((int64_t)space - end->value), min_content, preferred);
        // When the content size is unknown, both values stay auto for the caller to see.
        if (fit >= 0) {
            set_pixels(size, fit);
            set_pixels(start, (int64_t)space - end->value - fit);
        }
    } else if (s && e) {
        // Centres the box. A space of 301 and a size of 200 give offsets of 50 and 51; an
        // oversized box gets 0 on both sides.
        int64_t rest = (int64_t)space - size->value;
        if (rest < 0)
            rest = 0;
        set_pixels(start, rest / 2);
        set_pixels(end, rest - rest / 2);
    } else if (z && e) {
        int32_t fit = shrink_to_fit(Geometry_Clamp((int64_t)space - start->value), min_content, preferred);
        if (fit >= 0) {
            set_pixels(size, fit);
            set_pixels(end, (int64_t)space - start->value - fit);
        }
    } else if (s) {
        // The start offset may go negative when the box overflows; the two cases below stop at 0.
        set_pixels(start, (int64_t)space - size->value - end->value);
    } else if (z) {
        set_pixels(size, std::max(0, Geometry_Clamp((int64_t)space - start->value - end->value)));
    } else {
        set_pixels(end, std::max(0, Geometry_Clamp((int64_t)space - start->value - size->value)));
    }
}

// ---- ReplacedSize_Resolve ----

int32_t clamp_to(int32_t v, int32_t low, int32_t high)
{
    return v > high ? high : v < low ? low : v;
}

// Both sizes auto with a ratio: the CSS 2.1 constraint table, from the
// intrinsic size w x h (both positive) and limits whose maxima are at
// least their minima.
void constrain_both(ReplacedSize *r)
{
    int32_t w = r->intrinsic_width, h = r->intrinsic_height;
    int32_t minw = r->min_width, maxw = r->max_width, minh = r->min_height, maxh = r->max_height;
    // The intrinsic size stands when no limit is broken. Cases with two broken limits are tested
    // before those with one, which would otherwise catch them.
    int32_t uw = w, uh = h;
    // The ratio tests maxw / w <= maxh / h as products (64-bit).
    if (w > maxw && h > maxh) {
        // The tighter maximum leads and the other side follows the ratio. For 400 x 200 with both
        // maxima 100, 100 * 200 <= 100 * 400 holds, so the width becomes 100 and the height 50.
        if ((int64_t)maxw * h <= (int64_t)maxh * w)
            uw = maxw, uh = std::max(minh, Geometry_Scale(maxw, h, w));
        else
            uw = std::max(minw, Geometry_Scale(maxh, w, h)), uh = maxh;
    } else if (w < minw && h < minh) {
        // Here the minimum needing the larger enlargement leads. For 50 x 100 with both minima
        // 100, 100 * 100 <= 100 * 50 fails, so the width becomes 100 and the height 200.
        if ((int64_t)minw * h <= (int64_t)minh * w)
            uw = std::min(maxw, Geometry_Scale(minh, w, h)), uh = minh;
        else
            uw = minw, uh = std::min(maxh, Geometry_Scale(minw, h, w));
    } else if (w < minw && h > maxh) {
        // The limits pull in opposite directions, so both are taken as they are and the ratio is
        // given up.
        uw = minw, uh = maxh;
    } else if (w > maxw && h < minh) {
        uw = maxw, uh = minh;
    } else if (w > maxw) {
        // The scaled side is still held to its own limit, which may bend the ratio: 400 x 200 with
        // maximum width 200 and minimum height 150 gives 200 x 150, not 200 x 100.
        uw = maxw, uh = std::max(Geometry_Scale(maxw, h, w), minh);
    } else if (w < minw) {
        uw = minw, uh = std::min(Geometry_Scale(minw, h, w), maxh);
    } else if (h > maxh) {
        uw = std::max(Geometry_Scale(maxh, w, h), minw), uh = maxh;
    } else if (h < minh) {
        uw = std::min(Geometry_Scale(minh, w, h), maxw), uh = minh;
    }
    r->width = uw;
    r->height = uh;
}

// ---- Box_ShrinkEdges ----

// Shares room between a pair in proportion to their sizes (the left part
// rounded down); a pair that sums to 0 gets nothing.
void share(int32_t room, int32_t pair[2])
{
    int64_t total = (int64_t)std::max(pair[0], 0) + std::max(pair[1], 0);
    if (total <= 0 || room <= 0) {
        pair[0] = pair[1] = 0;
        return;
    }
    // Room 10 for sizes 1 and 2 gives 10 * 1 / 3 = 3 on the left and 7 on the right, so the parts
    // always add up to the room.
    int32_t left = (int32_t)((int64_t)room * std::max(pair[0], 0) / total);
    pair[0] = left;
    pair[1] = room - left;
}

int64_t sum(const int32_t pair[2])
{
    return (int64_t)std::max(pair[0], 0) + std::max(pair[1], 0);
}

}  // namespace

int32_t Geometry_Percent(int32_t value, int32_t base)
{
    // The percentage is in thousandths: 50000 of a base of 300 is 150.
    return Style_BoundLength((int64_t)value * base / 100000);
}

int32_t Geometry_Scale(int32_t a, int32_t b, int32_t c)
{
    // A divisor of 0 or less returns a unscaled; negative factors count as 0 so that the unsigned
    // casts hold.
    return c <= 0 ? a : (int32_t)Math_MulDivUnsigned((uint32_t)std::max(a, 0), (uint32_t)std::max(b, 0), (uint32_t)c);
}

int32_t Geometry_Pixels(const StyleValue *value, int32_t base)
{
    if (value->keyword != CSS_KW_NO_KEYWORD)
        return 0;
    // Brings both number forms to thousandths: a fixed value is there already, a plain one is
    // multiplied. A plain 50 percent of 200 is then 50000 * 200 / 100000 = 100.
    int64_t thousandths = value->unit & STYLE_PART_FIXED ? (int64_t)value->value : (int64_t)value->value * 1000;
    if ((value->unit & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT)
        return base < 0 ? 0 : Style_BoundLength(thousandths * base / 100000);
    // Division drops the fraction toward zero, so 1500 thousandths give 1 and -1500 give -1.
    return Geometry_Clamp(thousandths / 1000);
}

void Box_SolveAxis(int32_t containing, int32_t base, int32_t min_content, int32_t preferred, AxisRecord *a)
{
    // Must come before the auto tests below, because a percentage of an unknown base can itself
    // turn into auto. Percentages use base, while the space to fill comes from containing.
    resolve_axis_value(&a->start_margin, base, true, &a->percent);
    resolve_axis_value(&a->end_margin, base, true, &a->percent);
    resolve_axis_value(&a->size, base, false, &a->percent);
    resolve_axis_value(&a->start_offset, base, false, &a->percent);
    resolve_axis_value(&a->end_offset, base, false, &a->percent);

    bool s = is_auto(&a->start_offset), z = is_auto(&a->size), e = is_auto(&a->end_offset);
    if (!s && !z && !e) {
        int64_t remainder = (int64_t)containing - a->start_offset.value - a->end_offset.value - a->size.value;
        solve_margins(Geometry_Clamp(remainder), a);
        return;
    }
    // Auto margins absorb space only when offsets and size are all given. Here they become 0
    // before the space is computed from their values.
    if (is_auto(&a->start_margin))
        set_pixels(&a->start_margin, 0);
    if (is_auto(&a->end_margin))
        set_pixels(&a->end_margin, 0);
    int32_t space = Geometry_Clamp((int64_t)containing - a->start_margin.value - a->end_margin.value);
    // With a containing size of 500, margins of 10 and a fitted size of 200, start is 0, size 200
    // and end 280. Without a known fit, size and end stay auto.
    if (s && z && e) {
        set_pixels(&a->start_offset, 0);
        int32_t fit = shrink_to_fit(space, min_content, preferred);
        if (fit >= 0) {
            set_pixels(&a->size, fit);
            set_pixels(&a->end_offset, (int64_t)space - fit);
        }
        return;
    }
    solve_offsets(space, min_content, preferred, a);
}

void ReplacedSize_Resolve(ReplacedSize *r)
{
    // Order matters: minima are made non-negative first, then maxima are raised to them, so a
    // minimum beats a smaller maximum. A negative maximum also becomes the minimum, so an absent
    // limit has to arrive as a large value.
    r->min_width = std::max(r->min_width, 0);
    r->min_height = std::max(r->min_height, 0);
    r->max_width = std::max(r->max_width, r->min_width);
    r->max_height = std::max(r->max_height, r->min_height);
    int32_t iw = r->intrinsic_width, ih = r->intrinsic_height;
    bool ratio = r->has_ratio && iw > 0 && ih > 0;
    bool width_auto = r->width < 0, height_auto = r->height < 0;
    if (ratio && width_auto && height_auto) {
        constrain_both(r);
        return;
    }
    if (ratio && width_auto) {
        // The given side is limited before the other is derived from it. An intrinsic 200 x 100
        // with height 80 and maximum height 50 becomes 100 x 50.
        r->height = clamp_to(r->height, r->min_height, r->max_height);
        r->width = clamp_to(Geometry_Scale(r->height, iw, ih), r->min_width, r->max_width);
        return;
    }
    if (ratio && height_auto) {
        r->width = clamp_to(r->width, r->min_width, r->max_width);
        r->height = clamp_to(Geometry_Scale(r->width, ih, iw), r->min_height, r->max_height);
        return;
    }
    // Reached without a usable ratio or with both sizes given; each side is now settled on its
    // own.
    if (width_auto)
        r->width = iw;
    if (height_auto)
        r->height = ih;
    // A size still unknown stays for layout to measure.
    if (r->width >= 0)
        r->width = clamp_to(r->width, r->min_width, r->max_width);
    if (r->height >= 0)
        r->height = clamp_to(r->height, r->min_height, r->max_height);
}

int32_t Length_Zoom(int32_t value, int32_t unit, int32_t zoom)
{
    // Values of 0 or less pass through, which keeps negative markers such as auto intact.
    if (value <= 0 || (unit & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT)
        return value;
    int32_t zoomed = Geometry_Clamp((int64_t)value * zoom / STYLE_ZOOM_UNIT);
    // A positive length never vanishes: 1 at half zoom divides to 0 and comes back as 1.
    return zoomed == 0 ? 1 : zoomed;
}

int32_t Box_ShrinkEdges(int32_t available, int keep_content, int32_t content, int32_t limit, int drop_inner,
                        HorizontalEdges *edges)
{
    int64_t room = (int64_t)available - content;
    // Room for the edges is what the content leaves, at least 0 and at most limit; a negative
    // limit counts as 0.
    room = room < 0 ? 0 : room > limit ? std::max(limit, 0) : room;
    int64_t borders = sum(edges->borders), paddings = sum(edges->paddings), margins = sum(edges->margins);
    // Margins give way first, then paddings, then borders. With borders of 2, paddings of 10 and
    // margins of 20 on each side, room 44 cuts the margins to 10 each, and room 14 removes them
    // and cuts the paddings to 5 each.
    if (room < borders + paddings + margins) {
        if (room < borders) {
            // The left border keeps a pixel; two positive borders keep one each.
            int32_t positive = (edges->borders[0] > 0) + (edges->borders[1] > 0);
            // May exceed the room, since visible borders are not squeezed away.
            int32_t border_room = std::max((int32_t)room, positive);
            int32_t left = edges->borders[0];
            share(border_room, edges->borders);
            // Rounding down can cost the left border its pixel. Borders 1 and 3 in room 0 get
            // border_room 2, are shared as 0 and 2, and are then set to 1 and 1.
            if (left > 0 && edges->borders[0] < 1) {
                edges->borders[0] = 1;
                edges->borders[1] = border_room - 1;
            }
            share(0, edges->paddings);
            share(0, edges->margins);
        } else if (room < borders + paddings || drop_inner) {
            // With drop_inner the paddings go to 0 even if they would fit, but only once the edges
            // as a whole do not fit.
            share(drop_inner ? 0 : (int32_t)(room - borders), edges->paddings);
            share(0, edges->margins);
        } else {
            share((int32_t)(room - borders - paddings), edges->margins);
        }
    }
    int64_t used = (int64_t)edges->borders[0] + edges->borders[1] + edges->paddings[0] + edges->paddings[1] +
                   edges->margins[0] + edges->margins[1];
    int32_t left_over = Geometry_Clamp((int64_t)available - used);
    // With 100 available, edges of 20 and content of 60, the result is 60, or 80 when keep_content
    // is set.
    return !keep_content && content < left_over ? content : left_over;
}

int Box_ResolveHorizontal(int32_t containing, int32_t alignment, int32_t default_align, HorizontalBox *b)
{
    StyleValue *ml = &b->margin_left, *w = &b->width, *mr = &b->margin_right;
    // Read before any value is written, as set_pixels erases the keyword; w_auto is also the
    // return value.
    bool ml_auto = is_auto(ml), w_auto = is_auto(w), mr_auto = is_auto(mr);
    int64_t space = (int64_t)containing - (b->border_box ? 0 : b->borders_paddings);
    if (!ml_auto && !w_auto && !mr_auto) {
        int64_t remainder = space - w->value - ml->value - mr->value;
        int32_t align = alignment;
        // An explicit alignment wins over the default. If neither names a side, spare space is
        // left unassigned and the margins stay as given.
        if (align != ALIGN_ALT_RIGHT && align != ALIGN_ALT_LEFT && align != ALIGN_ALT_CENTER)
            align = default_align == CSS_KW_RIGHT    ? (int32_t)ALIGN_ALT_RIGHT
                    : default_align == CSS_KW_LEFT   ? ALIGN_ALT_LEFT
                    : default_align == CSS_KW_CENTER ? ALIGN_ALT_CENTER
                                                     : (int32_t)CSS_KW_NO_KEYWORD;
        // Overflow goes to the right margin whatever the alignment. With space 500, width 300 and
        // margins of 10, the remainder of 180 makes both margins 100 when centred, or the left one
        // 190 when aligned right.
        if (remainder < 0)
            set_pixels(mr, mr->value + remainder);
        else if (align == ALIGN_ALT_RIGHT)
            set_pixels(ml, ml->value + remainder);
        else if (align == ALIGN_ALT_LEFT)
            set_pixels(mr, mr->value + remainder);
        else if (align == ALIGN_ALT_CENTER)
            set_pixels(ml, ml->value + remainder / 2), set_pixels(mr, mr->value + remainder - remainder / 2);
    } else if (!w_auto && ml_auto && mr_auto) {
        int64_t remainder = space - w->value;
        // An odd pixel goes to the right margin. If the width does not fit, both margins become 0
        // rather than negative.
        int64_t half = remainder < 0 ? 0 : remainder / 2;
        set_pixels(ml, half);
        set_pixels(mr, remainder - half < 0 ? 0 : remainder - half);
    } else if (!w_auto) {
        StyleValue *open = ml_auto ? ml : mr, *given = ml_auto ? mr : ml;
        // The one auto margin takes all that is left and turns negative when the box is too wide.
        set_pixels(open, space - w->value - given->value);
    } else {
        if (ml_auto)
            set_pixels(ml, 0);
        if (mr_auto)
            set_pixels(mr, 0);
        set_pixels(w, space - ml->value - mr->value);
    }
    // Converts a border-box width to a content width. For an auto width in 500 with 20 of borders
    // and paddings, both box kinds end at 480: one subtracts here, the other already did in space.
    int64_t width = w->value - (b->border_box ? (int64_t)b->borders_paddings : 0);
    set_pixels(w, width < 0 ? 0 : width);
    return w_auto;
}

void Box_ApplyHeightMode(int32_t mode, int asks, HeightRange *r)
{
    // A height of 0 counts as given; only a negative one is auto.
    bool given = r->height >= 0;
    if (mode == HEIGHT_MODE_IGNORE) {
        // Resets the range only if something in it constrains the height, so a height of 0 with no
        // positive limits is left alone.
        if (r->height > 0 || r->min_height > 0 || (r->max_height > 0 && r->max_height != GEOMETRY_NONE)) {
            r->height = GEOMETRY_AUTO;
            r->min_height = 0;
            r->max_height = GEOMETRY_NONE;
        }
        return;
    }
    if (mode != HEIGHT_MODE_MINIMUM && !(mode == HEIGHT_MODE_ASKED && asks))
        return;
    if (given || r->min_height > 0) {
        // The height turns into a minimum the content may outgrow: height 100, minimum 40 and
        // maximum 80 become minimum 100 with no maximum. An auto height is negative and loses to
        // the minimum here.
        r->min_height = std::max(r->height, r->min_height);
        r->height = GEOMETRY_AUTO;
        r->max_height = GEOMETRY_NONE;
    } else if (r->max_height > 0) {
        // A positive maximum on its own is lifted too, while a maximum of 0 is kept.
        r->max_height = GEOMETRY_NONE;
    }
}
