// element_geometry.cpp: the rectangle of an element or of one box, the
// content rectangle inside an element's borders, whether a rectangle is
// in view, the rectangles of records and subtrees and how far focus rings
// reach out of a subtree. The boxes are accumulated by Layout_AccumulateBoxRect;
// sums are taken in 64 bits and clamped.
#include "engine/layout/element_geometry.h"

#include <cstring>

#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/table_layout.h"

namespace {

// Used by Layout_BoxRect as the result when the view, its tree or the box is missing. Any nonzero
// value takes the failure path there, so it only has to differ from 0.
constexpr int32_t NOT_READY = -2;

// Saturates instead of wrapping: INT32_MAX + 10 becomes INT32_MAX, where a plain cast would turn a
// far right edge into a negative one. Callers add up in 64 bits first and narrow once at the end.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// The border widths (top, right, bottom, left) of the record's principal
// box: a block's from its geometry, an inline item's from its format;
// false for other boxes.
bool principal_borders(LayoutView *view, RecordNode *record, int32_t borders[4])
{
    LayoutNode *box = Box_OfRecord(view, &record->node);
    if (!box)
        return false;
    if (Box_Kind(box) == BOX_KIND_ELEMENT) {
        std::memcpy(borders, Box_Geometry(view, (LayoutElementBox *)box)->borders, 4 * sizeof(int32_t));
        return true;
    }
    LayoutNode *inline_box = nullptr;
    // In-flow items and start markers do not hold the borders themselves; they are read from the
    // format of the inline box the item belongs to, so each case first finds that inline box.
    switch (Box_Kind(box)) {
    case BOX_KIND_INLINE:
        inline_box = box;
        break;
    case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN: case BOX_KIND_CHILD_FRAME:
    case BOX_KIND_START_MARKER:
        inline_box = ((LayoutInlineItem *)box)->inline_box;
        break;
    default:
        break;
    }
    // Also catches the default case, where inline_box stayed null. On false the borders array has
    // not been written, so a caller must test the result before reading it.
    if (!inline_box || Box_Kind(inline_box) != BOX_KIND_INLINE)
        return false;
    std::memcpy(borders, InlineLayout_Format(view, inline_box)->borders, 4 * sizeof(int32_t));
    return true;
}

}  // namespace

// Writes rect on success and on failure alike and returns 1 only when the search gave 0. Unlike
// Layout_BoxRect it does not test the size, so an empty rectangle can still count as found. The
// three outputs after rect may be null.
int Layout_ElementRect(LayoutView *view, RecordNode *record, int32_t rect[4], int32_t *anchor_x, int32_t *anchor_y,
                       int *fixed, int start_at_record)
{
    BoxRectAccumulator acc;
    BoxRect_Begin(&acc);
    int32_t result = Layout_FindElementBoxRect(view, record, start_at_record, &acc);
    // A failed search may have left partial sums in the accumulator; starting it again makes the
    // outputs below come from a fresh state.
    if (result != 0)
        BoxRect_Begin(&acc);
    std::memcpy(rect, acc.bounds, sizeof acc.bounds);
    if (anchor_x)
        *anchor_x = acc.anchor_x;
    if (anchor_y)
        *anchor_y = acc.anchor_y;
    if (fixed)
        *fixed = (acc.flags & BOXRECT_FIXED) ? 1 : 0;
    return result == 0 ? 1 : 0;
}

// Success means a rectangle with positive width and height. A box 0 wide and 20 high gives 0 and
// an all-zero rect, so its position is lost too; the image and control tests below rely on this to
// get non-empty rectangles.
int Layout_BoxRect(LayoutView *view, LayoutNode *box, int32_t rect[4])
{
    BoxRectAccumulator acc;
    BoxRect_Begin(&acc);
    int32_t result = view && Layout_Tree(view) && box ? Layout_AccumulateBoxRect(view, box, &acc) : NOT_READY;
    if (result != 0 || acc.bounds[2] <= 0 || acc.bounds[3] <= 0) {
        std::memset(rect, 0, 4 * sizeof(int32_t));
        return 0;
    }
    std::memcpy(rect, acc.bounds, sizeof acc.bounds);
    return 1;
}

