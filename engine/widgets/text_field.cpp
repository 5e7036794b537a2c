// text_field.cpp: the text field class: text limits, line layout of a
// textarea, its two scroll bars, native editing through the host's UI
// slots, preferred sizes and drawing.
#include "text_field.h"

#include "engine/base/charset.h"
#include "engine/base/css_names.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/layout_build.h"
#include "push_button.h"
#include "scroll_bar.h"
#include "view.h"
#include "widget_event.h"
#include "widget_events.h"
#include "widget_keys.h"

// Implements single-line inputs, password fields and textareas as one widget class, with each
// instance's TextFieldData lying directly behind its Widget header in the same heap block.
// Registration fills a method table; creation makes two scroll bars and a line table, and
// configuration sets the kind, limits, font and text. Changes to a textarea clear
// FIELD_LINES_VALID, and the next paint lays the lines out again before drawing. Keys and the
// bars' callbacks share one scrolling path that counts in lines and columns. Editing belongs to
// the host, reached through the system's UI slots, while FIELD_ACTIVE records whether an edit is
// open.
static TextFieldData *data_of(Widget *w) { return (TextFieldData *)(w + 1); }

// Copies the header, the class data or both under one lock; either target may be null. Callers
// then work on a snapshot with no lock held, so they must read again after a call that changes the
// field.
static void read_field(WidgetHandle field, Widget *header, TextFieldData *data)
{
    auto *w = (Widget *)Heap_Lock(field);
    if (header)
        *header = *w;
    if (data)
        *data = *data_of(w);
    Heap_Unlock(field);
}

// The handles inside the returned copy are still the field's own, not duplicates, so a caller must
// not free them.
static TextFieldData field_data(WidgetHandle field)
{
    TextFieldData d;
    read_field(field, nullptr, &d);
    return d;
}

// Changes the given bits and nothing else: repainting, line layout and telling the host are left
// to the caller.
static void set_flags(WidgetHandle field, uint32_t bits, int on)
{
    TextFieldData *d = data_of((Widget *)Heap_Lock(field));
    d->flags = on ? d->flags | bits : d->flags & ~bits;
    Heap_Unlock(field);
}

// Geometry here is summed in 64 bits and saturated at the end: 2147483000 plus 1000 becomes
// 2147483647 instead of wrapping to a negative coordinate.
static int32_t clamp32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

// ---- Font metrics

struct FieldMetrics {
    int32_t ascent, descent, line_height;
};

// The font's metrics through the field's display; zeros without a font.
// The line height is the display's, or ascent plus descent when it gives -1.
static FieldMetrics metrics_of(WidgetHandle field, DisplayFont font)
{
    FieldMetrics m = {0, 0, 0};
    DisplayView view = nullptr;
    DisplayRecord *display = PressWidget_Display(field, &view);
    if (!font || !display || !display->get_font_metrics)
        return m;
    int32_t words[FONT_METRICS_WORDS] = {0, 0, -1, 0, -1};
    display->get_font_metrics(view, font, words);
    m.ascent = words[FONT_ASCENT];
    m.descent = words[FONT_DESCENT];
    // With ascent 12 and descent 3, a reported height of -1 gives a line height of 15.
    m.line_height = words[FONT_LINE_HEIGHT] != -1 ? words[FONT_LINE_HEIGHT]
                                                  : clamp32((int64_t)m.ascent + m.descent);
    return m;
}

// Keeps the font and the measures derived from it in step. The character width is an estimate of
// half the font's height, rounded up: ascent 12 and descent 3 give (12 + 3 + 1) / 2 = 8. Without a
// font both measures become 0, which field_resize checks before it divides by them.
static void set_font(WidgetHandle field, DisplayFont font)
{
    FieldMetrics m = metrics_of(field, font);
    TextFieldData *d = data_of((Widget *)Heap_Lock(field));
    d->font = font;
    d->line_height = m.line_height;
    d->char_width = clamp32(((int64_t)m.ascent + m.descent + 1) / 2);
    Heap_Unlock(field);
}

// ---- Characters and limits

int32_t TextField_CharLength(const char *text, int32_t remaining, CharsetId charset)
{
    // Zero is returned only when no bytes remain; otherwise the result is at least 1, so loops
    // that step by it move forward. It may still exceed the remaining bytes, which is why the
    // callers compare it with what is left.
    if (remaining < 1)
        return 0;
    // A character cut by the end of the text (a lone lead byte) counts as
    // one byte, so that every byte belongs to a character.
    int32_t n = Charset_CharLength(text, remaining, charset);
    // A negative length from the charset code counts by its size, so -2 steps over two bytes.
    n = n < 0 ? -n : n;
    return n < 1 ? 1 : n;
}

// Counts characters in the field's charset, not bytes; the password painter uses it to decide how
// many stars to draw.
int32_t TextField_CountChars(WidgetHandle field, const char *text, int32_t length)
{
    CharsetId charset = field_data(field).charset;
    int32_t count = 0;
    for (int32_t at = 0; at < length;) {
        int32_t n = TextField_CharLength(text + at, length - at, charset);
        if (n < 1)
            break;
        // The step is cut to the bytes that are left, so `at` never passes the end and a truncated
        // last character still counts once.
        at += n > length - at ? length - at : n;
        count++;
    }
    return count;
}

// Returns the byte length of the longest prefix that keeps to both limits without splitting a
// character. With a byte limit of 5 and three two-byte characters it takes 2, then 4, and stops
// because the third needs 2 bytes and 1 is left.
int32_t TextField_FitText(WidgetHandle field, const char *text, int32_t length)
{
    TextFieldData d = field_data(field);
    // A byte limit of 0 or less sets no limit, so the whole length is the bound.
    int32_t byte_bound = d.byte_limit > 0 && d.byte_limit < length ? d.byte_limit : length;
    int32_t char_bound = d.char_limit > 0 ? (d.char_limit < d.max_length ? d.char_limit : d.max_length)
                                          : d.max_length;
    int32_t taken = 0, chars = 0;
    // A negative character bound means no limit on characters, while a bound of 0 takes nothing at
    // all.
    while ((char_bound < 0 || char_bound > chars) && taken < byte_bound) {
        int32_t n = TextField_CharLength(text + taken, length - taken, d.charset);
        // A character that would pass the byte bound stays out whole.
        if (n < 1 || n > byte_bound - taken)
            break;
        taken += n;
        chars++;
    }
    return taken;
}

// Stores a copy cut to the field's limits; the caller keeps its own string. Null is stored as an
// empty string. The copy is made before the field is touched, so when it cannot be made the old
// text stays and 0 is returned. Repainting is left to the caller.
int TextField_SetText(WidgetHandle field, HandleString text)
{
    HandleString copy;
    if (text) {
        int32_t length = HStr_Length(text);
        const char *bytes = (const char *)Heap_Lock(text);
        // The limits and charset are read from the field at this moment, so both must be set
        // before the text is.
        copy = HStr_Create(bytes, TextField_FitText(field, bytes, length));
        Heap_Unlock(text);
    } else {
        copy = HStr_Create("", 0);
    }
    if (!copy)
        return 0;
    TextFieldData *d = data_of((Widget *)Heap_Lock(field));
    HandleString old = d->text;
    d->text = copy;
    if (d->flags & FIELD_MULTI_LINE)
        d->flags &= ~FIELD_LINES_VALID;
    Heap_Unlock(field);
    // Freed only after the new handle is stored and the field unlocked, so the field never holds a
    // freed string.
    Heap_FreeHandleAndBlock(old);
    return 1;
}

