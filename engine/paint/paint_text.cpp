// paint_text.cpp: the content of line containers: line culling, items by
// kind, text runs with decorations, selection and contrast correction,
// and the boxes of inline elements. Text runs are drawn a measured piece at
// a time, where line layout placed each piece (see "Text drawn where line
// layout measured it").
#include <cstring>

#include "engine/base/css_names.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/page_fonts.h"
#include "engine/markup/document_tree.h"
#include "engine/paint/paint_boxes.h"
#include "engine/paint/paint_images.h"
#include "engine/paint/paint_text.h"

namespace {

// Line container flag: the selection state is worked out again after it.
constexpr uint32_t LINES_RESELECT_AFTER = 0x10;
// Window flag: no view updates; blinking is stopped.
constexpr uint32_t WINDOW_BLINK_STOPPED = 1;

const LayoutStyleView *style_of(LayoutView *view) { return &Layout_Tree(view)->style; }

// The box whose style an inline box's content is painted in: an element's
// inline root has no inline style of its own and takes the element's, as
// line layout measures it (LineBreak_InlineRecord).
const LayoutBox *style_box(const LayoutInlineBox *box)
{
    if (!box)
        return nullptr;
    const LayoutBox *b = &box->box;
    if (!b->records[COMPUTED_INLINE] && Box_Kind(box) == BOX_KIND_INLINE && !box->item && b->parent)
        return b->parent;
    return b;
}

const InlineFormat &format_of(LayoutView *view, LayoutInlineBox *box)
{
    const LayoutBox *b = style_box(box);
    return ComputedRecord_Get(style_of(view), b ? b->records[COMPUTED_INLINE] : nullptr, COMPUTED_INLINE)
        ->inline_format;
}
// The box's inline decoration record, or null.
const InlineDecoration *decoration_of(LayoutInlineBox *box)
{
    const LayoutBox *b = style_box(box);
    const ComputedRecord *r = b ? b->records[COMPUTED_INLINE_DECORATION] : nullptr;
    return r ? &r->inline_decoration : nullptr;
}

bool meets(const Rect &a, const Rect &b)
{
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && (int64_t)a.x < (int64_t)b.x + b.width &&
           (int64_t)b.x < (int64_t)a.x + a.width && (int64_t)a.y < (int64_t)b.y + b.height &&
           (int64_t)b.y < (int64_t)a.y + a.height;
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Rectangle x, y, w, h with a negative width made 0.
Rect extent(int64_t x, int64_t y, int64_t w, int64_t h)
{
    return {clamp32(x), clamp32(y), clamp32(w < 0 ? 0 : w), clamp32(h < 0 ? 0 : h)};
}

void fill(LayoutView *view, PaintState *ps, const Rect &r, uint32_t colour)
{
    if (colour != PAINT_COLOUR_NONE)
        Canvas_FillRect(view->frame, ps->gc, &r, colour);
}

uint32_t kind_of(const LayoutNode *node) { return node ? Box_Kind(node) : 0; }

bool is_text_run(const LayoutNode *node) { return kind_of(node) == BOX_KIND_TEXT_RUN; }

// The line items laid out as a LayoutInlineItem.
bool is_inline_item(const LayoutNode *node)
{
    switch (kind_of(node)) {
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_START_MARKER: case BOX_KIND_END_MARKER: case BOX_KIND_CONTINUED_END:
    case BOX_KIND_CONTINUED_START:
        return true;
    default:
        return false;
    }
}

// An item's rectangle in its line container's coordinates.
Rect item_rect(const LayoutNode *item)
{
    if (is_text_run(item)) {
        auto *run = (LayoutTextRun *)item;
        return {TextRun_X(run), run->y, (int32_t)TextRun_Width(run), (int32_t)TextRun_Height(run)};
    }
    // Placeholders, links, line breaks and list markers are other records
    // and keep no rectangle in these words.
    if (!is_inline_item(item))
        return {0, 0, 0, 0};
    auto *i = (LayoutInlineItem *)item;
    Rect r = {(int32_t)i->zero, i->y, (int32_t)i->words[0], (int32_t)i->words[1]};
    switch (Box_Kind(item)) {
    case BOX_KIND_START_MARKER:
        if (i->limit != BOX_NOT_PLACED)
            r.width = clamp32((int64_t)i->limit - r.x);
        break;
    case BOX_KIND_CONTINUED_START:
        // A line the element spans whole: the line's horizontal extent.
        if (auto *line = (LayoutLineBox *)i->layout[CONTINUED_LINE]) {
            r.x = line->x;
            r.width = line->width;
        }
        break;
    case BOX_KIND_CONTINUED_END:
        // The element's last line: its end marker holds the fragment, from
        // the marker's left edge to its right edges.
        if (auto *end = (LayoutInlineItem *)i->end) {
            int64_t left = end->limit == INT32_MAX ? (int32_t)end->zero : end->limit;
            r = {clamp32(left), end->y, clamp32((int64_t)(int32_t)end->zero + (int32_t)end->words[0] - left),
                 (int32_t)end->words[1]};
        }
        break;
    default:
        break;
    }
    return r;
}

LayoutInlineBox *parent_inline(LayoutView *view, LayoutInlineBox *box)
{
    LayoutNode *p = box ? Box_Parent(view, box) : nullptr;
    return kind_of(p) == BOX_KIND_INLINE ? (LayoutInlineBox *)p : nullptr;
}

// The start marker of an inline element (null for an inline root).
LayoutNode *start_marker(LayoutInlineBox *box)
{
    return box && kind_of(box->item) == BOX_KIND_START_MARKER ? box->item : nullptr;
}

// The kind-6 layer of an item's inline box, for the kinds that carry one.
bool has_item_layer(uint32_t kind)
{
    switch (kind) {
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_START_MARKER: case BOX_KIND_CONTINUED_END: case BOX_KIND_CONTINUED_START:
        return true;
    default:
        return false;
    }
}

LayoutTextBox *text_box_of(LayoutView *view, LayoutNode *run)
{
    LayoutNode *p = Box_Parent(view, run);
    return kind_of(p) == BOX_KIND_TEXT ? (LayoutTextBox *)p : nullptr;
}

// The display font and measuring font of an inline box.
const FontRecord *font_of(LayoutView *view, LayoutInlineBox *box, DisplayFont *font)
{
    const InlineFormat &f = format_of(view, box);
    const FontRecord *record = LineBreak_RunFont(view, &f);
    *font = f.host_font ? f.host_font : record ? record->font : nullptr;
    return record;
}

uint32_t text_flags(const InlineFormat &f)
{
    uint32_t flags = f.direction == CSS_KW_RTL ? (uint32_t)TEXT_DRAW_RTL : 0u;
    if (f.unicode_bidi == CSS_KW_BIDI_OVERRIDE)
        flags |= TEXT_DRAW_OVERRIDE;
    else if (f.unicode_bidi == CSS_KW_EMBED)
        flags |= TEXT_DRAW_EMBED;
    return flags;
}

void colour_hook(LayoutView *view, int word, LayoutInlineBox *box, uint32_t *foreground, uint32_t *background)
{
    LayoutSettings *settings = Layout_Tree(view)->settings;
    auto hook = settings ? (PaintColourHook)settings->words[word] : nullptr;
    if (hook)
        hook(view, box, foreground, background);
}

int32_t contrast_threshold(LayoutView *view)
{
    return view->frame ? view->frame->settings[PAINT_SETTING_CONTRAST] : 0;
}

// Blinking text is hidden in the blink phase, unless its blinking has
// stopped, the frame is stopped or the window shows no updates.
bool blinked_off(LayoutView *view, uint32_t decoration)
{
    if (!(decoration & TEXT_BLINK) || (decoration & TEXT_BLINK_STOPPED))
        return false;
    if (!view->page_view || !(view->page_view->flags & PAGE_VIEW_BLINK_PHASE))
        return false;
    DocumentFrame *frame = view->frame;
    if (frame && (frame->state_flags & FRAME_STOPPED))
        return false;
    if (frame && frame->window && (frame->window->state_flags & WINDOW_BLINK_STOPPED))
        return false;
    return true;
}

// Width of text in the page view's font record, or through the display
// when the view keeps no record of the font.
int32_t measure(LayoutView *view, const FontRecord *record, DisplayFont font, const char *text, int32_t length,
                CharsetId charset)
{
    if (record && view->page_view)
        return PageView_MeasureText(view->page_view, record, text, length, charset, nullptr);
    DocumentFrame *frame = view->frame;
    DisplayRecord *d = frame && frame->window ? frame->window->display_record : nullptr;
    return d && d->measure_text ? d->measure_text(frame->view_context, font, text, length, (uint32_t)charset) : 0;
}

bool ends_on_line(LayoutView *view, PaintState *ps, LayoutNode *marker)
{
    LayoutNode *end = ((LayoutInlineItem *)marker)->end;
    auto *line = (PaintLineBox *)ps->line_box;
    if (!end || !line)
        return false;
    for (LayoutNode *n = marker; n; n = Line_NextItem(view, n)) {
        if (n == end)
            return true;
        if (n == line->last)
            break;
    }
    return false;
}

LayoutNode *prev_item(LayoutView *view, LayoutNode *item)
{
    LayoutNode *p = Box_Prev(view, item);
    if (!p) {
        LayoutNode *parent = Box_Parent(view, item);
        if (kind_of(parent) == BOX_KIND_TEXT)
            p = Box_Prev(view, parent);
    }
    while (kind_of(p) == BOX_KIND_TEXT) {
        if (LayoutNode *c = Box_LastChild(view, p))
            return c;
        p = Box_Prev(view, p);
    }
    return p;
}

}  // namespace

// ---- The style of an item, for the painters of other items

const LayoutBox *Paint_ItemStyle(const LayoutInlineBox *box) { return style_box(box); }
const InlineFormat &Paint_ItemFormat(LayoutView *view, LayoutInlineBox *box) { return format_of(view, box); }
const InlineDecoration *Paint_ItemDecoration(LayoutInlineBox *box) { return decoration_of(box); }
const FontRecord *Paint_ItemFont(LayoutView *view, LayoutInlineBox *box, DisplayFont *font)
{
    return font_of(view, box, font);
}
uint32_t Paint_TextFlags(const InlineFormat &f) { return text_flags(f); }
int32_t Paint_ContrastThreshold(LayoutView *view) { return contrast_threshold(view); }
bool Paint_BlinkedOff(LayoutView *view, uint32_t decoration) { return blinked_off(view, decoration); }

// ---- Lines and items

PaintLineBox *Line_First(LayoutView *view, LayoutLineContainer *container)
{
    LayoutNode *first = container->lines ? Box_FirstChild(view, container->lines) : nullptr;
    return kind_of(first) == BOX_KIND_LINE_BOX ? (PaintLineBox *)first : nullptr;
}

PaintLineBox *Line_Next(LayoutView *view, PaintLineBox *line)
{
    LayoutNode *next = Box_Next(view, line);
    return kind_of(next) == BOX_KIND_LINE_BOX ? (PaintLineBox *)next : nullptr;
}

// Items follow the container's children in order; the runs of a text box
// stand in its place.
LayoutNode *Line_NextItem(LayoutView *view, LayoutNode *item)
{
    LayoutNode *n = Box_Next(view, item);
    if (!n) {
        LayoutNode *parent = Box_Parent(view, item);
        if (kind_of(parent) == BOX_KIND_TEXT)
            n = Box_Next(view, parent);
    }
    while (kind_of(n) == BOX_KIND_TEXT) {
        if (LayoutNode *c = Box_FirstChild(view, n))
            return c;
        n = Box_Next(view, n);
    }
    return n;
}

LayoutInlineBox *Item_InlineBox(LayoutView *view, LayoutNode *item)
{
    LayoutNode *box = nullptr;
    if (is_inline_item(item)) {
        box = ((LayoutInlineItem *)item)->inline_box;
        // A piece marker may name its element's start marker.
        if (kind_of(box) == BOX_KIND_START_MARKER)
            box = ((LayoutInlineItem *)box)->inline_box;
    } else if (is_text_run(item)) {
        if (LayoutTextBox *t = text_box_of(view, item))
            box = t->inline_box;
    } else if (kind_of(item) == BOX_KIND_LIST_MARKER) {
        box = ((LayoutMarkerItem *)item)->inline_box;
    }
    return kind_of(box) == BOX_KIND_INLINE ? (LayoutInlineBox *)box : nullptr;
}

int LineContainer_NoteOverflow(LayoutView *view, LayoutLineContainer *container, int32_t above, int32_t below)
{
    if (above < 1 && below < 1)
        return 1;
    if (!container->overflow) {
        container->overflow = (OverflowRecord *)NodeHeap_NewNode(Layout_Heap(view), sizeof(OverflowRecord));
        if (!container->overflow)
            return 0;
    }
    OverflowRecord *r = container->overflow;
    if (above > r->line[1])
        r->line[1] = above;
    if (below > r->line[0])
        r->line[0] = below;
    return 1;
}

void Paint_LineContainer(LayoutView *view, const Rect *paint, PaintState *ps)
{
    auto *c = (LayoutLineContainer *)ps->line_container;
    if (!c || !Box_FirstChild(view, c))
        return;
    const OverflowRecord *o = c->overflow;
    int64_t right = o ? o->right : 0, left = o ? o->left : 0, top = o ? o->top : 0, bottom = o ? o->bottom : 0;
    int64_t above = o ? o->line[1] : 0, below = o ? o->line[0] : 0;
    Rect whole = extent((int64_t)ps->line_x - left, (int64_t)ps->line_y - top, c->width + left + right,
                        c->height + top + bottom);
    if (!meets(whole, *paint)) {
        ps->flags |= PAINT_RESELECT;
        return;
    }
    LayoutNode *block = Box_Parent(view, c);
    ps->inline_root = kind_of(block) == BOX_KIND_ELEMENT ? ((LayoutElementBox *)block)->inline_root : nullptr;
    ps->line_overflow[0] = (int32_t)right;
    ps->line_overflow[1] = (int32_t)left;
    ps->line_overflow[2] = (int32_t)above;
    ps->line_overflow[3] = (int32_t)below;
    for (PaintLineBox *line = Line_First(view, c); line; line = Line_Next(view, line)) {
        Rect r = extent((int64_t)ps->line_x - left, (int64_t)ps->line_y + line->y - above, c->width + left + right,
                        (int64_t)line->height + above + below);
        if (!meets(r, *paint)) {
            ps->flags |= PAINT_RESELECT;
            continue;
        }
        ps->line_box = &line->node;
        ps->outline_pending = 0;
        ps->item_layer = nullptr;
        for (LayoutNode *item = line->first; item; item = Line_NextItem(view, item)) {
            Paint_Box(view, ps, item, paint);
            if (item == line->last)
                break;
        }
        if (ps->outline_pending)
            Paint_LineOutlines(view, paint, ps);
    }
    if (c->flags & LINES_RESELECT_AFTER)
        ps->flags |= PAINT_RESELECT;
}

void Paint_Box(LayoutView *view, PaintState *ps, LayoutNode *item, const Rect *paint)
{
    uint32_t kind = Box_Kind(item);
    ps->item = item;
    if (item == ps->select_start)
        ps->flags |= PAINT_IN_SELECTION;
    LayoutInlineBox *s = Item_InlineBox(view, item);
    ps->item_inline = ps->style_box = s ? &s->node : nullptr;
    bool outline_pass = (ps->flags & PAINT_OUTLINE_PASS) != 0;
    bool paint_it = true;
    if (has_item_layer(kind)) {
        ps->item_layer = s ? s->entry : nullptr;
        if (ps->item_layer != ps->inline_layer && !outline_pass)
            ps->flags |= PAINT_RESELECT;
    }
    if (ps->item_layer != ps->inline_layer)
        paint_it = false;

    Rect r = item_rect(item);
    r.x = clamp32((int64_t)r.x + ps->line_x);
    r.y = clamp32((int64_t)r.y + ps->line_y);
    ps->item_rect = r;

    LayoutTextBox *text_box = nullptr;
    auto *run = is_text_run(item) ? (LayoutTextRun *)item : nullptr;
    if (paint_it && run) {
        if (ps->flags & PAINT_RESELECT)
            PaintState_UpdateSelection(view, item, ps);
        text_box = text_box_of(view, item);
        int64_t start = run->start, end = (int64_t)run->start + run->length;
        if (text_box && &text_box->node == ps->select_start) {
            if (ps->select_start_offset < start)
                ps->flags |= PAINT_IN_SELECTION;
            else if (ps->select_start_offset <= end)
                ps->flags |= PAINT_IN_SELECTION | PAINT_SELECTION_START_HERE;
        }
        if (text_box && &text_box->node == ps->select_end) {
            if (ps->select_end_offset < start)
                ps->flags |= PAINT_SELECTION_ENDED;
            else if (ps->select_end_offset <= end)
                ps->flags |= PAINT_SELECTION_END_HERE;
        }
    }
    switch (kind) {
    case BOX_KIND_FLOAT_PLACEHOLDER: case BOX_KIND_POSITIONED_PLACEHOLDER: case BOX_KIND_INLINE_BLOCK_PLACEHOLDER:
        ps->flags |= PAINT_RESELECT;
        paint_it = false;
        break;
    case BOX_KIND_POSITIONED_LINK: case BOX_KIND_LINE_BREAK: case BOX_KIND_END_MARKER: case BOX_KIND_UNUSED_36:
        paint_it = false;
        break;
    default:
        break;
    }
    if (paint_it) {
        const InlineDecoration *d = decoration_of(s);
        bool hidden = d && d->visibility != CSS_KW_VISIBLE;
        if (outline_pass && (!d || d->outline.width < 1))
            hidden = true;
        // Hidden widgets, frames and plug-ins are told so by their own
        // painters; hidden text only keeps the selection state.
        if (!hidden) {
            switch (kind) {
            case BOX_KIND_TEXT_RUN: {
                int64_t length = run->length;
                if (ps->text && (int64_t)run->start + length <= ps->text_length)
                    Paint_TextRun(view, ps, ps->text + run->start, (int32_t)length);
                break;
            }
            case BOX_KIND_START_MARKER:
                Paint_InlineStart(view, ps);
                break;
            case BOX_KIND_CONTINUED_END: case BOX_KIND_CONTINUED_START:
                Paint_InlineEnd(view, ps);
                break;
            case BOX_KIND_REPLACED:
                Paint_ImageItem(view, ps, paint);
                break;
            case BOX_KIND_CONTROL:
                Paint_ControlItem(view, ps);
                break;
            case BOX_KIND_CHILD_FRAME:
                Paint_FrameItem(view, ps);
                break;
            case BOX_KIND_PLUGIN:
                Paint_PluginItem(view, ps);
                break;
            case BOX_KIND_LIST_MARKER:
                if (!outline_pass)
                    Paint_ListMarker(view, ps, paint);
                break;
            default:
                break;
            }
        }
        if (run) {
            if (ps->flags & PAINT_SELECTION_END_HERE)
                ps->flags |= PAINT_SELECTION_ENDED;
            ps->flags &= ~(PAINT_SELECTION_START_HERE | PAINT_SELECTION_END_HERE);
            bool last_run = text_box && !Box_Next(view, item);
            if (last_run && &text_box->node == ps->select_start)
                ps->flags |= PAINT_IN_SELECTION;
            if (last_run && &text_box->node == ps->select_end)
                ps->flags |= PAINT_SELECTION_ENDED;
        }
    }
    switch (kind) {
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_END_MARKER: {
        LayoutInlineBox *up = parent_inline(view, s);
        ps->item_layer = up ? up->entry : nullptr;
        break;
    }
    default:
        break;
    }
    if (item == ps->select_end)
        ps->flags |= PAINT_SELECTION_ENDED;
}

// ---- Text runs

namespace {

const DocumentTree *document_of(LayoutView *view)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    auto *doc = tree ? (const DocumentTree *)tree->document : nullptr;
    return doc && doc->text ? doc : nullptr;
}

}  // namespace

