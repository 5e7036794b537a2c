// viewport.cpp: a frame's view onto its document: sizes, bars, scrolling,
// painting, restoring positions and frame geometry.
//
// Divisions: sizes and bars; set-up; scrolling; painting and events;
// restoring positions and fragments; geometry.
//
// Invariants: scroll x and y stay within 0 .. content - visible (both at
// least 0) after every scroll; flags 32 and 64 say what the display was
// last told about the bars; a viewport that is not active (flag 1) ignores
// every scroll. A scroll copies the pixels on screen only when nothing
// could differ from a repaint: no fixed boxes or backgrounds, a move
// smaller than the view, no pending extent change, the bars staying as
// they are, a display that can copy and 100 % zoom.
#include "engine/core/viewport.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/engine_context.h"
#include "engine/core/focus.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"

enum : int32_t { I32_MAX = 0x7fffffff, I32_MIN = (int32_t)0x80000000 };

// Frame settings words read here (index = word - 1).
enum : int {
    WS_HSCROLL_SETTING_B = WS_FRAME_BITS,        // with state flag 0x20000000
    WS_VSCROLL_SETTING_B = WS_FRAME_SCROLLING,   // with state flag 0x20000000
    WS_HSCROLL_SETTING = WS_IFRAME_BITS,
    WS_VSCROLL_SETTING = WS_IFRAME_SCROLLING,
};
enum : uint32_t {
    OPTION_A_NO_CANVAS_SIZE = 0x4000,
    DISPLAY_FLAG_NARROWING = 0x800,
    VIEW_FOCUS_BUSY = 0x18000000,
    LAYOUT_SETTINGS_RELAYOUT = 0x80000000u,
};

// The window's display record when the frame has a view to name, else null.
static DisplayRecord *record_of(const Viewport *vp)
{
    return vp->frame->view_context ? vp->frame->window->display_record : nullptr;
}
static void *view_of(const Viewport *vp) { return vp->frame->view_context; }
static Rect rect_of(const ViewRect &r) { return {r.x, r.y, r.width, r.height}; }
static int32_t clamp32(int64_t v) { return v > I32_MAX ? I32_MAX : v < I32_MIN ? I32_MIN : (int32_t)v; }
static int32_t max0(int32_t v) { return v < 0 ? 0 : v; }
static int is_top(const DocumentFrame *f) { return !f->parent || f == f->window->top_frame; }

// The view's size as the display reports it now.
static void display_size(const Viewport *vp, int32_t *w, int32_t *h)
{
    *w = *h = 0;
    DisplayRecord *d = record_of(vp);
    if (d && d->get_view_size)
        d->get_view_size(view_of(vp), w, h);
    *w = max0(*w);
    *h = max0(*h);
}

// ---------------------------------------------------------------- sizes and bars

int32_t Viewport_ScrollMode(const Viewport *vp)
{
    switch (vp->flags & VP_OVERFLOW) {
    case VP_OVERFLOW_AUTO: return SCROLL_AUTO;
    case VP_OVERFLOW_SCROLL: return SCROLL_ALWAYS;
    case VP_OVERFLOW_HIDDEN: return SCROLL_NEVER_BARS;
    default: return (int32_t)(vp->flags & VP_SCROLL_MODE);
    }
}

// An inline frame shown within its parent (not the top or the active frame)
// whose scrolling setting (word a, or b with state flag 0x20000000) is 1 or 2.
static int inline_bar_off(const Viewport *vp, int a, int b)
{
    const DocumentFrame *f = vp->frame;
    if (!(f->state_flags & FRAME_INLINE) || is_top(f) || f == f->window->active_frame)
        return 0;
    int32_t s = f->settings[(f->state_flags & FRAME_SCROLLBAR_BIT) ? b : a];
    return s == 1 || s == 2;
}
static int vbar_never(const Viewport *vp) { return inline_bar_off(vp, WS_VSCROLL_SETTING, WS_VSCROLL_SETTING_B); }
static int hbar_never(const Viewport *vp, int32_t view_width, int32_t area_width)
{
    return inline_bar_off(vp, WS_HSCROLL_SETTING, WS_HSCROLL_SETTING_B) ||
           ((vp->frame->settings[WS_DISPLAY_FLAGS] & DISPLAY_FLAG_NO_HBAR) && view_width >= area_width);
}

void Viewport_QuerySize(Viewport *vp, int with_layout_width)
{
    DisplayRecord *d = record_of(vp);
    void *view = view_of(vp);
    int32_t w, h, bw = 0, bh = 0;
    display_size(vp, &w, &h);
    int32_t aw = w, ah = h;
    if (d && d->get_canvas_size && !(vp->frame->settings[WS_OPTIONS_A] & OPTION_A_NO_CANVAS_SIZE)) {
        d->get_canvas_size(view, &aw, &ah);
        aw = aw < 0 ? w : aw;
        ah = ah < 0 ? h : ah;
    }
    if (d && d->get_scroll_bar_sizes)
        d->get_scroll_bar_sizes(view, &bw, &bh);
    bw = vbar_never(vp) ? 0 : max0(bw);
    bh = hbar_never(vp, w, aw) ? 0 : max0(bh);
    if (Viewport_ScrollMode(vp) == SCROLL_AUTO) {
        if (!(vp->flags & VP_VBAR_SHOWN)) {
            w = max0(w - bw);
            aw = max0(aw - bw);
        }
        if (!(vp->flags & VP_HBAR_SHOWN)) {
            h = max0(h - bh);
            ah = max0(ah - bh);
        }
    }
    vp->view_width = w;
    vp->view_height = h;
    vp->area_width = aw;
    vp->area_height = ah;
    vp->bar_width = bw;
    vp->bar_height = bh;
    if (with_layout_width)
        vp->layout_width = Viewport_GetLayoutWidth(vp, w);
}

