// scroll_bar.cpp: the scroll bar class: its slots, geometry, thumb, input
// and plain drawing. Skinned drawing is in scroll_bar_skin.cpp.
//
// Geometry and thumb are computed afresh from the class data whenever they
// are needed; the bar keeps no derived state but the drag fields, which are
// valid while SCROLL_BAR_DRAGGING is set. While dragging, the bar is the
// window's capture; pen up and hiding both end the drag and give the
// capture back to whoever held it before.
#include "scroll_bar.h"

#include "display.h"
#include "scroll_bar_skin.h"
#include "view.h"
#include "widget_event.h"
#include "widget_events.h"

// The class data lies directly behind the Widget header in the same heap block, so one lock covers
// both and this pointer is good only while that lock is held.
static ScrollBarData *data_of(Widget *w) { return (ScrollBarData *)(w + 1); }

// Copies of the header and class data, for reading without a lock held.
static void read_bar(WidgetHandle bar, Widget *header, ScrollBarData *data)
{
    // Either output may be null when the caller needs just one half. The copies are snapshots: a
    // later change to the bar does not show in them, and writing to them changes nothing in the
    // bar.
    auto *w = (Widget *)Heap_Lock(bar);
    if (header)
        *header = *w;
    if (data)
        *data = *data_of(w);
    Heap_Unlock(bar);
}

// Default colours of the look block, by index.
static const uint32_t default_colours[SCROLL_BAR_COLOURS] = {
    0, 0xece9d8, 0xece9d8, 0xaca899, 0x716f64, 0xffffff, 0xece9d8, 0, 0xb4b4b0, 0xece9d8, 0,
};

// ---- Thumb and geometry

int ScrollBar_Thumb(const ScrollBarData *bar, int32_t length, int32_t *start, int32_t *thumb_length)
{
    const int64_t position = bar->position, page = bar->page, range = bar->range;
    const int64_t track = length, min_thumb = bar->min_thumb;
    // No thumb when the track cannot hold the shortest one, when the page covers the whole range,
    // or when position and page reach past the range. The range test also keeps the divisions
    // below from dividing by zero.
    if (track < min_thumb || range < 1 || page == range || range < position + page)
        return 0;
    // Thousandths of the range, then thousandths of a pixel.
    int64_t fraction = position * 1000 / range;
    // With track 100, position 250, page 100 and range 1000, fraction is 250, s is 25000 and n is
    // 10000: a thumb of 10 pixels starting at 25.
    int64_t s = fraction * track;
    int64_t n = page * 1000 / range * track;
    // A thumb raised to the minimum takes track away from the travel, so the start is rescaled
    // too. With min_thumb 20 in the example above, s becomes (100000 - 20000 + 10000) * 250 / 1000
    // = 22500, giving start 22 and length 20.
    if (n < min_thumb * 1000) {
        s = (track * 1000 - min_thumb * 1000 + n) * fraction / 1000;
        n = min_thumb * 1000;
    }
    int64_t begin = s / 1000, size = n / 1000;
    // At the end of the range the thumb ends with the track (truncation
    // would otherwise leave it short of the end).
    if (position + page == range)
        begin = track - size;
    // Reached when min_thumb is 0 and the page is a tiny share of the range: page 1 of 10000
    // truncates to 0 thousandths. The outputs are written only on success, so callers must test
    // the result before using them.
    if (size < 1)
        return 0;
    *start = (int32_t)begin;
    *thumb_length = (int32_t)size;
    return 1;
}

// Rounds down for the lengths used here; callers give the second arrow the remainder, so a 15
// pixel bar splits into 7 and 8 with no gap.
static int32_t half(int32_t n) { return n / 2; }