int Paint_DocumentText(LayoutView *view, PaintText *text)
{
    const DocumentTree *doc = document_of(view);
    if (!doc || doc->text_used <= 0) {
        *text = {nullptr, 0, -1};
        return 1;
    }
    *text = {Document_LockText(doc), doc->text_used, doc->charset < 0 ? CHARSET_UTF8 : doc->charset};
    return 1;
}

void Paint_ReleaseDocumentText(LayoutView *view, const PaintText *text)
{
    // Only the lock Paint_DocumentText took: while it is held the block
    // stays where the answer points.
    const DocumentTree *doc = document_of(view);
    if (doc && text->text && text->text == (const char *)doc->text->block)
        Document_UnlockText(doc);
}

// ---- Text drawn where line layout measured it
//
// Line layout fits a line from the widths of the pieces of text it
// measures one by one (words, and characters where lines may end between
// characters) and a space's width between them. A display that draws a
// whole run at once places its glyphs by its own advances, which may carry
// fractions of a pixel that each measure rounded: the run would end short
// of its box or past it, and its words would not sit where the line was
// fitted. A run is therefore drawn piece by piece, each piece from the x
// where layout's measuring put it (InlineLayout_ReplayRun): a word, with
// the space before it drawn from where that space began, lands where its
// line was fitted (within the display's own rounding of that one space),
// and nothing is drawn past the run's box.

