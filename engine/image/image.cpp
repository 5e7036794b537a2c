// image.cpp: image frames and image records: storage, locking, fitting,
// finishing, and the operations that copy, scale and tile frames.
#include "engine/image/image.h"

#include <cstring>

#include "engine/base/host_clock.h"

// ---- frames ----

const PixelFormatDescriptor *ImageFrame_SetFormat(ImageFrame *frame, int32_t format)
{
    frame->format = format;
    frame->descriptor = frame->table ? PixelFormatTable_Lookup(frame->table, format) : nullptr;
    if (PixelFormat_IsOpaque(format))
        frame->flags |= IMAGE_FRAME_OPAQUE;
    return frame->descriptor;
}

// A refused size changes no field. The format must be set first, since the row length comes from
// it; the plane takes one byte per pixel.
int ImageFrame_SetSize(ImageFrame *frame, int32_t width, int32_t height)
{
    int64_t row_bytes = PixelFormat_RowBytes(frame->format, width);
    if (row_bytes < 0 || height < 0 || row_bytes > PIXEL_MAX_BLOCK_BYTES ||
        row_bytes * height > PIXEL_MAX_BLOCK_BYTES || (int64_t)width * height > PIXEL_MAX_BLOCK_BYTES)
        return 0;
    frame->width = width;
    frame->height = height;
    frame->plane_row_bytes = width;
    frame->row_bytes = (int32_t)row_bytes;
    return 1;
}

namespace {

// A block of the given size, refused when it passes the heap's budget.
HeapHandle AllocBlock(int64_t size)
{
    // A budget of 0 or less sets no limit beyond PIXEL_MAX_BLOCK_BYTES.
    if (size > PIXEL_MAX_BLOCK_BYTES || (HeapLimit.budget > 0 && size > HeapLimit.budget))
        return nullptr;
    return Heap_AllocHandle(size, 0);
}

// Clears the handles without freeing them, so a frame that owns pixels must be released first. The
// table is stored before ImageFrame_SetFormat, which looks the descriptor up in it.
void ResetFrame(ImageFrame *f, PixelFormatTable *table, int32_t format)
{
    memset(f, 0, sizeof *f);
    f->table = table;
    f->delay = -1;
    ImageFrame_SetFormat(f, format);
}

}  // namespace

// Takes the sizes ImageFrame_SetSize left in the frame. Fields change only after the needed blocks
// exist, so a failure leaves the frame as it was.
int ImageFrame_AllocPixels(ImageFrame *frame)
{
    int64_t bytes = (int64_t)frame->height * frame->row_bytes;
    HeapHandle pixels = AllocBlock(bytes);
    if (!pixels)
        return 0;
    HeapHandle plane = nullptr;
    if (PixelFormat_IsPlane(frame->format)) {
        plane = AllocBlock((int64_t)frame->height * frame->plane_row_bytes);
        if (!plane) {
            Heap_FreeHandleAndBlock(pixels);
            return 0;
        }
    }
    frame->pixels = pixels;
    frame->plane = plane;
    frame->extra = nullptr;
    frame->flags = (frame->flags & ~IMAGE_FRAME_STORAGE) | IMAGE_STORAGE_HEAP;
    return 1;
}

// Frees blocks only for heap storage; for other kinds the pointers are just dropped. Flags fall to
// 0, so a second call frees nothing. Width, height, table and descriptor keep their values.
void ImageFrame_ReleasePixels(ImageFrame *frame)
{
    if ((frame->flags & IMAGE_FRAME_STORAGE) == IMAGE_STORAGE_HEAP) {
        Heap_FreeHandleAndBlock((HeapHandle)frame->pixels);
        Heap_FreeHandleAndBlock((HeapHandle)frame->plane);
        Heap_FreeHandleAndBlock((HeapHandle)frame->extra);
    }
    frame->pixels = frame->plane = frame->extra = nullptr;
    frame->format = PIXEL_NONE;
    frame->reserved = 0;
    frame->flags = 0;
    frame->rows_complete = 0;
    frame->changed_row_count = 0;
    frame->delay = -1;
}

