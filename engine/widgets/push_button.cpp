// push_button.cpp: the push button class (submit, reset and button
// controls) and what it shares with the check box class: the display a
// widget measures through, the drawing style, skin images and the pressed
// look's pen handling.
#include "push_button.h"

#include "engine/base/css_names.h"
#include "engine/layout/layout_build.h"
#include "view.h"
#include "widget_event.h"
#include "widget_events.h"

// ---- Shared by both classes

DisplayRecord *PressWidget_Display(WidgetHandle widget, DisplayView *view)
{
    auto *w = (Widget *)Heap_Lock(widget);
    WidgetHandle parent = w->parent, root = w->owner->root_view;
    Heap_Unlock(widget);
    // A parent of class group 1 supplies the view; a widget without such a parent goes through its
    // owner's root view. With neither, *view is null and so is the result, so callers test the
    // display before use.
    WidgetHandle through = parent && Widget_ClassGroup(parent) == 1 ? parent : root;
    *view = through;
    return through ? View_Display(through) : nullptr;
}

// Gives the display's own line height when that is positive, otherwise ascent plus descent.
// Without a font, a display or its metrics call the answer is 0.
int32_t PressWidget_LineHeight(WidgetHandle widget, DisplayFont font)
{
    if (!font)
        return 0;
    DisplayView view = nullptr;
    DisplayRecord *display = PressWidget_Display(widget, &view);
    if (!display || !display->get_font_metrics)
        return 0;
    // Preset so that a word the display leaves unwritten still has a defined value when it is read
    // below.
    int32_t metrics[FONT_METRICS_WORDS] = {0, 0, -1, 0, 0};
    display->get_font_metrics(view, font, metrics);
    if (metrics[FONT_LINE_HEIGHT] > 0)
        return metrics[FONT_LINE_HEIGHT];
    // Added in 64 bits so that two large metrics cannot overflow, then held to 0..INT32_MAX:
    // ascent 12 and descent 4 give 16, a negative sum gives 0.
    int64_t sum = (int64_t)metrics[FONT_ASCENT] + metrics[FONT_DESCENT];
    return sum < 0 ? 0 : sum > INT32_MAX ? INT32_MAX : (int32_t)sum;
}

// A widget with a background colour of its own is drawn plain whatever style its class has, so a
// skin image does not replace that colour.
int32_t PressWidget_Style(const Widget &w)
{
    return w.colours[WIDGET_COLOUR_BACKGROUND] == WIDGET_COLOUR_UNSET ? (int32_t)w.widget_class->style
                                                                     : SKIN_STYLE_PLAIN;
}

void PressWidget_DrawSkinImage(DisplayRecord *display, DisplayView view, DisplayGc gc, HeapHandle item,
                               const Rect &destination)
{
    SkinImage_Draw(display, view, gc, item, destination);
}

// Copies twelve consecutive words, three boxes of four sides, from the class's look into the
// widget. Box 1, side 2 comes from first_word + 6, so a class has to lay out its look in the same
// order.
void PressWidget_CopyLookInsets(WidgetHandle widget, int32_t first_word)
{
    auto *w = (Widget *)Heap_Lock(widget);
    const int32_t *look = w->widget_class->look;
    for (int box = 0; box < 3; box++)
        for (int side = 0; side < 4; side++)
            w->insets[box][side] = look[first_word + box * 4 + side];
    Heap_Unlock(widget);
}

// Clips drawing to the part of the rectangle inside the current clip,
// keeping the clip to restore: 1, or 0 when the display cannot clip.
static int clip_to(DisplayRecord *display, DisplayView view, DisplayGc gc, const Rect &rect, Rect *saved)
{
    // On this path *saved is left untouched, so a caller may restore the clip only after an answer
    // of 1.
    if (!display->get_clip || !display->set_clip)
        return 0;
    *saved = {0, 0, 0, 0};
    display->get_clip(view, gc, saved);
    Rect inside = {0, 0, 0, 0};
    // Without an overlap the clip becomes a zero-sized rectangle at the corner of rect, rather
    // than staying at the wider clip that was in force.
    if (!Rect_Intersect(&rect, saved, &inside))
        inside = {rect.x, rect.y, 0, 0};
    display->set_clip(view, gc, &inside);
    return 1;
}

// ---- The push button's data