int32_t Viewport_GetLayoutWidth(Viewport *vp, int32_t width)
{
    DocumentFrame *top = vp->frame->window->top_frame;
    int32_t base = width;
    if (vp->defaults && vp->defaults->fixed_layout_width > 0)
        base = vp->defaults->fixed_layout_width;
    else if (top && top != vp->frame && top->viewport.view_width < base)
        base = top->viewport.view_width;
    int64_t margin = vp->frame->window->context->settings[SET_PAGE_MARGIN].number;
    return max0(clamp32((int64_t)base - 2 * margin));
}

// The visible width: the stored view width, with a hidden bar's room in
// mode 0; the display's while the viewport is not active.
int32_t Viewport_GetWidth(Viewport *vp)
{
    int32_t w, h;
    if (!(vp->flags & VP_ACTIVE)) {
        display_size(vp, &w, &h);
        return w;
    }
    w = vp->view_width;
    if (!(vp->flags & VP_VBAR_SHOWN) && Viewport_ScrollMode(vp) == SCROLL_AUTO)
        w += vp->bar_width;
    return w;
}

int32_t Viewport_GetHeight(Viewport *vp)
{
    int32_t w, h;
    if (!(vp->flags & VP_ACTIVE)) {
        display_size(vp, &w, &h);
        return h;
    }
    h = vp->view_height;
    if (!(vp->flags & VP_HBAR_SHOWN) && Viewport_ScrollMode(vp) == SCROLL_AUTO)
        h += vp->bar_height;
    return h;
}

int32_t Viewport_GetVisibleRect(Viewport *vp, ViewRect *rect)
{
    *rect = {0, 0, Viewport_GetWidth(vp), Viewport_GetHeight(vp)};
    return rect->width;
}

static void show_bars(Viewport *vp, uint32_t which, int on)
{
    DisplayRecord *d = record_of(vp);
    if (which && d && d->show_scroll_bars)
        d->show_scroll_bars(view_of(vp), which, on);
}

// Shows the bars of the mask that this frame may show.
static void Viewport_ShowBars(Viewport *vp, uint32_t mask)
{
    if (vbar_never(vp))
        mask &= ~DISPLAY_BAR_VERTICAL;
    if (hbar_never(vp, vp->view_width, vp->area_width))
        mask &= ~DISPLAY_BAR_HORIZONTAL;
    show_bars(vp, mask, 1);
}

void Viewport_SetOverflow(Viewport *vp, int32_t style_code)
{
    vp->flags &= ~VP_OVERFLOW;
    if (style_code == OVERFLOW_AUTO)
        vp->flags |= VP_OVERFLOW_AUTO;
    else if (style_code == OVERFLOW_HIDDEN)
        vp->flags |= VP_OVERFLOW_HIDDEN;
    else if (style_code == OVERFLOW_SCROLL)
        vp->flags |= VP_OVERFLOW_SCROLL;
    if (Viewport_ScrollMode(vp) != SCROLL_ALWAYS) {
        uint32_t shown = ((vp->flags & VP_VBAR_SHOWN) ? DISPLAY_BAR_VERTICAL : 0u) |
                         ((vp->flags & VP_HBAR_SHOWN) ? DISPLAY_BAR_HORIZONTAL : 0u);
        show_bars(vp, shown, 0);
        vp->flags &= ~(VP_VBAR_SHOWN | VP_HBAR_SHOWN);
    } else {
        Viewport_ShowBars(vp, DISPLAY_BAR_VERTICAL | DISPLAY_BAR_HORIZONTAL);
        vp->flags |= VP_VBAR_SHOWN | VP_HBAR_SHOWN;
    }
    Viewport_QuerySize(vp, 1);
}

// One bar: shown while the content overflows that way (never in modes 4
// and 6 or when never shown), hidden otherwise when allowed (never in mode
// 2). 1 when its shown flag changed.
static int update_bar(Viewport *vp, int vertical, int allow_hide)
{
    uint32_t flag = vertical ? VP_VBAR_SHOWN : VP_HBAR_SHOWN;
    uint32_t which = vertical ? DISPLAY_BAR_VERTICAL : DISPLAY_BAR_HORIZONTAL;
    uint32_t before = vp->flags & flag;
    int32_t mode = Viewport_ScrollMode(vp);
    int32_t visible = vertical ? Viewport_GetHeight(vp) : Viewport_GetWidth(vp);
    int32_t content = vertical ? vp->content_height : vp->content_width;
    int never = vertical ? vbar_never(vp) : hbar_never(vp, vp->view_width, vp->area_width);
    if (content > visible) {
        if (mode != SCROLL_NEVER_BARS && mode != SCROLL_NONE && !never) {
            if (!before)
                show_bars(vp, which, 1);
            vp->flags |= flag;
        }
    } else if (allow_hide && mode != SCROLL_ALWAYS) {
        if (before)
            show_bars(vp, which, 0);
        vp->flags &= ~flag;
    }
    if ((vp->flags & flag) && !never) {
        DisplayRecord *d = record_of(vp);
        if (d && d->set_scroll_bar)
            d->set_scroll_bar(view_of(vp), which, vertical ? vp->scroll_y : vp->scroll_x, visible, content);
    }
    return (vp->flags & flag) != before;
}

void Viewport_UpdateBarsVFirst(Viewport *vp, int allow_hide)
{
    if (update_bar(vp, 1, allow_hide) && update_bar(vp, 0, allow_hide))
        (void)update_bar(vp, 1, allow_hide);
}

void Viewport_UpdateBarsHFirst(Viewport *vp, int allow_hide)
{
    if (update_bar(vp, 0, allow_hide) && update_bar(vp, 1, allow_hide))
        (void)update_bar(vp, 0, allow_hide);
}

static void update_bars(Viewport *vp, int allow_hide)
{
    Viewport_UpdateBarsVFirst(vp, allow_hide);
    Viewport_UpdateBarsHFirst(vp, allow_hide);
}

// ---------------------------------------------------------------- set-up

static uint32_t initial_background(const Viewport *vp)
{
    if (vp->defaults && (vp->defaults->flags & VIEWPORT_DEFAULT_TOP_UNSET) && is_top(vp->frame))
        return BACKGROUND_UNSET;
    return BACKGROUND_WHITE;
}