// Cuts the bar from its ends inwards: corner first, then arrows, and the track gets what remains.
// A vertical bar of 9 by 100 at the origin with thickness 9, arrows and corner has its corner at y
// 91, arrows at 0 and 82, and a track of 73 pixels from y 9. Painting and pen handling both use
// this result, so what is drawn and what is hit agree.
void ScrollBar_Geometry(WidgetHandle bar, ScrollBarGeometry *g)
{
    Widget w;
    ScrollBarData d;
    read_bar(bar, &w, &d);
    *g = ScrollBarGeometry{};
    int32_t x = w.rect.x, y = w.rect.y, width = w.rect.width, height = w.rect.height, t = d.thickness;
    int arrows = (d.flags & SCROLL_BAR_ARROWS) != 0;
    if (d.flags & SCROLL_BAR_VERTICAL) {
        if (d.flags & SCROLL_BAR_CORNER) {
            // A bar shorter than its thickness becomes all corner; the height left is then 0 and
            // the arrows and track below come out with no length.
            g->corner = height >= t ? Rect{x, y + height - t, t, t} : Rect{x, y, width, height};
            height = height > t ? height - t : 0;
        }
        // Too short for two square arrows: they share the length between them and the track
        // shrinks to 0.
        if (arrows && height < 2 * t) {
            g->first_arrow = {x, y, t, half(height)};
            g->second_arrow = {x, y + half(height), t, height - half(height)};
        } else if (arrows) {
            g->first_arrow = {x, y, t, t};
            g->second_arrow = {x, y + height - t, t, t};
        }
        // Without arrows both arrow rectangles are still zero from the reset above, so the track
        // starts at the bar's own edge and fills it.
        g->track = {x, y + g->first_arrow.height, t,
                    height - g->second_arrow.height - g->first_arrow.height};
        return;
    }
    // A horizontal bar gives up the corner's length but leaves g->corner empty, because the
    // vertical bar is the one that paints the corner.
    if (d.flags & SCROLL_BAR_CORNER) {
        width = width > t ? width - t : 0;
        // Right-to-left views keep the corner at the left.
        if (w.native_state & 1)
            x += t;
    }
    if (arrows && width < 2 * t) {
        g->first_arrow = {x, y, half(width), t};
        g->second_arrow = {x + half(width), y, width - half(width), t};
    } else if (arrows) {
        g->first_arrow = {x, y, t, t};
        g->second_arrow = {x + width - t, y, t, t};
    }
    g->track = {x + g->first_arrow.width, y, width - g->second_arrow.width - g->first_arrow.width, t};
}

static int inside(const Rect &r, int32_t x, int32_t y)
{
    // Right and bottom edges are exclusive, so adjoining parts never both claim a pixel and an
    // empty part contains no point. The sums are widened so that an edge near the 32-bit limit
    // cannot wrap.
    return x >= r.x && y >= r.y && (int64_t)x < (int64_t)r.x + r.width && (int64_t)y < (int64_t)r.y + r.height;
}

// Clears the dragging flag and gives the capture back.
static void end_drag(WidgetHandle bar)
{
    // The flag is cleared and the block unlocked before the capture is released, so a pen move
    // arriving afterwards finds no drag to follow.
    auto *w = (Widget *)Heap_Lock(bar);
    data_of(w)->flags &= ~SCROLL_BAR_DRAGGING;
    Heap_Unlock(bar);
    WidgetEvent_PopCapture(bar);
}

static int report(WidgetHandle bar, int32_t position, int32_t delta)
{
    // The callback runs from a copy, with the lock already released, so the owner can set the
    // bar's properties from inside it. The stored position changes only when the owner does so.
    // Without a callback the event counts as handled.
    ScrollBarData d;
    read_bar(bar, nullptr, &d);
    return d.on_change ? d.on_change(bar, d.context, position, delta) : 1;
}

