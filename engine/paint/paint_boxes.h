// paint_boxes.h: the painters of single boxes: block, table, caption and
// cell backgrounds and borders, outlines, and the content of line
// containers (text runs with their decorations and selection, the boxes of
// inline elements around the items they hold).
//
// The layer walk (paint_view.h) calls these with its PaintState: the
// translation (tx, ty) turns a box's position into view coordinates, the
// line origin (line_x, line_y) that of a line container's items. Borders
// and outlines go to the canvas as an outer and an inner rectangle with
// four colours and four styles (top, right, bottom, left); colour none
// (PAINT_COLOUR_NONE) reaches the display unchanged and draws nothing there.
//
//   ps.tx = -scroll_x + doc_x; ...
//   Paint_BlockBackground(view, &ps, block);     // background phases
//   ps.line_container = container; ps.line_x = ...; ps.line_y = ...;
//   Paint_LineContainer(view, &paint_rect, &ps); // foreground phase
#pragma once

#include <cstdint>

#include "engine/core/display_record.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"
#include "engine/paint/paint_view.h"

struct PaintState;
struct FontRecord;

constexpr uint32_t PAINT_VISIBLE = 159;          // visibility keyword "visible"

// Decoration bits of an inline box (LayoutBox::decoration).
enum : uint32_t {
    TEXT_UNDERLINE = 1, TEXT_OVERLINE = 2, TEXT_LINE_THROUGH = 4, TEXT_BLINK = 8, TEXT_HIGHLIGHTED = 16,
    TEXT_BLINK_STOPPED = 32, TEXT_FOCUS_MARKED = 64,
};
// Page view flag: the blink phase in which blinking text is hidden.
enum : uint32_t { PAGE_VIEW_BLINK_PHASE = 8 };
// The frame settings word (same index as the window's) holding the
// contrast threshold; 0 or less: no contrast correction.
enum : int { PAINT_SETTING_CONTRAST = 27 };
// Layout settings words of the colour hooks (PaintColourHook or 0).
enum : int { LS_HIGHLIGHT_HOOK = 29, LS_SELECTION_HOOK = 30 };
// May replace the foreground and background colours of highlighted or
// selected text of an inline box.
typedef void (*PaintColourHook)(LayoutView *view, LayoutInlineBox *box, uint32_t *foreground,
                                uint32_t *background);
// Display text flags of a run (the style word of draw_text).
enum : uint32_t { TEXT_DRAW_RTL = 1, TEXT_DRAW_EMBED = 2, TEXT_DRAW_OVERRIDE = 4 };

// The line box of a line container (kind 41, children of the container's
// line list): position in the container and the first and last item.
struct PaintLineBox {
    LayoutNode node;
    int32_t x, y, width, height;
    LayoutNode *first, *last;
};

// ---- Blocks, tables, outlines

void Paint_BlockBackground(LayoutView *view, PaintState *ps, LayoutElementBox *block);
// Backgrounds of the table, its captions and cells, then their borders,
// for the cells of the rows that reach into paint (view coordinates).
void Paint_TableBackgrounds(LayoutView *view, PaintState *ps, LayoutTableBox *table, const Rect *paint);
// Whether painting may pass over a row: its table's rows have known
// reaches and this one lies wholly above or below paint; ty is the view
// offset of the table box.
bool Paint_RowOutside(LayoutView *view, LayoutNode *row, int32_t ty, const Rect *paint);
void Paint_CellBackground(LayoutView *view, PaintState *ps, LayoutCellBox *cell);
void Paint_CellBorder(LayoutView *view, PaintState *ps, LayoutCellBox *cell);
// An outline of width around rect (view coordinates), moved out by offset
// (inwards when negative).
void Paint_Outline(LayoutView *view, DisplayGc gc, const Rect *rect, int32_t width, uint32_t colour,
                   uint32_t style, int32_t offset);

// ---- Line content

// The colour to draw c with on background b: c unless its luminance lies
// within threshold of b's, then white on dark and black on light.
uint32_t Paint_ContrastColor(uint32_t c, uint32_t b, int32_t threshold);
// Paints the lines of ps->line_container that meet paint.
void Paint_LineContainer(LayoutView *view, const Rect *paint, PaintState *ps);
// The outline pass over ps->line_box.
void Paint_LineOutlines(LayoutView *view, const Rect *paint, PaintState *ps);
void Paint_Box(LayoutView *view, PaintState *ps, LayoutNode *item, const Rect *paint);
// The run in ps->item (its rectangle in ps->item_rect).
void Paint_TextRun(LayoutView *view, PaintState *ps, const char *text, int32_t length);
void Paint_TextRunSelected(LayoutView *view, PaintState *ps, const char *text, int32_t length,
                           uint32_t colour);

