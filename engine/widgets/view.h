// view.h: window views, frame views, the frame list and the pointer sprite.
//
// Every window shows its frames through a tree of view widgets rooted in
// its root view. A view is a rectangle of the window (window coordinates)
// that shows a frame, a plug-in or a frameset; it owns two scroll bars,
// holds child widgets (whose positions are relative to it), collects the
// areas to repaint and paints what lies over the page: bars and borders,
// the focus frame, an open drop-down list and the pointer sprite.
#pragma once

#include <cstdint>

#include "engine/base/list_pool.h"
#include "engine/base/paged_array.h"
#include "engine/markup/frameset_grid.h"
#include "engine/widgets/display.h"
#include "engine/widgets/frameset_view.h"
#include "engine/widgets/widget_system.h"

struct DocumentFrame;
struct EngineContext;

enum : uint32_t { VIEW_ROOT = 1, VIEW_FRAME = 2, VIEW_FRAME_LISTED = 3, VIEW_INLINE = 4, VIEW_PLUGIN = 5 };
// View flags.
enum : uint32_t { VIEW_CLIP_SAVED = 1, VIEW_SHOWS = 2 };
enum { VIEW_PENDING_LIMIT = 4, VIEW_LINE_STEP = 16 };
// What a shape of 16 means to the pointer sprite: no image.
enum : int32_t { SPRITE_NO_SHAPE = 16, SPRITE_SIZE = 20, SPRITE_LAYER = 3 };

// An area to repaint: a widget's (is_widget) or the page's, in view coordinates.
struct PendingRegion {
    uint32_t is_widget;
    WidgetHandle widget;
    Rect area;
};

// A frameset view's layout block is a FramesetGrid (its head, then one
// cell per column and per row). The view's children from first_cell on are
// the rows x columns cell views (row by row), then the columns - 1 vertical
// borders, then the rows - 1 horizontal borders.

// The class data of a view (class 2).
struct ViewData {
    uint32_t kind;                // VIEW_*; 0 until set
    uint32_t display_index;       // only display 0 paints
    HeapHandle frameset_layout;   // FramesetGrid block, or 0
    ListPool children;            // every child widget handle, scroll bars first
    ListPool controls;            // scroll bars and frame borders, repainted over the page
    DocumentFrame *frame;
    WidgetHandle root;
    WidgetHandle vertical_bar, horizontal_bar;
    WidgetHandle painting_child;  // the widget being painted now, or 0
    Rect visible;                 // window coordinates
    Rect saved_clip;
    uint32_t view_flags;          // VIEW_CLIP_SAVED, VIEW_SHOWS
    uint32_t plugin_instance;
    int32_t requested_width, requested_height;   // -1 none
    uint32_t pending_count;
    int32_t first_cell;           // index in children; -1 none
    PendingRegion pending[VIEW_PENDING_LIMIT + 1];
};

// The class data of a frame list (class 3): the views of a window's frames.
struct FrameListData {
    WidgetHandle root;
    PagedArray views;
    int32_t count;
};

// A display that repeats a view's drawing (device pixels, scaled by its
// own scale). Nothing in this system adds one; the operations are what the
// mirrors call. draw_text may be 0: runs then show as a one-pixel bar.
struct SecondaryOps {
    void (*fill)(void *context, const Rect *rect, uint32_t colour);
    void (*image)(void *context, ImageFrame *frame, const Rect *destination, int32_t sx, int32_t sy);
    void (*outline)(void *context, const Rect *outer, const Rect *inner, const uint32_t *colours,
                    uint32_t style);
    void (*draw_text)(void *context, int32_t size, const char *text, int32_t length, const Rect *box,
                      uint32_t colour, uint32_t style);
    void (*set_clip)(void *context, const Rect *clip);
    void (*get_clip)(void *context, Rect *clip);
};
struct SecondaryDisplay {
    const SecondaryOps *ops;
    uint32_t enabled;
    void *context;
    int32_t scale;   // 256 = the view's own device size
};

// ---- Window views
// 1, or 0 with nothing left made.
[[nodiscard]] int WindowView_Init(WindowView *view, EngineContext *engine, BrowserWindow *window);
// Frees the record the slot holds (made with Heap_Alloc) and clears the slot.
void WindowView_Free(WindowView **slot);
// The root view of the window's tree, drawing into the host context
// user_data on the display, or 0.
WidgetHandle RootView_Create(WindowView *window_view, uintptr_t user_data, uint32_t display_index);
void RootView_Resize(WindowView **slot);

