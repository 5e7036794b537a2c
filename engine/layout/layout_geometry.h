// layout_geometry.h: where laid-out boxes are, and how far the document and
// each box's painted content reach.
//
// Boxes keep their positions relative to their parents (an element box's
// border-box corner relative to its parent's), block flows relative to the
// containing block they are placed against, fixed flows relative to the
// view. The position operations sum those offsets into document
// coordinates and report with flags what the sum means (fixed, clipped, a
// scroll to add). The extent operation turns the laid-out layers into the
// document's width and height in the viewport.
//
// Size propagation carries a box's height change and the reach of its
// painted content up to its block flow: auto-height element boxes follow
// their content within min-height and max-height, shrink-to-fit boxes
// widen, and every ancestor's OverflowRecord learns how far its content
// paints beyond it. Extents handed upward are in the coordinates of the
// parent of the box where they enter. Every operation that may make an
// overflow record answers 0 when the heap cannot supply one; records
// already changed stay changed.
//
//   int32_t x = box->box.x, y = box->box.y;
//   uint32_t flags = Layout_BoxDocumentPosition(view, &box->node, &x, &y);
//   if (!Layout_PropagateChange(view, &box->node, 10, 0, -1, 0, 0, -1)) ... out of memory ...
#pragma once

#include <cstdint>

#include "engine/layout/box_tree.h"

struct Viewport;

// ---- Element box flags of layout (beside the builders' ELEMENT_* bits)

enum : uint32_t {
    ELEMENT_SHRINK_TO_FIT = 0x1,          // the width widens to the content
    ELEMENT_SIZE_FOLLOWS_CONTENT = 0x2,   // style finished on leaving
    ELEMENT_MARQUEE_BOX = 0x4,            // a marquee's box
    ELEMENT_HIT_WHOLE = 0x8,              // hit tests take the block as a whole, never its content
    ELEMENT_CLEARANCE = 0x20,             // placed with clearance: its top margin does not collapse
    ELEMENT_LAID_OUT = 0x40,              // entered by the layout walk
    ELEMENT_NOT_CARRIED = ELEMENT_RELATIVE, // the content's overflow stops at this box
    // The page owns the box's background: the root's box, and BODY's when
    // the canvas took BODY's background over (paint leaves it to the canvas).
    ELEMENT_BACKGROUND_TO_PAGE = 0x800,
    ELEMENT_OVERFLOW_MODE = 0x3000,       // overflow mode field
    ELEMENT_OVERFLOW_TO_VIEW = 0x1000,    // ... value: the viewport took its overflow (the root; BODY when moved)
    ELEMENT_CLIPS = 0x2000,               // ... value: the box clips its content
    ELEMENT_DEFAULT_MARGIN_TOP = 0x8000,  // the margin comes from the default style
    ELEMENT_DEFAULT_MARGIN_BOTTOM = 0x10000,
    ELEMENT_SHORTER = 0x20000,            // became shorter during this relayout
    ELEMENT_MARGIN_ROOT = ELEMENT_FLOW_CONTENT, // margins do not collapse through its top
};
// A box made by Box_CreateTablePart is placed as a block: it takes none of
// the flags that change how the walk finishes a box.
static_assert((ELEMENT_TABLE_PART & (ELEMENT_SHRINK_TO_FIT | ELEMENT_SIZE_FOLLOWS_CONTENT | ELEMENT_MARQUEE_BOX)) == 0,
              "table-part flag");
// The root's box gets both: its background is the page's, its overflow the viewport's.
static_assert(ELEMENT_ROOT_STYLED == (ELEMENT_BACKGROUND_TO_PAGE | ELEMENT_OVERFLOW_TO_VIEW), "root box flags");
inline bool Element_Clips(const LayoutElementBox *box) { return (box->flags & ELEMENT_OVERFLOW_MODE) == ELEMENT_CLIPS; }

// ---- Scroll positions of blocks that clip their content

// How far the block's content is scrolled (0, 0 when it is not).
void Box_ScrollPosition(const LayoutElementBox *box, int32_t *x, int32_t *y);
// Scrolls the content of a block that clips it to (x, y), kept between 0
// and how far its content (with the padding after it) reaches beyond its
// padding box; nothing is repainted. 1; 0 when the record could not be
// made (the position stays) or the box clips nothing.
int Box_SetScrollPosition(LayoutView *view, LayoutElementBox *box, int32_t x, int32_t y);

// ---- Geometry words of the other positioned kinds

// A box's rectangle: position in its parent (a block flow: against its
// containing block) and border-box size.
struct BoxRect {
    int32_t x, y, width, height;
};
// Table box layout words (LayoutTableBox::layout), written by table layout
// (the rows it placed last in TABLE_WORD_PLACED_ROWS).
enum {
    TABLE_WORD_LAYOUT = 0, TABLE_WORD_X = 1, TABLE_WORD_Y = 2, TABLE_WORD_WIDTH = 3, TABLE_WORD_HEIGHT = 4,
    TABLE_WORD_PLACED_ROWS = 5,
};
// Caption and cell box layout words (layout[]), written by table layout.
enum { PART_WORD_X = 0, PART_WORD_Y = 1, PART_WORD_WIDTH = 2, PART_WORD_HEIGHT = 3 };
// Block flow words: its offsets in layout1, its x and y containing links in
// layout2 (the common link is the anchor word).
enum { FLOW_WORD_X = 0, FLOW_WORD_Y = 1 };
// Words of a relatively positioned inline element's layer entry (kind 6,
// LayoutLayer::layout): the element's relative offsets x and y, which
// line layout sets.
enum { ENTRY_WORD_OFFSETS = 0 };