// ---- Geometry

// The outer rectangle less the insets and, for a textarea, the bars'
// thickness (the vertical bar at the left when right to left).
static void update_content_rect(WidgetHandle field)
{
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    // The sums are used in the order top, right, bottom, left, so index 3 shifts x and index 0
    // shifts y.
    int32_t sums[4];
    Widget_Insets(field, sums);
    int64_t x = (int64_t)w.rect.x + sums[3], y = (int64_t)w.rect.y + sums[0];
    int64_t width = (int64_t)w.rect.width - sums[1] - sums[3];
    int64_t height = (int64_t)w.rect.height - sums[0] - sums[2];
    if (d.flags & FIELD_MULTI_LINE) {
        int32_t vertical = ScrollBar_Thickness(d.vertical_bar), horizontal = ScrollBar_Thickness(d.horizontal_bar);
        width -= vertical;
        height -= horizontal;
        if (w.native_state & 1)
            x += vertical;
    }
    Rect content = {clamp32(x), clamp32(y), clamp32(width), clamp32(height)};
    // When insets and bars need more than the outer size, the content collapses to nothing at the
    // outer edge. A width of 20 with a bar of 16 and insets of 6 gives -2, which becomes width 0
    // at the field's own x.
    if (width < 0) {
        content.x = w.rect.x;
        content.width = 0;
    }
    if (height < 0) {
        content.y = w.rect.y;
        content.height = 0;
    }
    ((Widget *)Heap_Lock(field))->content = content;
    Heap_Unlock(field);
}

// Takes a copy of the bar's method table, so that move and resize run with the bar unlocked. Sizes
// below zero, from a field smaller than its borders, become 0.
static void place_bar(WidgetHandle bar, int64_t x, int64_t y, int64_t width, int64_t height)
{
    auto *b = (Widget *)Heap_Lock(bar);
    WidgetMethods methods = b->widget_class->methods;
    Heap_Unlock(bar);
    methods.move(bar, clamp32(x), clamp32(y));
    methods.resize(bar, clamp32(width > 0 ? width : 0), clamp32(height > 0 ? height : 0));
}

// The bars stand inside the margin and border: the vertical one at the
// right (left when right to left), the horizontal one at the bottom.
static void place_scroll_bars(WidgetHandle field)
{
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    // Only the first two inset rows count here. Padding is left out, so the bars lie against the
    // border while the text keeps its distance.
    auto inner = [&](int side) { return (int64_t)w.insets[0][side] + w.insets[1][side]; };
    int32_t vertical = ScrollBar_Thickness(d.vertical_bar), horizontal = ScrollBar_Thickness(d.horizontal_bar);
    // For a field at x 10, 200 wide, with a border of 2 and a bar of 16, the bar starts at 10 +
    // 200 - 2 - 16 = 192. Right to left it starts at 12.
    int64_t vx = w.native_state & 1 ? w.rect.x + inner(3) : (int64_t)w.rect.x + w.rect.width - inner(1) - vertical;
    // Each bar spans its whole inner side, so the two rectangles overlap in the corner square.
    // ScrollBar_SetCorner tells a bar about that corner, and bar_at has to choose between the two
    // there.
    place_bar(d.vertical_bar, vx, w.rect.y + inner(0), vertical, (int64_t)w.rect.height - inner(0) - inner(2));
    place_bar(d.horizontal_bar, w.rect.x + inner(3), (int64_t)w.rect.y + w.rect.height - inner(2) - horizontal,
              (int64_t)w.rect.width - inner(3) - inner(1), horizontal);
}

// ---- Scroll bars

static void bar_show(WidgetHandle bar, int on, int field_visible)
{
    // WIDGET_WITH_PARENT records that the bar belongs on screen whenever the field does. It is
    // updated even while the field is hidden, so that field_show can later bring up the right
    // bars.
    auto *b = (Widget *)Heap_Lock(bar);
    uint32_t flags = b->flags;
    void (*show)(WidgetHandle, int) = b->widget_class->methods.show;
    b->flags = on ? flags | WIDGET_WITH_PARENT : flags & ~WIDGET_WITH_PARENT;
    Heap_Unlock(bar);
    // Showing waits until the field itself is visible. Hiding is sent only if the bar was marked
    // before, so repeated requests to hide do nothing more.
    if (on && field_visible)
        show(bar, 1);
    else if (!on && (flags & WIDGET_WITH_PARENT))
        show(bar, 0);
}

// Hands a bar its position, page and range in lines or columns. A bar with nothing to scroll is
// disabled and given 0, 1 and 1, a range that its single page fills, whatever the field's own
// state.
static void bar_range(WidgetHandle bar, int needed, int disabled, int32_t first, int32_t page, int32_t range)
{
    WidgetProperty enable = {{PROPERTY_DISABLED, needed ? disabled : 1}};
    Widget_SetProperty(bar, &enable);
    WidgetProperty scroll = {{PROPERTY_SCROLL, needed ? first : 0, needed ? page : 1, needed ? range : 1}};
    Widget_SetProperty(bar, &scroll);
}

// Brings both bars in line with the stored counts and positions. It neither lays out lines nor
// repaints the field, so call it after the counts have changed. It returns early when a bar handle
// is null, as after field_destroy has cleared them.
static void update_scroll_bars(WidgetHandle field)
{
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    if (!d.vertical_bar || !d.horizontal_bar)
        return;
    int visible = (w.flags & WIDGET_VISIBLE) != 0;
    // Hidden overflow takes both bars away and leaves their ranges as they were.
    if (d.overflow == CSS_KW_HIDDEN) {
        bar_show(d.vertical_bar, 0, visible);
        bar_show(d.horizontal_bar, 0, visible);
        return;
    }
    // A bar is needed only when there is more than fits: 10 lines in 10 rows need none, 11 lines
    // do.
    int vertical = d.line_count > d.rows, horizontal = d.text_columns > d.columns;
    int disabled = (w.flags & WIDGET_DISABLED) != 0;
    bar_range(d.vertical_bar, vertical, disabled, d.first_line, d.rows, d.line_count);
    bar_range(d.horizontal_bar, horizontal, disabled, d.first_column, d.columns, d.text_columns);
    // Here both bars stay up even when there is nothing to scroll; bar_range has then already
    // disabled the idle one.
    if (d.overflow == CSS_KW_SCROLL) {
        bar_show(d.vertical_bar, 1, visible);
        bar_show(d.horizontal_bar, 1, visible);
        ScrollBar_SetCorner(d.vertical_bar, 1);
        ScrollBar_SetCorner(d.horizontal_bar, 1);
    } else if (d.overflow == CSS_KW_AUTO || d.overflow == CSS_KW_VISIBLE) {
        // A bar appears only on need, and the corner is reserved only when both are up, so a lone
        // bar can use its full length.
        bar_show(d.vertical_bar, vertical, visible);
        bar_show(d.horizontal_bar, horizontal, visible);
        ScrollBar_SetCorner(d.vertical_bar, vertical && horizontal);
        ScrollBar_SetCorner(d.horizontal_bar, vertical && horizontal);
    }
}