// Needs a matching ImageFrame_UnlockPixels. Either out pointer may be null; a plane or extra that
// the frame lacks comes back as null, as do pixels when no storage is set.
void *ImageFrame_LockPixels(ImageFrame *frame, uint8_t **plane, uint8_t **extra)
{
    void *pixels = nullptr, *p = nullptr, *e = nullptr;
    switch (frame->flags & IMAGE_FRAME_STORAGE) {
    case IMAGE_STORAGE_HEAP:
        if (frame->pixels) pixels = Heap_Lock((HeapHandle)frame->pixels);
        if (frame->plane) p = Heap_Lock((HeapHandle)frame->plane);
        if (frame->extra) e = Heap_Lock((HeapHandle)frame->extra);
        break;
    case IMAGE_STORAGE_POINTER:
        pixels = frame->pixels;
        p = frame->plane;
        e = frame->extra;
        break;
    // In host storage the plane field holds the lock function and pixels is its first argument;
    // the last argument is 1 to lock and 0 to unlock.
    case IMAGE_STORAGE_HOST:
        if (frame->plane)
            pixels = ((ImageHostLockFn)frame->plane)(frame->pixels, &p, &e, 1);
        break;
    default:
        break;
    }
    if (plane) *plane = (uint8_t *)p;
    if (extra) *extra = (uint8_t *)e;
    return pixels;
}

void ImageFrame_UnlockPixels(ImageFrame *frame)
{
    switch (frame->flags & IMAGE_FRAME_STORAGE) {
    case IMAGE_STORAGE_HEAP:
        if (frame->pixels) Heap_Unlock((HeapHandle)frame->pixels);
        if (frame->plane) Heap_Unlock((HeapHandle)frame->plane);
        if (frame->extra) Heap_Unlock((HeapHandle)frame->extra);
        break;
    case IMAGE_STORAGE_HOST:
        if (frame->plane)
            ((ImageHostLockFn)frame->plane)(frame->pixels, nullptr, nullptr, 0);
        break;
    default:
        break;
    }
}

// Once IMAGE_FRAME_CONVERTED is set, later calls succeed without doing anything, even for another
// target. A failure leaves the flag unset, so the conversion can be tried again.
int ImageFrame_Convert(ImageFrame *frame, int32_t target)
{
    if (frame->flags & IMAGE_FRAME_CONVERTED)
        return 1;
    if (frame->format != target) {
        const PixelFormatDescriptor *d = frame->table ? PixelFormatTable_Lookup(frame->table, target) : nullptr;
        if (!d || !d->convert || !d->convert(frame, target))
            return 0;
    }
    frame->flags |= IMAGE_FRAME_CONVERTED;
    return 1;
}

// The byte counts come from src alone, so dst must have the same row layout and at least as many
// rows.
void ImageFrame_CopyPixels(ImageFrame *src, ImageFrame *dst)
{
    uint8_t *sp, *dp;
    uint8_t *s = (uint8_t *)ImageFrame_LockPixels(src, &sp, nullptr);
    uint8_t *d = (uint8_t *)ImageFrame_LockPixels(dst, &dp, nullptr);
    if (s && d) {
        memcpy(d, s, (size_t)((int64_t)src->height * src->row_bytes));
        if (PixelFormat_IsPlane(src->format) && sp && dp)
            memcpy(dp, sp, (size_t)((int64_t)src->height * src->plane_row_bytes));
        dst->rows_complete = src->height;
    }
    ImageFrame_UnlockPixels(dst);
    ImageFrame_UnlockPixels(src);
}

