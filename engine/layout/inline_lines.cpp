// inline_lines.cpp: cutting a line container's items into lines.
//
// Each line is filled against the free width of the float band at its
// top, filled again when a float was placed on it (from that float on
// while what stands before it still fits), when it is too wide and a band
// further down is wider, when a float that begins below its top reaches
// into its height (then against the width free over all of it), or
// (small-screen mode) with emergency wrap; then the run it ends in is
// split, the trailing space dropped, the elements it begins inside get
// continuation items and the line builder makes its line box. A timed
// walk stops after a line once its time is spent, and at the content's
// end while the document still loads; the view's line state keeps where
// the container resumes.
#include "engine/layout/inline_layout.h"

#include <algorithm>

#include "engine/base/css_names.h"
#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/block_flow.h"
#include "engine/layout/inline_metrics.h"
#include "engine/layout/line_boxes.h"
#include "engine/markup/document_tree.h"

namespace {

const int32_t kUnbounded = 0x7fffffff;
const uint32_t kClearNone = 95, kClearBoth = 21;
const uint32_t kAlignRight = 116, kAlignRightHint = 185, kAlignCenter = 25, kAlignCenterHint = 182;

// The view's line state words of a suspended container.
enum {
    W_ITEM, W_MODES, W_LEFT, W_RIGHT, W_WIDEST, W_WIDTH, W_TOP, W_BOTTOM, W_SPACING, W_CONTAINER,
};
static_assert(W_CONTAINER < 10, "the line state has ten words");
enum : uint32_t { MODE_WRAPPED = 1, MODE_NO_WRAP = 2, MODE_ELEMENT_PENDING = 4, MODE_EMERGENCY = 8 };

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

bool is_atomic(uint32_t kind)
{
    return kind == BOX_KIND_CHILD_FRAME || (kind >= BOX_KIND_REPLACED && kind <= BOX_KIND_PLUGIN) ||
           kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER;
}

// The first item of a container in line order.
LayoutNode *first_item(LayoutView *view, LayoutLineContainer *c)
{
    LayoutNode *first = Box_FirstChild(view, c);
    while (first && Box_Kind(first) == BOX_KIND_TEXT) {
        LayoutNode *run = Box_FirstChild(view, first);
        if (run)
            return run;
        first = Box_Next(view, first);
    }
    return first;
}

LayoutNode *resolve_text(LayoutView *view, LayoutNode *item)
{
    if (item && Box_Kind(item) == BOX_KIND_TEXT)
        return Box_LastChild(view, item);
    return item;
}

InlineViewOptions options_of(LayoutView *view)
{
    InlineViewOptions o = {};
    if (InlineLayout_ViewOptions)
        InlineLayout_ViewOptions(view, &o);
    return o;
}

// The marker gap: capped, never negative, scaled by the zoom when zoom applies.
int32_t marker_gap(LayoutView *view, const InlineViewOptions &o)
{
    int64_t gap = o.marker_gap;
    if ((o.context_options & INLINE_OPTION_CAP_MARKER_GAP) && gap > o.marker_gap_limit)
        gap = o.marker_gap_limit;
    if (gap < 0)
        gap = 0;
    if ((o.view_mode & VIEW_MODE_ZOOM) && gap) {
        int32_t zoom = view->frame ? view->frame->settings[WS_ZOOM] : 256;
        gap = gap * zoom / 256;
        if (gap < 1)
            gap = 1;
    }
    return clamp32(gap);
}

// Frees a node (and what hangs under it).
void free_node(LayoutView *view, LayoutNode *node) { NodeHeap_FreeSubtree(Layout_Heap(view), node); }

// The items of a line from first to last, in line order.
template <typename Fn> void for_line(LayoutView *view, LayoutNode *first, LayoutNode *last, Fn fn)
{
    for (LayoutNode *it = first; it; it = InlineLayout_NextItem(view, it)) {
        fn(it);
        if (it == last)
            break;
    }
}

// The element a line's first element-bearing item opens into: its own
// element for the items inside one (an end marker ends its element here),
// the enclosing one for an element's own item (a start marker, an atomic
// item).
LayoutInlineBox *innermost_element(LayoutView *view, LayoutNode *first, LayoutNode *last)
{
    LayoutInlineBox *found = nullptr;
    bool done = false;
    for_line(view, first, last, [&](LayoutNode *it) {
        if (done)
            return;
        uint32_t k = Box_Kind(it);
        if (k != BOX_KIND_TEXT_RUN && k != BOX_KIND_START_MARKER && k != BOX_KIND_END_MARKER &&
            k != BOX_KIND_LINE_BREAK && !is_atomic(k))
            return;
        done = true;
        LayoutInlineBox *box = InlineItem_Context(view, it);
        if (box && box->item == it) {   // the element's own item: it opens here
            LayoutNode *outer = Box_Parent(view, &box->node);
            box = outer && Box_Kind(outer) == BOX_KIND_INLINE ? (LayoutInlineBox *)outer : nullptr;
        }
        found = box;
    });
    return found && found->item ? found : nullptr;
}

// The inline record of the element a line that starts at item begins
// inside (the container's parent's record at the top level).
const InlineFormat *line_context(LayoutView *view, LayoutNode *item, const InlineFormat *top)
{
    LayoutInlineBox *box = InlineItem_Context(view, item);
    if (box && box->item == item) {
        LayoutNode *outer = Box_Parent(view, &box->node);
        box = outer && Box_Kind(outer) == BOX_KIND_INLINE ? (LayoutInlineBox *)outer : nullptr;
    }
    return box && box->item ? InlineLayout_Format(view, &box->node) : top;
}

// Whether an element's fragment on a line paints nothing of its own and
// stands where its content puts it: no background, outline or vertical
// edges, shown, aligned on its parent's baseline, in no relative layer.
bool plain_fragment(LayoutView *view, LayoutInlineBox *box)
{
    const InlineFormat *f = InlineLayout_Format(view, &box->node);
    if (box->entry || f->vertical_align == VALIGN_TOP || f->vertical_align == VALIGN_BOTTOM ||
        f->borders[SIDE_TOP] || f->borders[SIDE_BOTTOM] || f->paddings[SIDE_TOP] || f->paddings[SIDE_BOTTOM])
        return false;
    const LayoutBox *style = Box_StyleBox(&box->node);
    const ComputedRecord *r = style ? style->records[COMPUTED_INLINE_DECORATION] : nullptr;
    if (!r)
        return true;
    const InlineDecoration &d = r->inline_decoration;
    return d.visibility == CSS_KW_VISIBLE && d.background.color == STYLE_TRANSPARENT && !d.background.image &&
           d.outline.width < 1;
}

// Whether an element that spans a line whole needs no item there: the
// element inside it whose item the line keeps spans the line whole too and
// has a fragment of the same place and size that shows the same (both
// plain, with the same line-height box and content area), so the outer
// fragment would add nothing to what is drawn, measured or hit. Lines
// deep inside many such elements then cost no more than shallow ones.
bool same_fragment(LayoutView *view, LayoutInlineBox *outer, LayoutInlineBox *kept)
{
    if (!plain_fragment(view, outer) || !plain_fragment(view, kept))
        return false;
    const InlineFormat *o = InlineLayout_Format(view, &outer->node), *k = InlineLayout_Format(view, &kept->node);
    return o->baseline_shift == k->baseline_shift && o->line_height == k->line_height && o->ascent == k->ascent &&
           o->descent == k->descent;
}

LayoutInlineItem *new_continued_start(LayoutView *view, LayoutInlineBox *e, bool strict)
{
    LayoutInlineItem *item = Box_NewInlineItem(view, BOX_KIND_CONTINUED_START, &e->node);
    if (!item)
        return nullptr;
    item->y = BOX_NOT_PLACED;
    const InlineFormat *f = InlineLayout_Format(view, &e->node);
    int64_t h = (int64_t)f->borders[SIDE_TOP] + f->paddings[SIDE_TOP] + f->borders[SIDE_BOTTOM] + f->paddings[SIDE_BOTTOM];
    if (h >= 1 || strict)
        h += (int64_t)f->ascent + f->descent;
    item->words[1] = clamp32(h);
    return item;
}

LayoutInlineItem *new_continued_end(LayoutView *view, LayoutInlineBox *e, LayoutNode *end)
{
    LayoutInlineItem *item = Box_NewInlineItem(view, BOX_KIND_CONTINUED_END, &e->node);
    if (!item)
        return nullptr;
    item->y = BOX_NOT_PLACED;
    item->end = end;
    ((LayoutInlineItem *)end)->limit = 0;
    return item;
}

// The last line of the container that holds item (the line before the one
// being made) and its innermost continued-start item, or null.
LayoutNode *innermost_continued_start(LayoutView *view, LayoutNode *item, LayoutLineBox **line)
{
    LayoutNode *c = Box_Parent(view, item);
    if (c && Box_Kind(c) == BOX_KIND_TEXT)
        c = Box_Parent(view, c);
    if (!c || Box_Kind(c) != BOX_KIND_LINE_CONTAINER || !((LayoutLineContainer *)c)->lines)
        return nullptr;
    LayoutNode *last = Box_LastChild(view, ((LayoutLineContainer *)c)->lines);
    if (!last || Box_Kind(last) != BOX_KIND_LINE_BOX)
        return nullptr;
    auto *before = (LayoutLineBox *)last;
    LayoutNode *found = nullptr;
    for (LayoutNode *it = before->first; it && Box_Kind(it) == BOX_KIND_CONTINUED_START;
         it = InlineLayout_NextItem(view, it)) {
        found = it;
        if (it == before->last)
            break;
    }
    *line = before;
    return found;
}

}  // namespace

