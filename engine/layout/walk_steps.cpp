// walk_steps.cpp: what the layout walks do at blocks, element boxes and
// tables: skipping unchanged float and cell flows, finishing a block's
// bottom, the width-dependent style steps and placement of an element box
// by its construction code, its margins on leaving, and the measuring of
// tables over several slices.
#include <algorithm>
#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/held_sizes.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/reflow.h"
#include "engine/style/style_geometry_boxes.h"

namespace {

constexpr uint32_t CLEAR_BOTH = 21;
// Marquee direction codes whose first child is not measured.
constexpr uint32_t MARQUEE_UP = 173, MARQUEE_DOWN = 174;

int32_t now_ms() { return (int32_t)GetTickCount(); }
// Nodes the table pass takes between readings of the clock while at least
// CLOCK_SPARE_MS of its time are left.
constexpr int32_t CLOCK_STRIDE = 16, CLOCK_SPARE_MS = 2;

bool is_kind(const void *node, uint32_t kind) { return node && Box_Kind(node) == kind; }

LayoutElementBox *content_box(LayoutView *view, LayoutBlockFlow *block)
{
    LayoutNode *first = Box_FirstChild(view, block);
    return is_kind(first, BOX_KIND_ELEMENT) ? (LayoutElementBox *)first : nullptr;
}

int run_step(LayoutView *view, LayoutElementBox *box, int32_t step)
{
    RecordNode *record = Record_Node(box->box.record);
    return record ? LayoutStyleStep_Run(view, record, step, 0) : 1;
}

int32_t record_code(const LayoutElementBox *box) { return box->box.record ? box->box.record->code : RECORD_CODE_NONE; }

// The block around an absolutely positioned image.
bool positioned_image(const LayoutElementBox *box)
{
    int32_t code = record_code(box);
    return code == RECORD_CODE_REPLACED + RECORD_FORM_POSITIONED ||
           code == RECORD_CODE_REPLACED_2 + RECORD_FORM_POSITIONED;
}

// The inner box of a marquee or scroll box starts inside the borders of its
// outer box, three levels up (block flow, marquee or scroll box, outer box).
void inside_outer_borders(LayoutView *view, LayoutElementBox *inner)
{
    LayoutNode *outer = Box_Parent(view, inner);
    for (int up = 1; up < 3 && outer; up++)
        outer = Box_Parent(view, outer);
    if (!is_kind(outer, BOX_KIND_ELEMENT))
        return;
    const BlockGeometry *g = Box_Geometry(view, (LayoutElementBox *)outer);
    inner->box.x = Geometry_Clamp((int64_t)inner->box.x + g->borders[SIDE_LEFT]);
    inner->box.y = Geometry_Clamp((int64_t)inner->box.y + g->borders[SIDE_TOP]);
}

// The inputs a clean float or cell flow was laid out with: 1 with them,
// 0 when the flow has none (it is never skipped).
int flow_inputs(LayoutView *view, LayoutBlockFlow *block, int32_t inputs[2])
{
    uint32_t low = block->mode & FLOW_MODE_LOW;
    if (low == FLOW_FLOAT && !(block->mode & FLOW_TOP_LAYER)) {
        LayoutElementBox *box = content_box(view, block);
        if (!box || record_code(box) != RECORD_CODE_FLOAT)
            return 0;
        LayoutBox *containing = box->box.parent;
        inputs[0] = containing ? containing->width : INT32_MIN;
        inputs[1] = containing ? containing->height : INT32_MIN;
        return 1;
    }
    LayoutNode *cell = Box_Parent(view, block);
    if (!is_kind(cell, BOX_KIND_CELL))
        return 0;
    BoxRect rect;
    Box_GetRect(cell, &rect);
    inputs[0] = rect.width;
    inputs[1] = 0;
    return 1;
}

bool is_float_or_cell_flow(const LayoutBlockFlow *block)
{
    uint32_t low = block->mode & FLOW_MODE_LOW;
    if (block->mode & FLOW_TOP_LAYER)
        return low == FLOW_LOW_CELL;
    return low == FLOW_FLOAT;
}

bool is_unlaid_table_flow(const LayoutBlockFlow *block)
{
    uint32_t low = block->mode & FLOW_MODE_LOW;
    return (block->mode & FLOW_TOP_LAYER) && (low == FLOW_LOW_CELL || low == FLOW_LOW_CAPTION) &&
           !(block->mode & FLOW_TABLE_LAID_OUT);
}

// A positioned box's flow takes the position its style step solved (the
// margin box against the containing block, or against the static-position
// anchors when the step chose them); the box sits at its margins inside it.
void place_positioned_flow(LayoutView *view, LayoutElementBox *box)
{
    LayoutNode *parent = Box_Parent(view, box);
    if (!is_kind(parent, BOX_KIND_BLOCK_FLOW))
        return;
    auto *flow = (LayoutBlockFlow *)parent;
    flow->layout1[FLOW_WORD_X] = box->box.x;
    flow->layout1[FLOW_WORD_Y] = box->box.y;
    BlockFlow_SetLinks(flow, (LayoutNode *)box->box.anchor_x, (LayoutNode *)box->box.anchor_y);
}

}  // namespace