// The size of the rectangle is that of dst, and x, y is its top left corner in src. It must lie
// inside src, since rows are copied unclipped.
void ImageFrame_CopyRect(ImageFrame *src, int32_t x, int32_t y, ImageFrame *dst)
{
    uint8_t *sp, *dp;
    uint8_t *s = (uint8_t *)ImageFrame_LockPixels(src, &sp, nullptr);
    uint8_t *d = (uint8_t *)ImageFrame_LockPixels(dst, &dp, nullptr);
    if (s && d) {
        // The plane has one byte per pixel, so x is added to its offset unscaled: at 2 bytes per
        // pixel, x = 3 skips 6 bytes of pixels and 3 of plane.
        const int64_t bpp = src->descriptor ? src->descriptor->bytes_per_pixel : 4;
        const bool plane = PixelFormat_IsPlane(src->format) && sp && dp;
        for (int64_t i = 0; i < dst->height; i++) {
            memcpy(d + i * dst->row_bytes, s + (y + i) * src->row_bytes + x * bpp,
                   (size_t)(dst->width * bpp));
            if (plane)
                memcpy(dp + i * dst->plane_row_bytes, sp + (y + i) * src->plane_row_bytes + x,
                       (size_t)dst->width);
        }
        dst->rows_complete = dst->height;
    }
    ImageFrame_UnlockPixels(dst);
    ImageFrame_UnlockPixels(src);
}

namespace {

int32_t Clamp(int64_t v, int64_t hi) { return (int32_t)(v < 0 ? 0 : v > hi ? hi : v); }
int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

}  // namespace

// width and height are the size of the whole scaled image, and r is the part of it that dst holds.
// The source descriptor's scaler makes the pixels; the rest carries the row progress over to dst.
int ImageFrame_Scale(ImageFrame *src, int32_t width, int32_t height, const PixelRect *r,
                     ImageFrame *dst)
{
    const PixelFormatDescriptor *d = src->descriptor;
    if (!d || !d->scale || !d->scale(src, width, height, r, dst))
        return 0;
    const int64_t H = src->height;
    // With 10 source rows scaled to 25, 5 complete rows give ceil(125 / 10) = 13, and changed rows
    // 3 and 4 give 8 up to 13. If r starts at 10 with 10 rows, dst has 3 complete rows and 3
    // changed rows from 0.
    int64_t a = CeilDiv((int64_t)src->rows_complete * height, H);
    int64_t b = CeilDiv((int64_t)src->first_changed_row * height, H);
    int64_t c = CeilDiv(((int64_t)src->first_changed_row + src->changed_row_count) * height, H);
    dst->rows_complete = Clamp(a - r->y, r->h);
    dst->first_changed_row = Clamp(b - r->y, r->h);
    // Both ends are clamped before the subtraction, so a change wholly outside r gives a count of
    // 0.
    dst->changed_row_count = Clamp(c - r->y, r->h) - dst->first_changed_row;
    dst->flags |= src->flags & (IMAGE_FRAME_CONVERTED | IMAGE_FRAME_OPAQUE);
    return 1;
}

namespace {

// The scaled copies; part is null for the whole source.
int MakeScaled(ImageFrame *dst, int32_t target, int32_t w, int32_t h, const PixelRect *part,
               ImageFrame *src)
{
    ResetFrame(dst, src->table, src->format);
    int ok;
    // part is in scaled coordinates, but at equal sizes those are the source's own, so the part
    // can be copied straight out of src.
    if (src->width != w || src->height != h) {
        PixelRect whole = {0, 0, w, h};
        ok = ImageFrame_Scale(src, w, h, part ? part : &whole, dst);
    } else if (!part) {
        ok = ImageFrame_SetSize(dst, w, h) && ImageFrame_AllocPixels(dst);
        if (ok) {
            ImageFrame_CopyPixels(src, dst);
            // ImageFrame_CopyPixels marks every row complete; the source may have fewer, so its
            // own progress is put back.
            dst->rows_complete = src->rows_complete;
            dst->first_changed_row = src->first_changed_row;
            dst->changed_row_count = src->changed_row_count;
        }
    } else {
        ok = ImageFrame_SetSize(dst, part->w, part->h) && ImageFrame_AllocPixels(dst);
        if (ok) {
            ImageFrame_CopyRect(src, part->x, part->y, dst);
            dst->rows_complete = Clamp((int64_t)src->rows_complete - part->y, part->h);
            dst->first_changed_row = Clamp((int64_t)src->first_changed_row - part->y, part->h);
            dst->changed_row_count =
                Clamp((int64_t)src->first_changed_row + src->changed_row_count - part->y, part->h) -
                dst->first_changed_row;
        }
    }
    if (ok) {
        // With IMAGE_FRAME_CONVERTED carried over, the conversion below does nothing and the copy
        // keeps the source's format.
        dst->flags |= IMAGE_FRAME_COMPLETE | (src->flags & IMAGE_FRAME_CONVERTED);
        ok = ImageFrame_Convert(dst, target);
    }
    if (!ok)
        ImageFrame_ReleasePixels(dst);
    return ok;
}

}  // namespace