// rect is input and output: the caller passes the border rectangle and gets it back shrunk. With
// {10, 20, 100, 50}, borders of 5 and an inset of 3 it becomes {15, 25, 90, 40}, then {18, 28, 84,
// 34}. When no borders are found that step is left out, but the inset still applies.
void Layout_ContentRect(LayoutView *view, RecordNode *record, int32_t inset, int32_t rect[4])
{
    int32_t b[4];
    if (view && record && principal_borders(view, record, b)) {
        int64_t x = (int64_t)rect[0] + b[SIDE_LEFT], y = (int64_t)rect[1] + b[SIDE_TOP];
        int64_t w = (int64_t)rect[2] - b[SIDE_LEFT] - b[SIDE_RIGHT];
        int64_t h = (int64_t)rect[3] - b[SIDE_TOP] - b[SIDE_BOTTOM];
        rect[0] = clamp32(x), rect[1] = clamp32(y);
        // Borders wider than the rectangle leave size 0, not a negative one, which the halving
        // below would turn into a negative inset.
        rect[2] = clamp32(w < 0 ? 0 : w), rect[3] = clamp32(h < 0 ? 0 : h);
    }
    if (inset <= 0)
        return;
    // Each axis gives up at most half its size per side, so a large inset shrinks the rectangle
    // towards its middle and cannot turn it inside out: width 5 with inset 10 gives ix = 2 and
    // leaves width 1.
    int64_t ix = min64(inset, rect[2] / 2), iy = min64(inset, rect[3] / 2);
    rect[0] = clamp32(rect[0] + ix), rect[1] = clamp32(rect[1] + iy);
    rect[2] = clamp32(rect[2] - 2 * ix), rect[3] = clamp32(rect[3] - 2 * iy);
}

// Tests rect against the visible area after moving that area by the sx, sy which
// Viewport_ComputeScrollTarget derives from dx, dy. rect must be in the same coordinates as the
// visible rectangle; an empty one is never in view.
int LayoutView_RectVisible(LayoutView *view, const int32_t rect[4], int32_t dx, int32_t dy)
{
    Viewport *vp = view ? view->viewport : nullptr;
    if (!vp || rect[2] <= 0 || rect[3] <= 0)
        return 0;
    ViewRect visible;
    Viewport_GetVisibleRect(vp, &visible);
    int32_t sx, sy;
    Viewport_ComputeScrollTarget(vp, dx, dy, &sx, &sy);
    int64_t vx0 = (int64_t)visible.x + sx, vy0 = (int64_t)visible.y + sy;
    int64_t vx1 = vx0 + visible.width, vy1 = vy0 + visible.height;
    int64_t rx1 = (int64_t)rect[0] + rect[2], ry1 = (int64_t)rect[1] + rect[3];
    // Strict comparisons: the rectangles must share some area. One that ends at x = 100 does not
    // meet a view that starts at 100.
    return rect[0] < vx1 && rx1 > vx0 && rect[1] < vy1 && ry1 > vy0 ? 1 : 0;
}

int Layout_ControlIntersects(LayoutView *view, LayoutNode *control, const int32_t rect[4])
{
    if (!view || !control)
        return 0;
    // The kind has to be checked before the cast to LayoutInlineItem. Start markers are turned
    // away here, although principal_borders accepts them.
    switch (Box_Kind(control)) {
    case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN: case BOX_KIND_CHILD_FRAME:
        break;
    default:
        return 0;
    }
    LayoutNode *inline_box = ((LayoutInlineItem *)control)->inline_box;
    if (!inline_box || Box_Kind(inline_box) != BOX_KIND_INLINE)
        return 0;
    LayoutRecord *record = ((LayoutInlineBox *)inline_box)->box.record;
    // Visibility is looked up on the record of the surrounding inline box, and a control that is
    // not visible intersects nothing, whatever its position.
    if (!record || Layout_EffectiveVisibility(view, Record_Node(record)) != CSS_KW_VISIBLE)
        return 0;
    int32_t r[4];
    // Both sizes must be positive because the overlap test alone would accept an empty rectangle:
    // one at x = 5 with width 0 passes 0 < 5 and 5 < 10 against a control from 0 to 10.
    if (!Layout_BoxRect(view, control, r) || rect[2] <= 0 || rect[3] <= 0)
        return 0;
    int64_t r1x = (int64_t)r[0] + r[2], r1y = (int64_t)r[1] + r[3];
    int64_t g1x = (int64_t)rect[0] + rect[2], g1y = (int64_t)rect[1] + rect[3];
    return r[0] < g1x && rect[0] < r1x && r[1] < g1y && rect[1] < r1y ? 1 : 0;
}

