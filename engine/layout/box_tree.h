// box_tree.h: the box tree of a frame's layout view: node kinds, records,
// constructors, placement and insertion points.
//
// Every frame's layout lives in one node heap (LayoutTree::heap). Each
// node's body starts with a pointer to its BoxKind entry; code compares
// kind numbers and tests variant bits, never entry addresses. Three kinds
// of structure share the heap:
//   - the record tree: a kind-0 root whose descendants are the element
//     records (kind 1, RecordNode) and text records (kind 2), in document
//     order, each a child of its parent element's record;
//   - the box tree: the top layer (kind 3, held as LayoutView::root_box)
//     whose descendants are all boxes;
//   - detached nodes linked into neither: the float band list of each block
//     flow, the line-list head of each line container, the inline root of
//     each element box, and the overflow records.
// Boxes that a record's box word may name (element, inline, row group, row,
// column, column group, line break, frameset and frame holders) embed the
// style side's LayoutBox right after the kind word, so that the style
// calculations reach them through LayoutRecord::box; Box_NodeOf goes back.
//
// Results: constructors answer the new node or null when the heap cannot
// supply one; attach, split and reuse operations 1 or 0; insertion-point
// searches 0 done, -6 out of memory, -10 no place (Layout_FindInsertPoint:
// 1 or 0). A constructor that made several nodes leaves those already
// linked in place.
//
//   LayoutView *v = &viewport->layout;       // viewport, page view, frame set
//   if (!LayoutView_Init(v)) ... out of memory ...
//   RecordNode *root = Box_EnsureRootBlock(v);
//   ...
//   LayoutView_Release(v);
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/base/check.h"
#include "engine/base/node_heap.h"
#include "engine/core/layout_view.h"
#include "engine/style/layout_style.h"

struct ChildExtents;
struct EntryExtents;
struct LayoutSettings;
struct StylePropertyList;

// ---- Kinds

struct BoxKind {
    uint32_t kind;     // BOX_KIND_*
    uint32_t variant;  // BOX_VARIANT_*
};

enum : uint32_t {
    BOX_KIND_RECORD_ROOT = 0,
    BOX_KIND_RECORD = 1,          // element record (RecordNode)
    BOX_KIND_TEXT_RECORD = 2,     // text node record (TextRecord)
    BOX_KIND_LAYER = 3,           // stacking context of a positioned element; the top layer
    BOX_KIND_FLOAT_ENTRY = 4,     // layer entry of a float or inline-block
    BOX_KIND_BLOCK_ENTRY = 5,     // layer entry of a relatively positioned element box
    BOX_KIND_INLINE_ENTRY = 6,    // layer entry of a relatively positioned inline element
    BOX_KIND_FRAMESET_HOLDER = 7,
    BOX_KIND_FRAME_HOLDER = 8,
    BOX_KIND_CHILD_FRAME = 9,     // in-flow box of an element shown as a child frame
    BOX_KIND_BLOCK_FLOW = 10,
    BOX_KIND_BAND_LIST = 11,      // detached
    BOX_KIND_FLOAT_BAND = 12,
    BOX_KIND_ELEMENT = 13,        // element box
    BOX_KIND_TABLE = 14,
    BOX_KIND_CAPTION = 15,
    BOX_KIND_ROW_GROUP = 16,
    BOX_KIND_ROW = 17,
    BOX_KIND_CELL = 18,
    BOX_KIND_COLUMN = 19,
    BOX_KIND_COLUMN_GROUP = 20,
    BOX_KIND_LINE_CONTAINER = 21, // anonymous only
    BOX_KIND_INLINE = 22,         // inline box; an element box's inline root too
    BOX_KIND_TEXT = 23,
    BOX_KIND_TEXT_RUN = 24,
    BOX_KIND_REPLACED = 25,
    BOX_KIND_CONTROL = 26,
    BOX_KIND_PLUGIN = 27,
    BOX_KIND_FLOAT_PLACEHOLDER = 28,
    BOX_KIND_POSITIONED_PLACEHOLDER = 29,
    BOX_KIND_POSITIONED_LINK = 30,
    BOX_KIND_LINE_BREAK = 31,
    BOX_KIND_START_MARKER = 32,
    BOX_KIND_END_MARKER = 33,
    BOX_KIND_CONTINUED_END = 34,
    BOX_KIND_CONTINUED_START = 35,
    BOX_KIND_UNUSED_36 = 36,      // never made
    BOX_KIND_INLINE_BLOCK_PLACEHOLDER = 37,
    BOX_KIND_LIST_MARKER = 38,
    BOX_KIND_UNUSED_39 = 39,      // never made
    BOX_KIND_LINE_LIST = 40,      // detached
    BOX_KIND_LINE_BOX = 41,
    BOX_KIND_MARQUEE = 42,
    BOX_KIND_SCROLL = 43,
};
enum : uint32_t {
    BOX_VARIANT_ANONYMOUS = 0x40000000,  // made by the engine to wrap content lacking its parent
    BOX_VARIANT_RELATIVE_INLINE = 1,     // kind 22: a relatively positioned inline box
    BOX_VARIANT_FRAME_MODE_8 = 1,        // kind 1: made for a frame element in mode 8
    BOX_VARIANT_FRAME = 2,               // kind 1: made for a frame element in another mode
};
enum { BOX_KIND_ENTRIES = 56 };
extern const BoxKind BoxKindTable[BOX_KIND_ENTRIES];
// The table's entry of kind and variant, or null when there is none.
const BoxKind *BoxKind_Entry(uint32_t kind, uint32_t variant);

// The first word of every node body.
struct LayoutNode {
    const BoxKind *kind;
};
// The node of a typed record or box (every one starts with its LayoutNode).
template <typename T> inline LayoutNode *Box_AsNode(T *box) { return box ? &box->node : nullptr; }
inline LayoutNode *Box_AsNode(LayoutNode *node) { return node; }
inline uint32_t Box_Kind(const void *node) { return ((const LayoutNode *)node)->kind->kind; }
inline uint32_t Box_Variant(const void *node) { return ((const LayoutNode *)node)->kind->variant; }
inline bool Box_IsAnonymous(const void *node) { return (Box_Variant(node) & BOX_VARIANT_ANONYMOUS) != 0; }

// ---- Overflow