// Moves a scroll position: taken only when there is more than fits, then
// kept within 0 and the last whole page.
static int32_t scrolled(int32_t current, int32_t wanted, int32_t page, int32_t total)
{
    // With 30 lines and a page of 10, a wish for 25 gives 20 and a wish for -3 gives 0. If
    // everything fits, the wish is ignored and the current position is kept, though never below 0.
    int64_t first = total > page ? wanted : current;
    if (first < 0)
        first = 0;
    if (total > page && first + page > total)
        first = (int64_t)total - page;
    return (int32_t)first;
}

// Moves one scroll position (first line or column) over its page and
// total; the bars and the field follow a change.
static void scroll_to(WidgetHandle field, int32_t TextFieldData::*first, int32_t TextFieldData::*page,
                      int32_t TextFieldData::*total, int32_t wanted)
{
    // The member pointers let lines and columns share this code: the caller names which position,
    // page and total to use.
    TextFieldData *d = data_of((Widget *)Heap_Lock(field));
    // The raw wish is compared, before it is limited. A bar that calls back with the position just
    // stored therefore finds no difference, and the exchange ends there.
    int changed = wanted != d->*first;
    if (changed)
        d->*first = scrolled(d->*first, wanted, d->*page, d->*total);
    Heap_Unlock(field);
    // Runs after the unlock and with the new position stored, because update_scroll_bars reads the
    // field afresh.
    if (changed) {
        update_scroll_bars(field);
        Widget_Invalidate(field);
    }
}

// Out-of-range lines may be passed, since scrolled() limits them; the key handler relies on this
// when it asks for the line above the first.
void TextField_ScrollToLine(WidgetHandle field, int32_t line)
{
    scroll_to(field, &TextFieldData::first_line, &TextFieldData::rows, &TextFieldData::line_count, line);
}

void TextField_ScrollToColumn(WidgetHandle field, int32_t column)
{
    scroll_to(field, &TextFieldData::first_column, &TextFieldData::columns, &TextFieldData::text_columns, column);
}

// The context is the field handle that make_bar gave to ScrollBar_Setup. The position is already a
// line number, because bar_range set the bar's range in lines.
static int on_vertical_scroll(WidgetHandle, void *context, int32_t position, int32_t)
{
    TextField_ScrollToLine((WidgetHandle)context, position);
    return 1;
}

static int on_horizontal_scroll(WidgetHandle, void *context, int32_t position, int32_t)
{
    TextField_ScrollToColumn((WidgetHandle)context, position);
    return 1;
}

// ---- Line layout

// Adds a line, growing the table by a step when it is full. 0 when it
// cannot grow (the table is kept as it was).
static int append_line(WidgetHandle field, int32_t index, TextLine line)
{
    TextFieldData d = field_data(field);
    // Capacity counts steps, not lines: a capacity of 2 means room for 2 * TEXT_LINES_STEP
    // entries.
    int64_t room = (int64_t)d.capacity * TEXT_LINES_STEP;
    if (index >= room) {
        // The block is resized behind its handle, so d.lines from the snapshot is still the right
        // handle for the write below. The table must not be locked at this point.
        if (!Heap_ResizeHandle(d.lines, (room + TEXT_LINES_STEP) * (int64_t)sizeof(TextLine)))
            return 0;
        // Raised only after the resize succeeded, so the capacity never claims more room than the
        // table has.
        data_of((Widget *)Heap_Lock(field))->capacity = d.capacity + 1;
        Heap_Unlock(field);
    }
    ((TextLine *)Heap_Lock(d.lines))[index] = line;
    Heap_Unlock(d.lines);
    return 1;
}

// The bytes of the line that starts at `start`: characters while their
// widths fit the content width, up to a newline (*newline set), and at
// least one character.
static int32_t line_bytes(const char *text, int32_t length, int32_t start, int64_t content_width,
                          const TextFieldData &d, DisplayRecord *display, DisplayView view, int *newline)
{
    int32_t at = start;
    int64_t width = 0;
    *newline = 0;
    while (at < length) {
        // The newline is reported through the flag and not counted, so it never becomes part of
        // the drawn line.
        if (text[at] == '\n') {
            *newline = 1;
            break;
        }
        int32_t n = TextField_CharLength(text + at, length - at, d.charset);
        if (n < 1 || n > length - at)
            break;
        // Without a measuring function each width is 0, so lines then end only at newlines.
        // Negative widths also count as 0 and cannot make room for more text. Lines break between
        // any two characters, not at words.
        int32_t w = display && display->measure_text ? display->measure_text(view, d.font, text + at, n, (uint32_t)d.charset) : 0;
        if (width + (w > 0 ? w : 0) > content_width)
            break;
        width += w > 0 ? w : 0;
        at += n;
    }
    // Every line takes at least one character, however narrow the box.
    if (at == start && !*newline) {
        // This forced step keeps the layout loop finite: without it a box narrower than one
        // character would give a line of 0 bytes, and `start` would stay where it is.
        int32_t n = TextField_CharLength(text + at, length - at, d.charset);
        at += n < 1 ? 1 : n > length - at ? length - at : n;
    }
    // A newline right where the line stops ends it too.
    if (at < length && text[at] == '\n')
        *newline = 1;
    // For "ab\ncd" in a wide box this returns 2 with the newline flag set, so the caller continues
    // at byte 3.
    return at - start;
}

// Rebuilds the line table from the text and the current content width. Scroll positions return to
// the start, as old line numbers mean nothing in the new table. Returns 0 without text or when the
// table could not grow.
int TextField_LayoutLines(WidgetHandle field)
{
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    TextFieldData *live = data_of((Widget *)Heap_Lock(field));
    live->line_count = live->first_line = live->text_columns = live->first_column = 0;
    Heap_Unlock(field);
    if (!d.text)
        return 0;
    DisplayView view = nullptr;
    DisplayRecord *display = PressWidget_Display(field, &view);
    int32_t length = HStr_Length(d.text);
    const char *text = (const char *)Heap_Lock(d.text);
    int32_t count = 0, start = 0;
    int complete = 1;
    // "ab\n\ncd" in a wide box gives the entries (0, 2), (3, 0) and (4, 2) as start and length: an
    // empty line keeps its entry. A newline at the very end adds no further line, and an empty
    // text gives none.
    while (start < length) {
        int newline = 0;
        int32_t n = line_bytes(text, length, start, w.content.width, d, display, view, &newline);
        // On failure the lines entered so far stay usable, but the valid flag is cleared below, so
        // the next paint tries the layout again.
        if (!append_line(field, count, TextLine{(uint32_t)start, (uint32_t)n})) {
            complete = 0;
            break;
        }
        count++;
        start += n + newline;
    }
    Heap_Unlock(d.text);
    // The field is locked anew because the first lock was given up; append_line changes the
    // capacity through locks of its own in between.
    live = data_of((Widget *)Heap_Lock(field));
    live->line_count = count;
    live->flags = complete ? live->flags | FIELD_LINES_VALID : live->flags & ~FIELD_LINES_VALID;
    Heap_Unlock(field);
    return complete;
}

// ---- Native editing

static WidgetSystem *system_of(WidgetHandle widget)
{
    auto *w = (Widget *)Heap_Lock(widget);
    WidgetSystem *system = *w->owner->system_slot;
    Heap_Unlock(widget);
    return system;
}

