// line_boxes.h: the preferred widths of a block flow's content, and the
// line boxes that inline layout builds from filled lines.
//
// Preferred widths: shrink-to-fit boxes (floats, inline-blocks, positioned
// boxes, table cells and captions, marquees) need the widths of their
// content before they are laid out. Layout_PreferredWidths walks the
// content of a flow root and answers four widths:
//   - absolute minimum: the narrowest the content can be squeezed to (for
//     inline content the smaller of its minimum and its tallest text run's
//     height; for a table its own absolute minimum);
//   - minimum: the widest unbreakable piece (a word, an atomic item, a
//     block or table of fixed width, a no-wrap run);
//   - maximum: the widest line when lines end only at forced breaks;
//   - line sum: the sum of all line widths.
// A flow root that the table pass has marked (FLOW_MEASURED) keeps its
// widths (FLOW_WIDTHS_VALID) until its content or style changes; the
// walks' own "entered" mark has nothing to do with them.
//
//   int32_t maximum, minimum;
//   if (!Layout_PreferredWidths(view, flow, &maximum, &minimum, nullptr, nullptr)) ... out of memory ...
#pragma once

#include <cstdint>

#include "engine/layout/inline_layout.h"

struct TableContentWidths;

// Line container flag: its widths were measured (beside LINES_*).
enum : uint32_t { LINES_MEASURED = 0x20 };

// Text-align keywords that move a line (the presentational codes too).
enum : uint32_t {
    TEXT_ALIGN_CENTER = 25, TEXT_ALIGN_RIGHT = 116, TEXT_ALIGN_CENTER_ALT = 182, TEXT_ALIGN_RIGHT_ALT = 185,
};
// Words of a relatively positioned inline element's layer entry beside
// its offsets: the rectangle (x, y, width, height) of everything painted
// inside the element, in the coordinates of the box that holds its lines.
enum { ENTRY_WORD_RECT = 2 };

// ---- Line boxes
//
// InlineLayout_BuildLine measures a filled line, makes its line box (kind
// 41, not linked: the caller appends it to the container's line list),
// places the items and notes how far the line's content reaches:
//   - line->height becomes the line's extent height (from the highest to
//     the lowest point its boxes reach); the next line starts below it;
//   - every item's y is set; x moves by the line's x after alignment;
//   - an element's fragment on the line (its start marker, continued-start
//     item, or the end marker a continued-end item points to) gets the y
//     and height of its border box on the line;
//   - a float the fill left for below the line is placed there.

// An alignment context: the root one (the line), or the content of an
// inline box aligned top or bottom.
struct AlignContext {
    LayoutNode *item;          // the item that opened it (null: the root)
    LayoutNode *element;       // the aligned inline box
    uint32_t align;            // VALIGN_TOP, VALIGN_BOTTOM, or 0 for the root
    int32_t top, bottom;       // of the line-height boxes (INT32_MAX / INT32_MIN: empty)
    int32_t font_top, font_bottom;      // of the glyph boxes (or top and bottom)
    int32_t above, below;               // reach of nested top-aligned contexts from top
    int32_t above_bottom, below_bottom; // reach of nested bottom-aligned contexts from bottom
};
struct LineMetricsResult {
    int32_t baseline_top;      // the root context's top
    int32_t line_height;       // root bottom - root top
    int32_t extent_top, extent_height;  // highest point, and the height down to the lowest
};
// A line's painted extents relative to the line container.
struct LineExtentRect {
    int32_t left, right, top, bottom;
    int32_t atomic_right;      // largest right edge of its atomic items
};

// The line builder (InlineLayout_LineBuilder's shape).
LayoutNode *InlineLayout_BuildLine(LayoutView *view, InlineLine *line, LineBreaker *b, WalkRecord *walk,
                                   uint32_t text_align, InlineLineExtents *out);