static int32_t saturate(int64_t value)
{
    // Positions are computed in 64 bits but reported in 32; a value out of range stops at the
    // nearest limit instead of wrapping to the other end.
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

// ---- Input

static int pen_down(WidgetHandle bar, void *event)
{
    // Sorts a press into arrow, track or thumb. Arrows and track report a new position at once; a
    // press on the thumb reports nothing and only starts a drag, which pen_move carries on and
    // pen_up ends.
    const auto *e = (const WidgetEvent *)event;
    Widget w;
    ScrollBarData d;
    read_bar(bar, &w, &d);
    // Event coordinates count from the bar's own corner while the geometry is in view coordinates:
    // in a bar at x 91, a press at 4 is tested as 95.
    int32_t px = (int32_t)((int64_t)e->words[EVENT_X] + w.rect.x);
    int32_t py = (int32_t)((int64_t)e->words[EVENT_Y] + w.rect.y);
    ScrollBarGeometry g;
    ScrollBar_Geometry(bar, &g);
    int vertical = (d.flags & SCROLL_BAR_VERTICAL) != 0;
    int64_t target;
    if (inside(g.first_arrow, px, py)) {
        // The target may fall outside the range, such as -1 from position 0 with a step of 1;
        // bounding it is left to the owner.
        target = (int64_t)d.position - d.line_step;
    } else if (inside(g.second_arrow, px, py)) {
        target = (int64_t)d.position + d.line_step;
    } else if (inside(g.track, px, py)) {
        // From the track itself: a corner at the left (right-to-left views)
        // must not shift presses off the thumb.
        int32_t c = vertical ? py - g.track.y : px - g.track.x;
        int32_t start, length;
        // Without a thumb there is nothing to page through.
        if (!ScrollBar_Thumb(&d, vertical ? g.track.height : g.track.width, &start, &length))
            return 1;
        // The thumb covers start up to but not including start + length; before it pages back,
        // after it pages forward.
        if (c < start) {
            target = (int64_t)d.position - d.page;
        } else if ((int64_t)c >= (int64_t)start + length) {
            target = (int64_t)d.position + d.page;
        } else {
            // Both drag fields are stored before the capture is taken, since pen_move computes
            // from them. The offset counts from the track's start, not the thumb's, and the
            // position is the one at the press.
            auto *locked = (Widget *)Heap_Lock(bar);
            ScrollBarData *data = data_of(locked);
            data->flags |= SCROLL_BAR_DRAGGING;
            data->grab_offset = c;
            data->start_position = d.position;
            Heap_Unlock(bar);
            WidgetEvent_PushCapture(bar);
            return 1;
        }
    } else {
        // A press on the corner, or outside every part, is consumed without a report.
        return 1;
    }
    return report(bar, saturate(target), 0);
}

static int pen_move(WidgetHandle bar, void *event)
{
    const auto *e = (const WidgetEvent *)event;
    Widget w;
    ScrollBarData d;
    read_bar(bar, &w, &d);
    // Moves without a drag are consumed too; grab_offset and start_position mean nothing then.
    if (!(d.flags & SCROLL_BAR_DRAGGING))
        return 1;
    ScrollBarGeometry g;
    ScrollBar_Geometry(bar, &g);
    int vertical = (d.flags & SCROLL_BAR_VERTICAL) != 0;
    // The drag scale counts the whole bar less its arrows.
    int64_t length = vertical ? (int64_t)w.rect.height - g.first_arrow.height - g.second_arrow.height
                              : (int64_t)w.rect.width - g.first_arrow.width - g.second_arrow.width;
    // Measured from the track's start, as grab_offset was in pen_down, so their difference is the
    // distance the pen has moved.
    int64_t local = vertical ? (int64_t)e->words[EVENT_Y] + w.rect.y - g.track.y
                             : (int64_t)e->words[EVENT_X] + w.rect.x - g.track.x;
    int32_t start, thumb_length;
    // Only the result of the thumb test matters here; the start and length are discarded. The
    // length test also protects the division below.
    if (length < 1 || !ScrollBar_Thumb(&d, (int32_t)length, &start, &thumb_length))
        return 1;
    // k is thousandths of an owner's unit per pixel. With range 1000 and length 82, k is 12195, so
    // 10 pixels give a delta of 121.
    int64_t k = (int64_t)d.range * 1000 / length;
    int64_t delta = k * (local - d.grab_offset) / 1000;
    // The delta counts from the press, not from the previous move, so rounding does not build up
    // and bringing the pen back to the grab point reports the starting position again.
    return report(bar, saturate(d.start_position + delta), saturate(delta));
}

static int pen_up(WidgetHandle bar, void *)
{
    // Nothing is reported on release; the position from the last move stands.
    end_drag(bar);
    return 1;
}

static int tap(WidgetHandle, void *) { return 1; }

// ---- Slots

static int bar_create(WidgetHandle bar)
{
    auto *w = (Widget *)Heap_Lock(bar);
    ScrollBarData *d = data_of(w);
    const int32_t *look = w->widget_class->look;
    *d = ScrollBarData{};
    // The look block must hold its values before a bar is created: they are copied here, and later
    // changes to the class do not reach this bar. Range starts at 1 because ScrollBar_Thumb gives
    // no thumb for less.
    d->flags = SCROLL_BAR_ARROWS;
    d->range = 1;
    d->line_step = 1;
    d->thickness = look[BAR_LOOK_THICKNESS];
    d->min_thumb = look[BAR_LOOK_MIN_THUMB];
    for (int i = 0; i < SCROLL_BAR_COLOURS; i++)
        d->colours[i] = (uint32_t)look[BAR_LOOK_COLOURS + i];
    Heap_Unlock(bar);
    return 1;
}

// Nothing to free: the class data is part of the widget's block, and the callback's context stays
// with whoever passed it in.
static void bar_destroy(WidgetHandle) {}

static int bar_configure(WidgetHandle bar, const ControlDescription *description)
{
    auto *w = (Widget *)Heap_Lock(bar);
    ScrollBarData *d = data_of(w);
    // Any nonzero word means vertical. The rectangle starts as a square of the current thickness
    // at the origin; ScrollBar_Setup changes the thickness later without touching it.
    d->flags = description->words[DESCRIBE_ORIENTATION] ? d->flags | SCROLL_BAR_VERTICAL
                                                           : d->flags & ~SCROLL_BAR_VERTICAL;
    w->rect = {0, 0, d->thickness, d->thickness};
    Heap_Unlock(bar);
    return 1;
}

static void bar_show(WidgetHandle bar, int on)
{
    // Hiding ends the drag because the pen up that would normally do so may never reach a hidden
    // bar, which would be left with the flag set and the capture held.
    Widget_DefaultShow(bar, on);
    if (!on)
        end_drag(bar);
}

// Property 23's words in order name these colours.
static const int bar_colour_order[7] = {
    BAR_COLOUR_OUTER_LIGHT, BAR_COLOUR_GLYPH, BAR_COLOUR_CORNER, BAR_COLOUR_OUTER_DARK,
    BAR_COLOUR_FACE, BAR_COLOUR_INNER_HIGHLIGHT, BAR_COLOUR_INNER_SHADOW,
};

static int bar_set(WidgetHandle bar, WidgetProperty *property)
{
    auto *w = (Widget *)Heap_Lock(bar);
    ScrollBarData *d = data_of(w);
    int disabled = (w->flags & WIDGET_DISABLED) != 0;
    // The method and the present state are read under the lock, but the call waits until after the
    // unlock.
    void (*enable)(WidgetHandle, int) = w->widget_class->methods.enable;
    int known = 1;
    switch (property->words[0]) {
    case PROPERTY_SCROLL:
        // Stored as given; values that do not fit together simply yield no thumb. start_position
        // is left alone, so an owner answering each report during a drag does not shift the drag's
        // base.
        d->position = property->words[1];
        d->page = property->words[2];
        d->range = property->words[3];
        break;
    case PROPERTY_BAR_COLOURS:
        // The track and skin corner colours are not among the seven and keep their values.
        for (int i = 0; i < 7; i++)
            d->colours[bar_colour_order[i]] = (uint32_t)property->words[1 + i];
        break;
    case PROPERTY_DISABLED: break;
    default: known = 0;
    }
    Heap_Unlock(bar);
    // Any nonzero word counts as 1, so asking for the state the bar already has calls nothing.
    if (property->words[0] == PROPERTY_DISABLED && (property->words[1] != 0) != disabled)
        enable(bar, property->words[1] != 0);
    return known;
}

static int bar_get(WidgetHandle bar, WidgetProperty *property)
{
    // Any other property returns 0 with its words untouched; for this one the words come back in
    // the order bar_set takes them.
    if (property->words[0] != PROPERTY_SCROLL)
        return 0;
    ScrollBarData d;
    read_bar(bar, nullptr, &d);
    property->words[1] = d.position;
    property->words[2] = d.page;
    property->words[3] = d.range;
    return 1;
}

static int no_pointer_shape(WidgetHandle, int32_t, int32_t) { return 0; }

// ---- Plain drawing

// Each channel plus 128, at most 255.
static uint32_t lighten(uint32_t colour)
{
    // Black becomes 0x808080, while 0xaca899 becomes white because each of its channels passes 255
    // and is capped. Bits above the low 24 are dropped.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t channel = ((colour >> shift) & 0xff) + 128;
        out |= (channel > 255 ? 255 : channel) << shift;
    }
    return out;
}

