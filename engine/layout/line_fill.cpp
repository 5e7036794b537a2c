// line_fill.cpp: filling one line of a line container.
//
// The fill walks the items from the line's first one. Text runs go to the
// line breaker; every other item decides here whether it still fits, where
// the line may end around it and how much width it takes, by the break
// class the previous content left. p below is the committed line width
// plus the open segment; an item that is its parent's first child never
// ends the line before itself.
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/list_markers.h"

#include <algorithm>

#include "engine/layout/block_flow.h"
#include "engine/layout/layout_build.h"
#include "engine/style/computed_style.h"
#include "engine/style/style_geometry.h"

namespace {

const int32_t kUnbounded = 0x7fffffff;
const uint32_t kClearNone = 95;

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

bool is_run_like(uint32_t kind)
{
    return kind == BOX_KIND_TEXT_RUN || kind == BOX_KIND_CONTINUED_END || kind == BOX_KIND_CONTINUED_START;
}
bool is_inline_item(uint32_t kind)
{
    return kind == BOX_KIND_CHILD_FRAME || (kind >= BOX_KIND_REPLACED && kind <= BOX_KIND_PLUGIN) ||
           (kind >= BOX_KIND_START_MARKER && kind <= BOX_KIND_CONTINUED_START);
}

int64_t p_of(const LineBreaker *b) { return (int64_t)b->line_width + b->segment_width; }
// Whether width fits the free width; one that does is noted as the
// line's widest that fits.
bool fits(LineBreaker *b, int64_t width)
{
    if (width > b->available_width)
        return false;
    b->fit_most = std::max(b->fit_most, width);
    return true;
}
// p at an element boundary: without the space of the last opportunity.
int64_t boundary_p(const LineBreaker *b) { return p_of(b) - (b->last.box ? b->last.space_width : 0); }

// The line ends at the item: "before" it (kind 0) or "after" it (kind 1),
// as a line that ended because something did not fit.
int end_before(LineBreaker *b, LayoutNode *item)
{
    LineBreak_RecordEnd(b, item, 0, BREAK_BEFORE_BOX);
    b->line_ended = 1;
    return 1;
}
int end_after(LineBreaker *b, LayoutNode *item, int32_t width)
{
    b->segment_width = clamp32((int64_t)b->segment_width + width);
    LineBreak_RecordEnd(b, item, 0, BREAK_AFTER_BOX);
    b->line_ended = 1;
    return 1;
}
// The line ends at the end recorded so far.
int end_recorded(LineBreaker *b)
{
    b->line_ended = 1;
    return 1;
}

bool first_child(LayoutView *view, LayoutNode *item) { return Box_Prev(view, item) == nullptr; }

// The white-space that the line's no wrap follows after an element.
void follow_white_space(LineBreaker *b, uint32_t white_space)
{
    if (b->small_screen && !b->measuring)
        return;
    b->no_wrap = !WhiteSpace_Wraps(white_space);
}

// The class a marker leaves after a line end may have been recorded at it.
void marker_class(LineBreaker *b, int32_t cls)
{
    if (b->emergency_wrap) {
        b->cls = BREAK_CLASS_ITEM;
    } else {
        b->cls = cls;
        b->element_pending = 1;
    }
}

// The start or end edges of an element (margin, border and padding of one side).
int32_t side_edges(const InlineFormat *f, int side)
{
    return clamp32((int64_t)f->margins[side] + f->borders[side] + f->paddings[side]);
}
// A marker's height: vertical borders and paddings, plus the glyph height
// when the side's border or padding or that sum is not zero or under
// strict line height.
int32_t marker_height(const InlineFormat *f, int side, bool strict)
{
    int64_t v = (int64_t)f->borders[SIDE_TOP] + f->paddings[SIDE_TOP] + f->borders[SIDE_BOTTOM] +
                f->paddings[SIDE_BOTTOM];
    if (f->borders[side] || f->paddings[side] || v || strict)
        v += (int64_t)f->ascent + f->descent;
    return clamp32(v);
}

InlineViewOptions options_of(LayoutView *view)
{
    InlineViewOptions o = {};
    if (InlineLayout_ViewOptions)
        InlineLayout_ViewOptions(view, &o);
    return o;
}

// The width and height of a float's margin box, from the element box its
// flow holds.
bool float_size(LayoutView *view, LayoutFloatPlaceholder *placeholder, FloatRect *rect, uint32_t *clear)
{
    auto *flow = (LayoutBlockFlow *)placeholder->flow;
    LayoutNode *first = flow ? Box_FirstChild(view, flow) : nullptr;
    if (!first || Box_Kind(first) != BOX_KIND_ELEMENT)
        return false;
    auto *box = (LayoutElementBox *)first;
    const LayoutBox &b = box->box;
    BoxRect r;
    Box_GetRect(first, &r);   // the laid-out border box
    rect->width = clamp32((int64_t)std::max(r.width, 0) + b.margins[SIDE_LEFT] + b.margins[SIDE_RIGHT]);
    rect->height = clamp32((int64_t)std::max(r.height, 0) + b.margins[SIDE_TOP] + b.margins[SIDE_BOTTOM]);
    *clear = Box_Geometry(view, box)->clear;
    return true;
}

// An offset counts as given only as a number; "auto" and anything else
// leave that side to the static position, as the style steps read it.
bool offset_given(const StyleReader *reader, int32_t id)
{
    const StyleEntry *e = Style_FindFinal(reader, id);
    return e && e->keyword == CSS_KW_NO_KEYWORD && (e->type == STYLE_TYPE_INTEGER || e->type == STYLE_TYPE_FIXED);
}

// A positioned placeholder takes no room: it notes where it stands on the
// line, and the element's block flow takes this container and that place
// as the source of each axis whose two offsets are both automatic.
void positioned_item(LayoutView *view, LineBreaker *b, LayoutPositionedPlaceholder *placeholder)
{
    if (b->measuring)
        return;
    placeholder->x = clamp32(p_of(b));
    placeholder->y = b->line_top;
    auto *flow = (LayoutBlockFlow *)placeholder->flow;
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
        return;
    LayoutNode *first = Box_FirstChild(view, flow);
    if (!first || Box_Kind(first) != BOX_KIND_ELEMENT || !((LayoutElementBox *)first)->box.record)
        return;
    StyleReader reader;
    Style_OpenContext(&reader, &((LayoutElementBox *)first)->box.record->style.computed,
                      Layout_Tree(view)->style.style.store);
    LayoutNode *link_x = BlockFlow_LinkX(flow), *link_y = BlockFlow_LinkY(flow);
    if (!offset_given(&reader, STYLE_ID_LEFT) && !offset_given(&reader, STYLE_ID_RIGHT)) {
        link_x = b->container;
        flow->layout1[FLOW_WORD_X] = placeholder->x;
    }
    if (!offset_given(&reader, STYLE_ID_TOP) && !offset_given(&reader, STYLE_ID_BOTTOM)) {
        link_y = b->container;
        flow->layout1[FLOW_WORD_Y] = placeholder->y;
    }
    BlockFlow_SetLinks(flow, link_x, link_y);
}

}  // namespace