// ---- Line list

LayoutLineBox *InlineLayout_FirstLine(LayoutView *view, LayoutLineContainer *container)
{
    return container->lines ? (LayoutLineBox *)Box_FirstChild(view, container->lines) : nullptr;
}

LayoutLineBox *InlineLayout_NextLine(LayoutView *view, LayoutLineBox *line)
{
    return line ? (LayoutLineBox *)Box_Next(view, line) : nullptr;
}

// ---- Reset and start point

void InlineLayout_ResetLines(LayoutView *view, LayoutLineContainer *container)
{
    LayoutTree *tree = Layout_Tree(view);
    if (tree->line_state.line_words[W_CONTAINER] == (intptr_t)container)
        tree->line_state.line_words[W_ITEM] = tree->line_state.line_words[W_CONTAINER] = 0;
    if (!(container->flags & LINES_BUILT))
        return;
    container->flags &= ~(LINES_BUILT | LINES_LAST_EMPTY);
    for (LayoutNode *n = Box_FirstChild(view, container); n;) {
        LayoutNode *next = Box_Next(view, n);
        switch (Box_Kind(n)) {
        case BOX_KIND_START_MARKER: {
            auto *m = (LayoutInlineItem *)n;
            while (LayoutNode *child = Box_FirstChild(view, n))
                free_node(view, child);
            m->y = BOX_NOT_PLACED;
            m->limit = BOX_NOT_PLACED;
            break;
        }
        case BOX_KIND_END_MARKER:
            ((LayoutInlineItem *)n)->y = BOX_NOT_PLACED;
            ((LayoutInlineItem *)n)->limit = INT32_MAX;
            break;
        case BOX_KIND_CONTINUED_END:
        case BOX_KIND_CONTINUED_START:
            free_node(view, n);
            break;
        case BOX_KIND_LINE_BREAK:
            ((LayoutLineBreak *)n)->zero &= (uint16_t)~LINE_BREAK_CONSUMED;
            break;
        case BOX_KIND_CHILD_FRAME:
        case BOX_KIND_REPLACED:
        case BOX_KIND_CONTROL:
        case BOX_KIND_PLUGIN:
            ((LayoutInlineItem *)n)->y = BOX_NOT_PLACED;
            break;
        case BOX_KIND_FLOAT_PLACEHOLDER:
            ((LayoutFloatPlaceholder *)n)->zero &= ~FLOAT_PLACED;
            break;
        case BOX_KIND_TEXT: {
            auto *text = (LayoutTextBox *)n;
            LayoutNode *last = Box_LastChild(view, n);
            while (LayoutNode *child = Box_FirstChild(view, n)) {
                if (child == last)
                    break;
                free_node(view, child);
            }
            if (last && Box_Kind(last) == BOX_KIND_TEXT_RUN) {
                auto *run = (LayoutTextRun *)last;
                run->start = text->start;
                run->length = text->length;
                run->y = BOX_NOT_PLACED;
                TextRun_X(run) = 0;
                TextRun_Width(run) = 0;
            } else if (last) {
                free_node(view, last);
            }
            break;
        }
        default:
            break;
        }
        n = next;
    }
    if (container->lines)
        while (LayoutNode *line = Box_LastChild(view, container->lines))
            free_node(view, line);
}

