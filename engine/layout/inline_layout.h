// inline_layout.h: the lines of a line container.
//
// A line container holds a block's inline content as a flat sequence of
// items in document order: text boxes with their runs, start and end
// markers of inline elements, atomic items (replaced, control, plug-in and
// child-frame boxes, inline-block placeholders), float and positioned
// placeholders, line-break boxes and list markers. InlineLayout_Lines
// cuts that sequence into lines that fit beside the floats, one line at a
// time: InlineLayout_FillLine walks the items of a line with a LineBreaker
// and leaves the line end in it, the line's text run is split there, the
// elements the line begins inside get continuation items, and the line
// builder makes the line box. A timed walk may stop after any line; the
// view's line state keeps where the container resumes (one container per
// view at a time).
//
//   WalkRecord walk = {};
//   walk.time_left = -1;                        // no limit; 0: one line
//   if (!InlineLayout_Lines(view, container, &walk)) ... out of memory ...
//   for (LayoutLineBox *l = InlineLayout_FirstLine(view, container); l;
//        l = InlineLayout_NextLine(view, l)) ... l->first .. l->last ...
#pragma once

#include <cstdint>

#include "engine/layout/line_breaker.h"
#include "engine/layout/reflow.h"

// Line container flags beside LINES_LAID_OUT, LINES_BLOCK_FOLLOWS (no more
// inline content will be added) and LINES_HOLD_FLOAT.
enum : uint32_t {
    LINES_CONTENT_COMPLETE = LINES_BLOCK_FOLLOWS,
    LINES_BUILT = 4,          // lines built (or nothing to build, or building failed)
    LINES_LAST_EMPTY = 16,    // the last line held nothing visible
};

// Line-break box flag (LayoutLineBreak::zero): skipped as the first thing
// of a line that follows a wrapped one.
enum : uint16_t { LINE_BREAK_CONSUMED = 1 };

// List marker item flags (LayoutMarkerItem::flags).
enum : uint32_t { MARKER_ITEM_INSIDE = 1, MARKER_ITEM_GAP = 2 };

// What the options of the view, its context and its frame say to line
// layout (set outside line layout; zero means the ordinary desktop view).
enum : uint32_t {
    INLINE_OPTION_FLOATS_APART = 0x1,     // text never shares a line with a float
    INLINE_OPTION_CAP_MARKER_GAP = 0x2,   // the marker gap is capped by the settings' limit
    INLINE_OPTION_NO_NEGATIVE_INDENT = 0x8,
    INLINE_OPTION_FIT_TO_SCREEN = 0x800,  // lines of the top layer keep within the viewport width
};
enum : uint32_t {
    INLINE_VIEW_FLOATS_BELOW = 0x4000,    // a float met after text goes below the line
    INLINE_VIEW_STRICT_LINE_HEIGHT = 0x8000,
};
struct InlineViewOptions {
    uint32_t view_mode;       // VIEW_MODE_* of line_breaker.h
    uint32_t context_options; // INLINE_OPTION_*
    uint32_t view_flags;      // INLINE_VIEW_*
    int32_t marker_gap;       // pixels before zoom
    int32_t marker_gap_limit; // with INLINE_OPTION_CAP_MARKER_GAP
};
// Fills the options of a view; the default answers zeros (a gap of 0).
extern void (*InlineLayout_ViewOptions)(LayoutView *view, InlineViewOptions *options);

// ---- Lines

