// check_box.cpp: the check box and radio button class. The box is the
// largest square in the middle of the widget's inner area (the widget asks
// for the font's line height); a radio is drawn as discs in that square.
#include "engine/base/css_names.h"
#include "engine/core/layout_view.h"
#include "engine/layout/layout_build.h"
#include "push_button.h"
#include "view.h"
#include "widget_event.h"

// Supplies the slots of one widget class that serves both check boxes and radio buttons. Their
// data lies directly behind the Widget header in the same heap block, so each slot locks the
// block, works on it or copies it out, and unlocks it again. Configure chooses the shape and the
// checked bit, resize derives the square to draw in, and paint turns both into either skin images
// or plain shapes. The pen slots hand only the pressed bit to the shared press helpers; the
// checked bit changes through configure and set.
static CheckBoxData *data_of(Widget *w) { return (CheckBoxData *)(w + 1); }

// Copies the header, the data or both out under one short lock; a null pointer skips that part.
// Callers then work on the copies and can call into drawing or resizing without holding the block
// locked.
static void read_box(WidgetHandle box, Widget *header, CheckBoxData *data)
{
    auto *w = (Widget *)Heap_Lock(box);
    if (header)
        *header = *w;
    if (data)
        *data = *data_of(w);
    Heap_Unlock(box);
}

// ---- Slots

static int box_create(WidgetHandle box)
{
    // Starting insets only: box_configure calls this again with the group of the real shape. It
    // takes the handle, so it runs before the block is locked here.
    PressWidget_CopyLookInsets(box, BUTTON_LOOK_INSETS);
    *data_of((Widget *)Heap_Lock(box)) = CheckBoxData{CHECK_SHAPE_BOX, 0, nullptr, -1};
    Heap_Unlock(box);
    return 1;
}

// Nothing to free: the data is part of the widget's own block, and the font is only borrowed from
// whoever configured the box.
static void box_destroy(WidgetHandle) {}

// Stores the new size, takes the insets off to get the inner area and centres the largest square
// in it. Both painters and the skin mark rely on content being that square.
static void box_resize(WidgetHandle box, int32_t width, int32_t height)
{
    int32_t sums[4];
    // The sums come as top, right, bottom, left, as the subtractions below use them.
    Widget_Insets(box, sums);
    auto *w = (Widget *)Heap_Lock(box);
    w->rect.width = width;
    w->rect.height = height;
    int64_t inner_width = (int64_t)width - sums[3] - sums[1], inner_height = (int64_t)height - sums[0] - sums[2];
    // Insets larger than the widget make the inner size negative. The origin then stays at the
    // widget's edge and the size becomes 0: a width of 4 with insets 3 and 3 gives -2, so x is not
    // moved.
    int64_t x = inner_width >= 0 ? (int64_t)w->rect.x + sums[3] : w->rect.x;
    int64_t y = inner_height >= 0 ? (int64_t)w->rect.y + sums[0] : w->rect.y;
    inner_width = inner_width > 0 ? inner_width : 0;
    inner_height = inner_height > 0 ? inner_height : 0;
    // The box is the largest square of the inner area, in its middle.
    int64_t side = inner_width < inner_height ? inner_width : inner_height;
    // A widget of 100 by 20 at 0,0 with insets of 2 has an inner area of 96 by 16. The side is 16
    // and the square lands at x = 2 + 40 = 42, y = 2.
    w->content = {(int32_t)(x + (inner_width - side) / 2), (int32_t)(y + (inner_height - side) / 2), (int32_t)side,
                  (int32_t)side};
    Heap_Unlock(box);
}

