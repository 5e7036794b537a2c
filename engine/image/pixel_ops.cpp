// pixel_ops.cpp: the pixel-format table and the operations of its
// descriptors: clear, fill, scale, draw, convert, draw scaled and move.
//
// The operations come in families that differ in pixel width (P is the
// pixel's integer type) and in how a pixel is recognised as transparent.
// Rectangles are not clipped: callers pass rectangles inside the frames.
#include "engine/base/check.h"
#include "engine/image/image.h"

#include <cstring>

// Supplies the operations behind the pixel formats: PixelFormatTable_Init copies the constant
// entries into a caller's table, PixelFormatTable_Lookup picks a descriptor by format, and callers
// go through its function pointers, which are null where a format lacks the operation. The
// operations reach pixels and planes through a Locked guard that holds a frame's blocks for one
// scope. Draws decide transparency from a compile-time key; in a plane, 255 means skipped. Convert
// reads the source format from the frame and either rewrites the pixels in place or swaps in a new
// block. HostPixelServices is the file's one mutable global: its row converter and depth must be
// set before 32-bit frames are converted to host formats.
HostPixels HostPixelServices;

namespace {

// How a draw recognises the pixels it skips.
enum Key : int {
    KEY_NONE,         // every pixel
    KEY_TOP,          // top byte 255
    KEY_PLANE,        // plane byte 255
    KEY_BIT15,        // bit 15 set, unless the source is opaque
    KEY_BIT5,         // bit 5 clear, unless the source is opaque
    KEY_OPAQUE_ONLY,  // every pixel of an opaque source, nothing of others
    KEY_VALUE8,       // the byte 8
};

// Scope guard around a frame's locked blocks. The pointers are good until the destructor unlocks,
// so code that resizes, frees or replaces a block first closes the scope holding its Locked. px
// can be null after construction and plane is null for frames without one; most operations test px
// before using a row.
struct Locked {
    ImageFrame *f;
    uint8_t *px, *plane, *extra;
    explicit Locked(ImageFrame *frame) : f(frame), px(nullptr), plane(nullptr), extra(nullptr)
    {
        px = (uint8_t *)ImageFrame_LockPixels(f, &plane, &extra);
    }
    ~Locked() { ImageFrame_UnlockPixels(f); }
    // The row size is read from the frame at each call, not remembered at lock time. Changing
    // f->row_bytes while a Locked is in use would therefore move the rows it returns.
    uint8_t *Row(int64_t y) const { return px + y * f->row_bytes; }
    uint8_t *PlaneRow(int64_t y) const { return plane + y * f->plane_row_bytes; }
};

// Going through memcpy lets a pixel sit at an address not aligned for P and avoids aliasing
// trouble. The value is in the machine's own byte order, which is why the high-byte-first formats
// need separate readers and writers.
template <typename P> P Load(const uint8_t *p) { P v; memcpy(&v, p, sizeof v); return v; }
template <typename P> void Store(uint8_t *p, P v) { memcpy(p, &v, sizeof v); }

// ---- clear and fill ----

template <typename P> void FillPixels(ImageFrame *f, const PixelRect *r, P v, int plane_byte)
{
    // plane_byte is -1 to leave the plane alone, or 0 to 255 to write that byte under the
    // rectangle when the frame has a plane. An empty or negative rectangle changes nothing.
    Locked l(f);
    if (!l.px || r->w <= 0 || r->h <= 0)
        return;
    // The first row is filled pixel by pixel, the others copied from it.
    const int64_t offset = (int64_t)r->x * sizeof(P), bytes = (int64_t)r->w * sizeof(P);
    uint8_t *first = l.Row(r->y) + offset;
    for (int32_t x = 0; x < r->w; x++)
        Store<P>(first + x * sizeof(P), v);
    // Starts at the first row, although its pixels are done, because that row's plane bytes still
    // have to be written.
    for (int32_t y = r->y; y < r->y + r->h; y++) {
        if (y > r->y)
            memcpy(l.Row(y) + offset, first, (size_t)bytes);
        if (plane_byte >= 0 && l.plane)
            memset(l.PlaneRow(y) + r->x, plane_byte, (size_t)r->w);
    }
}

// The colour becomes 0 and the plane 255, the value KEY_PLANE skips. For a frame without a plane
// just the zero pixels remain.
template <typename P> void ClearZero(ImageFrame *f, const PixelRect *r) { FillPixels<P>(f, r, 0, 255); }
// The four clears from here on write the value that the matching key treats as transparent: top
// byte 255, bit 15 set, bit 5 clear, and the byte 8. If a key test in Drawn changes, its clear
// value must change with it.
void ClearTransparent32(ImageFrame *f, const PixelRect *r) { FillPixels<uint32_t>(f, r, 0xff000000u, -1); }
void ClearBit15(ImageFrame *f, const PixelRect *r) { FillPixels<uint16_t>(f, r, 0x8000, -1); }
void ClearBit5(ImageFrame *f, const PixelRect *r) { FillPixels<uint16_t>(f, r, 0, -1); }
void ClearTo8(ImageFrame *f, const PixelRect *r) { FillPixels<uint8_t>(f, r, 8, -1); }

// Plane byte 0 marks the filled area as drawn, undoing a ClearZero there. The colour must already
// be in the format's layout, since v is merely cut down to P.
template <typename P> void FillWithPlane(ImageFrame *f, const PixelRect *r, uint32_t v) { FillPixels<P>(f, r, (P)v, 0); }
// No plane is touched, so in keyed formats v itself decides whether the area shows: 0xff000000
// filled into a KEY_TOP format stays transparent.
template <typename P> void FillPlain(ImageFrame *f, const PixelRect *r, uint32_t v) { FillPixels<P>(f, r, (P)v, -1); }
// Bit 5 is forced on because KEY_BIT5 would otherwise skip the filled pixels of a source that is
// not opaque.
void FillBit5(ImageFrame *f, const PixelRect *r, uint32_t v) { FillPixels<uint16_t>(f, r, (uint16_t)(v | 0x20), -1); }

// ---- scaling ----

// Gives dst the size of r and its pixels; 0 when either fails.
int PrepareScaled(ImageFrame *dst, const PixelRect *r)
{
    // dst is sized to the requested part, not to the whole scaled image, so scalers write at (i -
    // r->x, j - r->y).
    return ImageFrame_SetSize(dst, r->w, r->h) && ImageFrame_AllocPixels(dst);
}

// W2 x H2 is the size the whole source would have after scaling, and r is the part of that image
// wanted in dst. r must lie inside W2 x H2, which keeps the source indices below width and height.
// Returns 0 for an empty target size or a failed allocation, and 1 when a lock yields no pixels,
// with dst sized but not written.
template <typename P, bool with_plane>
int ScaleNearest(ImageFrame *src, int32_t W2, int32_t H2, const PixelRect *r, ImageFrame *dst)
{
    if (W2 < 1 || H2 < 1 || !PrepareScaled(dst, r))
        return 0;
    Locked s(src), d(dst);
    if (!s.px || !d.px)
        return 1;
    for (int32_t j = r->y; j < r->y + r->h; j++) {
        // Integer division picks the source row: with 100 source rows scaled to 40, j = 10 gives
        // 10 * 100 / 40 = 25. The 64-bit product avoids overflow for large images.
        int64_t sy = (int64_t)j * src->height / H2;
        // sy does not decrease as j grows, so once one row is incomplete the later ones are too.
        // The destination rows from here down are left as the allocation gave them.
        if (sy >= src->rows_complete)
            break;
        const uint8_t *srow = s.Row(sy);
        uint8_t *drow = d.Row(j - r->y);
        for (int32_t i = r->x; i < r->x + r->w; i++) {
            int64_t sx = (int64_t)i * src->width / W2;
            Store<P>(drow + (int64_t)(i - r->x) * sizeof(P), Load<P>(srow + sx * sizeof(P)));
        }
        // The plane is sampled with the same index formula as the pixels, so colour and
        // transparency stay paired.
        if (with_plane && s.plane && d.plane) {
            const uint8_t *sp = s.PlaneRow(sy);
            uint8_t *dp = d.PlaneRow(j - r->y);
            for (int32_t i = r->x; i < r->x + r->w; i++)
                dp[i - r->x] = sp[(int64_t)i * src->width / W2];
        }
    }
    return 1;
}

// 5:6:5 pixels stored high byte first.
inline uint32_t Read565(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
// The components are not masked: r and b must be at most 31 and g at most 63, or they would spill
// into their neighbours. Averages and interpolations of values from Read565 stay within those
// limits.
inline void Write565(uint8_t *p, int64_t r, int64_t g, int64_t b)
{
    uint32_t v = (uint32_t)(r << 11 | g << 5 | b);
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

template <bool with_plane>
int ScaleSmooth565(ImageFrame *src, int32_t W2, int32_t H2, const PixelRect *r, ImageFrame *dst)
{
    const int64_t W = src->width, H = src->height;
    if (W2 < 1 || H2 < 1)
        return 0;
    // Smoothing applies when the table's quality is set and both dimensions shrink. The nearest
    // scaler can serve the high-byte-first formats too, because it moves 16-bit words without
    // interpreting them.
    if (!src->table || !src->table->quality || W2 >= W || H2 >= H)
        return ScaleNearest<uint16_t, with_plane>(src, W2, H2, r, dst);
    if (!PrepareScaled(dst, r))
        return 0;
    Locked s(src), d(dst);
    if (!s.px || !d.px)
        return 1;
    const bool plane = with_plane && s.plane && d.plane;
    const int64_t complete = src->rows_complete;
    // Beyond a factor of two in both directions the four samples of the bilinear path would miss
    // source pixels, so whole boxes are averaged instead. Here each box is at least two columns
    // wide.
    if (W > 2 * (int64_t)W2 && H > 2 * (int64_t)H2) {
        // Box average over [sx0, sx1) x [sy0, sy1); rows not yet complete
        // are left out of the box.
        for (int32_t j = r->y; j < r->y + r->h; j++) {
            // Neighbouring boxes share their boundaries, so they neither overlap nor leave gaps.
            // With H = 100 and H2 = 40, j = 1 covers rows 2 to 4 and j = 2 covers rows 5 and 6.
            int64_t sy0 = j * H / H2, sy1 = (j + 1) * H / H2;
            if (sy0 >= complete)
                break;
            // sy0 is below complete at this point, so the clipped box keeps at least one row and n
            // below cannot be 0.
            if (sy1 > complete)
                sy1 = complete;
            uint8_t *drow = d.Row(j - r->y);
            for (int32_t i = r->x; i < r->x + r->w; i++) {
                int64_t sx0 = i * W / W2, sx1 = (i + 1) * W / W2;
                int64_t sr = 0, sg = 0, sb = 0, sp = 0;
                for (int64_t y = sy0; y < sy1; y++) {
                    const uint8_t *row = s.Row(y);
                    for (int64_t x = sx0; x < sx1; x++) {
                        uint32_t p = Read565(row + 2 * x);
                        sr += p >> 11;
                        sg += (p >> 5) & 63;
                        sb += p & 31;
                        if (plane)
                            sp += s.PlaneRow(y)[x];
                    }
                }
                // Counted after the clipping, so a box cut short by incomplete rows is averaged
                // over the pixels it really read. In a plane, three bytes of 255 and one of 0 give
                // 765 / 4 = 191, which Drawn still shows, as it skips just 255.
                int64_t n = (sx1 - sx0) * (sy1 - sy0);
                Write565(drow + 2 * (i - r->x), sr / n, sg / n, sb / n);
                if (plane)
                    d.PlaneRow(j - r->y)[i - r->x] = (uint8_t)(sp / n);
            }
        }
        return 1;
    }
    // Bilinear: samples (sx, sy), (sx+1, sy), (sx, sy+1), (sx+1, sy+1) in that
    // order. The first is always inside (i < W2 gives sx < W, and sy is in a
    // complete row); a later one outside the source or in a row not yet
    // complete repeats the one read before it.
    const int64_t area = (int64_t)W2 * H2;
    for (int32_t j = r->y; j < r->y + r->h; j++) {
        // The quotient is the source row and the remainder the distance to the next one, in units
        // of 1 / H2. With H = 3 and H2 = 2, j = 1 gives sy = 1 and fy = 1, halfway between rows 1
        // and 2.
        int64_t sy = j * H / H2, fy = j * H % H2;
        if (sy >= complete)
            break;
        uint8_t *drow = d.Row(j - r->y);
        for (int32_t i = r->x; i < r->x + r->w; i++) {
            int64_t sx = i * W / W2, fx = i * W % W2;
            uint32_t pix[4] = {Read565(s.Row(sy) + 2 * sx)};
            uint8_t pl[4] = {plane ? s.PlaneRow(sy)[sx] : (uint8_t)0};
            for (int k = 1; k < 4; k++) {
                // Bit 0 of k steps right and bit 1 steps down, which yields the sample order that
                // mix expects.
                int64_t x = sx + (k & 1), y = sy + (k >> 1);
                if (x >= W || y >= H || y >= complete) {
                    pix[k] = pix[k - 1];
                    pl[k] = pl[k - 1];
                } else {
                    pix[k] = Read565(s.Row(y) + 2 * x);
                    pl[k] = plane ? s.PlaneRow(y)[x] : 0;
                }
            }
            // Bilinear interpolation with its fractions fx / W2 and fy / H2 multiplied out by
            // area, so there is a single truncating division at the end. For s0 = s2 = 10, s1 = s3
            // = 20, W2 = H2 = 2, fx = 1 and fy = 0 it computes (10 * 2 * 1 + 10 * 4) / 4 = 15. The
            // arguments are signed because the differences can be negative.
            auto mix = [&](int64_t s0, int64_t s1, int64_t s2, int64_t s3) {
                return (((s3 - s2 - s1 + s0) * fy + (s1 - s0) * H2) * fx + (s2 - s0) * fy * W2 +
                        s0 * W2 * H2) / area;
            };
            int64_t c[3];
            for (int ch = 0; ch < 3; ch++) {
                int shift = ch == 0 ? 11 : ch == 1 ? 5 : 0;
                uint32_t mask = ch == 1 ? 63 : 31;
                c[ch] = mix(pix[0] >> shift & mask, pix[1] >> shift & mask, pix[2] >> shift & mask,
                            pix[3] >> shift & mask);
            }
            Write565(drow + 2 * (i - r->x), c[0], c[1], c[2]);
            if (plane)
                d.PlaneRow(j - r->y)[i - r->x] = (uint8_t)mix(pl[0], pl[1], pl[2], pl[3]);
        }
    }
    return 1;
}

// Format 20: the destination is W' x H' cleared to 8 with the part of the
// source from (x, y) copied unscaled to its top left.
int Crop8(ImageFrame *src, int32_t W2, int32_t H2, const PixelRect *r, ImageFrame *dst)
{
    // Unlike the other scalers, this one sizes dst to the full W2 x H2 rather than to r, and reads
    // r in source coordinates.
    if (W2 < 1 || H2 < 1 || !ImageFrame_SetSize(dst, W2, H2) || !ImageFrame_AllocPixels(dst))
        return 0;
    Locked s(src), d(dst);
    if (!s.px || !d.px)
        return 1;
    for (int32_t y = 0; y < H2; y++)
        memset(d.Row(y), 8, (size_t)dst->row_bytes);
    // The copy is limited first by the source's edge and then by the destination. With a source 50
    // wide, r->x = 20, r->w = 40 and W2 = 25, w goes from 40 to 30 to 25. An r->x past the
    // source's edge makes w negative, which the loop condition catches before the size_t cast.
    int64_t w = r->w, h = r->h;
    if (w > src->width - r->x) w = src->width - r->x;
    if (w > W2) w = W2;
    if (h > src->height - r->y) h = src->height - r->y;
    if (h > H2) h = H2;
    for (int64_t y = 0; y < h && w > 0; y++)
        memcpy(d.Row(y), s.Row(r->y + y) + r->x, (size_t)w);
    return 1;
}

// ---- drawing ----

template <typename P, int key>
inline bool Drawn(P v, const uint8_t *plane_byte, bool opaque)
{
    // key is a template argument, so each instantiation keeps one case and the pixel loops carry
    // no run-time switch. KEY_NONE and KEY_OPAQUE_ONLY end in the default; for the latter the
    // callers have already turned away sources that are not opaque.
    switch (key) {
    case KEY_TOP: return (uint32_t)v >> 24 != 255;
    // A source without a plane counts as fully drawn. Plane values other than 255 draw the pixel
    // at full strength; there is no blending.
    case KEY_PLANE: return !plane_byte || *plane_byte != 255;
    case KEY_BIT15: return opaque || !(v & 0x8000);
    case KEY_BIT5: return opaque || (v & 0x20);
    case KEY_VALUE8: return v != 8;
    default: return true;
    }
}

// Copies an unscaled block of r's size from (sx, sy) in src to (r->x, r->y) in dst. Both frames
// must have pixels of type P in the same layout, since values are copied unchanged. dst's plane is
// not updated.
template <typename P, int key>
void Draw(ImageFrame *src, int32_t sx, int32_t sy, ImageFrame *dst, const PixelRect *r)
{
    const bool opaque = src->flags & IMAGE_FRAME_OPAQUE;
    if (key == KEY_OPAQUE_ONLY && !opaque)
        return;
    Locked s(src), d(dst);
    if (!s.px || !d.px)
        return;
    // When no pixel can be skipped, rows are copied with memcpy instead of being tested one by
    // one. memcpy forbids overlap, so shifting pixels within one frame is the job of Move.
    const bool whole = key == KEY_NONE || key == KEY_OPAQUE_ONLY ||
                       ((key == KEY_BIT15 || key == KEY_BIT5) && opaque);
    for (int32_t k = 0; k < r->h; k++) {
        const uint8_t *srow = s.Row(sy + k) + (int64_t)sx * sizeof(P);
        uint8_t *drow = d.Row(r->y + k) + (int64_t)r->x * sizeof(P);
        if (whole) {
            memcpy(drow, srow, (size_t)r->w * sizeof(P));
            continue;
        }
        const uint8_t *sp = key == KEY_PLANE && s.plane ? s.PlaneRow(sy + k) + sx : nullptr;
        for (int32_t c = 0; c < r->w; c++) {
            P v = Load<P>(srow + c * sizeof(P));
            if (Drawn<P, key>(v, sp ? sp + c : nullptr, opaque))
                Store<P>(drow + c * sizeof(P), v);
        }
    }
}

// p is where the whole source would land in dst, and c is the part of p to paint, also in dst
// coordinates. c must lie inside p: outside it the source indices would fall outside the source.
// An empty p returns early, as its size is a divisor below.
template <typename P, int key>
void DrawScaled(ImageFrame *src, ImageFrame *dst, const PixelRect *p, const PixelRect *c)
{
    const bool opaque = src->flags & IMAGE_FRAME_OPAQUE;
    if ((key == KEY_OPAQUE_ONLY && !opaque) || p->w <= 0 || p->h <= 0)
        return;
    Locked s(src), d(dst);
    if (!s.px || !d.px)
        return;
    for (int32_t j = c->y; j < c->y + c->h; j++) {
        // Positions are taken relative to p, so painting a small c gives the same pixels as
        // painting the whole. With p->y = 100, p->h = 50 and 200 source rows, j = 110 reads row 10
        // * 200 / 50 = 40.
        int64_t sy = (int64_t)(j - p->y) * src->height / p->h;
        if (sy >= src->rows_complete)
            break;
        const uint8_t *srow = s.Row(sy);
        const uint8_t *sp = key == KEY_PLANE && s.plane ? s.PlaneRow(sy) : nullptr;
        uint8_t *drow = d.Row(j);
        for (int32_t i = c->x; i < c->x + c->w; i++) {
            int64_t sx = (int64_t)(i - p->x) * src->width / p->w;
            P v = Load<P>(srow + sx * sizeof(P));
            if (Drawn<P, key>(v, sp ? sp + sx : nullptr, opaque))
                Store<P>(drow + (int64_t)i * sizeof(P), v);
        }
    }
}

// Shifts the pixels of r by (dx, dy) within one frame; both the old and the new rectangle must lie
// inside it. Pixels uncovered by the shift keep their old values.
template <typename P> void Move(ImageFrame *f, const PixelRect *r, int32_t dx, int32_t dy)
{
    Locked l(f);
    if (!l.px)
        return;
    const size_t n = (size_t)r->w * sizeof(P);
    // memmove covers overlap inside a row, as with dy = 0 and a small dx. Overlap between rows is
    // handled by the order in which the pieces run.
    auto piece = [&](int32_t k) {
        memmove(l.Row(r->y + dy + k) + (int64_t)(r->x + dx) * sizeof(P),
                l.Row(r->y + k) + (int64_t)r->x * sizeof(P), n);
    };
    int64_t from = (int64_t)r->y * f->row_bytes + (int64_t)r->x * sizeof(P);
    int64_t to = (int64_t)(r->y + dy) * f->row_bytes + (int64_t)(r->x + dx) * sizeof(P);
    // Moving towards higher addresses copies the bottom row first, so a source row is read before
    // it is overwritten. With h = 3 and dy = 1 the order is row 2 to 3, 1 to 2, 0 to 1; top down,
    // row 0 would be repeated in all of them.
    if (to >= from)
        for (int32_t k = r->h - 1; k >= 0; k--) piece(k);
    else
        for (int32_t k = 0; k < r->h; k++) piece(k);
}

// ---- conversion ----

int TargetWidth(int32_t target)
{
    // The range tests depend on the numeric order of the format constants, so a constant inserted
    // into a range takes on that width. The result is bytes per pixel, and 0 means not a
    // conversion target; ConvertByPalette refuses such targets.
    if (target >= PIXEL_RGB32 && target <= PIXEL_RGB32_PLANE) return 4;
    if (target >= PIXEL_RGB565 && target <= PIXEL_RGB444_PLANE) return 2;
    if (target >= PIXEL_RGB332 && target <= PIXEL_PLANE_19) return 1;
    if (target == PIXEL_HOST32 || target == PIXEL_HOST32_PLANE) return 4;
    if (target == PIXEL_HOST16 || target == PIXEL_HOST16_PLANE) return 2;
    if (target == PIXEL_HOST8 || target == PIXEL_HOST8_PLANE) return 1;
    return 0;
}

// A 32-bit colour word in the target's layout (targets 4 to 16).
uint32_t Pack(uint32_t c, int32_t target)
{
    // Components are truncated, not rounded. For c = 0x00ff8040 the 5:6:5 word is 31 << 11 | 32 <<
    // 5 | 8 = 0xfc08 and the 3:3:2 byte is 7 << 5 | 4 << 2 | 1 = 0xf1.
    uint32_t r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
    switch (target) {
    // Both byte orders share one word here; ConvertFrom32 swaps the bytes as it stores them.
    case PIXEL_RGB565: case PIXEL_RGB565_BE: case PIXEL_RGB565_PLANE: case PIXEL_RGB565_BE_PLANE:
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case PIXEL_RGB555_KEYED:
        // Just a top byte of 255 becomes the key; 254 is still a visible pixel. A visible colour
        // reaches at most 0x7fff, so it cannot set bit 15 by accident.
        return c >> 24 == 255 ? 0x8000 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case PIXEL_RGB555_BIT5:
        // Red and green sit one bit higher than in the keyed 5:5:5 layout to leave bit 5 free as
        // the visible mark. 0x00ff8040 becomes 0xf800 | 0x400 | 0x20 | 8 = 0xfc28.
        return c >> 24 == 255 ? 0 : (r >> 3) << 11 | (g >> 3) << 6 | 0x20 | b >> 3;
    case PIXEL_RGB444: case PIXEL_RGB444_PLANE:
        return (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
    default:  // PIXEL_RGB332, PIXEL_RGB332_PLANE
        return (r >> 5) << 5 | (g >> 5) << 2 | b >> 6;
    }
}

// Allocates a plane block of height x width for frame (storage kind 1) and
// fills it from the top bytes of its 32-bit rows. 0 when out of memory.
int PlaneFromTopBytes(ImageFrame *f)
{
    HeapHandle h = Heap_AllocHandle((int64_t)f->height * f->width, 0);
    if (!h)
        return 0;
    // The handle goes into the frame before the lock so that Locked picks up the new plane. Its
    // rows are packed without padding, and ConvertToHost relies on that when it clears height *
    // width bytes in one call.
    f->plane = h;
    f->plane_row_bytes = f->width;
    Locked l(f);
    for (int32_t y = 0; y < f->height; y++)
        for (int32_t x = 0; x < f->width; x++)
            l.PlaneRow(y)[x] = l.Row(y)[4 * x + 3];
    return 1;
}

// Finishes an in-place conversion: shrinks the pixel block to the new rows
// and takes the target's format and row bytes.
void TakeFormat(ImageFrame *f, int32_t target, int32_t row_bytes)
{
    // Call this with no Locked open on the frame: the resize acts on the pixel block, and Row
    // would already use the new row size.
    f->row_bytes = row_bytes;
    // A failed shrink keeps the larger block, which still holds the rows.
    (void)Heap_ResizeHandle((HeapHandle)f->pixels, (int64_t)row_bytes * f->height);
    ImageFrame_SetFormat(f, target);
}

// 32-bit sources (formats 1 and 2) into targets 4 to 16, in place: each
// row's writer never passes its reader.
int ConvertFrom32(ImageFrame *f, int32_t target)
{
    const int width = TargetWidth(target);
    // The plane has to be taken before the loop below, which overwrites the 32-bit words and their
    // top bytes.
    if (PixelFormat_IsPlane(target) && f->format == PIXEL_RGB32_KEYED && !PlaneFromTopBytes(f))
        return 0;
    const int32_t row_bytes = (int32_t)PixelFormat_RowBytes(target, f->width);
    {
        Locked l(f);
        const bool high_first = target == PIXEL_RGB565_BE || target == PIXEL_RGB565_BE_PLANE;
        for (int32_t y = 0; y < f->height; y++) {
            const uint8_t *in = l.Row(y);
            // Input rows use the old row size and output rows the new one. For width 3 into 16
            // bits, row 1 is read at byte 12 and written at byte 8; within a row, pixel x is read
            // at 4 * x before it is written at 2 * x or x.
            uint8_t *out = l.px + (int64_t)y * row_bytes;
            for (int32_t x = 0; x < f->width; x++) {
                uint32_t v = Pack(Load<uint32_t>(in + 4 * x), target);
                if (width == 1)
                    out[x] = (uint8_t)v;
                else if (high_first) {
                    out[2 * x] = (uint8_t)(v >> 8);
                    out[2 * x + 1] = (uint8_t)v;
                } else
                    Store<uint16_t>(out + 2 * x, (uint16_t)v);
            }
        }
    }
    TakeFormat(f, target, row_bytes);
    return 1;
}

// Format 7 (5:5:5, high byte first, bit 15 transparent) into 32-bit words in
// a new block.
int Convert7To32(ImageFrame *f, int32_t target)
{
    // The pixels grow from two bytes to four, so this cannot be done in place. The size check and
    // the allocation come before the frame is changed, so a return of 0 leaves it as it was.
    const int64_t row_bytes = PixelFormat_RowBytes(target, f->width);
    if (row_bytes < 0 || row_bytes * f->height > PIXEL_MAX_BLOCK_BYTES)
        return 0;
    HeapHandle h = Heap_AllocHandle(row_bytes * f->height, 0);
    if (!h)
        return 0;
    {
        Locked l(f);
        uint8_t *out = (uint8_t *)Heap_Lock(h);
        for (int32_t y = 0; y < f->height; y++)
            for (int32_t x = 0; x < f->width; x++) {
                const uint8_t *p = l.Row(y) + 2 * x;
                uint32_t v = (uint32_t)p[0] << 8 | p[1];
                // Five-bit components move to the top of their bytes with the low three bits left
                // 0, so white 0x7fff becomes 0x00f8f8f8. Bit 15 becomes a top byte of 255, the key
                // of the 32-bit keyed format.
                uint32_t c = (v & 0x8000 ? 0xff000000u : 0) | ((v >> 10) & 31) << 19 |
                             ((v >> 5) & 31) << 11 | (v & 31) << 3;
                Store<uint32_t>(out + y * row_bytes + 4 * x, c);
            }
        Heap_Unlock(h);
    }
    // The old block is released after the scope above has unlocked the frame, and the frame then
    // owns the new one.
    Heap_FreeHandleAndBlock((HeapHandle)f->pixels);
    f->pixels = h;
    f->row_bytes = (int32_t)row_bytes;
    ImageFrame_SetFormat(f, target);
    return 1;
}

// Rewrites 16-bit pixels in place (format 7 into 6, format 6 into 10).
int Convert16InPlace(ImageFrame *f, int32_t target)
{
    {
        Locked l(f);
        for (int32_t y = 0; y < f->height; y++)
            for (int32_t x = 0; x < f->width; x++) {
                uint8_t *p = l.Row(y) + 2 * x;
                uint32_t v;
                // From format 7 this is a pure byte-order change: the word is assembled high byte
                // first and stored back in machine order, with bit 15 still the key.
                if (target == PIXEL_RGB555_KEYED)
                    v = (uint32_t)p[0] << 8 | p[1];
                else {
                    v = Load<uint16_t>(p);
                    // A keyed pixel becomes 0, whose clear bit 5 means transparent. Otherwise blue
                    // stays, red and green move up one bit and bit 5 is set: pure red 0x7c00
                    // becomes 0xf820.
                    v = v & 0x8000 ? 0 : (v & 31) | (v & 0x7fe0) << 1 | 0x20;
                }
                Store<uint16_t>(p, (uint16_t)v);
            }
    }
    ImageFrame_SetFormat(f, target);
    return 1;
}

// The plane formats whose plane an indexed frame may hand to the target.
bool PlaneFits(int32_t plane_format, int32_t source, int32_t target)
{
    // ConvertByPalette passes the frame's reserved field as plane_format. A plane is kept when
    // that format belongs to the target's pixel width; width 4 reaches the default case, as width
    // 0 was refused earlier.
    switch (TargetWidth(target)) {
    case 2:
        return plane_format == PIXEL_RGB565_PLANE || plane_format == PIXEL_RGB565_BE_PLANE ||
               plane_format == PIXEL_RGB444_PLANE || plane_format == PIXEL_HOST16_PLANE;
    case 1: return plane_format == PIXEL_RGB332_PLANE || plane_format == PIXEL_HOST8_PLANE;
    default:
        if (target == PIXEL_RGB32_PLANE && source == PIXEL_INDEX8)
            return plane_format == PIXEL_RGB32 || plane_format == PIXEL_RGB32_PLANE;
        return plane_format == PIXEL_HOST32_PLANE;
    }
}

// Indexed sources (21 to 24): a new block of the target's pixels taken from
// the palette in the frame's extra block.
int ConvertByPalette(ImageFrame *f, int32_t target)
{
    const int bpp = TargetWidth(target);
    if (!bpp || (f->flags & IMAGE_FRAME_STORAGE) != IMAGE_STORAGE_HEAP || !f->extra)
        return 0;
    // The result is built in a copy whose block pointers and storage kind are cleared, so sizing
    // and allocating it do not act on the source's blocks. f keeps its pixels and palette until
    // the new pixels are finished, and the failure returns before that leave it usable.
    ImageFrame n = *f;
    n.pixels = n.plane = n.extra = nullptr;
    n.flags &= ~IMAGE_FRAME_STORAGE;
    ImageFrame_SetFormat(&n, target);
    if (!ImageFrame_SetSize(&n, f->width, f->height))
        return 0;
    // A plane target needs a plane block of its own; for others one is made
    // only when the source's plane is kept.
    const bool keep_plane = f->plane && PlaneFits((int32_t)f->reserved, f->format, target);
    if (!ImageFrame_AllocPixels(&n))
        return 0;
    if (keep_plane && !n.plane) {
        n.plane = Heap_AllocHandle((int64_t)f->height * f->width, 0);
        if (!n.plane) {
            ImageFrame_ReleasePixels(&n);
            return 0;
        }
    }
    {
        Locked s(f), d(&n);
        // Entries beyond the palette block read as 0.
        const int64_t entries = Heap_HandleSize((HeapHandle)f->extra) / bpp;
        const int bits = f->format == PIXEL_INDEX8   ? 8
                         : f->format == PIXEL_INDEX4 ? 4
                         : f->format == PIXEL_INDEX2 ? 2
                                                     : 1;
        for (int32_t y = 0; y < f->height; y++) {
            const uint8_t *in = s.Row(y);
            uint8_t *out = d.Row(y);
            for (int32_t x = 0; x < f->width; x++) {
                int64_t bit = (int64_t)x * bits;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 gives
                // bit 12, hence byte 1 and a shift of 8 - 4 - 4 = 0, the low half of that byte.
                uint32_t index = (in[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
                uint32_t v = 0;
                if (index < entries)
                    memcpy(&v, s.extra + (int64_t)index * bpp, (size_t)bpp);
                memcpy(out + (int64_t)x * bpp, &v, (size_t)bpp);
            }
        }
        // A plane target whose source plane is not kept is opaque throughout.
        if (keep_plane && s.plane && d.plane)
            memcpy(d.plane, s.plane, (size_t)((int64_t)f->height * f->width));
        else if (d.plane)
            memset(d.plane, 0, (size_t)((int64_t)f->height * f->width));
    }
    // Both values are saved before the release and the assignment overwrite the frame. They matter
    // afterwards because a partly loaded image must not appear to have more complete rows than it
    // has.
    const int32_t rows_complete = f->rows_complete;
    const uint32_t flags = f->flags & ~IMAGE_FRAME_STORAGE;
    ImageFrame_ReleasePixels(f);
    *f = n;
    // The assignment above hands n's blocks to f, so n must not be released. The opaque flag
    // survives if either the old frame or the new format sets it.
    f->flags = (flags | IMAGE_STORAGE_HEAP) | (n.flags & IMAGE_FRAME_OPAQUE);
    f->rows_complete = rows_complete;
    return 1;
}

// Host formats 25 to 30 through the host's row converter. 26 and 28 take
// format 2 only, the others formats 1 and 2; 26, 28 and 30 get a plane.
int ConvertToHost(ImageFrame *f, int32_t target)
{
    const bool plane = target == PIXEL_HOST32_PLANE || target == PIXEL_HOST16_PLANE || target == PIXEL_HOST8_PLANE;
    const bool accepted = target == PIXEL_HOST32_PLANE || target == PIXEL_HOST16_PLANE
                              ? f->format == PIXEL_RGB32_KEYED
                              : f->format == PIXEL_RGB32 || f->format == PIXEL_RGB32_KEYED;
    // A source the target does not take counts as success with the frame unchanged, except for
    // format 30. Callers that need the new format must check f->format rather than the return
    // value.
    if (!accepted)
        return target == PIXEL_HOST8_PLANE ? 0 : 1;
    // The converter handles one host pixel width, given in bytes by depth, so targets of another
    // width fail here before the frame is touched.
    if (NEVER(!HostPixelServices.convert_rows) || HostPixelServices.depth != TargetWidth(target))
        return 0;
    // convert_rows receives a single pixel pointer and works in place, so the top bytes must be
    // saved first.
    if (plane && !PlaneFromTopBytes(f))
        return 0;
    {
        Locked l(f);
        // Format 1's top byte is not transparency: its plane is opaque.
        if (plane && f->format == PIXEL_RGB32)
            memset(l.plane, 0, (size_t)((int64_t)f->height * f->width));
        HostPixelServices.convert_rows(HostPixelServices.ctx, f->format, f->width, f->height, l.px,
                                       plane ? l.plane : nullptr);
    }
    // The converter has to leave the rows packed at this row size, because the shrink and later
    // row lookups assume it.
    TakeFormat(f, target, (int32_t)PixelFormat_RowBytes(target, f->width));
    return 1;
}

// Dispatches on the frame's current format and the target. Returns 0 on failure and 1 otherwise,
// and 1 also covers pairs without a conversion, where the frame keeps its format. 32-bit keyed to
// plain RGB565, for example, returns 1 and changes nothing.
int Convert(ImageFrame *f, int32_t target)
{
    const int32_t from = f->format;
    if (target == PIXEL_BYTE_KEYED)
        return 1;
    if ((f->flags & IMAGE_FRAME_STORAGE) != IMAGE_STORAGE_HEAP)
        return 0;  // only owned blocks can be rewritten, shrunk or replaced
    // Indexed sources are settled before the host targets are tested, so their host pixels come
    // from the palette and do not need HostPixelServices.
    if (from >= PIXEL_INDEX8 && from <= PIXEL_INDEX1) {
        if ((target == PIXEL_RGB444 || target == PIXEL_RGB444_PLANE) && from != PIXEL_INDEX8)
            return 1;
        return ConvertByPalette(f, target);
    }
    if (target >= PIXEL_HOST32)
        return ConvertToHost(f, target);
    switch (target) {
    case PIXEL_RGB32: case PIXEL_RGB32_KEYED:
        return from == PIXEL_RGB555_KEYED_BE ? Convert7To32(f, target) : 1;
    case PIXEL_RGB32_PLANE:
        if (from != PIXEL_RGB32_KEYED)
            return 1;
        if (!PlaneFromTopBytes(f))
            return 0;
        // The 32-bit words stay as they are, top bytes included; the new plane is what draws
        // consult from now on.
        ImageFrame_SetFormat(f, PIXEL_RGB32_PLANE);
        return 1;
    case PIXEL_RGB565: case PIXEL_RGB565_BE: case PIXEL_RGB444: case PIXEL_RGB332:
        return from == PIXEL_RGB32 ? ConvertFrom32(f, target) : 1;
    case PIXEL_RGB565_PLANE: case PIXEL_RGB565_BE_PLANE: case PIXEL_RGB444_PLANE: case PIXEL_RGB332_PLANE:
        return from == PIXEL_RGB32_KEYED ? ConvertFrom32(f, target) : 1;
    case PIXEL_RGB555_KEYED:
        if (from == PIXEL_RGB555_KEYED_BE)
            return Convert16InPlace(f, PIXEL_RGB555_KEYED);
        return from == PIXEL_RGB32 || from == PIXEL_RGB32_KEYED ? ConvertFrom32(f, target) : 1;
    case PIXEL_RGB555_BIT5:
        if (from == PIXEL_RGB555_KEYED)
            return Convert16InPlace(f, PIXEL_RGB555_BIT5);
        return from == PIXEL_RGB32 || from == PIXEL_RGB32_KEYED ? ConvertFrom32(f, target) : 1;
    default:
        return 1;
    }
}

// ---- the table ----

struct Ops {
    void (*clear)(ImageFrame *, const PixelRect *);
    void (*fill)(ImageFrame *, const PixelRect *, uint32_t);
    int (*scale)(ImageFrame *, int32_t, int32_t, const PixelRect *, ImageFrame *);
    void (*draw)(ImageFrame *, int32_t, int32_t, ImageFrame *, const PixelRect *);
    void (*draw_scaled)(ImageFrame *, ImageFrame *, const PixelRect *, const PixelRect *);
    void (*move)(ImageFrame *, const PixelRect *, int32_t, int32_t);
};

// One constant row of the table, with the operations in the order of Ops. convert is absent
// because PixelFormatTable_Init assigns the same function for the formats that have it.
struct Entry {
    int32_t format, bytes;
    Ops ops;
};

using P32 = uint32_t;
using P16 = uint16_t;
using P8 = uint8_t;

// The descriptors in table order: the default first.
const Entry kEntries[PIXEL_FORMAT_DESCRIPTORS] = {
    {PIXEL_RGB32_KEYED, 4, {ClearTransparent32, FillPlain<P32>, ScaleNearest<P32, false>, Draw<P32, KEY_TOP>, DrawScaled<P32, KEY_TOP>, nullptr}},
    {PIXEL_RGB32, 4, {ClearTransparent32, FillPlain<P32>, ScaleNearest<P32, false>, Draw<P32, KEY_NONE>, DrawScaled<P32, KEY_NONE>, Move<P32>}},
    {PIXEL_RGB32_PLANE, 4, {nullptr, nullptr, ScaleNearest<P32, true>, Draw<P32, KEY_PLANE>, DrawScaled<P32, KEY_PLANE>, Move<P32>}},
    {PIXEL_RGB565_PLANE, 2, {ClearZero<P16>, FillWithPlane<P16>, ScaleNearest<P16, true>, Draw<P16, KEY_PLANE>, DrawScaled<P16, KEY_PLANE>, nullptr}},
    {PIXEL_RGB565_BE_PLANE, 2, {nullptr, nullptr, ScaleSmooth565<true>, Draw<P16, KEY_PLANE>, DrawScaled<P16, KEY_PLANE>, nullptr}},
    {PIXEL_RGB555_KEYED, 2, {ClearBit15, FillPlain<P16>, ScaleNearest<P16, false>, Draw<P16, KEY_BIT15>, DrawScaled<P16, KEY_BIT15>, Move<P16>}},
    {PIXEL_RGB565, 2, {ClearZero<P16>, FillWithPlane<P16>, ScaleNearest<P16, false>, Draw<P16, KEY_NONE>, DrawScaled<P16, KEY_NONE>, Move<P16>}},
    {PIXEL_RGB565_BE, 2, {nullptr, nullptr, ScaleSmooth565<false>, Draw<P16, KEY_NONE>, DrawScaled<P16, KEY_NONE>, Move<P16>}},
    {PIXEL_RGB555_BIT5, 2, {ClearBit5, FillBit5, ScaleNearest<P16, false>, Draw<P16, KEY_BIT5>, DrawScaled<P16, KEY_BIT5>, Move<P16>}},
    {PIXEL_RGB444_PLANE, 2, {ClearZero<P16>, FillWithPlane<P16>, ScaleNearest<P16, true>, Draw<P16, KEY_PLANE>, DrawScaled<P16, KEY_PLANE>, nullptr}},
    {PIXEL_RGB444, 2, {ClearZero<P16>, FillWithPlane<P16>, ScaleNearest<P16, false>, Draw<P16, KEY_NONE>, DrawScaled<P16, KEY_NONE>, Move<P16>}},
    {PIXEL_RGB332_PLANE, 1, {nullptr, nullptr, ScaleNearest<P8, true>, Draw<P8, KEY_PLANE>, DrawScaled<P8, KEY_PLANE>, nullptr}},
    {PIXEL_RGB332, 1, {nullptr, nullptr, ScaleNearest<P8, false>, Draw<P8, KEY_NONE>, DrawScaled<P8, KEY_NONE>, Move<P8>}},
    {PIXEL_BYTE_KEYED, 1, {ClearTo8, nullptr, Crop8, Draw<P8, KEY_VALUE8>, nullptr, nullptr}},
    {PIXEL_INDEX8, 1, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {PIXEL_HOST32_PLANE, 4, {ClearZero<P32>, FillWithPlane<P32>, ScaleNearest<P32, true>, Draw<P32, KEY_PLANE>, DrawScaled<P32, KEY_PLANE>, nullptr}},
    {PIXEL_HOST32, 4, {ClearZero<P32>, FillWithPlane<P32>, ScaleNearest<P32, false>, Draw<P32, KEY_OPAQUE_ONLY>, DrawScaled<P32, KEY_OPAQUE_ONLY>, Move<P32>}},
    {PIXEL_HOST16_PLANE, 2, {ClearZero<P16>, FillWithPlane<P16>, ScaleNearest<P16, true>, Draw<P16, KEY_PLANE>, DrawScaled<P16, KEY_PLANE>, nullptr}},
    {PIXEL_HOST16, 2, {ClearZero<P16>, FillWithPlane<P16>, ScaleNearest<P16, false>, Draw<P16, KEY_OPAQUE_ONLY>, DrawScaled<P16, KEY_OPAQUE_ONLY>, Move<P16>}},
    {PIXEL_HOST8_PLANE, 1, {ClearZero<P8>, FillWithPlane<P8>, ScaleNearest<P8, true>, Draw<P8, KEY_PLANE>, DrawScaled<P8, KEY_PLANE>, nullptr}},
    {PIXEL_HOST8, 1, {ClearZero<P8>, FillWithPlane<P8>, ScaleNearest<P8, false>, Draw<P8, KEY_OPAQUE_ONLY>, DrawScaled<P8, KEY_OPAQUE_ONLY>, Move<P8>}},
};

}  // namespace

void PixelFormatTable_Init(PixelFormatTable *table)
{
    memset(table, 0, sizeof *table);
    for (int i = 0; i < PIXEL_FORMAT_DESCRIPTORS; i++) {
        const Entry &e = kEntries[i];
        PixelFormatDescriptor &d = table->descriptors[i];
        d.format = e.format;
        d.bytes_per_pixel = e.bytes;
        d.clear = e.ops.clear;
        d.fill = e.ops.fill;
        d.scale = e.ops.scale;
        d.draw = e.ops.draw;
        // Convert takes the source format from the frame, so the pointer behaves the same
        // whichever descriptor it is called through. The 8-bit indexed descriptor has no
        // operations at all.
        d.convert = e.format == PIXEL_INDEX8 ? nullptr : Convert;
        d.draw_scaled = e.ops.draw_scaled;
        d.move = e.ops.move;
    }
}

const PixelFormatDescriptor *PixelFormatTable_Lookup(const PixelFormatTable *table, int32_t format)
{
    // Does not return null: a format without an entry, such as the 4-bit indexed one, gets
    // descriptor 0, the 32-bit keyed format. This relies on that entry staying first in kEntries,
    // and the search can start at 1 because of it.
    if (format != PIXEL_RGB32_KEYED)
        for (int i = 1; i < PIXEL_FORMAT_DESCRIPTORS; i++)
            if (table->descriptors[i].format == format)
                return &table->descriptors[i];
    return &table->descriptors[0];
}

int PixelFormat_IsPlane(int32_t format)
{
    // Apart from format 19, which has no table entry, these are the formats whose table entries
    // draw with KEY_PLANE. A new plane format needs adding here as well, or ConvertFrom32 will not
    // build its plane.
    switch (format) {
    case PIXEL_RGB32_PLANE: case PIXEL_RGB565_PLANE: case PIXEL_RGB565_BE_PLANE: case PIXEL_RGB444_PLANE:
    case PIXEL_RGB332_PLANE: case PIXEL_PLANE_19: case PIXEL_HOST32_PLANE: case PIXEL_HOST16_PLANE:
    case PIXEL_HOST8_PLANE:
        return 1;
    default: return 0;
    }
}

int PixelFormat_IsOpaque(int32_t format)
{
    // These are the formats whose entries draw with KEY_NONE or KEY_OPAQUE_ONLY. Keyed formats
    // return 0 both here and in PixelFormat_IsPlane, so neither result implies the other.
    switch (format) {
    case PIXEL_RGB32: case PIXEL_RGB565: case PIXEL_RGB565_BE: case PIXEL_RGB444: case PIXEL_RGB332:
    case PIXEL_HOST32: case PIXEL_HOST16: case PIXEL_HOST8:
        return 1;
    default: return 0;
    }
}

int64_t PixelFormat_RowBytes(int32_t format, int32_t width)
{
    // The -1 marks a width that has no row size; Convert7To32 tests for it before allocating.
    if (width < 0)
        return -1;
    int64_t w = width, bytes;
    switch (format) {
    case PIXEL_INDEX8: bytes = w; break;
    // Packed pixels round up to whole bytes, so 5 pixels of 4 bits take 3 bytes.
    case PIXEL_INDEX4: bytes = (w + 1) / 2; break;
    case PIXEL_INDEX2: bytes = (w + 3) / 4; break;
    case PIXEL_INDEX1: bytes = (w + 7) / 8; break;
    default: {
        int bpp = TargetWidth(format);
        // The byte-keyed format is singled out because TargetWidth reports 0 for it. Other formats
        // it does not know count as 4 bytes per pixel.
        bytes = w * (format == PIXEL_BYTE_KEYED ? 1 : bpp ? bpp : 4);
    }
    }
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 16 bits take 6 bytes and become 8, and
    // 33 pixels of 1 bit take 5 and also become 8. Width 0 gives 0.
    return (bytes + 3) & ~(int64_t)3;
}