InlineLineBuilder InlineLayout_LineBuilder = InlineLayout_BuildLine;
void (*InlineLayout_ViewOptions)(LayoutView *view, InlineViewOptions *options) = nullptr;

// ---- Item words

namespace {

// The place words of an inline-block placeholder or a list marker (a
// marker has no height word), or null for other kinds.
intptr_t *atomic_words(LayoutNode *item, uint32_t kind)
{
    if (kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER)
        return ((LayoutInlineBlockPlaceholder *)item)->layout;
    if (kind == BOX_KIND_LIST_MARKER)
        return ((LayoutMarkerItem *)item)->layout;
    return nullptr;
}

}  // namespace

int32_t InlineItem_X(LayoutNode *item)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        return TextRun_X((LayoutTextRun *)item);
    if (is_inline_item(kind))
        return (int32_t)((LayoutInlineItem *)item)->zero;
    if (intptr_t *words = atomic_words(item, kind))
        return (int32_t)words[ATOMIC_WORD_X];
    if (kind == BOX_KIND_POSITIONED_PLACEHOLDER)
        return ((LayoutPositionedPlaceholder *)item)->x;
    return 0;
}

void InlineItem_SetX(LayoutNode *item, int32_t x)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        TextRun_X((LayoutTextRun *)item) = x;
    else if (is_inline_item(kind))
        ((LayoutInlineItem *)item)->zero = (uint32_t)x;
    else if (intptr_t *words = atomic_words(item, kind))
        words[ATOMIC_WORD_X] = x;
    else if (kind == BOX_KIND_POSITIONED_PLACEHOLDER)
        ((LayoutPositionedPlaceholder *)item)->x = x;
}

int32_t InlineItem_Y(LayoutNode *item)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        return ((LayoutTextRun *)item)->y;
    if (is_inline_item(kind))
        return ((LayoutInlineItem *)item)->y;
    if (intptr_t *words = atomic_words(item, kind))
        return (int32_t)words[ATOMIC_WORD_Y];
    if (kind == BOX_KIND_POSITIONED_PLACEHOLDER)
        return ((LayoutPositionedPlaceholder *)item)->y;
    return 0;
}

