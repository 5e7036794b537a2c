// canvas_scroller.cpp: the page canvas's scroller as the engine reaches it
// (see canvas_scroller.h).
#include "engine/core/canvas_scroller.h"

#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"

// Sends a frame to a document position, through the host canvas's smooth scroll or else through
// the frame's own viewport, and reports the position it goes to. Binding checks the host's service
// table and stores the scroller on the window; scrolling later gets it back through
// CanvasScroller_Of, which answers for the window's top frame alone. The table has static storage,
// so it reads as zero until the host fills it.
HostScroller HostScrollerServices;

namespace {

// The upper bound goes first because it can be negative: a 600 pixel document in an 800 pixel view
// gives high = -200, and v drops to -200, then rises to 0.
int32_t clamp_to(int64_t v, int64_t high)
{
    if (v > high)
        v = high;
    return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

}  // namespace

int CanvasScroller_Bind(BrowserWindow *window, void *scroller)
{
    if (scroller && (!HostScrollerServices.animate_scroll || !HostScrollerServices.get_scroll_extent))
        return ST_NO_HOST_SERVICE;
    window->canvas_scroller = scroller;
    return 1;
}

void *CanvasScroller_Of(const DocumentFrame *frame)
{
    BrowserWindow *window = frame ? frame->window : nullptr;
    return window && window->top_frame == frame ? window->canvas_scroller : nullptr;
}

void CanvasScroller_VisibleRect(const DocumentFrame *frame, ViewRect *rect)
{
    const Viewport *vp = &frame->viewport;
    *rect = ViewRect{vp->scroll_x, vp->scroll_y, vp->view_width, vp->view_height};
}

void CanvasScroller_ScrollFrameTo(DocumentFrame *frame, int32_t *x, int32_t *y)
{
    Viewport *vp = &frame->viewport;
    void *scroller = CanvasScroller_Of(frame);
    if (!scroller) {
        Viewport_ScrollToPoint(vp, *x, *y, 1);
        *x = vp->scroll_x;
        *y = vp->scroll_y;
        return;
    }
    int32_t width = 0, height = 0;
    HostScrollerServices.get_scroll_extent(HostScrollerServices.ctx, scroller, &width, &height);
    *x = clamp_to(*x, (int64_t)width - vp->view_width);
    *y = clamp_to(*y, (int64_t)height - vp->view_height);
    HostScrollerServices.animate_scroll(HostScrollerServices.ctx, scroller, *x, *y);
}
