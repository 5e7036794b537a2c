// line_boxes.cpp: the height of a filled line, where its items sit, and
// how far its painted content reaches.
//
// Every inline box on a line has a line-height box: its top is the box's
// offset Y (its InlineRecord's baseline_shift, relative to the line's
// baseline reference) and its height the box's line height. The line's
// height is the extent of those boxes. Boxes aligned top or bottom open an
// alignment context of their own: the content inside is measured apart,
// then hung from the line's top or bottom, and reaches as far above and
// below as it needs.
#include <algorithm>

#include "engine/base/handle_heap.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/inline_metrics.h"
#include "engine/layout/line_boxes.h"

namespace {

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

constexpr int32_t kEmptyTop = INT32_MAX, kEmptyBottom = INT32_MIN;

bool is_atomic(uint32_t kind)
{
    return kind == BOX_KIND_CHILD_FRAME || kind == BOX_KIND_REPLACED || kind == BOX_KIND_CONTROL ||
           kind == BOX_KIND_PLUGIN || kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER;
}
bool is_aligned(uint32_t valign) { return valign == VALIGN_TOP || valign == VALIGN_BOTTOM; }

// The element a marker or continuation item belongs to (its inline box).
LayoutNode *element_of(LayoutNode *item)
{
    auto *i = (LayoutInlineItem *)item;
    if (Box_Kind(item) == BOX_KIND_CONTINUED_END)
        return i->end ? ((LayoutInlineItem *)i->end)->inline_box : nullptr;
    return i->inline_box;
}
// The inline box whose record gives an item's metrics.
LayoutNode *box_of(LayoutView *view, LayoutNode *item)
{
    switch (Box_Kind(item)) {
    case BOX_KIND_START_MARKER: case BOX_KIND_END_MARKER: case BOX_KIND_CONTINUED_START:
    case BOX_KIND_CONTINUED_END:
        return element_of(item);
    case BOX_KIND_LINE_BREAK: {
        // Its own record when it has one, else the inline context it
        // stands in (a br's box keeps no inline record of its own).
        LayoutInlineBox *c = InlineItem_Context(view, item);
        return ((LayoutLineBreak *)item)->box.records[COMPUTED_INLINE] || !c ? item : &c->node;
    }
    default: {
        LayoutInlineBox *c = InlineItem_Context(view, item);
        return c ? &c->node : nullptr;
    }
    }
}
// The item that holds the reference of a context opened by item.
LayoutNode *reference_holder(LayoutNode *item)
{
    if (Box_Kind(item) == BOX_KIND_CONTINUED_END && ((LayoutInlineItem *)item)->end)
        return ((LayoutInlineItem *)item)->end;
    return item;
}

int32_t half_leading(const InlineFormat *f) { return clamp32(((int64_t)f->line_height - f->ascent - f->descent) / 2); }
bool vertical_edges(const InlineFormat *f)
{
    return f->borders[SIDE_TOP] || f->borders[SIDE_BOTTOM] || f->paddings[SIDE_TOP] || f->paddings[SIDE_BOTTOM];
}

bool strict_line_height(LayoutView *view)
{
    InlineViewOptions o = {};
    if (InlineLayout_ViewOptions)
        InlineLayout_ViewOptions(view, &o);
    return (o.view_flags & INLINE_VIEW_STRICT_LINE_HEIGHT) != 0;
}

void clear_context(AlignContext *c, LayoutNode *item, LayoutNode *element, uint32_t align)
{
    *c = AlignContext{};
    c->item = item;
    c->element = element;
    c->align = align;
    c->top = c->font_top = kEmptyTop;
    c->bottom = c->font_bottom = kEmptyBottom;
}

// The walk of line metrics: the context stack and what has contributed.
struct Metrics {
    LayoutView *view;
    AlignContext *stack;
    int32_t depth;        // entries in use
    int32_t capacity;
    int glyph_boxes;
    bool contributed = false;
    int32_t tallest = 0;

    AlignContext *current() { return &stack[depth - 1]; }