// Takes over a whole description. It neither resizes nor invalidates, so the caller has to see to
// both.
static int box_configure(WidgetHandle box, const ControlDescription *description)
{
    const intptr_t *words = description->words;
    // Every type other than CONTROL_CHECKBOX gets the radio shape; the exact type is kept in kind
    // so that box_describe can give it back.
    uint32_t shape = words[DESCRIBE_TYPE] == CONTROL_CHECKBOX ? CHECK_SHAPE_BOX : CHECK_SHAPE_RADIO;
    PressWidget_CopyLookInsets(box, shape == CHECK_SHAPE_BOX ? CHECK_LOOK_BOX_GROUP : CHECK_LOOK_RADIO_GROUP);
    auto *w = (Widget *)Heap_Lock(box);
    CheckBoxData *d = data_of(w);
    d->shape = shape;
    // Only the checked bit is replaced, so a box configured while the pen is down keeps its
    // pressed bit.
    d->state = words[DESCRIBE_CHECKED] ? d->state | CHECK_CHECKED : d->state & ~CHECK_CHECKED;
    d->font = (DisplayFont)words[DESCRIBE_FONT];
    d->kind = (int32_t)words[DESCRIBE_TYPE];
    w->flags = words[DESCRIBE_DISABLED] ? w->flags | WIDGET_DISABLED : w->flags & ~WIDGET_DISABLED;
    w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[DESCRIBE_BACKGROUND];
    w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[DESCRIBE_COLOUR];
    Heap_Unlock(box);
    return 1;
}

// Writes three words only; the rest of the description stays as the caller left it.
static void box_describe(WidgetHandle box, ControlDescription *description)
{
    CheckBoxData d;
    read_box(box, nullptr, &d);
    description->words[DESCRIBE_TYPE] = d.kind;
    description->words[DESCRIBE_CHECKED] = (d.state & CHECK_CHECKED) != 0;
    description->words[DESCRIBE_FONT] = (intptr_t)d.font;
}

// Word 0 selects the property and the words after it carry the values. The answer is 1 for a
// handled code and 0 for an unknown one.
static int box_set(WidgetHandle box, WidgetProperty *property)
{
    intptr_t *words = property->words;
    switch (words[0]) {
    case PROPERTY_STATE: {
        auto *w = (Widget *)Heap_Lock(box);
        CheckBoxData *d = data_of(w);
        // The old state is kept for comparison, so setting a box to the state it already has
        // causes no repaint. Any non-zero word counts as checked.
        uint32_t before = d->state;
        d->state = words[1] ? d->state | CHECK_CHECKED : d->state & ~CHECK_CHECKED;
        int changed = d->state != before;
        Heap_Unlock(box);
        if (changed)
            Widget_Invalidate(box);
        return 1;
    }
    case CONTROL_MESSAGE_COLOURS: {
        auto *w = (Widget *)Heap_Lock(box);
        w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[1];
        w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[2];
        Heap_Unlock(box);
        Widget_Invalidate(box);
        return 1;
    }
    // No repaint is needed: painting shows no text, and the stored font is only handed back by
    // box_describe.
    case CONTROL_MESSAGE_FONT:
        data_of((Widget *)Heap_Lock(box))->font = (DisplayFont)words[1];
        Heap_Unlock(box);
        return 1;
    case PROPERTY_SIZE: {
        Widget w;
        read_box(box, &w, nullptr);
        // The comparison uses the full words before they are narrowed. Resizing goes through the
        // class's method table and works on an unlocked block, because w is a copy.
        if (w.rect.width != words[1] || w.rect.height != words[2]) {
            w.widget_class->methods.resize(box, (int32_t)words[1], (int32_t)words[2]);
            Widget_Invalidate(box);
        }
        return 1;
    }
    default: return 0;
    }
}

// Answers go into the words of the request itself, behind its inputs; 0 means that the property is
// not known or cannot be answered.
static int box_get(WidgetHandle box, WidgetProperty *property)
{
    switch (property->words[0]) {
    case PROPERTY_STATE: {
        CheckBoxData d;
        read_box(box, nullptr, &d);
        property->words[1] = (d.state & CHECK_CHECKED) != 0;
        return 1;
    }
    case PROPERTY_PREFERRED_SIZE: {
        if (!property->words[1])
            return 0;
        auto *description = (const ControlDescription *)property->words[1];
        // The font comes from the description passed in, not from the stored one, so the size fits
        // the description even when the box was configured with another font.
        int64_t h = PressWidget_LineHeight(box, (DisplayFont)description->words[DESCRIBE_FONT]);
        int32_t sums[4];
        Widget_Insets(box, sums);
        // The reverse of box_resize: a line height of 14 with insets of 2 on each side asks for 18
        // by 18, which leaves exactly a square of 14.
        property->words[2] = h + sums[1] + sums[3];
        property->words[3] = h + sums[0] + sums[2];
        return 1;
    }
    default: return 0;
    }
}

