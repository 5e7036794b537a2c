// paint_canvas.cpp: the canvas operations: each tests its rectangle
// against the frame's clip and calls one operation of the window's
// DisplayRecord with the frame's view context.
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/paint/paint_view.h"

namespace {

// Null for a missing frame or one without a window. The operations test the result before each
// call through it, so a frame without a display draws nothing. The drawing operations still read
// the frame's clip directly and need a frame that is not null.
DisplayRecord *display_of(DocumentFrame *frame)
{
    return frame && frame->window ? frame->window->display_record : nullptr;
}

// Refers to the stored clip itself, not a copy, so a clip set by narrow_clip counts from the next
// test on. The cast needs paint_clip to be laid out like a Rect.
const Rect *clip_of(DocumentFrame *frame) { return (const Rect *)&frame->paint_clip; }

// The frame's clip := r inside the frame rectangle, zeros when they miss.
int narrow_clip(DocumentFrame *frame, const Rect *r)
{
    return Rect_Intersect(r, (const Rect *)&frame->paint_frame, (Rect *)&frame->paint_clip);
}

// Saturates instead of wrapping: a rectangle at INT32_MIN grown by 2 to the left stays at
// INT32_MIN and does not jump to the far right.
int32_t clamp32(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

}  // namespace

int Canvas_DrawText(DocumentFrame *frame, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                    CharsetId charset, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                    uint32_t flags)
{
    DisplayRecord *d = display_of(frame);
    Rect r = {x, y, width, height};
    // The clip test only decides whether to draw. The text goes to the display with its full
    // rectangle, because cutting x or width here would shift the glyphs.
    if (colour == PAINT_COLOUR_NONE || !d || !d->draw_text || !Rect_Intersect(&r, clip_of(frame), nullptr))
        return 0;
    d->draw_text(frame->view_context, gc, font, text, length, (uint32_t)charset, x, y, width, height, colour,
                 flags);
    return 1;
}

// Only the part inside the clip is filled. The result tells whether rect met the clip, so it is 1
// even when the display has no fill operation; Canvas_DrawText returns 0 in that case.
int Canvas_FillRect(DocumentFrame *frame, DisplayGc gc, const Rect *rect, uint32_t colour)
{
    DisplayRecord *d = display_of(frame);
    Rect part;
    if (!Rect_Intersect(rect, clip_of(frame), &part))
        return 0;
    if (d && d->fill_rect)
        d->fill_rect(frame->view_context, gc, &part, colour);
    return 1;
}

int Canvas_DrawImage(DocumentFrame *frame, DisplayGc gc, ImageFrame *image, const Rect *rect, int32_t source_x,
                     int32_t source_y)
{
    DisplayRecord *d = display_of(frame);
    Rect part;
    if (!Rect_Intersect(rect, clip_of(frame), &part))
        return 0;
    // The source point moves by as much as the clip cut off. With rect->x 10, a clip starting at
    // 25 and source_x 0, part.x is 25 and the source starts at column 15, so the picture stays in
    // place.
    if (d && d->draw_image)
        d->draw_image(frame->view_context, gc, image, &part, clamp32((int64_t)source_x + part.x - rect->x),
                      clamp32((int64_t)source_y + part.y - rect->y));
    return 1;
}

int Canvas_DrawImagePart(DocumentFrame *frame, DisplayGc gc, ImageFrame *image, const Rect *rect,
                         int32_t origin_x, int32_t origin_y, int32_t repeat_x, int32_t repeat_y)
{
    DisplayRecord *d = display_of(frame);
    Rect part;
    if (!Rect_Intersect(rect, clip_of(frame), &part))
        return 0;
    // The tile origin is relative to the rectangle handed over, so it is rebased on the cut one.
    // With rect->x 10 and origin -4 a tile starts at 6; for a part at 25 the origin becomes -19,
    // which is 6 again.
    if (d && d->draw_image_tiled)
        d->draw_image_tiled(frame->view_context, gc, image, &part, clamp32((int64_t)rect->x - part.x + origin_x),
                            clamp32((int64_t)rect->y - part.y + origin_y), repeat_x, repeat_y);
    return 1;
}

// The first style lands in the lowest byte and the fourth in the highest; bits above the low eight
// of a style are dropped. Styles 1, 2, 3, 4 give 0x04030201.
uint32_t Paint_PackStyles(const uint32_t styles[4])
{
    uint32_t word = 0;
    for (int side = 0; side < 4; side++)
        word |= (styles[side] & 0xffu) << (8 * side);
    return word;
}

int Canvas_DrawInRect(DocumentFrame *frame, DisplayGc gc, const Rect *outer, const Rect *inner,
                      const uint32_t colours[4], const uint32_t styles[4])
{
    DisplayRecord *d = display_of(frame);
    if (!Rect_Intersect(outer, clip_of(frame), nullptr))
        return 0;
    // Both rectangles go on uncut: their difference gives the side widths, and cutting outer would
    // draw a border edge along the clip.
    if (d && d->draw_border)
        d->draw_border(frame->view_context, gc, outer, inner, colours, Paint_PackStyles(styles));
    return 1;
}

int Canvas_DrawFocusRect(DocumentFrame *frame, DisplayGc gc, const Rect *rect, int32_t thickness)
{
    DisplayRecord *d = display_of(frame);
    if (thickness < 1)
        return 0;
    // The ring lies outside rect, so the test uses the grown rectangle: x 10, width 20 and
    // thickness 3 give x 7, width 26. A ring can be visible while rect itself misses the clip. The
    // display still gets rect and the thickness.
    Rect grown = {clamp32((int64_t)rect->x - thickness), clamp32((int64_t)rect->y - thickness),
                  clamp32((int64_t)rect->width + 2 * (int64_t)thickness),
                  clamp32((int64_t)rect->height + 2 * (int64_t)thickness)};
    if (!Rect_Intersect(&grown, clip_of(frame), nullptr))
        return 0;
    if (d && d->draw_focus_rect)
        d->draw_focus_rect(frame->view_context, gc, rect, thickness);
    return 1;
}

int Canvas_GetClip(DocumentFrame *frame, DisplayGc gc, Rect *clip)
{
    DisplayRecord *d = display_of(frame);
    *clip = {0, 0, 0, 0};
    // A display without this operation leaves the zeros, which makes the clip empty.
    if (d && d->get_clip)
        d->get_clip(frame->view_context, gc, clip);
    // Reading the clip also resets the frame's own clip from it. The caller gets the display's
    // rectangle, not the narrowed one, and can hand it back to Canvas_SetClip later.
    return narrow_clip(frame, clip);
}

// Changes the frame's clip and the display's together, since the operations here test the first
// and the display is given the second. Only the frame's copy is narrowed to the frame rectangle.
void Canvas_SetClip(DocumentFrame *frame, DisplayGc gc, const Rect *rect)
{
    DisplayRecord *d = display_of(frame);
    narrow_clip(frame, rect);
    if (d && d->set_clip)
        d->set_clip(frame->view_context, gc, rect);
}

int Canvas_ViewPairOperation(DocumentFrame *a, DocumentFrame *b, uint32_t flags, int32_t *x, int32_t *y)
{
    DisplayRecord *d = display_of(a);
    // A null b is allowed and passes a null context, but a b without a context is refused. On
    // refusal x and y are left as they were.
    if (!a || !a->view_context || (b && !b->view_context) || !d || !d->get_relative_offset)
        return 0;
    return d->get_relative_offset(a->view_context, b ? b->view_context : nullptr, (int32_t)flags, x, y);
}

int Canvas_FrameOperation(DocumentFrame *frame, int active)
{
    DisplayRecord *d = display_of(frame);
    // A display implies a frame with a window, so the later reads need no test of their own. A
    // frame without a parent has nothing to be maximised in and gives 0.
    if (!d || !d->set_maximised_view || !frame->parent)
        return 0;
    DocumentFrame *top = frame->window->top_frame ? frame->window->top_frame : frame;
    return d->set_maximised_view(frame->window->host_context, top->frame_view_widget, top->view_context,
                                 frame->parent->view_context, frame->frame_view_widget, frame->view_context,
                                 active);
}

// ---- Widgets, child views and list glyphs

void Canvas_MoveWidget(DocumentFrame *frame, void *widget, FormControl *control, int32_t x, int32_t y)
{
    DisplayRecord *d = display_of(frame);
    if (d && d->move_control)
        d->move_control(frame->view_context, widget, control, x, y);
}

void Canvas_ShowWidget(DocumentFrame *frame, DisplayGc gc, void *widget, FormControl *control)
{
    DisplayRecord *d = display_of(frame);
    // Without a control the kind is passed as 0.
    if (d && d->set_control_visible)
        d->set_control_visible(frame->view_context, gc, widget, control ? control->kind : 0, 1);
}

void Canvas_ActivateWidget(DocumentFrame *frame, FormControl *control)
{
    // The display's focus move takes the widget that gains the focus.
    DisplayRecord *d = display_of(frame);
    if (d && d->move_focus && control)
        d->move_focus(frame->window->host_context, frame->view_context, control->widget, nullptr, nullptr, nullptr);
}

// Uses the display of the child's own window and moves the child's view, so the caller passes the
// child and not the frame around it.
void Canvas_PlaceView(DocumentFrame *child, int32_t x, int32_t y)
{
    DisplayRecord *d = display_of(child);
    if (d && d->move_child_view)
        d->move_child_view(child->frame_view_widget, child->view_context, x, y);
}

void Canvas_PaintView(DocumentFrame *child, DisplayGc gc)
{
    DisplayRecord *d = display_of(child);
    if (d && d->show_inline_view)
        d->show_inline_view(child->frame_view_widget, child->view_context, gc, 1);
}

int Canvas_DrawMarker(DocumentFrame *frame, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *rect,
                      uint32_t colour)
{
    DisplayRecord *d = display_of(frame);
    Rect r;
    // The intersection serves only as a test for something visible; the display gets the whole
    // rect, so a partly hidden glyph keeps its size and position.
    if (colour == PAINT_COLOUR_NONE || !d || !d->draw_bullet || !Rect_Intersect(rect, clip_of(frame), &r) ||
        r.width < 1 || r.height < 1)
        return 0;
    d->draw_bullet(frame->view_context, gc, font, keyword, rect, colour);
    return 1;
}