// How far painted content reaches beyond a box on each side; made on the
// first non-zero value, a missing record reads as four zeros. A line
// container's has two more words, owned by line layout.
struct OverflowRecord {
    int32_t right, left, bottom, top;
    int32_t line[2];
};
enum { OVERFLOW_RIGHT = 0, OVERFLOW_LEFT = 1, OVERFLOW_BOTTOM = 2, OVERFLOW_TOP = 3, OVERFLOW_SIDES = 4 };
// An element box's record also keeps, for each side whose bit is set in
// kept_sides, how far its farthest child reaches (without the box's own
// size) and that child, so that recomputing a side after a child drew back
// need not scan every child again.
// A block that clips its content also keeps here how far its content is
// scrolled (overflow: scroll): what it paints, what is hit and where its
// descendants lie are moved by minus this position (Box_ScrollPosition).
struct ElementOverflow : OverflowRecord {
    int64_t reach[OVERFLOW_SIDES];
    LayoutNode *reach_child[OVERFLOW_SIDES];
    uint32_t kept_sides;
    int32_t scroll_x, scroll_y;   // 0 or more; 0, 0 unless the box clips its content
};
// The eight-word change record of the overflow setters: old values (-1:
// not changed), shrink flags.
struct OverflowChange {
    int32_t old[OVERFLOW_SIDES];
    int32_t shrink[OVERFLOW_SIDES];
};

// ---- Records

// Element record state bits: interaction (bits 0-3, cleared when the
// element leaves the tree) and generated content.
enum : uint16_t {
    RECORD_FOCUSED = 1, RECORD_HOVERED = 2, RECORD_PRESSED = 4, RECORD_ACTIVE = 8,
    RECORD_BEFORE_MADE = 64, RECORD_AFTER_MADE = 128,   // the element has generated ::before, ::after content
};
enum : uint8_t { RECORD_CURSOR_AUTO = 14 };

// Kind 1: an element's record. `record` is the style side's view of it:
// record.box is the record's box word (element box, inline box, table
// part, line break or holder, by record code; Box_OfRecord derives the
// principal box from it), record.code the record code (RECORD_CODE_*).
struct RecordNode {
    LayoutNode node;
    LayoutRecord record;
    uint16_t state;   // RECORD_*
    void *focus;      // the element's focus item, or null
};
// Kind 2: a text node's record.
struct TextRecord {
    LayoutNode node;
    LayoutNode *box;  // the text box (kind 23), or null
};
inline RecordNode *Record_Node(LayoutRecord *record)
{
    return record ? (RecordNode *)((char *)record - offsetof(RecordNode, record)) : nullptr;
}

// Record codes: how an element's boxes were built.
enum : int32_t {
    RECORD_CODE_NONE = 0,
    RECORD_CODE_ROOT = 1,
    RECORD_CODE_BLOCK = 2,
    RECORD_CODE_FLOAT = 3,
    RECORD_CODE_POSITIONED = 4,
    RECORD_CODE_INLINE_BLOCK = 5,
    RECORD_CODE_INLINE = 6,
    RECORD_CODE_REPLACED = 7,             // 7-10: inline, floated, positioned, block-level
    RECORD_CODE_TABLE = 11,               // 11-14: block-level, inline, floated, positioned
    RECORD_CODE_CAPTION = 15,
    RECORD_CODE_ROW_GROUP = 16,
    RECORD_CODE_ROW = 17,
    RECORD_CODE_CELL = 18,
    RECORD_CODE_COLUMN_GROUP = 19,
    RECORD_CODE_COLUMN = 20,
    RECORD_CODE_PLUGIN = 21,              // 21-24
    RECORD_CODE_CONTROL = 25,             // 25-28
    RECORD_CODE_REPLACED_2 = 29,          // 29-32
    RECORD_CODE_CHILD_FRAME = 33,         // 33-36
    RECORD_CODE_MARQUEE = 37,
    RECORD_CODE_POSITIONED_MARQUEE = 38,
    RECORD_CODE_SCROLL = 39,
    RECORD_CODE_LINE_BREAK = 40,
    RECORD_CODE_SHARED = 41,              // 41, 42: shares the parent's principal box
    RECORD_CODE_SHARED_2 = 42,
    RECORD_CODE_FRAMESET = 43,
    RECORD_CODE_FRAME = 44,
    RECORD_CODE_MAX = 44,
};
// Offsets of the four placement forms of a family (7, 21, 25, 29, 33).
enum : int32_t { RECORD_FORM_INLINE = 0, RECORD_FORM_FLOAT = 1, RECORD_FORM_POSITIONED = 2, RECORD_FORM_BLOCK = 3 };
// Children of column groups, columns and child frames never get boxes.
inline bool RecordCode_HasNoChildBoxes(int32_t code)
{
    return code == RECORD_CODE_COLUMN_GROUP || code == RECORD_CODE_COLUMN ||
           (code >= RECORD_CODE_CHILD_FRAME && code < RECORD_CODE_CHILD_FRAME + 4);
}

// ---- Construction codes: display class + float + position

enum : uint32_t {
    CONSTRUCT_INLINE = 0,
    CONSTRUCT_BLOCK = 16,
    CONSTRUCT_INLINE_BLOCK = 32,
    CONSTRUCT_LIST_ITEM = 48,
    CONSTRUCT_NONE = 64,
    CONSTRUCT_ROOT = 80,            // the root element's box
    CONSTRUCT_TABLE = 96,           // also the table wrapper's box
    CONSTRUCT_INLINE_TABLE = 112,
    CONSTRUCT_CAPTION = 128,
    CONSTRUCT_HEADER_GROUP = 144,
    CONSTRUCT_FOOTER_GROUP = 160,
    CONSTRUCT_ROW_GROUP = 176,
    CONSTRUCT_ROW = 192,
    CONSTRUCT_COLUMN_GROUP = 208,
    CONSTRUCT_COLUMN = 224,
    CONSTRUCT_CELL = 240,
    CONSTRUCT_MARQUEE = 256,        // outer box of a marquee (CONSTRUCT_WRAPPER: its inner box)
    CONSTRUCT_SCROLL = 288,         // outer box of a scroll box (CONSTRUCT_WRAPPER_2: its inner box)
    CONSTRUCT_CLASS_MASK = 0x1f0,
    CONSTRUCT_FLOAT_LEFT = 1,
    CONSTRUCT_FLOAT_RIGHT = 2,
    CONSTRUCT_FLOAT_MASK = 3,
    CONSTRUCT_RELATIVE = 4,
    CONSTRUCT_ABSOLUTE = 8,
    CONSTRUCT_FIXED = 12,
    CONSTRUCT_POSITION_MASK = 12,
};
// Element boxes also carry these role codes.
enum : uint32_t {
    CONSTRUCT_LEFT_FLOAT = CONSTRUCT_BLOCK + CONSTRUCT_FLOAT_LEFT,       // 17
    CONSTRUCT_RIGHT_FLOAT = CONSTRUCT_BLOCK + CONSTRUCT_FLOAT_RIGHT,     // 18
    CONSTRUCT_POSITIONED = CONSTRUCT_BLOCK + CONSTRUCT_ABSOLUTE,         // 24
    CONSTRUCT_POSITIONED_MARQUEE = CONSTRUCT_MARQUEE + CONSTRUCT_ABSOLUTE, // 264
};
static_assert(CONSTRUCT_WRAPPER == 272 && CONSTRUCT_WRAPPER_2 == 304, "inner marquee and scroll box codes");
static_assert((uint32_t)CONSTRUCT_OUTER_MARQUEE == (uint32_t)CONSTRUCT_MARQUEE &&
                  (uint32_t)CONSTRUCT_OUTER_SCROLL == (uint32_t)CONSTRUCT_SCROLL &&
                  (uint32_t)CONSTRUCT_OUTER_POSITION_BITS == (uint32_t)CONSTRUCT_POSITION_MASK,
              "outer marquee and scroll box codes");

