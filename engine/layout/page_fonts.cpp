// page_fonts.cpp: a page view's fonts.
//
// Sizes: a description's size is pixels or a step -1 to -8 of the
// display's size table; steps go through the frame's zoom (in 1/256, kept
// in thousandths of a pixel while exact) and its minimum and maximum.
// Records are shared by equal requests (size and its kind, description,
// family text); each holds the display's handle, its metrics and, when the
// display gives one, a width table by first byte.
#include "engine/layout/page_fonts.h"

#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/page_view_ops.h"

// Stands for no upper limit. Code that tests a maximum compares with this value, since 0 would be
// taken as a real limit.
enum : int32_t { NO_MAXIMUM = 0x7fffffff };

// ---- Size steps

static int32_t table_size(const int32_t *table, int32_t step)
{
    // Clamps to both ends of the table, so any step gives a valid index: with eight steps, -8
    // reads entry 0, -1 reads entry 7, and -12 is treated as -8.
    if (step < -FONT_SIZE_STEPS)
        step = -FONT_SIZE_STEPS;
    if (step > -1)
        step = -1;
    return table[step + FONT_SIZE_STEPS];
}

// value x zoom / 256; a product of 0 stays 0, any other is at least 1.
static int64_t zoom_by(int64_t value, int32_t zoom)
{
    int64_t z = value * zoom / 256;
    return z == 0 && value * zoom != 0 ? 1 : z;
}

// Applies each zoom whose flag is set, A before B, to whatever unit the caller passes: whole
// pixels from Font_StepToSize, thousandths from Font_StepPixelSize. Without frame settings the
// value comes back unchanged.
static int64_t zoomed(const FontSettings *frame, int64_t value)
{
    if (!frame)
        return value;
    if (frame->flags & FONT_ZOOM_A)
        value = zoom_by(value, frame->zoom_a);
    if (frame->flags & FONT_ZOOM_B)
        value = zoom_by(value, frame->zoom_b);
    return value;
}

// value / (zoom / 256) with the same rule; a zoom of 0 or less is left out.
static int64_t unzoom_by(int64_t value, int32_t zoom)
{
    if (zoom <= 0)
        return value;
    // Multiplying before dividing keeps the fraction that dividing by a whole ratio would lose;
    // the 64-bit type leaves room for the larger product.
    int64_t z = value * 256 / zoom;
    return z == 0 && value != 0 ? 1 : z;
}

static int32_t clamp32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Finds the step whose zoomed size covers a pixel size, by undoing the zoom and taking the first
// table entry at least that large. Work is in 1/256 pixel so fractions count: 13 pixels at zoom
// 384 is 3328, unzoomed 2218, which an entry of 8 (2048) misses and an entry of 9 (2304) meets. A
// negative size is already a step and is only clamped at the low end.
int32_t Font_SizeToStep(const int32_t *table, const FontSettings *frame, int32_t size)
{
    if (size < 0)
        return size < -FONT_SIZE_STEPS ? -FONT_SIZE_STEPS : size;
    int64_t x = (int64_t)size * 256;
    if (frame && (frame->flags & FONT_ZOOM_A))
        x = unzoom_by(x, frame->zoom_a);
    if (frame && (frame->flags & FONT_ZOOM_B))
        x = unzoom_by(x, frame->zoom_b);
    for (int32_t i = 0; i < FONT_SIZE_STEPS; i++)
        if ((int64_t)table[i] * 256 >= x)
            return i - FONT_SIZE_STEPS;
    // Larger than every table entry: 0 is no valid step, so it tells the caller that none fits.
    return 0;
}

// Gives a step's size in whole pixels with zoom but without the frame's minimum and maximum;
// Font_StepPixelSize is the one that applies those. A size of 0 becomes 1, and a positive one is
// returned as it is.
int32_t Font_StepToSize(const int32_t *table, const FontSettings *frame, int32_t step)
{
    if (step >= 0)
        return step == 0 ? 1 : step;
    return clamp32(zoomed(frame, table_size(table, step)));
}