namespace {

constexpr int32_t kMostPieces = 256;   // more pieces of one run join the last
// How far drawn text may reach past the display's measure of it: a display
// rounds what it measures to whole pixels but may draw fractional advances.
constexpr int64_t MEASURE_ROUNDING = 1;

// A run's pieces: byte offsets from the run's first byte, x and the x
// where their measured text ends from its left edge; the last piece
// reaches to the run's end. marks are offsets whose x is wanted (the ends
// of a selection), -1 for none; mark_x their x, -1 until known.
struct RunPiece {
    int32_t from, to, x, end_x;
};
struct RunPieces {
    const char *text;
    int32_t length, width;
    int32_t count;
    bool outside;               // a piece was reported outside the run: the replay is not used
    RunPiece piece[kMostPieces];
    int32_t mark[2], mark_x[2];
};

// A mark inside a measured piece lies at the width of the piece's text
// before it.
void take_piece(LayoutView *view, const LineBreaker *b, const TextPiece *p, void *context)
{
    auto *pieces = (RunPieces *)context;
    int64_t at = p->text - pieces->text;
    if (at < 0 || at + p->length > pieces->length) {
        pieces->outside = true;
        return;
    }
    int32_t from = (int32_t)at, to = from + p->length;
    for (int i = 0; i < 2; i++) {
        int32_t m = pieces->mark[i];
        if (pieces->mark_x[i] >= 0 || m < from || m > to)
            continue;
        int32_t before = m == from ? 0 : m == to ? p->width : LineBreak_Measure(view, b, p->text, m - from, p->state);
        pieces->mark_x[i] = clamp32((int64_t)p->x + before);
    }
    if (pieces->count == kMostPieces) {
        pieces->piece[kMostPieces - 1].to = to;
        pieces->piece[kMostPieces - 1].end_x = clamp32((int64_t)p->x + p->width);
        return;
    }
    pieces->piece[pieces->count++] = {from, to, p->x, clamp32((int64_t)p->x + p->width)};
}

// The pieces of the run being painted (ps->item, text and length as
// Paint_TextRun has them), with the x of marks a and z; a mark at the run's
// start or end lies at its edge. A run that cannot be replayed, or whose
// replay measured nothing (spaces only, a soft hyphen), is one piece; its
// marks are measured from its start.
void run_pieces(LayoutView *view, PaintState *ps, const char *text, int32_t length, int32_t a, int32_t z,
                RunPieces *out)
{
    out->text = text;
    out->length = length;
    out->width = ps->item_rect.width;
    out->count = 0;
    out->outside = false;
    out->mark[0] = a, out->mark[1] = z;
    for (int i = 0; i < 2; i++)
        out->mark_x[i] = out->mark[i] == 0 ? 0 : out->mark[i] >= length ? out->width : -1;
    if (!is_text_run(ps->item) || !InlineLayout_ReplayRun(view, (LayoutTextRun *)ps->item, take_piece, out) ||
        out->count == 0 || out->outside) {
        out->count = 1;
        out->piece[0] = {0, length, 0, out->width};
        DisplayFont font;
        const FontRecord *record = font_of(view, (LayoutInlineBox *)ps->item_inline, &font);
        for (int i = 0; i < 2; i++)
            if (out->mark[i] > 0 && out->mark[i] < length)
                out->mark_x[i] = measure(view, record, font, text, out->mark[i], ps->charset);
    }
    out->piece[out->count - 1].to = length;
    // A mark between pieces (in spaces) lies where the piece before it ends.
    for (int i = 0; i < 2; i++) {
        if (out->mark[i] < 0 || out->mark_x[i] >= 0)
            continue;
        out->mark_x[i] = 0;
        for (int32_t k = 0; k < out->count && out->piece[k].from < out->mark[i]; k++)
            out->mark_x[i] = out->piece[k].end_x;
    }
}

// The x of an offset that is a piece's start or end or a mark.
int32_t mark_x(const RunPieces *pieces, int32_t offset)
{
    for (int i = 0; i < 2; i++)
        if (pieces->mark[i] == offset)
            return pieces->mark_x[i];
    return offset <= 0 ? 0 : pieces->width;
}

// A control character that shows as nothing (an escape starts a charset
// shift and stays).
bool is_line_space(char c)
{
    auto b = (uint8_t)c;
    return (b < 0x20 && b != 0x1B) || b == 0x7F;
}

// Draws the run's text from offset `from` to `to` (piece boundaries or
// marks) piece by piece. A piece is drawn with the space before it, from
// where the piece before it ended (the run's start for the first), so that
// a glyph reaching left of its advance (the tail of a j) is not cut at the
// box's edge; its box reaches to where the next piece begins. With an ink
// font record the box reaches at least to the drawn text's ink: the parts
// of a selected run end at marks or at the run's box width, which the
// rounded measures of the words before them may leave a pixel or two short
// of where the last glyph is drawn; the ink ends within a pixel of the
// display's own measure of the drawn text from the box's left edge.
void draw_span(LayoutView *view, PaintState *ps, const RunPieces *pieces, int32_t from, int32_t to,
               DisplayFont font, uint32_t colour, uint32_t flags, const FontRecord *ink = nullptr)
{
    const Rect &r = ps->item_rect;
    for (int32_t i = 0; i < pieces->count; i++) {
        const RunPiece &q = pieces->piece[i];
        int32_t spaces_from = i ? pieces->piece[i - 1].to : 0, spaces_x = i ? pieces->piece[i - 1].end_x : 0;
        int32_t a = spaces_from > from ? spaces_from : from, z = q.to < to ? q.to : to;
        if (a >= z)
            continue;
        int64_t left = a == spaces_from ? spaces_x : a == q.from ? q.x : mark_x(pieces, a);
        // Other white space before the piece (spaces and line ends that
        // collapsed, spaces kept at a line end) is not drawn: the piece is
        // drawn from where it was measured.
        if (a < q.from && (q.from - a > 1 || pieces->text[a] != ' ')) {
            a = q.from;
            left = q.x;
            if (a >= z)
                continue;
        }
        // Line ends, tabs and other controls after the run's last piece
        // collapsed into the space before them: they are not drawn (in a
        // charset whose bytes below 0x80 are characters of their own).
        const bool run_end = z == pieces->length &&
                             !(Charset_Descriptor(ps->charset)->flags & CHARSET_NOT_ASCII);
        while (run_end && z > a && is_line_space(pieces->text[z - 1]))
            z--;
        if (a >= z)
            continue;
        int64_t right = z != q.to ? mark_x(pieces, z) : i + 1 < pieces->count ? pieces->piece[i + 1].x : pieces->width;
        if (ink) {
            int64_t inked = left + measure(view, ink, font, pieces->text + a, z - a, ps->charset) + MEASURE_ROUNDING;
            right = inked > right ? inked : right;
        }
        Canvas_DrawText(view->frame, ps->gc, font, pieces->text + a, z - a, ps->charset, clamp32(r.x + left), r.y,
                        clamp32(right > left ? right - left : 0), r.height, colour, flags);
    }
}

}  // namespace