// Carries what plain drawing needs. The colours are already adjusted for the disabled state, so
// the methods take a colour index and need not know about that state.
struct Painter {
    DisplayRecord *display;
    WidgetHandle view;
    DisplayGc gc;
    uint32_t colours[SCROLL_BAR_COLOURS];

    void fill(int32_t x, int32_t y, int32_t w, int32_t h, int colour) const
    {
        // Callers rely on empty sizes being dropped: a narrow box has no face left, and a thumb at
        // either end leaves no track on that side.
        if (w < 1 || h < 1)
            return;
        Rect r = {x, y, w, h};
        display->fill_rect(view, gc, &r, colours[colour]);
    }
    void raised_box(const Rect &r) const
    {
        int32_t x = r.x, y = r.y, w = r.width, h = r.height;
        if (w < 1 || h < 1)
            return;
        // Two one-pixel rings around a face. In a 9 by 9 box the face is 5 by 5 at offset 2, and
        // the light edges stop a pixel short so that the dark ones own the top right and bottom
        // left corners.
        fill(x + 2, y + 2, w - 4, h - 4, BAR_COLOUR_FACE);
        fill(x, y, w - 1, 1, BAR_COLOUR_OUTER_LIGHT);
        fill(x, y, 1, h - 1, BAR_COLOUR_OUTER_LIGHT);
        fill(x + 1, y + 1, w - 3, 1, BAR_COLOUR_INNER_HIGHLIGHT);
        fill(x + 1, y + 1, 1, h - 3, BAR_COLOUR_INNER_HIGHLIGHT);
        fill(x + w - 2, y + 1, 1, h - 2, BAR_COLOUR_INNER_SHADOW);
        fill(x + 1, y + h - 2, w - 2, 1, BAR_COLOUR_INNER_SHADOW);
        fill(x + w - 1, y, 1, h, BAR_COLOUR_OUTER_DARK);
        fill(x, y + h - 1, w, 1, BAR_COLOUR_OUTER_DARK);
    }
    // A triangle of n rows (or columns) centred in the arrow, its narrow
    // end towards the bar's start (first) or end (second).
    void triangle(const Rect &a, int32_t n, int vertical, int first) const
    {
        // For a 9 by 9 arrow at the origin and n 3, the first arrow gets rows 3, 4 and 5 with
        // widths 1, 3 and 5; the second gets the same widths on rows 5, 4 and 3.
        int32_t mid_x = a.x + a.width / 2, mid_y = a.y + a.height / 2;
        for (int32_t i = 0; i < n; i++) {
            if (vertical) {
                int32_t row = first ? mid_y - n / 2 + i : mid_y + n / 2 - i;
                fill(mid_x - i, row, 2 * i + 1, 1, BAR_COLOUR_GLYPH);
            } else {
                int32_t column = first ? mid_x - n / 2 + i : mid_x + n / 2 - i;
                fill(column, mid_y - i, 1, 2 * i + 1, BAR_COLOUR_GLYPH);
            }
        }
    }
};