// Display keyword of a block whose overflow is not visible: the scroll box.
enum : uint32_t { DISPLAY_SCROLL_BOX = 122 };
// Decoration bit of blinking text.
enum : uint32_t { DECORATION_BLINK = 8 };

// ---- Boxes

// Element box flags (LayoutElementBox::flags; the style side's LayoutBox
// flags are a word of their own).
enum : uint32_t {
    ELEMENT_TABLE_PART = 0x8000000,       // made by Box_CreateTablePart (an HR, say): a block in the flow
    ELEMENT_RELATIVE = 0x200,             // relatively positioned (also a relative cell's content box)
    ELEMENT_CONTAINING_BLOCK = 0x400,     // containing block of an absolutely positioned descendant
    ELEMENT_ROOT_STYLED = 0x1800,         // the root element's style has been applied
    ELEMENT_FLOW_CONTENT = 0x100000,      // the content box of a block flow
    ELEMENT_LIST_ITEM = 0x400000,
    ELEMENT_MARKER = 0x800000,            // the list item's marker item exists
    ELEMENT_BLOCK_ENTRY = 0x1000000,      // has a layer entry of kind 5
    ELEMENT_BODY = 0x4000000,
    ELEMENT_ROOT = 0x4100000,
};

// Kind 13: an element box. box.construction is its role code, box.record
// its record, box.x/y/width/height its geometry, box.margins its margins,
// box.records its computed records.
struct LayoutElementBox {
    LayoutNode node;
    LayoutBox box;
    uint32_t flags;              // ELEMENT_*
    LayoutNode *inline_root;     // detached kind-22 node
    int32_t content_width;
    OverflowRecord *overflow;    // or null
    intptr_t layout[4];          // block layout's
    LayoutNode *walk_flow;       // the block flow above it, or null; kept while the running walk is inside it (held_sizes.h)
    ChildExtents *extents;       // the kept extents of its children (child_extents.h), or null
};

// Kind 22: an inline box or inline root.
struct LayoutInlineBox {
    LayoutNode node;
    LayoutBox box;
    uint32_t flags;
    intptr_t layout[3];          // inline layout's
    LayoutNode *item;            // in-flow item (kind 32, 25, 9, 26, 27 or 38); null for a root
    LayoutNode *entry;           // kind-6 entry of the nearest relative inline element around it, or null
    LayoutNode *block_record;    // the nearest record above its own whose box is not inline, once
                                 // Layout_FindContainingBlock has climbed to it; null before
};

// Kinds 3 to 6: the layer and the layer entries.
enum : uint32_t { Z_MODE_GIVEN = 0, Z_MODE_AUTO = 1, Z_MODE_NOT_POSITIONED = 2, Z_MODE_MASK = 3 };
enum : uint32_t { LAYER_NEEDS_LAYOUT = 8, LAYER_TABLE_NEEDS_LAYOUT = 16 };
// What layout keeps of a layer between time slices besides its flags and
// pending table (the layer's flags word and table word): where its walk
// resumes and the state of its table pass.
struct LayerWalkState {
    LayoutNode *restart;         // null: the layer is clean
    NodeWalkCursor restart_at;   // the walk cursor at the restart node
    LayoutNode *interrupted;     // the line container whose lines ran out of time
    intptr_t line_words[10];     // block and inline layout's
    int32_t dirty_height;        // lowest dirty height; INT32_MAX none
    int32_t float_marks[2];      // -1 while no table pass is open
    NodeWalkCursor table_cursor; // where a table's measuring resumes
    RecordNode *cell_record;     // the current cell's record while a cell pass runs
    LayoutNode *kept_block;      // a block that may keep its layout
    intptr_t after_kept;
    LayoutNode *sized_item;      // the outermost box sized by its content (a float, table, cell
                                 // flow ...) that holds the restart point of a walk under way, or null
};
struct LayoutLayer {
    LayoutNode node;
    uint32_t z_mode;             // Z_MODE_*
    int32_t z_index;
    RecordNode *record;
    LayoutNode *box;             // 3, 4: the block flow; 5, 6: the element box
    LayoutNode *inline_box;      // 6: the inline box
    uint32_t flags;              // 3: LAYER_*
    LayoutNode *table;           // 3: the table box that alone needs layout
    LayerWalkState walk;         // 3: layout's
    intptr_t layout[6];          // 4 to 6: layout's
    EntryExtents *extents;       // 3: the kept extents of its floats and inline-blocks (entry_extents.h), or null
};