int ImageFrame_MakeScaledCopy(ImageFrame *dst, int32_t target, int32_t width, int32_t height,
                              ImageFrame *src)
{
    return MakeScaled(dst, target, width, height, nullptr, src);
}

int ImageFrame_MakeScaledPart(ImageFrame *dst, int32_t target, int32_t width, int32_t height,
                              const PixelRect *r, ImageFrame *src)
{
    return MakeScaled(dst, target, width, height, r, src);
}

// ---- records ----

void ImageFormatMap_Init(ImageFormatMap *map, PixelFormatTable *table)
{
    // The display format of codes 1 to 19, in code order (the unused code
    // 12 names itself; the unused 15, 17 and 18 take 5:6:5 formats).
    static const int32_t kDisplay[PIXEL_PLANE_19] = {
        PIXEL_RGB565, PIXEL_RGB565_PLANE, PIXEL_RGB565_PLANE, PIXEL_RGB565, PIXEL_RGB565_BE,                 // 1-5
        PIXEL_RGB565_PLANE, PIXEL_RGB565_BE_PLANE, PIXEL_RGB565_PLANE, PIXEL_RGB565_BE_PLANE,                // 6-9
        PIXEL_RGB555_BIT5, PIXEL_RGB444, 12, PIXEL_RGB444_PLANE, PIXEL_RGB565, PIXEL_RGB565_PLANE,          // 10-15
        PIXEL_RGB565_PLANE, PIXEL_RGB565, PIXEL_RGB565_PLANE, PIXEL_RGB565_PLANE,                            // 16-19
    };
    // Codes 0 and 20 to 30 come from no decoder; they name themselves, which
    // Image_Finish treats as no conversion.
    for (int32_t i = 0; i < PIXEL_FORMAT_CODES; i++)
        map->display[i] = i >= PIXEL_RGB32 && i <= PIXEL_PLANE_19 ? kDisplay[i - 1] : i;
    map->max_loops = -1;
    map->table = table;
}

// The record keeps the map pointer, so the map must outlive it. Fields not set here, such as
// frame_count, are later read with zero as no frame yet, so the block has to start zeroed.
HeapHandle Image_Create(ImageFormatMap *map)
{
    HeapHandle h = Heap_AllocHandle(sizeof(ImageRecord), 1);
    if (!h)
        return nullptr;
    ImageRecord *r = (ImageRecord *)Heap_Lock(h);
    r->map = map;
    r->loop_count = -1;
    r->current_frame = -1;
    r->created = GetTickCount();
    r->frame0.delay = -1;
    Heap_Unlock(h);
    return h;
}