// Records whether an edit is open and tells the host which control is active: the field when it
// opens, null when it closes. The host hears of real changes only, and is called with the field
// unlocked.
static void set_active(WidgetHandle field, int on)
{
    auto *w = (Widget *)Heap_Lock(field);
    TextFieldData *d = data_of(w);
    int changed = ((d->flags & FIELD_ACTIVE) != 0) != (on != 0);
    d->flags = on ? d->flags | FIELD_ACTIVE : d->flags & ~FIELD_ACTIVE;
    Heap_Unlock(field);
    WidgetSystem *system = system_of(field);
    if (changed && system->ui[UI_ACTIVE_CONTROL])
        system->ui[UI_ACTIVE_CONTROL](system->ui_contexts[UI_ACTIVE_CONTROL], on ? field : nullptr);
}

// Asks the host to open its edit over the field. A read-only field or a missing slot leaves the
// result at 0, so the field ends up marked inactive.
static void field_activate(WidgetHandle field)
{
    TextFieldData d = field_data(field);
    // field_pointer sets this flag while the page handles a pointer event on a bar, so a focus or
    // click action in the page opens no edit then.
    if (d.flags & FIELD_ON_BAR)
        return;
    WidgetSystem *system = system_of(field);
    int result = 0;
    if (system->ui[UI_START_EDIT] && !(d.flags & FIELD_READ_ONLY))
        result = system->ui[UI_START_EDIT](system->ui_contexts[UI_START_EDIT], field);
    set_active(field, result != 0);
}

// Asks the host to close its edit. If the host answers 0, the field stays active and is not
// repainted.
static void field_deactivate(WidgetHandle field)
{
    TextFieldData d = field_data(field);
    WidgetSystem *system = system_of(field);
    if (!system->ui[UI_END_EDIT] || (d.flags & FIELD_READ_ONLY))
        return;
    if (system->ui[UI_END_EDIT](system->ui_contexts[UI_END_EDIT], field)) {
        set_active(field, 0);
        Widget_Invalidate(field);
    }
}

static int field_blur(WidgetHandle field)
{
    if (field_data(field).flags & FIELD_ACTIVE) {
        field_deactivate(field);
        // Clears the flag even when the host refused to end the edit or has no slot for it, so
        // losing focus always leaves the field inactive. If field_deactivate already did this,
        // nothing changes and the host is not told twice.
        set_active(field, 0);
    }
    return 1;
}

// ---- Slots: life and geometry

static WidgetHandle make_bar(WidgetHandle field, WindowView *owner, const int32_t *look, int vertical)
{
    WidgetHandle bar = Widget_Create(owner, CLASS_SCROLL_BAR);
    if (!bar)
        return nullptr;
    // The field handle travels as the callbacks' context, so the bar must not outlive the field;
    // field_destroy destroys both bars.
    ScrollBar_Setup(bar, look[FIELD_LOOK_BAR_THICKNESS], look[FIELD_LOOK_BAR_SECOND], 1,
                    vertical ? on_vertical_scroll : on_horizontal_scroll, field);
    // The bar also starts without WIDGET_WITH_PARENT, so that showing the field does not show the
    // bar until update_scroll_bars has found it wanted.
    ScrollBar_SetCorner(bar, 1);
    ((Widget *)Heap_Lock(bar))->flags &= ~WIDGET_WITH_PARENT;
    Heap_Unlock(bar);
    ControlDescription description = {};
    description.words[DESCRIBE_ORIENTATION] = vertical;
    Widget_Configure(bar, &description);
    return bar;
}

// Sets up the instance data with its bars and line table. Returns 0 with the created parts
// destroyed if one of them cannot be made.
static int field_create(WidgetHandle field)
{
    Widget w;
    read_field(field, &w, nullptr);
    const int32_t *look = w.widget_class->look;
    // Each part is tried only when the one before it exists, so testing `lines` alone covers all
    // three.
    WidgetHandle vertical = make_bar(field, w.owner, look, 1);
    WidgetHandle horizontal = vertical ? make_bar(field, w.owner, look, 0) : nullptr;
    HeapHandle lines = horizontal ? Heap_AllocHandle((int64_t)TEXT_LINES_STEP * sizeof(TextLine), 1) : nullptr;
    if (!lines) {
        Widget_Destroy(horizontal);
        Widget_Destroy(vertical);
        return 0;
    }
    WidgetSystem *system = *w.owner->system_slot;
    TextFieldData d = {};
    // A new field has no text and no lines, so its empty table counts as valid.
    d.flags = FIELD_LINES_VALID;
    d.kind = -1;
    d.charset = CHARSET_NONE;
    // -1 stands for no limit on the character count until a description or property sets one.
    d.max_length = -1;
    d.byte_limit = system->look[LOOK_TEXT_BYTE_LIMIT];
    d.char_limit = system->look[LOOK_TEXT_CHAR_LIMIT];
    d.lines = lines;
    d.capacity = 1;
    d.vertical_bar = vertical;
    d.horizontal_bar = horizontal;
    d.alignment = CSS_KW_LEFT;
    d.overflow = CSS_KW_AUTO;
    auto *locked = (Widget *)Heap_Lock(field);
    *data_of(locked) = d;
    for (int side = 0; side < 4; side++)
        locked->side_styles[side] = look[FIELD_LOOK_SIDE_STYLES + side];
    Heap_Unlock(field);
    PressWidget_CopyLookInsets(field, FIELD_LOOK_INSETS);
    return 1;
}

// The handles are copied out and cleared in the field first, then freed. Code that reads the field
// while a bar is being destroyed finds nulls rather than handles to freed blocks.
static void field_destroy(WidgetHandle field)
{
    TextFieldData *live = data_of((Widget *)Heap_Lock(field));
    TextFieldData d = *live;
    live->lines = live->text = live->input_format = nullptr;
    live->vertical_bar = live->horizontal_bar = nullptr;
    Heap_Unlock(field);
    Heap_FreeHandleAndBlock(d.lines);
    Heap_FreeHandleAndBlock(d.text);
    Heap_FreeHandleAndBlock(d.input_format);
    Widget_Destroy(d.vertical_bar);
    Widget_Destroy(d.horizontal_bar);
}

// Only bars marked WIDGET_WITH_PARENT follow the field. Others stay as they are, so showing a
// field whose text fits brings up no stray bar.
static void field_show(WidgetHandle field, int on)
{
    Widget_DefaultShow(field, on);
    TextFieldData d = field_data(field);
    for (WidgetHandle bar : {d.vertical_bar, d.horizontal_bar}) {
        auto *b = (Widget *)Heap_Lock(bar);
        int with_parent = (b->flags & WIDGET_WITH_PARENT) != 0;
        void (*show)(WidgetHandle, int) = b->widget_class->methods.show;
        Heap_Unlock(bar);
        if (with_parent)
            show(bar, on);
    }
}

// The default move comes first because both helpers work from the field's stored rectangle.
static void field_move(WidgetHandle field, int32_t x, int32_t y)
{
    Widget_DefaultMove(field, x, y);
    place_scroll_bars(field);
    update_content_rect(field);
}

// The steps depend on each other: the new rectangle places the bars and sets the content, the
// content gives rows and columns, and these decide which bars are needed.
static void field_resize(WidgetHandle field, int32_t width, int32_t height)
{
    Widget_DefaultResize(field, width, height);
    place_scroll_bars(field);
    update_content_rect(field);
    auto *w = (Widget *)Heap_Lock(field);
    TextFieldData *d = data_of(w);
    // Whole columns and rows only: a content height of 100 with lines of 15 gives 6 rows. When no
    // font has given a measure, the division is skipped and the counts from the description stay.
    if (d->char_width > 0)
        d->columns = w->content.width / d->char_width;
    if (d->line_height > 0)
        d->rows = w->content.height / d->line_height;
    Heap_Unlock(field);
    update_scroll_bars(field);
}