// The rectangle of a box of kind 10 (offsets only, size 0), 13, 14, 15,
// 18 or 21: 1; other kinds: 0 with a zero rectangle.
int Box_GetRect(const LayoutNode *node, BoxRect *rect);
// Sets the position (and, but for a block flow, the size) of such a box;
// other kinds are left alone.
void Box_SetRect(LayoutNode *node, const BoxRect *rect);

inline LayoutNode *BlockFlow_LinkX(const LayoutBlockFlow *flow) { return (LayoutNode *)flow->layout2[0]; }
inline LayoutNode *BlockFlow_LinkY(const LayoutBlockFlow *flow) { return (LayoutNode *)flow->layout2[1]; }
inline void BlockFlow_SetLinks(LayoutBlockFlow *flow, LayoutNode *x, LayoutNode *y)
{
    flow->layout2[0] = (intptr_t)x;
    flow->layout2[1] = (intptr_t)y;
}

// ---- Records of an element box

// Per-side border + padding of the box's geometry record.
struct BoxInsets {
    int32_t top, right, bottom, left;
};
// The box's geometry and decoration records (the defaults when it has none).
const BlockGeometry *Box_Geometry(LayoutView *view, const LayoutElementBox *box);
const BlockDecoration *Box_Decoration(LayoutView *view, const LayoutElementBox *box);
void Box_Insets(LayoutView *view, const LayoutElementBox *box, BoxInsets *insets);
// The block's relative offsets (0, 0 when it is not relatively positioned).
void Box_RelativeOffset(LayoutView *view, const LayoutElementBox *box, int32_t *x, int32_t *y);
// width + offset when the width is above 0 and the sum is above 0, else 0.
int32_t Outline_Extent(const ComputedOutline *outline);
int32_t Box_OutlineExtent(LayoutView *view, const LayoutElementBox *box);

// ---- Document positions

// Position flags.
enum : uint32_t {
    POSITION_FIXED = 1,       // the box or an ancestor is a fixed flow
    POSITION_CLIPPED = 2,     // inside a marquee flow or a clipping element box: never widens the document
    POSITION_SCROLL_X = 4,    // the view's horizontal scroll was added
    POSITION_SCROLL_Y = 8,
};
// *x, *y: a point in the box's own coordinates on entry (0, 0: its
// corner), its document position on return. Sums saturate.
uint32_t Layout_BoxDocumentPosition(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y);
// The same; unscrolled: as if no block scrolled its content (the view's
// own scroll still counts for a fixed box).
uint32_t Layout_BoxPosition(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y, bool unscrolled);
// The same walk for x, y or both (null: not asked), without the scroll.
uint32_t Layout_ContainerPosition(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y);
// Adds the relative offsets of the element boxes with flag 0x200 from
// node's parent up to (not including) ancestor.
void Layout_RelativeOffsets(LayoutView *view, LayoutNode *node, LayoutNode *ancestor, int32_t *x, int32_t *y);
// Adds the offsets of box and its ancestors up to (not including) the
// nearest block flow: its position in that flow's coordinates.
void Layout_OffsetToBlock(LayoutView *view, LayoutNode *box, int32_t *x, int32_t *y);

// Recomputes the document extent into the viewport; 1 when it changed or
// was computed for the first time since the view's sizes were queried.
int LayoutView_ComputeExtent(LayoutView *view);
// 1 when the node's box (from the first record at or above it that has
// one) is laid out, 0 while it waits; a node without such a box: 1.
int LayoutView_HasDisplayedBox(LayoutView *view, LayoutNode *node);

// ---- Size and overflow propagation

// From box (an element box or line container) up to its block flow:
// height change (0 none), left extent (0 none), right extent (-1 none),
// the margin-right handed up, top extent (0 none), bottom extent (-1 none).
// 1, or 0 out of memory.
int Layout_PropagateChange(LayoutView *view, LayoutNode *box, int32_t height_change, int32_t left, int32_t right,
                           int32_t margin_right, int32_t top, int32_t bottom);
// The largest bottom among box's children (at least 0).
int32_t Layout_ChildrenBottom(LayoutView *view, LayoutNode *box, LayoutNode *child);
// Words of an element box's layout[] where size propagation keeps its
// children's bottom between changes.
enum { ELEMENT_WORD_CHILDREN_BOTTOM = 0, ELEMENT_WORD_DEEPEST_CHILD = 1, ELEMENT_WORD_BOTTOM_KNOWN = 2 };
// Drops the kept bottom: the box's children moved in ways no change
// reports (entered again, lines marked dirty, children removed).
void Layout_ForgetChildrenBottom(LayoutElementBox *box);
// The bottom overflow after the box's height changed by change. 1 / 0.
int Layout_AdjustBottomOverflow(LayoutView *view, LayoutElementBox *box, int32_t change);
// The table box's overflow from its cells and captions. 1 / 0.
int Layout_TableOverflow(LayoutView *view, LayoutTableBox *table);
// Carries extents (no height change) from box upwards, through tables. 1 / 0.
int Layout_PropagateOverflow(LayoutView *view, LayoutNode *box, int32_t left, int32_t right, int32_t top,
                             int32_t bottom);
// After a style change that touches only outlines: overflow recomputed in
// place, or *relayout set to 1 when that cannot do. 1 / 0.
int Layout_RecomputeBoxSize(LayoutView *view, RecordNode *record, int *relayout);
// *relayout set to 1 when a child of the record inherits the outline.
void Layout_ChildrenChanged(LayoutView *view, RecordNode *record, int *relayout);
// 1 when the record's outline-style or outline-width is inherit.
int Layout_OutlineInherited(LayoutView *view, RecordNode *record);
