// text_position.cpp: the document position under a point (a text box and
// a byte offset, a replaced item, or a block), and the character under an
// x position in a text run, measured one character at a time with the
// run's font and the charset of the document's text.
//
// The point search walks the layers as painting does, last painted first:
// a layer's children from the last back to its block flow, the flow's
// boxes in reverse order (with relative offsets and the scroll position),
// then the negative layers. A point on no text falls back to the nearest
// line beside it or the nearest block, line or run above it, so that a
// drag into empty space still extends a selection.
#include "engine/layout/text_position.h"

#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/reflow.h"
#include "engine/markup/document_tree.h"
#include "engine/style/style.h"

namespace {

// Bytes of the character at bytes[0]: 0 ends the walk.
int32_t char_length(const MeasureState &st, const char *bytes, int32_t available)
{
    auto b = (uint8_t)bytes[0];
    if (st.ascii_single && b < 0x80)
        return 1;
    if (st.lead_class && available >= 2 && (ByteClassTable[b] & st.lead_class) &&
        (ByteClassTable[(uint8_t)bytes[1]] & st.trail_class))
        return 2;
    if (!st.char_length)
        return 1;
    int32_t n = st.char_length(bytes, available, st.charset);
    if (n < 0)
        n = -n;
    return n > available ? available : n;
}

} // namespace

int32_t Layout_TextOffsetAtX(LayoutView *view, LayoutNode *inline_box, int32_t x, LayoutTextRun *run, int32_t run_x)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    auto *doc = tree ? (const DocumentTree *)tree->document : nullptr;
    if (!doc || !doc->text || !run || !view->page_view)
        return -1;
    const InlineFormat *format = InlineLayout_Format(view, inline_box);
    const FontRecord *font = format ? LineBreak_RunFont(view, format) : nullptr;
    if (!font)
        return -1;
    CharsetId charset = doc->charset < 0 ? CHARSET_UTF8 : doc->charset;
    MeasureState st;
    MeasureState_Init(&st, charset);
    int64_t start = run->start, end = (int64_t)run->start + run->length;
    if (end > doc->text_used)
        end = doc->text_used;
    const char *text = Document_LockText(doc);
    int32_t answer = -1;
    int64_t cx = run_x;
    for (int64_t pos = start; pos < end;) {
        int32_t n = char_length(st, text + pos, (int32_t)(end - pos));
        if (n < 1)
            break;
        int64_t w = PageView_MeasureText(view->page_view, font, text + pos, n, charset, &st);
        if (x >= cx && x < cx + w) {
            // The nearer edge of the character.
            answer = (int32_t)(2 * ((int64_t)x - cx) < w ? pos : pos + n);
            break;
        }
        cx += w;
        pos += n;
    }
    Document_UnlockText(doc);
    return answer;
}

int32_t Layout_MeasureRunText(LayoutView *view, LayoutNode *inline_box, const char *bytes, int32_t length)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    auto *doc = tree ? (const DocumentTree *)tree->document : nullptr;
    if (!doc || !view->page_view || length < 1)
        return 0;
    const InlineFormat *format = InlineLayout_Format(view, inline_box);
    const FontRecord *font = format ? LineBreak_RunFont(view, format) : nullptr;
    if (!font)
        return 0;
    CharsetId charset = doc->charset < 0 ? CHARSET_UTF8 : doc->charset;
    MeasureState st;
    MeasureState_Init(&st, charset);
    return PageView_MeasureText(view->page_view, font, bytes, length, charset, &st);
}

// ---------------------------------------------------------------- the point search