// Despite the name, a nonzero argument disables. An active field is first reported inactive to the
// host, then the field and both bars take the new state.
static void field_enable(WidgetHandle field, int disabled)
{
    if (field_data(field).flags & FIELD_ACTIVE)
        set_active(field, 0);
    Widget_DefaultEnable(field, disabled);
    TextFieldData d = field_data(field);
    WidgetProperty property = {{PROPERTY_DISABLED, disabled != 0}};
    Widget_SetProperty(d.vertical_bar, &property);
    Widget_SetProperty(d.horizontal_bar, &property);
}

static int field_pointer_shape(WidgetHandle, int32_t, int32_t) { return FIELD_POINTER_SHAPE; }

// ---- Slots: configuration and properties

static int field_configure(WidgetHandle field, const ControlDescription *description)
{
    const intptr_t *words = description->words;
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    for (WidgetHandle bar : {d.vertical_bar, d.horizontal_bar}) {
        ((Widget *)Heap_Lock(bar))->native_state = w.native_state;
        Heap_Unlock(bar);
        WidgetProperty property = {{PROPERTY_DISABLED, (w.flags & WIDGET_DISABLED) != 0}};
        Widget_SetProperty(bar, &property);
    }
    HandleString format = nullptr;
    // The format is duplicated before the field's own data changes, so a failed copy returns with
    // that data as it was.
    if (words[DESCRIBE_FORMAT] && !(format = HStr_Duplicate((HandleString)words[DESCRIBE_FORMAT])))
        return 0;
    TextFieldData *live = data_of((Widget *)Heap_Lock(field));
    int multi_line = words[DESCRIBE_TYPE] == CONTROL_TEXT_AREA;
    // Only the four flags that a description decides are cleared; the others, such as
    // FIELD_ACTIVE, carry over.
    uint32_t flags = live->flags & ~(FIELD_MULTI_LINE | FIELD_PASSWORD | FIELD_READ_ONLY | FIELD_REQUIRED);
    if (multi_line)
        flags |= FIELD_MULTI_LINE;
    else if (words[DESCRIBE_TYPE] == CONTROL_PASSWORD)
        flags |= FIELD_PASSWORD;
    if (words[DESCRIBE_READ_ONLY])
        flags |= FIELD_READ_ONLY;
    if (words[DESCRIBE_REQUIRED])
        flags |= FIELD_REQUIRED;
    live->flags = flags;
    live->kind = (int32_t)words[DESCRIBE_TYPE];
    // These counts hold until field_resize derives rows and columns from the real content size.
    live->columns = (int32_t)words[DESCRIBE_COLUMNS];
    live->rows = (int32_t)words[DESCRIBE_ROWS];
    live->wrap = (uint32_t)words[DESCRIBE_WRAP];
    live->native_word = (uint32_t)words[DESCRIBE_INIT_WORD];
    // A description without a format keeps the old one. With a new one, the old handle is freed
    // after the unlock.
    HandleString old_format = live->input_format;
    if (format)
        live->input_format = format;
    if (w.native_state & 1)
        live->alignment = CSS_KW_RIGHT;
    // The length limit and charset must be stored before TextField_SetText runs below, as it cuts
    // the value by them.
    live->max_length = (int32_t)words[DESCRIBE_MAX_LENGTH];
    live->charset = (CharsetId)words[DESCRIBE_CHARSET];
    Heap_Unlock(field);
    if (format)
        Heap_FreeHandleAndBlock(old_format);
    set_font(field, (DisplayFont)words[DESCRIBE_FONT]);
    if (words[DESCRIBE_VALUE] && !TextField_SetText(field, (HandleString)words[DESCRIBE_VALUE]))
        return 0;
    auto *locked = (Widget *)Heap_Lock(field);
    locked->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[DESCRIBE_BACKGROUND];
    locked->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[DESCRIBE_COLOUR];
    // Cleared even when no value was given, since a new font or charset also changes where lines
    // break.
    if (multi_line)
        data_of(locked)->flags &= ~FIELD_LINES_VALID;
    Heap_Unlock(field);
    if (multi_line)
        for (WidgetHandle bar : {d.vertical_bar, d.horizontal_bar}) {
            ((Widget *)Heap_Lock(bar))->parent = (WidgetHandle)words[DESCRIBE_PARENT];
            Heap_Unlock(bar);
        }
    return 1;
}

// Hands out the field's own text and format handles, not copies, so the receiver must not free
// them. This differs from field_get, whose text is a duplicate.
static void field_describe(WidgetHandle field, ControlDescription *description)
{
    TextFieldData d = field_data(field);
    intptr_t *words = description->words;
    words[DESCRIBE_TYPE] = d.kind;
    words[DESCRIBE_VALUE] = (intptr_t)d.text;
    words[DESCRIBE_CHARSET] = d.charset;
    words[DESCRIBE_FONT] = (intptr_t)d.font;
    words[DESCRIBE_WRAP] = d.wrap;
    words[DESCRIBE_MAX_LENGTH] = d.max_length;
    words[DESCRIBE_READ_ONLY] = (d.flags & FIELD_READ_ONLY) != 0;
    words[DESCRIBE_INIT_WORD] = d.native_word;
    words[DESCRIBE_FORMAT] = (intptr_t)d.input_format;
    words[DESCRIBE_REQUIRED] = (d.flags & FIELD_REQUIRED) != 0;
}

// Width and height for a description: the columns' or size's characters
// and the rows' lines, with a textarea's bars and the insets; computed in
// 64 bits and kept within CONTROL_EXTENT_MAX (page-given counts can be huge).
static void preferred_size(WidgetHandle field, const ControlDescription *description, intptr_t *out)
{
    const intptr_t *words = description->words;
    // The font measured is the one in the description, not the one stored in the field, so a size
    // can be asked for before the font is set.
    FieldMetrics m = metrics_of(field, (DisplayFont)words[DESCRIBE_FONT]);
    TextFieldData d = field_data(field);
    // This is the width of two average characters: ascent 12 and descent 3 give 16, so 20
    // characters take 160.
    int64_t char_span = (int64_t)m.ascent + m.descent + 1;
    int64_t width, height;
    if (d.kind != CONTROL_TEXT_AREA) {
        // Multiplying before halving keeps the odd pixel: a span of 15 for 3 characters gives 45 /
        // 2 = 22, where halving first would give 21.
        width = char_span * (int32_t)words[DESCRIBE_SIZE] / 2;
        height = m.line_height;
    } else {
        width = ScrollBar_Thickness(d.vertical_bar) + char_span * (int32_t)words[DESCRIBE_COLUMNS] / 2;
        height = ScrollBar_Thickness(d.horizontal_bar) + (int64_t)(int32_t)words[DESCRIBE_ROWS] * m.line_height;
    }
    int32_t sums[4];
    Widget_Insets(field, sums);
    width += (int64_t)sums[1] + sums[3];
    height += (int64_t)sums[0] + sums[2];
    out[0] = Control_SaturateExtent(width);
    out[1] = Control_SaturateExtent(height);
}