// Yields two results: the whole pixel size, used for matching and creating a font, and the exact
// size in thousandths, which stays 0 when the whole size is already exact or was set by a limit.
void Font_StepPixelSize(const int32_t *table, const FontSettings *frame, int32_t step, int32_t *size,
                        int32_t *thousandths)
{
    int32_t s = table_size(table, step);
    int32_t min = frame ? frame->min_size : 0;
    int32_t max = frame ? frame->max_size : NO_MAXIMUM;
    *thousandths = 0;
    if (!frame || !(frame->flags & (FONT_ZOOM_A | FONT_ZOOM_B))) {
        if (s < 1)
            s = 1;
        // The maximum is tested after the minimum, so it wins if the two conflict.
        if (min > 0 && s < min)
            s = min;
        if (max != NO_MAXIMUM && s > max)
            s = max;
        *size = s;
        return;
    }
    int64_t t = zoomed(frame, (int64_t)s * 1000);
    // A size outside the limits is replaced by the limit itself, which is whole, so thousandths
    // stays 0. With a minimum of 10, 9900 thousandths gives whole 9 and the result 10.
    if (min > 0 || max != NO_MAXIMUM) {
        int64_t whole = t / 1000;
        if (whole < min || whole > max) {
            *size = whole < min ? min : max;
            return;
        }
    }
    // Rounds to the nearest pixel and keeps the exact value only if there is a fraction. At zoom
    // 384, 13 pixels becomes 19500, giving size 20 and thousandths 19500; 12 pixels becomes 18000,
    // giving size 18 and thousandths 0.
    int64_t px = (t + 500) / 1000;
    *size = px < 1 ? 1 : clamp32(px);
    *thousandths = t == 0 ? 1 : t % 1000 ? clamp32(t) : 0;
}

// ---- Matching

static int in_list(const uint8_t *values, int32_t count, uint8_t value)
{
    // No list means the entry takes every value; a list that is present but has a count of 0 takes
    // none.
    if (!values)
        return 1;
    for (int32_t i = 0; i < count; i++)
        if (values[i] == value)
            return 1;
    return 0;
}

// The name may be a slice of a longer family list, so its length is passed in. Comparing lengths
// first keeps a mere prefix from matching.
static int same_name(const char *family, const char *name, int32_t length)
{
    return Str_Length(family) == length && Mem_Compare(family, name, length) == 0;
}

// Tests one entry against a request. In strict mode the entry must have a family and it must equal
// the name; otherwise a name rejects only when both sides have one and they differ.
static int accepts(const FontEntry *e, int strict, const char *name, int32_t length,
                   const FontDescription *d, int32_t size)
{
    if (strict ? !e->family || !same_name(e->family, name, length)
               : name && e->family && !same_name(e->family, name, length))
        return 0;
    // A minimum size of 0 marks an entry for any size; otherwise both ends of the range are
    // included. The class range below uses a negative minimum for the same purpose.
    if (e->min_size != 0 && (size < e->min_size || size > e->max_size))
        return 0;
    if (e->min_class >= 0 && (d->font_class < e->min_class || d->font_class > e->max_class))
        return 0;
    return in_list(e->attributes_a, e->attribute_a_count, d->attribute_a) &&
           in_list(e->attributes_b, e->attribute_b_count, d->attribute_b);
}