void InlineLayout_StartPoint(LayoutView *view, LayoutLineContainer *container, LayoutNode **first, int32_t *top)
{
    LayoutNode *last = container->lines ? Box_LastChild(view, container->lines) : nullptr;
    if (last) {
        auto *line = (LayoutLineBox *)last;
        *first = resolve_text(view, (LayoutNode *)Layout_Tree(view)->line_state.line_words[W_ITEM]);
        *top = clamp32((int64_t)line->y + line->height);
        return;
    }
    *first = first_item(view, container);
    *top = 0;
}

// ---- Splitting, trailing space, continuation items

int InlineLayout_SplitRun(LayoutView *view, LineBreaker *b)
{
    LayoutNode *box = b->break_box;
    if (!box || Box_Kind(box) != BOX_KIND_TEXT_RUN)
        return 1;
    auto *run = (LayoutTextRun *)box;
    int64_t start = run->start, end = (int64_t)run->start + run->length;
    int64_t cut = (int64_t)b->break_offset + (b->break_kind == BREAK_AT_DROPPED ? 1 : 0);
    if (cut < end) {
        LayoutNode *text = Box_Parent(view, box);
        auto *rest = (LayoutTextRun *)Box_NewNode(view, BOX_KIND_TEXT_RUN, 0);
        if (!rest)
            return 0;
        rest->start = (uint32_t)std::max(cut, start);
        rest->length = (uint32_t)(end - (int64_t)rest->start);
        rest->y = BOX_NOT_PLACED;
        NodeHeap_InsertBefore(Layout_Heap(view), text, nullptr, rest);
        TextRun_Width(run) = std::max(0, clamp32((int64_t)b->line_width - TextRun_X(run)));
    }
    if (b->break_offset >= start && b->break_offset <= end)
        run->length = (uint32_t)(b->break_offset - start);
    return 1;
}

void InlineLayout_DropTrailingSpace(LayoutView *view, LineBreaker *b, InlineLine *line)
{
    const LineOpportunity &o = b->break_last;
    if (!o.box || Box_Kind(o.box) != BOX_KIND_TEXT_RUN || o.trailing_width <= 0)
        return;
    auto *run = (LayoutTextRun *)o.box;
    int32_t w = o.space_width;
    if (o.offset >= (int32_t)run->start && o.offset < (int32_t)(run->start + run->length))
        run->length = (uint32_t)(o.offset - (int32_t)run->start);
    TextRun_Width(run) = std::max(0, clamp32((int64_t)TextRun_Width(run) - w));
    bool after = false;
    for_line(view, line->first, line->last, [&](LayoutNode *it) {
        if (after) {
            uint32_t k = Box_Kind(it);
            if (k == BOX_KIND_TEXT_RUN || k == BOX_KIND_START_MARKER || k == BOX_KIND_END_MARKER ||
                k == BOX_KIND_POSITIONED_PLACEHOLDER)
                InlineItem_SetX(it, clamp32((int64_t)InlineItem_X(it) - w));
        }
        if (it == o.box)
            after = true;
    });
    line->width = std::max(0, clamp32((int64_t)line->width - w));
    b->line_width = line->width;
}

int InlineLayout_ReopenElements(LayoutView *view, InlineLine *line, LayoutNode *start)
{
    line->continued_starts = line->continued_ends = 0;
    LayoutInlineBox *inner = innermost_element(view, start, line->last);
    const bool strict = (options_of(view).view_flags & INLINE_VIEW_STRICT_LINE_HEIGHT) != 0;
    NodeHeap *heap = Layout_Heap(view);
    // The end markers on this line carry a mark while the line is looked at.
    for_line(view, start, line->last, [&](LayoutNode *it) {
        if (Box_Kind(it) == BOX_KIND_END_MARKER)
            ((LayoutInlineItem *)it)->layout[3] = (intptr_t)line;
    });
    auto on_line = [&](LayoutNode *end) {
        return end && Box_Kind(end) == BOX_KIND_END_MARKER && ((LayoutInlineItem *)end)->layout[3] == (intptr_t)line;
    };
    LayoutNode *first = start;
    int ok = 1;
    auto add = [&](LayoutInlineBox *e, LayoutNode *end) {
        LayoutInlineItem *item = end ? new_continued_end(view, e, end) : new_continued_start(view, e, strict);
        if (!item) {
            ok = 0;
            return;
        }
        (end ? line->continued_ends : line->continued_starts)++;
        NodeHeap_InsertBefore(heap, Box_Parent(view, first), first, item);
        first = &item->node;
    };
    // The line before in the container and the innermost element it gave a
    // continued-start item (the item next to its first content).
    LayoutLineBox *before_line = nullptr;
    LayoutNode *before_item = innermost_continued_start(view, start, &before_line);
    LayoutNode *before = before_item ? ((LayoutInlineItem *)before_item)->inline_box : nullptr;
    bool looking = true;
    LayoutInlineBox *kept = nullptr;   // the innermost element given a continued-start item
    for (LayoutInlineBox *e = inner; e && e->item && ok;) {
        LayoutNode *start_marker = e->item;
        LayoutNode *end = Box_Kind(start_marker) == BOX_KIND_START_MARKER ? ((LayoutInlineItem *)start_marker)->end
                                                                           : nullptr;
        bool found = looking && on_line(end);
        looking = found;
        bool skipped = !found && kept && same_fragment(view, e, kept);
        if (!skipped)
            add(e, found ? end : nullptr);
        if (!found && &e->node == before) {
            // The line before spans this element and every one around it
            // too, and decided alike for those (it kept this one innermost;
            // here it is kept or stands for one kept that shows the same):
            // its items for them are copied.
            for (LayoutNode *c = InlineLayout_PrevItem(view, before_item);
                 ok && c && Box_Kind(c) == BOX_KIND_CONTINUED_START; c = InlineLayout_PrevItem(view, c)) {
                add((LayoutInlineBox *)((LayoutInlineItem *)c)->inline_box, nullptr);
                if (c == before_line->first)
                    break;
            }
            break;
        }
        if (!found && !skipped)
            kept = e;
        LayoutNode *outer = Box_Parent(view, &e->node);
        e = outer && Box_Kind(outer) == BOX_KIND_INLINE ? (LayoutInlineBox *)outer : nullptr;
    }
    line->first = first;
    // The fragment of each element starting on the line reaches to its end
    // marker's border edge, or to the line's end.
    for_line(view, line->first, line->last, [&](LayoutNode *it) {
        if (Box_Kind(it) != BOX_KIND_START_MARKER)
            return;
        auto *m = (LayoutInlineItem *)it;
        if (on_line(m->end)) {
            const InlineFormat *f = InlineLayout_Format(view, m->inline_box);
            m->limit = clamp32((int64_t)InlineItem_X(m->end) + f->borders[SIDE_RIGHT] + f->paddings[SIDE_RIGHT]);
        } else {
            m->limit = line->width;
        }
    });
    for_line(view, line->first, line->last, [&](LayoutNode *it) {
        if (Box_Kind(it) == BOX_KIND_END_MARKER)
            ((LayoutInlineItem *)it)->layout[3] = 0;
    });
    return ok;
}