// Marks a textarea's line table for layout again.
static void lines_changed(WidgetHandle field)
{
    TextFieldData *d = data_of((Widget *)Heap_Lock(field));
    if (d->flags & FIELD_MULTI_LINE)
        d->flags &= ~FIELD_LINES_VALID;
    Heap_Unlock(field);
}

// Stores a keyword word of the class data; 1 when it changed.
static int set_keyword(WidgetHandle field, uint32_t TextFieldData::*member, intptr_t value)
{
    TextFieldData *d = data_of((Widget *)Heap_Lock(field));
    int changed = d->*member != (uint32_t)value;
    d->*member = (uint32_t)value;
    Heap_Unlock(field);
    return changed;
}

// Returns 1 when the property was handled and 0 when it is unknown or the text could not be
// stored. Cases that break go on to the shared end, which marks the lines and repaints if
// something changed; cases that return do their own follow-up.
static int field_set(WidgetHandle field, WidgetProperty *property)
{
    intptr_t *words = property->words;
    int changed = 1;
    switch (words[0]) {
    case PROPERTY_TEXT: {
        // The charset goes in first because TextField_SetText uses it to find character borders
        // when it cuts the text.
        data_of((Widget *)Heap_Lock(field))->charset = (CharsetId)words[2];
        Heap_Unlock(field);
        if (!TextField_SetText(field, (HandleString)words[1]))
            return 0;
        set_flags(field, FIELD_TEXT_FLAG, words[3] != 0);
        break;
    }
    case PROPERTY_DISABLED: {
        Widget w;
        read_field(field, &w, nullptr);
        // Both sides are reduced to yes or no, so disabling a field that is already disabled with
        // a different nonzero value does nothing.
        changed = ((w.flags & WIDGET_DISABLED) != 0) != (words[1] != 0);
        if (changed)
            w.widget_class->methods.enable(field, words[1] != 0);
        break;
    }
    case PROPERTY_READ_ONLY: set_flags(field, FIELD_READ_ONLY, words[1] != 0); return 1;
    // Applies to texts set from now on; the stored text is not shortened.
    case PROPERTY_MAX_LENGTH:
        data_of((Widget *)Heap_Lock(field))->max_length = (int32_t)words[1];
        Heap_Unlock(field);
        return 1;
    case CONTROL_MESSAGE_COLOURS: {
        auto *w = (Widget *)Heap_Lock(field);
        w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[1];
        w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[2];
        Heap_Unlock(field);
        Widget_Invalidate(field);
        return 1;
    }
    case CONTROL_MESSAGE_FONT:
        set_font(field, (DisplayFont)words[1]);
        // Other character widths move the line breaks, so the table must be built again.
        lines_changed(field);
        return 1;
    case PROPERTY_SIZE: {
        Widget w;
        read_field(field, &w, nullptr);
        // Goes through the class table like any other resize. `changed` is still 1, so the shared
        // end has the lines broken again for the new width.
        w.widget_class->methods.resize(field, (int32_t)words[1], (int32_t)words[2]);
        break;
    }
    // Whatever its name suggests, this property sets the text alignment.
    case PROPERTY_IGNORED: changed = set_keyword(field, &TextFieldData::alignment, words[1]); break;
    case PROPERTY_OVERFLOW:
        changed = set_keyword(field, &TextFieldData::overflow, words[1]);
        // Overflow decides which bars may show, so they are updated before the repaint is asked
        // for.
        if (changed)
            update_scroll_bars(field);
        break;
    default: return 0;
    }
    if (changed) {
        lines_changed(field);
        Widget_Invalidate(field);
    }
    return 1;
}

static int field_get(WidgetHandle field, WidgetProperty *property)
{
    intptr_t *words = property->words;
    switch (words[0]) {
    case PROPERTY_TEXT: {
        TextFieldData d = field_data(field);
        // The caller receives a string of its own, empty when the field has none. If it cannot be
        // made, the result is 0.
        HandleString copy = d.text ? HStr_Duplicate(d.text) : HStr_Create("", 0);
        words[1] = (intptr_t)copy;
        words[2] = d.charset;
        words[3] = (d.flags & FIELD_TEXT_FLAG) != 0;
        return copy != nullptr;
    }
    // The description goes in as word 1; width and height come back in words 2 and 3.
    case PROPERTY_PREFERRED_SIZE:
        if (!words[1])
            return 0;
        preferred_size(field, (const ControlDescription *)words[1], &words[2]);
        return 1;
    default: return 0;
    }
}

// ---- Input

static int field_key_down(WidgetHandle field, void *event)
{
    // The page gets the key first. The snapshot is taken afterwards, so the scrolling starts from
    // whatever state the page's handler leaves behind.
    WidgetEvent_ForwardKey(field, event);
    TextFieldData d = field_data(field);
    switch (WidgetKeyEvent_Of(event).key_code) {
    case ENGINE_KEY_PAGE_UP: TextField_ScrollToLine(field, clamp32((int64_t)d.first_line - d.rows)); return 1;
    case ENGINE_KEY_PAGE_DOWN: TextField_ScrollToLine(field, clamp32((int64_t)d.first_line + d.rows)); return 1;
    case ENGINE_KEY_UP: TextField_ScrollToLine(field, clamp32((int64_t)d.first_line - 1)); return 1;
    case ENGINE_KEY_DOWN: TextField_ScrollToLine(field, clamp32((int64_t)d.first_line + 1)); return 1;
    case ENGINE_KEY_LEFT: TextField_ScrollToColumn(field, clamp32((int64_t)d.first_column - 1)); return 1;
    case ENGINE_KEY_RIGHT: TextField_ScrollToColumn(field, clamp32((int64_t)d.first_column + 1)); return 1;
    default: return 0;
    }
}

// A bar shown as part of the field whose rectangle holds the point (field
// coordinates), or 0.
static WidgetHandle bar_at(const Widget &w, const TextFieldData &d, int64_t x, int64_t y)
{
    // The vertical bar is tested first, so a point in the corner where both rectangles overlap
    // goes to it.
    for (WidgetHandle bar : {d.vertical_bar, d.horizontal_bar}) {
        Widget b = Widget_Header(bar);
        // The point is relative to the field, while the bars' rectangles are in the same space as
        // the field's own, so the field's origin is added. Right and bottom edges are exclusive: a
        // bar at 192 that is 16 wide takes 192 to 207.
        int64_t px = x + w.rect.x, py = y + w.rect.y;
        if ((b.flags & WIDGET_VISIBLE) && px >= b.rect.x && px < (int64_t)b.rect.x + b.rect.width &&
            py >= b.rect.y && py < (int64_t)b.rect.y + b.rect.height)
            return bar;
    }
    return nullptr;
}