void InlineItem_SetY(LayoutNode *item, int32_t y)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        ((LayoutTextRun *)item)->y = y;
    else if (is_inline_item(kind))
        ((LayoutInlineItem *)item)->y = y;
    else if (intptr_t *words = atomic_words(item, kind))
        words[ATOMIC_WORD_Y] = y;
    else if (kind == BOX_KIND_POSITIONED_PLACEHOLDER)
        ((LayoutPositionedPlaceholder *)item)->y = y;
}

int32_t InlineItem_Width(LayoutNode *item)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        return (int32_t)TextRun_Width((LayoutTextRun *)item);
    if (is_inline_item(kind))
        return (int32_t)((LayoutInlineItem *)item)->words[0];
    if (intptr_t *words = atomic_words(item, kind))
        return (int32_t)words[ATOMIC_WORD_WIDTH];
    return 0;
}

void InlineItem_SetWidth(LayoutNode *item, int32_t width)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        TextRun_Width((LayoutTextRun *)item) = width;
    else if (is_inline_item(kind))
        ((LayoutInlineItem *)item)->words[0] = width;
    else if (intptr_t *words = atomic_words(item, kind))
        words[ATOMIC_WORD_WIDTH] = width;
}

int32_t InlineItem_Height(LayoutNode *item)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        return (int32_t)TextRun_Height((LayoutTextRun *)item);
    if (is_inline_item(kind))
        return (int32_t)((LayoutInlineItem *)item)->words[1];
    if (kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER)
        return (int32_t)((LayoutInlineBlockPlaceholder *)item)->layout[ATOMIC_WORD_HEIGHT];
    return 0;
}

void InlineItem_SetHeight(LayoutNode *item, int32_t height)
{
    uint32_t kind = item ? Box_Kind(item) : 0;
    if (kind == BOX_KIND_TEXT_RUN)
        TextRun_Height((LayoutTextRun *)item) = height;
    else if (is_inline_item(kind))
        ((LayoutInlineItem *)item)->words[1] = height;
    else if (kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER)
        ((LayoutInlineBlockPlaceholder *)item)->layout[ATOMIC_WORD_HEIGHT] = height;
}

LayoutInlineBox *InlineItem_Context(LayoutView *view, LayoutNode *item)
{
    if (!item)
        return nullptr;
    uint32_t kind = Box_Kind(item);
    LayoutNode *box = nullptr;
    if (kind == BOX_KIND_TEXT_RUN) {
        LayoutNode *text = Box_Parent(view, item);
        box = text && Box_Kind(text) == BOX_KIND_TEXT ? ((LayoutTextBox *)text)->inline_box : nullptr;
    } else if (kind == BOX_KIND_TEXT) {
        box = ((LayoutTextBox *)item)->inline_box;
    } else if (is_inline_item(kind)) {
        box = ((LayoutInlineItem *)item)->inline_box;
    } else if (kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER) {
        box = ((LayoutInlineBlockPlaceholder *)item)->inline_box;
    } else if (kind == BOX_KIND_LIST_MARKER) {
        box = ((LayoutMarkerItem *)item)->inline_box;
    } else if (kind == BOX_KIND_LINE_BREAK) {
        box = ((LayoutLineBreak *)item)->context;
    }
    return box && Box_Kind(box) == BOX_KIND_INLINE ? (LayoutInlineBox *)box : nullptr;
}

const InlineFormat *InlineLayout_Format(LayoutView *view, LayoutNode *inline_box)
{
    const ComputedRecord *record = LineBreak_InlineRecord(view, inline_box);
    if (record)
        return &record->inline_format;
    static InlineFormat zero = {};
    zero.white_space = WHITE_SPACE_NORMAL;
    return &zero;
}

// ---- Line order

LayoutNode *InlineLayout_NextItem(LayoutView *view, LayoutNode *item)
{
    if (!item)
        return nullptr;
    LayoutNode *next = Box_Next(view, item);
    if (is_run_like(Box_Kind(item))) {
        LayoutNode *parent = Box_Parent(view, item);
        if (!next && parent && Box_Kind(parent) == BOX_KIND_TEXT)
            next = Box_Next(view, parent);
    }
    while (next && Box_Kind(next) == BOX_KIND_TEXT) {
        LayoutNode *run = Box_FirstChild(view, next);
        if (run)
            return run;
        next = Box_Next(view, next);
    }
    return next;
}