// The outputs are cleared before any check, so every early return leaves an empty rect. ring_width
// is filled before the box is looked up and can therefore be nonzero even when the result is 0.
int ImageListEntry_BoxRect(LayoutView *view, uint32_t entry_kind, void *entry, int32_t rect[4], int32_t *ring_width,
                           int shrink)
{
    std::memset(rect, 0, 4 * sizeof(int32_t));
    if (ring_width)
        *ring_width = 0;
    // entry may only be cast to ImageUse once entry_kind says it is one; other kinds of entry give
    // no rectangle.
    if (entry_kind != IMAGE_LIST_USE || !entry || !view || !view->viewport || !view->page_view ||
        !Layout_Tree(view) || !view->root_box)
        return 0;
    auto *use = (ImageUse *)entry;
    auto *owner = (LayoutRecord *)use->owner;
    FocusItem *item = owner ? FocusItem_Find(view->page_view, Record_Node(owner)) : nullptr;
    int32_t ring = item ? FocusItem_RingWidth(view->page_view, item) : 0;
    if (ring_width)
        *ring_width = ring;
    LayoutNode *box = ImageUse_DisplayBox(view->page_view, use);
    if (!box || !Layout_BoxRect(view, box, rect))
        return 0;
    // The ring width serves as the inset, so the rectangle loses the owner's borders and then the
    // ring's width on each side. Without an owner there are no borders to find and rect stays
    // whole.
    if (shrink && owner)
        Layout_ContentRect(view, Record_Node(owner), ring, rect);
    return 1;
}

// ---------------------------------------------------------------- records

