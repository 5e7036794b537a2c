// paint_view.h: painting a frame: the canvas every painter draws through,
// the frame entries and the layer walk.
//
// Painting is pulled: Paint_View paints the whole visible area of a frame
// between the display's begin and end; Paint_Rect paints a rectangle into
// a drawing context the caller began. Both hand the box tree's top layer
// to Paint_Layer, which paints each layer in a fixed order of phases
// (its block background, negative z-index layers, nested backgrounds,
// floats, line content, inline-blocks, then layers of z-index 0 and up).
//
// The canvas is the only way painters reach the window's DisplayRecord:
// each operation tests its rectangle against the frame's current clip
// (DocumentFrame::paint_clip, always inside the frame rectangle
// DocumentFrame::paint_frame), drops what misses it, cuts fills and
// images to it and passes borders, text and outlines whole. The view
// context is the first argument of every display call. Colours are
// 0x00RRGGBB, 0xff000000 for none. Rectangles are in view coordinates.
//
//   Paint_View(&frame->viewport.layout);            // after a reflow or scroll
//   Paint_Rect(view, gc, &damage);                  // inside the host's paint
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/node_heap.h"
#include "engine/core/display_record.h"
#include "engine/layout/box_tree.h"

struct DocumentFrame;
struct FormControl;

constexpr uint32_t PAINT_COLOUR_NONE = 0xff000000u;

// ---- Canvas

// Text in the display's font; nothing in colour none or when {x, y,
// width, height} misses the clip. 1 when the display was called.
int Canvas_DrawText(DocumentFrame *frame, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                    CharsetId charset, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                    uint32_t flags);
// The part of rect inside the clip; 1 when there was one.
int Canvas_FillRect(DocumentFrame *frame, DisplayGc gc, const Rect *rect, uint32_t colour);
// The image placed at rect with its source point (source_x, source_y);
// cut to the clip with the source point moved as far as the corner.
int Canvas_DrawImage(DocumentFrame *frame, DisplayGc gc, ImageFrame *image, const Rect *rect, int32_t source_x,
                     int32_t source_y);
// The image tiled over rect from the origin (relative to rect's corner).
int Canvas_DrawImagePart(DocumentFrame *frame, DisplayGc gc, ImageFrame *image, const Rect *rect,
                         int32_t origin_x, int32_t origin_y, int32_t repeat_x, int32_t repeat_y);
// The band between outer and inner, colours and styles top, right,
// bottom, left; passed whole when outer meets the clip.
int Canvas_DrawInRect(DocumentFrame *frame, DisplayGc gc, const Rect *outer, const Rect *inner,
                      const uint32_t colours[4], const uint32_t styles[4]);
// The four border-style keywords in the display's one style word, a byte
// each: top in bits 0-7, right, bottom, left in bits 24-31.
uint32_t Paint_PackStyles(const uint32_t styles[4]);
// A focus ring of thickness around rect; nothing below thickness 1 or
// when the grown rectangle misses the clip.
int Canvas_DrawFocusRect(DocumentFrame *frame, DisplayGc gc, const Rect *rect, int32_t thickness);
// Reads the display's clip into *clip; the frame's clip becomes its part
// inside the frame rectangle (zeros when none). 1 when there is a part.
int Canvas_GetClip(DocumentFrame *frame, DisplayGc gc, Rect *clip);
// The display clips to rect as given; the frame's clip becomes its part
// inside the frame rectangle (zeros when none).
void Canvas_SetClip(DocumentFrame *frame, DisplayGc gc, const Rect *rect);
// The display's offset between frame a's view and frame b's (null: none).
// 0 when a or its view is missing or b has no view.
int Canvas_ViewPairOperation(DocumentFrame *a, DocumentFrame *b, uint32_t flags, int32_t *x, int32_t *y);
// Tells the display that a child frame becomes (1) or stops being (0) the
// active frame shown over the window. 0 without a parent frame.
int Canvas_FrameOperation(DocumentFrame *frame, int active);
// A form control's widget moved to (x, y) in the frame's view, shown in
// the drawing context, and given the keyboard focus (activated).
void Canvas_MoveWidget(DocumentFrame *frame, void *widget, FormControl *control, int32_t x, int32_t y);
void Canvas_ShowWidget(DocumentFrame *frame, DisplayGc gc, void *widget, FormControl *control);
void Canvas_ActivateWidget(DocumentFrame *frame, FormControl *control);
// A child frame's view placed at (x, y) in its parent's view, and painted
// into the parent's drawing context.
void Canvas_PlaceView(DocumentFrame *child, int32_t x, int32_t y);
void Canvas_PaintView(DocumentFrame *child, DisplayGc gc);
// A list-marker glyph (circle, disc or square keyword) in rect; nothing in
// colour none or when rect meets the clip in nothing. 1 when drawn.
int Canvas_DrawMarker(DocumentFrame *frame, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *rect,
                      uint32_t colour);
// Viewport_InvalidateRect and Viewport_FlushRepaint live beside the viewport
// (engine/core/viewport.h): the core marks damage too.

// ---- Frame entries

void Paint_View(LayoutView *view);
// Nothing when the top box is missing or not the top layer, or the frame
// is a frameset or container.
void Paint_Rect(LayoutView *view, DisplayGc gc, const Rect *rect);
// The host's paint of a damaged rectangle (the layout's LayoutOps::paint):
// the frame rectangle set to the visible area and the clip to the damage
// inside it, then Paint_Rect.
void Paint_Damage(LayoutView *view, void *gc, const ViewRect *rect);
void Paint_PageBackground(LayoutView *view, DisplayGc gc, const Rect *rect);
void Paint_FrameFocusRing(LayoutView *view, DisplayGc gc);

