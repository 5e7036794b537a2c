// paint_view.cpp: the frame entries of painting: the whole view, a
// rectangle, the page background and the focus ring; painting's install.
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/image/image_decoder.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/paint/hit_test.h"
#include "engine/paint/paint_images.h"
#include "engine/paint/paint_view.h"

namespace {

// The focus ring of a page's focus item (a widget focus record has none
// here): its rectangle grown by the ring width, in document coordinates.
int focus_ring_rect(LayoutView *view, void *item, Rect *rect, int32_t *thickness)
{
    auto *focus = (FocusItem *)item;
    int32_t r[4];
    // The widget flag is tested before the kind is read, because a widget focus record is not a
    // FocusItem and the cast above would misread it. *rect is written only on success.
    if (!view->page_view || !focus || (view->flags & LAYOUT_WIDGET_FOCUS) || focus->kind != FOCUS_ITEM_KIND ||
        !PageView_NodeRect(view->page_view, focus, r, thickness, RECT_RING))
        return 0;
    *rect = Rect{r[0], r[1], r[2], r[3]};
    return 1;
}
// The root element's background image over the canvas; its use is the
// viewport's canvas background, whose repaint covers the whole view.
void root_background_image(LayoutView *view, DisplayGc gc, const Rect *area, const Rect *origin)
{
    auto *top = (LayoutLayer *)view->root_box;
    LayoutNode *root = top->box ? Box_LastChild(view, top->box) : nullptr;
    // Without a decoration record this returns before the viewport is touched, so
    // canvas_background keeps its earlier value.
    if (!root || Box_Kind(root) != BOX_KIND_ELEMENT || !((LayoutElementBox *)root)->box.records[COMPUTED_BLOCK_DECORATION])
        return;
    const BlockDecoration *d = Box_Decoration(view, (LayoutElementBox *)root);
    // Stored even when the image is null, so a root whose decoration has no image clears the use
    // recorded by an earlier paint.
    view->viewport->canvas_background = d->background.image;
    if (d->background.image)
        Paint_BackgroundImage(view, gc, area, origin, &d->background);
}

DisplayRecord *display_of(DocumentFrame *frame)
{
    return frame && frame->window ? frame->window->display_record : nullptr;
}

Rect visible_rect(Viewport *vp)
{
    ViewRect v;
    Viewport_GetVisibleRect(vp, &v);
    return {v.x, v.y, v.width, v.height};
}

void set_frame_rect(DocumentFrame *frame, const Rect &r)
{
    frame->paint_frame = {r.x, r.y, r.width, r.height};
    // The clip starts as the whole frame rectangle; Paint_Damage narrows it afterwards, so it must
    // call this first.
    frame->paint_clip = frame->paint_frame;
}

}  // namespace

PaintLaterCalls PaintStandIns = {focus_ring_rect, root_background_image};

void Paint_View(LayoutView *view)
{
    DocumentFrame *frame = view->frame;
    DisplayRecord *d = display_of(frame);
    // A non-null d also proves that the frame and its window exist, since display_of answers null
    // without them.
    if (!view->viewport || !d || !d->begin_paint)
        return;
    Rect r = visible_rect(view->viewport);
    DisplayGc gc = d->begin_paint(frame->view_context, &r);
    set_frame_rect(frame, r);
    // With no drawing context the frame rectangle and clip are already updated, but nothing is
    // painted and end_paint is not called.
    if (!gc)
        return;
    Paint_Rect(view, gc, &r);
    if (d->end_paint)
        d->end_paint(frame->view_context, gc);
}