// The deepest nesting of top- and bottom-aligned contexts on the line (at
// least 1). Also gives a soft hyphen that ends the line the width of "-"
// and one inside the line none.
int32_t InlineLayout_ContextDepth(LayoutView *view, const InlineLine *line, LineBreaker *b);
// The height the line builder will give the line, measured without
// changing the items (but the Y words of aligned contexts' items, which
// the builder sets again); -1 when memory fails.
int32_t InlineLayout_LineHeight(LayoutView *view, const InlineLine *line, LineBreaker *b);
// Measures the line; stack has room for capacity contexts (the depth).
void InlineLayout_LineMetrics(LayoutView *view, const InlineLine *line, LineBreaker *b, AlignContext *stack,
                              int32_t capacity, LineMetricsResult *out);
// 1, or 0 when a float left for below the line cannot join the bands.
int InlineLayout_PlaceItems(LayoutView *view, LayoutLineBox *line, LineBreaker *b, uint32_t text_align,
                            const LineMetricsResult *metrics, AlignContext *stack, LineExtentRect *extents);
// Adds an inline box's line-height box (and glyph box) to a context.
void InlineLayout_ExtendContext(LayoutView *view, LayoutNode *inline_box, AlignContext *context, int glyph_boxes);
// Whether contexts track glyph boxes apart from line-height boxes (the
// view context's setting; 0 until the view context has one).
int InlineLayout_GlyphBoxes(LayoutView *view);
// An atomic item's top (as given) and its painted top and bottom, widened
// by the outline where it reaches past the margins (height counts them).
int32_t InlineLayout_AtomicTop(LayoutView *view, const InlineFormat *format, int32_t top, int32_t height,
                               int32_t outline, int32_t *painted_top, int32_t *painted_bottom);
// Adds an item's painted rectangle to the line's extents and to the layer
// entry of the relatively positioned inline element around it (moved by
// dx, dy); mode 1 at an element's own start marker restarts the entry's
// rectangle. 1 when the item lies inside limit (or limit is null).
int InlineLayout_UnionExtent(LayoutView *view, LayoutNode *inline_box, LayoutNode *item, LayoutNode *limit, int32_t dx,
                             int32_t dy, int mode, int32_t left, int32_t left_adjust, int32_t right,
                             int32_t right_adjust, int32_t top, int32_t bottom, LineExtentRect *extents);
// Notes in the container's overflow record how far a line's content
// reaches above the container and below the line. 1, or 0 out of memory.
int LineContainer_NoteOverflow(LayoutView *view, LayoutNode *container, int32_t line_y, int32_t line_height,
                               int32_t above, int32_t below);

// ---- Preferred widths

// The preferred widths of root's content (each output may be null). 1, or
// 0 out of memory (the outputs are then 0).
int Layout_PreferredWidths(LayoutView *view, LayoutBlockFlow *root, int32_t *maximum, int32_t *minimum,
                           int32_t *line_sum, int32_t *absolute_minimum);
// The widths of a line container's inline content, filled in measuring
// mode with unlimited width. 1, or 0 when the view has no page view to
// measure text with; the outputs start at 0.
int InlineLayout_MeasureWidths(LayoutView *view, LayoutLineContainer *container, int32_t *absolute_minimum,
                               int32_t *minimum, int32_t *maximum, int32_t *line_sum);
// The content widths of the element box that heads a flow root (a float,
// inline-block or positioned box): its flow's widths less the box's own
// horizontal edges. The outputs stay as they were when box heads no flow
// or memory runs out.
void Layout_ContentWidths(LayoutView *view, LayoutElementBox *box, int32_t *minimum, int32_t *preferred);
// Whether box heads such a flow with an automatic width, which its content
// decides.
bool Layout_WidthFromContent(LayoutView *view, LayoutElementBox *box);
// Table layout's measure hook over Layout_PreferredWidths: the content
// widths of a cell's or caption's flow root (its specified width -1).
int Layout_MeasureTableContent(LayoutView *view, LayoutNode *flow_root, TableContentWidths *out);