// ---- Views
void View_SetRect(WidgetHandle view, const Rect *rect);
// The view took the size width x height: a view other than the root first
// brings its frame's viewport in line (and wakes the engine); a frameset
// view lays its cells and borders out again at that size (cells nest);
// then the view's pending regions are painted. Nothing for a view without
// a frame.
void Widget_UpdateFrameView(WidgetHandle view, int32_t width, int32_t height);
void View_UpdateVisible(WidgetHandle view);
// The visible part in the view's own coordinates, inside the focus frame
// of a focused view at or above it, within clip when given. 1 when not empty.
int View_VisibleRect(WidgetHandle view, const Rect *clip, Rect *out);
// The content rectangle in the view's own coordinates, inside the focus frame.
void View_ContentArea(WidgetHandle view, Rect *out);
int View_IsDrawable(WidgetHandle view);
void View_MoveChildren(WidgetHandle view, int32_t dx, int32_t dy);
[[nodiscard]] int View_AddChild(WidgetHandle view, WidgetHandle widget);
void View_RemoveChild(WidgetHandle view, WidgetHandle widget);
void View_RemoveControl(WidgetHandle view, WidgetHandle widget);
void View_ShowScrollBar(WidgetHandle view, int vertical, int show);
// An inline frame's view: both bars take the thickness set for views
// inside the page (look value 12) when it is set (not below 0).
void View_UseInnerBars(WidgetHandle view);
void View_SetScrollValues(WidgetHandle view, int vertical, int32_t position, int32_t page, int32_t range);
int View_OnScroll(WidgetHandle bar, void *context, int32_t position, int32_t delta);
void View_EraseFocusFrame(WidgetHandle view);
void View_DrawFrame(WidgetHandle view, DisplayGc gc, const Rect *outer, const Rect *inner,
                    const uint32_t *colours, uint32_t style);
// The display the view draws on.
DisplayRecord *View_Display(WidgetHandle view);
// The view's fields; 0 for a handle that is not a view.
uint32_t View_Kind(WidgetHandle view);
DocumentFrame *View_Frame(WidgetHandle view);

// ---- Hit testing
WidgetHandle View_HitChild(WidgetHandle view, int32_t x, int32_t y);
// The deepest widget under (x, y) of the view's coordinates.
WidgetHandle Widget_HitTest(WidgetHandle view, int32_t x, int32_t y);

// ---- Repaint
void View_AddPendingRegion(WidgetHandle view, int is_widget, WidgetHandle widget, const Rect *rect);
void View_PaintPending(WidgetHandle view);
void View_MarkOverlays(WidgetHandle view, const Rect *rect);
void View_MarkPopup(WindowView *window_view, WidgetHandle view, const Rect *rect);
void View_PaintOverlay(WidgetHandle view, DisplayGc gc);
void View_FillWhite(WidgetHandle view);
void Widget_PaintTree(WidgetHandle view, DisplayGc gc, const Rect *rect);

// ---- Pointer sprite
void PointerSprite_MoveTo(WindowView *window_view, int32_t x, int32_t y);
void PointerSprite_SetShape(WindowView *window_view, int32_t shape);

// ---- Mirrors on the secondary displays (device pixels)
void View_MirrorFill(WindowView *window_view, const Rect *rect, uint32_t colour);
void View_MirrorImage(WindowView *window_view, ImageFrame *frame, const Rect *destination, int32_t sx,
                      int32_t sy);
void View_MirrorTiledImage(WindowView *window_view, ImageFrame *frame, const Rect *destination, int32_t sx,
                           int32_t sy, int32_t repeat_x, int32_t repeat_y);
void View_MirrorOutline(WindowView *window_view, const Rect *outer, const Rect *inner, const uint32_t *colours,
                        uint32_t style);
void View_MirrorText(WindowView *window_view, int32_t font_size, const char *text, int32_t length,
                     const Rect *box, uint32_t colour, uint32_t style);
void View_MirrorSetClip(WindowView *window_view, const Rect *clip);
void View_MirrorGetClip(WindowView *window_view, Rect *clip);

// The class methods the widget system registers.
void ViewClass_SetMethods(WidgetClass *widget_class);
void FrameListClass_SetMethods(WidgetClass *widget_class);
void PointerSpriteClass_SetMethods(WidgetClass *widget_class);