int Layout_PlacePositionedBox(LayoutView *view, LayoutElementBox *box)
{
    LayoutNode *parent = Box_Parent(view, box);
    if (!is_kind(parent, BOX_KIND_BLOCK_FLOW) || !BlockFlow_IsPositioned((LayoutBlockFlow *)parent))
        return 0;
    place_positioned_flow(view, box);
    box->box.x = box->box.margins[SIDE_LEFT];
    box->box.y = box->box.margins[SIDE_TOP];
    return 1;
}

int LayoutView_TrySkipBlock(LayoutView *view, LayoutBlockFlow *block, NodeWalkCursor *cursor, WalkRecord *walk)
{
    (void)walk;
    if (is_unlaid_table_flow(block)) {
        WalkCursor_SkipChildren(cursor);
        return 1;
    }
    if (view->flags & LAYOUT_RELAYOUT) {
        block->mode &= ~FLOW_CLEAN;
        return 0;
    }
    if (!is_float_or_cell_flow(block))
        return 0;
    int32_t inputs[2];
    if (!flow_inputs(view, block, inputs)) {
        block->mode &= ~FLOW_CLEAN_FIELD;
        return 0;
    }
    if ((block->mode & FLOW_CLEAN_FIELD) == FLOW_CLEAN && inputs[0] == block->clean_inputs[0] &&
        inputs[1] == block->clean_inputs[1] && LayoutView_CheckKeepBlock(view, block)) {
        WalkCursor_SkipChildren(cursor);
        LayoutView_DropTableWalk(view, &block->node);
        if (view->frame)
            Frame_UpdatePendingObjectBoxes(view->frame, block);
        ReflowSkippedBlocks++;
        return 1;
    }
    block->clean_inputs[0] = inputs[0];
    block->clean_inputs[1] = inputs[1];
    block->mode &= ~FLOW_CLEAN_FIELD;
    return 0;
}

int LayoutView_CheckKeepBlock(LayoutView *view, LayoutBlockFlow *block)
{
    LayoutTree *tree = Layout_Tree(view);
    if (tree->wrap_width < 0 || tree->current_layer != Layout_TopLayer(view) || tree->line_state.kept_block)
        return 1;
    Layout_WalkSubtree(view, &block->node, [&](LayoutNode *node, bool entering) {
        if (!entering)
            return 1;
        if (is_kind(node, BOX_KIND_LINE_CONTAINER))
            return 2;
        if (is_kind(node, BOX_KIND_ELEMENT) && !(((LayoutElementBox *)node)->flags & ELEMENT_SHRINK_TO_FIT))
            LayoutView_MarkRewrap(view, &block->node, (LayoutElementBox *)node);
        return 1;
    });
    if (!(block->mode & FLOW_REWRAP))
        return 1;
    tree->line_state.kept_block = &block->node;
    return 0;
}

void LayoutView_MarkRewrap(LayoutView *view, LayoutNode *stop, LayoutElementBox *box)
{
    BoxInsets insets;
    Box_Insets(view, box, &insets);
    int64_t inner = (int64_t)box->box.extent_width - insets.left - insets.right;
    if (inner <= Layout_Tree(view)->wrap_width)
        return;
    for (LayoutNode *n = Box_Parent(view, box); n; n = Box_Parent(view, n)) {
        if (is_kind(n, BOX_KIND_BLOCK_FLOW) && is_float_or_cell_flow((LayoutBlockFlow *)n))
            ((LayoutBlockFlow *)n)->mode |= FLOW_REWRAP;
        if (n == stop)
            break;
    }
}