// Plugs painting and the images below it into the engine: the image
// subsystem's start hooks (Image_Install) and the layout's repaints
// (LayoutPaint: Paint_View and Paint_Damage). The host calls it once
// before the first EngineContext_Init.
void Paint_Install();

// Calls into parts that come later: stand-ins until they exist.
struct PaintLaterCalls {
    // The focus ring rectangle (document coordinates) and thickness of a
    // focused item; 1, or 0 when it has none.
    int (*node_rect)(LayoutView *view, void *item, Rect *rect, int32_t *thickness);
    // The page background image: re-binds the page's background image use
    // and paints it over area (visible rectangle) positioned in `origin`.
    void (*page_background_image)(LayoutView *view, DisplayGc gc, const Rect *area, const Rect *origin);
};
// Its defaults are set where it is defined (paint_view.cpp); only tests replace them yet.
extern PaintLaterCalls PaintStandIns;   // PageView_NodeRect's ring; the root element's background image

// ---- Selection as painting reads it

// PaintPoint and PaintSelection are layout's (box_tree.h): the view's
// selection, or null. The default reads the layout's selection; tests
// replace it.
extern PaintSelection *(*PaintSelectionOf)(LayoutView *view);

// ---- Layers

// PaintState flags.
enum : uint32_t {
    PAINT_CLIPPED = 1,                 // the layer narrowed the clip (saved_clip to restore)
    PAINT_BACKGROUND = 2,
    PAINT_NESTED = 4,
    PAINT_FOREGROUND = 8,
    PAINT_RESELECT = 16,               // work the selection state out again at the next run
    PAINT_SELECTION_START_HERE = 32,
    PAINT_SELECTION_END_HERE = 64,
    PAINT_IN_SELECTION = 128,
    PAINT_SELECTION_ENDED = 0x100,
    PAINT_OUTLINE_PASS = 0x200,
};

// The document's text as its runs index it.
struct PaintText {
    const char *text;                  // null: no text
    int64_t length;
    CharsetId charset;
};
// The frame's document text for painting; 1, or 0 when the document has
// none (nothing is painted). The default answers an empty text.
extern int (*PaintTextOf)(LayoutView *view, PaintText *text);

// What one layer's painting carries; zeroed at the start of each layer.
struct PaintState {
    DisplayGc gc;
    const char *text;
    CharsetId charset;
    int64_t text_length;
    DocumentFrame *frame;
    LayoutNode *line_container;        // the line container being painted
    LayoutNode *inline_root;           // the inline root of its block
    LayoutNode *line_box;
    LayoutNode *item;
    LayoutNode *item_inline;           // the kind-22 box carrying the item's style
    LayoutNode *style_box;             // the kind-22 box whose style paints the item
    int32_t tx, ty;                    // box coordinates + (tx, ty) = view coordinates
    int32_t line_x, line_y;            // view position of the current line container
    Rect item_rect;                    // the current item in view coordinates
    int32_t clip_stack;                // root id of the clip stack, 0 until the first push
    int32_t line_overflow[4];          // right, left, above, below
    uint32_t flags;                    // PAINT_*
    Rect saved_clip;                   // the display's clip before the layer narrowed it
    // Where the selection starts and ends inside the layer: a box and 0
    // (its start) or 1 (its end), or a text box and an offset in the
    // document text (as a run's start); null when outside the layer.
    LayoutNode *select_start;
    int32_t select_start_offset;
    LayoutNode *select_end;
    int32_t select_end_offset;
    PaintPoint ordered[2];             // the selection's endpoints in document order
    LayoutNode *nested_block;          // outermost block entered in the nested and foreground phases
    LayoutNode *layer_block;           // 5, 6: the box at the top of the ancestor chain
    uint32_t outline_pending;
    LayoutNode *inline_layer;          // a kind-6 layer being painted, else null
    LayoutNode *item_layer;
};

// Paints the layer (kinds 3 to 6) and everything under it.
void Paint_Layer(LayoutView *view, LayoutLayer *layer, DisplayGc gc, const Rect *rect);
// The clip that box and its ancestors impose, in document coordinates; 1
// with *out, 0 when none clips.
int Layer_ClipRect(LayoutView *view, LayoutNode *box, Rect *out);
// Applies the clip sides (top, right, bottom, left; auto as stored) of a
// box width x height to r in box coordinates; initialise starts r.
void Clip_ApplyStyleClip(Rect *r, int32_t width, int32_t height, const int32_t clip[4], int initialise);
// Reads the display's clip into *out and pushes it with its owner; 0
// when memory runs out (the clip is then not narrowed).
int PaintState_PushClip(LayoutView *view, PaintState *state, LayoutNode *owner, Rect *out);
void PaintState_InitSelection(LayoutView *view, LayoutNode *first, PaintState *state);
// At a text run after PAINT_RESELECT: the in-selection and ended flags.
void PaintState_UpdateSelection(LayoutView *view, LayoutNode *run, PaintState *state);
// From a cell up to its row group: takes the positions of the boxes
// between off (*tx, *ty) and turns the cursor to the row group's leave.
void Paint_UnwindToRowGroup(LayoutView *view, NodeWalkCursor *cursor, LayoutNode *cell, int32_t *tx, int32_t *ty);