// ---- Lines

namespace {

// The part of preparing a breaker that decides how text is cut and
// measured: charset, modes and white-space of the container's element,
// spacing, and the document text locked. Null when the view has no
// document; else the container's format.
const InlineFormat *configure_breaker(LayoutView *view, LayoutLineContainer *c, LineBreaker *b, int measuring,
                                      const InlineViewOptions &o)
{
    auto *doc = (DocumentTree *)Layout_Tree(view)->document;
    if (!doc)
        return nullptr;
    const InlineFormat *pf = InlineLayout_Format(view, Box_Parent(view, &c->node));
    LineBreak_Configure(b, doc->charset < 0 ? CHARSET_UTF8 : doc->charset, o.view_mode, pf->white_space,
                        measuring);
    b->text_base = Document_LockText(doc);
    b->letter_spacing = pf->letter_spacing;
    b->word_spacing = pf->word_spacing;
    return pf;
}

}  // namespace

int InlineLayout_PrepareBreaker(LayoutView *view, LayoutLineContainer *c, LineBreaker *b, int measuring)
{
    InlineViewOptions o = options_of(view);
    const InlineFormat *pf = configure_breaker(view, c, b, measuring, o);
    if (!pf)
        return 0;
    // The container's block flow and parent; its place in the flow only
    // when the flow holds a float (else when one is placed).
    LayoutBlockFlow *flow = Layout_BlockFlowOf(view, &c->node);
    LayoutNode *parent = Box_Parent(view, &c->node);
    auto *parent_box = parent && Box_Kind(parent) == BOX_KIND_ELEMENT ? (LayoutElementBox *)parent : nullptr;
    if (parent_box) {
        BoxInsets in;
        Box_Insets(view, parent_box, &in);
        b->inset_left = in.left;
        b->inset_right = in.right;
    }
    b->marker_gap = marker_gap(view, o);
    if ((o.view_flags & INLINE_VIEW_STRICT_LINE_HEIGHT) && !(c->flags & LINES_CONTENT_COMPLETE)) {
        b->strut_top = pf->baseline_shift;
        b->strut_bottom = clamp32((int64_t)pf->baseline_shift + pf->line_height);
    } else {
        b->strut_top = 0x7fffffff;
        b->strut_bottom = (int32_t)0x80000000;
    }
    b->shrink_to_fit = c->width < 0;
    b->container_width = b->shrink_to_fit ? kUnbounded : c->width;
    b->direction = pf->direction;
    b->flow = flow ? &flow->node : nullptr;
    b->container = &c->node;
    b->container_x = b->container_y = 0;
    b->origin_pending = 1;
    if (!InlineLayout_FlowWithoutFloats(view, b->flow))
        InlineLayout_KnowOrigin(view, b);
    return 1;
}

void InlineLayout_KnowOrigin(LayoutView *view, LineBreaker *b)
{
    if (!b->origin_pending || !b->container)
        return;
    int32_t x = 0, y = 0;
    Layout_OffsetToBlock(view, b->container, &x, &y);
    b->container_x = x;
    b->container_y = y;
    b->origin_pending = 0;
}

bool InlineLayout_FlowWithoutFloats(LayoutView *view, const LayoutNode *flow)
{
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
        return true;
    LayoutFloatBand *band = FloatBands_First(view, (const LayoutBlockFlow *)flow);
    int32_t bottom;
    return !band || (!FloatBand_Bottom(view, band, &bottom) && band->flags == 0 &&
                     band->left == BAND_UNBOUNDED_LEFT && band->right == BAND_UNBOUNDED_RIGHT);
}

void InlineLayout_FinishBreaker(LayoutView *view, LineBreaker *b)
{
    auto *doc = (DocumentTree *)Layout_Tree(view)->document;
    if (doc && b->text_base)
        Document_UnlockText(doc);
    b->text_base = nullptr;
}

int InlineLayout_ReplayRun(LayoutView *view, LayoutTextRun *run, TextPieceFn fn, void *context)
{
    LayoutNode *text = Box_Parent(view, &run->node);
    LayoutNode *c = text && Box_Kind(text) == BOX_KIND_TEXT ? Box_Parent(view, text) : nullptr;
    if (!c || Box_Kind(c) != BOX_KIND_LINE_CONTAINER)
        return 0;
    InlineViewOptions o = options_of(view);
    LineBreaker b = {};
    if (!configure_breaker(view, (LayoutLineContainer *)c, &b, 0, o))
        return 0;
    // No wrap follows the run's element as it did when the line was filled
    // (small-screen mode keeps the container's); then nothing is changed.
    const ComputedRecord *record = LineBreak_InlineRecord(view, ((LayoutTextBox *)text)->inline_box);
    if (record && !b.small_screen)
        b.no_wrap = !WhiteSpace_Wraps(record->inline_format.white_space);
    b.measuring = 1;
    b.available_width = kUnbounded;
    LineBreak_BeginLine(&b, 0);
    // The run begins with text that counts (spaces that took no room were
    // cut off its start): whatever came before, nothing is skipped.
    b.cls = BREAK_CLASS_ITEM;
    b.skip_spaces = 0;
    b.current_run = run;
    b.on_piece = fn;
    b.piece_context = context;
    LineBreak_ScanRun(view, &b);
    InlineLayout_FinishBreaker(view, &b);
    return 1;
}

