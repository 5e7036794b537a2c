// canvas_scroller.h: the page canvas's scroller as the engine reaches it.
//
// The host's page canvas shows one window's top frame and scrolls it
// smoothly. Its two services come through HostScrollerServices, which the
// host fills once at start, before any window is bound. A window is bound
// to the scroller of the canvas that shows it with CanvasScroller_Bind,
// which refuses while either service is missing, so that the engine never
// calls a service the host did not install. A frame that no canvas shows
// (child frames, and every frame on a host without a canvas) scrolls
// through its viewport.
//
//   HostScrollerServices = HostScroller{host, animate, extent};   // at start
//   if (CanvasScroller_Bind(window, scroller) != 1) ... report Status_Text ...
#pragma once

#include <cstdint>

#include "engine/core/layout_view.h"

struct BrowserWindow;
struct DocumentFrame;

struct HostScroller {
    void *ctx;   // the host's, passed back to both services
    // Scrolls the canvas `scroller` smoothly until the frame it shows has
    // its scroll position at (x, y) document pixels (already within the
    // document); the canvas moves the frame's viewport as it goes.
    void (*animate_scroll)(void *ctx, void *scroller, int32_t x, int32_t y);
    // The document size (pixels) that the canvas `scroller` scrolls.
    void (*get_scroll_extent)(void *ctx, void *scroller, int32_t *width, int32_t *height);
};
// Filled by the host at start (FillPlatformCallbacks in shell/host); zero
// on a host without a page canvas (the test host).
extern HostScroller HostScrollerServices;

// Binds the window to the canvas scroller that shows its top frame (null
// unbinds). 1; ST_NO_HOST_SERVICE, the binding left as it was, when a
// scroller is given while a service of HostScrollerServices is missing.
[[nodiscard]] int CanvasScroller_Bind(BrowserWindow *window, void *scroller);
// The scroller of the canvas that shows the frame, or null.
void *CanvasScroller_Of(const DocumentFrame *frame);
// The frame's visible rectangle at its scroll position, in its document's
// coordinates: its view at its viewport's scroll position. A canvas keeps
// the viewport of the frame it shows in step with what it shows; only a
// virtual canvas larger than its pane shows part of this rectangle.
void CanvasScroller_VisibleRect(const DocumentFrame *frame, ViewRect *rect);
// Scrolls the frame so that its scroll position becomes (x, y), kept
// within the document the frame scrolls: through the canvas's animated
// scroll when a canvas shows the frame, else Viewport_ScrollToPoint with
// a repaint. *x, *y get the position the frame scrolls to.
void CanvasScroller_ScrollFrameTo(DocumentFrame *frame, int32_t *x, int32_t *y);