// Pixels go first, then the frame block, then the record, because each is reached only through the
// next. A null image is ignored.
void Image_Free(HeapHandle image)
{
    if (!image)
        return;
    ImageRecord *r = (ImageRecord *)Heap_Lock(image);
    ImageFrame_ReleasePixels(&r->frame0);
    if (r->frames) {
        ImageFrame *f = (ImageFrame *)Heap_Lock(r->frames);
        // Frame 0 lives in the record, so frame i is entry i - 1 of the block.
        for (int32_t i = 1; i < r->frame_count; i++)
            ImageFrame_ReleasePixels(&f[i - 1]);
        Heap_Unlock(r->frames);
        Heap_FreeHandleAndBlock(r->frames);
    }
    Heap_Unlock(image);
    Heap_FreeHandleAndBlock(image);
}

namespace {

// Sets up a frame of the record's map at the given size and gives it pixels;
// on failure the frame is left released (storage kind 0).
int SetUpFrame(ImageRecord *r, ImageFrame *f, int32_t format, int32_t w, int32_t h)
{
    ResetFrame(f, r->map->table, format);
    if (ImageFrame_SetSize(f, w, h) && ImageFrame_AllocPixels(f))
        return 1;
    ImageFrame_ReleasePixels(f);
    return 0;
}

}  // namespace

// The size given here becomes the record's, and Image_AddFrame uses it for the later frames. A
// failure leaves that size and frame_count unchanged.
int Image_InitFirstFrame(HeapHandle image, int32_t format, int32_t width, int32_t height)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(image);
    int ok = 0;
    // A frame 0 that still has flags is in use; once released its flags are 0 and it can be set up
    // again, with frame_count kept.
    if (!(r->frame_count != 0 && r->frame0.flags != 0) && SetUpFrame(r, &r->frame0, format, width, height)) {
        r->width = width;
        r->height = height;
        if (r->frame_count == 0)
            r->frame_count = 1;
        ok = 1;
    }
    Heap_Unlock(image);
    return ok;
}

int Image_InitFirstFrameByKind(HeapHandle image, int32_t kind, int32_t width, int32_t height)
{
    int32_t format;
    switch (kind) {
    case 0: case 3: format = PIXEL_RGB32; break;
    case 1: case 4: case 5: format = PIXEL_RGB32_KEYED; break;
    case 2: format = PIXEL_RGB555_KEYED; break;
    case 6: format = PIXEL_BYTE_KEYED; break;
    default: return 0;
    }
    return Image_InitFirstFrame(image, format, width, height);
}

// index names an existing frame to set up anew, or the one just past the end to append.
// Image_InitFirstFrame has to come first: while frame_count is 0, no index fits.
int Image_AddFrame(HeapHandle image, int32_t format, int32_t index)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(image);
    int ok = 0;
    if (index >= 1 && index <= r->frame_count) {
        bool have_block = true;
        if (index == r->frame_count) {
            // Frame 0 is not in the block, so index entries are enough: adding frame 3 to frames 0
            // to 2 grows the block from 2 entries to 3.
            int64_t size = (int64_t)index * sizeof(ImageFrame);
            if (!r->frames) {
                r->frames = Heap_AllocHandle(size, 1);
                have_block = r->frames != nullptr;
            } else {
                have_block = Heap_ResizeHandle(r->frames, size) != 0;
            }
        }
        if (have_block) {
            ImageFrame *f = (ImageFrame *)Heap_Lock(r->frames);
            ok = SetUpFrame(r, &f[index - 1], format, r->width, r->height);
            Heap_Unlock(r->frames);
            // The frame counts only once it has pixels; after a failure the new entry stays
            // outside frame_count, and the next call with this index uses it.
            if (ok && index == r->frame_count)
                r->frame_count++;
        }
    }
    Heap_Unlock(image);
    return ok;
}

// Whether index names a frame of the frame block; every other index gives
// frame 0 (an index past the last frame would read beyond the block).
static bool in_frame_block(const ImageRecord *r, int32_t index)
{
    return index >= 1 && index < r->frame_count && r->frame_count > 1 && r->frames;
}