// Searches the entries for the requested face first, then the general ones. A strict search may
// return null, which lets the caller try the next family; a loose one falls back to the first
// general entry and returns null only when there are none.
const FontEntry *FontList_Match(const FontList *list, int strict, const char *name, int32_t length,
                                const FontDescription *description, int32_t size, uint32_t face)
{
    int32_t i = 0;
    // Entries with the same face must stand next to each other in the list: only the first run of
    // them is examined, and the order within it sets the preference.
    while (i < list->face_count && list->faces[i].face != face)
        i++;
    for (; i < list->face_count && list->faces[i].face == face; i++)
        if (accepts(&list->faces[i], strict, name, length, description, size))
            return &list->faces[i];
    // A strict search looks at the general entries only if the display lists no faces at all.
    if (!(strict && list->face_count > 0))
        for (i = 0; i < list->general_count; i++)
            if (accepts(&list->general[i], strict, name, length, description, size))
                return &list->general[i];
    if (strict || list->general_count < 1)
        return nullptr;
    return &list->general[0];
}

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Tries the comma-separated families in order, each strictly, so the earliest name with a suitable
// entry wins. Only when all have failed does a loose search without a name choose by the other
// properties.
const FontEntry *FontList_MatchFamilies(const FontList *list, Atom families, const FontDescription *description,
                                        int32_t size, uint32_t face)
{
    if (families) {
        const char *text = Atom_Text(families);
        int32_t n = Atom_Length(families);
        // Each pass cuts out one name, trims it and removes a matching pair of quotes: 'Courier
        // New', serif gives Courier New, then serif. Empty items are skipped.
        for (int32_t start = 0; start <= n;) {
            int32_t end = start;
            while (end < n && text[end] != ',')
                end++;
            int32_t a = start, b = end;
            while (a < b && is_space(text[a]))
                a++;
            while (b > a && is_space(text[b - 1]))
                b--;
            // At least two characters are needed, or a lone quote mark would count as both the
            // opening and the closing one.
            if (b - a >= 2 && (text[a] == '"' || text[a] == '\'') && text[b - 1] == text[a])
                a++, b--;
            if (b > a) {
                const FontEntry *e = FontList_Match(list, 1, text + a, b - a, description, size, face);
                if (e)
                    return e;
            }
            start = end + 1;
        }
    }
    return FontList_Match(list, 0, nullptr, 0, description, size, face);
}

// ---- Measuring

static int32_t char_length_of(const char *bytes, int32_t length, CharsetId charset)
{
    return Charset_CharLength(bytes, length, charset);
}

// Collects what the measuring loop needs to know about a charset, so one state can serve many runs
// of text. A null char_length means single-byte characters.
void MeasureState_Init(MeasureState *state, CharsetId charset)
{
    const CharsetDescriptor *d = Charset_Descriptor(charset);
    state->ascii_single = !(d->flags & CHARSET_NOT_ASCII);
    state->lead_class = d->lead_class;
    state->trail_class = d->trail_class;
    state->charset = charset;
    state->char_length = d->max_bytes == 1 ? nullptr : char_length_of;
}

// Adds up character widths from the record's table, looked up by first byte. Without a table the
// display measures the whole run in one call, or the result is 0 if it cannot.
int32_t Font_MeasureText(const DisplayRecord *display, DisplayView dview, const FontRecord *record,
                         const char *bytes, int32_t length, const MeasureState *state)
{
    if (length <= 0)
        return 0;
    if (!record->widths)
        return display && display->measure_text
                   ? display->measure_text(dview, record->font, bytes, length, (uint32_t)state->charset)
                   : 0;
    const uint8_t *p = (const uint8_t *)bytes;
    int64_t sum = 0;
    for (int32_t i = 0; i < length;) {
        uint8_t b = p[i];
        int32_t n = 1;
        if (b < 0x80 && state->ascii_single) {
            // Needs a following byte and checks both against their classes; a lead byte at the end
            // of the text or before an unsuitable byte goes on to the next test.
            n = 1;
        } else if (state->lead_class && i + 1 < length && (ByteClassTable[b] & state->lead_class) &&
                   (ByteClassTable[p[i + 1]] & state->trail_class)) {
            n = 2;
        } else if (state->char_length) {
            n = state->char_length(bytes + i, length - i, state->charset);
            // A length of 0 abandons the measurement and drops the sum so far. It also could not
            // advance the loop.
            if (n == 0)
                return 0;
            // A negative length gives the number of bytes to step over without adding any width.
            if (n < 0) {
                i += -n;
                continue;
            }
            // A character cut off by the end of the text is shortened, so the display is never
            // asked to read past it.
            if (n > length - i)
                n = length - i;
        }
        // A negative width means the table has no answer for this byte, and the display measures
        // that single character instead.
        int16_t w = record->widths[b];
        if (w >= 0)
            sum += w;
        else if (display && display->measure_text)
            sum += display->measure_text(dview, record->font, bytes + i, n, (uint32_t)state->charset);
        i += n;
    }
    return clamp32(sum);
}