namespace {

// Records walked by a subtree rectangle at most (a page is hostile).
constexpr int64_t SUBTREE_RECORD_BUDGET = 2000000;

bool in_range(int32_t code, int32_t low, int32_t high) { return code >= low && code <= high; }

// Climbs the given number of parents; 0 steps give n itself, and a chain that ends early gives
// null, which the callers pass on to functions that accept null.
LayoutNode *up(LayoutView *view, LayoutNode *n, int steps)
{
    for (; n && steps > 0; steps--)
        n = Box_Parent(view, n);
    return n;
}

// Codes whose element box, not their principal box, holds what they own:
// the element box around the line container of their in-flow item.
bool uses_line_holder(int32_t code)
{
    return in_range(code, 8, 10) || in_range(code, 22, 24) || in_range(code, 26, 28) || in_range(code, 30, 32) ||
           in_range(code, 34, 36);
}

// Layout_RecordLayer reports this as has_own_content, and Layout_SubtreeRect then does not descend
// into the record's children.
bool own_content_code(int32_t code)
{
    return code == RECORD_CODE_NONE || code == RECORD_CODE_REPLACED || in_range(code, 19, 21) || code == 25 ||
           code == 29 || code == 33 || in_range(code, RECORD_CODE_LINE_BREAK, RECORD_CODE_MAX) ||
           uses_line_holder(code);
}

// The layer or kind-4 entry that owns a block flow, or null.
LayoutLayer *flow_owner(LayoutNode *n)
{
    if (!n || Box_Kind(n) != BOX_KIND_BLOCK_FLOW)
        return nullptr;
    return (LayoutLayer *)((LayoutBlockFlow *)n)->owner;
}

// The first block flow at or above n.
LayoutNode *flow_at_or_above(LayoutView *view, LayoutNode *n)
{
    while (n && Box_Kind(n) != BOX_KIND_BLOCK_FLOW)
        n = Box_Parent(view, n);
    return n;
}

// The block layer of an element box, or null. The flag is tested first, so the lookup is made only
// for boxes marked as having an entry.
LayoutLayer *block_entry(LayoutView *view, LayoutNode *x)
{
    if (!x || Box_Kind(x) != BOX_KIND_ELEMENT || !(((LayoutElementBox *)x)->flags & ELEMENT_BLOCK_ENTRY))
        return nullptr;
    return Layout_FindBlockLayer(view, (LayoutElementBox *)x);
}

// The kind-6 entry of a relatively positioned inline box, or null.
LayoutLayer *relative_entry(LayoutNode *x)
{
    if (!x || Box_Kind(x) != BOX_KIND_INLINE || !(Box_Variant(x) & BOX_VARIANT_RELATIVE_INLINE))
        return nullptr;
    auto *entry = (LayoutLayer *)((LayoutInlineBox *)x)->entry;
    // The entry must point back to x; an entry that belongs to another inline box is not used.
    return entry && Box_Kind(entry) == BOX_KIND_INLINE_ENTRY && entry->inline_box == x ? entry : nullptr;
}

// {0, 0, width, height} of a box widened by its overflow record.
void widened(int32_t width, int32_t height, const OverflowRecord *overflow, int32_t r[4])
{
    int32_t o[OVERFLOW_SIDES] = {0, 0, 0, 0};
    if (overflow)
        Box_Overflow(overflow, o);
    // The origin moves out by the left and top overflow, and the size grows by both sides. A 100
    // by 20 box with overflow 3 on the left and 5 on the right gives {-3, 0, 108, 20}, still
    // relative to the box.
    r[0] = clamp32(-(int64_t)o[OVERFLOW_LEFT]);
    r[1] = clamp32(-(int64_t)o[OVERFLOW_TOP]);
    r[2] = clamp32((int64_t)width + o[OVERFLOW_LEFT] + o[OVERFLOW_RIGHT]);
    r[3] = clamp32((int64_t)height + o[OVERFLOW_TOP] + o[OVERFLOW_BOTTOM]);
}

// Takes r in the coordinates of box, moves its origin into the document in place and adds it to
// bounds. r is changed by the call, so it cannot be used again as a relative rectangle.
void unite_at(LayoutView *view, LayoutNode *box, int32_t r[4], int32_t bounds[4])
{
    Layout_BoxDocumentPosition(view, box, &r[0], &r[1]);
    BoxRect_Unite(bounds, r);
}

// An atomic item's border box, each side whose margin is smaller than the
// outline's reach o widened to o beyond the border instead.
void item_rect(LayoutView *view, LayoutInlineItem *item, int32_t bounds[4])
{
    int32_t y = InlineItem_Y(&item->node);
    // An item that line layout has not placed has no usable position, so it adds nothing to
    // bounds.
    if (y == BOX_NOT_PLACED)
        return;
    const InlineFormat *format = InlineLayout_Format(view, item->inline_box);
    int64_t o = 0;
    if (LayoutBox *style = item->inline_box ? Box_StyleBox(item->inline_box) : nullptr)
        o = Outline_Extent(&ComputedRecord_Get(&Layout_Tree(view)->style, style->records[COMPUTED_INLINE_DECORATION],
                                               COMPUTED_INLINE_DECORATION)
                                ->inline_decoration.outline);
    const int32_t *m = format->margins;
    int64_t x0 = InlineItem_X(&item->node), y0 = y;
    int64_t x1 = x0 + InlineItem_Width(&item->node), y1 = y0 + InlineItem_Height(&item->node);
    // The position counts from the margin edge. With a left margin of 2 and an outline reach of 5,
    // x0 moves by -3 and so lies 5 outside the border; a margin of 8 already covers the reach and
    // the side stays. Right and bottom subtract the same negative difference, which moves them
    // outwards.
    x0 += m[SIDE_LEFT] < o ? m[SIDE_LEFT] - o : 0;
    y0 += m[SIDE_TOP] < o ? m[SIDE_TOP] - o : 0;
    x1 -= m[SIDE_RIGHT] < o ? m[SIDE_RIGHT] - o : 0;
    y1 -= m[SIDE_BOTTOM] < o ? m[SIDE_BOTTOM] - o : 0;
    int32_t dx = 0, dy = 0;
    // These offsets shift the rectangle but not its size; entry_rect adds the same sum for
    // relatively positioned elements.
    Layout_SumScrollOffsets(view, item->inline_box, &dx, &dy);
    int32_t r[4] = {clamp32(x0 + dx), clamp32(y0 + dy), clamp32(x1 - x0), clamp32(y1 - y0)};
    unite_at(view, &item->node, r, bounds);
}

// An inline element: the line containers from its start marker's to its
// end marker's, each with its overflow.
void inline_element_rect(LayoutView *view, LayoutInlineItem *start, int32_t bounds[4])
{
    LayoutNode *first = Box_Parent(view, &start->node);
    // Without an end marker only the line holding the start marker counts.
    LayoutNode *last = start->end ? Box_Parent(view, start->end) : first;
    int64_t budget = SUBTREE_RECORD_BUDGET;
    for (LayoutNode *n = first; n && budget-- > 0; n = Box_Next(view, n)) {
        if (Box_Kind(n) == BOX_KIND_LINE_CONTAINER) {
            auto *c = (LayoutLineContainer *)n;
            int32_t r[4];
            widened(c->width, c->height, c->overflow, r);
            // The line's own position is added here, which puts r in the coordinates of the line's
            // parent. That is why the parent, not the line, is handed to unite_at; passing the
            // line would count its position twice.
            r[0] = clamp32((int64_t)r[0] + c->x), r[1] = clamp32((int64_t)r[1] + c->y);
            unite_at(view, Box_Parent(view, n), r, bounds);
        }
        // Tested after the line was added, so the last line is included. If it is not among the
        // following siblings, the walk ends with the siblings or the budget.
        if (n == last)
            break;
    }
}

// A relatively positioned inline element: the rectangle of everything
// painted inside it that line layout keeps in its kind-6 entry (in the
// coordinates of the box holding its lines), moved by its offsets and
// those of the relative inline elements around it. False when it has no
// such entry or the rectangle is empty.
bool entry_rect(LayoutView *view, LayoutInlineItem *start, int32_t bounds[4])
{
    LayoutNode *inline_box = start->inline_box;
    LayoutLayer *entry = relative_entry(inline_box);
    if (!entry || !entry->box)
        return false;
    const intptr_t *area = entry->layout + ENTRY_WORD_RECT;
    // Returning false before bounds is touched lets Layout_RecordBoxRect fall back to
    // inline_element_rect.
    if (area[2] <= 0 || area[3] <= 0)
        return false;
    int32_t dx = 0, dy = 0;
    Layout_SumScrollOffsets(view, inline_box, &dx, &dy);
    int32_t r[4] = {clamp32((int64_t)area[0] + dx), clamp32((int64_t)area[1] + dy), clamp32(area[2]),
                    clamp32(area[3])};
    Layout_BoxDocumentPosition(view, entry->box, &r[0], &r[1]);
    BoxRect_Unite(bounds, r);
    return true;
}

// A cell's or caption's own box, widened on every side by its outline's
// reach (document coordinates); the cell's outline is its content box's.
void table_part_rect(LayoutView *view, LayoutNode *part, int32_t bounds[4])
{
    const ComputedOutline *outline = nullptr;
    if (Box_Kind(part) == BOX_KIND_CAPTION) {
        outline = &((LayoutCaptionBox *)part)->caption.outline;
    } else {
        // A cell without a content box passes a null record to ComputedRecord_Get, and the outline
        // is taken from whatever that returns.
        LayoutElementBox *content = TableCell_Content(view, (LayoutCellBox *)part);
        outline = &ComputedRecord_Get(&Layout_Tree(view)->style,
                                      content ? content->box.records[COMPUTED_CELL_DECORATION] : nullptr,
                                      COMPUTED_CELL_DECORATION)
                       ->cell_decoration.outline;
    }
    BoxRect b;
    Box_GetRect(part, &b);
    int64_t o = outline ? Outline_Extent(outline) : 0;
    // The reach goes on both sides, hence twice in the size: a 100 by 20 part with reach 3 gives
    // {-3, -3, 106, 26}.
    int32_t r[4] = {clamp32(-o), clamp32(-o), clamp32((int64_t)b.width + 2 * o), clamp32((int64_t)b.height + 2 * o)};
    unite_at(view, part, r, bounds);
}

// A record of a table part stands for its table.
RecordNode *table_of(LayoutView *view, RecordNode *record, int32_t *code)
{
    LayoutNode *n = &record->node;
    // Looks at no more than four ancestors. code is rewritten only together with a match, so
    // record and code stay a pair; without a match both remain as they were.
    for (int steps = 0; n && steps < 4; steps++) {
        n = Box_Parent(view, n);
        if (n && Box_Kind(n) == BOX_KIND_RECORD &&
            in_range(((RecordNode *)n)->record.code, RECORD_CODE_TABLE, RECORD_CODE_TABLE + 3)) {
            *code = ((RecordNode *)n)->record.code;
            return (RecordNode *)n;
        }
    }
    return record;
}

}  // namespace