static void paint_plain(const ScrollBarData &d, const ScrollBarGeometry &g, const Painter &p)
{
    int32_t t = d.thickness;
    int vertical = (d.flags & SCROLL_BAR_VERTICAL) != 0;
    if (vertical && (d.flags & SCROLL_BAR_CORNER))
        p.fill(g.corner.x, g.corner.y, g.corner.width, g.corner.height, BAR_COLOUR_CORNER);
    // Glyph size follows thickness: 9 gives 3 rows, and below 5 none is left, so the arrow is a
    // bare box.
    int32_t n = (t - 3) / 2;
    const Rect *arrows[2] = {&g.first_arrow, &g.second_arrow};
    for (int i = 0; i < 2; i++) {
        const Rect &a = *arrows[i];
        if (a.width < 1 || a.height < 1)
            continue;
        p.raised_box(a);
        // An arrow squeezed to half the thickness or less keeps its box but loses its glyph.
        if ((vertical ? a.height : a.width) > t / 2 && n >= 1)
            p.triangle(a, n, vertical, i == 0);
    }
    const Rect &track = g.track;
    int32_t along = vertical ? track.height : track.width;
    int32_t start, length;
    if (!ScrollBar_Thumb(&d, along, &start, &length)) {
        if (along >= 1)
            p.fill(track.x, track.y, track.width, track.height, BAR_COLOUR_TRACK);
        return;
    }
    // The track is filled on both sides of the thumb and not beneath it. A thumb of 10 at 25 on a
    // track of 100 leaves 65 pixels after it.
    int32_t rest = along - start - length;
    if (vertical) {
        p.raised_box({track.x, track.y + start, t, length});
        p.fill(track.x, track.y, t, start, BAR_COLOUR_TRACK);
        p.fill(track.x, track.y + start + length, t, rest, BAR_COLOUR_TRACK);
    } else {
        p.raised_box({track.x + start, track.y, length, t});
        p.fill(track.x, track.y, start, t, BAR_COLOUR_TRACK);
        p.fill(track.x + start + length, track.y, rest, t, BAR_COLOUR_TRACK);
    }
}