int LayoutView_FinishBlock(LayoutView *view, LayoutBlockFlow *block)
{
    LayoutElementBox *box = content_box(view, block);
    if (!box)
        return 1;
    const BlockGeometry *g = Box_Geometry(view, box);
    BoxInsets insets;
    Box_Insets(view, box, &insets);
    int32_t old = box->box.extent_height;
    int64_t height = old;
    if (g->height == -1)
        // Floats inside end above the bottom padding and border.
        height += FloatBands_Clearance(view, block,
                                       Geometry_Clamp((int64_t)box->box.y + box->box.extent_height - insets.bottom),
                                       CLEAR_BOTH);
    uint32_t low = block->mode & FLOW_MODE_LOW;
    bool sized = !(block->mode & FLOW_TOP_LAYER) && (low == FLOW_FLOAT || low == FLOW_INLINE_BLOCK);
    if (sized) {
        int64_t vertical = (int64_t)insets.top + insets.bottom;
        if (g->max_height != COMPUTED_NONE && height > g->max_height + vertical)
            height = g->max_height + vertical;
        if (height < g->min_height + vertical)
            height = g->min_height + vertical;
    }
    if (height > INT32_MAX)
        height = INT32_MAX;
    if (height != old) {
        box->box.extent_height = (int32_t)height;
        if (!Layout_AdjustBottomOverflow(view, box, (int32_t)(height - old)))
            return 0;
    }
    if (!(block->mode & FLOW_TOP_LAYER) && (low == FLOW_ABSOLUTE || low == FLOW_FIXED) && box->box.record) {
        int32_t y;
        if (Box_PlaceByBottom(&Layout_Tree(view)->style, box->box.record, &y)) {
            // Measured from the containing block, not from a static position.
            block->layout1[FLOW_WORD_Y] = y;
            BlockFlow_SetLinks(block, BlockFlow_LinkX(block), nullptr);
        }
    }
    return 1;
}