// Serves the class's pointer events. The bar is looked up before the page sees the event, so the
// choice rests on the layout the user pressed on. Returns 1 only when a bar received the event.
static int field_pointer(WidgetHandle field, void *event)
{
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    const auto *e = (const WidgetEvent *)event;
    WidgetHandle bar = bar_at(w, d, e->words[EVENT_X], e->words[EVENT_Y]);
    if (bar)
        set_flags(field, FIELD_ON_BAR, 1);
    // The page sees the event first; while the pen is on a bar a page
    // action cannot start editing.
    Widget_ForwardToPage(field, event);
    if (!bar) {
        // A press opens the edit at once, not when the page has handled
        // the press: keys typed right after the click reach the edit.
        if (e->words[EVENT_KIND] == WIDGET_EVENT_PEN_DOWN && (w.flags & WIDGET_VISIBLE) &&
            !(w.flags & WIDGET_DISABLED) && !Widget_IsActive(field)) {
            Widget_Focus(field);
            Widget_Methods(field).activate(field);
        }
        return 0;
    }
    // Cleared before the disabled check below, so no path leaves the flag set and blocks later
    // editing.
    set_flags(field, FIELD_ON_BAR, 0);
    // Read after the page has handled the event, which may have moved or disabled the bar.
    Widget b = Widget_Header(bar);
    if (b.flags & WIDGET_DISABLED)
        return 0;
    WidgetEvent copy = *e;
    copy.words[EVENT_WIDGET] = (intptr_t)bar;
    // Turns field coordinates into bar coordinates: with the field at 10 and the bar at 192, an x
    // of 185 becomes 185 - 192 + 10 = 3.
    copy.words[EVENT_X] = clamp32((int64_t)e->words[EVENT_X] - b.rect.x + w.rect.x);
    copy.words[EVENT_Y] = clamp32((int64_t)e->words[EVENT_Y] - b.rect.y + w.rect.y);
    b.widget_class->methods.event[e->words[EVENT_KIND]](bar, &copy);
    return 1;
}

// ---- Drawing

static void resolve_colours(WidgetHandle field, uint32_t *colours, const int32_t *record)
{
    const int32_t *look = ((Widget *)Heap_Lock(field))->widget_class->look;
    Heap_Unlock(field);
    int32_t state = record[SKIN_RECORD_STATE];
    auto text = PressWidget_RecordColour(record, WIDGET_COLOUR_TEXT);
    auto background = PressWidget_RecordColour(record, WIDGET_COLOUR_BACKGROUND);
    // Without a background of its own the field uses the class look. A text colour set on the
    // field then counts only in the normal state, as the disabled and focused colours replace it.
    if (background == WIDGET_COLOUR_UNSET) {
        colours[DRAW_COLOUR_TEXT] = text != WIDGET_COLOUR_UNSET ? text : (uint32_t)look[FIELD_LOOK_TEXT];
        colours[DRAW_COLOUR_FACE] = (uint32_t)look[FIELD_LOOK_BACKGROUND];
        if (state == PAINT_DISABLED)
            colours[DRAW_COLOUR_TEXT] = (uint32_t)look[FIELD_LOOK_DISABLED_TEXT];
        if (state == PAINT_FOCUSED) {
            colours[DRAW_COLOUR_TEXT] = (uint32_t)look[FIELD_LOOK_FOCUSED_TEXT];
            colours[DRAW_COLOUR_FACE] = (uint32_t)look[FIELD_LOOK_FOCUSED_BACKGROUND];
        }
    } else {
        colours[DRAW_COLOUR_FACE] = background;
        // On a custom background the text colour for the disabled and focused states is derived
        // from that background, not from the class look.
        colours[DRAW_COLOUR_TEXT] = state == PAINT_DISABLED ? Colour_Darken(background)
                                    : state == PAINT_FOCUSED ? Colour_Contrast(background)
                                                             : text;
    }
    for (int side = 0; side < 4; side++)
        colours[DRAW_COLOUR_BEVEL + side] = (uint32_t)look[FIELD_LOOK_BORDER + side];
}

// Holds what a single draw needs, including snapshots of the header and data. It is built after
// the line layout, as it would not see later changes, and used while the text is locked.
struct FieldPainter {
    WidgetHandle field;
    DisplayRecord *display;
    DisplayView view;
    DisplayGc gc;
    Widget w;
    TextFieldData d;
    uint32_t colour;

    void run(const char *text, int32_t length, int32_t x, int32_t y, int32_t width, int32_t height) const
    {
        Widget_DrawTextAligned(field, (int32_t)d.alignment, display, view, gc, d.font, text, length,
                               (uint32_t)d.charset, x, y, width, height, colour, 0);
    }

    void lines(const char *text, const Rect &content, int32_t x, int32_t width) const
    {
        const auto *table = (const TextLine *)Heap_Lock(d.lines);
        int64_t bottom = (int64_t)content.y + content.height;
        // Draws from the first scrolled line down, stopping at the row count or the last line,
        // whichever comes first. The table stays locked for the whole loop because each entry is
        // read from it.
        for (int64_t i = 0; i < d.rows && d.first_line + i < d.line_count; i++) {
            int64_t top = content.y + i * d.line_height;
            // The last line may be cut by the bottom edge: with a content height of 40, lines of
            // 15 and at least 3 rows, the heights are 15, 15 and 10.
            int64_t height = bottom - top < d.line_height ? bottom - top : d.line_height;
            if (height < 1)
                break;
            const TextLine &line = table[d.first_line + i];
            run(text + line.start, (int32_t)line.length, x, (int32_t)top, width, (int32_t)height);
        }
        Heap_Unlock(d.lines);
    }

    void password(const char *text, int32_t length, const Rect &content, int32_t x, int32_t row) const
    {
        // Without a way to measure, or with a star of no width, nothing is drawn; this also keeps
        // the division below from dividing by zero.
        int32_t star = display->measure_text ? display->measure_text(view, d.font, "*", 1, (uint32_t)d.charset) : 0;
        if (star < 1)
            return;
        // A width of 100 with stars of 8 has room for 12, so a longer password still shows 12 and
        // a shorter one shows one star per character.
        int32_t count = content.width / star, chars = TextField_CountChars(field, text, length);
        if (count > chars)
            count = chars;
        for (int32_t k = 0; k < count; k++)
            run("*", 1, clamp32((int64_t)x + (int64_t)k * star), content.y, star, row);
    }
};

// Lays out a textarea's lines when they are not valid. 0 when there is
// nothing to draw.
static int ready_lines(WidgetHandle field)
{
    TextFieldData d = field_data(field);
    // A single-line field has no table to prepare, so it counts as ready.
    if (!(d.flags & FIELD_MULTI_LINE) || (d.flags & FIELD_LINES_VALID))
        return 1;
    // The order matters: the line count decides which bars are needed, and the content rectangle
    // is then worked out with the bars up to date. The return value is not used, as a table that
    // is only partly filled can still be drawn.
    TextField_LayoutLines(field);
    update_scroll_bars(field);
    update_content_rect(field);
    return field_data(field).line_count > 0;
}

static void draw_text(WidgetHandle field, DisplayRecord *display, DisplayView view, DisplayGc gc, uint32_t colour)
{
    // ready_lines can change positions, bars and the content rectangle, so it must run before the
    // snapshot below is taken.
    if (!field_data(field).text || !ready_lines(field) || !display->get_clip || !display->set_clip)
        return;
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    Rect saved = {0, 0, 0, 0}, inside;
    display->get_clip(view, gc, &saved);
    // The text's clip is the content within the clip already set, so drawing never reaches beyond
    // what the caller allowed.
    if (!Rect_Intersect(&w.content, &saved, &inside) || inside.width < 1 || inside.height < 1)
        return;
    int32_t row = w.content.height < d.line_height ? w.content.height : d.line_height;
    if (row < 1)
        return;
    // From here to the restoring call at the end there must be no early return, or later drawing
    // would keep this narrow clip and the text would stay locked.
    display->set_clip(view, gc, &inside);
    FieldPainter p = {field, display, view, gc, w, d, colour};
    // Scrolling sideways moves the start left and widens the box by the same amount, so the right
    // edge stays put. With characters of 8 and first column 5, x drops by 40 and the width grows
    // by 40.
    int64_t offset = (int64_t)d.char_width * d.first_column;
    int32_t x = clamp32(w.content.x - offset), width = clamp32(w.content.width + offset);
    const char *text = (const char *)Heap_Lock(d.text);
    int32_t length = HStr_Length(d.text);
    if (d.flags & FIELD_MULTI_LINE)
        p.lines(text, w.content, x, width);
    else if (d.flags & FIELD_PASSWORD)
        p.password(text, length, w.content, x, row);
    else
        p.run(text, length, x, w.content.y, width, row);
    Heap_Unlock(d.text);
    display->set_clip(view, gc, &saved);
}