// Finds the layer or entry that belongs to a record, or null, by walking a fixed path from the
// record's box that depends on code. has_own_content depends on code alone and is set even when
// there is no box.
LayoutLayer *Layout_RecordLayer(LayoutView *view, RecordNode *record, int32_t code, int *has_own_content)
{
    *has_own_content = own_content_code(code) ? 1 : 0;
    LayoutNode *x = record && record->record.box ? Box_NodeOf(record->record.box) : nullptr;
    // Two parents above the in-flow item is the box around its line container. From here on x is
    // that element box, so the cases for these codes can treat it like any block.
    if (x && uses_line_holder(code)) {
        LayoutNode *item = Box_Kind(x) == BOX_KIND_INLINE ? ((LayoutInlineBox *)x)->item : nullptr;
        x = item ? up(view, item, 2) : nullptr;
    }
    if (!x)
        return nullptr;
    switch (code) {
    case 2: case 10: case 11: case 24: case 28: case 32: case 36:
        return block_entry(view, x);
    // The same owner as for codes 4, 9 and so on below, except that a layer which is not
    // positioned is reported as null.
    case 3: case 5: case 8: case 22: case 26: case 30: case 34: {
        LayoutLayer *layer = flow_owner(Box_Parent(view, x));
        return layer && (layer->z_mode & Z_MODE_MASK) == Z_MODE_NOT_POSITIONED ? nullptr : layer;
    }
    // The block flow may be any number of levels up, so the search climbs from the grandparent
    // until it meets one.
    case 12: case 13: {
        LayoutNode *parent = Box_Parent(view, x);
        return flow_owner(flow_at_or_above(view, parent ? Box_Parent(view, parent) : nullptr));
    }
    case 4: case 9: case 23: case 27: case 31: case 35:
        return flow_owner(Box_Parent(view, x));
    case 6: case 7: case 21: case 25: case 29: case 33:
        return relative_entry(x);
    case 14:
        return flow_owner(up(view, x, 2));
    // These codes have extra boxes between the record's box and the element that carries the
    // layer: three levels up is the element, and for code 38 one more is its block flow.
    case 37: case 39:
        return block_entry(view, up(view, x, 3));
    case 38:
        return flow_owner(up(view, x, 4));
    default:
        return nullptr;
    }
}