namespace {

// The content box of a cell or caption at its flow's corner, as wide as
// its content width and its edges; its height is the rows' business.
void place_table_part_content(LayoutView *view, LayoutElementBox *box)
{
    BoxRect r;
    Box_GetRect(&box->node, &r);
    BoxInsets in;
    Box_Insets(view, box, &in);
    int64_t width = (int64_t)in.left + in.right + std::max(box->box.width, 0);
    r.x = r.y = 0;
    r.width = width > INT32_MAX ? INT32_MAX : (int32_t)width;
    Box_SetRect(&box->node, &r);
}

// The overflow mode from the style: a box whose overflow is not visible
// clips its content. The root's overflow belongs to the viewport, and so
// does the body's when the viewer moved it there; a table's wrapper is no
// block container.
void set_overflow_mode(LayoutElementBox *box)
{
    if ((box->flags & ELEMENT_OVERFLOW_MODE) == ELEMENT_OVERFLOW_TO_VIEW)
        return;
    uint32_t code = box->box.construction;
    bool clips = (box->box.flags & BOX_OVERFLOW) && code != CONSTRUCT_ROOT && code != CONSTRUCT_TABLE;
    box->flags = (box->flags & ~ELEMENT_OVERFLOW_MODE) | (clips ? (uint32_t)ELEMENT_CLIPS : 0u);
}

// A floated image, control, plug-in or child frame sits as the one item
// of its float's line: the float is as wide as that item's margin box
// (its size, borders, paddings and margins, hspace among them), which is
// the content's preferred width. Style leaves the float's width open.
void size_replaced_float(LayoutView *view, LayoutElementBox *box)
{
    int32_t minimum = -1, preferred = -1;
    Layout_ContentWidths(view, box, &minimum, &preferred);
    box->box.width = preferred;
}

// The anonymous block around replaced content laid out as a block fills
// its containing block's width, as a block of automatic width does: its
// line holds the content and whatever ends the element.
void fill_replaced_block(LayoutElementBox *box)
{
    const LayoutBox *containing = box->box.parent;
    if (box->box.width < 0 && containing && containing->width >= 0)
        box->box.width = containing->width;
}

// The root element's box is at least as tall as its declared height and
// its edges; what its content needs beyond that widens it.
int root_least_height(LayoutView *view, LayoutElementBox *box)
{
    const BlockGeometry *g = Box_Geometry(view, box);
    BoxInsets insets;
    Box_Insets(view, box, &insets);
    int64_t least = (int64_t)insets.top + insets.bottom + g->min_height;
    if (box->box.extent_height >= least)
        return 1;
    int32_t change = least > INT32_MAX ? INT32_MAX - box->box.extent_height : (int32_t)(least - box->box.extent_height);
    box->box.extent_height += change;
    return Layout_PropagateChange(view, &box->node, change, 0, -1, 0, 0, -1);
}

// A block in the flow that clips its overflow (a list item, which is
// not built as a scroll box) ends below the floats that were placed inside
// it, as a block that starts its own flow does. 1, or 0 out of memory.
int contain_own_floats(LayoutView *view, LayoutElementBox *box)
{
    if (!Layout_BlockFlowOf(view, &box->node))
        return 1;
    int32_t bx = 0, by = 0;
    Layout_OffsetToBlock(view, &box->node, &bx, &by);
    BoxInsets insets;
    Box_Insets(view, box, &insets);
    const int64_t content_bottom = (int64_t)by + box->box.extent_height - insets.bottom;
    int64_t lowest = content_bottom;
    NodeHeap *heap = Layout_Heap(view);
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(heap, &box->node, &c))
        return 1;
    for (;;) {
        void *n;
        int direction;
        NodeHeap_WalkNext(&c, heap, &n, &direction);
        auto *node = (LayoutNode *)n;
        if (!node || (node == &box->node && direction == 0))
            break;
        if (direction != 1 || node == &box->node)
            continue;
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_FLOAT_PLACEHOLDER) {
            auto *placeholder = (LayoutFloatPlaceholder *)node;
            FloatRect rect;
            if ((placeholder->zero & FLOAT_PLACED) && Layout_PlacedFloatRect(view, placeholder, &rect))
                lowest = std::max<int64_t>(lowest, (int64_t)rect.y + rect.height);
        }
        // Floats of nested blocks share this flow; flows of their own
        // (floats, scroll boxes, inline-blocks) hold theirs.
        bool walk_into = kind == BOX_KIND_ELEMENT || (kind == BOX_KIND_LINE_CONTAINER &&
                                                      (((LayoutLineContainer *)node)->flags & LINES_HOLD_FLOAT));
        if (!walk_into)
            c.direction = 0;
    }
    if (lowest <= content_bottom)
        return 1;
    int32_t change = Geometry_Clamp(lowest - content_bottom);
    box->box.extent_height = Geometry_Clamp((int64_t)box->box.extent_height + change);
    int32_t sides[OVERFLOW_SIDES];
    Box_Overflow(box->overflow, sides);
    OverflowChange record;
    if (box->overflow &&
        !Box_SetOverflow(view, box, OVERFLOW_BOTTOM, std::max(0, Geometry_Clamp((int64_t)sides[OVERFLOW_BOTTOM] - change)),
                         &record))
        return 0;
    return Layout_PropagateChange(view, &box->node, change, 0, -1, 0, 0, -1);
}

}  // namespace