static PushButtonData *data_of(Widget *w) { return (PushButtonData *)(w + 1); }

// Copies the header, the class data or both under a single lock; either pointer may be null. The
// copies are shallow: the label handle in them still belongs to the button and must not be freed
// through them.
static void read_button(WidgetHandle button, Widget *header, PushButtonData *data)
{
    auto *w = (Widget *)Heap_Lock(button);
    if (header)
        *header = *w;
    if (data)
        *data = *data_of(w);
    Heap_Unlock(button);
}

// Measures the label in the font: its width and the line height; both 0
// without a font.
static void measure(WidgetHandle button)
{
    // Works on a copy, so the widget is not locked during the display calls; the results are
    // stored under a fresh lock at the end.
    PushButtonData d;
    read_button(button, nullptr, &d);
    int32_t line_height = PressWidget_LineHeight(button, d.font), width = 0;
    DisplayView view = nullptr;
    DisplayRecord *display = PressWidget_Display(button, &view);
    if (d.font && d.label && display && display->measure_text) {
        const char *text = (const char *)Heap_Lock(d.label);
        width = display->measure_text(view, d.font, text, Str_Length(text), (uint32_t)d.charset);
        Heap_Unlock(d.label);
    }
    auto *w = (Widget *)Heap_Lock(button);
    data_of(w)->line_height = line_height;
    // A negative width from the display is stored as 0.
    data_of(w)->label_width = width > 0 ? width : 0;
    Heap_Unlock(button);
}

// Replaces the label with a copy of the text (none: an empty text). 1, or
// 0 with the old label kept when the copy cannot be made.
static int set_label(WidgetHandle button, HandleString text)
{
    // The copy is made before the old label is touched, which is what lets a failure leave the
    // button as it was. The caller keeps ownership of the text it passed.
    HandleString copy = text ? HStr_Duplicate(text) : HStr_Create("", 0);
    if (!copy)
        return 0;
    auto *w = (Widget *)Heap_Lock(button);
    HandleString old = data_of(w)->label;
    data_of(w)->label = copy;
    Heap_Unlock(button);
    // Freed only after the data points at the new copy, so the button does not hold a freed handle
    // at any moment.
    Heap_FreeHandleAndBlock(old);
    return 1;
}

// ---- Slots

static int button_create(WidgetHandle button)
{
    // Called before the lock below because it takes and releases its own lock on the button.
    PressWidget_CopyLookInsets(button, BUTTON_LOOK_INSETS);
    auto *w = (Widget *)Heap_Lock(button);
    const int32_t *look = w->widget_class->look;
    for (int side = 0; side < 4; side++)
        w->side_styles[side] = look[BUTTON_LOOK_SIDE_STYLES + side];
    *data_of(w) = PushButtonData{nullptr, -1, nullptr, 0, 0, 0, 0, -1, CSS_KW_CENTER};
    Heap_Unlock(button);
    return 1;
}

// Detaches the label from the data before freeing it. The label is the one thing released here;
// the font handle is left alone.
static void button_destroy(WidgetHandle button)
{
    auto *w = (Widget *)Heap_Lock(button);
    HandleString label = data_of(w)->label;
    data_of(w)->label = nullptr;
    Heap_Unlock(button);
    Heap_FreeHandleAndBlock(label);
}

// Stores the kind and charset, then the label, then the font and colours, and measures last. The
// description's text is copied, so the button does not depend on it afterwards.
static int button_configure(WidgetHandle button, const ControlDescription *description)
{
    const intptr_t *words = description->words;
    auto *w = (Widget *)Heap_Lock(button);
    data_of(w)->kind = (int32_t)words[DESCRIBE_TYPE];
    data_of(w)->charset = (int32_t)words[DESCRIBE_CHARSET];
    if (!words[DESCRIBE_VALUE])
        data_of(w)->label_width = 0;
    Heap_Unlock(button);
    // A failed copy ends the call before the font, colours and measures change; the kind and
    // charset have been stored by then.
    if (words[DESCRIBE_VALUE] && !set_label(button, (HandleString)words[DESCRIBE_VALUE]))
        return 0;
    w = (Widget *)Heap_Lock(button);
    data_of(w)->font = (DisplayFont)words[DESCRIBE_FONT];
    w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[DESCRIBE_BACKGROUND];
    w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[DESCRIBE_COLOUR];
    Heap_Unlock(button);
    // Has to follow the stores above, because measuring reads the label, charset and font back
    // from the button and not from the description.
    measure(button);
    return 1;
}

