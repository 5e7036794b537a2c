// raster_display.cpp: the recording display drawing into a raster surface.
#include "support/raster_display.h"

#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/css_names.h"
#include "engine/base/handle_heap.h"
#include "engine/base/text_scan.h"

namespace {

// The display slots are plain functions without a pointer to their owner, so they find the surface
// through this variable. That is why only one raster display can exist at a time.
RasterDisplay *current = nullptr;
DisplayRecord logged;   // the recording display's own slots, called first

PixelRect pixel_rect(const Rect *r) { return {r->x, r->y, r->width, r->height}; }


void fill(const Rect *r, uint32_t colour)
{
    PixelRect p = pixel_rect(r);
    // A colour is painted only when its top byte is zero: 0x00ff0000 fills, 0xff000000 draws
    // nothing. Empty rectangles are skipped as well.
    if ((colour >> 24) == 0 && p.w > 0 && p.h > 0)
        RasterSurface_FillRect(current->surface, &p, colour, 0);
}

// Each character but the space a square of the font's size, in a row
// from the run's corner.
void draw_text(DisplayView view, DisplayGc gc, DisplayFont font, const char *text, int32_t length, uint32_t charset,
               int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, uint32_t style)
{
    // As in the other slots, the log entry comes first, so operations that draw nothing are still
    // recorded.
    logged.draw_text(view, gc, font, text, length, charset, x, y, width, height, colour, style);
    int32_t s = BoxFont_Size(font);
    if (s <= 0 || length <= 0 || (colour >> 24) != 0)
        return;
    // Kept in 64 bits so that a long run cannot overflow; squares that do not fit 32-bit
    // coordinates are skipped below while the position keeps advancing.
    int64_t left = x;
    for (int32_t i = 0; i < length;) {
        int32_t n = Charset_CharLength(text + i, length - i, (CharsetId)charset);
        if (n <= 0)
            n = 1;  // a malformed byte still takes one advance
        if (!(n == 1 && text[i] == ' ') && left >= INT32_MIN && left + s <= INT32_MAX) {
            Rect square = {(int32_t)left, y, s, s};
            fill(&square, colour);
        }
        // Spaces advance too, and a multi-byte character advances once. With size 10 at x 5, "a b"
        // gives squares at 5 and 25.
        left += s;
        i += n;
    }
}

void install()
{
    DisplayRecord &r = current->record;
    // The copy has to come before the assignments. Taken later, logged would hold the drawing
    // slots and each would call itself without end.
    logged = r;
    r.begin_paint = [](DisplayView view, const Rect *rect) {
        DisplayGc gc = logged.begin_paint(view, rect);
        PixelRect all = {0, 0, current->width, current->height};
        // Each paint starts with the whole surface as its clip, so none is carried over from the
        // paint before.
        RasterSurface_SetClip(current->surface, &all);
        return gc;
    };
    r.draw_text = draw_text;
    r.fill_rect = [](DisplayView view, DisplayGc gc, const Rect *rect, uint32_t colour) {
        logged.fill_rect(view, gc, rect, colour);
        fill(rect, colour);
    };
    r.draw_border = [](DisplayView view, DisplayGc gc, const Rect *outer, const Rect *inner, const uint32_t *colours,
                       uint32_t style) {
        logged.draw_border(view, gc, outer, inner, colours, style);
        PixelRect o = pixel_rect(outer), i = pixel_rect(inner);
        RasterSurface_DrawBorder(current->surface, &o, &i, colours);
    };
    r.draw_image = [](DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination, int32_t source_x,
                      int32_t source_y) {
        logged.draw_image(view, gc, frame, destination, source_x, source_y);
        if (!frame)
            return;
        // The source rectangle takes the destination's size, so the image is copied without
        // scaling.
        PixelRect src = {source_x, source_y, destination->width, destination->height};
        RasterSurface_DrawFrame(current->surface, destination->x, destination->y, frame, &src);
    };
    r.draw_image_tiled = [](DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                            int32_t origin_x, int32_t origin_y, int32_t repeat_x, int32_t repeat_y) {
        logged.draw_image_tiled(view, gc, frame, destination, origin_x, origin_y, repeat_x, repeat_y);
        if (!frame || frame->width <= 0 || frame->height <= 0 || destination->width <= 0 ||
            destination->height <= 0)
            return;
        // Tiles from the origin (relative to the destination's corner),
        // clipped to the destination; without repeat only the one tile.
        PixelRect saved;
        // Kept to be put back after the tiles, since the clip is narrowed to the destination while
        // they are drawn.
        RasterSurface_GetClip(current->surface, &saved);
        PixelRect d = pixel_rect(destination);
        // The visible area is the overlap of clip and destination, worked out in 64 bits because a
        // corner plus a size may pass the 32-bit range.
        int64_t cx0 = saved.x > d.x ? saved.x : d.x, cy0 = saved.y > d.y ? saved.y : d.y;
        int64_t cx1 = (int64_t)saved.x + saved.w, cy1 = (int64_t)saved.y + saved.h;
        if ((int64_t)d.x + d.w < cx1)
            cx1 = (int64_t)d.x + d.w;
        if ((int64_t)d.y + d.h < cy1)
            cy1 = (int64_t)d.y + d.h;
        // Nothing is visible, and the surface's clip has not been changed yet, so there is nothing
        // to restore.
        if (cx1 <= cx0 || cy1 <= cy0)
            return;
        PixelRect clip = {(int32_t)cx0, (int32_t)cy0, (int32_t)(cx1 - cx0), (int32_t)(cy1 - cy0)};
        RasterSurface_SetClip(current->surface, &clip);
        int64_t fw = frame->width, fh = frame->height;
        int64_t x0 = (int64_t)d.x + origin_x, y0 = (int64_t)d.y + origin_y;
        // Moves the first tile by whole widths until it starts at or less than one width before
        // the visible edge, from either side. With the edge at 10 and width 10, a start of 35 goes
        // back 3 tiles to 5, and a start of -27 goes forward 3 tiles to 3. Division truncates
        // toward zero, so only a positive remainder needs the extra tile.
        if (repeat_x)
            x0 -= ((x0 - cx0) / fw + ((x0 - cx0) % fw > 0)) * fw;
        if (repeat_y)
            y0 -= ((y0 - cy0) / fh + ((y0 - cy0) % fh > 0)) * fh;
        PixelRect src = {0, 0, frame->width, frame->height};
        for (int64_t ty = y0; ty < cy1; ty += fh) {
            for (int64_t tx = x0; tx < cx1; tx += fw) {
                // Without repeat the single tile keeps its origin and may lie wholly before the
                // visible area, so it is tested before drawing.
                if (tx + fw > cx0 && ty + fh > cy0)
                    RasterSurface_DrawFrame(current->surface, (int32_t)tx, (int32_t)ty, frame, &src);
                if (!repeat_x)
                    break;
            }
            if (!repeat_y)
                break;
        }
        RasterSurface_SetClip(current->surface, &saved);
    };
    r.draw_bullet = [](DisplayView view, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *rect,
                       uint32_t colour) {
        logged.draw_bullet(view, gc, font, keyword, rect, colour);
        PixelRect p = pixel_rect(rect);
        if ((colour >> 24) != 0 || p.w <= 0 || p.h <= 0)
            return;
        // Only the circle is drawn as an outline; every other keyword gets the filled rectangle.
        if (keyword == CSS_KW_CIRCLE)
            RasterSurface_FrameRect(current->surface, &p, colour, 1);
        else
            RasterSurface_FillRect(current->surface, &p, colour, 0);
    };
    r.draw_focus_rect = [](DisplayView view, DisplayGc gc, const Rect *rect, int32_t thickness) {
        logged.draw_focus_rect(view, gc, rect, thickness);
        PixelRect p = pixel_rect(rect);
        if (thickness > 0)
            RasterSurface_FrameRect(current->surface, &p, 0, thickness);
    };
    r.get_clip = [](DisplayView view, DisplayGc gc, Rect *clip) {
        logged.get_clip(view, gc, clip);
        PixelRect p;
        // The surface's clip overwrites whatever the recording slot put in *clip, so callers see
        // the clip that drawing really uses.
        RasterSurface_GetClip(current->surface, &p);
        *clip = {p.x, p.y, p.w, p.h};
    };
    r.set_clip = [](DisplayView view, DisplayGc gc, const Rect *clip) {
        logged.set_clip(view, gc, clip);
        // The display clips to the part of the rectangle on the surface.
        Rect all = {0, 0, current->width, current->height}, part = {0, 0, 0, 0};
        // The log above has the rectangle as asked for; only the surface gets the reduced one. A
        // rectangle wholly outside leaves an empty clip.
        Rect_Intersect(clip, &all, &part);
        PixelRect p = pixel_rect(&part);
        RasterSurface_SetClip(current->surface, &p);
        return 1;
    };
}

}  // namespace