// Gives document coordinates, including overflow or outline and the record's focus ring. rect is
// cleared first and stays empty when the record has no box or its item is not on a line.
void Layout_RecordBoxRect(LayoutView *view, RecordNode *record, int32_t code, int32_t rect[4])
{
    std::memset(rect, 0, 4 * sizeof(int32_t));
    if (!view || !record || !Layout_Tree(view))
        return;
    // Rows, columns and their groups are measured as their table. record itself is replaced, so
    // the focus ring looked up at the end is the table's as well.
    if (code == RECORD_CODE_ROW_GROUP || code == RECORD_CODE_ROW || code == RECORD_CODE_COLUMN_GROUP ||
        code == RECORD_CODE_COLUMN)
        record = table_of(view, record, &code);
    LayoutNode *box = Box_OfRecord(view, &record->node);
    // A cell's or caption's principal box is its cell or caption box; its
    // content is the element box inside.
    LayoutNode *part = nullptr;
    if (box && (Box_Kind(box) == BOX_KIND_CELL || Box_Kind(box) == BOX_KIND_CAPTION)) {
        part = box;
        box = Box_NodeOf(record->record.box);
    }
    if (!box)
        return;
    switch (Box_Kind(box)) {
    case BOX_KIND_ELEMENT: {
        auto *e = (LayoutElementBox *)box;
        int32_t r[4];
        widened(e->box.extent_width, e->box.extent_height, e->overflow, r);
        unite_at(view, box, r, rect);
        // The content box may be smaller than the cell or caption around it, so both are united.
        if (part)
            table_part_rect(view, part, rect);
        break;
    }
    case BOX_KIND_INLINE:
    case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN: case BOX_KIND_CHILD_FRAME:
    case BOX_KIND_START_MARKER: {
        // The principal box is the inline box or already its in-flow item.
        LayoutNode *item = Box_Kind(box) == BOX_KIND_INLINE ? ((LayoutInlineBox *)box)->item : box;
        LayoutNode *line = item ? Box_Parent(view, item) : nullptr;
        if (!line || Box_Kind(line) != BOX_KIND_LINE_CONTAINER)
            break;
        // A start marker marks an element that can run over several lines. The rectangle kept in
        // its entry is preferred, and the lines are walked only when there is none.
        if (Box_Kind(item) == BOX_KIND_START_MARKER) {
            if (!entry_rect(view, (LayoutInlineItem *)item, rect))
                inline_element_rect(view, (LayoutInlineItem *)item, rect);
        } else if (Box_Kind(item) != BOX_KIND_TEXT) {
            item_rect(view, (LayoutInlineItem *)item, rect);
        }
        break;
    }
    default:
        break;
    }
    FocusItem *focus = view->page_view ? FocusItem_Find(view->page_view, record) : nullptr;
    int32_t ring = focus ? FocusItem_RingWidth(view->page_view, focus) : 0;
    // An empty rectangle is not grown, or a record that shows nothing would get a ring-sized area.
    // With a ring of 2, {10, 10, 50, 20} becomes {8, 8, 54, 24}.
    if (ring > 0 && rect[2] > 0 && rect[3] > 0) {
        rect[0] = clamp32((int64_t)rect[0] - ring), rect[1] = clamp32((int64_t)rect[1] - ring);
        rect[2] = clamp32((int64_t)rect[2] + 2 * (int64_t)ring), rect[3] = clamp32((int64_t)rect[3] + 2 * (int64_t)ring);
    }
}