// Kind 10: a block flow.
enum : uint32_t {
    FLOW_FLOAT = 1, FLOW_ABSOLUTE = 2, FLOW_FIXED = 3, FLOW_INLINE_BLOCK = 4, FLOW_POSITIONED_PENDING = 15,
    FLOW_TOP_LAYER = 32, FLOW_MARQUEE = 37, FLOW_CELL = 38, FLOW_CAPTION = 39, FLOW_SCROLL = 40,
    FLOW_MODE_LOW = 0xf,
    FLOW_AUTO_MARQUEE = 0x1000,   // the content holds an auto-width marquee block
    FLOW_WIDTHS_VALID = 0x2000,   // widths[] holds the content's preferred widths
    FLOW_WIDTHS_MEASURED = 0x4000,  // the preferred widths were asked for in this pass
    // Cleared whenever the flow's content or style changes.
    FLOW_LAYOUT_STATE = 0x380 | FLOW_WIDTHS_VALID,
};
struct LayoutBlockFlow {
    LayoutNode node;
    uint32_t mode;               // FLOW_*
    LayoutNode *owner;           // the layer or kind-4 entry that owns it, or null
    LayoutNode *bands;           // its detached float band list (kind 11)
    intptr_t layout1[2];
    LayoutNode *anchor;          // placeholder's line container, or containing block; null when fixed
    intptr_t layout2[2];
    LayoutNode *placeholder;     // in-flow placeholder (kind 28, 29 or 37), or null
    int32_t clean_inputs[2];     // what a clean float or cell flow was laid out with
    int32_t widths[4];           // stored preferred widths (FLOW_WIDTHS_*): maximum, minimum, line sum, absolute minimum
    // Float band finders (null: none): the band the last look-up found, and
    // a band above which every band is closed. Bands are sorted and follow
    // each other without gaps, so a look-up below a band's top starts there.
    LayoutNode *band_hint;
    LayoutNode *closed_above;
    // The placeholder of the float added to the bands that comes last in
    // document order, or null when not known: a rewind to a point after it
    // keeps the bands. It holds while the tree's float_moves is
    // banded_moves (no float freed, no box moved since).
    LayoutNode *last_banded;
    uint32_t banded_moves;
};
inline bool BlockFlow_IsPositioned(const LayoutBlockFlow *flow)
{
    uint32_t low = flow->mode & FLOW_MODE_LOW;
    return low == FLOW_ABSOLUTE || low == FLOW_FIXED;
}

// Kind 12: a float band.
struct LayoutFloatBand {
    LayoutNode node;
    uint32_t flags;
    int32_t left, right, top, height;
};

// Kind 14: a table box, the last child of a table wrapper.
// TABLE_ROW_REACHES: the reaches of the rows (LayoutRow) hold for the cells
// as they were last placed; set when the rows are placed, cleared when an
// overflow change starts on the table. While table layout runs again (the
// table has a grid) painting keeps to them and passes over rows they do
// not know.
enum : uint32_t {
    TABLE_BANDED = 1, TABLE_IMAGE_TABLE = 2, TABLE_STACKED_ROWS = 4, TABLE_HAS_HEADER = 8, TABLE_HAS_FOOTER = 16,
    TABLE_ROW_REACHES = 32,
};
struct TableLayout;
struct LayoutTableBox {
    LayoutNode node;
    uint32_t flags;              // TABLE_*
    LayoutTable table;           // what style fills, and table layout's
    intptr_t layout[8];
    OverflowRecord *overflow;
    TableLayout *grid;           // table layout's record, or null
    int32_t grid_left, top_offset, width, height, outer_width, outer_height;
};
// Kind 15.
struct LayoutCaptionBox {
    LayoutNode node;
    LayoutCaption caption;
    intptr_t layout[4];
    // Table layout's: the caption's place in the table's outer box and
    // where its content starts inside it.
    int32_t x, y, width, height;
    int32_t content_x, content_y;
};
// Kind 16.
enum : uint32_t { SECTION_HEADER = 0, SECTION_BODY = 1, SECTION_FOOTER = 2 };
struct LayoutRowGroup {
    LayoutNode node;
    LayoutBox box;
    uint32_t section;            // SECTION_*
};
// Kind 17. The reach is how far the cells that start in the row paint,
// with their content's overflow and their outlines, in the table box's
// coordinates; painting passes over rows that reach nowhere near the area
// it paints. It holds while reach_known is set and the table has
// TABLE_ROW_REACHES; a cell put into the row clears reach_known.
struct LayoutRow {
    LayoutNode node;
    LayoutBox box;
    int32_t reach_top, reach_bottom;
    uint32_t reach_known;        // 1: set by the last placing of the rows
};
// Kind 18.
// Cell box flags; the content classes (0x80 to 0x400) come from the
// cell's built content.
enum : uint32_t {
    CELL_NO_WRAP = 1, CELL_PLACED = 0x40, CELL_CLASS_EMPTY = 0x80, CELL_CLASS_TEXT = 0x100, CELL_CLASS_IMAGE = 0x200,
    CELL_CLASS_LARGE_IMAGE = 0x400, CELL_CONTENT_CLASSES = 0x780, CELL_OF_FRAMESET = 0x800,
};
struct LayoutCellBox {
    LayoutNode node;
    int32_t row_span, column_span;
    uint32_t flags;              // CELL_NO_WRAP and table layout's
    int32_t specified_width[2];  // -1 none
    LayoutCell cell;
    intptr_t layout[4];
    // Table layout's: grid position, edge codes (top, right, bottom, left),
    // the column element, the measured minimum and the placed geometry.
    int32_t row_index, column_index;
    uint8_t edges[4];
    LayoutNode *column_element;
    int32_t measured_minimum;
    int32_t x, y, width, height;
};
// Kinds 19 and 20.
struct ColumnSpec {
    int32_t span;                // 1
    int32_t width;               // -1 none
    uint32_t width_unit;
    int32_t relative_width;      // -1 none
};
struct LayoutColumn {
    LayoutNode node;
    LayoutBox box;
    ColumnSpec spec;
};
// Kind 21.
enum : uint32_t { LINES_LAID_OUT = 1, LINES_BLOCK_FOLLOWS = 2, LINES_HOLD_FLOAT = 8 };
struct LayoutLineContainer {
    LayoutNode node;
    uint32_t flags;              // LINES_*
    int32_t x, y, width, height;
    LayoutNode *lines;           // detached line-list head (kind 40)
    OverflowRecord *overflow;
};
// Kind 23.
struct LayoutTextBox {
    LayoutNode node;
    LayoutNode *inline_box;      // gives the text its inline context
    uint32_t start, length;
};
// Kind 24.
constexpr int32_t BOX_NOT_PLACED = INT32_MIN;
struct LayoutTextRun {
    LayoutNode node;
    uint32_t start, length;
    uint32_t zero;
    int32_t y;                   // BOX_NOT_PLACED
    intptr_t words[2];
};
// Kinds 9, 25, 26, 27, 32, 33 (34 and 35 are line layout's in the same shape).
struct LayoutInlineItem {
    LayoutNode node;
    LayoutNode *inline_box;
    uint32_t zero;
    int32_t y;                   // BOX_NOT_PLACED
    intptr_t words[2];
    LayoutNode *end;             // the end marker, set when the element ends
    int32_t limit;               // 32: BOX_NOT_PLACED; 33: INT32_MAX
    intptr_t layout[4];
    void *content;               // 25 content record, 27 plug-in record, 9 control record, 26 FormControl
};
// Kind 28.
enum : uint32_t { FLOAT_SIDE_LEFT = 2, FLOAT_SIDE_RIGHT = 3 };
struct LayoutFloatPlaceholder {
    LayoutNode node;
    uint32_t zero;
    LayoutNode *flow;
    uint32_t side;               // FLOAT_SIDE_*
    intptr_t layout[4];
};
// Kind 29.
struct LayoutPositionedPlaceholder {
    LayoutNode node;
    LayoutNode *flow;
    LayoutNode *link;            // the kind-30 link held by its containing block, or null
    int32_t x, y;                // its place on its line, in its line container (the static position)
};
// Kind 30.
struct LayoutPositionedLink {
    LayoutNode node;
    LayoutNode *layer;
};
// Kind 31.
struct LayoutLineBreak {
    LayoutNode node;
    LayoutBox box;
    LayoutNode *context;         // kind 22
    uint16_t clear;              // keyword; none when the style has none
    uint16_t zero;
};
// Kind 37.
struct LayoutInlineBlockPlaceholder {
    LayoutNode node;
    LayoutNode *inline_box;
    intptr_t layout[4];
    LayoutNode *flow;
};
// Kind 38.
struct LayoutMarkerItem {
    LayoutNode node;
    LayoutNode *inline_box;
    uint32_t flags;
    intptr_t layout[3];
    uint16_t type;               // list-style-type keyword (disc until computed)
    uint16_t zero;
    int32_t ordinal;
    void *image;
    LayoutNode *placeholder;
    LayoutListMarker style;      // what the marker's style step computes (list_markers.cpp copies it out)
    int32_t space;               // a space of the marker's font: the gap between a visible marker and its text
};
// Kinds 7 and 8.
struct LayoutHolder {
    LayoutNode node;
    LayoutBox box;
    void *frame_record;
};
// Kind 42.
enum { MARQUEE_PARAMETER_WORDS = 10 };
struct LayoutMarqueeBox {
    LayoutNode node;
    void *marquee;                          // the page view's marquee record
    int32_t parameters[MARQUEE_PARAMETER_WORDS];
    LayoutMarquee style;
};
// Kind 41 and other layout-owned nodes.
struct LayoutOpaqueNode {
    LayoutNode node;
    intptr_t layout[8];
};