static void bar_paint(WidgetHandle bar, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    Widget w;
    ScrollBarData d;
    read_bar(bar, &w, &d);
    if (d.thickness < 1 || !view)
        return;
    ScrollBarGeometry g;
    ScrollBar_Geometry(bar, &g);
    DisplayRecord *display = View_Display(view);
    if (!display)
        return;
    // A nonzero style on the bar overrides its class's. The skinned painter gets the unadjusted
    // class data and picks images by the disabled state itself.
    if ((d.style ? d.style : w.widget_class->style) == SCROLL_STYLE_SKINNED) {
        ScrollBarSkin_Paint(bar, display, view, gc, &d, &g);
        return;
    }
    Painter p = {display, view, gc, {}};
    int disabled = (w.flags & WIDGET_DISABLED) != 0;
    // Disabling lightens the colours from face to track; the corner colour lies outside that span
    // and stays as it is.
    for (int i = 0; i < SCROLL_BAR_COLOURS; i++)
        p.colours[i] = disabled && i >= BAR_COLOUR_FACE && i <= BAR_COLOUR_TRACK ? lighten(d.colours[i])
                                                                                  : d.colours[i];
    paint_plain(d, g, p);
}

// ---- Registration and the owner's calls

void ScrollBarClass_Register(WidgetClass *widget_class)
{
    WidgetMethods table = {};
    table.create = bar_create;
    table.destroy = bar_destroy;
    table.paint = bar_paint;
    table.show = bar_show;
    table.pointer_shape = no_pointer_shape;
    table.configure = bar_configure;
    table.set = bar_set;
    table.get = bar_get;
    table.event[WIDGET_EVENT_PEN_MOVE] = pen_move;
    table.event[WIDGET_EVENT_PEN_DOWN] = pen_down;
    table.event[WIDGET_EVENT_PEN_UP] = pen_up;
    table.event[WIDGET_EVENT_TAP] = tap;
    WidgetClass_SetMethods(widget_class, &table);
    // These words are what bar_create copies into each new bar, so the class has to be registered
    // before its bars are created.
    for (int i = 0; i < SCROLL_BAR_COLOURS; i++)
        widget_class->look[BAR_LOOK_COLOURS + i] = (int32_t)default_colours[i];
}

void ScrollBar_Setup(WidgetHandle bar, int32_t thickness, int32_t min_thumb, int32_t line_step,
                     ScrollChangeFn on_change, void *context)
{
    // A negative thickness becomes 0, for which bar_paint draws nothing. Position, page, range and
    // flags keep their values.
    ScrollBarData *data = data_of((Widget *)Heap_Lock(bar));
    data->thickness = thickness > 0 ? thickness : 0;
    data->min_thumb = min_thumb;
    data->line_step = line_step;
    data->on_change = on_change;
    data->context = context;
    Heap_Unlock(bar);
}

int32_t ScrollBar_Thickness(WidgetHandle bar)
{
    // A null handle counts as a bar of no thickness, so an owner can ask without first checking
    // that it has one.
    if (!bar)
        return 0;
    ScrollBarData d;
    read_bar(bar, nullptr, &d);
    return d.thickness;
}

void ScrollBar_SetCorner(WidgetHandle bar, int on)
{
    ScrollBarData *data = data_of((Widget *)Heap_Lock(bar));
    // Just the flag changes; the next geometry call takes it into account, since no layout is
    // stored.
    data->flags = on ? data->flags | SCROLL_BAR_CORNER : data->flags & ~SCROLL_BAR_CORNER;
    Heap_Unlock(bar);
}

int ScrollBar_MoveTo(WidgetHandle bar, int32_t position)
{
    return report(bar, position, 0);
}