int LayoutView_EnterElement(LayoutView *view, LayoutElementBox *box)
{
    if (!Box_IsAnonymous(box) && !box->box.record)
        return 0;
    box->flags |= ELEMENT_LAID_OUT;
    Layout_WalkEnters(view, box);
    set_overflow_mode(box);
    Layout_ForgetChildrenBottom(box);
    if (box->overflow)
        box->overflow->right = box->overflow->left = box->overflow->bottom = box->overflow->top = 0;
    int32_t outline = Box_OutlineExtent(view, box);
    if (outline > 0) {
        OverflowChange change;
        for (int side = 0; side < OVERFLOW_SIDES; side++)
            if (!Box_SetOverflow(view, box, side, outline, &change))
                return 0;
    }
    uint32_t code = box->box.construction;
    int32_t rc = record_code(box);
    switch (code) {
    case CONSTRUCT_BLOCK: case CONSTRUCT_MARQUEE: case CONSTRUCT_SCROLL: {
        int32_t step = STYLE_STEP_CODE2_GEOMETRY;
        if (rc == 10 || rc == 24 || rc == 28 || rc == 32 || rc == 36)
            step = STYLE_STEP_REPLACED_GEOMETRY;
        else if (rc == RECORD_CODE_MARQUEE || rc == RECORD_CODE_SCROLL)
            step = STYLE_STEP_MARQUEE_GEOMETRY;
        if (!run_step(view, box, step))
            return 0;
        if (step == STYLE_STEP_REPLACED_GEOMETRY)
            fill_replaced_block(box);
        if (!Block_PlaceBlockBox(view, box))
            return 0;
        if ((box->flags & ELEMENT_MARQUEE_BOX) && !run_step(view, box, STYLE_STEP_FINISH))
            return 0;
        return 1;
    }
    case CONSTRUCT_LEFT_FLOAT: case CONSTRUCT_RIGHT_FLOAT: {
        int32_t step = -1;
        if (rc == RECORD_CODE_FLOAT)
            step = STYLE_STEP_CODE3_GEOMETRY;
        else if (rc == 8 || rc == 22 || rc == 26 || rc == 30 || rc == 34)
            step = STYLE_STEP_REPLACED_GEOMETRY;
        else if (rc == 13)
            step = STYLE_STEP_TABLE_ROW_GEOMETRY;
        if (step >= 0 && !run_step(view, box, step))
            return 0;
        if (step == STYLE_STEP_REPLACED_GEOMETRY)
            size_replaced_float(view, box);
        Layout_InitContentEdges(view, box);
        return 1;
    }
    case CONSTRUCT_POSITIONED: case CONSTRUCT_BLOCK + CONSTRUCT_FIXED:
    case CONSTRUCT_POSITIONED_MARQUEE: case CONSTRUCT_MARQUEE + CONSTRUCT_FIXED: {
        int32_t step = STYLE_STEP_CODE4_GEOMETRY;
        if (box->flags & ELEMENT_SIZE_FOLLOWS_CONTENT)
            step = STYLE_STEP_FINISH;
        else if (rc == 14)
            step = STYLE_STEP_CODE14_GEOMETRY;
        else if (rc == RECORD_CODE_POSITIONED_MARQUEE)
            step = STYLE_STEP_CODE38_GEOMETRY;
        // The style steps find the containing block through the box's parent.
        // A fixed box has no anchor: it measures against the viewport,
        // which the root element's box spans.
        LayoutNode *flow = Box_Parent(view, box);
        LayoutNode *anchor = is_kind(flow, BOX_KIND_BLOCK_FLOW) ? ((LayoutBlockFlow *)flow)->anchor : nullptr;
        LayoutLayer *top = Layout_TopLayer(view);
        if (!anchor && is_kind(flow, BOX_KIND_BLOCK_FLOW) &&
            (((LayoutBlockFlow *)flow)->mode & FLOW_MODE_LOW) == FLOW_FIXED && top &&
            is_kind(top->box, BOX_KIND_BLOCK_FLOW))
            if (LayoutElementBox *root = content_box(view, (LayoutBlockFlow *)top->box))
                anchor = &root->node;
        if (is_kind(anchor, BOX_KIND_ELEMENT))
            box->box.parent = &((LayoutElementBox *)anchor)->box;
        // A positioned image is sized again against that containing block
        // (its percentages) before the block around it takes its size.
        if ((box->flags & ELEMENT_SIZE_FOLLOWS_CONTENT) && positioned_image(box) &&
            !run_step(view, box, STYLE_STEP_REPLACED_INLINE))
            return 0;
        if (!run_step(view, box, step))
            return 0;
        place_positioned_flow(view, box);
        Layout_InitContentEdges(view, box);
        return 1;
    }
    case CONSTRUCT_INLINE_BLOCK:
        if (!run_step(view, box, rc == 12 ? STYLE_STEP_TABLE_ROW_GEOMETRY : STYLE_STEP_CODE3_GEOMETRY))
            return 0;
        Layout_InitContentEdges(view, box);
        return 1;
    case CONSTRUCT_ROOT:
        if (view->viewport) {
            // The view's inner width less the root's own edges and margins.
            BoxInsets insets;
            Box_Insets(view, box, &insets);
            int64_t w = (int64_t)Viewport_GetWidth(view->viewport) - insets.left - insets.right -
                        box->box.margins[SIDE_LEFT] - box->box.margins[SIDE_RIGHT];
            box->box.width = w < 0 ? 0 : (int32_t)w;
        }
        Layout_InitContentEdges(view, box);
        return 1;
    case CONSTRUCT_TABLE:
        if (!Box_IsAnonymous(box)) {
            if (rc != RECORD_CODE_TABLE)
                return 1;
            if (!run_step(view, box, STYLE_STEP_CODE11_GEOMETRY) || !Block_PlaceTableBox(view, box))
                return 0;
            // Placed in the flow: only its width may still change, with the
            // free extent beside floats at its top (positioning it as a
            // positioned box would move it to its containing block's top).
            return run_step(view, box, STYLE_STEP_TABLE_WIDTH_UPDATE);
        }
        return Block_PlaceTableBox(view, box);
    case CONSTRUCT_CAPTION: {
        LayoutNode *up = Box_Parent(view, box);
        up = up ? Box_Parent(view, up) : nullptr;
        int32_t available = 0;
        if (is_kind(up, BOX_KIND_CAPTION)) {
            // The caption box table layout placed, less its edges.
            auto *cap = (LayoutCaptionBox *)up;
            int64_t w = (int64_t)cap->width - cap->caption.borders[SIDE_LEFT] - cap->caption.borders[SIDE_RIGHT] -
                        cap->caption.paddings[SIDE_LEFT] - cap->caption.paddings[SIDE_RIGHT];
            available = w < 0 ? 0 : w > INT32_MAX ? INT32_MAX : (int32_t)w;
        } else if (is_kind(up, BOX_KIND_ELEMENT)) {
            auto *outer = (LayoutElementBox *)up;
            BoxInsets insets;
            Box_Insets(view, outer, &insets);
            int64_t w = (int64_t)outer->box.extent_width - insets.left - insets.right;
            available = w < 0 ? 0 : (int32_t)w;
        }
        box->content_width = available;
        box->box.x = box->box.y = 0;
        box->box.width = available;
        place_table_part_content(view, box);
        return 1;
    }
    case CONSTRUCT_CELL: {
        if (!Box_IsAnonymous(box) && !run_step(view, box, STYLE_STEP_CODE18_GEOMETRY))
            return 0;
        box->box.x = box->box.y = 0;
        LayoutNode *up = Box_Parent(view, box);
        up = up ? Box_Parent(view, up) : nullptr;
        if (Box_IsAnonymous(box) && is_kind(up, BOX_KIND_CELL)) {
            BoxRect rect;
            Box_GetRect(up, &rect);
            box->content_width = rect.width;
        }
        if (Box_IsAnonymous(box))
            box->box.width = box->content_width;
        place_table_part_content(view, box);
        if (is_kind(up, BOX_KIND_CELL) && (((LayoutCellBox *)up)->flags & 64))
            box->flags |= ELEMENT_SHORTER;
        return 1;
    }
    case CONSTRUCT_WRAPPER: case CONSTRUCT_WRAPPER_2: {
        if (!run_step(view, box, STYLE_STEP_MARQUEE_FINISH))
            return 0;
        Layout_InitContentEdges(view, box);
        inside_outer_borders(view, box);
        LayoutNode *parent = Box_Parent(view, box);
        if (code == CONSTRUCT_WRAPPER && is_kind(parent, BOX_KIND_MARQUEE))
            ((LayoutMarqueeBox *)parent)->parameters[2] = 32767;
        return 1;
    }
    default:
        return 1;
    }
}