// Lets the shared press helpers reach the state word of this class without knowing where it lies
// in the data.
static uint32_t *state_word(Widget *w) { return &data_of(w)->state; }
static int box_pen_down(WidgetHandle b, void *e) { return PressWidget_PenDown(b, e, state_word, CHECK_PRESSED); }
static int box_pen_up(WidgetHandle b, void *e) { return PressWidget_PenUp(b, e, state_word, CHECK_PRESSED); }
static int box_leave(WidgetHandle b, void *) { return PressWidget_Leave(b, state_word, CHECK_PRESSED); }

// ---- Drawing

static int32_t box_state(WidgetHandle box, const Widget &w, const CheckBoxData &d)
{
    // Exactly one base state is chosen, in this order of precedence: a focused box that is being
    // pressed counts as pressed. The checked bit is added on top, so it can be masked off again to
    // look up a frame.
    int32_t state = (d.state & CHECK_PRESSED)         ? PAINT_PRESSED
                    : (w.flags & WIDGET_DISABLED)     ? PAINT_DISABLED
                    : Widget_HasFocus(box)            ? PAINT_FOCUSED
                                                      : PAINT_NORMAL;
    return (d.state & CHECK_CHECKED) ? state | PAINT_CHECKED : state;
}

// The mark and fill colours of the state (dimmed when disabled), then the
// four bevel colours.
enum : int32_t { DISABLED_DIMMING = -64 };
// Callback for Widget_DrawSkinned. A colour set in the record wins over the class's look, and
// dimming comes after that choice, so colours set for one control are dimmed too.
static void box_colours(WidgetHandle box, uint32_t *colours, const int32_t *record)
{
    // The look belongs to the class and not to the widget's block, so it may still be read after
    // the unlock.
    const int32_t *look = ((Widget *)Heap_Lock(box))->widget_class->look;
    Heap_Unlock(box);
    auto text = PressWidget_RecordColour(record, WIDGET_COLOUR_TEXT);
    auto background = PressWidget_RecordColour(record, WIDGET_COLOUR_BACKGROUND);
    uint32_t mark = text != WIDGET_COLOUR_UNSET ? text : (uint32_t)look[CHECK_LOOK_MARK];
    uint32_t fill = background != WIDGET_COLOUR_UNSET ? background : (uint32_t)look[CHECK_LOOK_FILL];
    if (record[SKIN_RECORD_STATE] & PAINT_DISABLED) {
        mark = Colour_Adjust(mark, DISABLED_DIMMING);
        fill = Colour_Adjust(fill, DISABLED_DIMMING);
    }
    colours[DRAW_COLOUR_MARK] = mark;
    colours[DRAW_COLOUR_FILL] = fill;
    for (int side = 0; side < 4; side++)
        colours[DRAW_COLOUR_BEVEL + side] = (uint32_t)look[CHECK_LOOK_BEVEL + side];
}

// A box side from which the inset frame is 2 pixels wide; the smallest
// box drawn with the outer frame and the third-sized mark.
enum : int32_t { CHECK_WIDE_INSET_SIDE = 16, CHECK_FRAMED_SIDE = 6 };

// Bundles what the drawing calls of one paint share. Coordinates are computed in 64 bits and
// narrowed only when a rectangle is handed to the display.
struct BoxPainter {
    DisplayRecord *display;
    DisplayView view;
    DisplayGc gc;
    uint32_t mark, fill;