// The line record a line is built from: x is the line's left offset in
// the container, y its top relative to the container.
struct InlineLine {
    int32_t x, y, width, height;
    LayoutNode *first, *last;
    int32_t continued_starts, continued_ends;
};
// A line box (kind 41), a child of the container's line list (kind 40).
// baseline is the baseline of the line's root inline box (the block's own
// text), in the container's coordinates like y.
struct LayoutLineBox {
    LayoutNode node;
    int32_t x, y, width, height;
    LayoutNode *first, *last;
    int32_t baseline;
};
static_assert(sizeof(LayoutLineBox) <= sizeof(LayoutOpaqueNode), "a line box fits the node of kind 41");
// What the line builder hands back besides the line's height.
struct InlineLineExtents {
    int32_t left, right;      // of the line's painted content, relative to the container
    int32_t atomic_right;     // largest right edge of its atomic items
};
// Builds the line box of a line (not linked: the caller appends it):
// sets line->height and the extents; null when out of memory.
typedef LayoutNode *(*InlineLineBuilder)(LayoutView *view, InlineLine *line, LineBreaker *b, WalkRecord *walk,
                                         uint32_t text_align, InlineLineExtents *extents);
// Set where it is defined (line_fill.cpp); tests may put another builder in.
extern InlineLineBuilder InlineLayout_LineBuilder;

LayoutLineBox *InlineLayout_FirstLine(LayoutView *view, LayoutLineContainer *container);
LayoutLineBox *InlineLayout_NextLine(LayoutView *view, LayoutLineBox *line);

// Sets a breaker up for a container (cleared by the caller): charset,
// modes and white-space of the container's element, spacing, insets, the
// marker gap, the strut, the container's width and block flow (its place
// in the flow when the flow holds a float: InlineLayout_KnowOrigin), and
// the document text locked (InlineLayout_FinishBreaker unlocks it). 0 when
// the view has no document.
int InlineLayout_PrepareBreaker(LayoutView *view, LayoutLineContainer *container, LineBreaker *b, int measuring);
void InlineLayout_FinishBreaker(LayoutView *view, LineBreaker *b);
// The container's place in its block flow (the breaker's container_x and
// container_y) is found when first needed: a flow without floats answers
// every band look-up alike wherever the container is, and finding it
// climbs every ancestor up to the flow. Finds it now if it is not known;
// whoever places a float or looks up bands of a flow that holds one calls
// this first.
void InlineLayout_KnowOrigin(LayoutView *view, LineBreaker *b);
// Whether a block flow holds no float: one band, open on both sides.
bool InlineLayout_FlowWithoutFloats(LayoutView *view, const LayoutNode *flow);
// Replays the measuring of a laid-out run: a breaker set up as the line
// builder had it for the run's container and element cuts the run's text
// again and hands fn every piece it measures, in order, with its x from
// the run's left edge; nothing is changed. Painting draws the pieces
// there, so that text lands where its line was fitted. 1, or 0 when the
// run is in no line container of a document (fn is not called).
int InlineLayout_ReplayRun(LayoutView *view, LayoutTextRun *run, TextPieceFn fn, void *context);
// Frees the lines and restores the items (only when LINES_BUILT is set).
void InlineLayout_ResetLines(LayoutView *view, LayoutLineContainer *container);
// Where the container resumes: the view's resume item and the bottom of
// the last line, or the first item and 0 when there are no lines.
void InlineLayout_StartPoint(LayoutView *view, LayoutLineContainer *container, LayoutNode **first, int32_t *top);
// Cuts the run the line ends in: 1, or 0 out of memory.
int InlineLayout_SplitRun(LayoutView *view, LineBreaker *b);
// Takes the width of the space the line ends at off the line.
void InlineLayout_DropTrailingSpace(LayoutView *view, LineBreaker *b, InlineLine *line);
// Inserts the continued-start and continued-end items of the elements the
// line begins inside; their counts into the line. An element that goes on
// past the line gets no continued-start item when the element inside it
// that has one shows a fragment of the same place and size and nothing of
// its own shows (no background, outline, vertical edges, relative offset
// or hiding): a line then costs the same however many such elements it is
// inside. 1, or 0 out of memory.
int InlineLayout_ReopenElements(LayoutView *view, InlineLine *line, LayoutNode *start);