uint32_t Paint_ContrastColor(uint32_t c, uint32_t b, int32_t threshold)
{
    auto luminance = [](uint32_t x) -> int32_t {
        if (x == PAINT_COLOUR_NONE)
            return 0;
        return (int32_t)((299 * ((x >> 16) & 0xff) + 587 * ((x >> 8) & 0xff) + 114 * (x & 0xff)) / 1000);
    };
    if (c == PAINT_COLOUR_NONE)
        return c;
    int32_t lc = luminance(c), lb = luminance(b);
    int32_t difference = lc > lb ? lc - lb : lb - lc;
    if (difference >= threshold)
        return c;
    return lb < 125 ? 0xffffffu : 0;
}

void Paint_TextRun(LayoutView *view, PaintState *ps, const char *text, int32_t length)
{
    auto *s = (LayoutInlineBox *)ps->item_inline;
    if (!s)
        return;
    const LayoutBox &sb = *style_box(s);
    const InlineDecoration *d = decoration_of(s);
    uint32_t b = d ? d->effective_background : 0xffffffu;
    uint32_t over = d ? d->line_colors[0] : PAINT_COLOUR_NONE;
    uint32_t through = d ? d->line_colors[1] : PAINT_COLOUR_NONE;
    int32_t threshold = contrast_threshold(view);
    const Rect &r = ps->item_rect;

    bool highlight = (sb.decoration & TEXT_HIGHLIGHTED) && !(view->flags & LAYOUT_WIDGET_FOCUS);
    uint32_t c;
    if (highlight) {
        c = 0xffffffu;
        b = 0x0000ffu;
        colour_hook(view, LS_HIGHLIGHT_HOOK, s, &c, &b);
        fill(view, ps, r, b);
    } else {
        c = sb.foreground;
        if (threshold > 0)
            c = Paint_ContrastColor(c, b, threshold);
    }
    if (blinked_off(view, sb.decoration))
        return;

    int32_t t = r.height / 24 + 1;
    auto line_colour = [&](uint32_t u) {
        if (highlight || u == sb.foreground)
            return c;
        return threshold > 0 ? Paint_ContrastColor(u, b, threshold) : u;
    };
    if (sb.line0_color != PAINT_COLOUR_NONE)
        fill(view, ps, {r.x, clamp32((int64_t)r.y + r.height - t), r.width, t}, line_colour(sb.line0_color));
    if (over != PAINT_COLOUR_NONE)
        fill(view, ps, {r.x, r.y, r.width, t}, line_colour(over));
    if ((ps->flags & PAINT_IN_SELECTION) && !(ps->flags & PAINT_SELECTION_ENDED)) {
        Paint_TextRunSelected(view, ps, text, length, c);
    } else {
        DisplayFont font;
        font_of(view, s, &font);
        RunPieces pieces;
        run_pieces(view, ps, text, length, -1, -1, &pieces);
        draw_span(view, ps, &pieces, 0, length, font, c, text_flags(format_of(view, s)));
    }
    if (through != PAINT_COLOUR_NONE)
        fill(view, ps, {r.x, clamp32((int64_t)r.y + (r.height - t) / 2), r.width, t}, line_colour(through));
}