namespace {

// One pass over a container's items: the breaker, what stays fixed for the
// container, and what the lines gather as they are built.
struct LinesPass {
    LayoutView *view;
    LayoutLineContainer *c;
    WalkRecord *walk;
    bool timed;                    // the walk has a time budget
    bool resuming;                 // the container goes on where a timed walk stopped
    uint32_t started;              // the tick count when the lines began
    InlineViewOptions o;
    LineBreaker b;
    LayoutBlockFlow *flow;
    const InlineFormat *pf;        // the container's own format
    int32_t width;                 // its width, or unbounded when it shrinks to fit
    int32_t viewport_width;
    uint32_t text_align;
    bool force_wrap;               // small screen with word or punctuation rules
    bool top_layer;
    uint8_t container_no_wrap;
    // Gathered over the lines.
    int32_t top;                   // the next line's top, in the container
    int32_t indent;                // the first line's text indent
    int64_t min_left, max_right, widest;
    bool wrapped;                  // the last line ended by wrapping
    CharsetDecoderState line_state;
};

// What a line's fill starts from: filling it again restarts here.
struct LineStart {
    uint8_t element_pending, no_wrap;
    int32_t letter_spacing, word_spacing;
};

// A container without items: no lines, no height.
void no_lines(LayoutView *view, LayoutLineContainer *c, WalkRecord *walk)
{
    LayerWalkState &state = Layout_Tree(view)->line_state;
    InlineLayout_ResetLines(view, c);
    c->flags |= LINES_BUILT;
    state.line_words[W_ITEM] = state.line_words[W_CONTAINER] = 0;
    c->height = 0;
    walk->left = walk->right = c->x;
    walk->top = c->y;
    walk->bottom = c->y;
}

// Where a suspended container stopped: its next item and top and what the
// lines had gathered (the breaker's modes are restored once it is
// prepared, by resume_modes).
LayoutNode *resume_point(LinesPass &p)
{
    const intptr_t *words = Layout_Tree(p.view)->line_state.line_words;
    LayoutNode *item;
    InlineLayout_StartPoint(p.view, p.c, &item, &p.top);
    p.min_left = words[W_LEFT];
    p.max_right = words[W_RIGHT];
    p.widest = words[W_WIDEST];
    p.walk->top = (int32_t)words[W_TOP];
    p.walk->bottom = (int32_t)words[W_BOTTOM];
    return item;
}

// Before a band look-up: the container's place in its flow once the flow
// holds a float (until then every look-up answers alike without it).
void settle_origin(LinesPass &p)
{
    if (p.b.origin_pending && !InlineLayout_FlowWithoutFloats(p.view, p.flow ? &p.flow->node : nullptr))
        InlineLayout_KnowOrigin(p.view, &p.b);
}

void resume_modes(LinesPass &p)
{
    settle_origin(p);
    LineBreaker &b = p.b;
    const intptr_t *words = Layout_Tree(p.view)->line_state.line_words;
    const uint32_t modes = (uint32_t)words[W_MODES] & 0xff;
    const uint32_t pending_clear = (uint32_t)(words[W_MODES] >> 8);
    b.line_ended = (modes & MODE_WRAPPED) ? 1 : 0;
    b.no_wrap = (modes & MODE_NO_WRAP) ? 1 : 0;
    b.element_pending = (modes & MODE_ELEMENT_PENDING) ? 1 : 0;
    b.emergency_wrap = (modes & MODE_EMERGENCY) ? 1 : 0;
    b.letter_spacing = (int32_t)(words[W_SPACING] & 0xffffffff);
    b.word_spacing = (int32_t)(words[W_SPACING] >> 32);
    if (pending_clear != kClearNone && p.flow)
        p.top = clamp32((int64_t)p.top + FloatBands_Clearance(p.view, p.flow, clamp32((int64_t)p.b.container_y + p.top),
                                                              pending_clear));
}

// Keeps where the container stopped, for resume_point and resume_modes.
void suspend_at(LinesPass &p, LayoutNode *item)
{
    LayerWalkState &state = Layout_Tree(p.view)->line_state;
    const LineBreaker &b = p.b;
    state.line_words[W_ITEM] = (intptr_t)item;
    state.line_words[W_CONTAINER] = (intptr_t)p.c;
    uint32_t m = 0;
    if (p.wrapped)
        m |= MODE_WRAPPED;
    if (b.no_wrap)
        m |= MODE_NO_WRAP;
    if (b.element_pending)
        m |= MODE_ELEMENT_PENDING;
    if (b.emergency_wrap)
        m |= MODE_EMERGENCY;
    state.line_words[W_MODES] = (intptr_t)m | ((intptr_t)kClearNone << 8);
    state.line_words[W_LEFT] = (intptr_t)p.min_left;
    state.line_words[W_RIGHT] = (intptr_t)p.max_right;
    state.line_words[W_WIDEST] = (intptr_t)p.widest;
    state.line_words[W_WIDTH] = p.c->width;
    state.line_words[W_TOP] = p.walk->top;
    state.line_words[W_BOTTOM] = p.walk->bottom;
    state.line_words[W_SPACING] = (intptr_t)(uint32_t)b.letter_spacing | ((intptr_t)b.word_spacing << 32);
    state.interrupted = &p.c->node;
}

// The text indent of the container's first line: only a container that
// starts its block (no element, line container or positioned link before
// it) has one; small screens keep it within half the width.
int32_t first_line_indent(const LinesPass &p, LayoutNode *parent, const BlockGeometry *geometry)
{
    if (!parent || !geometry)
        return 0;
    LayoutNode *prev = Box_Prev(p.view, &p.c->node);
    while (prev && Box_Kind(prev) != BOX_KIND_ELEMENT && Box_Kind(prev) != BOX_KIND_LINE_CONTAINER &&
           Box_Kind(prev) != BOX_KIND_POSITIONED_LINK)
        prev = Box_Prev(p.view, prev);
    if (prev)
        return 0;
    int32_t indent = geometry->text_indent;
    if (p.b.small_screen && !p.b.shrink_to_fit && indent > p.c->width / 2)
        indent = p.c->width / 2;
    if ((p.o.context_options & INLINE_OPTION_NO_NEGATIVE_INDENT) && indent < 0)
        indent = 0;
    return indent;
}

LineStart line_start(const LinesPass &p, LayoutNode *item)
{
    const InlineFormat *lf = line_context(p.view, item, p.pf);
    LineStart s;
    s.element_pending = p.b.element_pending;
    s.no_wrap = p.b.no_wrap;
    if (!p.b.small_screen)
        s.no_wrap = lf == p.pf ? p.container_no_wrap : !WhiteSpace_Wraps(lf->white_space);
    s.letter_spacing = lf->letter_spacing;
    s.word_spacing = lf->word_spacing;
    return s;
}

void restore_line_start(LineBreaker &b, const LineStart &s)
{
    b.no_wrap = s.no_wrap;
    b.element_pending = s.element_pending;
    b.letter_spacing = s.letter_spacing;
    b.word_spacing = s.word_spacing;
}

// The free extent beside floats, relative to the container, over the rows
// [line_top, line_top + height) (the row at line_top when height is 0):
// the largest left limit and the smallest right limit of the bands there.
void band_extent(LinesPass &p, int32_t line_top, int32_t height, int64_t *left, int64_t *right)
{
    *left = 0;
    *right = p.width;
    if (!p.flow)
        return;
    const int64_t y = (int64_t)p.b.container_y + line_top, end = y + std::max(height, 1);
    for (LayoutFloatBand *band = FloatBands_At(p.view, p.flow, clamp32(y)); band;
         band = (LayoutFloatBand *)Box_Next(p.view, band)) {
        if (band->left != BAND_UNBOUNDED_LEFT)
            *left = std::max<int64_t>(*left, (int64_t)band->left - p.b.container_x);
        if (band->right != BAND_UNBOUNDED_RIGHT)
            *right = std::min<int64_t>(*right, (int64_t)band->right - p.b.container_x);
        int32_t bottom;
        if (!FloatBand_Bottom(p.view, band, &bottom) || bottom >= end)
            break;
    }
}

// Sets the breaker's band (the free extent beside floats over the line's
// height, or at its top while that is not known) and its fitted extent
// (the band cut to the screen when pages fit to it). Returns whether the
// screen narrowed the line; *free is the band's width.
bool set_line_extent(LinesPass &p, int32_t line_top, int32_t height, int64_t *free)
{
    settle_origin(p);
    LineBreaker &b = p.b;
    int64_t left, right;
    band_extent(p, line_top, height, &left, &right);
    *free = std::max<int64_t>(0, right - left);
    b.band_left = clamp32(left);
    b.band_width = clamp32(*free);
    int64_t fl = left, fr = right;
    bool narrowed = false;
    if ((p.o.context_options & INLINE_OPTION_FIT_TO_SCREEN) && p.top_layer && !b.shrink_to_fit &&
        p.width > p.viewport_width) {
        int64_t v = p.viewport_width;
        if (p.text_align == kAlignRight || p.text_align == kAlignRightHint) {
            fl = std::max<int64_t>(fl, (int64_t)p.width - v);
        } else if (p.text_align == kAlignCenter || p.text_align == kAlignCenterHint) {
            fl = std::max<int64_t>(fl, ((int64_t)p.width - v) / 2);
            fr = std::min<int64_t>(fr, ((int64_t)p.width + v) / 2);
        } else {
            fr = std::min<int64_t>(fr, v);
        }
        narrowed = true;
    }
    b.fitted_start = clamp32(fl);
    b.fitted_width = clamp32(std::max<int64_t>(0, fr - fl));
    b.available_width = b.fitted_width;
    return narrowed;
}

// The line filled from item as it stands: its first and last items.
InlineLine standing_line(LayoutView *view, const LineBreaker &b, LayoutNode *item)
{
    InlineLine line = {};
    LayoutNode *end = b.break_box;
    line.first = item;
    line.last = end ? (b.break_kind == BREAK_BEFORE_BOX && end != item ? InlineLayout_PrevItem(view, end) : end) : item;
    return line;
}

// Whether the line, filled at line_top against the extent over *height,
// reaches down beside a float that narrows it further: then *height
// becomes the line's height, and the line is filled again against the
// extent over it. -1 when memory fails.
int narrower_below(LinesPass &p, LayoutNode *item, int32_t line_top, int32_t *height)
{
    const LineBreaker &b = p.b;
    if (InlineLayout_FlowWithoutFloats(p.view, p.flow ? &p.flow->node : nullptr) || (!b.seen_text[0] && !b.seen_text[1]))
        return 0;
    InlineLine line = standing_line(p.view, b, item);
    int32_t h = InlineLayout_LineHeight(p.view, &line, &p.b);
    if (h < 0)
        return -1;
    if (h <= *height)
        return 0;
    int64_t left, right, used_left, used_right;
    band_extent(p, line_top, *height, &used_left, &used_right);
    band_extent(p, line_top, h, &left, &right);
    if (left <= used_left && right >= used_right)
        return 0;
    *height = h;
    return 1;
}

// After a fill that neither ended the content nor placed a float: whether
// the line is filled again, moved down to a wider float band or below the
// floats (when they are kept apart from text), or with emergency wrap
// (*retried) when it is still too wide.
bool fill_again(LinesPass &p, int32_t *line_top, bool narrowed, int64_t free, bool *retried)
{
    settle_origin(p);
    const LineBreaker &b = p.b;
    if ((int64_t)b.line_width > b.fitted_width) {
        if (!narrowed || b.fitted_width != p.viewport_width || (int64_t)b.line_width > free) {
            int32_t nl, nr;
            int32_t d = p.flow ? FloatBands_NextBand(p.view, p.flow, clamp32((int64_t)p.b.container_y + *line_top), p.b.container_x,
                                                     b.shrink_to_fit ? kUnbounded : clamp32((int64_t)p.b.container_x + p.width),
                                                     &nl, &nr)
                               : 0;
            if (d > 0) {
                *line_top = clamp32((int64_t)*line_top + d);
                return true;
            }
        }
        if ((p.force_wrap || (b.small_screen && b.element_pending)) && !*retried) {
            *retried = true;
            return true;
        }
    }
    if ((p.o.context_options & INLINE_OPTION_FLOATS_APART) && b.seen_text[0] && p.flow) {
        int32_t d = FloatBands_Clearance(p.view, p.flow, clamp32((int64_t)p.b.container_y + *line_top), kClearBoth);
        if (d > 0) {
            *line_top = clamp32((int64_t)*line_top + d);
            return true;
        }
    }
    return false;
}

// Whether a line filled up to a float (the breaker at_float, as it met the
// float) decides the same up to there within the free width b now has:
// every width that fitted still fits, and the width did not grow or stop
// being unbounded.
bool decides_same(const LineBreaker &at_float, const LineBreaker &b)
{
    const int64_t was = at_float.available_width, now = b.available_width;
    return now <= was && (was == kUnbounded) == (now == kUnbounded) && at_float.fit_most <= now &&
           at_float.fit_below < now;
}

// Goes on filling the line from the float it placed last, with the
// breaker as it met that float and the free width it has now.
int fill_from_float(LinesPass &p, const LineBreaker &at_float)
{
    LineBreaker &b = p.b;
    const LineBreaker now = b;
    b = at_float;
    b.band_left = now.band_left;
    b.band_width = now.band_width;
    b.fitted_start = now.fitted_start;
    b.fitted_width = now.fitted_width;
    b.available_width = now.available_width;
    b.container_x = now.container_x;
    b.container_y = now.container_y;
    b.origin_pending = now.origin_pending;
    return InlineLayout_FillFrom(p.view, &b, at_float.current_box);
}

// Fills the line that starts with item until it stands: again after a
// float is placed on it, lower or with emergency wrap when it does not fit,
// narrower when a float reaches into it below its top. A float placed on
// the line narrows it: the line is filled again, from the float on when
// what stands before it still fits (so that a line of many floats costs
// one pass). Returns the breaker's content-end answer; *failed on lack of
// memory.
int fill_line_kept(LinesPass &p, LayoutNode *item, const LineStart &s, int32_t *line_top, LineBreaker &at_float,
                   bool *failed)
{
    LineBreaker &b = p.b;
    bool retried = false, from_float = false;
    int32_t height = 0;   // the line's height, once a float below its top made it count
    for (int guard = 0;; guard++) {
        int64_t free;
        bool narrowed = set_line_extent(p, *line_top, height, &free);
        int content_end;
        if (from_float && decides_same(at_float, b)) {
            content_end = fill_from_float(p, at_float);
        } else {
            b.line_top = *line_top;
            b.first_item = item;
            b.line_ended = p.wrapped ? 1 : 0;
            b.line_start = p.indent;
            b.line_height = 0;
            b.scan_state = p.line_state;
            restore_line_start(b, s);
            if (retried)
                b.emergency_wrap = 1;
            content_end = InlineLayout_FillLine(p.view, &b);
        }
        from_float = false;
        if (b.failed) {
            *failed = true;
            return content_end;
        }
        if (guard > 100000 || b.item_not_ready)
            return content_end;
        if (b.float_placed) {
            p.widest = std::max<int64_t>(p.widest, b.float_right);
            p.max_right = std::max<int64_t>(p.max_right, b.float_right);
            from_float = at_float.current_box && Box_Kind(at_float.current_box) == BOX_KIND_FLOAT_PLACEHOLDER &&
                         (((LayoutFloatPlaceholder *)at_float.current_box)->zero & FLOAT_PLACED);
            continue;
        }
        if (content_end || !fill_again(p, line_top, narrowed, free, &retried)) {
            int again = narrower_below(p, item, *line_top, &height);
            if (again < 0)
                *failed = true;
            if (again <= 0)
                return content_end;
        }
    }
}

int fill_line(LinesPass &p, LayoutNode *item, const LineStart &s, int32_t *line_top, bool *failed)
{
    LineBreaker at_float = {};   // the breaker as it met the float placed last
    p.b.at_float = &at_float;
    int content_end = fill_line_kept(p, item, s, line_top, at_float, failed);
    p.b.at_float = nullptr;
    return content_end;
}

// A last line with no text: its items stand at its top with no height.
void place_empty_line(LayoutView *view, LayoutNode *item, int32_t line_top)
{
    for (LayoutNode *it = item; it; it = InlineLayout_NextItem(view, it)) {
        uint32_t k = Box_Kind(it);
        if (k == BOX_KIND_TEXT_RUN || k == BOX_KIND_START_MARKER || k == BOX_KIND_END_MARKER ||
            (is_atomic(k) && k != BOX_KIND_INLINE_BLOCK_PLACEHOLDER)) {
            InlineItem_SetY(it, line_top);
            InlineItem_SetHeight(it, 0);
        }
    }
}

// Makes the filled line's box from item to where the breaker stopped and
// appends it to the container's lines; moves p.top below it (and below
// floats a line break clears). *next is the next line's first item.
// Returns 0 when memory fails.
int add_line(LinesPass &p, LayoutNode *item, int32_t line_top, LayoutNode **next)
{
    LayoutView *view = p.view;
    LineBreaker &b = p.b;
    LayoutNode *end = b.break_box;
    if (end && b.break_kind == BREAK_BEFORE_BOX && end == item)
        b.break_kind = BREAK_AFTER_BOX;   // nothing fits before the first item: it takes the line
    if (end && Box_Kind(end) == BOX_KIND_TEXT_RUN && b.break_kind >= BREAK_BEFORE_CHAR &&
        !InlineLayout_SplitRun(view, &b))
        return 0;
    InlineLine line = standing_line(view, b, item);
    line.x = b.band_left;
    line.y = line_top;
    line.width = b.line_width;
    *next = !end ? nullptr : b.break_kind == BREAK_BEFORE_BOX ? end : InlineLayout_NextItem(view, end);
    InlineLayout_DropTrailingSpace(view, &b, &line);
    if (b.shrink_to_fit)
        b.band_width = line.width;
    p.max_right = std::max<int64_t>(p.max_right, (int64_t)line.x + line.width);
    if (!InlineLayout_ReopenElements(view, &line, item))
        return 0;
    InlineLineExtents extents = {line.x, clamp32((int64_t)line.x + line.width), 0};
    LayoutNode *box = InlineLayout_LineBuilder(view, &line, &b, p.walk, p.text_align, &extents);
    if (!box)
        return 0;
    if (!p.c->lines && !(p.c->lines = Box_NewNode(view, BOX_KIND_LINE_LIST, 0))) {
        free_node(view, box);
        return 0;
    }
    NodeHeap_InsertBefore(Layout_Heap(view), p.c->lines, nullptr, box);
    p.top = clamp32((int64_t)line_top + std::max(line.height, 0));
    settle_origin(p);
    p.min_left = std::min<int64_t>(p.min_left, extents.left);
    p.max_right = std::max<int64_t>(p.max_right, extents.right);
    p.widest = std::max<int64_t>(p.widest, std::max<int64_t>((int64_t)line.x + line.width, extents.atomic_right));
    if (b.stop_kind == (int32_t)BOX_KIND_LINE_BREAK && b.clear != kClearNone && p.flow)
        p.top = clamp32((int64_t)p.top + FloatBands_Clearance(view, p.flow, clamp32((int64_t)p.b.container_y + p.top), b.clear));
    return 1;
}

// The container's height and the walk's extent from what the lines
// gathered; a shrink-to-fit container takes its widest line.
void finish_lines(LinesPass &p, bool complete)
{
    LayoutLineContainer *c = p.c;
    WalkRecord *walk = p.walk;
    settle_origin(p);
    c->height = p.top;
    if (complete && (p.o.context_options & INLINE_OPTION_FLOATS_APART) && p.flow)
        c->height = clamp32((int64_t)c->height +
                            FloatBands_Clearance(p.view, p.flow, clamp32((int64_t)p.b.container_y + p.top), kClearBoth));
    if (p.min_left > p.max_right) {
        p.min_left = 0;
        p.max_right = 0;
    }
    walk->left = clamp32((int64_t)c->x + p.min_left);
    walk->right = clamp32((int64_t)c->x + p.max_right);
    walk->top = std::min(walk->top, c->y);
    walk->bottom = std::max(walk->bottom, clamp32((int64_t)c->y + c->height));
    walk->changed = 1;
    if (p.b.shrink_to_fit)
        c->width = clamp32(p.widest);
    c->flags |= LINES_BUILT;
}

// What follows a line: the next line, or the end of the lines at the
// content's end (or at an item not ready yet), at a suspension until the
// walk goes on, or for lack of memory.
enum LinesEnd { LINES_NEXT, LINES_ENDED, LINES_SUSPENDED, LINES_FAILED };

// The pass record of a container before its lines start: whether it
// resumes where a timed walk suspended it, and nothing gathered yet.
void begin_pass(LinesPass &p, LayoutView *view, LayoutLineContainer *c, WalkRecord *walk)
{
    const intptr_t *words = Layout_Tree(view)->line_state.line_words;
    p.view = view;
    p.c = c;
    p.walk = walk;
    p.timed = walk->time_left >= 0;
    p.resuming = p.timed && words[W_ITEM] && words[W_CONTAINER] == (intptr_t)c;
    p.o = options_of(view);
    p.min_left = INT32_MAX;
    p.max_right = INT32_MIN;
}

// The first line's first item: where the container was suspended, or its
// first item once the earlier lines are reset. The view no longer keeps a
// suspended point; the time budget counts from here.
LayoutNode *start_point(LinesPass &p)
{
    LayerWalkState &state = Layout_Tree(p.view)->line_state;
    LayoutNode *item;
    if (p.resuming) {
        item = resume_point(p);
    } else {
        InlineLayout_ResetLines(p.view, p.c);
        item = first_item(p.view, p.c);   // the reset freed the runs of earlier lines
        p.walk->top = p.walk->bottom = p.c->y;
    }
    state.line_words[W_ITEM] = state.line_words[W_CONTAINER] = 0;
    p.started = GetTickCount();
    return item;
}

// Prepares the breaker and what stays fixed for the container: its place
// and block flow, its element's format and alignment, the first line's
// indent (or the suspended modes), the widths a line is fitted to.
// Returns false when the breaker cannot be prepared.
bool prepare_pass(LinesPass &p)
{
    LayoutView *view = p.view;
    LayoutTree *tree = Layout_Tree(view);
    LineBreaker &b = p.b;
    if (!InlineLayout_PrepareBreaker(view, p.c, &b, 0))
        return false;
    p.flow = (LayoutBlockFlow *)b.flow;
    LayoutNode *parent = Box_Parent(view, &p.c->node);
    auto *parent_box = parent && Box_Kind(parent) == BOX_KIND_ELEMENT ? (LayoutElementBox *)parent : nullptr;
    p.pf = InlineLayout_Format(view, parent);
    const BlockGeometry *geometry = parent_box ? Box_Geometry(view, parent_box) : nullptr;
    p.text_align = geometry ? geometry->text_align : 0;
    p.force_wrap = b.small_screen && (b.word_mode || b.punctuation_rules);
    p.container_no_wrap = b.no_wrap;
    if (p.resuming)
        resume_modes(p);
    else
        p.indent = first_line_indent(p, parent, geometry);
    p.width = b.shrink_to_fit ? kUnbounded : p.c->width;
    p.top_layer = tree->current_layer == nullptr || tree->current_layer == Layout_TopLayer(view);
    p.viewport_width = view->viewport ? view->viewport->view_width : kUnbounded;
    p.wrapped = b.line_ended != 0;
    p.line_state = b.break_state;
    return true;
}

// Whether a timed walk that reached the content's end stops there until
// more content arrives (the last line is filled again then).
bool waits_for_content(const LinesPass &p)
{
    return p.timed && !(p.c->flags & LINES_CONTENT_COMPLETE) && !(p.view->flags & LAYOUT_LOAD_FINISHED) &&
           !Layout_Tree(p.view)->line_table;
}

// Builds the line that starts at *item and moves *item to the next line's
// first item: LINES_NEXT while one follows. LINES_ENDED with *item kept
// when an item is not ready yet; LINES_SUSPENDED with *item kept when the
// walk waits at this line for more content.
LinesEnd build_line(LinesPass &p, LayoutNode **item)
{
    LineBreaker &b = p.b;
    // A line may be filled several times: what the markers change
    // starts from the element the line begins inside.
    const LineStart s = line_start(p, *item);
    int32_t line_top = p.top;
    bool failed = false;
    int content_end = fill_line(p, *item, s, &line_top, &failed);
    if (failed)
        return LINES_FAILED;
    if (b.item_not_ready) {
        p.walk->not_ready = 1;
        return LINES_ENDED;
    }
    if (content_end && waits_for_content(p)) {
        restore_line_start(b, s);
        p.top = line_top;
        return LINES_SUSPENDED;
    }
    if (content_end && !b.seen_text[0] && !b.seen_text[1]) {
        place_empty_line(p.view, *item, line_top);
        p.c->flags |= LINES_LAST_EMPTY;
        p.top = line_top;
        *item = nullptr;
        return LINES_ENDED;
    }
    LayoutNode *next;
    if (!add_line(p, *item, line_top, &next))
        return LINES_FAILED;
    p.wrapped = b.line_ended != 0;
    p.line_state = b.break_state;
    p.indent = 0;
    *item = content_end ? nullptr : next;
    return *item ? LINES_NEXT : LINES_ENDED;
}

// Builds lines from *item on until the content ends, memory fails, or a
// timed walk spends its time (then *item is where the container resumes).
LinesEnd build_lines(LinesPass &p, LayoutNode **item)
{
    if (!*item)
        return LINES_ENDED;
    LinesEnd end;
    while ((end = build_line(p, item)) == LINES_NEXT) {
        if (p.timed && (int64_t)(uint32_t)(GetTickCount() - p.started) >= p.walk->time_left)
            return LINES_SUSPENDED;
    }
    return end;
}

}  // namespace

int InlineLayout_Lines(LayoutView *view, LayoutLineContainer *c, WalkRecord *walk)
{
    // 1. A container without items has no lines.
    if (!first_item(view, c)) {
        no_lines(view, c, walk);
        return 1;
    }
    if (!Layout_Tree(view)->document)
        return 0;
    // 2. Where the lines start: a suspended container where it stopped,
    //    else its first item after the lines are reset.
    LinesPass p = {};
    begin_pass(p, view, c, walk);
    LayoutNode *item = start_point(p);
    // 3. The breaker and what stays fixed for the container.
    if (!prepare_pass(p))
        return 0;
    // 4. The lines, one after another.
    const LinesEnd end = build_lines(p, &item);
    // 5. Where a suspended container resumes; the container's height and
    //    the walk's extent.
    if (end == LINES_SUSPENDED)
        suspend_at(p, item);
    finish_lines(p, end == LINES_ENDED);
    InlineLayout_FinishBreaker(view, &p.b);
    return end == LINES_FAILED ? 0 : 1;
}