// The node of a LayoutBox embedded after the kind word (kinds 7, 8, 13,
// 16, 17, 19, 20, 22, 31).
inline LayoutNode *Box_NodeOf(LayoutBox *box)
{
    static_assert(offsetof(LayoutElementBox, box) == offsetof(LayoutInlineBox, box) &&
                  offsetof(LayoutElementBox, box) == offsetof(LayoutRow, box), "one box offset");
    return box ? (LayoutNode *)((char *)box - offsetof(LayoutElementBox, box)) : nullptr;
}
// The embedded LayoutBox of such a node, or null for other kinds.
LayoutBox *Box_StyleBox(LayoutNode *node);

// ---- The layout view's tree

// The display fix-up hook: may change display, position and float.
typedef void (*FixDisplayHook)(LayoutView *view, uint32_t *display, uint32_t *position, uint32_t *float_kw,
                               uint32_t overflow);

// Layout view flags of the box tree (LayoutView::flags).
enum : uint32_t {
    LAYOUT_LAYER_INSERTED = 0x2,          // a layer was inserted below the top layer
    LAYOUT_MARK_NEXT = 0x800,             // mark the ancestors of the next inserted box
    LAYOUT_ROOT_BOX = 0x2000,             // the root box exists
    LAYOUT_TABLES_CHANGED = 0x10000,      // table or anonymous structure changed
    LAYOUT_HOST_FLAG = 0x80000000u,       // copied from bit 31 of the settings' flag word
};
// The layout settings word that gives a marquee built without parameters
// its scroll amount (the sixth parameter word).
enum { LS_MARQUEE_SCROLL_AMOUNT = 10 };
enum { MARQUEE_SCROLL_AMOUNT = 5 };
// Frame flags the fix-ups read (LayoutTree::frame_flags).
enum : uint32_t { FRAME_POSITION_SWITCH = 32, FRAME_VISIBILITY_SWITCH = 64 };

// Where the top layer's search for its restart point (Layer_FindRestart)
// goes on next time: the last element or line container the previous
// search entered, with its ancestors. Every element and line container
// before it in document order was laid out then; inserting a box before it
// or marking such a box for layout again drops the record
// (Layer_NoteChange). Kept only for boxes at most SCAN_PATH_MAX deep. The
// boxes it names live as long as the tree: layout frees only line content,
// float bands and records.
enum : int32_t { SCAN_PATH_MAX = 64 };
struct LayerScanResume {
    LayoutLayer *layer;                 // the layer searched; null: no record
    int32_t depth;                      // entries of path, 1 to SCAN_PATH_MAX
    LayoutNode *path[SCAN_PATH_MAX];    // path[0] the layer's box ... path[depth - 1] the resume box
};
// Called for a box inserted into the tree or marked for layout again (an
// element's ELEMENT_LAID_OUT or a line container's LINES_LAID_OUT cleared):
// drops the resume record unless the box comes after its resume box
// (reflow.cpp).
void Layer_NoteChange(LayoutView *view, LayoutNode *node);
// Called for node inserted under parent: content that comes into the box
// sized by its content that the top layer's walk is inside (its size was
// taken from what it held then) has the layer's walk start over no later
// than the box (LayerWalkState::sized_item; reflow.cpp).
void Layer_NoteContent(LayoutView *view, LayoutNode *parent, LayoutNode *node);

// A point of the selection: a text record with a byte offset into the
// document text (at_start 1), or an element record with at_start 1 before
// the element and 0 after it (offset 0).
struct LayoutSelectionPoint {
    LayoutNode *node;
    uint32_t at_start;
    int32_t offset;
};
struct LayoutSelection {
    LayoutSelectionPoint start, end;
};
// A point of the selection as painting reads it: an element or text
// record and an offset (a text record: bytes from its text box's start;
// an element record: 0 before, 1 after it).
struct PaintPoint {
    LayoutNode *node;
    int32_t offset;
};
struct PaintSelection {
    PaintPoint anchor, focus;   // anchor.node null: no selection
};

// The layout's own part of a frame's LayoutView (LayoutView::tree). The
// core fields stand for the rest: flags, frame, view context, display,
// viewport, page view; root_box is the top layer and deadline the line
// limit.
// Walk starts a reflow pass keeps for the focus geometry update.
constexpr int32_t WALK_STARTS_MAX = 8;