void Paint_TextRunSelected(LayoutView *view, PaintState *ps, const char *text, int32_t length, uint32_t colour)
{
    auto *s = (LayoutInlineBox *)ps->item_inline;
    auto *run = is_text_run(ps->item) ? (LayoutTextRun *)ps->item : nullptr;
    if (!s || !run)
        return;
    int64_t o = run->start, n = length;
    int64_t start = (ps->flags & PAINT_SELECTION_START_HERE) ? ps->select_start_offset : o;
    int64_t end = (ps->flags & PAINT_SELECTION_END_HERE) ? ps->select_end_offset : o + n;
    uint32_t foreground = 0xffffffu, background = 0x800000u;
    colour_hook(view, LS_SELECTION_HOOK, s, &foreground, &background);

    struct Span {
        int64_t from, to;
        uint32_t foreground, background;
    } parts[3];
    int count = 0;
    bool selected = !(start >= o + n || end <= o || start >= end);
    int64_t from = start > o ? start : o, to = end < o + n ? end : o + n;
    if (!selected) {
        parts[count++] = {o, o + n, colour, PAINT_COLOUR_NONE};
    } else {
        if (start > o)
            parts[count++] = {o, start, colour, PAINT_COLOUR_NONE};
        parts[count++] = {from, to, foreground, background};
        if (end < o + n)
            parts[count++] = {end, o + n, colour, PAINT_COLOUR_NONE};
    }
    DisplayFont font;
    const FontRecord *record = font_of(view, s, &font);
    uint32_t flags = text_flags(format_of(view, s));
    // The parts lie where line layout measured their text: the selected
    // part's background from where its first byte was measured to where its
    // last ends, then the text of every part.
    RunPieces pieces;
    run_pieces(view, ps, text, length, selected ? (int32_t)(from - o) : -1, selected ? (int32_t)(to - o) : -1,
               &pieces);
    if (selected) {
        const Rect &r = ps->item_rect;
        int32_t left = mark_x(&pieces, (int32_t)(from - o)), right = mark_x(&pieces, (int32_t)(to - o));
        fill(view, ps, extent((int64_t)r.x + left, r.y, (int64_t)right - left, r.height), background);
    }
    for (int i = 0; i < count; i++)
        draw_span(view, ps, &pieces, (int32_t)(parts[i].from - o), (int32_t)(parts[i].to - o), font,
                  parts[i].foreground, flags, record);
}

