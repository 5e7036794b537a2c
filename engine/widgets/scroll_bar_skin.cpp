// scroll_bar_skin.cpp: the scroll bar drawn from the skin's images.
//
// Images are found by section 3, the disabled state, an image index and the
// thickness. An image in nine parts is drawn along the bar in three pieces
// (start cap, tiled middle, end cap); each piece is a strip cut from one
// row (vertical bars) or column (horizontal bars) of the parts, built once
// at the bar's thickness and kept with the image as a variant. When a
// strip cannot be built the image is drawn as one image.
#include "scroll_bar_skin.h"

#include "display.h"
#include "engine/image/image.h"

enum : int32_t { SKIN_STATE_NORMAL = 0, SKIN_STATE_DISABLED = 1 };

// Strips drop the transparency of their image's format.
static int32_t strip_format(int32_t format)
{
    switch (format) {
    case PIXEL_RGB32_KEYED: return PIXEL_RGB32;
    case PIXEL_RGB565_PLANE: return PIXEL_RGB565;
    case PIXEL_RGB565_BE_PLANE: return PIXEL_RGB565_BE;
    case PIXEL_RGB444_PLANE: return PIXEL_RGB444;
    case PIXEL_HOST32_PLANE: return PIXEL_HOST32;
    case 28: return 27;   // the host's 16-bit layout, with and without a plane
    default: return format;
    }
}

static ImageFrame *new_frame(const ImageFrame *like, int32_t width, int32_t height)
{
    auto *frame = (ImageFrame *)Heap_Alloc((int64_t)sizeof(ImageFrame));
    if (!frame)
        return nullptr;
    Mem_Set(frame, 0, (int32_t)sizeof *frame);
    frame->table = like->table;
    frame->delay = -1;
    if (!ImageFrame_SetFormat(frame, strip_format(like->format)) || !ImageFrame_SetSize(frame, width, height) ||
        !ImageFrame_AllocPixels(frame)) {
        Skin_FreeFrame(frame);
        return nullptr;
    }
    frame->flags |= IMAGE_FRAME_COMPLETE;
    frame->rows_complete = height;
    return frame;
}

// The three source rectangles of one row (vertical) or column of the nine
// parts: piece 0 the first row, 1 the middle, 2 the last.
static void piece_parts(const SkinImage &skin, int vertical, int32_t piece, Rect parts[3])
{
    int32_t xs[4] = {0, skin.x1, skin.x2, skin.width}, ys[4] = {0, skin.y1, skin.y2, skin.height};
    for (int32_t k = 0; k < 3; k++) {
        int32_t column = vertical ? k : piece, row = vertical ? piece : k;
        parts[k] = {xs[column], ys[row], xs[column + 1] - xs[column], ys[row + 1] - ys[row]};
    }
}

// Builds the strip of a piece at the bar's thickness: the three parts one
// after the other across the bar, the middle one repeated to fill it.
static ImageFrame *build_strip(const SkinImage &skin, int vertical, int32_t piece, int32_t cross)
{
    Rect parts[3];
    piece_parts(skin, vertical, piece, parts);
    int32_t along = piece == BAR_STRIP_MIDDLE ? BAR_STRIP_MIDDLE_LENGTH
                                              : (vertical ? parts[0].height : parts[0].width);
    int32_t first = vertical ? parts[0].width : parts[0].height;
    int32_t last = vertical ? parts[2].width : parts[2].height;
    if (along < 1 || cross < 1)
        return nullptr;
    first = first < cross ? first : cross;
    last = last < cross - first ? last : cross - first;
    ImageFrame *frame = vertical ? new_frame(skin.image, cross, along) : new_frame(skin.image, along, cross);
    if (!frame)
        return nullptr;
    int32_t spans[3][2] = {{0, first}, {first, cross - first - last}, {cross - last, last}};
    int ok = 1;
    for (int32_t k = 0; k < 3 && ok; k++) {
        Rect to = vertical ? Rect{spans[k][0], 0, spans[k][1], along} : Rect{0, spans[k][0], along, spans[k][1]};
        ok = Skin_TileIntoFrame(skin.image, frame, &to, &parts[k]);
    }
    if (!ok) {
        Skin_FreeFrame(frame);
        return nullptr;
    }
    return frame;
}

// The strip from the image's variants, built and kept on first use.
static ImageFrame *strip_of(HeapHandle item, const SkinImage &skin, int vertical, int32_t piece, int32_t cross)
{
    const int32_t words[4] = {piece, vertical, cross, 0};
    if (ImageFrame *found = SkinImage_FindVariant(item, SKIN_VARIANT_STRIP, words))
        return found;
    ImageFrame *frame = build_strip(skin, vertical, piece, cross);
    if (frame && !SkinImage_AddVariant(item, frame, SKIN_VARIANT_STRIP, words)) {
        Skin_FreeFrame(frame);
        return nullptr;
    }
    return frame;
}

struct SkinPainter {
    DisplayRecord *display;
    WidgetHandle view;
    DisplayGc gc;
    int vertical;