    void rect(int64_t x, int64_t y, int64_t width, int64_t height, uint32_t colour) const
    {
        // Callers may pass sizes of 0 or less, as box does for the fill of a side of 2 or less.
        if (width < 1 || height < 1)
            return;
        Rect r = {(int32_t)x, (int32_t)y, (int32_t)width, (int32_t)height};
        display->fill_rect(view, gc, &r, colour);
    }
    // A frame of `band` pixels on every side of the square, in one colour and style.
    void frame(int64_t x, int64_t y, int64_t side, int64_t band, uint32_t colour, uint32_t style) const
    {
        // The border slot is optional: without it the frames are left out, while the fill and the
        // mark are still drawn.
        if (side < 1 || !display->draw_border)
            return;
        int64_t inner = side - 2 * band > 0 ? side - 2 * band : 0;
        Rect outer = {(int32_t)x, (int32_t)y, (int32_t)side, (int32_t)side};
        Rect in = {(int32_t)(x + band), (int32_t)(y + band), (int32_t)inner, (int32_t)inner};
        const uint32_t colours[4] = {colour, colour, colour, colour};
        // One byte per side, so the style is repeated four times: 3 becomes 0x03030303.
        display->draw_border(view, gc, &outer, &in, colours, style | style << 8 | style << 16 | style << 24);
    }
    void box(const Rect &content, int checked) const
    {
        int64_t x = content.x, y = content.y, s = content.width;
        if (s >= CHECK_FRAMED_SIDE) {
            int64_t band = s < CHECK_WIDE_INSET_SIDE ? 1 : 2;
            frame(x, y, s, 1, CHECK_FRAME_COLOUR, CSS_KW_SOLID);
            frame(x + 1, y + 1, s - 2, band, CHECK_INSET_COLOUR, CSS_KW_INSET);
            // A side of 16 has a band of 2, so the fill starts 3 pixels in and is 16 - 2 - 4 = 10
            // wide; 10 / 3 = 3 then gives a mark of 4 pixels, 6 in from the edge. A side of 6 has
            // a fill of 2, where 2 / 3 = 0 lets the mark cover the whole fill.
            int64_t ix = x + 1 + band, iy = y + 1 + band, inner = s - 2 - 2 * band;
            rect(ix, iy, inner, inner, fill);
            // The inner side is at least 2 here; the mark leaves a third of it on each side.
            if (checked)
                rect(ix + inner / 3, iy + inner / 3, inner - 2 * (inner / 3), inner - 2 * (inner / 3), mark);
            return;
        }
        // Five pixels or fewer: an inner side of 3 or less, too small for a mark.
        frame(x, y, s, 1, CHECK_INSET_COLOUR, CSS_KW_INSET);
        rect(x + 1, y + 1, s - 2, s - 2, fill);
    }
    void radio(const Rect &content, int checked) const
    {
        int32_t r = content.width / 2 > 1 ? content.width / 2 : 1;
        int32_t cx = (int32_t)((int64_t)content.x + content.width / 2);
        int32_t cy = (int32_t)((int64_t)content.y + content.height / 2);
        // The fill disc is one smaller and moved one pixel right and down, which leaves the frame
        // colour thickest at the upper left.
        if (r >= 4) {
            Skin_FillDisc(view, gc, cx, cy, r, 0, CHECK_FRAME_COLOUR);
            Skin_FillDisc(view, gc, cx + 1, cy + 1, r - 1, 0, fill);
            // Integer division sets the mark: a radius of 8 gives 5, 6 gives 3 and 4 gives 2.
            if (checked)
                Skin_FillDisc(view, gc, cx, cy, r > 6 ? 2 * r / 3 : 3 * r / 5, 0, mark);
            return;
        }
        // Below a radius of 4 the discs have fixed sizes and no longer follow the square. The mark
        // has the radius of the fill and so replaces it completely.
        Skin_FillDisc(view, gc, cx, cy, 3, 0, CHECK_FRAME_COLOUR);
        Skin_FillDisc(view, gc, cx, cy, 2, 0, fill);
        if (checked)
            Skin_FillDisc(view, gc, cx, cy, 2, 0, mark);
    }
};