int LayoutView_LeaveElement(LayoutView *view, LayoutElementBox *box)
{
    uint32_t code = box->box.construction;
    const BlockGeometry *g = Box_Geometry(view, box);
    bool auto_height = g->height == -1;
    int answer = 1;
    switch (code) {
    case CONSTRUCT_BLOCK: case CONSTRUCT_MARQUEE: case CONSTRUCT_SCROLL: {
        BoxInsets insets;
        Box_Insets(view, box, &insets);
        // A block that clips its overflow holds its content's margins and
        // floats.
        bool clips = code == CONSTRUCT_BLOCK && (box->flags & ELEMENT_OVERFLOW_MODE) == ELEMENT_CLIPS;
        if (auto_height && (insets.bottom != 0 || clips) &&
            !Block_CollapseMargins(view, &box->node, COLLAPSE_SIZE_END))
            return 0;
        if (auto_height && clips && !contain_own_floats(view, box))
            return 0;
        box->flags &= ~ELEMENT_SHORTER;
        break;
    }
    case CONSTRUCT_ROOT: case CONSTRUCT_CELL:
        if (!Block_CollapseMargins(view, &box->node, COLLAPSE_SIZE_END))
            return 0;
        if (code == CONSTRUCT_ROOT && !root_least_height(view, box))
            return 0;
        box->flags &= ~ELEMENT_SHORTER;
        break;
    case CONSTRUCT_LEFT_FLOAT: case CONSTRUCT_RIGHT_FLOAT:
        if ((auto_height || record_code(box) == 13) && !Block_CollapseMargins(view, &box->node, COLLAPSE_SIZE_END))
            return 0;
        break;
    case CONSTRUCT_POSITIONED: case CONSTRUCT_BLOCK + CONSTRUCT_FIXED:
    case CONSTRUCT_POSITIONED_MARQUEE: case CONSTRUCT_MARQUEE + CONSTRUCT_FIXED:
        if (box->flags & ELEMENT_SIZE_FOLLOWS_CONTENT) {
            // Placed again now that its content is laid out; the box
            // itself stays at its margins inside its flow.
            if (!run_step(view, box, STYLE_STEP_FINISH))
                answer = 0;
            place_positioned_flow(view, box);
            box->box.x = box->box.margins[SIDE_LEFT];
            box->box.y = box->box.margins[SIDE_TOP];
        } else if (auto_height && !Block_CollapseMargins(view, &box->node, COLLAPSE_SIZE_END)) {
            return 0;
        }
        break;
    case CONSTRUCT_WRAPPER: case CONSTRUCT_WRAPPER_2:
        if (!Block_CollapseMargins(view, &box->node, COLLAPSE_SIZE_END))
            return 0;
        break;
    default:
        break;
    }
    if (box->flags & ELEMENT_CONTAINING_BLOCK) {
        for (LayoutNode *c = Box_FirstChild(view, box); is_kind(c, BOX_KIND_POSITIONED_LINK); c = Box_Next(view, c)) {
            auto *layer = (LayoutLayer *)((LayoutPositionedLink *)c)->layer;
            if (layer && is_kind(layer, BOX_KIND_LAYER) && layer->box &&
                (((LayoutBlockFlow *)layer->box)->mode & FLOW_POSITIONED_RESTART))
                layer->flags |= LAYER_RELAYOUT_ALL;
        }
    }
    return Layout_WalkLeaves(view, box) ? answer : 0;
}