LayoutNode *InlineLayout_PrevItem(LayoutView *view, LayoutNode *item)
{
    if (!item)
        return nullptr;
    LayoutNode *prev = Box_Prev(view, item);
    if (is_run_like(Box_Kind(item))) {
        LayoutNode *parent = Box_Parent(view, item);
        if (!prev && parent && Box_Kind(parent) == BOX_KIND_TEXT)
            prev = Box_Prev(view, parent);
    }
    while (prev && Box_Kind(prev) == BOX_KIND_TEXT) {
        LayoutNode *run = Box_LastChild(view, prev);
        if (run)
            return run;
        prev = Box_Prev(view, prev);
    }
    return prev;
}

// ---- Items

// An inline frame's size may be a percentage of its containing block,
// whose width is known only once layout has entered it: the used size is
// resolved again before the frame's line takes it (a frame laid out as a
// block is sized when its block is entered). 0 when the style step failed.
static int size_frame_item(LayoutView *view, LayoutNode *item)
{
    auto *ib = (LayoutInlineBox *)((LayoutInlineItem *)item)->inline_box;
    LayoutRecord *record = ib ? ib->box.record : nullptr;
    if (!record || record->box != &ib->box)
        return 1;
    return StyleCalc_ObjectRelayout(&Layout_Tree(view)->style, record, CONTENT_FRAME);
}

// A form control sized in percent likewise; its widget takes the used
// size (an image input's box is sized from its image again). Only such a
// control is sized again: the others' widgets are not told their size at
// every line.
static int size_control_item(LayoutView *view, LayoutNode *item)
{
    auto *ib = (LayoutInlineBox *)((LayoutInlineItem *)item)->inline_box;
    LayoutRecord *record = ib ? ib->box.record : nullptr;
    LayoutStyleView *style = &Layout_Tree(view)->style;
    if (!record || record->box != &ib->box || !record->style.computed || !style->style.store)
        return 1;
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, style->style.store);
    StyleValue width, height;
    Style_Width(&reader, &width);
    Style_Height(&reader, &height);
    if (!Geometry_IsPercent(&width) && !Geometry_IsPercent(&height))
        return 1;
    bool image = record->code >= RECORD_CODE_REPLACED_2 && record->code < RECORD_CODE_REPLACED_2 + 4;
    return image ? StyleCalc_ImageRelayout(style, record) : StyleCalc_ObjectLayout(style, record, CONTENT_CONTROL);
}

void InlineLayout_InlineEdges(LayoutView *view, LayoutNode *item)
{
    if (!item || !is_inline_item(Box_Kind(item)))
        return;
    auto *it = (LayoutInlineItem *)item;
    const InlineFormat *f = InlineLayout_Format(view, it->inline_box);
    int32_t cw = f->used_width < 0 ? 0 : f->used_width;
    int32_t ch = f->used_height < 0 ? 0 : f->used_height;
    int32_t left = side_edges(f, SIDE_LEFT), top = side_edges(f, SIDE_TOP);
    it->layout[ITEM_LEFT_EDGE] = left;
    it->layout[ITEM_TOP_EDGE] = top;
    it->layout[ITEM_CONTENT_WIDTH] = cw;
    it->layout[ITEM_CONTENT_HEIGHT] = ch;
    it->words[0] = clamp32((int64_t)left + side_edges(f, SIDE_RIGHT) + cw);
    it->words[1] = clamp32((int64_t)top + side_edges(f, SIDE_BOTTOM) + ch);
    // An image box's replaced-content record carries its laid-out size.
    if (ImageBoxContent *content = ImageBox_Content(item)) {
        content->width = cw;
        content->height = ch;
    }
}

int InlineLayout_AtomicItem(LayoutView *view, LineBreaker *b, int own_width)
{
    LayoutNode *item = b->current_box;
    LayoutInlineBox *context = InlineItem_Context(view, item);
    const InlineFormat *f = InlineLayout_Format(view, context ? &context->node : nullptr);
    // A relatively positioned replaced element moves as an inline element does.
    if (!b->measuring && context)
        InlineLayout_SetOffsets(&context->node, f->offset_x, f->offset_y);
    int32_t w;
    if (own_width) {
        w = InlineItem_Width(item);
    } else {
        int32_t cw = f->used_width < 0 ? 0 : f->used_width;
        w = clamp32((int64_t)side_edges(f, SIDE_LEFT) + side_edges(f, SIDE_RIGHT) + cw);
    }
    if (w < 0)
        w = 0;
    bool no_wrap = (b->small_screen && !b->measuring) ? b->no_wrap != 0 : !WhiteSpace_Wraps(f->white_space);
    int64_t p = p_of(b);
    b->seen_text[0] = 1;
    b->skip_spaces = 0;
    if (fits(b, p + w) || first_child(view, item) || b->available_width == kUnbounded) {
        if (!b->measuring)
            InlineItem_SetX(item, clamp32(p));
        if (b->cls != BREAK_CLASS_OPENING && !no_wrap) {
            b->segment_width = clamp32((int64_t)b->segment_width + w);
            LineBreak_RecordEnd(b, item, 0, BREAK_AFTER_BOX);
            b->last = {};
        } else {
            b->segment_width = clamp32((int64_t)b->segment_width + w);
        }
        if (b->measuring && w > b->widest_piece)
            b->widest_piece = w;
        b->cls = BREAK_CLASS_ITEM;
        return 0;
    }
    if (fits(b, p)) {
        switch (b->cls) {
        case BREAK_CLASS_LINE_START:
        case BREAK_CLASS_OPENING:
            if (b->break_box)
                return end_recorded(b);
            if (!b->measuring)
                InlineItem_SetX(item, clamp32(p));
            return end_after(b, item, w);
        default:
            return end_before(b, item);
        }
    }
    return b->break_box ? end_recorded(b) : end_before(b, item);
}