// ---- Fonts of a view

PageFontTableCalls PageFontTable;

// Gathers the display, its view and the frame's font settings for one operation. A view without a
// frame or window gets a null display and settings with no zoom or limits, so callers must test
// the display.
void PageView_GetDisplay(const PageView *view, PageDisplay *out)
{
    Mem_Set(out, 0, (int32_t)sizeof *out);
    out->settings.max_size = NO_MAXIMUM;
    DocumentFrame *frame = view->frame;
    if (!frame || !frame->window)
        return;
    out->display = frame->window->display_record;
    out->view = frame->view_context;
    // The table is offered only when its calls are installed, so a non-null font_table also tells
    // callers that find may be called.
    out->font_table = PageFontTable.find ? frame->window->window_view : nullptr;
    const int32_t *s = frame->settings;
    out->settings.flags = (uint32_t)s[WS_OPTIONS_A] & (FONT_ZOOM_A | FONT_ZOOM_B);
    out->settings.zoom_a = s[WS_ZOOM];
    out->settings.zoom_b = s[WS_TEXT_SIZE];
    out->settings.min_size = s[WS_MIN_FONT_SIZE];
    out->settings.max_size = s[WS_MAX_FONT_SIZE];
}

// Different atoms with equal text count as the same family. An absent family equals only another
// absent one, and is settled before any text is read.
static int same_family(Atom a, Atom b)
{
    if (!a || !b)
        return a == b;
    return a == b || (Atom_Length(a) == Atom_Length(b) && Mem_Compare(Atom_Text(a), Atom_Text(b), Atom_Length(a)) == 0);
}

FontRecord *PageView_FindFont(PageView *view, Atom family, const FontDescription *d, int32_t size,
                              int32_t thousandths)
{
    if (!view->fonts)
        return nullptr;
    for (void *n = PageList_First(view, view->fonts); n; n = PageList_Next(view, n)) {
        FontRecord *r = (FontRecord *)n;
        // The record's size is in thousandths when fractional and in pixels otherwise, so the kind
        // must agree before the numbers are compared: 19500 thousandths must not match a 19500
        // pixel font.
        if (thousandths > 0 ? !(r->fractional && r->size == thousandths) : (r->fractional || r->size != size))
            continue;
        const FontDescription *e = &r->description;
        // The described size is compared too, so a step and a pixel size that come to the same
        // result keep separate records.
        if (e->size == d->size && e->face == d->face && e->weight == d->weight && e->attribute_a == d->attribute_a &&
            e->attribute_b == d->attribute_b && e->font_class == d->font_class && same_family(r->family, family))
            return r;
    }
    return nullptr;
}

// Gives the record its own table, which PageView_ReleaseFonts frees. Copying the bits of unsigned
// widths turns those from 0x8000 up negative, so they are measured by the display. If allocation
// fails, the null table sends all measuring there.
static int16_t *copy_widths(const void *source)
{
    int16_t *t = (int16_t *)Heap_Alloc(256 * (int64_t)sizeof(int16_t));
    if (t)
        Mem_Copy(t, source, 256 * (int32_t)sizeof(int16_t));
    return t;
}