namespace {

// Codes that never open a record of their own in a subtree rectangle.
bool never_opens(int32_t code)
{
    return code == RECORD_CODE_NONE || code == RECORD_CODE_INLINE || code == RECORD_CODE_REPLACED || code == 21 ||
           code == 25 || code == 29 || code == 33 || in_range(code, RECORD_CODE_LINE_BREAK, RECORD_CODE_MAX);
}

}  // namespace

// Unites the record's rectangle with those of descendants that it may not cover. The sum is built
// in document coordinates and the scroll position is taken off at the end;
// Layout_SubtreeDamageRect puts it back.
void Layout_SubtreeRect(LayoutView *view, RecordNode *record, int32_t rect[4])
{
    std::memset(rect, 0, 4 * sizeof(int32_t));
    if (!view || !record || !Layout_Tree(view))
        return;
    int32_t code = record->record.code;
    // The root is not walked: the visible rectangle stands for all of it, or an empty one without
    // a viewport.
    if (code == RECORD_CODE_ROOT) {
        if (view->viewport) {
            ViewRect visible;
            Viewport_GetVisibleRect(view->viewport, &visible);
            rect[0] = visible.x, rect[1] = visible.y, rect[2] = visible.width, rect[3] = visible.height;
        }
        return;
    }
    Layout_RecordBoxRect(view, record, code, rect);
    LayoutNode *root = &record->node;
    // open is the record whose rectangle currently stands for what lies below it. An inline record
    // opens nothing, so the first suitable records inside it are measured on their own.
    LayoutNode *open = code == RECORD_CODE_INLINE ? nullptr : root;
    int64_t budget = SUBTREE_RECORD_BUDGET;
    LayoutNode *n = Box_FirstChild(view, root);
    while (n && budget-- > 0) {
        bool skip = false;
        if (Box_Kind(n) == BOX_KIND_RECORD) {
            auto *r = (RecordNode *)n;
            int own = 0;
            LayoutLayer *layer = Layout_RecordLayer(view, r, r->record.code, &own);
            int32_t part[4];
            if (!open && !never_opens(r->record.code)) {
                open = n;
                Layout_RecordBoxRect(view, r, r->record.code, part);
                BoxRect_Unite(rect, part);
            } else if (layer) {
                Layout_RecordBoxRect(view, r, r->record.code, part);
                BoxRect_Unite(rect, part);
            }
            skip = own != 0;
        }
        // The next record; leaving the open record closes it.
        LayoutNode *next = skip ? nullptr : Box_FirstChild(view, n);
        // Climbs until an ancestor has a next sibling and stops at root, so the walk stays in the
        // subtree. open is cleared before the sibling is taken, which lets that sibling open in
        // turn; a childless record that has just opened is closed in the first round.
        for (LayoutNode *m = n; !next && m && m != root; m = Box_Parent(view, m)) {
            if (m == open)
                open = nullptr;
            next = Box_Next(view, m);
        }
        n = next;
    }
    if (Viewport *vp = view->viewport) {
        // Also applied to an empty result, whose origin then is minus the scroll position; callers
        // have to judge emptiness by the size.
        rect[0] = clamp32((int64_t)rect[0] - vp->scroll_x);
        rect[1] = clamp32((int64_t)rect[1] - vp->scroll_y);
    }
}

int Layout_SubtreeDamageRect(LayoutView *view, RecordNode *record, ViewRect *rect)
{
    int32_t r[4];
    Layout_SubtreeRect(view, record, r);
    if (Viewport *vp = view ? view->viewport : nullptr) {
        r[0] = clamp32((int64_t)r[0] + vp->scroll_x);
        r[1] = clamp32((int64_t)r[1] + vp->scroll_y);
    }
    *rect = {r[0], r[1], r[2], r[3]};
    return r[2] > 0 && r[3] > 0 ? 1 : 0;
}