int InlineLayout_ElementStart(LayoutView *view, LineBreaker *b)
{
    auto *marker = (LayoutInlineItem *)b->current_box;
    // The element's margins and paddings: relative to the containing block
    // when building lines, plainly when measuring.
    LayoutBox *element = marker->inline_box ? Box_StyleBox(marker->inline_box) : nullptr;
    LayoutTree *tree = Layout_Tree(view);
    if (element && element->record && tree->style.context) {
        int ok = b->measuring ? StyleCalc_Edges(&tree->style, element->record)
                              : StyleCalc_EdgesRelative(&tree->style, element->record);
        if (!ok) {
            b->failed = 1;
            return 1;
        }
    }
    const InlineFormat *f = InlineLayout_Format(view, marker->inline_box);
    if (!b->measuring)
        InlineLayout_SetOffsets(marker->inline_box, f->offset_x, f->offset_y);
    InlineViewOptions o = options_of(view);
    bool strict = (o.view_flags & INLINE_VIEW_STRICT_LINE_HEIGHT) != 0;
    int32_t w = side_edges(f, SIDE_LEFT);
    if (w < 0)
        w = 0;
    if (!b->measuring)
        marker->words[1] = marker_height(f, SIDE_LEFT, strict);
    b->letter_spacing = f->letter_spacing;
    b->word_spacing = f->word_spacing;
    bool keep = b->small_screen && !b->measuring;
    bool no_wrap = keep ? b->no_wrap != 0 : !(!b->no_wrap && !WhiteSpace_Wraps(f->white_space));
    if (f->borders[SIDE_LEFT] || f->paddings[SIDE_LEFT])
        b->seen_text[0] = 1;
    int64_t p = boundary_p(b);
    int ended = 0;
    if (!b->measuring)
        marker->words[0] = w;
    if (w == 0 && !b->measuring)
        marker->y = b->line_top;
    if (w == 0 && no_wrap) {
        if (!b->measuring)
            marker->zero = (uint32_t)clamp32(p_of(b));
    } else if (fits(b, p + w) || first_child(view, &marker->node) || b->available_width == kUnbounded) {
        if (!b->measuring)
            marker->zero = (uint32_t)clamp32(p_of(b));
        // A line that ends before the start does not hold its edges: they
        // join the open segment, committed with the next line end.
        if (b->cls != BREAK_CLASS_LINE_START && b->cls != BREAK_CLASS_OPENING && !no_wrap)
            LineBreak_RecordEnd(b, &marker->node, 0, BREAK_BEFORE_BOX);
        b->segment_width = clamp32((int64_t)b->segment_width + w);
        marker_class(b, BREAK_CLASS_OPENING);
    } else if (fits(b, p)) {
        if (b->cls == BREAK_CLASS_OPENING)
            ended = b->break_box ? end_recorded(b) : end_before(b, &marker->node);
        else if (b->cls == BREAK_CLASS_LINE_START)
            ended = b->break_box ? end_recorded(b) : end_after(b, &marker->node, w);
        else
            ended = end_before(b, &marker->node);
    } else {
        ended = b->break_box ? end_recorded(b) : end_before(b, &marker->node);
    }
    follow_white_space(b, f->white_space);
    return ended;
}