struct LayoutTree {
    NodeHeap heap;                     // the box tree's nodes
    ChildExtents *child_extents;       // every element box's kept child extents (child_extents.h), a list
    EntryExtents *entry_extents;       // every layer's kept entry extents (entry_extents.h), a list
    LayoutNode *root;                  // the kind-0 record root
    RecordNode *root_record;           // the root element's record, or null
    LayoutSettings *settings;          // the engine's, or null
    void *document;                    // the frame's document
    int32_t wrap_width;                // -1 none
    int32_t dirty_layers;              // layers whose LAYER_NEEDS_LAYOUT is set
    int32_t kept_widths;               // flows that may hold FLOW_WIDTHS_VALID: never fewer than do
    int32_t clean_flows;               // flows that may be marked laid out clean: never fewer than are
    uint32_t float_moves;              // floats freed and boxes moved so far (wraps): flows' last_banded checks
    LayoutLayer *current_layer;        // the layer being laid out, or null
    // The working copy of the current layer's state (flags, pending table
    // and walk state), the line state of the walks.
    uint32_t line_flags;
    LayoutNode *line_table;
    LayerWalkState line_state;
    FixDisplayHook fix_display;        // Layout_FixDisplay unless the engine installs another
    uint32_t frame_flags;              // FRAME_*
    const int32_t *position_switch;    // read with FRAME_POSITION_SWITCH; null reads as 0
    const int32_t *visibility_switch;  // read with FRAME_VISIBILITY_SWITCH; null reads as 0
    RecordNode *pressed, *hovered;     // pointer interaction state
    int32_t press_x, press_y;          // where the last pen-down was (frame coordinates)
    // The cursor cache of the input road: the record and box under the pen
    // when the cursor was last set, and the automatic cursor worked out for
    // them (CURSOR_NOT_COMPUTED: not yet).
    RecordNode *cursor_record;
    LayoutNode *cursor_box;
    int32_t cursor_auto;
    // The style side: the page view's store, settings, context (the record store).
    LayoutStyleSettings style_settings;
    LayoutStyleContext style_context;
    LayoutStyleView style;
    StyleViewSettings style_view_settings;
    LayerScanResume scan_resume;       // the top layer's restart search
    // Where the walks of the running reflow pass started: only a start's
    // subtree and what follows it in the tree can have moved, so the focus
    // geometry update at the pass's end looks at no more. -1: unknown
    // (outside a pass, a walk of another layer, too many starts).
    LayoutNode *walk_starts[WALK_STARTS_MAX];
    int32_t walk_start_count;
    // The view's text selection (selection.h): start and end in the order
    // the user made them; start.node null: none. `painted` is the same
    // selection as painting reads it, kept in step by Selection_Set.
    LayoutSelection selection;
    PaintSelection painted;
};
inline LayoutTree *Layout_Tree(LayoutView *view) { return (LayoutTree *)view->tree; }
inline NodeHeap *Layout_Heap(LayoutView *view) { return &Layout_Tree(view)->heap; }
inline LayoutLayer *Layout_TopLayer(LayoutView *view) { return (LayoutLayer *)view->root_box; }
// Clears bits of a flow's mode; when they take its kept preferred widths
// (FLOW_WIDTHS_VALID), the tree's count of such flows goes down with them.
inline void Box_ClearFlowMode(LayoutView *view, LayoutBlockFlow *flow, uint32_t bits)
{
    if ((bits & flow->mode & FLOW_WIDTHS_VALID) && Layout_Tree(view)->kept_widths > 0)
        Layout_Tree(view)->kept_widths--;
    flow->mode &= ~bits;
}

// Makes (or remakes) the tree: node heap, record root, top layer cleared,
// initial values; the host flag from the settings. 1, or 0 with the
// heap's pages released.
[[nodiscard]] int LayoutView_Init(LayoutView *view);
// Releases the heap and the tree record.
void LayoutView_Release(LayoutView *view);

// ---- Calls into parts that come later: stand-ins until they exist

struct BoxTreeLaterCalls {
    void (*reset_lines)(LayoutView *view, LayoutLineContainer *container);        // inline layout
    void (*init_content_edges)(LayoutView *view, LayoutElementBox *box);          // block placement
    int (*register_blink)(LayoutView *view, RecordNode *record);                  // 1, or 0 out of memory
    void (*invalidate_rect)(LayoutView *view, const ViewRect *rect);              // painting
    void (*paint_view)(LayoutView *view);                                         // painting
    int (*subtree_rect)(LayoutView *view, RecordNode *record, ViewRect *rect);    // element geometry
    void (*mark_lines_dirty)(LayoutView *view, RecordNode *record);               // reflow
};
// No-op defaults (register_blink answers 1), but for paint_view, which
// paints the view (Layout_PaintView), and subtree_rect, the subtree
// rectangle in document coordinates (Layout_SubtreeDamageRect).
extern BoxTreeLaterCalls BoxTreeStandIns;

// ---- Calls into painting, which ranks above layout

// Painting fills the record at start (Paint_Install). It is zero until
// then, and a null slot does nothing: a program that lays out pages
// without painting them, or a layout before the install, draws nothing.
// Layout calls it only through Layout_PaintView and Layout_PaintDamage.
struct LayoutPaintCalls {
    // Repaints the whole visible area of the view's frame.
    void (*paint_view)(LayoutView *view);
    // Paints a damaged rectangle (view coordinates) into gc, a paint the
    // host began: the frame's LayoutOps::paint.
    void (*paint_damage)(LayoutView *view, void *gc, const ViewRect *rect);
    // The box painted topmost at a point (view coordinates) and its
    // rectangle; null slot: nothing is under any point (Layout_FocusRect).
    LayoutNode *(*focus_rect)(LayoutView *view, int32_t x, int32_t y, int32_t out_rect[4]);
};
extern LayoutPaintCalls LayoutPaint;
void Layout_PaintView(LayoutView *view);
void Layout_PaintDamage(LayoutView *view, void *gc, const ViewRect *rect);

// ---- Records

RecordNode *Layout_CreateStyleRecord(LayoutView *view, StylePropertyList *list);
RecordNode *Layout_CreateStyleRecordVariant(LayoutView *view, StylePropertyList *list, uint32_t variant);
int Layout_AttachStyle(LayoutView *view, LayoutNode *parent, LayoutNode *reference, StylePropertyList *list,
                       RecordNode **slot);
int Layout_AttachStyleVariant(LayoutView *view, LayoutNode *parent, LayoutNode *reference, StylePropertyList *list,
                              int32_t mode, RecordNode **slot);