// Returns with the record locked, and for a frame in the block that block too. Image_UnlockFrame
// must get the same index.
ImageFrame *Image_LockFrame(HeapHandle image, int32_t index)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(image);
    if (!in_frame_block(r, index))
        return &r->frame0;
    return (ImageFrame *)Heap_Lock(r->frames) + (index - 1);
}

// Repeats the test of Image_LockFrame to know what was locked, so frame_count must not change in
// between in a way that moves index into or out of the block. The record is unlocked last because
// r points into it.
void Image_UnlockFrame(HeapHandle image, int32_t index)
{
    ImageRecord *r = (ImageRecord *)image->block;
    if (in_frame_block(r, index))
        Heap_Unlock(r->frames);
    Heap_Unlock(image);
}

// Frees the pixels but keeps the frame's entry and frame_count. Where there are several frames, an
// index past the end does nothing, while Image_LockFrame would give frame 0.
void Image_DiscardFrame(HeapHandle image, int32_t index)
{
    ImageRecord *r = (ImageRecord *)image->block;
    if (index < 1 || r->frame_count == 1 || !r->frames)
        ImageFrame_ReleasePixels(&r->frame0);
    else if (index < r->frame_count)
        ImageFrame_ReleasePixels((ImageFrame *)r->frames->block + (index - 1));
}

// A failed conversion makes the result 0, but the loop goes on to the other frames. Incomplete
// frames are passed over and don't count as failures.
int Image_Finish(HeapHandle image)
{
    int32_t count = ((ImageRecord *)image->block)->frame_count;
    int ok = 1;
    for (int32_t i = 0; i < count; i++) {
        ImageFrame *f = Image_LockFrame(image, i);
        ImageRecord *r = (ImageRecord *)image->block;
        if ((f->flags & IMAGE_FRAME_COMPLETE) && f->format >= PIXEL_NONE && f->format < PIXEL_FORMAT_CODES &&
            !ImageFrame_Convert(f, r->map->display[f->format]))
            ok = 0;
        Image_UnlockFrame(image, i);
    }
    return ok;
}

// A limit of 0 or less means none. With one limit the ratio is kept: 400 x 300 under a height of
// 150 gives 200 x 150. With two, each side is cut on its own: 400 x 50 under 100 x 100 gives 100 x
// 50.
void Image_FitSize(int32_t *width, int32_t *height, int32_t max_width, int32_t max_height)
{
    int64_t w = *width, h = *height;
    bool w_cut = false, h_cut = false;
    if (max_width <= 0 && max_height <= 0)
        return;
    if (max_width <= 0) {
        if (h > max_height) {
            w = w * max_height / h;
            h = max_height;
            w_cut = h_cut = true;
        }
    } else if (max_height <= 0) {
        if (w > max_width) {
            h = h * max_width / w;
            w = max_width;
            w_cut = h_cut = true;
        }
    } else {
        if (w > max_width) { w = max_width; w_cut = true; }
        if (h > max_height) { h = max_height; h_cut = true; }
    }
    // Scaling can round a side down to 0: 1000 x 2 under a width of 100 gives 2 * 100 / 1000 = 0,
    // which is raised to 1.
    if (w_cut && w == 0) w = 1;
    if (h_cut && h == 0) h = 1;
    *width = (int32_t)w;
    *height = (int32_t)h;
}

// The two frames need the same row layout, because ImageFrame_CopyPixels sizes the copy by the
// source.
void Image_CopyFrame(HeapHandle image, int32_t from, int32_t to)
{
    ImageFrame *a = Image_LockFrame(image, from);
    ImageFrame *b = Image_LockFrame(image, to);
    ImageFrame_CopyPixels(a, b);
    Image_UnlockFrame(image, to);
    Image_UnlockFrame(image, from);
}