void LayoutView_DropTableWalk(LayoutView *view, LayoutNode *root)
{
    Layout_WalkSubtree(view, root, [&](LayoutNode *node, bool entering) {
        if (!entering)
            return 1;
        if (is_kind(node, BOX_KIND_LINE_CONTAINER))
            return 2;
        if (is_kind(node, BOX_KIND_TABLE))
            ReflowTables.free(view, node);
        return 1;
    });
    LayoutTree *tree = Layout_Tree(view);
    tree->line_flags &= ~LAYER_CELL_PASS;
    tree->line_state.float_marks[0] = tree->line_state.float_marks[1] = -1;
}

int LayoutView_MeasureTables(LayoutView *view, NodeWalkCursor *cursor, LayoutNode *root, WalkRecord *walk,
                             int32_t limit_ms)
{
    (void)walk;
    NodeHeap *heap = Layout_Heap(view);
    int32_t start = now_ms();
    int32_t unclocked = 0;   // nodes still to walk before the clock is read again
    if (!cursor->node && !NodeHeap_StartCursor(heap, root, cursor))
        return 1;
    for (;;) {
        void *n;
        int direction;
        NodeHeap_WalkNext(cursor, heap, &n, &direction);
        auto *node = (LayoutNode *)n;
        if (!node) {
            cursor->node = nullptr;
            return 1;
        }
        uint32_t kind = Box_Kind(node);
        bool ok = true;
        bool long_step = false;   // a step that measured something
        if (direction == 1) {
            if (kind == BOX_KIND_BLOCK_FLOW)
                ((LayoutBlockFlow *)node)->mode |= FLOW_MEASURED;
            else if (kind == BOX_KIND_LINE_CONTAINER)
                WalkCursor_SkipChildren(cursor);
        } else if (kind == BOX_KIND_BLOCK_FLOW) {
            auto *block = (LayoutBlockFlow *)node;
            uint32_t low = block->mode & FLOW_MODE_LOW;
            bool plain = !(block->mode & FLOW_TOP_LAYER);
            bool measure = plain && (low == FLOW_FLOAT || low == FLOW_INLINE_BLOCK ||
                                     ((low == FLOW_ABSOLUTE || low == FLOW_FIXED) && (block->mode & FLOW_BY_TABLE_PASS)));
            if (measure) {
                ok = ReflowTables.preferred_widths(view, block) != 0;
                long_step = true;
            }
        } else if (kind == BOX_KIND_TABLE) {
            ok = ReflowTables.build(view, node) != 0;
            long_step = true;
        } else if (kind == BOX_KIND_MARQUEE) {
            auto *marquee = (LayoutMarqueeBox *)node;
            if (marquee->style.direction != MARQUEE_UP && marquee->style.direction != MARQUEE_DOWN) {
                ok = ReflowTables.measure_marquee(view, node) != 0;
                long_step = true;
            }
        }
        if (!ok) {
            LayoutView_DropTableWalk(view, root);
            cursor->node = nullptr;
            return 0;
        }
        if (node == root && direction == 0) {
            cursor->node = nullptr;
            return 1;
        }
        // While there is time to spare the clock is read every
        // CLOCK_STRIDE nodes, and after every step that measured something.
        if (long_step)
            unclocked = 0;
        if (limit_ms >= 0 && unclocked > 0) {
            unclocked--;
        } else if (limit_ms >= 0) {
            int32_t spent = (int32_t)((uint32_t)now_ms() - (uint32_t)start);
            if (spent >= limit_ms)
                return 1;
            unclocked = limit_ms - spent >= CLOCK_SPARE_MS ? CLOCK_STRIDE : 0;
        }
    }
}

