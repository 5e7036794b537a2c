// raster_surface.cpp: surfaces and their fills, outlines, mitred borders
// and frame blits, in 32-bit and 16-bit 5:6:5 pixels.
#include "engine/image/raster_surface.h"

#include <algorithm>
#include <cstring>

namespace {

// Draws into a pixel buffer held behind a heap handle, scaling the callers' logical coordinates to
// pixels. BlitTable_Init fills in the operations for one format, and RasterSurface_Create makes a
// record that keeps a pointer to that table, so the table has to outlive its surfaces. Fills,
// outlines and borders all end in Fill, which applies the pixel clip, while
// RasterSurface_DrawFrame clips and copies by itself. RasterSurface_SetClip works out the pixel
// clip from the logical size, so a new logical size has to be stored before the clip is set. The
// buffer is locked just while pixels are written or the host's hook runs.
void DoNothing() {}

// Reads the record straight through the handle without locking it, so the pointer holds just as
// long as the block stays where it is.
RasterSurface *Rec(HeapHandle s) { return (RasterSurface *)s->block; }

// Division truncates toward zero, so a negative value moves up: -5 at 1 pixel to 2 logical units
// gives -2. The logical size must not be 0, and the callers test it first.
int64_t Down(int64_t v, int64_t pixels, int64_t logical) { return v * pixels / logical; }

// Scales up with the ratio taken to three decimals, rounding up.
int64_t Up(int64_t v, int64_t pixels, int64_t logical)
{
    // The ratio is cut to thousandths before multiplying: 320 pixels over 240 logical units give
    // 1333, so 14 becomes 18662 and then 19, where Down gives 18.
    int64_t n = v * (pixels * 1000 / logical);
    // Adding 999 rounds a positive value up. A negative one needs no such help, because truncation
    // toward zero already rounds it up.
    return n >= 0 ? (n + 999) / 1000 : n / 1000;
}

PixelRect Intersect(PixelRect a, const PixelRect &b)
{
    // Edges are added in 64 bits so that x + w cannot overflow. Rectangles that merely touch give
    // the all-zero rectangle, which callers recognise by its width and height.
    int64_t x0 = a.x > b.x ? a.x : b.x, y0 = a.y > b.y ? a.y : b.y;
    int64_t x1 = (int64_t)a.x + a.w, y1 = (int64_t)a.y + a.h;
    int64_t bx1 = (int64_t)b.x + b.w, by1 = (int64_t)b.y + b.h;
    if (bx1 < x1) x1 = bx1;
    if (by1 < y1) y1 = by1;
    if (x1 <= x0 || y1 <= y0)
        return PixelRect{0, 0, 0, 0};
    return PixelRect{(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
}

// Fills the pixel rectangle p, inside the clip and the buffer.
void Fill(RasterSurface *s, PixelRect p, uint32_t c)
{
    // Top byte 255 is the "draw nothing" colour. Any other top byte is written over the old pixel
    // without blending, and a 16-bit surface drops it.
    if (c >> 24 == 255)
        return;
    p = Intersect(p, s->pixel_clip);
    // The buffer bounds are applied as well as the clip, so the row arithmetic below stays inside
    // the buffer whatever rectangle came in.
    p = Intersect(p, PixelRect{0, 0, s->pixel_width, s->pixel_height});
    if (p.w <= 0 || p.h <= 0)
        return;
    uint8_t *buf = (uint8_t *)Heap_Lock(s->buffer);
    for (int64_t y = p.y; y < (int64_t)p.y + p.h; y++) {
        uint8_t *row = buf + y * s->row_bytes + (int64_t)p.x * s->bytes_per_pixel;
        if (s->bytes_per_pixel == 2) {
            // Keeps the top 5, 6 and 5 bits of red, green and blue: 0x00ff8000 gives 31, 32 and 0,
            // which pack to 0xfc00.
            uint16_t v = (uint16_t)(((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31));
            for (int32_t x = 0; x < p.w; x++)
                memcpy(row + 2 * x, &v, 2);
        } else if (c == 0) {
            memset(row, 0, (size_t)p.w * 4);
        } else {
            for (int32_t x = 0; x < p.w; x++)
                memcpy(row + 4 * x, &c, 4);
        }
    }
    Heap_Unlock(s->buffer);
}

// A rectangle in 64-bit pixel coordinates (a border's corners may lie far
// outside the surface).
struct WideRect {
    int64_t x, y, w, h;
};

// The part of r inside the buffer, as a pixel rectangle.
PixelRect InBuffer(const RasterSurface *s, int64_t x, int64_t y, int64_t w, int64_t h)
{
    // Clipping is done in 64 bits before the casts, so a corner far outside the surface cannot
    // wrap round into it when narrowed to 32 bits.
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(x + w, s->pixel_width), y1 = std::min<int64_t>(y + h, s->pixel_height);
    if (x1 <= x0 || y1 <= y0)
        return PixelRect{0, 0, 0, 0};
    return PixelRect{(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
}

// A right triangle in t of one of four orientations, drawn as row spans
// clipped to the clip rectangle; only the rows inside the clip and the
// buffer are visited.
void Triangle(RasterSurface *s, const WideRect &t, int orientation, uint32_t c)
{
    if (t.w <= 0 || t.h <= 0)
        return;
    // The slope is the change in span width per row, in thousandths of a pixel, and the 500 added
    // below rounds to the nearest pixel. A triangle 2 wide and 3 high has slope 666, so k * slope
    // gives 0, 1 and 1 for its rows.
    const int64_t w = t.w, slope = w * 1000 / t.h;
    const PixelRect visible = Intersect(s->pixel_clip, PixelRect{0, 0, s->pixel_width, s->pixel_height});
    // Row numbers count from the triangle's own top, so clipping away the first rows does not
    // shift the slanted edge. An empty visible rectangle leaves no rows, since first is then not
    // below end.
    const int64_t first = std::max<int64_t>(0, visible.y - t.y);
    const int64_t end = std::min<int64_t>(t.h, (int64_t)visible.y + visible.h - t.y);
    for (int64_t k = first; k < end; k++) {
        int64_t b = 0, e = w;
        // The right angle sits at the top left for 0, top right for 1, bottom right for 2 and
        // bottom left for 3. Orientations 0 and 2 split each row at the same column, as do 1 and
        // 3, so two such triangles over one rectangle cover it without gap or overlap. Change the
        // rounding of one and its partner must change too.
        switch (orientation) {
        case 0: e = k == 0 ? w : (w * 1000 - k * slope + 500) / 1000; break;
        case 1: b = (k * slope + 500) / 1000; break;
        case 2: b = (w * 1000 - k * slope + 500) / 1000; break;
        default: e = (k * slope + 500) / 1000; break;
        }
        if (e > b)
            Fill(s, InBuffer(s, t.x + b, t.y + k, e - b, 1), c);
    }
}

bool Drawn16(int32_t format, bool opaque, uint16_t v, const uint8_t *plane)
{
    // Decides whether a source pixel replaces the one on the surface. The opaque flag overrides
    // each key; otherwise a set top bit hides a pixel in the keyed format, plane value 255 hides
    // it in the plane format, and a clear 0x20 bit hides it in the last one. A missing plane hides
    // nothing.
    switch (format) {
    case PIXEL_RGB565: return true;
    case PIXEL_RGB555_KEYED: return opaque || !(v & 0x8000);
    case PIXEL_RGB565_PLANE: return opaque || !plane || *plane != 255;
    default: return opaque || (v & 0x20);  // PIXEL_RGB555_BIT5
    }
}

}  // namespace

int BlitTable_Init(BlitTable *t, int32_t constant, int32_t format)
{
    (void)constant;  // the caller passes the table constant; nothing reads it
    t->constant = RASTER_TABLE_CONSTANT;
    t->format = format;
    t->host_draw_hook = nullptr;
    // On this return the function pointers have not been set, so a caller must check the result
    // before using the table. The hook is null after either outcome and has to be installed after
    // this call.
    if (format != PIXEL_RGB32 && format != PIXEL_RGB32_KEYED && format != PIXEL_RGB565)
        return 0;
    t->create = RasterSurface_Create;
    t->free = RasterSurface_Free;
    t->set_logical_size = RasterSurface_SetLogicalSize;
    t->get_logical_size = RasterSurface_GetLogicalSize;
    t->get_pixel_size = RasterSurface_GetPixelSize;
    t->fill_rect = RasterSurface_FillRect;
    t->reserved9 = DoNothing;
    t->draw_frame = RasterSurface_DrawFrame;
    t->reserved11 = DoNothing;
    t->frame_rect = RasterSurface_FrameRect;
    t->draw_border = RasterSurface_DrawBorder;
    t->set_clip = RasterSurface_SetClip;
    t->get_clip = RasterSurface_GetClip;
    t->host_draw = RasterSurface_HostDraw;
    return 1;
}

HeapHandle RasterSurface_Create(BlitTable *table, int32_t lw, int32_t lh, int32_t pw, int32_t ph)
{
    const int32_t f = table->format;
    const int32_t bpp = f >= PIXEL_RGB32 && f <= PIXEL_RGB32_PLANE      ? 4
                        : f >= PIXEL_RGB565 && f <= PIXEL_RGB444_PLANE ? 2
                        : f >= PIXEL_RGB332 && f <= PIXEL_PLANE_19     ? 1
                                                                       : 0;
    if (bpp == 0 || pw <= 0 || ph <= 0 || lw < 0 || lh < 0)
        return nullptr;
    const int64_t row_bytes = (int64_t)bpp * pw, size = row_bytes * ph;
    // The size is checked before anything is allocated. A heap budget of 0 or less sets no limit
    // here.
    if (size > PIXEL_MAX_BLOCK_BYTES || (HeapLimit.budget > 0 && size > HeapLimit.budget))
        return nullptr;
    HeapHandle h = Heap_AllocHandle(sizeof(RasterSurface), 1);
    if (!h)
        return nullptr;
    HeapHandle buffer = Heap_AllocHandle(size, 0);
    if (!buffer) {
        // The record already exists at this point and has no owner yet, so it is released here
        // when the buffer cannot be had.
        Heap_FreeHandleAndBlock(h);
        return nullptr;
    }
    RasterSurface *s = Rec(h);
    s->table = table;
    s->format = f;
    s->bytes_per_pixel = bpp;
    s->row_bytes = (int32_t)row_bytes;
    s->rows = ph;
    s->logical_width = lw;
    s->logical_height = lh;
    s->pixel_width = pw;
    s->pixel_height = ph;
    // With the clip covering the whole pixel area, drawing reaches all of the buffer until a clip
    // or logical size is set.
    s->pixel_clip = s->logical_clip = PixelRect{0, 0, pw, ph};
    s->buffer_count = 1;
    s->buffer = buffer;
    return h;
}

void RasterSurface_Free(HeapHandle surface)
{
    if (!surface)
        return;
    // The buffer goes first because its handle is stored in the record that the next call frees.
    Heap_FreeHandleAndBlock(Rec(surface)->buffer);
    Heap_FreeHandleAndBlock(surface);
}

void RasterSurface_SetLogicalSize(HeapHandle surface, int32_t width, int32_t height)
{
    RasterSurface *s = Rec(surface);
    // Both sizes are stored before the clip is set, because RasterSurface_SetClip scales by them.
    // The buffer keeps its pixels and size, but any earlier clip is replaced by the full logical
    // area.
    s->logical_width = width;
    s->logical_height = height;
    PixelRect all = {0, 0, width, height};
    RasterSurface_SetClip(surface, &all);
}

void RasterSurface_GetLogicalSize(HeapHandle surface, int32_t *width, int32_t *height)
{
    if (width) *width = Rec(surface)->logical_width;
    if (height) *height = Rec(surface)->logical_height;
}

void RasterSurface_GetPixelSize(HeapHandle surface, int32_t *width, int32_t *height)
{
    if (width) *width = Rec(surface)->pixel_width;
    if (height) *height = Rec(surface)->pixel_height;
}

void RasterSurface_SetClip(HeapHandle surface, const PixelRect *r)
{
    RasterSurface *s = Rec(surface);
    // The caller's rectangle is kept as given, so RasterSurface_GetClip returns it without
    // rounding, even when the pixel clip below comes out empty.
    s->logical_clip = *r;
    const int64_t LW = s->logical_width, LH = s->logical_height;
    if (LW <= 0 || LH <= 0) {
        // Without a usable logical size there is nothing to scale by; an empty clip makes later
        // drawing do nothing.
        s->pixel_clip = PixelRect{0, 0, 0, 0};
        return;
    }
    const int64_t PW = s->pixel_width, PH = s->pixel_height;
    // Near edges scale down and far edges up, so a pixel partly covered by the clip stays
    // drawable. With 320 pixels over 240 logical units, x 10 and width 4 become pixels 13 up to
    // 19.
    int64_t x0 = Down(r->x, PW, LW), y0 = Down(r->y, PH, LH);
    int64_t x1 = Up((int64_t)r->x + r->w, PW, LW), y1 = Up((int64_t)r->y + r->h, PH, LH);
    // The clip is in pixels, so it is bounded by the pixel area.
    PixelRect clip = {0, 0, 0, 0};
    // The overlap test uses the 64-bit edges, so the values are narrowed only once they are known
    // to meet the pixel area.
    if (x1 > x0 && y1 > y0 && x0 < PW && y0 < PH && x1 > 0 && y1 > 0)
        clip = Intersect(PixelRect{(int32_t)(x0 < 0 ? 0 : x0), (int32_t)(y0 < 0 ? 0 : y0),
                                   (int32_t)((x1 > PW ? PW : x1) - (x0 < 0 ? 0 : x0)),
                                   (int32_t)((y1 > PH ? PH : y1) - (y0 < 0 ? 0 : y0))},
                         PixelRect{0, 0, (int32_t)PW, (int32_t)PH});
    s->pixel_clip = clip;
}

void RasterSurface_GetClip(HeapHandle surface, PixelRect *r) { *r = Rec(surface)->logical_clip; }

void RasterSurface_FillRect(HeapHandle surface, const PixelRect *r, uint32_t colour, int32_t mode)
{
    RasterSurface *s = Rec(surface);
    const int64_t LW = s->logical_width, LH = s->logical_height, PW = s->pixel_width,
                  PH = s->pixel_height;
    if (LW <= 0 || LH <= 0 || (mode != 0 && mode != 1))
        return;
    int64_t x0 = Down(r->x, PW, LW), y0 = Down(r->y, PH, LH), x1, y1;
    // With 320 pixels over 240 logical units, x 10 and width 4 run from pixel 13 to 18 in mode 0
    // and to 19 in mode 1. In mode 0 a neighbour starting at 14 begins at pixel 18, so the two
    // meet without overlap.
    if (mode == 0) {
        x1 = Down((int64_t)r->x + r->w, PW, LW);
        y1 = Down((int64_t)r->y + r->h, PH, LH);
    } else {
        x1 = Up((int64_t)r->x + r->w, PW, LW);
        y1 = Up((int64_t)r->y + r->h, PH, LH);
    }
    if (x1 > x0 && y1 > y0)
        Fill(s, PixelRect{(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)}, colour);
}

void RasterSurface_FrameRect(HeapHandle surface, const PixelRect *r, uint32_t colour, int32_t width)
{
    RasterSurface *s = Rec(surface);
    const int64_t LW = s->logical_width, LH = s->logical_height, PW = s->pixel_width,
                  PH = s->pixel_height;
    if (LW <= 0 || LH <= 0)
        return;
    int32_t x0 = (int32_t)Down(r->x, PW, LW), y0 = (int32_t)Down(r->y, PH, LH);
    int32_t x1 = (int32_t)Up((int64_t)r->x + r->w, PW, LW), y1 = (int32_t)Up((int64_t)r->y + r->h, PH, LH);
    // The line width is scaled down separately for each axis and may reach 0: width 1 on a surface
    // with half as many pixels as logical units draws nothing.
    int32_t nx = (int32_t)Down(width, PW, LW), ny = (int32_t)Down(width, PH, LH);
    // The outline lies outside the rectangle. The top and bottom strips take in the corners and
    // the side strips run between them, so no pixel is filled twice. At 2 pixels a unit, x 10,
    // width 5 and line width 1 give a top strip from pixel 18, 14 wide.
    Fill(s, PixelRect{x0 - nx, y0 - ny, x1 - x0 + 2 * nx, ny}, colour);
    Fill(s, PixelRect{x0 - nx, y1, x1 - x0 + 2 * nx, ny}, colour);
    Fill(s, PixelRect{x0 - nx, y0, nx, y1 - y0}, colour);
    Fill(s, PixelRect{x1, y0, nx, y1 - y0}, colour);
}

namespace {

// One side of a border: the band from `across0` to `across1` (rows for a
// horizontal side, columns for a vertical one) and, along it, the corner
// triangle from along[0] to along[1] (orientation first_corner), the
// rectangle to along[2] and the corner triangle to along[3].
void border_side(RasterSurface *s, bool horizontal, int64_t across0, int64_t across1, const int64_t (&along)[4],
                 int first_corner, int last_corner, uint32_t c)
{
    // Turns a stretch along the side into a rectangle, swapping the axes for vertical sides. Width
    // or height may come out negative when the inner edge lies beyond the outer one; such pieces
    // are skipped.
    auto piece = [&](int64_t from, int64_t to) {
        return horizontal ? WideRect{from, across0, to - from, across1 - across0}
                          : WideRect{across0, from, across1 - across0, to - from};
    };
    Triangle(s, piece(along[0], along[1]), first_corner, c);
    WideRect middle = piece(along[1], along[2]);
    if (middle.w > 0 && middle.h > 0)
        Fill(s, InBuffer(s, middle.x, middle.y, middle.w, middle.h), c);
    Triangle(s, piece(along[2], along[3]), last_corner, c);
}

}  // namespace

void RasterSurface_DrawBorder(HeapHandle surface, const PixelRect *o, const PixelRect *in,
                              const uint32_t colours[4])
{
    RasterSurface *s = Rec(surface);
    const int64_t LW = s->logical_width, LH = s->logical_height, PW = s->pixel_width,
                  PH = s->pixel_height;
    if (LW <= 0 || LH <= 0)
        return;
    // Left and top edges round up on 16-bit surfaces; every other edge down.
    const bool up = s->bytes_per_pixel == 2;
    auto left = [&](int64_t v) { return up ? Up(v, PW, LW) : Down(v, PW, LW); };
    auto top = [&](int64_t v) { return up ? Up(v, PH, LH) : Down(v, PH, LH); };
    auto right = [&](int64_t v) { return Down(v, PW, LW); };
    auto bottom = [&](int64_t v) { return Down(v, PH, LH); };
    const int64_t ox0 = left(o->x), oy0 = top(o->y), ox1 = right((int64_t)o->x + o->w),
                  oy1 = bottom((int64_t)o->y + o->h);
    const int64_t ix0 = left(in->x), iy0 = top(in->y), ix1 = right((int64_t)in->x + in->w),
                  iy1 = bottom((int64_t)in->y + in->h);
    // Each side: the band between its outer and inner edge, along it the
    // corner triangles and the rectangle between them.
    border_side(s, true, oy0, iy0, {ox0, ix0, ix1, ox1}, 1, 0, colours[0]);   // top
    border_side(s, true, iy1, oy1, {ox0, ix0, ix1, ox1}, 2, 3, colours[2]);   // bottom
    border_side(s, false, ox0, ix0, {oy0, iy0, iy1, oy1}, 3, 0, colours[3]);  // left
    border_side(s, false, ix1, ox1, {oy0, iy0, iy1, oy1}, 2, 1, colours[1]);  // right
}

void RasterSurface_DrawFrame(HeapHandle surface, int32_t x, int32_t y, ImageFrame *frame,
                             const PixelRect *src)
{
    RasterSurface *s = Rec(surface);
    const int64_t LW = s->logical_width, LH = s->logical_height, PW = s->pixel_width,
                  PH = s->pixel_height;
    if (LW <= 0 || LH <= 0)
        return;
    // The source rectangle must lie inside the frame.
    if (src->x < 0 || src->y < 0 || src->w <= 0 || src->h <= 0 ||
        (int64_t)src->x + src->w > frame->width || (int64_t)src->y + src->h > frame->height)
        return;
    const int64_t x0 = Down(x, PW, LW), y0 = Down(y, PH, LH);
    const int64_t x1 = Up((int64_t)x + src->w, PW, LW), y1 = Up((int64_t)y + src->h, PH, LH);
    if (x1 <= x0 || y1 <= y0)
        return;
    const PixelRect d = {(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
    // The pixel clip is kept within the buffer by RasterSurface_Create and RasterSurface_SetClip,
    // so this one intersection also keeps the writes below in bounds.
    const PixelRect c = Intersect(d, s->pixel_clip);
    if (c.w <= 0 || c.h <= 0)
        return;
    const int32_t f = frame->format;
    const bool opaque = frame->flags & IMAGE_FRAME_OPAQUE;
    // The format is settled before either lock is taken, so this return leaves nothing to unlock.
    if (s->bytes_per_pixel == 2 ? f != PIXEL_RGB565 && f != PIXEL_RGB555_KEYED && f != PIXEL_RGB565_PLANE &&
                                      f != PIXEL_RGB555_BIT5
                                : f != PIXEL_RGB32 && f != PIXEL_RGB32_KEYED)
        return;
    uint8_t *plane;
    const uint8_t *px = (const uint8_t *)ImageFrame_LockPixels(frame, &plane, nullptr);
    uint8_t *buf = (uint8_t *)Heap_Lock(s->buffer);
    if (px) {
        for (int64_t j = 0; j < c.h; j++) {
            // Rows and columns map alike, truncating: every source row of the
            // rectangle is used and none outside it.
            const int64_t k = c.y - d.y + j;
            const int64_t sy = src->y + k * src->h / d.h;
            const uint8_t *srow = px + sy * frame->row_bytes;
            const uint8_t *prow = plane ? plane + sy * frame->plane_row_bytes : nullptr;
            uint8_t *drow = buf + (int64_t)(c.y + j) * s->row_bytes;
            for (int64_t i = 0; i < c.w; i++) {
                const int64_t m = c.x - d.x + i;
                const int64_t sx = src->x + m * src->w / d.w;
                uint8_t *out = drow + (c.x + i) * s->bytes_per_pixel;
                if (s->bytes_per_pixel == 2) {
                    uint16_t v;
                    memcpy(&v, srow + 2 * sx, 2);
                    if (Drawn16(f, opaque, v, prow ? prow + sx : nullptr))
                        memcpy(out, &v, 2);
                } else {
                    uint32_t v;
                    memcpy(&v, srow + 4 * sx, 4);
                    // Top byte 255 marks a transparent pixel in the keyed format only; a plain
                    // 32-bit frame copies every word.
                    if (f == PIXEL_RGB32 || v >> 24 != 255)
                        memcpy(out, &v, 4);
                }
            }
        }
    }
    // Both unlocks also run when the frame gave no pixels, matching the two locks taken above.
    Heap_Unlock(s->buffer);
    ImageFrame_UnlockPixels(frame);
}

void RasterSurface_HostDraw(HeapHandle surface, PixelFormatTable *table, const intptr_t words[11])
{
    RasterSurface *s = Rec(surface);
    RasterHostDrawHook hook = s->table->host_draw_hook;
    if (!hook)
        return;
    // A temporary frame on the stack describes the surface's own buffer, so what the hook draws
    // lands there without a copy. The frame ends with this call and the hook must not keep its
    // address.
    ImageFrame f;
    memset(&f, 0, sizeof f);
    f.table = table;
    ImageFrame_SetFormat(&f, s->format);
    f.width = s->pixel_width;
    f.height = s->pixel_height;
    f.row_bytes = s->row_bytes;
    f.plane_row_bytes = s->pixel_width;
    // The flags are added to those already in the frame, so anything ImageFrame_SetFormat set
    // stays.
    f.flags |= (uint32_t)IMAGE_STORAGE_POINTER | IMAGE_FRAME_COMPLETE;
    f.rows_complete = s->pixel_height;
    f.delay = -1;
    f.pixels = Heap_Lock(s->buffer);
    hook(words[0], &f, words + 1);
    ImageFrame_ReleasePixels(&f);
    // The record is looked up again through its handle, because s was taken before the hook ran
    // and the block may have moved since.
    Heap_Unlock(Rec(surface)->buffer);
}