void Viewport_Init(Viewport *vp, const ViewportDefaults *defaults, DocumentFrame *frame)
{
    std::memset(vp, 0, sizeof *vp);
    vp->saved_x = vp->saved_y = vp->saved_index = -1;
    vp->focus_x = vp->focus_y = vp->focus_index = -1;
    vp->narrowed_width = -1;
    vp->defaults = defaults;
    vp->frame = frame;
    vp->background = initial_background(vp);
    if (!frame->parent)
        vp->margin_width = vp->margin_height = -1;
    LayoutView *lv = &vp->layout;
    lv->ops = frame->frame_class->layout_ops;
    lv->data = frame->frame_class->layout_data;
    lv->viewport = vp;
    lv->page_view = &frame->page_view;
    lv->frame = frame;
    lv->view_context = frame->view_context;
    lv->display = frame->window->display;
    lv->deadline = I32_MAX;
}

int Viewport_Prepare(Viewport *vp)
{
    Viewport_QuerySize(vp, 1);
    vp->flags |= VP_SIZES_QUERIED;
    vp->scroll_x = vp->scroll_y = 0;
    vp->content_width = vp->area_width;
    vp->content_height = 0;
    vp->background = initial_background(vp);
    vp->layout.flags = 0;
    vp->layout.root_box = nullptr;
    vp->layout.view_context = vp->frame->view_context;
    if (!Layout_Init(&vp->layout))
        return 0;
    vp->fixed_boxes = vp->fixed_backgrounds = 0;
    vp->clip = vp->painted = {0, 0, 0, 0};
    vp->flags |= VP_ACTIVE;
    return 1;
}

void Viewport_Reset(Viewport *vp)
{
    if (vp->flags & VP_ACTIVE) {
        show_bars(vp, DISPLAY_BAR_VERTICAL | DISPLAY_BAR_HORIZONTAL, 0);
        Layout_Term(&vp->layout);
    }
    vp->layout.flags = 0;
    vp->layout.root_box = nullptr;
    vp->flags &= VP_SCROLL_MODE;
    vp->background = initial_background(vp);
    vp->fixed_boxes = vp->fixed_backgrounds = 0;
    vp->content_width = vp->content_height = 0;
    vp->target = nullptr;
}

static int laid_out(const Viewport *vp) { return vp->layout.root_box != nullptr; }

// The geometry-dependent work after a resize that kept the layout.
static void refresh_after_resize(Viewport *vp)
{
    LayoutView *lv = &vp->layout;
    Frame_UpdatePendingObjectBoxes(vp->frame, nullptr);
    if (lv->ops && lv->ops->compute_extent)
        lv->ops->compute_extent(lv);
    (void)Viewport_ClampScroll(vp);
    if (vp->frame->window->state_flags & WINDOW_NO_VIEW_UPDATES)
        return;
    if (lv->ops && lv->ops->update_geometry)
        lv->ops->update_geometry(lv);
    (void)Viewport_ApplyPendingScroll(vp, 0);
    if (lv->ops && lv->ops->reset_controls)
        lv->ops->reset_controls(lv);
    update_bars(vp, 1);
    if (lv->ops && lv->ops->paint_view)
        lv->ops->paint_view(lv);
    Viewport_UpdateExtent(vp);
}

void Viewport_SyncSize(Viewport *vp)
{
    if (!(vp->flags & VP_ACTIVE))
        return;
    DocumentFrame *frame = vp->frame;
    if (frame->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)) {
        Viewport_QuerySize(vp, 1);
        return;
    }
    int32_t old_w = vp->view_width, old_h = vp->view_height;
    int32_t old_aw = vp->area_width, old_ah = vp->area_height, old_lw = vp->layout_width;
    if (Viewport_ScrollMode(vp) == SCROLL_AUTO) {
        show_bars(vp, ((vp->flags & VP_VBAR_SHOWN) ? DISPLAY_BAR_VERTICAL : 0u) |
                      ((vp->flags & VP_HBAR_SHOWN) ? DISPLAY_BAR_HORIZONTAL : 0u), 0);
        vp->flags &= ~(VP_VBAR_SHOWN | VP_HBAR_SHOWN);
    }
    Viewport_QuerySize(vp, 1);
    vp->flags |= VP_SIZES_QUERIED;
    vp->content_width = vp->area_width;
    vp->content_height = 0;
    LayoutView *lv = &vp->layout;
    if (lv->ops && lv->ops->recheck_replaced && !lv->ops->recheck_replaced(lv, vp->layout_width != old_lw))
        return;
    vp->narrowed_width = -1;
    if ((frame->settings[WS_DISPLAY_FLAGS] & DISPLAY_FLAG_NARROWING) && old_lw != vp->layout_width)
        vp->narrowed_width = old_lw < vp->layout_width ? old_lw : vp->layout_width;
    const uint32_t *layout_settings = (const uint32_t *)frame->frame_class->layout_settings;
    if (layout_settings && (*layout_settings & LAYOUT_SETTINGS_RELAYOUT)) {
        lv->flags |= LAYOUT_RELAYOUT;
    } else {
        int unchanged = vp->area_width == old_aw && vp->area_height == old_ah && vp->narrowed_width == -1 &&
                        (vp->fixed_boxes == 0 || (vp->view_width == old_w && vp->view_height == old_h));
        if (unchanged) {
            if (!laid_out(vp))
                Viewport_PlaceChildWidget(vp);
            else
                refresh_after_resize(vp);
            return;
        }
        lv->flags &= ~LAYOUT_RELAYOUT;
    }
    if (laid_out(vp) && lv->root_box_kind == BOX_KIND_DOCUMENT && lv->ops && lv->ops->relayout)
        lv->ops->relayout(lv);
    if (lv->flags & LAYOUT_DONE)
        vp->flags &= ~VP_REFLOW_UNFINISHED;
    vp->narrowed_width = -1;
}