// The items of a container in line order (text runs and continuation
// items inside text boxes count as runs); null at either end.
LayoutNode *InlineLayout_NextItem(LayoutView *view, LayoutNode *item);
LayoutNode *InlineLayout_PrevItem(LayoutView *view, LayoutNode *item);

// ---- Filling a line (each answers 1 when the line ends at the item)

// Fills the line from b->first_item: 1 when the content ends on this
// line, 0 when more lines follow (the line end is in the breaker).
int InlineLayout_FillLine(LayoutView *view, LineBreaker *b);
// Goes on filling the line from item, with the breaker as it stood there
// (a copy kept by b->at_float, given a new free width); the same answer.
int InlineLayout_FillFrom(LayoutView *view, LineBreaker *b, LayoutNode *item);
int InlineLayout_AtomicItem(LayoutView *view, LineBreaker *b, int own_width);
// 1 when the fill stops (the line ended before the float, or it was placed).
int InlineLayout_FloatItem(LayoutView *view, LineBreaker *b);
int InlineLayout_ElementStart(LayoutView *view, LineBreaker *b);
int InlineLayout_ElementEnd(LayoutView *view, LineBreaker *b);
int InlineLayout_MarkerItem(LayoutView *view, LineBreaker *b);
// 1 when the line ends at an earlier recorded end.
int InlineLayout_EndOfContent(LayoutView *view, LineBreaker *b);
// Edges and sizes of an atomic item from its inline record.
void InlineLayout_InlineEdges(LayoutView *view, LayoutNode *item);

// ---- Item words

// x, y, width and height of an item (text runs; inline items 9, 25-27 and
// 32-35; inline-block placeholders; list markers, whose height is their
// inline box's glyph height). Other kinds read 0 and ignore writes.
int32_t InlineItem_X(LayoutNode *item);
void InlineItem_SetX(LayoutNode *item, int32_t x);
int32_t InlineItem_Y(LayoutNode *item);
void InlineItem_SetY(LayoutNode *item, int32_t y);
int32_t InlineItem_Width(LayoutNode *item);
void InlineItem_SetWidth(LayoutNode *item, int32_t width);
int32_t InlineItem_Height(LayoutNode *item);
void InlineItem_SetHeight(LayoutNode *item, int32_t height);
// The inline box an item belongs to (kind 22), or null.
LayoutInlineBox *InlineItem_Context(LayoutView *view, LayoutNode *item);
// The inline record of an inline box, or the context's default.
const InlineFormat *InlineLayout_Format(LayoutView *view, LayoutNode *inline_box);
// Atomic item edges set by InlineLayout_InlineEdges (LayoutInlineItem::layout).
enum { ITEM_LEFT_EDGE = 0, ITEM_TOP_EDGE = 1, ITEM_CONTENT_WIDTH = 2, ITEM_CONTENT_HEIGHT = 3 };
// A continued-start item's line box (LayoutInlineItem::layout).
enum { CONTINUED_LINE = 0 };
// Place and size words of inline-block placeholders and list markers
// (LayoutInlineBlockPlaceholder::layout, LayoutMarkerItem::layout; a
// marker has no height word). Each is a whole word holding an int32_t,
// written and read as the word it is.
enum { ATOMIC_WORD_X = 0, ATOMIC_WORD_Y = 1, ATOMIC_WORD_WIDTH = 2, ATOMIC_WORD_HEIGHT = 3 };

// ---- Relative offsets of inline elements

// Stores the relative offsets of a relatively positioned inline element
// in its layer entry; other boxes are left alone.
void InlineLayout_SetOffsets(LayoutNode *inline_box, int32_t x, int32_t y);
// The summed offsets of the relatively positioned inline elements at and
// around an inline box (0, 0 for any other box or null). The scroll of a
// block that scrolls its content is not among them: every caller turns
// the sum into document coordinates through Layout_BoxDocumentPosition,
// which takes it off already (Box_ScrollPosition).
void Layout_SumScrollOffsets(LayoutView *view, LayoutNode *box, int32_t *dx, int32_t *dy);