static void paint_plain(const Widget &w, DisplayRecord *display, DisplayView view, DisplayGc gc, WidgetHandle field,
                        const uint32_t *colours)
{
    Rect box;
    Widget_ContentRect(field, &box);
    display->fill_rect(view, gc, &box, colours[DRAW_COLOUR_FACE]);
    // A box under 5 pixels either way gets the fill only, with no border.
    if (box.width < 5 || box.height < 5 || !display->draw_border)
        return;
    // Negative border widths count as 0, so the inner rectangle cannot grow beyond the box.
    auto side = [&](int i) { return w.insets[1][i] > 0 ? (int64_t)w.insets[1][i] : 0; };
    int64_t inner_width = (int64_t)box.width - side(1) - side(3), inner_height = (int64_t)box.height - side(0) - side(2);
    Rect inner = {clamp32(box.x + side(3)), clamp32(box.y + side(0)), inner_width > 0 ? (int32_t)inner_width : 0,
                  inner_height > 0 ? (int32_t)inner_height : 0};
    // One byte per side goes into a single word, side 0 lowest: four styles with the low byte 0x21
    // give 0x21212121.
    uint32_t styles = 0;
    for (int i = 0; i < 4; i++)
        styles |= ((uint32_t)w.side_styles[i] & 0xff) << (8 * i);
    display->draw_border(view, gc, &box, &inner, &colours[DRAW_COLOUR_BEVEL], styles);
}

// Draws in layers: the face or skin image, then the text, then a textarea's bars on top. Nothing
// is drawn without a view whose display can fill rectangles.
static void field_paint(WidgetHandle field, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    Widget w;
    TextFieldData d;
    read_field(field, &w, &d);
    DisplayRecord *display = view ? View_Display(view) : nullptr;
    if (!display || !display->fill_rect)
        return;
    WidgetSystem *system = *w.owner->system_slot;
    int32_t style = PressWidget_Style(w);
    // The bars follow the field's style before they are painted, so a plain field does not get
    // skinned bars.
    for (WidgetHandle bar : {d.vertical_bar, d.horizontal_bar}) {
        ((ScrollBarData *)((Widget *)Heap_Lock(bar) + 1))->style =
            style == SKIN_STYLE_PLAIN ? SCROLL_STYLE_PLAIN : SCROLL_STYLE_CLASS;
        Heap_Unlock(bar);
    }
    // Disabled wins over focused when both hold.
    int32_t state = (w.flags & WIDGET_DISABLED) ? PAINT_DISABLED : Widget_HasFocus(field) ? PAINT_FOCUSED : PAINT_NORMAL;
    HeapHandle image = WidgetSystem_FindSkinImage(system, w.widget_class, state, 0, w.rect.height);
    Widget_DrawSkinned(field, style, state, image, resolve_colours);
    uint32_t colours[WIDGET_COLOURS];
    // resolve_colours fills the colours for this state, and they are picked up here from the
    // system's table. The local copy stays as it is even if later drawing writes to that shared
    // table.
    Mem_Copy(colours, system->colours, (int32_t)sizeof colours);
    if (style == SKIN_STYLE_PLAIN)
        paint_plain(w, display, view, gc, field, colours);
    else
        PressWidget_DrawSkinImage(display, view, gc, image, w.rect);
    draw_text(field, display, view, gc, colours[DRAW_COLOUR_TEXT]);
    if (d.flags & FIELD_MULTI_LINE) {
        Widget_PaintNow(view, gc, d.vertical_bar);
        Widget_PaintNow(view, gc, d.horizontal_bar);
    }
}

// ---- Registration

void TextFieldClass_Register(WidgetClass *widget_class, int32_t dpi)
{
    // Slots not assigned below stay null.
    WidgetMethods table = {};
    table.create = field_create;
    table.destroy = field_destroy;
    table.paint = field_paint;
    table.show = field_show;
    table.blur = field_blur;
    table.activate = field_activate;
    table.deactivate = field_deactivate;
    table.move = field_move;
    table.resize = field_resize;
    table.enable = field_enable;
    table.focus_flags = Widget_FocusFlags;
    table.pointer_shape = field_pointer_shape;
    table.configure = field_configure;
    table.describe = field_describe;
    table.set = field_set;
    table.get = field_get;
    // Pointer events go to the page and, on a bar, to the bar.
    WidgetClass_ForwardPointerEvents(&table);
    // Each pointer slot just filled is redirected to field_pointer, which forwards to the page
    // itself. The key slots are assigned after this loop so that it cannot replace them.
    for (auto &event : table.event)
        if (event)
            event = field_pointer;
    table.event[WIDGET_EVENT_KEY_DOWN] = field_key_down;
    table.event[WIDGET_EVENT_KEY_UP] = WidgetEvent_ForwardKey;
    WidgetClass_SetMethods(widget_class, &table);
    int32_t *look = widget_class->look;
    // Whole pixels, growing with the resolution: 96 dpi gives 120 * 2 / 96 = 2, and 192 dpi gives
    // 432 / 96, cut down to 4.
    int32_t padding = (dpi + 24) * 2 / 96;
    look[FIELD_LOOK_TEXT] = FIELD_TEXT_COLOUR;
    look[FIELD_LOOK_BACKGROUND] = FIELD_BACKGROUND_COLOUR;
    for (int side = 0; side < 4; side++) {
        // The insets are three rows of four sides: margin, border and padding. field_create copies
        // them into each new field.
        look[FIELD_LOOK_INSETS + side] = 0;
        look[FIELD_LOOK_INSETS + 4 + side] = FIELD_BORDER_WIDTH;
        look[FIELD_LOOK_INSETS + 8 + side] = padding;
        look[FIELD_LOOK_SIDE_STYLES + side] = CSS_KW_INSET;
        look[FIELD_LOOK_BORDER + side] = FIELD_BORDER_COLOUR;
    }
    look[FIELD_LOOK_DISABLED_TEXT] = FIELD_DISABLED_TEXT_COLOUR;
    look[FIELD_LOOK_FOCUSED_TEXT] = FIELD_FOCUSED_TEXT_COLOUR;
    look[FIELD_LOOK_FOCUSED_BACKGROUND] = FIELD_BACKGROUND_COLOUR;
    for (int i = 0; i < 3; i++)
        look[FIELD_LOOK_SPARE + i] = FIELD_SPARE_COLOUR;
    // make_bar reads these two entries whenever a field creates its bars, so a later change
    // affects new fields only.
    look[FIELD_LOOK_BAR_THICKNESS] = SCROLL_BAR_SKIN_THICKNESS;
    look[FIELD_LOOK_BAR_SECOND] = SCROLL_BAR_SKIN_MIN_THUMB;
}
