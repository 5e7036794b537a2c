// viewport.h: the visible window onto a frame's laid-out document.
//
// Every DocumentFrame embeds a Viewport. It keeps the view's size as the
// display reports it, the scroll bars and whether they show, the content
// size, the scroll position, a saved position and focus to restore after a
// reload or re-display, and the colour the frame is painted on. It scrolls
// (copying the pixels already on screen when it safely can, else
// repainting), keeps the bars in step, paints, delivers input events, and
// answers the geometry questions of frames: the visible rectangle of a
// frame in window terms and how far to scroll to reveal a rectangle.
// Display operations go through the window's display record with the
// frame's view first; a frame without a view, or a window without a
// record, asks the display nothing (sizes read 0). The root view's
// resizing and the frame view's update go through the WindowDisplay.
#pragma once

#include <cstdint>

#include "engine/core/layout_view.h"

struct DocumentFrame;

// The frame class's viewport defaults.
struct ViewportDefaults {
    uint32_t flags;                    // VIEWPORT_DEFAULT_*
    int32_t fixed_layout_width;        // 0 or less: none
};
enum : uint32_t {
    VIEWPORT_DEFAULT_NO_FOCUS_FRAGMENT = 1,  // do not focus a fragment's element
    VIEWPORT_DEFAULT_TOP_UNSET = 16,         // the top frame's background starts unset
};

// Viewport flags.
enum : uint32_t {
    VP_ACTIVE = 0x1,                   // prepared for a document
    VP_SCROLL_MODE = 0x6,              // 0 automatic bars, 2 always, 4 none, 6 no scrolling
    VP_OVERFLOW = 0x18,                // 8 gives mode 0, 16 mode 2, 24 mode 4
    VP_OVERFLOW_AUTO = 0x8,
    VP_OVERFLOW_SCROLL = 0x10,
    VP_OVERFLOW_HIDDEN = 0x18,
    VP_VBAR_SHOWN = 0x20,
    VP_HBAR_SHOWN = 0x40,
    VP_NO_BLIT = 0x80,                 // no copying until the next extent update
    VP_SIZES_QUERIED = 0x100,
    VP_RESTORE_PENDING = 0x200,
    VP_REFLOW_UNFINISHED = 0x400,
    VP_FIRST_VIEW_DONE = 0x800,
    VP_FOCUS_RESTORING = 0x1000,
};
enum : int32_t {
    SCROLL_AUTO = 0,
    SCROLL_ALWAYS = 2,
    SCROLL_NEVER_BARS = 4,
    SCROLL_NONE = 6,
};
enum : uint32_t {
    BACKGROUND_UNSET = 0xff000000u,
    BACKGROUND_WHITE = 0xffffffu,
};
// Frame display flags (settings word WS_DISPLAY_FLAGS) read with the view.
enum : uint32_t { DISPLAY_FLAG_NO_HBAR = 128 };   // no horizontal scrolling
// Read by element handling: framesets are shown inside the page (tables
// of inline frames, not child frames); scrolling="no" on a frame turns
// its sub-frame's scrolling off.
enum : uint32_t { DISPLAY_FLAG_FRAMES_SHOWN = 0x400, DISPLAY_FLAG_NO_SCROLL_OFF = 0x800 };
// Style codes of Viewport_SetOverflow.
enum : int32_t { OVERFLOW_AUTO = 14, OVERFLOW_HIDDEN = 57, OVERFLOW_SCROLL = 122, OVERFLOW_NONE = 159 };

struct Viewport {
    const ViewportDefaults *defaults;  // the frame class's, or null (none)
    uint32_t flags;                    // VP_*
    LayoutView layout;
    int32_t view_width, view_height;   // from the display, less the bars in mode 0
    int32_t area_width, area_height;   // the display's content area of the view
    int32_t bar_width, bar_height;     // vertical bar width, horizontal bar height; 0 never shown
    ViewRect clip;                     // clip rectangle of a copying scroll
    ViewRect painted;                  // last painted rectangle
    uint32_t background;               // BACKGROUND_UNSET, or 0xRRGGBB
    int32_t margin_width, margin_height; // -1: not given
    DocumentFrame *frame;
    int32_t fixed_boxes;               // fixed-position boxes of the page
    int32_t fixed_backgrounds;         // fixed background images of the page
    int32_t content_width, content_height;
    int32_t scroll_x, scroll_y;        // 0 or more
    int32_t saved_x, saved_y, saved_index;   // a position to restore; -1 none
    int32_t focus_x, focus_y, focus_index;   // where the focused element was; -1 none
    void *target;                      // element to reveal and focus after a restore, or null
    int32_t layout_width;
    int32_t narrowed_width;            // the smaller layout width across a resize, -1 none
    int32_t repaint_pending;           // invalidations not yet flushed
    void *canvas_background;           // the ImageUse that paints the whole canvas, or null
};