int InlineLayout_ElementEnd(LayoutView *view, LineBreaker *b)
{
    auto *marker = (LayoutInlineItem *)b->current_box;
    const InlineFormat *f = InlineLayout_Format(view, marker->inline_box);
    LayoutNode *outer = marker->inline_box ? Box_Parent(view, marker->inline_box) : nullptr;
    const InlineFormat *pf = InlineLayout_Format(view, outer && Box_Kind(outer) == BOX_KIND_INLINE ? outer : nullptr);
    InlineViewOptions o = options_of(view);
    bool strict = (o.view_flags & INLINE_VIEW_STRICT_LINE_HEIGHT) != 0;
    int32_t w = side_edges(f, SIDE_RIGHT);
    if (w < 0)
        w = 0;
    if (!b->measuring) {
        marker->words[0] = w;
        marker->words[1] = marker_height(f, SIDE_RIGHT, strict);
    }
    bool keep = b->small_screen && !b->measuring;
    bool no_wrap = keep ? b->no_wrap != 0 : !(b->no_wrap && WhiteSpace_Wraps(pf->white_space));
    if (f->borders[SIDE_RIGHT] || f->paddings[SIDE_RIGHT])
        b->seen_text[0] = 1;
    int64_t p = boundary_p(b);
    int ended = 0;
    if (w == 0 && !b->measuring)
        marker->y = b->line_top;
    if (w == 0 && no_wrap) {
        if (!b->measuring)
            marker->zero = (uint32_t)clamp32(p_of(b));
    } else if (fits(b, p + w) || b->available_width == kUnbounded) {
        if (!b->measuring)
            marker->zero = (uint32_t)clamp32(p_of(b));
        if (b->cls != BREAK_CLASS_OPENING && !no_wrap) {
            b->segment_width = clamp32((int64_t)b->segment_width + w);
            LineBreak_RecordEnd(b, &marker->node, 0, BREAK_AFTER_BOX);
            b->last = {};
            b->cls = BREAK_CLASS_ITEM;
        } else {
            b->segment_width = clamp32((int64_t)b->segment_width + w);
            marker_class(b, BREAK_CLASS_CLOSING);
        }
    } else if (fits(b, p)) {
        if (b->emergency_wrap && b->cls != BREAK_CLASS_LINE_START)
            ended = end_before(b, &marker->node);
        else if (b->break_box)
            ended = end_recorded(b);
        else
            ended = end_after(b, &marker->node, w);
    } else if (b->break_box) {
        ended = end_recorded(b);
    } else {
        ended = b->emergency_wrap ? end_before(b, &marker->node) : end_after(b, &marker->node, w);
    }
    follow_white_space(b, pf->white_space);
    b->letter_spacing = pf->letter_spacing;
    b->word_spacing = pf->word_spacing;
    return ended;
}

int InlineLayout_MarkerItem(LayoutView *view, LineBreaker *b)
{
    auto *marker = (LayoutMarkerItem *)b->current_box;
    // Its records again: its image may have found its size since.
    if (!b->measuring && !ListMarker_RestyleItem(view, marker)) {
        b->failed = 1;
        return 1;
    }
    int32_t w = InlineItem_Width(&marker->node);
    if (w < 0)
        w = 0;
    bool gap = (marker->flags & MARKER_ITEM_GAP) != 0;
    if (!(marker->flags & MARKER_ITEM_INSIDE)) {
        if (b->measuring)
            return 0;
        int64_t x = (int64_t)b->line_start - w - (gap ? (int64_t)b->marker_gap + marker->space : 0);
        InlineItem_SetX(&marker->node, clamp32(x));
        if (gap)
            b->seen_text[0] = 1;
        return 0;
    }
    if (!b->measuring)
        InlineItem_SetX(&marker->node, clamp32(p_of(b)));
    if (gap) {
        b->segment_width = clamp32((int64_t)b->segment_width + w + b->marker_gap + marker->space);
        LineBreak_RecordEnd(b, &marker->node, 0, BREAK_AFTER_BOX);
        b->cls = BREAK_CLASS_ITEM;
        b->seen_text[0] = 1;
        b->skip_spaces = 0;
        b->last = {};
    }
    return 0;
}