// Hands out the button's own label handle, not a copy. The next successful label change frees it,
// so the reader must neither free it nor keep it.
static void button_describe(WidgetHandle button, ControlDescription *description)
{
    PushButtonData d;
    read_button(button, nullptr, &d);
    description->words[DESCRIBE_TYPE] = d.kind;
    description->words[DESCRIBE_VALUE] = (intptr_t)d.label;
    description->words[DESCRIBE_CHARSET] = d.charset;
    description->words[DESCRIBE_FONT] = (intptr_t)d.font;
}

// Width: the label's plus the side insets; height: the line's plus the
// top and bottom insets, both in the description's font.
static void button_preferred_size(WidgetHandle button, const ControlDescription *description, intptr_t *out)
{
    // Font, text and charset are taken from the description, so a size can be asked for without
    // changing what the button stores.
    auto font = (DisplayFont)description->words[DESCRIBE_FONT];
    auto label = (HandleString)description->words[DESCRIBE_VALUE];
    int32_t line_height = PressWidget_LineHeight(button, font);
    int64_t width = 0;
    DisplayView view = nullptr;
    DisplayRecord *display = PressWidget_Display(button, &view);
    if (font && label && display && display->measure_text) {
        const char *text = (const char *)Heap_Lock(label);
        width = display->measure_text(view, font, text, Str_Length(text),
                                      (uint32_t)description->words[DESCRIBE_CHARSET]);
        Heap_Unlock(label);
    }
    int32_t sums[4];
    Widget_Insets(button, sums);
    // Sides run top, right, bottom, left. A label 40 wide on a line of 16 with insets of 6 on
    // every side asks for 52 by 28.
    out[0] = (width > 0 ? width : 0) + sums[1] + sums[3];
    out[1] = (int64_t)line_height + sums[0] + sums[2];
}

// Dispatches on the first word; the words after it are the arguments. Answers 0 for a property it
// does not handle and when a new label cannot be copied.
static int button_set(WidgetHandle button, WidgetProperty *property)
{
    intptr_t *words = property->words;
    switch (words[0]) {
    case PROPERTY_LABEL: {
        int copied = set_label(button, (HandleString)words[1]);
        // If the copy fails, the old label stays and its measures still fit it, so there is
        // nothing to measure again.
        if (copied)
            measure(button);
        Widget_Invalidate(button);
        return copied;
    }
    case PROPERTY_STATE:
        Widget_Focus(button);
        return 1;
    // The text colour comes first, then the background. Setting the background to
    // WIDGET_COLOUR_UNSET gives the button its class's style and look colours again.
    case CONTROL_MESSAGE_COLOURS: {
        auto *w = (Widget *)Heap_Lock(button);
        w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[1];
        w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[2];
        Heap_Unlock(button);
        Widget_Invalidate(button);
        return 1;
    }
    case CONTROL_MESSAGE_FONT:
        data_of((Widget *)Heap_Lock(button))->font = (DisplayFont)words[1];
        Heap_Unlock(button);
        // Line height and label width both depend on the font, so they are taken again as soon as
        // it changes.
        measure(button);
        return 1;
    case PROPERTY_SIZE: {
        auto *w = (Widget *)Heap_Lock(button);
        // The method is fetched under the lock but called after the unlock, and it goes through
        // the class table, so whatever resize method is registered there is the one that runs.
        void (*resize)(WidgetHandle, int32_t, int32_t) = w->widget_class->methods.resize;
        Heap_Unlock(button);
        resize(button, (int32_t)words[1], (int32_t)words[2]);
        Widget_Invalidate(button);
        return 1;
    }
    case PROPERTY_IGNORED: {   // the label's alignment keyword (the display never sends it)
        auto *w = (Widget *)Heap_Lock(button);
        int changed = data_of(w)->alignment != (uint32_t)words[1];
        data_of(w)->alignment = (uint32_t)words[1];
        Heap_Unlock(button);
        if (changed)
            Widget_Invalidate(button);
        return 1;
    }
    default: return 0;
    }
}