// ---- Inline elements

void Paint_InlineStart(LayoutView *view, PaintState *ps)
{
    auto *s = (LayoutInlineBox *)ps->item_inline;
    if (!decoration_of(s))
        return;
    const InlineFormat &f = format_of(view, s);
    Rect outer = ps->item_rect;
    outer.x = clamp32((int64_t)outer.x + f.margins[SIDE_LEFT]);
    outer.width = clamp32((int64_t)outer.width - f.margins[SIDE_LEFT]);
    Rect inner = {clamp32((int64_t)outer.x + f.borders[SIDE_LEFT]), clamp32((int64_t)outer.y + f.borders[SIDE_TOP]),
                  clamp32((int64_t)outer.width - f.borders[SIDE_LEFT]),
                  clamp32((int64_t)outer.height - f.borders[SIDE_TOP] - f.borders[SIDE_BOTTOM])};
    // Whether the element ends on this line walks its items: only asked
    // when a right border makes it count.
    if (f.borders[SIDE_RIGHT] != 0 && ends_on_line(view, ps, ps->item))
        inner.width = clamp32((int64_t)inner.width - f.borders[SIDE_RIGHT]);
    Paint_InlineFragment(view, ps, &outer, &inner, 1);
}

void Paint_InlineEnd(LayoutView *view, PaintState *ps)
{
    auto *s = (LayoutInlineBox *)ps->item_inline;
    if (!decoration_of(s))
        return;
    const InlineFormat &f = format_of(view, s);
    bool end = Box_Kind(ps->item) == BOX_KIND_CONTINUED_END;
    Rect outer = ps->item_rect;
    if (end)
        outer.width = clamp32((int64_t)outer.width - f.margins[SIDE_RIGHT]);
    Rect inner = {outer.x, clamp32((int64_t)outer.y + f.borders[SIDE_TOP]), outer.width,
                  clamp32((int64_t)outer.height - f.borders[SIDE_TOP] - f.borders[SIDE_BOTTOM])};
    if (end)
        inner.width = clamp32((int64_t)inner.width - f.borders[SIDE_RIGHT]);
    Paint_InlineFragment(view, ps, &outer, &inner, 0);
}