void Paint_Rect(LayoutView *view, DisplayGc gc, const Rect *rect)
{
    DocumentFrame *frame = view->frame;
    auto *top = (LayoutNode *)view->root_box;
    if (!frame || !view->viewport || !view->tree || !top || Box_Kind(top) != BOX_KIND_LAYER ||
        (frame->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)))
        return;
    // Set only after every early return above, so a refused paint cannot leave the flag on. It
    // stays set until the widgets are painted.
    view->flags |= LAYOUT_PAINTING;
    // The order is the stacking: background, layers, focus ring, then widgets, each drawn over
    // what came before.
    Paint_PageBackground(view, gc, rect);
    Paint_Layer(view, (LayoutLayer *)top, gc, rect);
    if (frame->window->focus_frame == frame)
        Paint_FrameFocusRing(view, gc);
    DisplayRecord *d = display_of(frame);
    if (d && d->paint_widgets)
        d->paint_widgets(frame->view_context, gc);
    view->flags &= ~LAYOUT_PAINTING;
}

void Paint_Damage(LayoutView *view, void *gc, const ViewRect *rect)
{
    DocumentFrame *frame = view->frame;
    if (!frame || !view->viewport || !rect)
        return;
    Rect whole = visible_rect(view->viewport);
    Rect r = {rect->x, rect->y, rect->width, rect->height};
    set_frame_rect(frame, whole);
    // With a visible area of 0, 0, 800 x 600 and damage at 700, 500 of 200 x 200, the clip becomes
    // 700, 500, 100 x 100. r itself stays uncut, and the canvas operations do the trimming.
    Rect_Intersect(&r, &whole, (Rect *)&frame->paint_clip);
    Paint_Rect(view, (DisplayGc)gc, &r);
}

void Paint_PageBackground(LayoutView *view, DisplayGc gc, const Rect *rect)
{
    Viewport *vp = view->viewport;
    if (vp->background != PAINT_COLOUR_NONE)
        Canvas_FillRect(view->frame, gc, rect, vp->background);
    // The image is positioned in the padding box of the root element's
    // block, the last child of the top layer's block flow.
    auto *top = (LayoutLayer *)view->root_box;
    // An empty top layer gives no root, and the origin then stays all zeros.
    LayoutNode *root = top->box ? Box_LastChild(view, top->box) : nullptr;
    Rect origin = {0, 0, 0, 0};
    if (root && Box_Kind(root) == BOX_KIND_ELEMENT) {
        auto *block = (LayoutElementBox *)root;
        const int32_t *b = Box_Geometry(view, block)->borders;
        int32_t x = 0, y = 0;
        Layout_BoxDocumentPosition(view, root, &x, &y);
        BoxRect size;
        Box_GetRect(root, &size);
        // Document position plus border minus scroll gives the view position: x 8, left border 2
        // and scroll 100 give -90. A width of 500 with side borders 2 and 3 leaves 495.
        origin = {x + b[SIDE_LEFT] - vp->scroll_x, y + b[SIDE_TOP] - vp->scroll_y,
                  size.width - b[SIDE_RIGHT] - b[SIDE_LEFT], size.height - b[SIDE_TOP] - b[SIDE_BOTTOM]};
    }
    // The image gets the whole visible area, not just rect, so its tiling does not depend on the
    // damage; the frame's clip limits what is drawn.
    Rect area = visible_rect(vp);
    PaintStandIns.page_background_image(view, gc, &area, &origin);
}

void Paint_FrameFocusRing(LayoutView *view, DisplayGc gc)
{
    DocumentFrame *frame = view->frame;
    if (!frame || frame->window->focus_frame != frame)
        return;
    // The flag decides which field holds the focus. With the default node_rect a widget record
    // yields 0, so no ring is drawn here for it.
    void *item = (view->flags & LAYOUT_WIDGET_FOCUS) ? view->widget_focus : frame->focus_element;
    Rect r;
    int32_t thickness = 0;
    if (!item || !PaintStandIns.node_rect(view, item, &r, &thickness) || thickness <= 0)
        return;
    // node_rect answers document coordinates and the canvas takes view coordinates: a ring at y
    // 1200 with scroll_y 1000 is drawn at 200.
    r.x -= view->viewport->scroll_x;
    r.y -= view->viewport->scroll_y;
    Canvas_DrawFocusRect(frame, gc, &r, thickness);
}

void Paint_Install()
{
    Image_Install();
    LayoutPaint = LayoutPaintCalls{Paint_View, Paint_Damage, Paint_FocusRect};
}