void Frame_SyncViewSize(DocumentFrame *frame)
{
    BrowserWindow *window = frame->window;
    if (!(window->state_flags & WINDOW_INITIALISED))
        return;
    if (frame != window->top_frame) {
        Viewport_SyncSize(&frame->viewport);
        return;
    }
    WindowDisplay *d = window->display;
    if (d && d->resize_root_view)
        d->resize_root_view(d, frame->view_context);
    if (!window->active_frame)
        Viewport_SyncSize(&frame->viewport);
    if (d && d->update_frame_view)
        d->update_frame_view(d, frame->view_context);
}

// ---------------------------------------------------------------- scrolling

// value + delta limited to 0 .. limit (limit below 0 counts 0); the sum
// saturates instead of overflowing.
static int32_t scroll_coordinate(int32_t value, int32_t delta, int32_t content, int32_t visible)
{
    if (delta == 0)
        return value;
    int64_t t = (int64_t)value + delta;
    if (t > I32_MAX)
        t = I32_MAX;
    int64_t limit = (int64_t)content - visible;
    if (t > limit)
        t = limit;
    return t < 0 ? 0 : (int32_t)t;
}

void Viewport_ComputeScrollTarget(Viewport *vp, int32_t dx, int32_t dy, int32_t *x, int32_t *y)
{
    *x = scroll_coordinate(vp->scroll_x, dx, vp->content_width, Viewport_GetWidth(vp));
    *y = scroll_coordinate(vp->scroll_y, dy, vp->content_height, Viewport_GetHeight(vp));
}

int Viewport_ClampScroll(Viewport *vp) { return Viewport_ClampScroll(vp, vp->scroll_x, vp->scroll_y); }

int Viewport_ClampScroll(Viewport *vp, int32_t x, int32_t y)
{
    int32_t max_x = max0(clamp32((int64_t)vp->content_width - Viewport_GetWidth(vp)));
    int32_t max_y = max0(clamp32((int64_t)vp->content_height - Viewport_GetHeight(vp)));
    x = x > max_x ? max_x : max0(x);
    y = y > max_y ? max_y : max0(y);
    int changed = x != vp->scroll_x || y != vp->scroll_y;
    vp->scroll_x = x;
    vp->scroll_y = y;
    return changed;
}

// Whether a bar keeps its state across a scroll.
static int bar_stays(const Viewport *vp, uint32_t flag, int32_t content, int32_t visible)
{
    if (!(vp->flags & flag))
        return 1;
    return Viewport_ScrollMode(vp) == SCROLL_AUTO && content > visible;
}

static int can_copy(Viewport *vp, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    if (vp->fixed_boxes || vp->fixed_backgrounds || (vp->flags & VP_NO_BLIT))
        return 0;
    if ((dx < 0 ? -(int64_t)dx : dx) >= w || (dy < 0 ? -(int64_t)dy : dy) >= h)
        return 0;
    DisplayRecord *d = record_of(vp);
    if (!d || !d->scroll_rect || vp->frame->window->settings[WS_ZOOM] != 256)
        return 0;
    if (Viewport_ScrollMode(vp) == SCROLL_ALWAYS)
        return 1;
    return bar_stays(vp, VP_VBAR_SHOWN, vp->content_height, h) &&
           bar_stays(vp, VP_HBAR_SHOWN, vp->content_width, w);
}

// Copies what stays visible and invalidates the strips the move uncovered.
static void copy_scroll(Viewport *vp, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    DisplayRecord *d = record_of(vp);
    void *view = view_of(vp);
    ViewRect visible = {0, 0, w, h};
    Rect area = rect_of(visible);
    DisplayGc gc = d && d->begin_paint ? d->begin_paint(view, &area) : nullptr;
    if (!gc) {
        update_bars(vp, 0);
        Viewport_UpdateExtent(vp);
        return;
    }
    vp->clip = visible;
    d->scroll_rect(view, gc, &area, -dx, -dy);
    if (d->end_paint)
        d->end_paint(view, gc);
    update_bars(vp, 0);
    int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    if (ay) {
        ViewRect strip = {0, dy > 0 ? h - ay : 0, w, ay};
        Viewport_InvalidateRect(vp->frame, &strip);
    }
    if (ax) {
        ViewRect strip = {dx > 0 ? w - ax : 0, dy > 0 ? 0 : ay, ax, h - ay};
        Viewport_InvalidateRect(vp->frame, &strip);
    }
    Viewport_FlushRepaint(vp->frame);
    Viewport_UpdateExtent(vp);
}

int Viewport_ScrollBy(Viewport *vp, int32_t dx, int32_t dy, int repaint)
{
    if (!(vp->flags & VP_ACTIVE) || Viewport_ScrollMode(vp) == SCROLL_NONE)
        return 0;
    int32_t x, y;
    Viewport_ComputeScrollTarget(vp, dx, dy, &x, &y);
    if (x == vp->scroll_x && y == vp->scroll_y)
        return 0;
    DocumentFrame *frame = vp->frame;
    int32_t hold = frame->repaint_hold;
    frame->repaint_hold = 0;
    Viewport_FlushRepaint(frame);
    frame->repaint_hold = hold;
    int32_t mx = x - vp->scroll_x, my = y - vp->scroll_y;
    vp->scroll_x = x;
    vp->scroll_y = y;
    if (!repaint)
        return 1;
    int32_t w = Viewport_GetWidth(vp), h = Viewport_GetHeight(vp);
    if (can_copy(vp, mx, my, w, h)) {
        copy_scroll(vp, mx, my, w, h);
        return 1;
    }
    LayoutView *lv = &vp->layout;
    if (lv->ops && lv->ops->reset_controls)
        lv->ops->reset_controls(lv);
    update_bars(vp, 0);
    if (lv->ops && lv->ops->paint_view)
        lv->ops->paint_view(lv);
    Viewport_UpdateExtent(vp);
    return 1;
}

int Viewport_ScrollToPoint(Viewport *vp, int32_t x, int32_t y, int repaint)
{
    if (!(vp->flags & VP_ACTIVE) || (x == vp->scroll_x && y == vp->scroll_y))
        return 0;
    return Viewport_ScrollBy(vp, clamp32((int64_t)x - vp->scroll_x), clamp32((int64_t)y - vp->scroll_y),
                             repaint);
}