void Paint_InlineFragments(LayoutView *view, PaintState *ps, const Rect *outer, const Rect *inner,
                           const int32_t *cuts, int32_t cut_count, int first)
{
    int64_t left = outer->x, right = (int64_t)outer->x + outer->width;
    int64_t inner_right = (int64_t)inner->x + inner->width;
    int64_t from = left;
    for (int32_t i = 0; i <= cut_count; i++) {
        int64_t to = i < cut_count ? left + cuts[2 * i] : right;
        Rect po = extent(from, outer->y, to - from, outer->height);
        int64_t in_from = i == 0 ? inner->x : from, in_to = i == cut_count ? inner_right : to;
        Rect pi = extent(in_from, inner->y, in_to - in_from, inner->height);
        Paint_InlineFragment(view, ps, &po, &pi, first && i == 0);
        if (i < cut_count)
            from = left + cuts[2 * i + 1];
    }
}

void Paint_InlineFragment(LayoutView *view, PaintState *ps, const Rect *outer, const Rect *inner, int first)
{
    const InlineDecoration *d = decoration_of((LayoutInlineBox *)ps->item_inline);
    if (!d)
        return;
    if (ps->flags & PAINT_OUTLINE_PASS) {
        Paint_Outline(view, ps->gc, outer, d->outline.width, d->outline.color, d->outline.style, d->outline.offset);
        return;
    }
    fill(view, ps, *outer, d->background.color);
    // An image that repeats across shows on every piece; any other only on
    // the element's first piece.
    uint32_t repeat = d->background.repeat;
    if (d->background.image && (first || repeat == CSS_KW_REPEAT || repeat == CSS_KW_REPEAT_X))
        Paint_BackgroundImage(view, ps->gc, outer, inner, &d->background);
    if (std::memcmp(outer, inner, sizeof *outer) != 0)
        Canvas_DrawInRect(view->frame, ps->gc, outer, inner, d->border_colors, d->border_styles);
    if (d->outline.width > 0)
        ps->outline_pending = 1;
}