    void image(ImageFrame *frame, Rect r) const
    {
        if (frame && r.width > 0 && r.height > 0)
            display->draw_image(view, gc, frame, &r, 0, 0);
    }
    // A piece of `length` along the bar from `at` (track coordinates given
    // as the rectangle's own start) drawn from the item.
    void piece(HeapHandle item, Rect r) const
    {
        if (!item || r.width < 1 || r.height < 1)
            return;
        SkinImage skin = *(SkinImage *)Heap_Lock(item);
        Heap_Unlock(item);
        int32_t cross = vertical ? r.width : r.height, length = vertical ? r.height : r.width;
        ImageFrame *strips[3] = {};
        if (skin.mode == SKIN_MODE_NINE_PARTS)
            for (int32_t k = 0; k < 3; k++)
                strips[k] = strip_of(item, skin, vertical, k, cross);
        if (!strips[BAR_STRIP_MIDDLE]) {
            image(skin.image, r);
            return;
        }
        int32_t head = vertical ? skin.y1 : skin.x1;
        int32_t tail = vertical ? skin.height - skin.y2 : skin.width - skin.x2;
        head = strips[BAR_STRIP_START] ? (head < length ? head : length) : 0;
        tail = strips[BAR_STRIP_END] ? (tail < length - head ? tail : length - head) : 0;
        image(strips[BAR_STRIP_START], along(r, 0, head));
        image(strips[BAR_STRIP_END], along(r, length - tail, tail));
        Rect middle = along(r, head, length - head - tail);
        if (middle.width > 0 && middle.height > 0)
            display->draw_image_tiled(view, gc, strips[BAR_STRIP_MIDDLE], &middle, 0, 0, 1, 1);
    }
    // The part of r from offset `from`, `length` long, along the bar.
    Rect along(Rect r, int32_t from, int32_t length) const
    {
        return vertical ? Rect{r.x, r.y + from, r.width, length} : Rect{r.x + from, r.y, length, r.height};
    }
    void fill(Rect r, uint32_t colour) const
    {
        if (r.width > 0 && r.height > 0)
            display->fill_rect(view, gc, &r, colour);
    }
};

// Start and end cap lengths of the track image (0 without one).
static void cap_lengths(HeapHandle item, int vertical, int32_t *start_cap, int32_t *end_cap)
{
    *start_cap = *end_cap = 0;
    if (!item)
        return;
    SkinImage skin = *(SkinImage *)Heap_Lock(item);
    Heap_Unlock(item);
    if (skin.mode != SKIN_MODE_NINE_PARTS)
        return;
    *start_cap = vertical ? skin.y1 : skin.x1;
    *end_cap = vertical ? skin.height - skin.y2 : skin.width - skin.x2;
}

void ScrollBarSkin_Paint(WidgetHandle bar, DisplayRecord *display, WidgetHandle view, DisplayGc gc,
                         const ScrollBarData *d, const ScrollBarGeometry *g)
{
    Widget w = Widget_Header(bar);
    WidgetSystem *system = *w.owner->system_slot;
    int vertical = (d->flags & SCROLL_BAR_VERTICAL) != 0;
    int32_t state = (w.flags & WIDGET_DISABLED) ? SKIN_STATE_DISABLED : SKIN_STATE_NORMAL;
    auto find = [&](int32_t index) {
        return WidgetSystem_FindSkinImage(system, w.widget_class, state, index, d->thickness);
    };
    SkinPainter p = {display, view, gc, vertical};
    if (vertical && (d->flags & SCROLL_BAR_CORNER)) {
        if (HeapHandle corner = find(BAR_IMAGE_CORNER))
            p.piece(corner, g->corner);
        else
            p.fill(g->corner, d->colours[BAR_COLOUR_SKIN_CORNER]);
    }
    p.piece(find(vertical ? BAR_IMAGE_UP : BAR_IMAGE_LEFT), g->first_arrow);
    p.piece(find(vertical ? BAR_IMAGE_DOWN : BAR_IMAGE_RIGHT), g->second_arrow);

    HeapHandle track = find(vertical ? BAR_IMAGE_VERTICAL_TRACK : BAR_IMAGE_HORIZONTAL_TRACK);
    auto draw_track = [&](Rect r) {
        if (track)
            p.piece(track, r);
        else
            p.fill(r, d->colours[BAR_COLOUR_TRACK]);
    };
    int32_t length = vertical ? g->track.height : g->track.width;
    int32_t start, size;
    if (!ScrollBar_Thumb(d, length, &start, &size)) {
        draw_track(g->track);
        return;
    }
    // The track runs under the thumb's ends, so that rounded thumb caps
    // show the track behind them.
    int32_t start_cap, end_cap;
    cap_lengths(track, vertical, &start_cap, &end_cap);
    if (size <= start_cap || size <= end_cap) {
        draw_track(g->track);
    } else {
        if (start > 0)
            draw_track(p.along(g->track, 0, start + end_cap));
        int32_t resume = start + size - start_cap;
        if (start + size < length)
            draw_track(p.along(g->track, resume, length - resume));
    }
    p.piece(find(vertical ? BAR_IMAGE_VERTICAL_THUMB : BAR_IMAGE_HORIZONTAL_THUMB), p.along(g->track, start, size));
}
