// list_markers.cpp: list marker items, their text and their size.
//
// The marker item is made when the list item's boxes are built
// (Box_CreateForDisplay calls Box_CreateListMarkerItem). Its style step is
// the style calculations' (StyleCalc_ListMarker), which computes into the
// LayoutListMarker record the marker item carries; ListMarker_RunStyle
// then copies the results to where line layout and painting read them:
// the marker item's type, flags, width and image, and the inline format
// and decoration records of the marker's inline box. The text of a marker
// is built in one place (ListMarker_Format), for measuring and painting.
#include "engine/layout/list_markers.h"

#include <algorithm>

#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/page_view.h"
#include "engine/image/image.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_fonts.h"

namespace {

LayoutStyleView *style_of(LayoutView *view) { return &Layout_Tree(view)->style; }

// ---- text

const char *const kRomanUnits[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};
const char *const kRomanTens[] = {"", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc"};
const char *const kRomanHundreds[] = {"", "c", "cc", "ccc"};

// n in decimal (a minus sign when negative; 64 bits so that -2^31 has its
// magnitude); its length, written to out when given.
int32_t decimal(char *out, int64_t n)
{
    char digits[LIST_MARKER_TEXT_ROOM];
    uint64_t m = n < 0 ? (uint64_t)(-n) : (uint64_t)n;
    int32_t count = 0;
    do {
        digits[count++] = (char)('0' + m % 10);
        m /= 10;
    } while (m);
    int32_t length = count + (n < 0 ? 1 : 0);
    if (out) {
        int32_t at = 0;
        if (n < 0)
            out[at++] = '-';
        while (count)
            out[at++] = digits[--count];
    }
    return length;
}

char cased(char c, bool upper) { return upper && c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Bijective base 26, right to left.
int32_t alpha(char *out, int32_t n, bool upper)
{
    char letters[LIST_MARKER_TEXT_ROOM];
    int32_t count = 0;
    while (n > 0) {
        int32_t r = n % 26;
        letters[count++] = cased(r > 0 ? (char)('a' + r - 1) : 'z', upper);
        n = n / 26 - (r == 0 ? 1 : 0);
    }
    if (out)
        for (int32_t i = 0; i < count; i++)
            out[i] = letters[count - 1 - i];
    return count;
}

int32_t append(char *out, int32_t at, const char *part, bool upper)
{
    for (; *part; part++, at++)
        if (out)
            out[at] = cased(*part, upper);
    return at;
}

int32_t roman(char *out, int32_t n, bool upper)
{
    if (n <= 0)
        return 0;
    if (n > LIST_MARKER_ROMAN_LIMIT)
        return decimal(out, n);
    int32_t at = append(out, 0, kRomanHundreds[n / 100], upper);
    at = append(out, at, kRomanTens[n / 10 % 10], upper);
    return append(out, at, kRomanUnits[n % 10], upper);
}

// ---- size

// The intrinsic size of a marker image that can be shown (zoomed as the
// view's lengths are): true with the size; false while the image is not
// sized, broken, or has nothing decoded to show.
enum : uint32_t { MARKER_USE_OFF = 0x2 };   // a use flag that keeps a marker image from being measured
bool image_size(LayoutView *view, ImageUse *use, int32_t *width, int32_t *height)
{
    PageView *pv = view ? view->page_view : nullptr;
    ViewResource *resource = pv ? ImageUse_Resource(pv, use) : nullptr;
    const ViewImagePart *part = resource ? ViewResource_Image(resource) : nullptr;
    if (!part || (use->flags & MARKER_USE_OFF))
        return false;
    if (!(part->image_flags & ImageFlag::SizeKnown) || (part->image_flags & ImageFlag::Broken))
        return false;
    if (!use->scaled && !part->image)
        return false;
    int32_t frames = part->image ? ((ImageRecord *)part->image->block)->frame_count : 0;
    if (frames < 1 && !use->scaled && !(part->image_flags & ImageFlag::FrameReady))
        return false;
    int32_t w = part->intrinsic_width, h = part->intrinsic_height;
    int32_t zoom = StyleCalc_LengthZoom(style_of(view));
    if (zoom > 0 && zoom != STYLE_ZOOM_UNIT) {
        if (w)
            w = (int32_t)std::max<int64_t>(1, (int64_t)w * zoom / STYLE_ZOOM_UNIT);
        if (h)
            h = (int32_t)std::max<int64_t>(1, (int64_t)h * zoom / STYLE_ZOOM_UNIT);
    }
    *width = w;
    *height = h;
    return true;
}

// ---- the marker item

// The marker's inline box and the element box it belongs to.
struct MarkerBoxes {
    LayoutElementBox *element;
    LayoutMarkerItem *item;
    LayoutInlineBox *inline_box;
};

// The record's element box and its marker item (item null: found in its
// home line container).
bool marker_boxes(LayoutView *view, RecordNode *record, LayoutMarkerItem *item, MarkerBoxes *out)
{
    LayoutNode *node = Box_NodeOf(record->record.box);
    if (!node || Box_Kind(node) != BOX_KIND_ELEMENT)
        return false;
    out->element = (LayoutElementBox *)node;
    out->item = item ? item : ListMarker_ItemOf(view, out->element);
    out->inline_box = out->item ? (LayoutInlineBox *)out->item->inline_box : nullptr;
    return out->inline_box && Box_Kind(out->inline_box) == BOX_KIND_INLINE;
}

// Moves the marker's computed record of a kind from the style record to the
// inline box's slot: false when memory ran out.
bool move_record(LayoutStyleView *s, ComputedRecord **from, LayoutInlineBox *ib, uint32_t kind)
{
    if (!*from)
        return true;
    ComputedRecord copy;
    ComputedRecord_Init(s, *from, &copy, kind);
    ComputedRecord_Release(s, from);
    int32_t failures = s->records.failures;
    (void)ComputedRecord_Intern(s, &ib->box.records[kind], &copy);
    return s->records.failures == failures;
}

}  // namespace

// ---- text

int32_t ListMarker_AlphaLower(char *out, int32_t n) { return alpha(out, n, false); }
int32_t ListMarker_AlphaUpper(char *out, int32_t n) { return alpha(out, n, true); }
int32_t ListMarker_RomanLower(char *out, int32_t n) { return roman(out, n, false); }
int32_t ListMarker_RomanUpper(char *out, int32_t n) { return roman(out, n, true); }

int32_t ListMarker_Format(LayoutView *, int32_t type, int32_t ordinal, int32_t direction,
                          char out[LIST_MARKER_TEXT_ROOM], int32_t *total)
{
    bool rtl = direction == CSS_KW_RTL;
    char *number = out + (rtl ? 1 : 0);
    int32_t leading = 0, length;
    switch (type) {
    case LIST_MARKER_DECIMAL_LEADING_ZERO:
        if (ordinal >= 0 && ordinal <= 9)
            number[leading++] = '0';
        length = decimal(number + leading, ordinal);
        break;
    case LIST_MARKER_LOWER_ALPHA: case LIST_MARKER_LOWER_LATIN: length = ListMarker_AlphaLower(number, ordinal); break;
    case LIST_MARKER_UPPER_ALPHA: case LIST_MARKER_UPPER_LATIN: length = ListMarker_AlphaUpper(number, ordinal); break;
    case LIST_MARKER_LOWER_ROMAN: length = ListMarker_RomanLower(number, ordinal); break;
    case LIST_MARKER_UPPER_ROMAN: length = ListMarker_RomanUpper(number, ordinal); break;
    default: length = decimal(number, ordinal); break;
    }
    int32_t all = leading + length + 1;
    out[rtl ? 0 : all - 1] = '.';
    out[all] = '\0';
    if (total)
        *total = all;
    return length;
}

// ---- size

int ListMarker_Measure(LayoutView *view, int32_t type, int32_t ordinal, DisplayFont font, int32_t direction,
                       ImageUse *use, int32_t *width, int32_t *height, int32_t *ascent)
{
    *width = *height = *ascent = 0;
    if (use && image_size(view, use, width, height))
        return 1;
    if (type == LIST_MARKER_NONE)
        return 0;
    PageDisplay pd = {};
    if (view && view->page_view) {
        PageView_GetDisplay(view->page_view, &pd);
        if (!font)
            font = view->page_view->default_font_handle;
    }
    if (!pd.display)
        return 0;
    if (ListMarker_IsGlyph(type)) {
        // The display gives the glyph's size and how much of it stands
        // above and below the baseline.
        int32_t size = 0, above = 0, below = 0;
        if (pd.display->measure_bullet)
            pd.display->measure_bullet(pd.view, font, type, &size, &above, &below);
        *width = std::max(size, 0);
        *ascent = std::max(above, 0);
        *height = (int32_t)std::min<int64_t>((int64_t)*ascent + std::max(below, 0), INT32_MAX);
        return 0;
    }
    char text[LIST_MARKER_TEXT_ROOM];
    int32_t total = 0;
    (void)ListMarker_Format(view, type, ordinal, direction, text, &total);
    if (pd.display->measure_text)
        *width = pd.display->measure_text(pd.view, font, text, total, CHARSET_ISO_8859_1);
    if (pd.display->get_font_metrics) {
        int32_t metrics[FONT_METRICS_WORDS] = {};
        pd.display->get_font_metrics(pd.view, font, metrics);
        *ascent = metrics[FONT_ASCENT];
        *height = metrics[FONT_ASCENT] + metrics[FONT_DESCENT];
    }
    return 0;
}

// The width of a space in the marker's font (the view's default font when
// it has none).
int32_t ListMarker_SpaceWidth(LayoutView *view, DisplayFont font)
{
    PageDisplay pd = {};
    if (!view || !view->page_view)
        return 0;
    PageView_GetDisplay(view->page_view, &pd);
    if (!font)
        font = view->page_view->default_font_handle;
    if (!pd.display || !pd.display->measure_text)
        return 0;
    return std::max(pd.display->measure_text(pd.view, font, " ", 1, CHARSET_ISO_8859_1), 0);
}

int ListMarker_MeasureService(LayoutStyleView *style, int32_t type, int32_t ordinal, int32_t, void *host_font,
                              int32_t direction, StyleImageUse *image, int32_t *width, int32_t *ascent,
                              int32_t *descent)
{
    int32_t height = 0;
    int used = ListMarker_Measure((LayoutView *)style->services_context, type, ordinal, (DisplayFont)host_font,
                                  direction, (ImageUse *)image, width, &height, ascent);
    *descent = height > *ascent ? height - *ascent : 0;
    return used;
}

// ---- the marker item

LayoutMarkerItem *ListMarker_ItemOf(LayoutView *view, LayoutElementBox *box)
{
    if (!box || !(box->flags & ELEMENT_MARKER))
        return nullptr;
    LayoutNode *child = Box_FirstChild(view, box);
    while (child && Box_Kind(child) == BOX_KIND_POSITIONED_LINK)
        child = Box_Next(view, child);
    LayoutNode *first = child ? Box_FirstChild(view, child) : nullptr;
    return first && Box_Kind(first) == BOX_KIND_LIST_MARKER ? (LayoutMarkerItem *)first : nullptr;
}

namespace {

int run_style(LayoutView *view, RecordNode *record, LayoutMarkerItem *item)
{
    MarkerBoxes m;
    if (!marker_boxes(view, record, item, &m))
        return LayoutStyleStep_Run(view, record, STYLE_STEP_LIST_MARKER, 0);
    LayoutListMarker &style = m.item->style;
    style.ordinal = m.item->ordinal;
    // The step finds the marker's record through the item's box only while it runs.
    m.element->box.marker = &style;
    int ok = LayoutStyleStep_Run(view, record, STYLE_STEP_LIST_MARKER, 0);
    m.element->box.marker = nullptr;
    if (!ok)
        return 0;
    m.item->type = (uint16_t)style.type;
    m.item->flags = style.flags;
    m.item->image = style.image;
    if (auto *use = (ImageUse *)style.image)
        use->owner = &record->record;
    m.item->layout[ATOMIC_WORD_WIDTH] = style.width;
    m.item->space = ListMarker_SpaceWidth(view, style.format ? (DisplayFont)style.format->inline_format.host_font
                                                             : nullptr);
    // The marker is drawn in the item's text colour and blinks with it.
    m.inline_box->box.foreground = m.element->box.foreground;
    m.inline_box->box.line0_color = m.element->box.line0_color;
    m.inline_box->box.decoration = m.element->box.decoration;
    LayoutStyleView *s = style_of(view);
    return move_record(s, &style.format, m.inline_box, COMPUTED_INLINE) &&
           move_record(s, &style.decoration, m.inline_box, COMPUTED_INLINE_DECORATION);
}

}  // namespace

int ListMarker_RunStyle(LayoutView *view, RecordNode *record) { return run_style(view, record, nullptr); }

int ListMarker_RestyleItem(LayoutView *view, LayoutMarkerItem *item)
{
    auto *ib = (LayoutInlineBox *)item->inline_box;
    if (!ib || Box_Kind(ib) != BOX_KIND_INLINE || !ib->box.record)
        return 1;
    // A marker image is shown from now on, as an image element's is: its
    // animation step runs, and its first frame marks the marker's line for
    // layout again with its size.
    PageView *pv = view->page_view;
    ViewResource *resource = pv && item->image ? ImageUse_Resource(pv, (ImageUse *)item->image) : nullptr;
    if (resource && !(ViewResource_Image(resource)->image_flags & ImageFlag::Shown)) {
        ViewResource_Image(resource)->image_flags |= ImageFlag::Shown;
        ViewResource_Image(resource)->next_frame_time = (int32_t)GetTickCount();
    }
    return run_style(view, Record_Node(ib->box.record), item);
}

int Box_CreateListMarkerItem(LayoutView *view, RecordNode *record, int32_t ordinal)
{
    BoxTreeCheckScope check(view);
    const InsertHint none = {nullptr, nullptr, nullptr};
    LayoutLineContainer *lines = nullptr;
    LayoutInlineBox *context = nullptr;
    LayoutNode *next = nullptr;
    intptr_t cleared = 0;
    if (!Layout_FindInsertPoint(view, &record->node, &none, &lines, &context, &cleared, &next))
        return 0;
    if (!lines || !context)
        return 1;
    LayoutNode *parent = Box_Parent(view, &lines->node);
    if (!parent || Box_Kind(parent) != BOX_KIND_ELEMENT)
        return 1;
    LayoutInlineBox *ib = Box_NewKind22(view, context, nullptr);
    if (!ib)
        return 0;
    ib->box.record = &record->record;
    ((LayoutElementBox *)parent)->flags |= ELEMENT_LIST_ITEM | ELEMENT_MARKER;
    auto *item = (LayoutMarkerItem *)Box_NewNode(view, BOX_KIND_LIST_MARKER, 0);
    if (!item)
        return 0;
    item->inline_box = &ib->node;
    item->type = LIST_MARKER_DISC;
    item->ordinal = ordinal;
    Box_Insert(view, &lines->node, nullptr, &item->node);
    ib->item = &item->node;
    return ListMarker_RunStyle(view, record);
}