static int view_ready(const DocumentFrame *f)
{
    return (f->state_flags & FRAME_VIEW_PREPARED) && (f->viewport.flags & VP_ACTIVE);
}

void Viewport_UpdateExtent(Viewport *vp)
{
    Frame_ForEach(vp->frame, 1, [](DocumentFrame *f, int entering) {
        if (!entering || !view_ready(f))
            return;
        ViewRect r;
        if (!Frame_GetVisibleRect(f, &r))
            r = {0, 0, 0, 0};
        r.x = clamp32((int64_t)r.x + f->viewport.scroll_x);
        r.y = clamp32((int64_t)r.y + f->viewport.scroll_y);
        int32_t margin = f->window->settings[WS_WORD_13];
        if (!(f->page_view.flags & VIEW_ACTIVE))
            margin = -1;
        LayoutView *lv = &f->viewport.layout;
        if (lv->ops && lv->ops->visible_changed)
            lv->ops->visible_changed(lv, &r, margin);
        Frame_ApplyViewMode(f, nullptr, 0);
    });
    vp->flags &= ~VP_NO_BLIT;
}

// ---------------------------------------------------------------- painting and events

int Viewport_InvalidateRect(DocumentFrame *frame, const ViewRect *rect)
{
    static_assert(sizeof(ViewRect) == sizeof(Rect), "one rectangle layout");
    // While a paint runs the damage is cut to its clip; between paints to
    // the visible area (the clip of the last paint may be a damaged part
    // or predate a resize, and would drop damage that needs repainting).
    ViewRect clip = frame->paint_clip;
    if (!(frame->viewport.layout.flags & LAYOUT_PAINTING))
        Viewport_GetVisibleRect(&frame->viewport, &clip);
    Rect part;
    if (!Rect_Intersect((const Rect *)rect, (const Rect *)&clip, &part))
        return 0;
    DisplayRecord *d = record_of(&frame->viewport);
    if (d && d->invalidate_rect)
        d->invalidate_rect(frame->view_context, &part);
    frame->viewport.repaint_pending = 1;
    return 1;
}

void Viewport_FlushRepaint(DocumentFrame *frame)
{
    if (frame->repaint_hold > 0 || !frame->viewport.repaint_pending)
        return;
    DisplayRecord *d = record_of(&frame->viewport);
    if (d && d->flush_repaint)
        d->flush_repaint(frame->view_context);
    frame->viewport.repaint_pending = 0;
}

void Viewport_Paint(Viewport *vp, void *gc, const ViewRect *rect)
{
    if (rect && (rect->width == 0 || rect->height == 0))
        return;
    ViewRect visible;
    Viewport_GetVisibleRect(vp, &visible);
    ViewRect r = rect ? *rect : visible;
    DocumentFrame *frame = vp->frame;
    BrowserWindow *window = frame->window;
    if (frame == window->top_frame && window->active_frame && window->active_frame != frame) {
        Viewport_Paint(&window->active_frame->viewport, gc, nullptr);
        return;
    }
    if (frame->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER))
        return;   // the child frames' views paint themselves
    if (!laid_out(vp)) {
        vp->painted = r;
        DisplayRecord *d = record_of(vp);
        Rect area = rect_of(visible);
        if (vp->background != BACKGROUND_UNSET && d && d->fill_rect)
            d->fill_rect(view_of(vp), gc, &area, BACKGROUND_WHITE);
        return;
    }
    LayoutView *lv = &vp->layout;
    if (lv->ops && lv->ops->paint)
        lv->ops->paint(lv, gc, &r);
}

void PageEvent_Dispatch(Viewport *vp, const InputEvent *event)
{
    DocumentFrame *frame = vp->frame;
    frame->repaint_hold++;
    Layout_HandleInput(&vp->layout, event);
    frame->repaint_hold--;
    Viewport_FlushRepaint(frame);
}

uint32_t Viewport_Step(Viewport *vp)
{
    uint32_t result = REFLOW_FINISHED;
    if (vp->flags & VP_ACTIVE) {
        uint32_t r = Layout_Reflow(&vp->layout);
        if (!(r & REFLOW_FINISHED)) {
            vp->flags |= VP_REFLOW_UNFINISHED;
            return 0;
        }
        vp->flags &= ~VP_REFLOW_UNFINISHED;
        // A saved position or fragment waiting for content is tried again
        // once the layout has more of it.
        if ((vp->flags & VP_RESTORE_PENDING) && (vp->layout.flags & LAYOUT_LOAD_FINISHED))
            (void)Viewport_ApplyPendingScroll(vp, 1);
        if ((r & REFLOW_FIRST_LAYOUT) && !(vp->flags & VP_FIRST_VIEW_DONE)) {
            DocumentFrame *f = vp->frame;
            if (!f->focus_element && !f->previous_focus_element && !Viewport_ChooseInitialFocus(vp))
                result = 0;
            else
                vp->flags |= VP_FIRST_VIEW_DONE;
        }
    } else {
        vp->flags &= ~VP_REFLOW_UNFINISHED;
    }
    if (result & REFLOW_FINISHED)
        vp->target = nullptr;
    return result;
}

int Viewport_ChooseInitialFocus(Viewport *vp)
{
    DocumentFrame *f = vp->frame;
    LayoutView *lv = &vp->layout;
    if (!f->document_load || (f->window->state_flags & WINDOW_NO_VIEW_UPDATES) || !laid_out(vp) ||
        lv->root_box_kind != BOX_KIND_DOCUMENT)
        return 1;
    if ((vp->flags & VP_RESTORE_PENDING) || vp->focus_index >= 0 || (f->page_view.flags & VIEW_FOCUS_BUSY))
        return 0;
    if (lv->ops && lv->ops->images_complete && !lv->ops->images_complete(lv))
        return 0;
    if (lv->ops && lv->ops->choose_initial_focus)
        lv->ops->choose_initial_focus(lv);
    return 1;
}