int LayoutView_MeasureTableSlice(LayoutView *view, LayoutNode *table, WalkRecord *walk, int32_t deadline)
{
    LayoutTree *tree = Layout_Tree(view);
    if (!tree->line_table) {
        tree->line_table = table;
        view->flags |= LAYOUT_TABLE_PASS;
        tree->line_state.table_cursor = NodeWalkCursor{};
        tree->line_flags &= ~(uint32_t)(LAYER_CELL_PASS | (uint32_t)LAYER_TABLE_NEEDS_LAYOUT);
        tree->line_state.float_marks[0] = tree->line_state.float_marks[1] = -1;
    } else if (tree->line_table != table) {
        return 0;
    }
    int32_t limit = -1;
    if (deadline != -1) {
        limit = (int32_t)((uint32_t)deadline - (uint32_t)now_ms());
        if (limit < 0)
            limit = 0;
    }
    if (!LayoutView_MeasureTables(view, &tree->line_state.table_cursor, table, walk, limit))
        return ST_NO_MEMORY;
    return tree->line_state.table_cursor.node ? -2 : 0;
}

int LayoutView_LayoutTable(LayoutView *view, LayoutNode *table, WalkRecord *walk)
{
    LayoutTree *tree = Layout_Tree(view);
    tree->line_flags &= ~LAYER_CELL_PASS;
    tree->line_state.float_marks[0] = tree->line_state.float_marks[1] = -1;
    NodeWalkCursor cursor{};
    int ok = LayoutView_MeasureTables(view, &cursor, table, walk, -1) && Reflow_LayoutTableSubtree(view, table, walk);
    tree->line_flags &= ~LAYER_CELL_PASS;
    tree->line_state.float_marks[0] = tree->line_state.float_marks[1] = -1;
    if (!ok) {
        LayoutView_DropTableWalk(view, table);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- table stand-ins

namespace {

int no_layout(LayoutView *, LayoutNode *) { return 0; }
int measured(LayoutView *, LayoutBlockFlow *) { return 1; }
int built(LayoutView *, LayoutNode *) { return 1; }
void freed(LayoutView *, LayoutNode *) {}
int reflowed(LayoutView *, LayoutNode *, WalkRecord *) { return 1; }
int never_put_off(LayoutView *, LayoutNode *, LayoutNode *) { return 0; }

}  // namespace

ReflowTableCalls ReflowTables = {no_layout, measured, built, freed, reflowed, built, built, never_put_off};