int Layout_AttachTextRecord(LayoutView *view, LayoutNode *parent, LayoutNode *reference, TextRecord **slot);

// ---- Constructors

LayoutLayer *Box_NewLayer(LayoutView *view, LayoutLayer *parent, int32_t z_index, uint32_t z_mode,
                          RecordNode *record, int at_end);
LayoutBlockFlow *Box_NewBlockFlow(LayoutView *view, LayoutNode *owner, uint32_t mode);
LayoutBlockFlow *Box_NewAnonBlockFlow(LayoutView *view, LayoutNode *owner);
LayoutBlockFlow *Box_NewBlockFlowBefore(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t mode);
LayoutElementBox *Box_NewElementBox(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t code);
LayoutElementBox *Box_NewAnonElementBox(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t code);
// The wrapper element box; the table box into *table_slot (may be null).
LayoutElementBox *Box_NewAnonTable(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                   LayoutTableBox **table_slot);
// flags: BOX_VARIANT_ANONYMOUS for an anonymous one.
LayoutRowGroup *Box_NewRowGroup(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t flags);
LayoutRow *Box_NewRow(LayoutView *view, LayoutNode *parent, LayoutNode *reference, uint32_t flags);
// The cell box; its content element box into *box_slot (may be null).
LayoutCellBox *Box_NewAnonCell(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                               LayoutElementBox **box_slot);
LayoutColumn *Box_NewColumnGroup(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                 const ColumnSpec *spec, uint32_t flags);
LayoutLineContainer *Box_NewLineContainer(LayoutView *view, LayoutNode *parent, LayoutNode *reference);
LayoutInlineBox *Box_NewKind22(LayoutView *view, LayoutInlineBox *parent, LayoutNode *reference);
LayoutInlineBox *Box_NewKind22Variant1(LayoutView *view, LayoutInlineBox *parent, LayoutNode *reference);
LayoutTextBox *Box_NewTextBox(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *inline_box,
                              uint32_t start, uint32_t length);
LayoutTextBox *Box_NewTextBoxVariant1(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                      LayoutNode *inline_box, uint32_t start, uint32_t length);
LayoutTextBox *Box_NewTextBoxVariant2(LayoutView *view, LayoutNode *parent, LayoutNode *reference,
                                      LayoutNode *inline_box, uint32_t start, uint32_t length);
// An in-flow item of kind (9, 25-27, 32-35) for inline_box, detached.
LayoutInlineItem *Box_NewInlineItem(LayoutView *view, uint32_t kind, LayoutNode *inline_box);
// The detached inline root of an element box (kind 22, the box's record).
LayoutInlineBox *Box_NewInlineRoot(LayoutView *view, LayoutElementBox *owner);
// The style fields of a table without attributes or style.
void Box_TableDefaults(LayoutTable *table);
LayoutInlineItem *Box_NewKind25(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *inline_box,
                                void *content);
// Links (or moves) node under parent before reference (null: last) and
// points its embedded LayoutBox, if any, at the style side's new parent.
void Box_Insert(LayoutView *view, LayoutNode *parent, LayoutNode *reference, LayoutNode *node);
// Any node of a kind, zeroed but for the kind word, detached; the builders
// use it for the kinds without a constructor of their own.
LayoutNode *Box_NewNode(LayoutView *view, uint32_t kind, uint32_t variant);

// The principal box of a record (element or text record); null for a
// missing record and for record codes 0, 1 and 41 to 44.
LayoutNode *Box_OfRecord(LayoutView *view, LayoutNode *record);

// Overflow: side OVERFLOW_*; 1, or 0 when the record cannot be made.
int Box_SetOverflow(LayoutView *view, LayoutElementBox *box, int side, int32_t value, OverflowChange *change);
int Box_SetLineOverflow(LayoutView *view, LayoutLineContainer *box, int side, int32_t value, OverflowChange *change);
// Recomputes the requested sides (the change's shrink flags; its old
// values are the bounds) from the box's children. 1, or 0 out of memory.
int Box_RecomputeOverflow(LayoutView *view, LayoutElementBox *box, const OverflowChange *request);
// A child of box changed where it reaches: the kept farthest reaches learn it.
void Box_NoteChildReach(LayoutElementBox *box, LayoutNode *child);
// The children of box changed in ways not noted: the kept reaches go.
void Box_ForgetChildReach(LayoutElementBox *box);
// The stored sides (zeros without a record).
void Box_Overflow(const OverflowRecord *record, int32_t out[OVERFLOW_SIDES]);

// ---- Construction code and the fix-up

uint32_t Layout_ConstructionCode(LayoutView *view, RecordNode *record);
// The code of four keywords after the view's fix-up hook.
uint32_t Layout_ConstructionCodeOf(LayoutView *view, uint32_t display, uint32_t float_kw, uint32_t position,
                                   uint32_t overflow);
void Layout_FixDisplay(LayoutView *view, uint32_t *display, uint32_t *position, uint32_t *float_kw,
                       uint32_t overflow);
uint32_t Layout_EffectiveVisibility(LayoutView *view, RecordNode *record);
int Layout_RegisterBlink(LayoutView *view, RecordNode *record);

// ---- Placement

// The insertion point of the wrapper operations.
struct InsertPoint {
    LayoutNode *parent;
    LayoutNode *previous;
    LayoutNode *next;
};

void Layout_MarkAncestorsDirty(LayoutView *view, LayoutNode *box);
void Layout_InsertLayer(LayoutView *view, LayoutLayer *parent, LayoutLayer *node, int32_t z_index, uint32_t z_mode,
                        RecordNode *record, int at_end);
LayoutLayer *Layout_FindBlockLayer(LayoutView *view, LayoutElementBox *box);
LayoutLayer *Layout_EnclosingLayer(LayoutView *view, LayoutNode *box);
LayoutLayer *Layout_FindPositionedContainer(LayoutView *view, LayoutNode *box, LayoutElementBox **containing);
LayoutNode *Layout_FindContainingBlock(LayoutView *view, LayoutNode *record, LayoutInlineBox **inline_context);
// Z-index and z mode from a record's computed style.
void Layout_ZIndexOf(LayoutView *view, RecordNode *record, int32_t *z_index, uint32_t *z_mode);

int Box_SplitAnonTable(LayoutView *view, LayoutNode *wrapper, LayoutNode *previous, LayoutNode *next, InsertPoint *out);
int Box_SplitAnonRowGroup(LayoutView *view, LayoutNode *wrapper, LayoutNode *previous, LayoutNode *next,
                          InsertPoint *out);