// ---------------------------------------------------------------- restoring positions

void Viewport_MarkRestorePending(Viewport *vp)
{
    const LoadHandle *load = vp->frame->document_load;
    if (vp->saved_y != -1 || (load && load->fragment))
        vp->flags |= VP_RESTORE_PENDING;
    else
        vp->flags &= ~VP_RESTORE_PENDING;
}

static int32_t focus_index_of(Viewport *vp, void *element)
{
    LayoutView *lv = &vp->layout;
    return element && lv->ops && lv->ops->focus_index ? lv->ops->focus_index(lv, element) : -1;
}

int Viewport_GetRestorePosition(Viewport *vp, int32_t *x, int32_t *y, int32_t *index)
{
    if (vp->flags & VP_RESTORE_PENDING) {
        *x = vp->saved_x;
        *y = vp->saved_y;
        *index = vp->saved_index;
        return 1;
    }
    *x = vp->scroll_x;
    *y = vp->scroll_y;
    *index = focus_index_of(vp, vp->frame->focus_element);
    if (*index < 0)
        *index = (vp->flags & VP_FIRST_VIEW_DONE) ? -1 : vp->saved_index;
    return 0;
}

void Viewport_GetFocusRestore(Viewport *vp, int32_t *x, int32_t *y, int32_t *index)
{
    if (vp->focus_index >= 0) {
        *x = vp->focus_x;
        *y = vp->focus_y;
        *index = vp->focus_index;
        return;
    }
    DocumentFrame *f = vp->frame;
    void *element = f->focus_element ? f->focus_element : vp->target ? vp->target : f->previous_focus_element;
    if (element && element == vp->target) {
        *x = vp->focus_x;
        *y = vp->focus_y;
    } else {
        *x = vp->scroll_x;
        *y = vp->scroll_y;
    }
    *index = -1;
    LayoutView *lv = &vp->layout;
    int32_t tab;
    if (element && lv->ops && lv->ops->tab_index && lv->ops->tab_index(lv, element, &tab))
        *index = tab;
}

static void clear_focus_restore(Viewport *vp)
{
    vp->focus_x = vp->focus_y = vp->focus_index = -1;
    vp->target = nullptr;
}

void Viewport_SaveForUnload(Viewport *vp, int mode)
{
    int32_t x, y, index;
    int keep_position = mode == UNLOAD_RELOAD ||
                        (mode == UNLOAD_REDISPLAY && (vp->frame->state_flags & FRAME_CHARSET_REDISPLAY));
    if (mode == UNLOAD_REPLACE || keep_position) {
        if (keep_position) {
            (void)Viewport_GetRestorePosition(vp, &x, &y, &index);
            vp->saved_x = x, vp->saved_y = y, vp->saved_index = index;
        } else {
            vp->saved_x = vp->saved_y = vp->saved_index = -1;
        }
        clear_focus_restore(vp);
        vp->flags &= ~VP_RESTORE_PENDING;
        return;
    }
    if (mode != UNLOAD_REDISPLAY)
        return;
    int32_t fx, fy, fi;
    Viewport_GetFocusRestore(vp, &fx, &fy, &fi);
    int pending = Viewport_GetRestorePosition(vp, &x, &y, &index);
    if (fi < 0) {
        vp->saved_x = x, vp->saved_y = y, vp->saved_index = index;
        if (y >= 0)
            vp->flags |= VP_RESTORE_PENDING;
        return;
    }
    if (pending)
        vp->saved_x = x, vp->saved_y = y, vp->saved_index = index;
    vp->focus_x = fx, vp->focus_y = fy, vp->focus_index = fi;
}

// Makes the element the frame's focus element: through the focus code
// when the frame holds the window's focus, else directly.
static void focus_in_frame(Viewport *vp, void *element)
{
    DocumentFrame *f = vp->frame;
    if (f == f->window->focus_frame) {
        (void)Frame_FocusElement(f->window, f, element, 0, 0, 0);
        return;
    }
    if (f->focus_element && f->focus_element != element)
        f->previous_focus_element = f->focus_element;
    f->focus_element = element;
}

static int restore_focus(LayoutView *lv)
{
    return lv->ops && lv->ops->restore_focus ? lv->ops->restore_focus(lv) : 0;
}

// Scrolls the target element into view and focuses it.
static int reveal_target(Viewport *vp, int repaint)
{
    ViewRect r;
    int32_t dx, dy;
    int moved = 0;
    LayoutView *lv = &vp->layout;
    if (!Layout_ElementRect(lv, vp->target, &r) || r.width <= 0 || r.height <= 0)
        return 0;
    if (Viewport_RevealTargetDelta(vp, &r, &dx, &dy)) {
        moved = Viewport_ScrollBy(vp, dx, dy, repaint);
        if (vp->target) {
            vp->focus_index = -1;
            focus_in_frame(vp, vp->target);
        }
    } else if (vp->target == vp->frame->focus_element) {
        vp->flags |= VP_FOCUS_RESTORING;
        (void)restore_focus(lv);
        vp->flags &= ~VP_FOCUS_RESTORING;
    }
    return moved;
}

int Viewport_ApplyPendingScroll(Viewport *vp, int repaint)
{
    int moved = 0;
    if (vp->flags & VP_RESTORE_PENDING) {
        if (vp->saved_y != -1) {
            int64_t room = (int64_t)vp->content_height - Viewport_GetHeight(vp);
            if (room >= vp->saved_y || (vp->layout.flags & LAYOUT_DONE)) {
                moved = Viewport_ScrollToPoint(vp, vp->saved_x < 0 ? 0 : vp->saved_x, vp->saved_y, repaint);
                vp->flags &= ~VP_RESTORE_PENDING;
                (void)restore_focus(&vp->layout);
            }
        } else {
            moved = Viewport_ScrollToFragmentOrFocus(vp, repaint);
        }
    }
    if (vp->target && vp->focus_index < 0)
        moved |= reveal_target(vp, repaint);
    if (!(vp->flags & VP_RESTORE_PENDING)) {
        vp->saved_x = vp->saved_y = -1;
        clear_focus_restore(vp);
    }
    return moved;
}