// Answers the preferred size alone. Word 1 carries the description to measure; the width comes
// back in word 2 and the height in word 3.
static int button_get(WidgetHandle button, WidgetProperty *property)
{
    if (property->words[0] != PROPERTY_PREFERRED_SIZE || !property->words[1])
        return 0;
    button_preferred_size(button, (const ControlDescription *)property->words[1], &property->words[2]);
    return 1;
}

// ---- Pen: the page decides what a press does; the button shows it

// Sets or clears a pressed bit of the class data; the widget is
// invalidated when the bit is set and when a set bit is cleared.
static void set_pressed(WidgetHandle widget, uint32_t *(*word_of)(Widget *), uint32_t bit, int on)
{
    auto *w = (Widget *)Heap_Lock(widget);
    uint32_t *word = word_of(w);
    // Reduced to 0 or 1 so that it can be compared with on, which has to be passed as 0 or 1 too.
    // The word pointer is good only until the unlock.
    int was = (*word & bit) != 0;
    *word = on ? *word | bit : *word & ~bit;
    Heap_Unlock(widget);
    if (was != on || on)
        Widget_Invalidate(widget);
}

// The page gets the event before the pressed look is set. Its answer is dropped: a pen down always
// counts as handled.
int PressWidget_PenDown(WidgetHandle widget, void *event, uint32_t *(*word_of)(Widget *), uint32_t bit)
{
    Widget_ForwardToPage(widget, event);
    set_pressed(widget, word_of, bit, 1);
    return 1;
}

// Unlike pen down, this passes the page's answer on to the caller; the pressed bit is cleared
// whatever that answer is.
int PressWidget_PenUp(WidgetHandle widget, void *event, uint32_t *(*word_of)(Widget *), uint32_t bit)
{
    int answer = Widget_ForwardToPage(widget, event);
    set_pressed(widget, word_of, bit, 0);
    return answer;
}

// Drops the pressed look without forwarding anything to the page.
int PressWidget_Leave(WidgetHandle widget, uint32_t *(*word_of)(Widget *), uint32_t bit)
{
    set_pressed(widget, word_of, bit, 0);
    return 1;
}

static uint32_t *button_pressed_word(Widget *w) { return &data_of(w)->pressed; }
static int button_pen_down(WidgetHandle b, void *e) { return PressWidget_PenDown(b, e, button_pressed_word, BUTTON_PRESSED); }
static int button_pen_up(WidgetHandle b, void *e) { return PressWidget_PenUp(b, e, button_pressed_word, BUTTON_PRESSED); }
static int button_leave(WidgetHandle b, void *) { return PressWidget_Leave(b, button_pressed_word, BUTTON_PRESSED); }

// ---- Drawing

static int32_t button_state(WidgetHandle button, const Widget &w, const PushButtonData &d)
{
    // The order of the tests is the priority: a disabled button looks disabled even while pressed,
    // and a pressed one does not show its focus.
    if (w.flags & WIDGET_DISABLED)
        return PAINT_DISABLED;
    if (d.pressed & BUTTON_PRESSED)
        return PAINT_PRESSED;
    return Widget_HasFocus(button) ? PAINT_FOCUSED : PAINT_NORMAL;
}