// Builds a new image from the current frame, or frame 0 if none is current. The caller owns the
// result and frees it with Image_Free.
HeapHandle Image_MakeTiled(HeapHandle image, int32_t min_width, int32_t min_height)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(image);
    const int64_t w = r->width, h = r->height;
    ImageFormatMap *map = r->map;
    int32_t current = r->current_frame < 0 ? 0 : r->current_frame;
    Heap_Unlock(image);
    if (w <= 0 || h <= 0)
        return nullptr;
    // Rounds up to whole tiles: a 30 x 20 image with minimums 100 and 50 gives 4 * 30 = 120 by 3 *
    // 20 = 60. A minimum of 0 or less gives a null result.
    const int64_t W = CeilDiv(min_width, w) * w, H = CeilDiv(min_height, h) * h;
    if (W <= 0 || H <= 0 || W > 0x7fffffff || H > 0x7fffffff)
        return nullptr;
    ImageFrame *src = Image_LockFrame(image, current);
    const int32_t format = src->format;
    HeapHandle tiled = Image_Create(map);
    if (!tiled || !Image_InitFirstFrame(tiled, format, (int32_t)W, (int32_t)H)) {
        Image_UnlockFrame(image, current);
        Image_Free(tiled);
        return nullptr;
    }
    ImageFrame *dst = Image_LockFrame(tiled, 0);
    // The carried flag makes ImageFrame_Convert below leave already converted pixels alone.
    dst->flags |= IMAGE_FRAME_COMPLETE | (src->flags & IMAGE_FRAME_CONVERTED);
    dst->rows_complete = (int32_t)H;
    uint8_t *sp, *dp;
    uint8_t *s = (uint8_t *)ImageFrame_LockPixels(src, &sp, nullptr);
    uint8_t *d = (uint8_t *)ImageFrame_LockPixels(dst, &dp, nullptr);
    if (s && d) {
        const int64_t bpp = dst->descriptor->bytes_per_pixel;
        const bool plane = sp && dp;
        for (int64_t y = 0; y < H; y++) {
            uint8_t *row = d + y * dst->row_bytes;
            uint8_t *prow = plane ? dp + y * dst->plane_row_bytes : nullptr;
            // Only the first h rows are put together from the source; later ones copy a finished
            // row of the new image, so with h = 20 row 45 copies row 5.
            if (y >= h) {
                memcpy(row, d + (y % h) * dst->row_bytes, (size_t)(W * bpp));
                if (plane) memcpy(prow, dp + (y % h) * dst->plane_row_bytes, (size_t)W);
                continue;
            }
            for (int64_t x = 0; x < W; x += w) {
                memcpy(row + x * bpp, s + y * src->row_bytes, (size_t)(w * bpp));
                if (plane) memcpy(prow + x, sp + y * src->plane_row_bytes, (size_t)w);
            }
        }
    }
    ImageFrame_UnlockPixels(dst);
    ImageFrame_UnlockPixels(src);
    Image_UnlockFrame(image, current);
    // The pixels are unlocked by now but the frame is still locked, the same state in which
    // Image_Finish converts.
    int ok = format >= PIXEL_NONE && format < PIXEL_FORMAT_CODES && ImageFrame_Convert(dst, map->display[format]);
    Image_UnlockFrame(tiled, 0);
    if (!ok) {
        Image_Free(tiled);
        return nullptr;
    }
    return tiled;
}

// Works the bytes out from the frame sizes, without extra. A null image gives 0, and a discarded
// frame drops out because its pixels are null.
int32_t Image_FramesHeld(HeapHandle image, int64_t *bytes)
{
    int32_t held = 0;
    int64_t total = 0;
    const int32_t count = image ? ((ImageRecord *)image->block)->frame_count : 0;
    for (int32_t i = 0; i < count; i++) {
        ImageFrame *f = Image_LockFrame(image, i);
        if (f->pixels) {
            held++;
            total += (int64_t)f->height * f->row_bytes;
            if (f->plane && PixelFormat_IsPlane(f->format))
                total += (int64_t)f->height * f->plane_row_bytes;
        }
        Image_UnlockFrame(image, i);
    }
    if (bytes)
        *bytes = total;
    return held;
}