int InlineLayout_FloatItem(LayoutView *view, LineBreaker *b)
{
    auto *placeholder = (LayoutFloatPlaceholder *)b->current_box;
    FloatRect rect = {0, 0, 0, 0};
    uint32_t clear = kClearNone;
    auto after_item = [&]() {
        if (b->cls != BREAK_CLASS_LINE_START) {
            LineBreak_RecordEnd(b, &placeholder->node, 0, BREAK_AFTER_BOX);
            b->cls = BREAK_CLASS_ITEM;
        }
        return 0;
    };
    if (b->measuring) {
        (void)float_size(view, placeholder, &rect, &clear);
        // The float's own widths, measured from its content: its laid-out
        // size may not exist yet, or may be the narrow one it had before.
        int32_t least = rect.width, most = rect.width;
        auto *flow = (LayoutBlockFlow *)placeholder->flow;
        if (flow && Box_Kind(flow) == BOX_KIND_BLOCK_FLOW &&
            !Layout_PreferredWidths(view, flow, &most, &least, nullptr, nullptr)) {
            b->failed = 1;
            return 1;
        }
        b->float_count++;
        if (least > b->float_widest)
            b->float_widest = least;
        b->float_sum = clamp32((int64_t)b->float_sum + most);
        return after_item();
    }
    InlineViewOptions o = options_of(view);
    bool text_before = b->seen_text[0] != 0;
    if (o.context_options & INLINE_OPTION_FLOATS_APART) {
        if (text_before)
            return end_before(b, &placeholder->node);
        b->seen_text[1] = 1;
    }
    // A placed float is passed over without reading its box (a line of
    // many floats meets every one of them again when it is filled again).
    if ((placeholder->zero & FLOAT_PLACED) || ((o.view_flags & INLINE_VIEW_FLOATS_BELOW) && text_before) ||
        !float_size(view, placeholder, &rect, &clear))
        return after_item();
    LayoutBlockFlow *block = b->flow ? (LayoutBlockFlow *)b->flow : Layout_BlockFlowOf(view, b->container);
    if (!block)
        return after_item();
    InlineLayout_KnowOrigin(view, b);
    int32_t top = clamp32((int64_t)b->container_y + b->line_top);   // in block-flow coordinates
    rect.y = top;
    int32_t right = b->shrink_to_fit ? INT32_MAX : clamp32((int64_t)b->container_x + b->container_width);
    int too_wide = 0;
    FloatBands_PlaceFloat(view, block, b->container_x, right, &rect, placeholder->side, clear, &too_wide);
    int64_t p = p_of(b);
    if (!b->no_wrap && &placeholder->node != b->first_item && text_before && rect.y == top) {
        if (!fits(b, p)) {
            if (b->break_box)
                return end_recorded(b);
        } else if (p > (int64_t)b->available_width - rect.width && !first_child(view, &placeholder->node)) {
            return end_before(b, &placeholder->node);
        }
    }
    if (!FloatBands_AddPlaced(view, block, placeholder, &rect)) {
        b->failed = 1;
        return 1;
    }
    auto *flow = (LayoutBlockFlow *)placeholder->flow;
    flow->layout1[FLOW_WORD_X] = rect.x - b->container_x;
    flow->layout1[FLOW_WORD_Y] = rect.y - b->container_y;
    placeholder->zero |= FLOAT_PLACED;
    b->float_placed = 1;
    b->float_right = clamp32((int64_t)rect.x + rect.width - b->container_x);
    return 1;
}

int InlineLayout_EndOfContent(LayoutView *view, LineBreaker *b)
{
    int64_t used = p_of(b) - b->last.trailing_width;
    if (!b->no_wrap && b->break_box && !fits(b, used))
        return end_recorded(b);
    LayoutNode *last = Box_LastChild(view, b->container);
    if (last && Box_Kind(last) == BOX_KIND_TEXT) {
        LayoutNode *run = Box_LastChild(view, last);
        if (run && Box_Kind(run) == BOX_KIND_TEXT_RUN) {
            auto *r = (LayoutTextRun *)run;
            LineBreak_RecordEnd(b, run, (int32_t)(r->start + r->length), BREAK_BEFORE_CHAR);
            return 0;
        }
    }
    LineBreak_RecordEnd(b, last, 0, BREAK_AFTER_BOX);
    return 0;
}

// An inline-block placeholder takes the margin box of the block it stands
// for. When building lines, the style step first gives the inline box that
// carries it in the line that size as its line height.
static int inline_block_size(LayoutView *view, LineBreaker *b, LayoutInlineBlockPlaceholder *placeholder)
{
    LayoutNode *flow = placeholder->flow;
    LayoutNode *first = flow ? Box_FirstChild(view, flow) : nullptr;
    int32_t w = 0, h = 0;
    if (first && Box_Kind(first) == BOX_KIND_ELEMENT) {
        auto *box = (LayoutElementBox *)first;
        RecordNode *record = Record_Node(box->box.record);
        if (!b->measuring && record && !LayoutStyleStep_Run(view, record, STYLE_STEP_BLOCK_INLINE_FINISH, 0))
            return 0;
        BoxRect r;
        Box_GetRect(first, &r);
        w = clamp32((int64_t)std::max(r.width, 0) + box->box.margins[SIDE_LEFT] + box->box.margins[SIDE_RIGHT]);
        h = clamp32((int64_t)std::max(r.height, 0) + box->box.margins[SIDE_TOP] + box->box.margins[SIDE_BOTTOM]);
    }
    placeholder->layout[ATOMIC_WORD_WIDTH] = w;
    placeholder->layout[ATOMIC_WORD_HEIGHT] = h;
    return 1;
}