static void box_paint_skinned(DisplayRecord *display, WidgetHandle view, DisplayGc gc,
                              const Widget &w, const CheckBoxData &d, int32_t state)
{
    WidgetSystem *system = *w.owner->system_slot;
    int radio = d.shape == CHECK_SHAPE_RADIO;
    const int32_t *margins = w.insets[0];
    // A frame image is drawn only when at least one of these margins is set. It is looked up
    // without the checked bit and by the widget's height; the mark uses the full state and the
    // square's height.
    if (margins[0] || margins[1] || margins[2] || margins[3]) {
        HeapHandle frame = WidgetSystem_FindSkinImage(system, w.widget_class, state & ~PAINT_CHECKED,
                                                      radio ? CHECK_IMAGE_RADIO_FRAME : CHECK_IMAGE_BOX_FRAME,
                                                      w.rect.height);
        PressWidget_DrawSkinImage(display, view, gc, frame, w.rect);
    }
    HeapHandle mark = WidgetSystem_FindSkinImage(system, w.widget_class, state,
                                                 radio ? CHECK_IMAGE_RADIO_MARK : CHECK_IMAGE_BOX_MARK,
                                                 w.content.height);
    PressWidget_DrawSkinImage(display, view, gc, mark, w.content);
}

static void box_paint(WidgetHandle box, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    Widget w;
    CheckBoxData d;
    read_box(box, &w, &d);
    DisplayRecord *display = view ? View_Display(view) : nullptr;
    // BoxPainter calls fill_rect without testing it, so a display lacking it has to be turned away
    // here.
    if (!display || !display->fill_rect)
        return;
    WidgetSystem *system = *w.owner->system_slot;
    int32_t style = PressWidget_Style(w), state = box_state(box, w, d);
    // Has to come before the painter is built, which takes its mark and fill from the system's
    // colours, the ones box_colours chooses.
    Widget_DrawSkinned(box, style, state, nullptr, box_colours);
    if (style == SKIN_STYLE_SKINNED) {
        box_paint_skinned(display, view, gc, w, d, state);
        return;
    }
    BoxPainter p = {display, view, gc, system->colours[DRAW_COLOUR_MARK], system->colours[DRAW_COLOUR_FILL]};
    int checked = (d.state & CHECK_CHECKED) != 0;
    if (d.shape == CHECK_SHAPE_RADIO)
        p.radio(w.content, checked);
    else
        p.box(w.content, checked);
}

// ---- Registration

void CheckBoxClass_Register(WidgetClass *widget_class)
{
    WidgetMethods table = {};
    table.create = box_create;
    table.destroy = box_destroy;
    table.paint = box_paint;
    table.resize = box_resize;
    table.focus_flags = Widget_FocusFlags;
    table.configure = box_configure;
    table.describe = box_describe;
    table.set = box_set;
    table.get = box_get;
    // The three stores below come after this call so that the class's own pen and leave handlers
    // are the ones that stand.
    WidgetClass_ForwardPointerEvents(&table);
    table.event[WIDGET_EVENT_PEN_DOWN] = box_pen_down;
    table.event[WIDGET_EVENT_PEN_UP] = box_pen_up;
    table.event[WIDGET_EVENT_LEAVE] = box_leave;
    WidgetClass_SetMethods(widget_class, &table);
    int32_t *look = widget_class->look;
    // Fallbacks that box_colours uses when the record leaves the text or background colour unset.
    look[CHECK_LOOK_MARK] = 0;
    look[CHECK_LOOK_FILL] = BUTTON_FACE_COLOUR;
    // The two words after each shape's inset boxes, which this class does not read.
    for (int group : {CHECK_LOOK_BOX_GROUP, CHECK_LOOK_RADIO_GROUP}) {
        look[group + CHECK_LOOK_GROUP_WORDS - 2] = CHECK_LOOK_SPARE_FIRST;
        look[group + CHECK_LOOK_GROUP_WORDS - 1] = CHECK_LOOK_SPARE_SECOND;
    }
}