namespace {

// Layers nested deeper than this are not searched, and a flow's walk takes
// at most this many steps (the page sets both; the search bounds them).
constexpr int32_t TEXTPOS_LAYER_DEPTH = 256;
constexpr int64_t TEXTPOS_WALK_STEPS = 50000000;
constexpr int64_t NO_DISTANCE = INT64_MAX;

// Kinds the record may hold besides an item's.
enum : int32_t { FOUND_NONE = -1, FOUND_BLOCK = BOX_KIND_ELEMENT, FOUND_LINES = BOX_KIND_LINE_CONTAINER,
                 FOUND_LINE = BOX_KIND_LINE_BOX };

struct Rect64 {
    int64_t x, y, width, height;
};

// The search record, zeroed per search.
struct TextPosResult {
    int32_t kind;                  // FOUND_* or the item's kind
    Rect64 rect;                   // of the item found
    LayoutNode *item;
    LayoutNode *inline_box;
    LayoutLineBox *line;
    int64_t origin_x;              // of the line found
    LayoutLineBox *beside;         // nearest line whose rows hold y
    Rect64 beside_rect;
    int64_t beside_distance;
    LayoutNode *container;         // the line container found
    LayoutNode *block;             // the block found
    LayoutNode *below;             // nearest block, run or line above the point
    int64_t below_distance;
};

struct TextPos {
    LayoutView *view;
    int64_t x, y;                  // the point, view coordinates
    int64_t sx, sy;                // the scroll position
    TextPosResult r;
    int64_t steps;
};

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

bool holds(const Rect64 &r, int64_t x, int64_t y)
{
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

bool rows_hold(const Rect64 &r, int64_t y) { return y >= r.y && y < r.y + r.height; }

// Horizontal distance outside the rectangle's columns plus vertical
// distance outside its rows (edges inclusive).
int64_t TextPos_Distance(const Rect64 &r, int64_t x, int64_t y)
{
    int64_t dx = x < r.x ? r.x - x : x > r.x + r.width ? x - (r.x + r.width) : 0;
    int64_t dy = y < r.y ? r.y - y : y > r.y + r.height ? y - (r.y + r.height) : 0;
    return dx + dy;
}

void note_below(TextPos *t, LayoutNode *candidate, const Rect64 &r)
{
    int64_t d = TextPos_Distance(r, t->x, t->y);
    if (d < t->r.below_distance) {
        t->r.below_distance = d;
        t->r.below = candidate;
    }
}

bool found(const TextPos *t) { return t->r.block != nullptr; }

LayoutTextBox *text_box_of(LayoutView *view, LayoutNode *run)
{
    LayoutNode *p = Box_Parent(view, run);
    return p && Box_Kind(p) == BOX_KIND_TEXT ? (LayoutTextBox *)p : nullptr;
}

// The inline box whose style an item of kinds 9, 24 to 27 takes.
LayoutNode *item_inline_box(LayoutView *view, LayoutNode *item)
{
    if (Box_Kind(item) == BOX_KIND_TEXT_RUN) {
        LayoutTextBox *t = text_box_of(view, item);
        return t ? t->inline_box : nullptr;
    }
    return ((LayoutInlineItem *)item)->inline_box;
}

bool answered_kind(uint32_t kind)
{
    return kind == BOX_KIND_CHILD_FRAME || kind == BOX_KIND_TEXT_RUN || kind == BOX_KIND_REPLACED ||
           kind == BOX_KIND_CONTROL || kind == BOX_KIND_PLUGIN;
}

// An inline box shows its items unless its decoration says otherwise.
bool inline_shown(LayoutNode *inline_box)
{
    if (!inline_box || Box_Kind(inline_box) != BOX_KIND_INLINE)
        return true;
    auto *ib = (LayoutInlineBox *)inline_box;
    const LayoutBox *b = &ib->box;
    // A root inline box without records of its own takes its block's.
    if (!b->records[COMPUTED_INLINE] && !ib->item && b->parent)
        b = b->parent;
    const ComputedRecord *d = b->records[COMPUTED_INLINE_DECORATION];
    return !d || d->inline_decoration.visibility == CSS_KW_VISIBLE;
}

// An item's horizontal span and rectangle in its line container's
// coordinates; an image item's content box.
Rect64 item_rect(const LayoutNode *item)
{
    if (Box_Kind(item) == BOX_KIND_TEXT_RUN) {
        auto *run = (LayoutTextRun *)item;
        return {TextRun_X(run), run->y, TextRun_Width(run), TextRun_Height(run)};
    }
    auto *i = (const LayoutInlineItem *)item;
    Rect64 r = {(int32_t)i->zero, i->y, i->words[0], i->words[1]};
    if (Box_Kind(item) == BOX_KIND_REPLACED) {
        r.x += i->layout[ITEM_LEFT_EDGE];
        r.y += i->layout[ITEM_TOP_EDGE];
        r.width = i->layout[ITEM_CONTENT_WIDTH];
        r.height = i->layout[ITEM_CONTENT_HEIGHT];
    }
    return r;
}

// One item of a line whose container's origin is (ox, oy).
void TextPos_Item(TextPos *t, LayoutNode *item, int64_t ox, int64_t oy)
{
    uint32_t kind = Box_Kind(item);
    if (!answered_kind(kind))
        return;
    if (kind == BOX_KIND_TEXT_RUN ? ((LayoutTextRun *)item)->y == BOX_NOT_PLACED
                                  : ((LayoutInlineItem *)item)->y == BOX_NOT_PLACED)
        return;
    LayoutNode *inline_box = item_inline_box(t->view, item);
    if (!inline_shown(inline_box))
        return;
    int32_t dx = 0, dy = 0;
    Layout_SumScrollOffsets(t->view, inline_box, &dx, &dy);
    Rect64 r = item_rect(item);
    r.x += ox + dx;
    r.y += oy + dy;
    if (r.width > 0 && r.height > 0 && holds(r, t->x, t->y)) {
        t->r.kind = (int32_t)kind;
        t->r.rect = r;
        t->r.item = item;
        t->r.inline_box = inline_box;
    } else if (kind == BOX_KIND_TEXT_RUN && r.y + r.height <= t->y) {
        note_below(t, item, r);
    }
}

// One line box: its items last first, then the line itself.
void TextPos_Line(TextPos *t, LayoutLineBox *line, int64_t ox, int64_t oy)
{
    int64_t budget = TEXTPOS_WALK_STEPS;
    for (LayoutNode *item = line->last; item && budget-- > 0; item = InlineLayout_PrevItem(t->view, item)) {
        TextPos_Item(t, item, ox, oy);
        if (t->r.item) {
            t->r.line = line;
            t->r.origin_x = ox;
            return;
        }
        if (item == line->first)
            break;
    }
    Rect64 r = {ox + line->x, oy + line->y, line->width, line->height};
    if (holds(r, t->x, t->y)) {
        t->r.kind = FOUND_LINE;
        t->r.line = line;
        t->r.origin_x = ox;
    } else if (rows_hold(r, t->y)) {
        int64_t d = t->x < r.x ? r.x - t->x : t->x - (r.x + r.width);
        if (!t->r.beside || d < t->r.beside_distance) {
            t->r.beside = line;
            t->r.beside_rect = r;
            t->r.beside_distance = d;
        }
    } else if (t->y >= r.y + r.height) {
        note_below(t, &line->node, r);
    }
}

// A line container whose origin is (ox, oy): its lines last first.
void TextPos_Lines(TextPos *t, LayoutLineContainer *c, int64_t ox, int64_t oy)
{
    LayoutNode *list = c->lines;
    LayoutNode *line = list ? Box_LastChild(t->view, list) : nullptr;
    if (!line)
        return;
    for (; line; line = Box_Prev(t->view, line)) {
        if (Box_Kind(line) != BOX_KIND_LINE_BOX)
            continue;
        TextPos_Line(t, (LayoutLineBox *)line, ox, oy);
        if (t->r.line) {
            t->r.container = &c->node;
            return;
        }
    }
    Rect64 r = {ox, oy, c->width, c->height};
    if (holds(r, t->x, t->y)) {
        t->r.kind = FOUND_LINES;
        t->r.container = &c->node;
    }
}

// A block's border box moved to (x, y), grown by what its content paints
// outside it.
Rect64 block_extent(const LayoutElementBox *k, int64_t x, int64_t y)
{
    BoxRect b;
    Box_GetRect(&k->node, &b);
    int32_t out[OVERFLOW_SIDES];
    Box_Overflow(k->overflow, out);
    return {x - out[OVERFLOW_LEFT], y - out[OVERFLOW_TOP], (int64_t)b.width + out[OVERFLOW_LEFT] + out[OVERFLOW_RIGHT],
            (int64_t)b.height + out[OVERFLOW_TOP] + out[OVERFLOW_BOTTOM]};
}

bool is_root_block(TextPos *t, const LayoutNode *n)
{
    RecordNode *root = Layout_Tree(t->view)->root_record;
    return root && Box_NodeOf(root->record.box) == n;
}

// The walk's state over one block flow.
struct FlowWalk {
    int64_t tx, ty;       // translation of the current node's children
    int32_t depth;        // blocks entered inside the root element's block
};

// Entering block k: false when its subtree is skipped. The position is
// added either way (the leave step takes it off).
bool enter_block(TextPos *t, FlowWalk *w, LayoutElementBox *k)
{
    int32_t rx, ry;
    Box_RelativeOffset(t->view, k, &rx, &ry);
    Rect64 extent = block_extent(k, w->tx + k->box.x + rx, w->ty + k->box.y + ry);
    bool go_in;
    if (!(k->flags & ELEMENT_LAID_OUT)) {
        go_in = false;
    } else if (w->depth > 0) {
        go_in = rows_hold(extent, t->y);
        if (!go_in && t->y >= extent.y + extent.height)
            note_below(t, &k->node, extent);
    } else {
        go_in = holds(extent, t->x, t->y);
        if (go_in) {
            t->r.below = nullptr;
            t->r.below_distance = NO_DISTANCE;
        }
    }
    // The block's content lies moved by minus its scroll position.
    int32_t sx, sy;
    Box_ScrollPosition(k, &sx, &sy);
    w->tx += (int64_t)k->box.x + rx - sx;
    w->ty += (int64_t)k->box.y + ry - sy;
    w->depth++;
    return go_in;
}

// Leaving block k: true when it holds the point (the search ends there).
bool leave_block(TextPos *t, FlowWalk *w, LayoutElementBox *k)
{
    int32_t rx, ry;
    Box_RelativeOffset(t->view, k, &rx, &ry);
    int32_t sx, sy;
    Box_ScrollPosition(k, &sx, &sy);
    w->tx -= (int64_t)k->box.x + rx - sx;
    w->ty -= (int64_t)k->box.y + ry - sy;
    w->depth--;
    if (!(k->flags & ELEMENT_LAID_OUT))
        return false;
    Rect64 extent = block_extent(k, w->tx + k->box.x + rx, w->ty + k->box.y + ry);
    if (!holds(extent, t->x, t->y))
        return false;
    t->r.kind = FOUND_BLOCK;
    t->r.block = &k->node;
    return true;
}

void skip_children(NodeWalkCursor *c)
{
    c->direction = 0;
    c->started = 0;
}

// One step of the reverse walk; true when the search ends.
bool flow_step(TextPos *t, FlowWalk *w, NodeWalkCursor *c, LayoutNode *n, bool enter)
{
    switch (Box_Kind(n)) {
    case BOX_KIND_BLOCK_FLOW: {
        if (!(((LayoutBlockFlow *)n)->mode & FLOW_TOP_LAYER)) {
            if (enter)
                skip_children(c);
            break;
        }
        BoxRect b;
        Box_GetRect(n, &b);
        w->tx += enter ? b.x : -b.x;
        w->ty += enter ? b.y : -b.y;
        break;
    }
    case BOX_KIND_ELEMENT:
        if (enter) {
            if (!enter_block(t, w, (LayoutElementBox *)n))
                skip_children(c);
        } else if (leave_block(t, w, (LayoutElementBox *)n)) {
            return true;
        }
        break;
    case BOX_KIND_TABLE:
    case BOX_KIND_CAPTION:
    case BOX_KIND_CELL: {
        BoxRect b;
        Box_GetRect(n, &b);
        w->tx += enter ? b.x : -b.x;
        w->ty += enter ? b.y : -b.y;
        break;
    }
    case BOX_KIND_LINE_CONTAINER: {
        if (!enter)
            break;
        skip_children(c);
        auto *lc = (LayoutLineContainer *)n;
        TextPos_Lines(t, lc, w->tx + lc->x, w->ty + lc->y);
        if (t->r.container) {
            t->r.block = Box_Parent(t->view, n);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

// The reverse enter/leave walk of a block flow.
void TextPos_Flow(TextPos *t, LayoutNode *flow)
{
    NodeHeap *heap = Layout_Heap(t->view);
    NodeWalkCursor c;
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW || !NodeHeap_StartCursor(heap, flow, &c))
        return;
    int32_t dx = 0, dy = 0;
    Layout_BoxDocumentPosition(t->view, flow, &dx, &dy);
    FlowWalk w = {(int64_t)dx - t->sx, (int64_t)dy - t->sy, 0};
    LayoutNode *first = Box_FirstChild(t->view, flow);
    bool in_root = first && is_root_block(t, first);
    w.depth = in_root ? 1 : 0;
    for (;;) {
        void *raw;
        int direction;
        NodeHeap_WalkPrev(&c, heap, &raw, &direction);
        auto *n = (LayoutNode *)raw;
        if (!n || t->steps++ > TEXTPOS_WALK_STEPS)
            return;
        bool enter = direction == 1;
        if (n == flow) {
            // The flow's own position is in the translation already.
            if (enter)
                continue;
            break;
        }
        if (flow_step(t, &w, &c, n, enter))
            return;
    }
    if (in_root && !found(t)) {
        t->r.kind = FOUND_BLOCK;
        t->r.block = first;
    }
}

bool negative_layer(LayoutNode *n)
{
    uint32_t kind = Box_Kind(n);
    if (kind < BOX_KIND_LAYER || kind > BOX_KIND_INLINE_ENTRY || kind == BOX_KIND_BLOCK_ENTRY)
        return false;
    auto *l = (LayoutLayer *)n;
    return !(kind == BOX_KIND_FLOAT_ENTRY && l->z_mode == Z_MODE_NOT_POSITIONED) && l->z_index < 0;
}

void TextPos_Layer(TextPos *t, LayoutLayer *layer, int32_t depth)
{
    uint32_t kind = Box_Kind(layer);
    if (depth > TEXTPOS_LAYER_DEPTH || (kind != BOX_KIND_LAYER && kind != BOX_KIND_FLOAT_ENTRY))
        return;
    auto *flow = (LayoutBlockFlow *)layer->box;
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW)
        return;
    if (kind == BOX_KIND_FLOAT_ENTRY && (flow->mode & FLOW_MODE_LOW) == FLOW_FLOAT) {
        auto *placeholder = (LayoutFloatPlaceholder *)flow->placeholder;
        if (!placeholder || !(placeholder->zero & FLOAT_PLACED))
            return;
    }
    // The children after the flow and the negative ones, last first.
    LayoutNode *n = Box_LastChild(t->view, layer);
    for (; n && n != &flow->node && !negative_layer(n); n = Box_Prev(t->view, n)) {
        if (Box_Kind(n) == BOX_KIND_LAYER || Box_Kind(n) == BOX_KIND_FLOAT_ENTRY) {
            TextPos_Layer(t, (LayoutLayer *)n, depth + 1);
            if (found(t))
                return;
        }
    }
    TextPos_Flow(t, &flow->node);
    if (found(t))
        return;
    if (n == &flow->node)
        n = Box_Prev(t->view, n);
    for (; n; n = Box_Prev(t->view, n)) {
        if (Box_Kind(n) == BOX_KIND_LAYER || Box_Kind(n) == BOX_KIND_FLOAT_ENTRY) {
            TextPos_Layer(t, (LayoutLayer *)n, depth + 1);
            if (found(t))
                return;
        }
    }
}

// The item of a line under x (the line's origin at ox).
void TextPos_LineItems(TextPos *t, LayoutLineBox *line, int64_t ox)
{
    int64_t budget = TEXTPOS_WALK_STEPS;
    for (LayoutNode *item = line->last; item && budget-- > 0; item = InlineLayout_PrevItem(t->view, item)) {
        uint32_t kind = Box_Kind(item);
        if (answered_kind(kind) && inline_shown(item_inline_box(t->view, item))) {
            Rect64 r = item_rect(item);
            if (t->x >= r.x + ox && t->x < r.x + ox + r.width) {
                t->r.kind = (int32_t)kind;
                t->r.rect = {r.x + ox, r.y, r.width, r.height};
                t->r.item = item;
                t->r.inline_box = item_inline_box(t->view, item);
                t->r.line = line;
                return;
            }
        }
        if (item == line->first)
            break;
    }
}

struct Answer {
    LayoutNode *node;
    int32_t offset;
};

// The first or last position of a line.
Answer TextPos_LineEdge(TextPos *t, LayoutLineBox *line, bool first)
{
    Answer a = {nullptr, 0};
    int64_t budget = TEXTPOS_WALK_STEPS;
    for (LayoutNode *item = line->first; item && budget-- > 0; item = InlineLayout_NextItem(t->view, item)) {
        uint32_t kind = Box_Kind(item);
        if ((answered_kind(kind) && inline_shown(item_inline_box(t->view, item))) || kind == BOX_KIND_LINE_BREAK) {
            if (kind == BOX_KIND_TEXT_RUN) {
                auto *run = (LayoutTextRun *)item;
                LayoutTextBox *box = text_box_of(t->view, item);
                if (box)
                    a = {&box->node, (int32_t)(first ? run->start : (int64_t)run->start + run->length)};
            } else {
                a = {item, 0};
            }
            if (first && a.node)
                return a;
        }
        if (item == line->last)
            break;
    }
    return a;
}

// A text run's end, as the nearest candidate above the point.
Answer run_end(TextPos *t, LayoutNode *run)
{
    LayoutTextBox *box = text_box_of(t->view, run);
    auto *r = (LayoutTextRun *)run;
    return box ? Answer{&box->node, (int32_t)((int64_t)r->start + r->length)} : Answer{nullptr, 0};
}

Answer answer_of(TextPos *t)
{
    TextPosResult &r = t->r;
    if (r.kind == FOUND_LINE && r.line)
        TextPos_LineItems(t, r.line, r.origin_x);
    if (r.item && r.kind == BOX_KIND_TEXT_RUN) {
        LayoutTextBox *box = text_box_of(t->view, r.item);
        int32_t offset = box ? Layout_TextOffsetAtX(t->view, r.inline_box, clamp32(t->x), (LayoutTextRun *)r.item,
                                                    clamp32(r.rect.x))
                             : -1;
        if (offset >= 0)
            return {&box->node, offset};
    } else if (r.item && r.kind != BOX_KIND_TEXT_RUN) {
        return {r.item, 0};
    }
    if (r.beside) {
        Answer a = TextPos_LineEdge(t, r.beside, t->x < r.beside_rect.x);
        if (a.node)
            return a;
    }
    if (r.kind != FOUND_BLOCK && r.kind != FOUND_LINES)
        return {nullptr, 0};
    if (!r.below)
        return {r.kind == FOUND_BLOCK ? r.block : Box_Parent(t->view, r.container), 0};
    switch (Box_Kind(r.below)) {
    case BOX_KIND_ELEMENT: return {r.below, 1};
    case BOX_KIND_TEXT_RUN: return run_end(t, r.below);
    case BOX_KIND_LINE_BOX: return TextPos_LineEdge(t, (LayoutLineBox *)r.below, false);
    default: return {nullptr, 0};
    }
}

} // namespace

void Layout_TextPositionAtPoint(LayoutView *view, int32_t x, int32_t y, LayoutTextPosition *out)
{
    *out = LayoutTextPosition{nullptr, 0};
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    LayoutNode *top = tree ? (LayoutNode *)view->root_box : nullptr;
    auto *doc = tree ? (const DocumentTree *)tree->document : nullptr;
    if (!top || Box_Kind(top) != BOX_KIND_LAYER || !tree->root_record || !doc || !doc->text)
        return;
    TextPos t = {};
    t.view = view;
    t.x = x;
    t.y = y;
    t.sx = view->viewport ? view->viewport->scroll_x : 0;
    t.sy = view->viewport ? view->viewport->scroll_y : 0;
    t.r.kind = FOUND_NONE;
    t.r.below_distance = NO_DISTANCE;
    t.r.beside_distance = NO_DISTANCE;
    TextPos_Layer(&t, (LayoutLayer *)top, 0);
    Answer a = answer_of(&t);
    out->node = a.node;
    out->offset = a.node ? a.offset : 0;
}

int Layout_TextPositionSlot(LayoutView *view, int32_t x, int32_t y, void **node, int32_t *offset)
{
    LayoutTextPosition p;
    Layout_TextPositionAtPoint(view, x, y, &p);
    *node = p.node;
    *offset = p.offset;
    return p.node ? 1 : 0;
}