// record and log refer into recording, which is declared before them and so is constructed first.
RasterDisplay::RasterDisplay(int32_t w, int32_t h, int32_t format, uint32_t background)
    : record(recording.record), log(recording.log), width(w), height(h)
{
    // Set before install(), which reads the record through it.
    current = this;
    recording.view_width = w;
    recording.view_height = h;
    // surface stays null when the table or the surface cannot be made; Pixel then answers as for a
    // point outside.
    if (BlitTable_Init(&table, RASTER_TABLE_CONSTANT, format))
        surface = RasterSurface_Create(&table, w, h, w, h);
    if (surface) {
        PixelRect all = {0, 0, w, h};
        // The clip is opened to the full size first, so the background reaches every pixel.
        RasterSurface_SetClip(surface, &all);
        RasterSurface_FillRect(surface, &all, background, 0);
    }
    install();
}

RasterDisplay::~RasterDisplay()
{
    if (surface)
        RasterSurface_Free(surface);
    current = nullptr;
}

uint32_t RasterDisplay::Pixel(int32_t x, int32_t y) const
{
    // The answer for a missing pixel has a nonzero top byte, which no real pixel has, so the two
    // cannot be confused.
    if (!surface || x < 0 || y < 0 || x >= width || y >= height)
        return 0xff000000u;
    RasterSurface *s = (RasterSurface *)surface->block;
    const uint8_t *b = (const uint8_t *)Heap_Lock(s->buffer);
    // Widened to size_t before multiplying, so the offset of a low row is not computed in 32 bits.
    const uint8_t *p = b + (size_t)y * s->row_bytes + (size_t)x * s->bytes_per_pixel;
    uint32_t v;
    if (s->bytes_per_pixel == 2) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        uint32_t r5 = w >> 11, g6 = (w >> 5) & 0x3f, b5 = w & 0x1f;
        // The top bits of each channel are repeated in its low bits, so full intensity stays full:
        // red 31 becomes 248 | 7 = 255, and red 16 becomes 128 | 4 = 132.
        v = ((r5 << 3 | r5 >> 2) << 16) | ((g6 << 2 | g6 >> 4) << 8) | (b5 << 3 | b5 >> 2);
    } else {
        std::memcpy(&v, p, 4);
        // Drops the fourth byte, so 32-bit and 16-bit surfaces both answer in the form 0x00RRGGBB.
        v &= 0xffffff;
    }
    Heap_Unlock(s->buffer);
    return v;
}

std::vector<uint32_t> RasterDisplay::Pixels() const
{
    std::vector<uint32_t> out;
    out.reserve((size_t)width * height);
    // The pixel at x, y ends up at index y * width + x. Without a surface the list still has its
    // full size.
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            out.push_back(Pixel(x, y));
    return out;
}