int Box_SplitAnonRow(LayoutView *view, LayoutNode *wrapper, LayoutNode *previous, LayoutNode *next, InsertPoint *out);
int Box_SplitAnonCell(LayoutView *view, LayoutNode *wrapper, LayoutNode *previous, LayoutNode *next, InsertPoint *out);
int Box_SplitAnonColumnGroup(LayoutView *view, LayoutNode *wrapper, LayoutNode *previous, LayoutNode *next,
                             InsertPoint *out);
int Box_SplitLineContainer(LayoutView *view, LayoutNode *container, LayoutNode *previous, LayoutNode *next,
                           InsertPoint *out);
int Box_AnonTableFor(LayoutView *view, LayoutNode *parent, LayoutNode *previous, LayoutNode *next, InsertPoint *out);
int Box_AnonRowGroupFor(LayoutView *view, LayoutNode *parent, LayoutNode *previous, LayoutNode *next,
                        InsertPoint *out);
int Box_AnonRowFor(LayoutView *view, LayoutNode *parent, LayoutNode *previous, LayoutNode *next, InsertPoint *out);
int Box_AnonCellFor(LayoutView *view, LayoutNode *parent, LayoutNode *previous, LayoutNode *next, InsertPoint *out);
// Moves next and its following siblings from a line container to the end
// of another, with the block flows of the floats and inline-blocks among
// them (placed just before the receiving container).
void Box_MoveLineContent(LayoutView *view, LayoutLineContainer *from, LayoutNode *next, LayoutLineContainer *to);

RecordNode *Box_EnsureRootBlock(LayoutView *view);
// The root element's geometry record from its style: border widths, and
// the declared height (also its box's least height), else, when
// view_height is set (a restyle), the view's inner height, which
// percentage heights inside resolve against; the first styling leaves
// an undeclared height open so that the content's growth reaches the
// root. 0: out of memory.
int Box_RootGeometry(LayoutView *view, LayoutElementBox *root, bool view_height);

// ---- Insertion points

// Where the next sibling's content sits: {next record, container box, next box}.
struct InsertHint {
    LayoutNode *next_record;
    LayoutNode *container;
    LayoutNode *next_box;
};
enum : int32_t { INSERT_DONE = 0, INSERT_NO_MEMORY = -6, INSERT_NO_PLACE = -10 };

int Layout_InsertPointInTable(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                              LayoutNode **next);
int Layout_InsertPointInRowGroup(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                                 LayoutNode **next);
int Layout_InsertPointInRow(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                            LayoutNode **next);
int Layout_InsertPointInColumnGroup(LayoutView *view, LayoutNode *record, const InsertHint *hint,
                                    LayoutNode **parent, LayoutNode **next);
int Layout_InsertPointInElement(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                                LayoutNode **next);
// 1 with the line container, the inline context, a cleared word and the
// box at the position; 0 on failure.
int Layout_FindInsertPoint(LayoutView *view, LayoutNode *record, const InsertHint *hint,
                           LayoutLineContainer **container, LayoutInlineBox **context, intptr_t *cleared,
                           LayoutNode **next);

// ---- Heap helpers

inline NodeHeader *Box_Links(LayoutView *view, const void *node) { return NodeHeap_Header(Layout_Heap(view), (void *)node); }
inline LayoutNode *Box_Parent(LayoutView *view, const void *node) { return (LayoutNode *)Box_Links(view, node)->parent; }
inline LayoutNode *Box_FirstChild(LayoutView *view, const void *node)
{
    return (LayoutNode *)Box_Links(view, node)->first_child;
}
inline LayoutNode *Box_Next(LayoutView *view, const void *node) { return (LayoutNode *)Box_Links(view, node)->next; }
inline LayoutNode *Box_Prev(LayoutView *view, const void *node)
{
    return (LayoutNode *)NodeHeap_PrevSibling(Layout_Heap(view), (void *)node);
}
inline LayoutNode *Box_LastChild(LayoutView *view, const void *node)
{
    LayoutNode *first = Box_FirstChild(view, node);
    return first ? (LayoutNode *)Box_Links(view, first)->prev : nullptr;
}

// ---- Consistency checks

// A broken rule of the box tree and the box (or record) where it broke.
struct BoxTreeFault {
    const char *rule;   // null: none
    const void *box;    // null: the view as a whole
};
// Walks the record tree, the box tree and the detached lists the boxes
// point to, and checks their links, kinds, geometry, layer lists and the
// overflow and table grid records (box_tree_check.cpp lists the rules). 1
// when all hold; else 0 with the first fault in *fault when fault is not
// null. For tests and the switch below; costs a visit of every node.
int BoxTree_Check(LayoutView *view, BoxTreeFault *fault = nullptr);
// The switch of the checks under the box tree's edits (a CheckMode of
// engine/base/check.h): while on, the box tree edits, the box builders and
// each reflow pass check the tree at their entry and exit
// (BoxTree_CheckIfOn), and a broken rule stops the program naming it.
// CHECKS_DEFAULT at start: paced in debug and test builds, off in release
// builds; tests set CHECKS_EVERY_STEP or, while they time, CHECKS_OFF.
extern int BoxTreeChecks;
// The first fault a check under the switch found, kept until a test clears
// it (only seen while CheckFaultsKept lets the program go on).
extern BoxTreeFault BoxTreeFirstFault;
// With the switch on, a tree made and no fault kept yet: BoxTree_Check when
// the pace allows, its fault kept in BoxTreeFirstFault and passed to
// Check_Failed.
void BoxTree_CheckStep(LayoutView *view);
// BoxTree_CheckStep, compiled in only where QV_CHECKS is 1.
inline void BoxTree_CheckIfOn(LayoutView *view)
{
    if constexpr (QV_CHECKS) {
        if (BoxTreeChecks)
            BoxTree_CheckStep(view);
    }
}
// BoxTree_CheckIfOn at a mutating call's entry and again as it returns:
//     BoxTreeCheckScope check(view);
// Only the outermost scope checks: the calls a builder makes inside its
// step see the tree half made, which the step's own exit check covers.
struct BoxTreeCheckScope {
    static int depth;
    LayoutView *view;
    explicit BoxTreeCheckScope(LayoutView *v) : view(v)
    {
        if (depth++ == 0)
            BoxTree_CheckIfOn(v);
    }
    ~BoxTreeCheckScope()
    {
        if (--depth == 0)
            BoxTree_CheckIfOn(view);
    }
    BoxTreeCheckScope(const BoxTreeCheckScope &) = delete;
    BoxTreeCheckScope &operator=(const BoxTreeCheckScope &) = delete;
};
