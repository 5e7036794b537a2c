// display_defaults.cpp: the toolkit's operations behind the drawing,
// clipping, geometry, repaint, label and view slots of a display.
//
// The engine calls a slot with a view widget, document pixels and
// rectangles relative to the view. These operations find the host context
// of the view's root, move into window coordinates, narrow the clip to
// the view's visible part when needed, scale to device pixels and call the
// host's entry at the same position of the display's host array; then they
// repeat the drawing on the window's secondary displays.
#include "display.h"
#include "drop_down.h"

#include "engine/core/document_frame.h"
#include "engine/image/image.h"
#include "scroll_bar.h"
#include "view.h"
#include "widget_system.h"

// A frame whose view was invalidated and not yet repainted.
enum : uint32_t { FRAME_REPAINT_PENDING = 0x200000 };

namespace {

// What the operations need of a view, read once per call.
struct Target {
    WindowView *window_view;
    const DisplayRecord *host;    // the display's host array, or 0
    void *context;                // the host context (the view's or its root's)
    int own_context;              // the view draws straight into a host window
    Rect rect;                    // the view's rectangle, window coordinates
    // In window coordinates like rect; narrow_clip intersects it with the visible part after
    // moving that part into the window.
    Rect content;
    WidgetHandle root;
    // While this is set, clips are not narrowed and the View_Mirror calls are skipped.
    WidgetHandle painting_child;
    // May be null; the repaint operations test it before use.
    DocumentFrame *frame;
    uint32_t display_index;
};

// Takes a snapshot: the widget is locked just long enough to copy its fields, so callers hold no
// lock while they call the host. The view must not be null, since the handle is locked unchecked.
// A child view has no user_data of its own and gets the context of its root instead.
Target target_of(DisplayView view)
{
    auto handle = (WidgetHandle)view;
    Target t = {};
    auto *w = (Widget *)Heap_Lock(handle);
    // The view's data lies directly behind the widget header in the same heap block.
    auto *data = (ViewData *)(w + 1);
    t.window_view = w->owner;
    t.context = (void *)w->user_data;
    t.own_context = w->user_data != 0;
    t.rect = w->rect;
    t.content = w->content;
    t.root = data->root;
    t.painting_child = data->painting_child;
    t.frame = data->frame;
    // An index outside the host arrays falls back to display 0, so the lookup below stays in
    // range.
    t.display_index = data->display_index < WIDGET_DISPLAYS ? data->display_index : 0;
    Heap_Unlock(handle);
    // The root is locked after the view's own lock is released. A view without a root, or one that
    // is its own root, keeps the null context.
    if (!t.own_context && t.root && t.root != handle) {
        t.context = (void *)((Widget *)Heap_Lock(t.root))->user_data;
        Heap_Unlock(t.root);
    }
    // The entry may be null, which is why callers test host, and then the single slot, before a
    // call.
    t.host = (*t.window_view->system_slot)->host_arrays[t.display_index];
    return t;
}

// Moves a view-relative rectangle into window coordinates.
void to_window(const Target &t, Rect *rect)
{
    // A view with its own host window already counts from that window's origin, so nothing is
    // added. For a child view at (100, 50), a rectangle at (10, 5) moves to (110, 55); its size
    // stays as it is.
    if (!t.own_context) {
        rect->x += t.rect.x;
        rect->y += t.rect.y;
    }
}

// Suspension holds back the host's drawing calls alone: clips are still set and restored, and
// drawn areas and mirrors are still updated.
int drawing_on(const Target &t) { return !t.window_view->drawing_suspended; }

int empty(const Rect &r) { return r.width <= 0 || r.height <= 0; }


// Second half of the bracket opened by begin_draw or Display_NarrowClip. The saved clip is in
// window document pixels, as Display_ApplyClip takes it.
void end_draw(DisplayView view, DisplayGc gc, const Rect &saved)
{
    // A saved clip of zero size means the clip was never changed, so there is nothing to put back.
    if (saved.width && saved.height)
        Display_ApplyClip(view, gc, &saved);
}

// Division truncates toward zero, which is already the upper value for a negative quotient, so 1
// is added just when there is a remainder and both signs agree: 7 / 2 gives 4, -7 / 2 gives -3. b
// must not be zero.
int64_t ceil_div(int64_t a, int64_t b) { return a / b + ((a % b != 0) && ((a < 0) == (b < 0))); }
// Clamps a 64-bit result to the 32-bit range, so that extreme coordinates stop at the limit
// instead of wrapping round.
int32_t fit(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

}  // namespace

// ---- Shared operations

const DisplayRecord *Display_HostArray(DisplayView view) { return target_of(view).host; }

// Null when neither the view nor its root has a host context.
void *Display_HostContext(DisplayView view) { return target_of(view).context; }

// The result is in the window's document pixels, not relative to the view; Display_DefaultGetClip
// takes off the view's position itself.
static void clip_in_document(const Target &t, DisplayGc gc, Rect *out)
{
    if (t.host && t.host->get_clip) {
        *out = {0, 0, 0, 0};
        // The host answers in device pixels. The rectangle was zeroed first, so a host that writes
        // nothing yields an empty clip, not stray values.
        t.host->get_clip(t.context, gc, out);
        Display_ToDocumentRect(t.window_view, out);
    } else {
        *out = {-(1 << 29), -(1 << 29), 1 << 30, 1 << 30};   // no clip known: everything
    }
}

void Display_GetClipInDocument(DisplayView view, DisplayGc gc, Rect *out)
{
    clip_in_document(target_of(view), gc, out);
}

// Takes window document pixels and scales a copy, leaving the caller's rectangle alone. The
// mirrors get the clip even when the host has no set_clip; the result is then 0.
static int apply_clip(const Target &t, DisplayGc gc, const Rect *rect)
{
    Rect device = *rect;
    Display_ToDeviceRect(t.window_view, &device);
    int result = t.host && t.host->set_clip ? t.host->set_clip(t.context, gc, &device) : 0;
    if (!t.painting_child)
        View_MirrorSetClip(t.window_view, &device);
    return result;
}

int Display_ApplyClip(DisplayView view, DisplayGc gc, const Rect *rect)
{
    return apply_clip(target_of(view), gc, rect);
}

// Returns 0 when nothing of the view can be seen, before any clip is changed, so the caller may
// simply leave. On 1 the drawing goes ahead, and saved holds the former clip if it was replaced or
// zeros if it was not. With a clip of (0, 0, 800, 600) and a view reaching (100, 50, 300, 200),
// the latter is set and the former saved.
static int narrow_clip(const Target &t, DisplayView view, DisplayGc gc, Rect *saved)
{
    *saved = {0, 0, 0, 0};
    // Here the clip in force is used as it stands, and saved stays zero so that end_draw restores
    // nothing.
    if (t.window_view->maximised || t.painting_child)
        return 1;
    Rect current, visible, reach;
    clip_in_document(t, gc, &current);
    View_VisibleRect((WidgetHandle)view, nullptr, &visible);
    // The visible part comes relative to the view, while the content and the current clip are in
    // window coordinates.
    visible.x += t.rect.x;
    visible.y += t.rect.y;
    // The new clip is the common part of the visible area, the content area and the current clip,
    // so a drawing can never widen a clip set earlier.
    if (!Rect_Intersect(&visible, &t.content, &reach) || !Rect_Intersect(&current, &reach, &reach))
        return 0;
    // The clip already lies inside the view, so both setting and restoring it are saved.
    if (reach.x == current.x && reach.y == current.y && reach.width == current.width &&
        reach.height == current.height)
        return 1;
    apply_clip(t, gc, &reach);
    *saved = current;
    return 1;
}

int Display_NarrowClip(DisplayView view, DisplayGc gc, Rect *saved)
{
    return narrow_clip(target_of(view), view, gc, saved);
}

// Takes a rectangle in window document pixels and marks just the part inside the current clip. It
// therefore has to run after the clip is narrowed, or areas that the drawing does not touch would
// be marked too.
static void note_drawn(const Target &t, DisplayView view, DisplayGc gc, const Rect *rect)
{
    if (!t.window_view->popup)
        return;
    Rect clip, drawn;
    clip_in_document(t, gc, &clip);
    if (Rect_Intersect(rect, &clip, &drawn))
        View_MarkPopup(t.window_view, (WidgetHandle)view, &drawn);
}

void Display_NoteDrawnArea(DisplayView view, DisplayGc gc, const Rect *rect)
{
    note_drawn(target_of(view), view, gc, rect);
}

// A drawing's rectangle in the view, moved into the window and noted as
// drawn (for pop-ups).
static Rect drawn_place(const Target &t, DisplayView view, DisplayGc gc, Rect r)
{
    // The move must come first, because note_drawn compares the rectangle with a clip in window
    // coordinates.
    to_window(t, &r);
    note_drawn(t, view, gc, &r);
    return r;
}

// As drawn_place, then in device pixels for the host.
static Rect drawn_device_rect(const Target &t, DisplayView view, DisplayGc gc, const Rect &r)
{
    // Noting happens before scaling: the clip it is compared with is in document pixels, not
    // device pixels.
    Rect device = drawn_place(t, view, gc, r);
    Display_ToDeviceRect(t.window_view, &device);
    return device;
}

// Steps before a drawing: nothing when the view cannot be drawn or its
// visible part lies outside the clip; saved gets the clip to restore.
static int begin_draw(DisplayView view, DisplayGc gc, Target *t, Rect *saved)
{
    *saved = {0, 0, 0, 0};
    // Tested before target_of, which would lock a null handle. On this path t is left unfilled, so
    // callers must not read it after a result of 0.
    if (!view || !View_IsDrawable((WidgetHandle)view))
        return 0;
    *t = target_of(view);
    // After a result of 1 the caller must finish with end_draw; after 0 the clip is unchanged and
    // no end_draw is needed.
    return narrow_clip(*t, view, gc, saved);
}

// ---- Plain forwards

DisplayFont Display_DefaultCreateFont(DisplayView view, void *family_entry, int32_t size, const char *face_name,
                                      const FontDescription *description, uint32_t charset)
{
    // The font is made at the size given, without the window's scale; the text and bullet drawings
    // ask for a zoomed font when they need one.
    Target t = target_of(view);
    return t.host && t.host->create_font
               ? t.host->create_font(t.context, family_entry, size, face_name, description, charset)
               : nullptr;
}

void Display_DefaultGetFontMetrics(DisplayView view, DisplayFont font, int32_t *metrics)
{
    // Without a host entry the caller's metrics are left as they were.
    Target t = target_of(view);
    if (t.host && t.host->get_font_metrics)
        t.host->get_font_metrics(t.context, font, metrics);
}

int Display_DefaultGetCharWidths(DisplayView view, DisplayFont font, uint32_t charset, uint16_t *widths)
{
    Target t = target_of(view);
    return t.host && t.host->get_char_widths ? t.host->get_char_widths(t.context, font, charset, widths) : 0;
}

int32_t Display_DefaultMeasureText(DisplayView view, DisplayFont font, const char *text, int32_t length,
                                   uint32_t flags)
{
    Target t = target_of(view);
    return t.host && t.host->measure_text ? t.host->measure_text(t.context, font, text, length, flags) : 0;
}

void Display_DefaultEndPaint(DisplayView view, DisplayGc gc)
{
    Target t = target_of(view);
    if (t.host && t.host->end_paint)
        t.host->end_paint(t.context, gc);
}

void Display_DefaultMeasureBullet(DisplayView view, DisplayFont font, int32_t keyword, int32_t *size,
                                  int32_t *above, int32_t *below)
{
    // As with the font metrics, the three results stay untouched when the host has no entry.
    Target t = target_of(view);
    if (t.host && t.host->measure_bullet)
        t.host->measure_bullet(t.context, font, keyword, size, above, below);
}

void Display_DefaultAddLabel(DisplayView view, const char *text, int32_t length, uint32_t charset, int32_t word1,
                             int32_t word2, int32_t value)
{
    Target t = target_of(view);
    if (t.host && t.host->add_label)
        t.host->add_label(t.context, text, length, charset, word1, word2, value);
}

void Display_DefaultClearLabels(DisplayView view)
{
    Target t = target_of(view);
    if (t.host && t.host->clear_labels)
        t.host->clear_labels(t.context);
}

// ---- Drawing

void Display_DefaultFillRect(DisplayView view, DisplayGc gc, const Rect *rect, uint32_t colour)
{
    Rect saved;
    Target t;
    if (!begin_draw(view, gc, &t, &saved))
        return;
    // From here on r is in device pixels, which is what both the host and the mirrors are given.
    Rect r = drawn_device_rect(t, view, gc, *rect);
    if (drawing_on(t) && t.host && t.host->fill_rect)
        t.host->fill_rect(t.context, gc, &r, colour);
    // Stands outside the drawing_on test, so the mirrors are filled even while the host's drawing
    // is suspended.
    if (!t.painting_child)
        View_MirrorFill(t.window_view, &r, colour);
    end_draw(view, gc, saved);
}

void Display_DefaultDrawText(DisplayView view, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                             uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                             uint32_t style)
{
    // The view is tested here as well as in begin_draw, because target_of below locks the handle
    // before begin_draw runs.
    if (length < 1 || !view || !View_IsDrawable((WidgetHandle)view))
        return;
    Target t = target_of(view);
    // The font is matched to the window's scale because the box is scaled too; the unscaled font
    // would not fit the device pixels of the box. begin_draw then fills t a second time.
    DisplayFont scaled = Display_ZoomedFont(t.window_view, font);
    Rect saved;
    if (!begin_draw(view, gc, &t, &saved))
        return;
    Rect box = drawn_device_rect(t, view, gc, Rect{x, y, width, height});
    if (drawing_on(t) && t.host && t.host->draw_text)
        t.host->draw_text(t.context, gc, scaled, text, length, flags, box.x, box.y, box.width, box.height, colour,
                          style);
    if (!t.painting_child)
        View_MirrorText(t.window_view, box.height, text, length, &box, colour, style);
    end_draw(view, gc, saved);
}

// Draws an image (tiled or not) whose destination is in window
// coordinates, scaling it to the window's scale first.
static void draw_image(const Target &t, DisplayGc gc, ImageFrame *frame, Rect destination, int32_t sx,
                       int32_t sy, int tiled, int32_t repeat_x, int32_t repeat_y)
{
    // Passes one finished image to the host and to the mirrors. It is used both for the unscaled
    // frame and for the scaled copy, so that the two paths treat suspension and a painting child
    // alike.
    auto hand_over = [&](ImageFrame *image, const Rect &place, int32_t x, int32_t y) {
        if (drawing_on(t) && t.host) {
            if (tiled && t.host->draw_image_tiled)
                t.host->draw_image_tiled(t.context, gc, image, &place, x, y, repeat_x, repeat_y);
            else if (!tiled && t.host->draw_image)
                t.host->draw_image(t.context, gc, image, &place, x, y);
        }
        if (t.painting_child)
            return;
        if (tiled)
            View_MirrorTiledImage(t.window_view, image, &place, x, y, repeat_x, repeat_y);
        else
            View_MirrorImage(t.window_view, image, &place, x, y);
    };
    // A scale of 256 means one device pixel for each document pixel, so the frame can go out as it
    // is. A null frame has nothing to scale and takes the same way.
    if (t.window_view->scale == 256 || !frame) {
        hand_over(frame, destination, sx, sy);
        return;
    }
    // The image's place: the offset names the image point at the
    // destination's corner, or for tiles the grid's offset from it.
    int64_t ox = tiled ? (int64_t)destination.x + sx : (int64_t)destination.x - sx;
    int64_t oy = tiled ? (int64_t)destination.y + sy : (int64_t)destination.y - sy;
    // At scale 512, which doubles, a 32 by 32 frame drawn untiled at x 10 with source x 4 has its
    // own left edge at 10 - 4 = 6. In device pixels the image then starts at 12 and is 64 wide,
    // and the destination starts at 20.
    Rect image = {fit(ox), fit(oy), frame->width, frame->height};
    Display_ToDeviceRect(t.window_view, &image);
    Display_ToDeviceRect(t.window_view, &destination);
    // A small tile may shrink to nothing at a low scale. One pixel is kept so that the empty test
    // below does not drop the whole tiled area.
    if (tiled) {
        image.width = image.width > 0 ? image.width : 1;
        image.height = image.height > 0 ? image.height : 1;
    }
    if (empty(destination) || empty(image))
        return;
    // This temporary frame owns the scaled pixels. Once scaling has been tried they are released
    // on each way out, failure included.
    ImageFrame scaled;
    Mem_Set(&scaled, 0, (int32_t)sizeof scaled);
    // The colour table and format are taken from the source before scaling, so that the scaled
    // pixels are read the same way as the original ones.
    scaled.table = frame->table;
    ImageFrame_SetFormat(&scaled, frame->format);
    PixelRect whole = {0, 0, image.width, image.height};
    if (!ImageFrame_Scale(frame, image.width, image.height, &whole, &scaled)) {
        ImageFrame_ReleasePixels(&scaled);
        return;
    }
    if (scaled.rows_complete < image.height) {
        // Still being decoded: draw only the rows there are.
        int64_t end = (int64_t)image.y + scaled.rows_complete;
        // With the image at y 12 and 30 rows ready, the rows end at 42; a destination at y 20 of
        // height 40 is cut to 22. If the rows end above the destination the height becomes 0 and
        // nothing is drawn.
        int64_t height = end - destination.y;
        destination.height = fit(height < destination.height ? (height > 0 ? height : 0) : destination.height);
    }
    if (!empty(destination)) {
        // Turns the places back into offsets from the scaled values, with the sign each kind uses.
        // In the untiled example above this gives 20 - 12 = 8, the source x of 4 doubled. Taking
        // the difference after scaling keeps the offset in step with the rounded rectangles.
        int32_t x = tiled ? image.x - destination.x : destination.x - image.x;
        int32_t y = tiled ? image.y - destination.y : destination.y - image.y;
        // The scaled frame lives on the stack and its pixels are released right after, so they can
        // be used during this call but not later.
        hand_over(&scaled, destination, x, y);
    }
    ImageFrame_ReleasePixels(&scaled);
}

// An image drawing (tiled or not) from the view's coordinates.
static void draw_image_in(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                          int32_t source_x, int32_t source_y, int tiled, int32_t repeat_x, int32_t repeat_y)
{
    Rect saved;
    Target t;
    if (!begin_draw(view, gc, &t, &saved))
        return;
    // Stays in document pixels, unlike the other drawings: draw_image needs the unscaled place to
    // work out where the image itself lies, and does the scaling itself.
    Rect place = drawn_place(t, view, gc, *destination);
    draw_image(t, gc, frame, place, source_x, source_y, tiled, repeat_x, repeat_y);
    end_draw(view, gc, saved);
}

void Display_DefaultDrawImage(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                              int32_t source_x, int32_t source_y)
{
    draw_image_in(view, gc, frame, destination, source_x, source_y, 0, 0, 0);
}

void Display_DefaultDrawImageTiled(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                                   int32_t source_x, int32_t source_y, int32_t repeat_x, int32_t repeat_y)
{
    draw_image_in(view, gc, frame, destination, source_x, source_y, 1, repeat_x, repeat_y);
}

void Display_DefaultDrawBorder(DisplayView view, DisplayGc gc, const Rect *outer, const Rect *inner,
                               const uint32_t *colours, uint32_t style)
{
    Rect saved;
    Target t;
    if (!begin_draw(view, gc, &t, &saved))
        return;
    // Copies are moved and scaled, since the caller's rectangles are const and remain relative to
    // the view.
    Rect o = *outer, i = *inner;
    to_window(t, &o);
    to_window(t, &i);
    // Noted while still in document pixels, before the pair is scaled.
    note_drawn(t, view, gc, &o);
    // Both rectangles are converted in one call, so the border widths between them can be settled
    // together and not by two separate roundings.
    Display_ToDevicePair(t.window_view, &o, &i);
    if (drawing_on(t) && t.host && t.host->draw_border)
        t.host->draw_border(t.context, gc, &o, &i, colours, style);
    if (!t.painting_child)
        View_MirrorOutline(t.window_view, &o, &i, colours, style);
    end_draw(view, gc, saved);
}

void Display_DefaultDrawFocusRect(DisplayView view, DisplayGc gc, const Rect *rect, int32_t thickness)
{
    Rect saved;
    Target t;
    if (!begin_draw(view, gc, &t, &saved))
        return;
    // The frame lies around the given rectangle, so the area is grown by the thickness on each
    // side before it is noted as drawn: (10, 10, 100, 20) with thickness 2 becomes (8, 8, 104,
    // 24). The sizes are added in 64 bits and clamped.
    Rect r = drawn_device_rect(t, view, gc,
                               Rect{rect->x - thickness, rect->y - thickness,
                                    fit((int64_t)rect->width + 2 * (int64_t)thickness),
                                    fit((int64_t)rect->height + 2 * (int64_t)thickness)});
    // Rounded up so that a thin frame does not vanish when zoomed out: thickness 1 at scale 128 is
    // half a pixel and becomes 1.
    int32_t scaled = fit(ceil_div((int64_t)thickness * t.window_view->scale, 256));
    // The host is given the inner rectangle and the thickness, so the grown device rectangle is
    // shrunk again by the scaled thickness. Starting from the outer edge keeps the frame inside
    // the area noted above.
    Rect inside = {r.x + scaled, r.y + scaled, fit((int64_t)r.width - 2 * (int64_t)scaled),
                   fit((int64_t)r.height - 2 * (int64_t)scaled)};
    if (drawing_on(t) && t.host && t.host->draw_focus_rect)
        t.host->draw_focus_rect(t.context, gc, &inside, scaled);
    end_draw(view, gc, saved);
}

void Display_DefaultDrawBullet(DisplayView view, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *rect,
                               uint32_t colour)
{
    if (!view || !View_IsDrawable((WidgetHandle)view))
        return;
    // Same order as for text: the view is tested first, then the font is zoomed, then begin_draw
    // fills t again and narrows the clip.
    Target t = target_of(view);
    DisplayFont scaled = Display_ZoomedFont(t.window_view, font);
    Rect saved;
    if (!begin_draw(view, gc, &t, &saved))
        return;
    Rect r = drawn_device_rect(t, view, gc, *rect);
    if (drawing_on(t) && t.host && t.host->draw_bullet)
        t.host->draw_bullet(t.context, gc, scaled, keyword, &r, colour);
    end_draw(view, gc, saved);
}

// ---- Clip and paint

void Display_DefaultGetClip(DisplayView view, DisplayGc gc, Rect *clip)
{
    // Does not use clip_in_document: without a host entry the clip starts out empty here instead
    // of covering everything, and the mirrors are asked while the values are still in device
    // pixels.
    Target t = target_of(view);
    *clip = {0, 0, 0, 0};
    if (t.host && t.host->get_clip)
        t.host->get_clip(t.context, gc, clip);
    if (!t.painting_child)
        View_MirrorGetClip(t.window_view, clip);
    Display_ToDocumentRect(t.window_view, clip);
    // The reverse of to_window, so a clip at (110, 55) is reported as (10, 5) for a child view at
    // (100, 50).
    if (!t.own_context) {
        clip->x -= t.rect.x;
        clip->y -= t.rect.y;
    }
}

int Display_DefaultSetClip(DisplayView view, DisplayGc gc, const Rect *clip)
{
    auto handle = (WidgetHandle)view;
    // The clip is recorded before anything else and the lock is released before target_of locks
    // the same handle. The view must not be null.
    auto *data = (ViewData *)((Widget *)Heap_Lock(handle) + 1);
    // Kept relative to the view, as the caller gave it; the copy moved into the window below is
    // for the host and the mirrors.
    data->saved_clip = *clip;
    data->view_flags |= VIEW_CLIP_SAVED;
    Heap_Unlock(handle);
    Target t = target_of(view);
    Rect r = *clip;
    to_window(t, &r);
    return apply_clip(t, gc, &r);
}

// Returns null when the area lies wholly outside the root view or the host has no begin_paint, so
// callers must be ready for a paint without a context.
DisplayGc Display_DefaultBeginPaint(DisplayView view, const Rect *rect)
{
    Target t = target_of(view);
    // The view's own rectangle serves as the limit when it has no separate root; otherwise it is
    // replaced by the root's below.
    Rect r = *rect, root = t.rect;
    to_window(t, &r);
    if (t.root && t.root != (WidgetHandle)view) {
        root = ((Widget *)Heap_Lock(t.root))->rect;
        Heap_Unlock(t.root);
    }
    // Cut in document pixels, before scaling, because the root's rectangle is in document pixels
    // too.
    if (!Rect_Intersect(&r, &root, &r))
        return nullptr;
    Display_ToDeviceRect(t.window_view, &r);
    return t.host && t.host->begin_paint ? t.host->begin_paint(t.context, &r) : nullptr;
}

void Display_DefaultPaintWidgets(DisplayView view, DisplayGc gc) { View_PaintOverlay((WidgetHandle)view, gc); }

// ---- Sizes and positions

// Device to document pixels for one size: rounded up when positive.
static int32_t to_document(int32_t v, int32_t scale)
{
    // A scale of zero or less is treated as unscaled, which also keeps the division below from
    // dividing by zero.
    if (scale == 256 || scale <= 0)
        return v;
    // Rounding up makes the document size cover the last partly filled pixel: 101 device pixels at
    // scale 512 are 50.5 and become 51. Values of zero or less are truncated toward zero.
    return fit(v > 0 ? ceil_div((int64_t)v * 256, scale) : (int64_t)v * 256 / scale);
}

void Display_DefaultGetViewSize(DisplayView view, int32_t *width, int32_t *height)
{
    Target t = target_of(view);
    // A child view has no window to ask; its content size is already in document pixels and needs
    // no conversion.
    if (!t.own_context) {
        *width = t.content.width;
        *height = t.content.height;
        return;
    }
    *width = *height = 0;
    if (t.host && t.host->get_view_size)
        t.host->get_view_size(t.context, width, height);
    *width = to_document(*width, t.window_view->scale);
    *height = to_document(*height, t.window_view->scale);
}

void Display_DefaultGetCanvasSize(DisplayView view, int32_t *width, int32_t *height)
{
    Target t = target_of(view);
    if (t.own_context) {
        *width = *height = -1;
        // The sizes are preset to -1, so a size the host does not supply stays negative and can be
        // told apart from a real one.
        if (t.host && t.host->get_canvas_size)
            t.host->get_canvas_size(t.context, width, height);
        // When the window is scaled, a negative size is replaced by the host's view size. At 256
        // it is handed to the caller as it is.
        if (t.window_view->scale != 256 && t.host && t.host->get_view_size) {
            int32_t view_width = 0, view_height = 0;
            t.host->get_view_size(t.context, &view_width, &view_height);
            if (*width < 0)
                *width = view_width;
            if (*height < 0)
                *height = view_height;
        }
        return;
    }
    // The whole record is copied so that the lock can be released before the sizes are worked out.
    ViewData data = *(ViewData *)((Widget *)Heap_Lock((WidgetHandle)view) + 1);
    Heap_Unlock((WidgetHandle)view);
    int64_t w = t.content.width, h = t.content.height;
    // The difference between content and rectangle is what the view's edges take up, and the
    // requested size is reduced by it: a 300 wide view with 284 of content and a request of 400
    // gives 284 - 300 + 400 = 384. A negative request means none was made, and the present content
    // size stands.
    if (data.requested_width >= 0)
        w = w - t.rect.width + data.requested_width;
    if (data.requested_height >= 0)
        h = h - t.rect.height + data.requested_height;
    *width = w > 0 ? fit(w) : 0;
    *height = h > 0 ? fit(h) : 0;
}

void Display_DefaultGetScrollBarSizes(DisplayView view, int32_t *bar_width, int32_t *bar_height)
{
    // Copied out so that no lock on the view is held while the two bars are measured.
    ViewData data = *(ViewData *)((Widget *)Heap_Lock((WidgetHandle)view) + 1);
    Heap_Unlock((WidgetHandle)view);
    *bar_width = ScrollBar_Thickness(data.vertical_bar);
    *bar_height = ScrollBar_Thickness(data.horizontal_bar);
}

// The first three bits choose a point of the view and the next three, the same values times 16,
// choose one of the other view. Without any of them the point is the top left corner of the
// content area.
enum : int32_t {
    OFFSET_ADD_WIDTH = 1, OFFSET_ADD_HEIGHT = 2, OFFSET_OUTER = 4, OFFSET_OTHER_WIDTH = 16,
    OFFSET_OTHER_HEIGHT = 32, OFFSET_OTHER_OUTER = 64,
};

// Gives the distance from a point of the other view to a point of this one. With contents at (120,
// 80), 300 wide, and at (20, 30), OFFSET_ADD_WIDTH gives x = 120 + 300 - 20 = 400 and y = 50. A
// null other measures from the screen. For a child view a result of 0 leaves x and y unwritten.
int Display_DefaultGetRelativeOffset(DisplayView view, DisplayView other, int32_t flags, int32_t *x, int32_t *y)
{
    Target t = target_of(view);
    // A view with its own host window leaves the sum to the host, which is given both contexts;
    // the other one may be that of a root.
    if (t.own_context) {
        void *other_context = other ? target_of(other).context : nullptr;
        return t.host && t.host->get_relative_offset
                   ? t.host->get_relative_offset(t.context, other_context, flags, x, y)
                   : 0;
    }
    Rect box = flags & OFFSET_OUTER ? t.rect : t.content;
    int64_t ox = (int64_t)box.x + (flags & OFFSET_ADD_WIDTH ? box.width : 0);
    int64_t oy = (int64_t)box.y + (flags & OFFSET_ADD_HEIGHT ? box.height : 0);
    if (other) {
        // Both views are taken in window coordinates, so the subtraction is meaningful for two
        // views of the same window.
        Target o = target_of(other);
        Rect from = flags & OFFSET_OTHER_OUTER ? o.rect : o.content;
        ox -= (int64_t)from.x + (flags & OFFSET_OTHER_WIDTH ? from.width : 0);
        oy -= (int64_t)from.y + (flags & OFFSET_OTHER_HEIGHT ? from.height : 0);
    } else {
        // From the screen: the root view's place there.
        int32_t rx = 0, ry = 0;
        // The view's own corner bits are replaced by OFFSET_OUTER, because ox and oy already
        // include that corner; leaving them in would add a width or height twice. The remaining
        // bits are passed on.
        if (!t.host || !t.host->get_relative_offset ||
            !t.host->get_relative_offset(t.context, nullptr, (flags & ~7) | OFFSET_OUTER, &rx, &ry))
            return 0;
        ox += rx;
        oy += ry;
    }
    *x = fit(ox);
    *y = fit(oy);
    return 1;
}

// ---- Repaint

int Display_DefaultInvalidateRect(DisplayView view, const Rect *rect)
{
    if (!view || !View_IsDrawable((WidgetHandle)view))
        return 0;
    Target t = target_of(view);
    // Set for both kinds of view, before the ways part, so the frame is marked whether the area is
    // queued here or handed to the host.
    if (t.frame)
        t.frame->state_flags |= FRAME_REPAINT_PENDING;
    // For a child view the area is only queued, in view coordinates; painting waits until
    // View_PaintPending runs, for example from Display_DefaultFlushRepaint.
    if (!t.own_context) {
        View_AddPendingRegion((WidgetHandle)view, 0, nullptr, rect);
        return 1;
    }
    // No move into the window is needed, since a view that gets here has its own host window.
    Rect r = *rect;
    Display_ToDeviceRect(t.window_view, &r);
    return t.host && t.host->invalidate_rect ? t.host->invalidate_rect(t.context, &r) : 0;
}

void Display_DefaultFlushRepaint(DisplayView view)
{
    if (!view || !View_IsDrawable((WidgetHandle)view))
        return;
    Target t = target_of(view);
    // While the frame holds repaints back, queued areas are kept and wait for a later flush.
    if (t.frame && t.frame->repaint_hold > 0)
        return;
    if (t.own_context && t.host && t.host->flush_repaint)
        t.host->flush_repaint(t.context);
    // Runs for both kinds of view and after the host's flush, since areas may be queued on the
    // view itself as well as with the host.
    View_PaintPending((WidgetHandle)view);
}

// Moves a rectangle (device pixels) of the host surface, one axis at a time.
static void copy_area(const Target &t, DisplayGc gc, const Rect &rect, int32_t dx, int32_t dy)
{
    // The host's copy function sits in the reserved2 slot and is cast to its real type before the
    // call. It takes the drawing context but not the host context.
    auto copy = t.host ? (DisplayCopyFn)t.host->reserved2 : nullptr;
    if (!copy || !drawing_on(t))
        return;
    // A move on both axes takes two copies, first across and then down, and an axis with no
    // movement is skipped.
    if (dx)
        copy(gc, &rect, dx, 0);
    if (dy)
        copy(gc, &rect, 0, dy);
}

void Display_DefaultScrollRect(DisplayView view, DisplayGc gc, const Rect *rect, int32_t dx, int32_t dy)
{
    Rect saved;
    // Stands in for begin_draw here: it narrows the clip and fills saved, which the end_draw at
    // the bottom gives back.
    if (!view || !Display_NarrowClip(view, gc, &saved))
        return;
    auto handle = (WidgetHandle)view;
    Target t = target_of(view);
    // For a view with its own host window the pixels are moved and no area is queued here.
    if (t.own_context) {
        copy_area(t, gc, *rect, dx, dy);
    } else {
        Rect area, cut;
        View_ContentArea(handle, &area);
        Rect r = *rect;
        to_window(t, &r);
        to_window(t, &area);
        // Set to zero explicitly, so the tests below do not depend on what a failed intersection
        // leaves behind.
        if (!Rect_Intersect(&r, &area, &cut))
            cut = {0, 0, 0, 0};
        WidgetSystem *system = *t.window_view->system_slot;
        // Pixels are copied if the look entry is set or this view has the focus; otherwise the
        // whole area is queued for painting.
        int copying = system->look[LOOK_NO_FOCUS_FRAME] || t.window_view->focused_view == handle;
        // Taken in 64 bits, because the lowest 32-bit value has no positive counterpart.
        int64_t adx = dx < 0 ? -(int64_t)dx : dx, ady = dy < 0 ? -(int64_t)dy : dy;
        // Back to view coordinates, which is what View_AddPendingRegion is given throughout this
        // file.
        Rect local = {cut.x - t.rect.x, cut.y - t.rect.y, cut.width, cut.height};
        // A move as large as the area leaves no pixel worth keeping, so the copy is skipped and
        // everything is painted anew.
        if (!empty(cut) && adx < cut.width && ady < cut.height && copying) {
            copy_area(t, gc, cut, dx, dy);
            // Only the bands the copy uncovered are painted again.
            if (dx) {
                // The uncovered band lies on the side the content moves away from: in an area 200
                // wide, dx -30 leaves x 170 to 200 and dx 30 leaves x 0 to 30.
                Rect band = {dx > 0 ? local.x : local.x + local.width - (int32_t)adx, local.y, (int32_t)adx,
                             local.height};
                View_AddPendingRegion(handle, 0, nullptr, &band);
            }
            if (dy) {
                // The same for rows. After a diagonal move the two bands overlap in one corner.
                Rect band = {local.x, dy > 0 ? local.y : local.y + local.height - (int32_t)ady, local.width,
                             (int32_t)ady};
                View_AddPendingRegion(handle, 0, nullptr, &band);
            }
        } else if (!empty(cut)) {
            View_AddPendingRegion(handle, 0, nullptr, &local);
        }
    }
    // Child views move whether the pixels were copied or queued, so they keep their place in the
    // scrolled content.
    View_MoveChildren(handle, dx, dy);
    end_draw(view, gc, saved);
}

// ---- View slots

void Display_DefaultBindFrame(DisplayView view, DocumentFrame *frame)
{
    auto handle = (WidgetHandle)view;
    auto *w = (Widget *)Heap_Lock(handle);
    ((ViewData *)(w + 1))->frame = frame;
    // A child view has no host window to tell, so its page target is set here instead; the host's
    // bind_frame is called below for the other kind.
    if (!w->user_data) {
        w->page_target.kind = PAGE_TARGET_FRAME;
        // Pointer input the view passes on goes to the engine of its window.
        w->page_target.context = w->owner && w->owner->system_slot && *w->owner->system_slot
                                     ? (*w->owner->system_slot)->engine
                                     : nullptr;
        w->page_target.frame = frame;
    }
    // Released before target_of, which locks the same handle again.
    Heap_Unlock(handle);
    Target t = target_of(view);
    if (t.own_context && t.host && t.host->bind_frame)
        t.host->bind_frame(t.context, frame);
}

void Display_DefaultResizeChildView(DisplayView, DisplayView view, int32_t width, int32_t height)
{
    auto handle = (WidgetHandle)view;
    if (!handle)
        return;
    auto *w = (Widget *)Heap_Lock(handle);
    bool is_view = w->widget_class && w->widget_class->index == CLASS_VIEW;
    Rect rect = w->rect;
    WidgetClass *widget_class = w->widget_class;
    // The view data may be read only after the class test, since other widgets need not have it
    // behind their header.
    uint32_t kind = is_view ? ((ViewData *)(w + 1))->kind : 0;
    // What is needed has been copied, so the resize method below runs without this lock.
    Heap_Unlock(handle);
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
    // The root view follows its window; only child views are sized here.
    if (!is_view || kind == VIEW_ROOT || !widget_class->methods.resize ||
        (rect.width == width && rect.height == height))
        return;
    // Reached for a real change of size alone, so repeating the same size does not trigger another
    // layout.
    widget_class->methods.resize(handle, width, height);
    // The frame shown in the view takes its new size (and lays out again).
    Widget_UpdateFrameView(handle, width, height);
}

void Display_DefaultSetTitle(DisplayView view, const char *title, int32_t length)
{
    Target t = target_of(view);
    // A child view has no title of its own, so the call is ignored for it.
    if (t.own_context && t.host && t.host->set_title)
        t.host->set_title(t.context, title, length);
}

// Bits of the which argument. Both may be set, and each bar is then handled by its own call.
enum : uint32_t { BARS_VERTICAL = 0x100, BARS_HORIZONTAL = 0x80 };

void Display_DefaultShowScrollBars(DisplayView view, uint32_t which, int on)
{
    // The second argument picks the bar: 1 for the vertical one, 0 for the horizontal one. The bar
    // settings below use the same values.
    if (which & BARS_VERTICAL)
        View_ShowScrollBar((WidgetHandle)view, 1, on);
    if (which & BARS_HORIZONTAL)
        View_ShowScrollBar((WidgetHandle)view, 0, on);
}

void Display_DefaultSetScrollBar(DisplayView view, uint32_t which, int32_t position, int32_t page, int32_t range)
{
    if (which & BARS_VERTICAL)
        View_SetScrollValues((WidgetHandle)view, 1, position, page, range);
    if (which & BARS_HORIZONTAL)
        View_SetScrollValues((WidgetHandle)view, 0, position, page, range);
}

// ---- Plug-in record

static void plugin_draw_text(DisplayView view, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                             uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    // The plug-in slot has no style argument, so 0 is passed for it.
    Display_DefaultDrawText(view, gc, font, text, length, flags, x, y, width, height, colour, 0);
}

// The view a plug-in view stands in, or null.
static WidgetHandle plugin_parent(WidgetHandle view)
{
    // A null view, a view without a parent and a parent that is not a view all end in null, so
    // callers need a single test.
    WidgetHandle parent = view ? Widget_Header(view).parent : nullptr;
    if (!parent)
        return nullptr;
    auto *w = (Widget *)Heap_Lock(parent);
    bool is_view = w->widget_class && w->widget_class->index == CLASS_VIEW;
    Heap_Unlock(parent);
    return is_view ? parent : nullptr;
}

// A plug-in's own pixels are drawn by the page that holds it (its paint
// event comes from the page's paint), so the page's area under the
// plug-in is invalidated as well as the plug-in view's overlays.
static int plugin_invalidate_rect(DisplayView view, const Rect *rect)
{
    auto handle = (WidgetHandle)view;
    if (!handle || !rect)
        return 0;
    // Queued on the plug-in's own view first, in its own coordinates; this happens even if no
    // parent view is found.
    View_AddPendingRegion(handle, 0, nullptr, rect);
    if (WidgetHandle parent = plugin_parent(handle)) {
        // Child views keep window coordinates: the plug-in's place in its parent.
        Rect at = Widget_Header(handle).rect, base = Widget_Header(parent).rect;
        // The window offsets cancel out: with the plug-in at (130, 90) and its parent at (100,
        // 50), an area at (5, 5) lies at (35, 45) in the parent. The sums are made in 64 bits
        // before the cast.
        Rect in_parent = {(int32_t)((int64_t)rect->x + at.x - base.x), (int32_t)((int64_t)rect->y + at.y - base.y),
                          rect->width, rect->height};
        // Goes through the parent's display slot and not straight to the default, so an operation
        // installed there in its place is respected.
        DisplayRecord *display = View_Display(parent);
        if (display && display->invalidate_rect)
            display->invalidate_rect((DisplayView)parent, &in_parent);
    }
    return 1;
}

static void plugin_flush_repaint(DisplayView view)
{
    // The plug-in's queued areas are painted first, then the parent is flushed, because the area
    // that plugin_invalidate_rect gave to the parent is waiting there.
    View_PaintPending((WidgetHandle)view);
    if (WidgetHandle parent = plugin_parent((WidgetHandle)view)) {
        DisplayRecord *display = View_Display(parent);
        if (display && display->flush_repaint)
            display->flush_repaint((DisplayView)parent);
    }
}

// ---- Filling a display

void Display_FillDefaults(DisplayRecord *display, PluginDisplayRecord *plugin)
{
    // The slots below are overwritten without looking at what they held, so a caller that wants
    // its own operation in one must install it after this call. Both records must be valid.
    display->create_font = Display_DefaultCreateFont;
    display->get_font_metrics = Display_DefaultGetFontMetrics;
    display->get_char_widths = Display_DefaultGetCharWidths;
    display->measure_text = Display_DefaultMeasureText;
    display->begin_paint = Display_DefaultBeginPaint;
    display->end_paint = Display_DefaultEndPaint;
    display->draw_text = Display_DefaultDrawText;
    display->bind_frame = Display_DefaultBindFrame;
    display->get_view_size = Display_DefaultGetViewSize;
    display->get_canvas_size = Display_DefaultGetCanvasSize;
    display->get_scroll_bar_sizes = Display_DefaultGetScrollBarSizes;
    display->get_relative_offset = Display_DefaultGetRelativeOffset;
    display->fill_rect = Display_DefaultFillRect;
    display->draw_image = Display_DefaultDrawImage;
    display->draw_image_tiled = Display_DefaultDrawImageTiled;
    display->invalidate_rect = Display_DefaultInvalidateRect;
    display->flush_repaint = Display_DefaultFlushRepaint;
    display->set_title = Display_DefaultSetTitle;
    display->show_scroll_bars = Display_DefaultShowScrollBars;
    display->set_scroll_bar = Display_DefaultSetScrollBar;
    display->create_child_view = Display_DefaultCreateChildView;
    // Adapts the slot's signature: the leading context, the first view and the second untyped
    // pointer are dropped, and the layout and cells are cast to the handle types that
    // View_SetFrameset takes.
    display->set_frameset = [](void *, DisplayView, DisplayView view, void *layout, void *, DisplayView *cells) {
        return View_SetFrameset((WidgetHandle)view, (HeapHandle)layout, (const WidgetHandle *)cells);
    };
    display->clear_frameset = [](void *, DisplayView, DisplayView view) { View_ClearFrameset((WidgetHandle)view); };
    display->destroy_child_view = Display_DefaultDestroyChildView;
    display->set_maximised_view = Display_DefaultSetMaximisedView;
    display->create_inline_view = Display_DefaultCreateInlineView;
    display->destroy_inline_view = Display_DefaultDestroyInlineView;
    display->show_inline_view = Display_DefaultShowInlineView;
    display->move_child_view = Display_DefaultMoveChildView;
    display->resize_child_view = Display_DefaultResizeChildView;
    display->match_child_view = Display_DefaultMatchChildView;
    display->create_control = Widget_CreateFormControl;
    display->set_control_property = Display_SendControlMessage;
    display->get_control_property = Display_DefaultGetControlProperty;
    display->add_option = Display_DefaultAddOption;
    display->remove_option = Display_DefaultRemoveOption;
    display->add_option_group = Display_DefaultAddOptionGroup;
    display->remove_option_group = Display_DefaultRemoveOptionGroup;
    display->set_control_visible = Widget_SetVisibleDefault;
    display->move_control = Display_DefaultMoveControl;
    display->release_control = Widget_ReleaseFormControl;
    display->draw_border = Display_DefaultDrawBorder;
    display->get_clip = Display_DefaultGetClip;
    display->set_clip = Display_DefaultSetClip;
    display->set_pointer = Display_DefaultSetPointer;
    display->draw_focus_rect = Display_DefaultDrawFocusRect;
    display->focus_control = Display_DefaultFocusControl;
    display->move_focus = Display_DefaultMoveFocus;
    display->measure_bullet = Display_DefaultMeasureBullet;
    display->draw_bullet = Display_DefaultDrawBullet;
    display->scroll_rect = Display_DefaultScrollRect;
    display->paint_widgets = Display_DefaultPaintWidgets;
    display->add_label = Display_DefaultAddLabel;
    display->clear_labels = Display_DefaultClearLabels;

    // The plug-in record shares the font, fill and image operations with the display. Text,
    // invalidation and flushing use the plugin_ versions above, because of the missing style and
    // the parent page that has to be repainted too.
    plugin->create_plugin_view = Display_DefaultCreatePluginView;
    plugin->move_plugin_view = Display_DefaultMovePluginView;
    plugin->show_plugin_view = Display_DefaultShowPluginView;
    plugin->resize_plugin_view = Display_DefaultResizePluginView;
    plugin->destroy_plugin_view = Display_DefaultDestroyPluginView;
    plugin->focus_plugin_view = Display_DefaultFocusPluginView;
    plugin->create_font = Display_DefaultCreateFont;
    plugin->draw_text = plugin_draw_text;
    plugin->fill_rect = Display_DefaultFillRect;
    plugin->draw_image = Display_DefaultDrawImage;
    plugin->invalidate_rect = plugin_invalidate_rect;
    plugin->flush_repaint = plugin_flush_repaint;
}