int Viewport_ScrollToFragment(Viewport *vp, int *handled, void **focus_element, int repaint)
{
    *handled = 0;
    *focus_element = nullptr;
    DocumentFrame *f = vp->frame;
    LoadHandle *load = f->document_load;
    if (!(vp->flags & VP_ACTIVE) || !load || !(vp->layout.flags & LAYOUT_DONE) || !load->fragment)
        return 0;
    LayoutView *lv = &vp->layout;
    HandleString fragment = LoadHandle_GetFragment(load);
    if (!fragment)
        return 0;
    void *element = nullptr;
    const char *text = (const char *)Heap_Lock(fragment);
    int32_t n = Str_Length(text);
    if (n > 1 && lv->ops && lv->ops->find_fragment)
        element = lv->ops->find_fragment(lv, text + 1, n - 1);
    Heap_Unlock(fragment);
    Heap_FreeHandleAndBlock(fragment);
    *handled = 1;
    if (!element)
        return Viewport_ScrollToPoint(vp, 0, 0, repaint);
    int32_t y;
    if (!lv->ops->element_y || !lv->ops->element_y(lv, element, &y))
        return 0;
    *focus_element = lv->ops->fragment_focus ? lv->ops->fragment_focus(lv, element) : nullptr;
    return y != vp->scroll_y ? Viewport_ScrollToPoint(vp, vp->scroll_x, y, repaint) : 0;
}

static int is_wml(const DocumentFrame *f)
{
    return f->document_load && MediaTypes_HasClass(&f->window->context->media_types,
                                                   LoadHandle_GetContentType(f->document_load),
                                                   MEDIA_CLASS_WML) != 0;
}

int Viewport_ScrollToFragmentOrFocus(Viewport *vp, int repaint)
{
    if (is_wml(vp->frame)) {
        if (vp->layout.flags & LAYOUT_DONE)
            vp->flags &= ~VP_RESTORE_PENDING;
        return 0;
    }
    vp->flags |= VP_RESTORE_PENDING;
    int handled;
    void *element;
    int moved = Viewport_ScrollToFragment(vp, &handled, &element, repaint);
    if (!handled)
        return moved;
    vp->flags &= ~(VP_RESTORE_PENDING | VP_FIRST_VIEW_DONE);
    LayoutView *lv = &vp->layout;
    int allowed = !vp->defaults || !(vp->defaults->flags & VIEWPORT_DEFAULT_NO_FOCUS_FRAGMENT);
    if (element && allowed && lv->ops && lv->ops->is_activatable && lv->ops->is_activatable(lv, element) &&
        (!lv->ops->is_visible || lv->ops->is_visible(lv, element))) {
        vp->flags |= VP_FIRST_VIEW_DONE;
        focus_in_frame(vp, element);
    } else if (restore_focus(lv)) {
        vp->frame->previous_focus_element = nullptr;
    } else {
        vp->flags |= VP_FIRST_VIEW_DONE;
    }
    return moved;
}

// ---------------------------------------------------------------- geometry