// Unlike Layout_SubtreeRect, the result stays in document coordinates and has no focus rings. It
// is made of the topmost element boxes and of text outside them; inline boxes add nothing
// themselves, but their children are visited.
void Layout_SubtreeBlockRect(LayoutView *view, RecordNode *record, int32_t rect[4])
{
    std::memset(rect, 0, 4 * sizeof(int32_t));
    if (!view || !record || !Layout_Tree(view))
        return;
    LayoutNode *root = &record->node;
    int64_t budget = SUBTREE_RECORD_BUDGET;
    for (LayoutNode *n = root; n && budget-- > 0;) {
        bool skip = false;
        LayoutNode *box = nullptr;
        if (Box_Kind(n) == BOX_KIND_TEXT_RECORD) {
            box = ((TextRecord *)n)->box;
        } else if (Box_Kind(n) == BOX_KIND_RECORD) {
            box = Box_OfRecord(view, n);
            int32_t code = ((RecordNode *)n)->record.code;
            // For these codes the rectangle wanted is that of the box two levels above the
            // record's own box, not of the box inside.
            if (box && in_range(code, RECORD_CODE_MARQUEE, RECORD_CODE_SCROLL))
                box = up(view, Box_NodeOf(((RecordNode *)n)->record.box), 2);
            if (box && (Box_Kind(box) == BOX_KIND_MARQUEE || Box_Kind(box) == BOX_KIND_SCROLL))
                box = Box_Parent(view, box);
        }
        if (box && Box_Kind(box) == BOX_KIND_ELEMENT) {
            auto *e = (LayoutElementBox *)box;
            int32_t r[4];
            widened(e->box.extent_width, e->box.extent_height, e->overflow, r);
            unite_at(view, box, r, rect);
            // The element box with its overflow stands for its content, so its children are not
            // visited.
            skip = true;
        } else if (box && Box_Kind(box) == BOX_KIND_TEXT) {
            BoxRectAccumulator acc;
            BoxRect_Begin(&acc);
            // Text whose boxes cannot be accumulated is left out, and the walk goes on with the
            // rest.
            if (Layout_AccumulateBoxRect(view, box, &acc) == 0)
                BoxRect_Unite(rect, acc.bounds);
        }
        n = Layout_NextInSubtree(view, n, root, skip);
    }
}

namespace {

// How far the areas of a map image reach beyond the image's subtree
// (document coordinates) on the side where they reach farthest; 0 when
// they stay inside or the image has none.
int64_t area_overhang(LayoutView *view, FocusItem *image)
{
    PageView *pv = view->page_view;
    int32_t areas[4] = {0, 0, 0, 0};
    int64_t budget = SUBTREE_RECORD_BUDGET;
    // The walk ends at the end of the list or when it comes back to the image; items without the
    // area flag are passed over.
    for (FocusItem *a = FocusItem_FirstArea(pv, image); a && a != image && budget-- > 0; a = FocusItems_Next(pv, a))
        if (a->flags & FI_AREA)
            BoxRect_Unite(areas, a->rect);
    ViewRect own;
    // The damage rectangle is used because it is in document coordinates like the areas; the
    // result of Layout_SubtreeRect would be off by the scroll position.
    if (areas[2] <= 0 || areas[3] <= 0 || !Layout_SubtreeDamageRect(view, image->record, &own))
        return 0;
    // A positive value is the distance by which the areas stick out on that side. Areas {0, 0,
    // 130, 50} over an image at {10, 0, 100, 50} give 10 on the left and 130 - 110 = 20 on the
    // right, so 20 is returned.
    int64_t sides[4] = {
        (int64_t)own.x - areas[0],
        (int64_t)own.y - areas[1],
        ((int64_t)areas[0] + areas[2]) - ((int64_t)own.x + own.width),
        ((int64_t)areas[1] + areas[3]) - ((int64_t)own.y + own.height),
    };
    int64_t most = 0;
    for (int64_t side : sides)
        most = side > most ? side : most;
    return most;
}

}  // namespace

// Returns the largest reach found in the subtree, the record included, not a sum, as one outset
// has to cover every ring. It is 0 when nothing in the subtree is a focus item.
int32_t Layout_FocusRingOutset(LayoutView *view, RecordNode *record)
{
    PageView *pv = view ? view->page_view : nullptr;
    if (!pv || !record || !Layout_Tree(view))
        return 0;
    int64_t outset = 0;
    LayoutNode *root = &record->node;
    int64_t budget = SUBTREE_RECORD_BUDGET;
    for (LayoutNode *n = root; n && budget-- > 0; n = Layout_NextInSubtree(view, n, root, false)) {
        if (Box_Kind(n) != BOX_KIND_RECORD)
            continue;
        FocusItem *item = FocusItem_Find(pv, (RecordNode *)n);
        if (!item)
            continue;
        int64_t reach = 0;
        if (FocusItem_UsesMap(item)) {
            int64_t ring = pv->registry ? pv->registry->focus_ring_widths[RING_DEFAULT] : 0;
            // The ring is drawn around the areas, so its width comes on top of their overhang; it
            // counts even when the areas stay inside the image.
            reach = area_overhang(view, item) + ring;
        } else {
            reach = FocusItem_RingWidth(pv, item);
        }
        outset = reach > outset ? reach : outset;
    }
    return clamp32(outset);
}