// The colours of the state: text, face, four bevel colours and the shadow.
static void button_colours(WidgetHandle button, uint32_t *colours, const int32_t *record)
{
    // The look belongs to the class, not to the widget's block, so the pointer stays usable after
    // the unlock.
    const int32_t *look = ((Widget *)Heap_Lock(button))->widget_class->look;
    Heap_Unlock(button);
    int32_t state = record[SKIN_RECORD_STATE];
    auto text = PressWidget_RecordColour(record, WIDGET_COLOUR_TEXT);
    auto background = PressWidget_RecordColour(record, WIDGET_COLOUR_BACKGROUND);
    uint32_t plain_text = text != WIDGET_COLOUR_UNSET ? text : (uint32_t)look[BUTTON_LOOK_TEXT];
    // Without a background of its own the button takes the class's colours, and its own text
    // colour shows in the normal state only; the other three states have fixed text colours in the
    // look.
    if (background == WIDGET_COLOUR_UNSET) {
        colours[DRAW_COLOUR_FACE] = (uint32_t)look[BUTTON_LOOK_FACE];
        colours[DRAW_COLOUR_TEXT] = state == PAINT_DISABLED  ? (uint32_t)look[BUTTON_LOOK_DISABLED_TEXT]
                                    : state == PAINT_FOCUSED ? (uint32_t)look[BUTTON_LOOK_FOCUSED_TEXT]
                                    : state == PAINT_PRESSED ? (uint32_t)look[BUTTON_LOOK_PRESSED_TEXT]
                                                             : plain_text;
    } else {
        colours[DRAW_COLOUR_FACE] = background;
        // On an own background the look's state colours might not be readable, so the text is
        // derived from the background: darkened when disabled, contrasting when pressed or
        // focused.
        colours[DRAW_COLOUR_TEXT] = state == PAINT_DISABLED ? Colour_Darken(background)
                                    : state == PAINT_NORMAL ? plain_text
                                                            : Colour_Contrast(background);
    }
    for (int side = 0; side < 4; side++)
        colours[DRAW_COLOUR_BEVEL + side] = (uint32_t)look[BUTTON_LOOK_BEVEL + side];
    colours[DRAW_COLOUR_SHADOW] =
        (uint32_t)look[state == PAINT_DISABLED ? BUTTON_LOOK_DISABLED_SHADOW : BUTTON_LOOK_SHADOW];
}

// Holds what one paint needs. The header and data are snapshots, while the colours point into the
// widget system's array, so a painter must not outlive the paint call that built it.
struct ButtonPainter {
    WidgetHandle button;
    DisplayRecord *display;
    DisplayView view;
    DisplayGc gc;
    Widget w;
    PushButtonData d;
    const uint32_t *colours;

    void label(int pressed, int disabled) const
    {
        if (!d.label || !display->draw_text)
            return;
        Rect content = w.content;
        int64_t x = content.x, y = content.y;
        // A pressed label moves one pixel right and down. The clip below stays on the unshifted
        // content box, so text pushed over its edge is cut off.
        if (pressed) {
            x++;
            y++;
        }
        // Centres the line vertically: a line of 16 in a content height of 30 starts 7 lower. A
        // line as tall as the box or taller starts at its top.
        if (d.line_height < content.height)
            y += (content.height - d.line_height) / 2;
        Rect saved;
        int clipped = clip_to(display, view, gc, content, &saved);
        const char *text = (const char *)Heap_Lock(d.label);
        int32_t length = Str_Length(text);
        auto charset = (uint32_t)d.charset;
        // The shadow goes first, one pixel right and down, so that the text proper is drawn over
        // it.
        if (disabled)
            Widget_DrawTextAligned(button, (int32_t)d.alignment, display, view, gc, d.font, text, length, charset,
                                   (int32_t)(x + 1), (int32_t)(y + 1), content.width, d.line_height,
                                   colours[DRAW_COLOUR_SHADOW], 0);
        Widget_DrawTextAligned(button, (int32_t)d.alignment, display, view, gc, d.font, text, length, charset,
                               (int32_t)x, (int32_t)y, content.width, d.line_height, colours[DRAW_COLOUR_TEXT], 0);
        Heap_Unlock(d.label);
        // Without a successful clip_to, saved holds no valid rectangle and set_clip may be null.
        if (clipped)
            display->set_clip(view, gc, &saved);
    }

    void plain(const Rect &face, int pressed) const
    {
        display->fill_rect(view, gc, &face, colours[DRAW_COLOUR_FACE]);
        // A face of 4 pixels or less in either direction gets the fill alone, as does any face on
        // a display without draw_border.
        if (face.width > 4 && face.height > 4 && display->draw_border) {
            const int32_t *bevel = w.insets[1];   // top, right, bottom, left
            auto side = [&](int i) { return bevel[i] > 0 ? (int64_t)bevel[i] : 0; };
            // The inner edge is the face less the bevel widths: a face 80 wide with bevels of 2
            // leaves 76, starting 2 further right. Bevels wider than the face give 0, not a
            // negative size.
            int64_t inner_width = (int64_t)face.width - side(1) - side(3);
            int64_t inner_height = (int64_t)face.height - side(0) - side(2);
            Rect inner = {(int32_t)(face.x + side(3)), (int32_t)(face.y + side(0)),
                          (int32_t)(inner_width > 0 ? inner_width : 0), (int32_t)(inner_height > 0 ? inner_height : 0)};
            uint32_t style = pressed ? CSS_KW_INSET : CSS_KW_OUTSET;
            // The same style is packed into four bytes, one per side, so the keyword code has to
            // fit in a byte.
            display->draw_border(view, gc, &face, &inner, &colours[DRAW_COLOUR_BEVEL],
                                 style | style << 8 | style << 16 | style << 24);
        }
    }
};