    void extend(LayoutNode *box)
    {
        InlineLayout_ExtendContext(view, box, current(), glyph_boxes);
        contributed = true;
    }
    void open(LayoutNode *item, LayoutNode *element, uint32_t align)
    {
        // The depth was counted beforehand; a deeper line (which the count
        // rules out) measures in the innermost context.
        if (depth < capacity)
            clear_context(&stack[depth++], item, element, align);
    }
    void close(LayoutNode *closing)
    {
        if (depth <= 1)
            return;
        AlignContext *c = &stack[depth - 1], *p = &stack[depth - 2];
        if (c->top == kEmptyTop) {
            c->top = c->bottom = c->font_top = c->font_bottom = 0;
            c->above = c->below = c->above_bottom = c->below_bottom = 0;
        }
        int32_t r = c->align == VALIGN_BOTTOM ? c->bottom : c->top;
        InlineItem_SetY(reference_holder(c->item), r);
        if (closing && Box_Kind(c->item) == BOX_KIND_START_MARKER)
            InlineItem_SetY(closing, r);
        tallest = std::max(tallest, clamp32((int64_t)c->bottom - c->top));
        int32_t lo = clamp32(std::min<int64_t>((int64_t)c->bottom - c->above_bottom,
                                               std::min<int64_t>((int64_t)c->top - c->above, c->font_top)));
        int32_t hi = clamp32(std::max<int64_t>(
            c->font_bottom, std::max<int64_t>((int64_t)c->top + c->below, (int64_t)c->bottom + c->below_bottom)));
        int32_t up = clamp32((int64_t)r - lo), down = clamp32((int64_t)hi - r);
        if (c->align == VALIGN_BOTTOM) {
            p->above_bottom = std::max(p->above_bottom, up);
            p->below_bottom = std::max(p->below_bottom, down);
        } else {
            p->above = std::max(p->above, up);
            p->below = std::max(p->below, down);
        }
        depth--;
    }
};

// The line's items in order, first to last (inclusive); fn(item).
template <typename Fn> void each_item(LayoutView *view, const InlineLine *line, Fn fn)
{
    for (LayoutNode *item = line->first; item; item = InlineLayout_NextItem(view, item)) {
        fn(item);
        if (item == line->last)
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------- measuring

int InlineLayout_GlyphBoxes(LayoutView *view)
{
    (void)view;
    return 0;
}

void InlineLayout_ExtendContext(LayoutView *view, LayoutNode *inline_box, AlignContext *c, int glyph_boxes)
{
    const InlineFormat *f = InlineLayout_Format(view, inline_box);
    int64_t y = f->baseline_shift, l = f->line_height;
    c->top = clamp32(std::min<int64_t>(c->top, y));
    c->bottom = clamp32(std::max<int64_t>(c->bottom, y + l));
    if (glyph_boxes) {
        int64_t h1 = half_leading(f), h2 = l - h1 - ((int64_t)f->ascent + f->descent);
        c->font_top = clamp32(std::min<int64_t>(c->font_top, y + std::min<int64_t>(h1, 0)));
        c->font_bottom = clamp32(std::max<int64_t>(c->font_bottom, y + l - std::min<int64_t>(h2, 0)));
    } else {
        c->font_top = c->top;
        c->font_bottom = c->bottom;
    }
}

namespace {

// A soft hyphen shows "-" only at the line's end: the run that ends the
// line takes its width, the others none.
void size_soft_hyphens(LayoutView *view, const InlineLine *line, LineBreaker *b)
{
    each_item(view, line, [&](LayoutNode *item) {
        if (Box_Kind(item) != BOX_KIND_TEXT_RUN)
            return;
        auto *run = (LayoutTextRun *)item;
        auto *text = (LayoutTextBox *)Box_Parent(view, item);
        if (!text || Box_Kind(text) != BOX_KIND_TEXT || !(Box_Variant(text) & TEXT_FLAG_SOFT_HYPHEN))
            return;
        if (item == line->last) {
            const InlineFormat *f = InlineLayout_Format(view, text->inline_box);
            const FontRecord *font = LineBreak_RunFont(view, f);
            LineBreaker m = *b;
            m.font = font;
            InlineItem_SetWidth(item, LineBreak_Measure(view, &m, "-", 1, nullptr));
        } else {
            run->length = 0;
            InlineItem_SetWidth(item, 0);
        }
    });
}

// The deepest nesting of aligned contexts on the line; changes nothing.
int32_t aligned_depth(LayoutView *view, const InlineLine *line)
{
    int32_t depth = 1, deepest = 1;
    each_item(view, line, [&](LayoutNode *item) {
        uint32_t kind = Box_Kind(item);
        if (kind == BOX_KIND_TEXT_RUN)
            return;
        LayoutNode *box = box_of(view, item);
        bool aligned = box && is_aligned(InlineLayout_Format(view, box)->vertical_align);
        if (!aligned)
            return;
        if (kind == BOX_KIND_START_MARKER || kind == BOX_KIND_CONTINUED_START || kind == BOX_KIND_CONTINUED_END)
            deepest = std::max(deepest, ++depth);
        else if (kind == BOX_KIND_END_MARKER)
            depth = std::max(depth - 1, 1);
        else if (is_atomic(kind) || kind == BOX_KIND_LIST_MARKER)
            deepest = std::max(deepest, depth + 1);
    });
    return deepest;
}

}  // namespace

int32_t InlineLayout_ContextDepth(LayoutView *view, const InlineLine *line, LineBreaker *b)
{
    size_soft_hyphens(view, line, b);
    return aligned_depth(view, line);
}

int32_t InlineLayout_LineHeight(LayoutView *view, const InlineLine *line, LineBreaker *b)
{
    int32_t depth = aligned_depth(view, line);
    AlignContext local[2];
    AlignContext *stack = local;
    if (depth > 2 && !(stack = (AlignContext *)Heap_Alloc((size_t)depth * sizeof(AlignContext))))
        return -1;
    LineMetricsResult metrics;
    InlineLayout_LineMetrics(view, line, b, stack, depth, &metrics);
    if (stack != local)
        Heap_Free(stack);
    return metrics.extent_height;
}

void InlineLayout_LineMetrics(LayoutView *view, const InlineLine *line, LineBreaker *b, AlignContext *stack,
                              int32_t capacity, LineMetricsResult *out)
{
    Metrics m{view, stack, 1, capacity, InlineLayout_GlyphBoxes(view)};
    clear_context(&stack[0], nullptr, nullptr, 0);
    stack[0].top = stack[0].font_top = b->strut_top;
    stack[0].bottom = stack[0].font_bottom = b->strut_bottom;
    bool strict = strict_line_height(view);
    LayoutNode *first_text = nullptr, *marker = nullptr;
    each_item(view, line, [&](LayoutNode *item) {
        uint32_t kind = Box_Kind(item);
        LayoutNode *box = box_of(view, item);
        if (!box)
            return;
        if (kind == BOX_KIND_LIST_MARKER && !marker)
            marker = box;
        const InlineFormat *f = InlineLayout_Format(view, box);
        bool aligned = is_aligned(f->vertical_align);
        switch (kind) {
        case BOX_KIND_TEXT_RUN:
            if (!first_text)
                first_text = box;
            if (InlineItem_Width(item) > 0)
                m.extend(box);
            break;
        case BOX_KIND_START_MARKER:
        case BOX_KIND_CONTINUED_START:
        case BOX_KIND_CONTINUED_END:
            if (aligned)
                m.open(item, box, f->vertical_align);
            if ((kind == BOX_KIND_START_MARKER && InlineItem_Width(item) > 0) || vertical_edges(f) || strict)
                m.extend(box);
            break;
        case BOX_KIND_END_MARKER:
            if (InlineItem_Width(item) > 0 || vertical_edges(f) || strict)
                m.extend(box);
            if (aligned && m.depth > 1 && m.current()->element == box)
                m.close(item);
            break;
        case BOX_KIND_LINE_BREAK:
            if (item == line->last && !m.contributed)
                m.extend(box);
            break;
        default:
            if (!is_atomic(kind) && !(kind == BOX_KIND_LIST_MARKER && InlineItem_Height(item) > 0))
                break;
            if (aligned) {
                m.open(item, box, f->vertical_align);
                m.extend(box);
                m.close(nullptr);
            } else {
                m.extend(box);
            }
            break;
        }
    });
    while (m.depth > 1)
        m.close(nullptr);
    if (!m.contributed && first_text)
        m.extend(first_text);
    // A line that holds nothing but a marker (its item begins with a
    // block) is as high as the marker's text, which it shows.
    if (!m.contributed && marker)
        m.extend(marker);
    AlignContext *root = &stack[0];
    if (root->top == kEmptyTop || root->bottom == kEmptyBottom)
        root->top = root->bottom = root->font_top = root->font_bottom = 0;
    root->bottom = clamp32(std::max<int64_t>(root->bottom, (int64_t)root->top + m.tallest));
    out->baseline_top = root->top;
    out->line_height = clamp32((int64_t)root->bottom - root->top);
    int64_t top = std::min<int64_t>((int64_t)root->bottom - root->above_bottom,
                                    std::min<int64_t>((int64_t)root->top - root->above, root->font_top));
    int64_t bottom = std::max<int64_t>(root->font_bottom, std::max<int64_t>((int64_t)root->top + root->below,
                                                                           (int64_t)root->bottom + root->below_bottom));
    out->extent_top = clamp32(top);
    out->extent_height = clamp32(bottom - top);
}

// ---------------------------------------------------------------- placing

int32_t InlineLayout_AtomicTop(LayoutView *view, const InlineFormat *f, int32_t top, int32_t height, int32_t outline,
                               int32_t *painted_top, int32_t *painted_bottom)
{
    (void)view;
    int64_t t = top, bottom = (int64_t)top + height;
    if (outline > f->margins[SIDE_TOP])
        t -= (int64_t)outline - f->margins[SIDE_TOP];
    if (outline > f->margins[SIDE_BOTTOM])
        bottom += (int64_t)outline - f->margins[SIDE_BOTTOM];
    *painted_top = clamp32(t);
    *painted_bottom = clamp32(bottom);
    return top;
}

int InlineLayout_UnionExtent(LayoutView *view, LayoutNode *inline_box, LayoutNode *item, LayoutNode *limit, int32_t dx,
                             int32_t dy, int mode, int32_t left, int32_t left_adjust, int32_t right,
                             int32_t right_adjust, int32_t top, int32_t bottom, LineExtentRect *extents)
{
    (void)item;
    int32_t l = clamp32((int64_t)left + std::min(left_adjust, 0));
    int32_t r = clamp32((int64_t)right - std::min(right_adjust, 0));
    extents->left = std::min(extents->left, l);
    extents->right = std::max(extents->right, r);
    extents->top = std::min(extents->top, top);
    extents->bottom = std::max(extents->bottom, bottom);
    if (!inline_box || Box_Kind(inline_box) != BOX_KIND_INLINE)
        return 1;
    auto *ib = (LayoutInlineBox *)inline_box;
    if (!ib->entry || Box_Kind(ib->entry) != BOX_KIND_INLINE_ENTRY)
        return 1;
    // Inside the limit element: the limit is the box itself or an ancestor.
    if (limit) {
        LayoutNode *n = inline_box;
        while (n && n != limit)
            n = Box_Parent(view, n);
        if (!n)
            return 0;
    }
    auto *entry = (LayoutLayer *)ib->entry;
    intptr_t *rect = &entry->layout[ENTRY_WORD_RECT];
    int64_t x0 = (int64_t)l + dx, y0 = (int64_t)top + dy, x1 = (int64_t)r + dx, y1 = (int64_t)bottom + dy;
    bool restart = mode == 1 && (Box_Variant(inline_box) & BOX_VARIANT_RELATIVE_INLINE) &&
                   ((LayoutLayer *)entry)->inline_box == inline_box;
    if (!restart && rect[2] > 0 && rect[3] > 0) {
        x0 = std::min<int64_t>(x0, rect[0]);
        y0 = std::min<int64_t>(y0, rect[1]);
        x1 = std::max<int64_t>(x1, rect[0] + rect[2]);
        y1 = std::max<int64_t>(y1, rect[1] + rect[3]);
    }
    rect[0] = clamp32(x0);
    rect[1] = clamp32(y0);
    rect[2] = clamp32(x1 - x0);
    rect[3] = clamp32(y1 - y0);
    return 1;
}

namespace {

// An open element's fragment on the line being placed.
struct Fragment {
    LayoutNode *element;
    LayoutNode *item;     // start marker, continued-start item or end marker
    int64_t top;          // the element's border-box top on this line
};

struct Placer {
    LayoutView *view;
    LayoutLineBox *line;
    LineBreaker *b;
    AlignContext *stack;
    int32_t line_height, baseline_top;
    int64_t base = 0;             // B: where the root's top lies
    int32_t origin_x = 0, origin_y = 0;  // the container in the box that holds it
    bool strict = false;
    // The references of the open contexts (root first) and the open fragments.
    struct Ref {
        LayoutNode *element;
        int64_t reference;
    };
    Ref refs[64] = {};
    int32_t ref_count = 1;
    // The open fragments, innermost last: a line may open any number of
    // elements (each of its items opens at most one), so the stack grows
    // on the heap past its first entries.
    Fragment first_fragments[64] = {};
    Fragment *fragments = first_fragments;
    int32_t fragment_count = 0;
    int32_t fragment_capacity = 64;
    bool failed = false;   // the fragment stack could not grow

    ~Placer()
    {
        if (fragments != first_fragments)
            Heap_Free(fragments);
    }

    int64_t reference() const { return refs[ref_count - 1].reference; }
    // What an item's x is measured from: the fill counted the first line's
    // indent into the items' positions, and the line's x has gained it too.
    int64_t item_origin() const { return (int64_t)line->x - b->line_start; }
    void push_ref(LayoutNode *element, LayoutNode *holder, uint32_t align)
    {
        int64_t r = InlineItem_Y(holder);
        if (align == VALIGN_BOTTOM)
            r -= line_height;
        if (ref_count < 64)
            refs[ref_count++] = {element, r};
    }
    // The element's fragment opens with its border-box top, placed in the
    // element's own context.
    void push_fragment(LayoutNode *element, LayoutNode *item, int64_t top)
    {
        if (fragment_count == fragment_capacity && !grow_fragments()) {
            failed = true;
            return;
        }
        fragments[fragment_count++] = {element, item, top};
    }
    bool grow_fragments()
    {
        if (fragment_capacity > INT32_MAX / 2)
            return false;
        const int32_t capacity = fragment_capacity * 2;
        auto *grown = (Fragment *)(fragments == first_fragments
                                       ? Heap_Alloc((int64_t)capacity * (int64_t)sizeof(Fragment))
                                       : Heap_Realloc(fragments, (int64_t)capacity * (int64_t)sizeof(Fragment)));
        if (!grown)
            return false;
        if (fragments == first_fragments)
            std::copy(first_fragments, first_fragments + fragment_count, grown);
        fragments = grown;
        fragment_capacity = capacity;
        return true;
    }

    // Grows the fragments around an item's span [t, t + h).
    void extend_enclosing(int64_t t, int64_t h)
    {
        for (int32_t k = fragment_count - 1; k >= 0; k--) {
            LayoutNode *frag = fragments[k].item;
            const InlineFormat *f = InlineLayout_Format(view, fragments[k].element);
            int64_t ft = InlineItem_Y(frag), fb = ft + InlineItem_Height(frag);
            if (ft <= t && t + h <= fb)
                return;
            // The element's own span: its content area widened by its
            // vertical borders and paddings.
            int64_t et = fragments[k].top;
            int64_t eb = et + f->borders[SIDE_TOP] + f->paddings[SIDE_TOP] + f->ascent + f->descent +
                         f->borders[SIDE_BOTTOM] + f->paddings[SIDE_BOTTOM];
            et = std::max(et, t);
            eb = std::min(eb, t + h);
            if (et < eb) {
                int64_t nt = std::min(ft, et), nb = std::max(fb, eb);
                InlineItem_SetY(frag, clamp32(nt));
                InlineItem_SetHeight(frag, clamp32(nb - nt));
            }
            if (is_aligned(f->vertical_align))
                return;
        }
    }
};

// Places a float the fill left for below the line. 1, or 0 out of memory.
int place_deferred_float(LayoutView *view, LineBreaker *b, LayoutLineBox *line, LayoutFloatPlaceholder *placeholder)
{
    auto *flow = (LayoutBlockFlow *)placeholder->flow;
    LayoutNode *first = flow ? Box_FirstChild(view, flow) : nullptr;
    LayoutBlockFlow *block = b->flow && Box_Kind(b->flow) == BOX_KIND_BLOCK_FLOW
                                 ? (LayoutBlockFlow *)b->flow
                                 : Layout_BlockFlowOf(view, b->container);
    if (!first || Box_Kind(first) != BOX_KIND_ELEMENT || !block)
        return 1;
    InlineLayout_KnowOrigin(view, b);
    const LayoutBox &fb = ((LayoutElementBox *)first)->box;
    BoxRect border;
    Box_GetRect(first, &border);   // the laid-out border box
    FloatRect rect = {0, clamp32((int64_t)b->container_y + line->y + line->height),
                      clamp32((int64_t)std::max(border.width, 0) + fb.margins[SIDE_LEFT] + fb.margins[SIDE_RIGHT]),
                      clamp32((int64_t)std::max(border.height, 0) + fb.margins[SIDE_TOP] + fb.margins[SIDE_BOTTOM])};
    int32_t right = b->container_width == INT32_MAX ? INT32_MAX : clamp32((int64_t)b->container_x + b->container_width);
    int too_wide = 0;
    FloatBands_PlaceFloat(view, block, b->container_x, right, &rect, placeholder->side,
                          Box_Geometry(view, (LayoutElementBox *)first)->clear, &too_wide);
    if (!FloatBands_AddPlaced(view, block, placeholder, &rect))
        return 0;
    flow->layout1[FLOW_WORD_X] = clamp32((int64_t)rect.x - b->container_x);
    flow->layout1[FLOW_WORD_Y] = clamp32((int64_t)rect.y - b->container_y);
    placeholder->zero |= FLOAT_PLACED;
    return 1;
}

// An item being placed: its kind, its element's box and format, where it
// stands and the part of it that is painted.
struct PlacedItem {
    LayoutNode *item;
    LayoutNode *box;
    const InlineFormat *f;
    uint32_t kind;
    bool aligned;   // its element is aligned to the line's top or bottom
    bool atomic;    // replaced content, an inline block or a list marker
    int64_t x, w, h, top;
    int32_t painted_top, painted_bottom;
};

// Moves the line within the band's free width by its alignment, then past
// the start its first item leaves (the first line's indent).
void align_line(LayoutLineBox *line, const LineBreaker *b, uint32_t text_align)
{
    if (line->width < b->band_width) {
        int64_t shift = 0;
        if (text_align == TEXT_ALIGN_RIGHT || text_align == TEXT_ALIGN_RIGHT_ALT)
            shift = (int64_t)b->band_width - line->width;
        else if (text_align == TEXT_ALIGN_CENTER || text_align == TEXT_ALIGN_CENTER_ALT)
            shift = ((int64_t)b->fitted_width - line->width) / 2 + b->fitted_start - b->band_left;
        line->x = clamp32(line->x + shift);
    }
    line->width = clamp32((int64_t)line->width - b->line_start);
    line->x = clamp32((int64_t)line->x + b->line_start);
}

// A positioned placeholder moves with the line; the positioned box's flow
// takes its place where the flow is linked to this container.
void place_positioned(Placer &p, LayoutNode *item)
{
    InlineItem_SetX(item, clamp32((int64_t)InlineItem_X(item) + p.item_origin()));
    auto *ph = (LayoutPositionedPlaceholder *)item;
    auto *flow = (LayoutBlockFlow *)ph->flow;
    if (flow && Box_Kind(flow) == BOX_KIND_BLOCK_FLOW) {
        if (BlockFlow_LinkX(flow) == p.b->container)
            flow->layout1[FLOW_WORD_X] = InlineItem_X(item);
        if (BlockFlow_LinkY(flow) == p.b->container)
            flow->layout1[FLOW_WORD_Y] = InlineItem_Y(item);
    }
}

// An atomic item stands on its context's baseline, or at the line's top or
// bottom when aligned there; an outside list marker left of the band hangs
// before the line; an inline block's flow takes the item's place.
void place_atomic(Placer &p, PlacedItem &it)
{
    const InlineFormat *f = it.f;
    const LineBreaker *b = p.b;
    int64_t reference = p.reference();
    if (it.aligned) {
        reference = InlineItem_Y(it.item);
        if (f->vertical_align == VALIGN_BOTTOM)
            reference -= p.line_height;
    }
    int32_t outline = 0;
    if (LayoutBox *sb = Box_StyleBox(it.box))
        if (const ComputedRecord *d = sb->records[COMPUTED_INLINE_DECORATION])
            outline = Outline_Extent(&d->inline_decoration.outline);
    it.top = InlineLayout_AtomicTop(p.view, f, clamp32(p.base + f->baseline_shift - reference), clamp32(it.h),
                                    outline, &it.painted_top, &it.painted_bottom);
    InlineItem_SetY(it.item, clamp32(it.top));
    if (it.kind == BOX_KIND_LIST_MARKER) {
        auto *marker = (LayoutMarkerItem *)it.item;
        if (!(marker->flags & MARKER_ITEM_INSIDE) && it.x < b->band_left) {
            int64_t nx = std::min<int64_t>(-(int64_t)b->inset_left, (int64_t)b->band_left + b->line_start);
            if (marker->flags & MARKER_ITEM_GAP)
                nx -= (int64_t)b->marker_gap + marker->space;
            nx -= it.w;
            InlineItem_SetX(it.item, clamp32(nx));
            it.x = nx;
        }
    }
    if (it.kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER) {
        auto *flow = (LayoutBlockFlow *)((LayoutInlineBlockPlaceholder *)it.item)->flow;
        if (flow && Box_Kind(flow) == BOX_KIND_BLOCK_FLOW) {
            flow->layout1[FLOW_WORD_X] = clamp32(it.x);
            flow->layout1[FLOW_WORD_Y] = clamp32(it.top);
        }
    }
}

// Text, markers and continuation items stand on their context's baseline
// with half their leading above; an aligned element's start opens a new
// context, its end marker closes it.
void place_inline(Placer &p, PlacedItem &it)
{
    const InlineFormat *f = it.f;
    const uint32_t kind = it.kind;
    LayoutNode *item = it.item;
    LayoutNode *holder = reference_holder(item);
    const bool opens_element =
        kind == BOX_KIND_START_MARKER || kind == BOX_KIND_CONTINUED_START || kind == BOX_KIND_CONTINUED_END;
    if (it.aligned && opens_element)
        p.push_ref(it.box, holder, f->vertical_align);
    int64_t top = p.base + f->baseline_shift - p.reference();
    if (opens_element)
        top -= (int64_t)f->borders[SIDE_TOP] + f->paddings[SIDE_TOP];
    if (f->vertical_align != VALIGN_BOTTOM)
        top += half_leading(f);
    // The end marker of an element begun on an earlier line holds that
    // element's fragment here, placed by its continued-end item.
    bool holds_fragment =
        kind == BOX_KIND_END_MARKER && p.fragment_count > 0 && p.fragments[p.fragment_count - 1].item == item;
    if (!holds_fragment)
        InlineItem_SetY(holder, clamp32(top));
    else
        ((LayoutInlineItem *)item)->limit = p.line->x;   // the fragment's left edge: the line's start
    if (holder != item)
        InlineItem_SetY(item, clamp32(top));
    if (kind == BOX_KIND_CONTINUED_START)
        ((LayoutInlineItem *)item)->layout[CONTINUED_LINE] = (intptr_t)p.line;
    it.top = top;
    it.painted_top = clamp32(top);
    it.painted_bottom = clamp32(top + it.h);
    if (kind == BOX_KIND_END_MARKER && p.ref_count > 1 && p.refs[p.ref_count - 1].element == it.box)
        p.ref_count--;
}

// The enclosing elements' fragments grow to hold the item; an element's
// start opens its fragment, its end closes it.
void track_fragments(Placer &p, const PlacedItem &it)
{
    const uint32_t kind = it.kind;
    if (it.h > 0 && !p.strict && kind != BOX_KIND_START_MARKER && kind != BOX_KIND_CONTINUED_START &&
        kind != BOX_KIND_CONTINUED_END)
        p.extend_enclosing(it.top, it.h);
    if (kind == BOX_KIND_START_MARKER || kind == BOX_KIND_CONTINUED_START)
        p.push_fragment(it.box, it.item, it.top);
    else if (kind == BOX_KIND_CONTINUED_END && ((LayoutInlineItem *)it.item)->end)
        p.push_fragment(it.box, ((LayoutInlineItem *)it.item)->end, it.top);
    else if (kind == BOX_KIND_END_MARKER && p.fragment_count > 0 &&
             p.fragments[p.fragment_count - 1].element == it.box)
        p.fragment_count--;
}

// Places one item of the line and adds it to the line's extents. 1, or 0
// out of memory.
int place_item(Placer &p, LayoutNode *item, LineExtentRect *extents)
{
    LayoutView *view = p.view;
    const uint32_t kind = Box_Kind(item);
    if (kind == BOX_KIND_FLOAT_PLACEHOLDER) {
        auto *ph = (LayoutFloatPlaceholder *)item;
        return (ph->zero & FLOAT_PLACED) || place_deferred_float(view, p.b, p.line, ph) ? 1 : 0;
    }
    if (kind == BOX_KIND_POSITIONED_PLACEHOLDER) {
        place_positioned(p, item);
        return 1;
    }
    LayoutNode *box = box_of(view, item);
    if (!box)
        return 1;
    PlacedItem it = {};
    it.item = item;
    it.box = box;
    it.f = InlineLayout_Format(view, box);
    it.kind = kind;
    it.aligned = is_aligned(it.f->vertical_align);
    it.atomic = is_atomic(kind) || kind == BOX_KIND_LIST_MARKER;
    InlineItem_SetX(item, clamp32((int64_t)InlineItem_X(item) + p.item_origin()));
    // A start marker's fragment right edge moves with the line too.
    if (kind == BOX_KIND_START_MARKER && ((LayoutInlineItem *)item)->limit != BOX_NOT_PLACED)
        ((LayoutInlineItem *)item)->limit = clamp32((int64_t)((LayoutInlineItem *)item)->limit + p.item_origin());
    it.x = InlineItem_X(item);
    it.w = InlineItem_Width(item);
    it.h = InlineItem_Height(item);
    if (it.atomic) {
        place_atomic(p, it);
        extents->atomic_right = std::max<int64_t>(extents->atomic_right, it.x + it.w);
    } else {
        place_inline(p, it);
    }
    track_fragments(p, it);
    // A relatively positioned element's rectangle restarts at its start
    // marker, or at its own item when it is replaced content.
    const int restart = kind == BOX_KIND_START_MARKER || it.atomic ? 1 : 0;
    (void)InlineLayout_UnionExtent(view, box, item, nullptr, p.origin_x, p.origin_y, restart, clamp32(it.x), 0,
                                   clamp32(it.x + it.w), 0, it.painted_top, it.painted_bottom, extents);
    return 1;
}

}  // namespace

int InlineLayout_PlaceItems(LayoutView *view, LayoutLineBox *line, LineBreaker *b, uint32_t text_align,
                            const LineMetricsResult *metrics, AlignContext *stack, LineExtentRect *extents)
{
    // 1. Horizontal alignment within the band's free width.
    align_line(line, b, text_align);
    // 2. The placer: where the root's top lies, the container's origin,
    //    the root context's reference.
    Placer p{view, line, b, stack, metrics->line_height, metrics->baseline_top};
    p.base = (int64_t)line->y + metrics->baseline_top - metrics->extent_top;
    p.strict = strict_line_height(view);
    if (b->container && Box_Kind(b->container) == BOX_KIND_LINE_CONTAINER) {
        p.origin_x = ((LayoutLineContainer *)b->container)->x;
        p.origin_y = ((LayoutLineContainer *)b->container)->y;
    }
    p.refs[0] = {nullptr, metrics->baseline_top};
    *extents = LineExtentRect{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN};
    // 3. The items in line order, each in its context; a float the fill
    //    left for below the line is placed there.
    int ok = 1;
    InlineLine range = {0, 0, 0, 0, line->first, line->last, 0, 0};
    each_item(view, &range, [&](LayoutNode *item) {
        if (ok)
            ok = place_item(p, item, extents) && !p.failed;
    });
    return ok;
}

namespace {

// The baseline of the line's root inline box (the strut of the block that
// holds the lines), in the container's coordinates: its line-height box
// sits at its offset Y from the root context's top, and its glyphs' baseline
// lies one half-leading and its ascent below that.
int32_t root_baseline(LayoutView *view, const LineBreaker *b, int32_t line_y, const LineMetricsResult &metrics)
{
    LayoutNode *block = b->container ? Box_Parent(view, b->container) : nullptr;
    const InlineFormat *f = InlineLayout_Format(view, block);
    int64_t top = (int64_t)line_y - metrics.extent_top + f->baseline_shift;
    return clamp32(top + half_leading(f) + f->ascent);
}

}  // namespace

LayoutNode *InlineLayout_BuildLine(LayoutView *view, InlineLine *line, LineBreaker *b, WalkRecord *walk,
                                   uint32_t text_align, InlineLineExtents *out)
{
    *out = InlineLineExtents{0, 0, 0};
    int32_t depth = InlineLayout_ContextDepth(view, line, b);
    AlignContext local[2];
    AlignContext *stack = local;
    if (depth > 2) {
        stack = (AlignContext *)Heap_Alloc((size_t)depth * sizeof(AlignContext));
        if (!stack)
            return nullptr;
    }
    LineMetricsResult metrics;
    InlineLayout_LineMetrics(view, line, b, stack, std::max(depth, 1), &metrics);
    line->height = metrics.extent_height;
    auto *box = (LayoutLineBox *)Box_NewNode(view, BOX_KIND_LINE_BOX, 0);
    LineExtentRect extents;
    bool ok = box != nullptr;
    if (ok) {
        box->x = line->x;
        box->y = line->y;
        box->width = line->width;
        box->height = line->height;
        box->first = line->first;
        box->last = line->last;
        box->baseline = root_baseline(view, b, line->y, metrics);
        ok = InlineLayout_PlaceItems(view, box, b, text_align, &metrics, stack, &extents) != 0;
    }
    if (ok) {
        out->left = extents.left == INT32_MAX ? box->x : extents.left;
        out->right = extents.right == INT32_MIN ? box->x : extents.right;
        out->atomic_right = extents.atomic_right == INT32_MIN ? 0 : extents.atomic_right;
        // How far the painted content reaches above and below the line.
        int32_t above = extents.top == INT32_MAX ? 0 : std::max(0, clamp32((int64_t)line->y - extents.top));
        int32_t below = extents.bottom == INT32_MIN
                            ? 0
                            : std::max(0, clamp32((int64_t)extents.bottom - line->y - line->height));
        ok = LineContainer_NoteOverflow(view, b->container, line->y, line->height, above, below) != 0;
        if (ok && walk) {
            int32_t cy = b->container && Box_Kind(b->container) == BOX_KIND_LINE_CONTAINER
                             ? ((LayoutLineContainer *)b->container)->y
                             : 0;
            int64_t y = (int64_t)cy + line->y;
            walk->top = clamp32(std::min<int64_t>(walk->top, y - above));
            walk->bottom = clamp32(std::max<int64_t>(walk->bottom, y + line->height + below));
        }
    }
    if (stack != local)
        Heap_Free(stack);
    if (!ok) {
        if (box)
            NodeHeap_FreeSubtree(Layout_Heap(view), box);
        return nullptr;
    }
    return &box->node;
}

int LineContainer_NoteOverflow(LayoutView *view, LayoutNode *container, int32_t line_y, int32_t line_height,
                               int32_t above, int32_t below)
{
    if (!container || Box_Kind(container) != BOX_KIND_LINE_CONTAINER)
        return 1;
    auto *c = (LayoutLineContainer *)container;
    int32_t o[OVERFLOW_SIDES];
    Box_Overflow(c->overflow, o);
    OverflowChange change;
    // Above the container's top.
    int32_t top = clamp32((int64_t)above - line_y);
    if (top > o[OVERFLOW_TOP] && !Box_SetLineOverflow(view, c, OVERFLOW_TOP, top, &change))
        return 0;
    // Below the bottom of the lines so far (this line is the lowest): the
    // lowest reach of any line is kept in the record's second line word.
    int64_t bottom = (int64_t)line_y + line_height;
    int64_t reach = std::max<int64_t>(c->overflow ? c->overflow->line[1] : 0, bottom + std::max(below, 0));
    int32_t past = clamp32(std::max<int64_t>(reach - bottom, 0));
    if ((past > 0 || c->overflow) && !Box_SetLineOverflow(view, c, OVERFLOW_BOTTOM, past, &change))
        return 0;
    if (c->overflow)
        c->overflow->line[1] = clamp32(reach);
    return 1;
}