static int intersect(ViewRect *a, const ViewRect &b)
{
    int64_t x0 = a->x > b.x ? a->x : b.x, y0 = a->y > b.y ? a->y : b.y;
    int64_t x1 = (int64_t)a->x + a->width, y1 = (int64_t)a->y + a->height;
    int64_t bx1 = (int64_t)b.x + b.width, by1 = (int64_t)b.y + b.height;
    x1 = x1 < bx1 ? x1 : bx1;
    y1 = y1 < by1 ? y1 : by1;
    if (x1 <= x0 || y1 <= y0) {
        *a = {0, 0, 0, 0};
        return 0;
    }
    *a = {(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
    return 1;
}

int Viewport_GetScrollTargetRect(Viewport *vp, int32_t margin, ViewRect *rect)
{
    if (margin == I32_MAX) {
        *rect = {-vp->scroll_x, -vp->scroll_y, vp->content_width, vp->content_height};
        return 1;
    }
    if (!Frame_GetVisibleRect(vp->frame, rect))
        return 0;
    *rect = {clamp32((int64_t)rect->x - margin), clamp32((int64_t)rect->y - margin),
             clamp32((int64_t)rect->width + 2 * (int64_t)margin),
             clamp32((int64_t)rect->height + 2 * (int64_t)margin)};
    return 1;
}

// The shift along one axis that brings [lo, hi) of the rectangle into the area.
static int32_t reveal_axis(int32_t rect_lo, int32_t rect_size, int32_t area_lo, int32_t area_size)
{
    int64_t a = (int64_t)area_lo - rect_lo;
    int64_t b = ((int64_t)area_lo + area_size) - ((int64_t)rect_lo + rect_size);
    int64_t shift = 0;
    if (a > 0 && b > 0)
        shift = a < b ? a : b;
    else if (a < 0 && b < 0)
        shift = a > b ? a : b;
    return clamp32(-shift);
}

void Viewport_RevealDelta(const ViewRect *rect, const ViewRect *area, int32_t *dx, int32_t *dy)
{
    *dx = reveal_axis(rect->x, rect->width, area->x, area->width);
    *dy = reveal_axis(rect->y, rect->height, area->y, area->height);
}

int Viewport_RevealTargetDelta(Viewport *vp, const ViewRect *rect, int32_t *dx, int32_t *dy)
{
    ViewRect meet = *rect;
    if (!intersect(&meet, {0, 0, vp->content_width, vp->content_height}))
        return 0;
    int32_t w = Viewport_GetWidth(vp), h = Viewport_GetHeight(vp);
    int32_t max_x = max0(clamp32((int64_t)vp->content_width - w));
    int32_t max_y = max0(clamp32((int64_t)vp->content_height - h));
    int32_t ax = vp->focus_x < 0 ? 0 : vp->focus_x > max_x ? max_x : vp->focus_x;
    int32_t ay = vp->focus_y < 0 ? 0 : vp->focus_y > max_y ? max_y : vp->focus_y;
    ViewRect area = {ax, ay, w, h};
    Viewport_RevealDelta(rect, &area, dx, dy);
    *dx = clamp32((int64_t)*dx + ax - vp->scroll_x);
    *dy = clamp32((int64_t)*dy + ay - vp->scroll_y);
    return 1;
}

int Frame_GetRectInParent(DocumentFrame *frame, ViewRect *rect)
{
    DocumentFrame *parent = frame->parent;
    if (!parent)
        return 0;
    DisplayRecord *d = record_of(&frame->viewport);
    int32_t x = 0, y = 0;
    if (frame->state_flags & FRAME_INLINE) {
        // An inline frame's view stands on its element's box, moved by the
        // parent's scroll. The box is asked, not the view's place on the
        // display: that place is set when the parent paints the box, and
        // would be missing or stale before.
        ViewRect box;
        if (!frame->frame_element || !Layout_FrameElementRect(&parent->viewport.layout, frame->frame_element, &box))
            return 0;
        x = clamp32((int64_t)box.x - parent->viewport.scroll_x);
        y = clamp32((int64_t)box.y - parent->viewport.scroll_y);
    } else if (!d || !d->get_relative_offset ||
               !d->get_relative_offset(frame->view_context, parent->view_context, DISPLAY_OFFSET_CELL, &x, &y)) {
        return 0;
    }
    rect->x = clamp32((int64_t)rect->x + x);
    rect->y = clamp32((int64_t)rect->y + y);
    return 1;
}

int Frame_MoveRectIntoParent(DocumentFrame *f, ViewRect *rect)
{
    if (f->frame_class->rect_in_parent_hook) {
        f->frame_class->rect_in_parent_hook(f, &rect->x);
        return 1;
    }
    return Frame_GetRectInParent(f, rect);
}

// Where the walk up from a frame stops: the top frame or the active frame.
static int walk_stops(const DocumentFrame *f)
{
    return is_top(f) || f == f->window->active_frame;
}

int Frame_GetVisibleRect(DocumentFrame *frame, ViewRect *rect)
{
    Viewport_GetVisibleRect(&frame->viewport, rect);
    if (frame->state_flags & FRAME_DORMANT)
        return 0;
    ViewRect r = *rect;
    int64_t ox = 0, oy = 0;
    for (DocumentFrame *f = frame; !walk_stops(f); f = f->parent) {
        int32_t bx = r.x, by = r.y;
        if (!Frame_MoveRectIntoParent(f, &r))
            return 0;
        ox += (int64_t)r.x - bx;
        oy += (int64_t)r.y - by;
        DocumentFrame *p = f->parent;
        if (p->state_flags & FRAME_DORMANT)
            return 0;
        ViewRect pv;
        Viewport_GetVisibleRect(&p->viewport, &pv);
        if (!intersect(&r, pv))
            return 0;
    }
    *rect = {clamp32(r.x - ox), clamp32(r.y - oy), r.width, r.height};
    return rect->width > 0 && rect->height > 0;
}

int Frame_MapRectToWindow(DocumentFrame *target, DocumentFrame *source, const ViewRect *rect, int32_t *dx,
                          int32_t *dy)
{
    *dx = *dy = 0;
    if (target->state_flags & (FRAME_DORMANT | FRAME_FRAMESET | FRAME_CONTAINER))
        return 1;
    if (!view_ready(target))
        return 0;
    ViewRect r;
    if (rect)
        r = *rect;
    else
        Viewport_GetVisibleRect(&source->viewport, &r);
    DocumentFrame *f = source;
    while (f != target && !walk_stops(f)) {
        if (f->state_flags & FRAME_DORMANT)
            return 1;
        ViewRect area;
        Viewport_GetVisibleRect(&f->viewport, &area);
        (void)intersect(&r, area);
        if (!Frame_MoveRectIntoParent(f, &r))
            return 0;
        f = f->parent;
    }
    if (f != target)
        return 1;
    ViewRect area;
    Viewport_GetVisibleRect(&target->viewport, &area);
    Viewport_RevealDelta(&r, &area, dx, dy);
    return 1;
}

void Frame_ApplyViewMode(DocumentFrame *frame, void *box, int force)
{
    if (!(frame->page_view.flags & VIEW_ACTIVE))
        return;
    const int32_t *ws = frame->window->settings;
    int32_t margin = ws[WS_IMAGE_MARGIN];
    if (force)
        margin = ws[WS_RESOURCE_MODE] ? 0 : I32_MAX;
    if (!force && margin < 0 && margin != I32_MIN)
        return;
    LayoutView *lv = &frame->viewport.layout;
    if (!lv->ops || !lv->ops->release_images)
        return;
    ViewRect r;
    if (margin != I32_MIN && Viewport_GetScrollTargetRect(&frame->viewport, margin, &r))
        lv->ops->release_images(lv, box, &r);
    else
        lv->ops->release_images(lv, box, nullptr);
}

void Frame_UpdatePendingObjectBoxes(DocumentFrame *frame, void *node)
{
    LayoutView *lv = &frame->viewport.layout;
    if (lv->ops && lv->ops->update_object_boxes)
        lv->ops->update_object_boxes(lv, node);
}

void Viewport_PlaceChildWidget(Viewport *vp)
{
    DocumentFrame *f = vp->frame;
    if (!(f->state_flags & FRAME_INLINE) || !f->frame_element_record || !f->parent ||
        f == f->window->active_frame)
        return;
    int32_t mode = Viewport_ScrollMode(vp);
    int with_bars = mode == SCROLL_AUTO || mode == SCROLL_ALWAYS;
    int32_t w = clamp32((int64_t)vp->content_width + (with_bars ? vp->bar_width : 0));
    int32_t h = clamp32((int64_t)vp->content_height + (with_bars ? vp->bar_height : 0));
    LayoutView *parent = &f->parent->viewport.layout;
    if (parent->ops && parent->ops->move_frame_box)
        parent->ops->move_frame_box(parent, f->frame_element_record, w, h);
}