// ---- set-up
void Viewport_Init(Viewport *vp, const ViewportDefaults *defaults, DocumentFrame *frame);
// For a new view: sizes, position 0,0, the layout view. 1, or 0 when the
// layout view cannot be set up.
[[nodiscard]] int Viewport_Prepare(Viewport *vp);
void Viewport_Reset(Viewport *vp);
// The view changed size.
void Viewport_SyncSize(Viewport *vp);
// The frame's view changed size: the viewport follows; for the top frame
// the root view first takes the host's size, the viewport follows unless
// another frame is active, and the frame view is updated (a frameset's
// cells placed again).
void Frame_SyncViewSize(DocumentFrame *frame);

// ---- sizes
void Viewport_QuerySize(Viewport *vp, int with_layout_width);
int32_t Viewport_GetLayoutWidth(Viewport *vp, int32_t width);
int32_t Viewport_GetWidth(Viewport *vp);
int32_t Viewport_GetHeight(Viewport *vp);
int32_t Viewport_GetVisibleRect(Viewport *vp, ViewRect *rect);
void Viewport_SetOverflow(Viewport *vp, int32_t style_code);
int32_t Viewport_ScrollMode(const Viewport *vp);

// ---- scrolling
void Viewport_ComputeScrollTarget(Viewport *vp, int32_t dx, int32_t dy, int32_t *x, int32_t *y);
// 1 moved, 0 not.
int Viewport_ScrollBy(Viewport *vp, int32_t dx, int32_t dy, int repaint);
int Viewport_ScrollToPoint(Viewport *vp, int32_t x, int32_t y, int repaint);
// Keeps the scroll position within the content; 1 when it changed.
int Viewport_ClampScroll(Viewport *vp);
// Stores the wanted position (x, y) brought within the content, at least
// 0, 0; nothing is moved or repainted. 1 when the stored position changed.
int Viewport_ClampScroll(Viewport *vp, int32_t x, int32_t y);
void Viewport_UpdateExtent(Viewport *vp);
void Viewport_UpdateBarsVFirst(Viewport *vp, int allow_hide);
void Viewport_UpdateBarsHFirst(Viewport *vp, int allow_hide);

// ---- steps, painting, events
uint32_t Viewport_Step(Viewport *vp);   // REFLOW_FINISHED when finished
void Viewport_Paint(Viewport *vp, void *gc, const ViewRect *rect);
void PageEvent_Dispatch(Viewport *vp, const InputEvent *event);
// Canvas of a frame: invalidations collect while the repaint hold is up.
// The part of rect inside the frame's paint clip (while it is painted)
// or its visible area (between paints) is invalidated; 1 when there was
// one (0: no display call, the pending flag as it was).
int Viewport_InvalidateRect(DocumentFrame *frame, const ViewRect *rect);
void Viewport_FlushRepaint(DocumentFrame *frame);

// ---- restoring positions
void Viewport_MarkRestorePending(Viewport *vp);
int Viewport_GetRestorePosition(Viewport *vp, int32_t *x, int32_t *y, int32_t *index);
void Viewport_GetFocusRestore(Viewport *vp, int32_t *x, int32_t *y, int32_t *index);
// Saves what a later restore needs, by unload mode (UNLOAD_*).
void Viewport_SaveForUnload(Viewport *vp, int mode);
int Viewport_ApplyPendingScroll(Viewport *vp, int repaint);
int Viewport_ScrollToFragment(Viewport *vp, int *handled, void **focus_element, int repaint);
int Viewport_ScrollToFragmentOrFocus(Viewport *vp, int repaint);
// 1 done, 0 wait.
int Viewport_ChooseInitialFocus(Viewport *vp);

// ---- geometry
int Viewport_GetScrollTargetRect(Viewport *vp, int32_t margin, ViewRect *rect);
void Viewport_RevealDelta(const ViewRect *rect, const ViewRect *area, int32_t *dx, int32_t *dy);
int Viewport_RevealTargetDelta(Viewport *vp, const ViewRect *rect, int32_t *dx, int32_t *dy);
int Frame_GetRectInParent(DocumentFrame *frame, ViewRect *rect);
// Moves rect from the frame's view coordinates into its parent's: the
// frame class's position hook, else Frame_GetRectInParent. 1, or 0 when
// the frame has no place in a parent.
int Frame_MoveRectIntoParent(DocumentFrame *frame, ViewRect *rect);
int Frame_GetVisibleRect(DocumentFrame *frame, ViewRect *rect);
int Frame_MapRectToWindow(DocumentFrame *target, DocumentFrame *source, const ViewRect *rect,
                          int32_t *dx, int32_t *dy);
void Frame_ApplyViewMode(DocumentFrame *frame, void *box, int force);
void Frame_UpdatePendingObjectBoxes(DocumentFrame *frame, void *node);
void Viewport_PlaceChildWidget(Viewport *vp);