// Returns the view's record for a request, making it on first use. The record belongs to the view
// and lasts until PageView_ReleaseFonts. Null means no display, font list or record list, no
// matching entry, no memory, or no font from the display.
FontRecord *PageView_GetFont(PageView *view, Atom family, const FontDescription *d, int32_t thousandths,
                             CharsetId charset)
{
    PageDisplay pd;
    PageView_GetDisplay(view, &pd);
    if (!pd.display || !pd.display->font_list || !view->fonts)
        return nullptr;
    const FontList *list = (const FontList *)pd.display->font_list;
    int32_t size;
    // For a step, the caller's thousandths are overwritten by the computed value; for a pixel size
    // they are used as passed in.
    if (d->size < 0) {
        Font_StepPixelSize(list->step_sizes, &pd.settings, d->size, &size, &thousandths);
    } else {
        size = d->size ? d->size : 1;
    }
    FontRecord *r = PageView_FindFont(view, family, d, size, thousandths);
    if (r)
        return r;
    const FontEntry *entry = FontList_MatchFamilies(list, family, d, size, (uint32_t)charset);
    if (!entry)
        return nullptr;
    r = (FontRecord *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(FontRecord));
    if (!r)
        return nullptr;
    // Clearing matters for the paths below: metrics stay zero and widths stay null when the
    // display does not supply them.
    Mem_Set(r, 0, (int32_t)sizeof *r);
    r->fractional = thousandths > 0;
    r->size = thousandths > 0 ? thousandths : size;
    r->description = *d;
    // An entry that already carries a font supplies its metrics and widths too; otherwise the
    // display creates a font at the whole pixel size.
    if (entry->font) {
        r->font = entry->font;
        Mem_Copy(r->metrics, entry->metrics, (int32_t)sizeof r->metrics);
        if (entry->widths)
            r->widths = copy_widths(entry->widths);
    } else {
        const char *face = family ? Atom_Text(family) : nullptr;
        r->font = pd.display->create_font
                      ? pd.display->create_font(pd.view, (void *)entry, size, face, d, (uint32_t)charset)
                      : nullptr;
        if (!r->font) {   // nothing to measure or draw with: no record
            NodeHeap_FreeSubtree(&view->heap, r);
            return nullptr;
        }
        // A font the table cannot keep is still used; only its zoomed twin is lost.
        if (pd.font_table && !PageFontTable.find(pd.font_table, r->font))
            (void)PageFontTable.add(pd.font_table, r->font, (void *)entry, size, face, d, (uint32_t)charset);
        if (pd.display->get_font_metrics)
            pd.display->get_font_metrics(pd.view, r->font, r->metrics);
        uint16_t widths[256];
        if (pd.display->get_char_widths && pd.display->get_char_widths(pd.view, r->font, (uint32_t)charset, widths))
            r->widths = copy_widths(widths);
    }
    // The record holds its own reference to the family, given back in PageView_ReleaseFonts.
    if (family) {
        Atom_AddRef(family, 1);
        r->family = family;
    }
    // Linked last, so a lookup never meets a half-filled record and the failure path above can
    // free a node that is in no list.
    NodeHeap_InsertBefore(&view->heap, view->fonts, nullptr, r);
    return r;
}

// Empties the view's font list; any FontRecord pointer obtained from it is invalid afterwards. The
// list itself stays, so PageView_GetFont can fill it again.
void PageView_ReleaseFonts(PageView *view)
{
    if (!view->fonts)
        return;
    PageDisplay pd;
    PageView_GetDisplay(view, &pd);
    void *n;
    // Takes the first record each time, because the node is freed in the loop and could not lead
    // to the next.
    while ((n = PageList_First(view, view->fonts))) {
        FontRecord *r = (FontRecord *)n;
        // A font goes back by one route only: through the table if it is known there, otherwise to
        // the display. This covers fonts the table failed to add.
        if (pd.font_table && PageFontTable.find(pd.font_table, r->font))
            PageFontTable.release(pd.font_table, r->font);
        else if (pd.display && pd.display->release_font)
            pd.display->release_font(r->font);
        Heap_Free(r->widths);
        if (r->family)
            Atom_AddRef(r->family, -1);
        NodeHeap_Unlink(&view->heap, r);
        NodeHeap_FreeSubtree(&view->heap, r);
    }
}

// Measures with the view's current display. A caller with many runs can pass a prepared state, in
// which case charset is ignored; otherwise one is built for this call.
int32_t PageView_MeasureText(PageView *view, const FontRecord *record, const char *bytes, int32_t length,
                             CharsetId charset, const MeasureState *state)
{
    MeasureState own;
    if (!state) {
        MeasureState_Init(&own, charset);
        state = &own;
    }
    PageDisplay pd;
    PageView_GetDisplay(view, &pd);
    return Font_MeasureText(pd.display, pd.view, record, bytes, length, state);
}