// A line-break box: skipped when consumed, or consumed as the first thing
// of a line after a wrapped one; else the line ends after it (or at the
// end recorded before, when the text before it overflows).
static int line_break(LineBreaker *b, LayoutLineBreak *br)
{
    // Only one line break is skipped after a wrapped line.
    if (br->zero & LINE_BREAK_CONSUMED) {
        b->after_wrap = 0;
        return 0;
    }
    bool first_thing = !b->seen_text[0] && !b->break_box && p_of(b) == b->line_start;
    if (b->after_wrap && first_thing && br->clear == kClearNone && !b->measuring) {
        br->zero |= LINE_BREAK_CONSUMED;
        b->after_wrap = 0;
        return 0;
    }
    b->clear = br->clear;
    if (!b->no_wrap && b->break_box && !fits(b, p_of(b) - b->last.trailing_width))
        return end_recorded(b);
    LineBreak_RecordEnd(b, &br->node, 0, BREAK_AFTER_BOX);
    b->line_ended = 0;
    return 1;
}

int InlineLayout_FillLine(LayoutView *view, LineBreaker *b)
{
    // line_ended holds, on entry, whether the previous line wrapped.
    b->after_wrap = b->line_ended;
    LineBreak_BeginLine(b, b->line_start);
    b->line_ended = 0;
    b->stop_kind = -1;
    b->failed = 0;
    b->item_not_ready = 0;
    return InlineLayout_FillFrom(view, b, b->first_item);
}

int InlineLayout_FillFrom(LayoutView *view, LineBreaker *b, LayoutNode *from)
{
    for (LayoutNode *item = from; item;) {
        uint32_t kind = Box_Kind(item);
        b->current_box = item;
        int ended = 0;
        switch (kind) {
        case BOX_KIND_TEXT_RUN:
            b->current_run = (LayoutTextRun *)item;
            ended = LineBreak_ScanRun(view, b);
            if (!b->measuring) {
                TextRun_X(b->current_run) = b->run_x;
                TextRun_Height(b->current_run) = b->run_height;
            }
            break;
        case BOX_KIND_CHILD_FRAME:
        case BOX_KIND_REPLACED:
        case BOX_KIND_CONTROL:
        case BOX_KIND_PLUGIN:
            if (!b->measuring && kind == BOX_KIND_CHILD_FRAME && !size_frame_item(view, item)) {
                b->failed = 1;
                return 0;
            }
            if (!b->measuring && kind == BOX_KIND_CONTROL && !size_control_item(view, item)) {
                b->failed = 1;
                return 0;
            }
            if (!b->measuring) {
                if (b->small_screen)
                    InlineItem_SetY(item, BOX_NOT_PLACED);
                InlineLayout_InlineEdges(view, item);
            }
            ended = InlineLayout_AtomicItem(view, b, 0);
            break;
        case BOX_KIND_INLINE_BLOCK_PLACEHOLDER:
            if (!inline_block_size(view, b, (LayoutInlineBlockPlaceholder *)item)) {
                b->failed = 1;
                return 0;
            }
            ended = InlineLayout_AtomicItem(view, b, 1);
            break;
        case BOX_KIND_FLOAT_PLACEHOLDER:
            if (b->at_float && !b->measuring && !(((LayoutFloatPlaceholder *)item)->zero & FLOAT_PLACED))
                *b->at_float = *b;
            ended = InlineLayout_FloatItem(view, b);
            break;
        case BOX_KIND_POSITIONED_PLACEHOLDER:
            positioned_item(view, b, (LayoutPositionedPlaceholder *)item);
            break;
        case BOX_KIND_LINE_BREAK:
            ended = line_break(b, (LayoutLineBreak *)item);
            break;
        case BOX_KIND_START_MARKER:
            ended = InlineLayout_ElementStart(view, b);
            break;
        case BOX_KIND_END_MARKER:
            ended = InlineLayout_ElementEnd(view, b);
            break;
        case BOX_KIND_LIST_MARKER:
            ended = InlineLayout_MarkerItem(view, b);
            break;
        default:
            break;
        }
        if (b->failed)
            return 0;
        if (ended) {
            b->stop_kind = (int32_t)kind;
            return 0;
        }
        item = InlineLayout_NextItem(view, item);
    }
    return InlineLayout_EndOfContent(view, b) ? 0 : 1;
}