// ---- Replaced items and list markers (paint_replaced.cpp)
//
// The item in ps->item at ps->item_rect. Each paints its background and
// border around the content (controls, frames and plug-ins only when the
// content does not fill the box without margins), then the content: the
// image; the control's widget moved to the content rectangle and shown
// (and activated when its focus was pending); the child frame's view
// placed there (never the window's active frame) and painted; nothing of
// a plug-in's view moved there and shown. In the outline pass only the
// outline. Then the focus ring: always for images, for the others when
// the registry's flag word enables the kind.
void Paint_ImageItem(LayoutView *view, PaintState *ps, const Rect *paint);
void Paint_ControlItem(LayoutView *view, PaintState *ps);
void Paint_FrameItem(LayoutView *view, PaintState *ps);
void Paint_PluginItem(LayoutView *view, PaintState *ps);
// The plug-in module's part of a plug-in item: the instance's view moved
// to the content rectangle (view coordinates) and shown, which draws it.
// Null while no plug-in module is there (the item shows its box only).
extern void (*PaintPluginView)(LayoutView *view, DisplayGc gc, int32_t instance, const Rect *content);
// The ring of a focus-marked item around rect (its box without margins;
// an image's shrunk to its content box), in the registry's width for the
// kind.
void Paint_ItemFocusRing(LayoutView *view, PaintState *ps, const Rect *rect);
// A list marker (kind 38): its image, or when it has none or that is not
// loaded, refused or broken, Paint_ListMarkerGlyph.
void Paint_ListMarker(LayoutView *view, PaintState *ps, const Rect *paint);
// A glyph (circle, disc, square) or a text marker; nothing for type none
// or in a blink's hidden phase.
void Paint_ListMarkerGlyph(LayoutView *view, PaintState *ps);

// ---- The style an item is painted in (the text painters' own reading)

// The box whose style an inline box's content is painted in (an inline
// root takes its element's), its inline format and decoration (or null).
const LayoutBox *Paint_ItemStyle(const LayoutInlineBox *box);
const InlineFormat &Paint_ItemFormat(LayoutView *view, LayoutInlineBox *box);
const InlineDecoration *Paint_ItemDecoration(LayoutInlineBox *box);
// Its display font and measuring font record (or null).
const FontRecord *Paint_ItemFont(LayoutView *view, LayoutInlineBox *box, DisplayFont *font);
// The display's direction and bidi flags (TEXT_DRAW_*) of a format.
uint32_t Paint_TextFlags(const InlineFormat &f);
// The frame's contrast threshold (0 or less: none).
int32_t Paint_ContrastThreshold(LayoutView *view);
// Blinking text with these decoration bits is hidden now: in the blink
// phase, unless its blinking stopped, the frame is stopped (FRAME_STOPPED)
// or the window shows no updates.
bool Paint_BlinkedOff(LayoutView *view, uint32_t decoration);
void Paint_InlineStart(LayoutView *view, PaintState *ps);
void Paint_InlineEnd(LayoutView *view, PaintState *ps);
// One piece of an inline element's box: cuts holds pairs (end of a piece,
// start of the next) relative to outer's left edge.
void Paint_InlineFragments(LayoutView *view, PaintState *ps, const Rect *outer, const Rect *inner,
                           const int32_t *cuts, int32_t cut_count, int first);
void Paint_InlineFragment(LayoutView *view, PaintState *ps, const Rect *outer, const Rect *inner, int first);
// Raises the container's above and below extents; 0 when its overflow
// record cannot be made.
int LineContainer_NoteOverflow(LayoutView *view, LayoutLineContainer *container, int32_t above, int32_t below);

// The line boxes of a container in order, and a line's items in order.
PaintLineBox *Line_First(LayoutView *view, LayoutLineContainer *container);
PaintLineBox *Line_Next(LayoutView *view, PaintLineBox *line);
LayoutNode *Line_NextItem(LayoutView *view, LayoutNode *item);
// The inline box (kind 22) whose style an item takes, or null.
LayoutInlineBox *Item_InlineBox(LayoutView *view, LayoutNode *item);
// An item's rectangle in its line container's coordinates (zeros for
// placeholders, links, line breaks and markers without one).
Rect Paint_ItemRect(const LayoutNode *item);
// Items of this kind set the inline layer the items after them belong to.
bool Paint_ItemSetsLayer(uint32_t kind);
// The inline layer of the items after item, painted while current was the
// items' layer: replaced content and end markers go back to the layer
// around their element.
LayoutNode *Paint_ItemLayerAfter(LayoutView *view, LayoutNode *item, LayoutNode *current);
// 1 when the inline box's decoration is missing or visible.
bool Paint_InlineShown(LayoutInlineBox *box);

// Block facts as the layer walk uses them (the hit test walks the same way).
// A layer or a layer entry (kinds 3 to 6).
inline bool Paint_IsLayer(const LayoutNode *n)
{
    uint32_t k = Box_Kind(n);
    return k >= BOX_KIND_LAYER && k <= BOX_KIND_INLINE_ENTRY;
}
// The laid-out border box of an element box.
inline BoxRect Paint_BorderRect(const LayoutElementBox *block)
{
    BoxRect r;
    Box_GetRect(&block->node, &r);
    return r;
}
// A block that clips its content to its padding box (overflow or marquee).
bool Paint_ClipsOverflow(const LayoutElementBox *block);
// An absolutely positioned block with a clip property.
bool Paint_HasClipProperty(const LayoutElementBox *block);
// The padding box of a block whose border-box corner is at (x, y).
Rect Paint_PaddingBox(LayoutView *view, const LayoutElementBox *block, int32_t x, int32_t y);
// A cell's colour record (the decoration of its content block), or null.
const CellDecoration *Paint_CellDecoration(LayoutView *view, LayoutNode *cell);