// ---- The outline pass

void Paint_LineOutlines(LayoutView *view, const Rect *paint, PaintState *ps)
{
    auto *line = (PaintLineBox *)ps->line_box;
    if (!line)
        return;
    ps->flags |= PAINT_OUTLINE_PASS;
    LayoutNode *open = nullptr, *latest_end = nullptr, *latest_continued = nullptr;
    int32_t depth = 0, ends = 0, continued = 0;
    auto close_open = [&]() {
        Paint_Box(view, ps, open, paint);
        depth--;
        open = start_marker(parent_inline(view, Item_InlineBox(view, open)));
    };
    for (LayoutNode *item = line->first; item; item = Line_NextItem(view, item)) {
        switch (Box_Kind(item)) {
        case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
            Paint_Box(view, ps, item, paint);
            break;
        case BOX_KIND_START_MARKER: {
            LayoutInlineBox *p = parent_inline(view, Item_InlineBox(view, item));
            while (depth > ends + continued && open && Item_InlineBox(view, open) != p) {
                Paint_Box(view, ps, open, paint);
                depth--;
                open = start_marker(p);
            }
            open = item;
            depth++;
            break;
        }
        case BOX_KIND_END_MARKER: {
            LayoutInlineBox *e = Item_InlineBox(view, item);
            while (depth > ends + continued && open && Item_InlineBox(view, open) != e)
                close_open();
            if (depth > ends + continued && open) {
                close_open();
            } else if (latest_end) {
                Paint_Box(view, ps, latest_end, paint);
                ends--;
                LayoutNode *before = prev_item(view, latest_end);
                latest_end = kind_of(before) == BOX_KIND_CONTINUED_END && before != latest_continued ? before
                                                                                                     : nullptr;
                depth--;
            }
            break;
        }
        case BOX_KIND_CONTINUED_END:
            depth++;
            ends++;
            latest_end = item;
            break;
        case BOX_KIND_CONTINUED_START:
            depth++;
            continued++;
            latest_continued = item;
            break;
        default:
            break;
        }
        if (item == line->last)
            break;
    }
    // Elements that go on to the next line, innermost first.
    for (int32_t remaining = depth - continued; remaining > 0 && open; remaining--)
        close_open();
    if (latest_continued) {
        for (LayoutNode *item = latest_continued; item; item = prev_item(view, item)) {
            Paint_Box(view, ps, item, paint);
            if (item == line->first)
                break;
        }
    }
    ps->flags &= ~PAINT_OUTLINE_PASS;
}

Rect Paint_ItemRect(const LayoutNode *item) { return item_rect(item); }

LayoutNode *Paint_ItemLayerAfter(LayoutView *view, LayoutNode *item, LayoutNode *current)
{
    switch (Box_Kind(item)) {
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_END_MARKER: {
        LayoutInlineBox *up = parent_inline(view, Item_InlineBox(view, item));
        return up ? up->entry : nullptr;
    }
    default:
        return current;
    }
}

bool Paint_ItemSetsLayer(uint32_t kind) { return has_item_layer(kind); }

bool Paint_InlineShown(LayoutInlineBox *box)
{
    const InlineDecoration *d = decoration_of(box);
    return !d || d->visibility == CSS_KW_VISIBLE;
}