static void button_paint(WidgetHandle button, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    Widget w;
    PushButtonData d;
    read_button(button, &w, &d);
    DisplayRecord *display = view ? View_Display(view) : nullptr;
    // Filling is the one operation a paint cannot do without; text, border and clipping are each
    // tested where they are used.
    if (!display || !display->fill_rect)
        return;
    WidgetSystem *system = *w.owner->system_slot;
    int32_t style = PressWidget_Style(w), state = button_state(button, w, d);
    Rect face;
    Widget_ContentRect(button, &face);
    HeapHandle image = style == SKIN_STYLE_SKINNED
                           ? WidgetSystem_FindSkinImage(system, w.widget_class, state, BUTTON_IMAGE_FACE, face.height)
                           : nullptr;
    // Kept ahead of the painter, which reads the system's colour array; button_colours is passed
    // here to supply the colours for this state.
    Widget_DrawSkinned(button, style, state, image, button_colours);
    ButtonPainter p = {button, display, view, gc, w, d, system->colours};
    int pressed = (d.pressed & BUTTON_PRESSED) != 0;
    // A skinned button for which no image was found falls back to the plain face, so it still
    // appears.
    if (style == SKIN_STYLE_SKINNED && image)
        PressWidget_DrawSkinImage(display, view, gc, image, face);
    else
        p.plain(face, pressed);
    p.label(pressed, state == PAINT_DISABLED);
}

// ---- Registration

void PushButtonClass_Register(WidgetClass *widget_class)
{
    WidgetMethods table = {};
    table.create = button_create;
    table.destroy = button_destroy;
    table.paint = button_paint;
    table.focus_flags = Widget_FocusFlags;
    table.configure = button_configure;
    table.describe = button_describe;
    table.set = button_set;
    table.get = button_get;
    // Comes before the three assignments below so that the button's own pen and leave handlers are
    // the ones left in the table.
    WidgetClass_ForwardPointerEvents(&table);
    table.event[WIDGET_EVENT_PEN_DOWN] = button_pen_down;
    table.event[WIDGET_EVENT_PEN_UP] = button_pen_up;
    table.event[WIDGET_EVENT_LEAVE] = button_leave;
    WidgetClass_SetMethods(widget_class, &table);
    // The defaults of the look. Colours are read from it at each paint, but insets and side styles
    // are copied when a button is created, so changing those later does not reach existing
    // buttons.
    int32_t *look = widget_class->look;
    look[BUTTON_LOOK_TEXT] = 0;
    look[BUTTON_LOOK_FACE] = BUTTON_FACE_COLOUR;
    for (int side = 0; side < 4; side++) {
        look[BUTTON_LOOK_INSETS + side] = 0;             // margins
        // Offsets 0, 4 and 8 are the three boxes in the order PressWidget_CopyLookInsets reads
        // them; this middle one becomes insets[1], from which the bevel is drawn.
        look[BUTTON_LOOK_INSETS + 4 + side] = BUTTON_BEVEL_WIDTH;
        look[BUTTON_LOOK_INSETS + 8 + side] = BUTTON_PADDING;
        look[BUTTON_LOOK_SIDE_STYLES + side] = CSS_KW_OUTSET;
        look[BUTTON_LOOK_BEVEL + side] = BUTTON_BEVEL_COLOUR;
    }
    look[BUTTON_LOOK_SHADOW] = BUTTON_FACE_COLOUR;
    look[BUTTON_LOOK_DISABLED_TEXT] = BUTTON_DISABLED_TEXT_COLOUR;
    look[BUTTON_LOOK_DISABLED_SHADOW] = BUTTON_FACE_COLOUR;
    look[BUTTON_LOOK_PRESSED_TEXT] = BUTTON_LIGHT_TEXT_COLOUR;
    look[BUTTON_LOOK_FOCUSED_TEXT] = BUTTON_LIGHT_TEXT_COLOUR;
}
