// image.h: pixel formats, image frames and image records.
//
// A frame holds rows of pixels in one of the format codes 0 to 30; rows start
// on 4-byte boundaries. Colour words are 0xTTRRGGBB, where the top byte counts
// transparency (0 opaque, 255 fully transparent). Plane formats keep beside
// their rows a transparency plane: one byte per pixel, width bytes per row,
// with the same meaning as the top byte.
//
// Every format has a descriptor in the PixelFormatTable with seven
// operations; codes without one use the default descriptor (format 2's).
//
// Usage:
//     HeapHandle image = Image_Create(&map);
//     if (image && Image_InitFirstFrame(image, 2, w, h)) {
//         ImageFrame *f = Image_LockFrame(image, 0);
//         uint8_t *rows = (uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
//         ... write rows, f->rows_complete = h, f->flags |= IMAGE_FRAME_COMPLETE ...
//         ImageFrame_UnlockPixels(f);
//         Image_UnlockFrame(image, 0);
//         Image_Finish(image);   // converts into the map's display format
//     }
//     Image_Free(image);
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"

struct ImageFrame;

struct PixelRect {
    int32_t x, y, w, h;
};

// Largest pixel block (or plane, or surface buffer) any frame or surface may
// have; larger ones are refused before anything is allocated.
constexpr int64_t PIXEL_MAX_BLOCK_BYTES = 256 << 20;

struct PixelFormatDescriptor {
    int32_t format;           // the format code
    int32_t bytes_per_pixel;  // 4, 2 or 1
    int32_t reserved3, reserved4;
    void (*clear)(ImageFrame *frame, const PixelRect *r);
    void (*fill)(ImageFrame *frame, const PixelRect *r, uint32_t value);
    void *reserved7, *reserved8;
    // Gives dst (format set by the caller) the size of r and fills it with r
    // of src scaled to width x height. 1, or 0 when out of memory or a size
    // is not positive.
    int (*scale)(ImageFrame *src, int32_t width, int32_t height, const PixelRect *r,
                 ImageFrame *dst);
    void (*draw)(ImageFrame *src, int32_t sx, int32_t sy, ImageFrame *dst, const PixelRect *r);
    // Converts frame into target (the descriptor's own format). 1 done or
    // nothing to do, 0 out of memory or not possible.
    int (*convert)(ImageFrame *frame, int32_t target);
    void (*draw_scaled)(ImageFrame *src, ImageFrame *dst, const PixelRect *place,
                        const PixelRect *clip);
    void (*move)(ImageFrame *frame, const PixelRect *r, int32_t dx, int32_t dy);
};

enum : int { PIXEL_FORMAT_DESCRIPTORS = 21 };

struct PixelFormatTable {
    int32_t quality;  // non-zero: formats 5 and 9 scale down smoothly
    PixelFormatDescriptor descriptors[PIXEL_FORMAT_DESCRIPTORS];  // [0] the default
};

void PixelFormatTable_Init(PixelFormatTable *table);
// The format's descriptor, or the default one for codes without their own.
const PixelFormatDescriptor *PixelFormatTable_Lookup(const PixelFormatTable *table, int32_t format);

int PixelFormat_IsPlane(int32_t format);
int PixelFormat_IsOpaque(int32_t format);
// Bytes of one row of width pixels, 4-aligned; indexed formats 22 to 24 pack
// two, four or eight indices per byte. -1 when the size is out of range.
int64_t PixelFormat_RowBytes(int32_t format, int32_t width);

// The host's row converter for the host formats 25 to 30: turns rows of
// format 1 or 2 into the host layout in place; for format 2 the top byte of
// each pixel goes to the plane. depth is the bytes per pixel it produces;
// conversions into host formats of another width are refused.
struct HostPixels {
    void *ctx;
    int32_t depth;
    void (*convert_rows)(void *ctx, int32_t format, int32_t width, int32_t height, void *pixels,
                         uint8_t *plane);
};
extern HostPixels HostPixelServices;

// Frame flags.
enum : uint32_t {
    IMAGE_FRAME_STORAGE = 3,      // storage kind, below
    IMAGE_FRAME_COMPLETE = 4,
    IMAGE_FRAME_CONVERTED = 8,    // already in its display format
    IMAGE_FRAME_OPAQUE = 16,      // format 1, 4, 5, 11, 14, 25, 27 or 29
    IMAGE_FRAME_TRANSPARENT = 64, // has transparent pixels
};
// Storage kinds: 0 none; 1 heap handles (owned); 2 plain pointers (the
// caller's); 3 host context and lock function.
enum : uint32_t { IMAGE_STORAGE_NONE = 0, IMAGE_STORAGE_HEAP = 1, IMAGE_STORAGE_POINTER = 2,
                  IMAGE_STORAGE_HOST = 3 };
// Kind 3's lock function: lock != 0 gives the pixel pointer and fills the
// plane and extra pointers; lock == 0 unlocks.
typedef void *(*ImageHostLockFn)(void *ctx, void **plane, void **extra, int lock);

struct ImageFrame {
    PixelFormatTable *table;
    const PixelFormatDescriptor *descriptor;
    int32_t format;
    uint32_t reserved;        // indexed frames: the plane format whose plane they carry
    uint32_t flags;
    int32_t width, height;
    int32_t row_bytes;
    int32_t plane_row_bytes;  // the width
    int32_t rows_complete;
    int32_t first_changed_row;
    int32_t changed_row_count;
    int32_t delay;            // milliseconds, -1 not set
    void *pixels;             // by storage kind: HeapHandle, pointer or host context
    void *plane;              // HeapHandle, pointer or ImageHostLockFn
    void *extra;              // HeapHandle or pointer (palette of indexed frames)
};

// Frame operations.
const PixelFormatDescriptor *ImageFrame_SetFormat(ImageFrame *frame, int32_t format);
// Sets width, height, plane row bytes and row bytes; 0 (frame unchanged) when
// the pixel block would exceed PIXEL_MAX_BLOCK_BYTES or a size is negative.
int ImageFrame_SetSize(ImageFrame *frame, int32_t width, int32_t height);
int ImageFrame_AllocPixels(ImageFrame *frame);
void ImageFrame_ReleasePixels(ImageFrame *frame);
void *ImageFrame_LockPixels(ImageFrame *frame, uint8_t **plane, uint8_t **extra);
void ImageFrame_UnlockPixels(ImageFrame *frame);
int ImageFrame_Convert(ImageFrame *frame, int32_t target);
void ImageFrame_CopyPixels(ImageFrame *src, ImageFrame *dst);
void ImageFrame_CopyRect(ImageFrame *src, int32_t x, int32_t y, ImageFrame *dst);
int ImageFrame_Scale(ImageFrame *src, int32_t width, int32_t height, const PixelRect *r,
                     ImageFrame *dst);
int ImageFrame_MakeScaledCopy(ImageFrame *dst, int32_t target, int32_t width, int32_t height,
                              ImageFrame *src);
int ImageFrame_MakeScaledPart(ImageFrame *dst, int32_t target, int32_t width, int32_t height,
                              const PixelRect *r, ImageFrame *src);

// The display format for each source format, the loop limit and the table.
struct ImageFormatMap {
    int32_t display[31];
    int32_t max_loops;        // -1 no maximum
    PixelFormatTable *table;
};
// Fills the map's default display formats; codes 0 and 20 to 30 map to
// themselves (no conversion).
void ImageFormatMap_Init(ImageFormatMap *map, PixelFormatTable *table);

struct ImageRecord {
    ImageFormatMap *map;
    uint32_t end_action;
    int32_t frame_count;
    int32_t loop_count;       // -1 unset, -2 still, 0 for ever, N times
    int32_t width, height;
    int32_t current_frame;    // -1 none
    uint32_t created;
    int32_t loops_played;
    ImageFrame frame0;
    HeapHandle frames;        // frames 1 to count-1, or null
};

HeapHandle Image_Create(ImageFormatMap *map);
void Image_Free(HeapHandle image);
int Image_InitFirstFrame(HeapHandle image, int32_t format, int32_t width, int32_t height);
int Image_InitFirstFrameByKind(HeapHandle image, int32_t kind, int32_t width, int32_t height);
int Image_AddFrame(HeapHandle image, int32_t format, int32_t index);
ImageFrame *Image_LockFrame(HeapHandle image, int32_t index);
void Image_UnlockFrame(HeapHandle image, int32_t index);
void Image_DiscardFrame(HeapHandle image, int32_t index);
int Image_Finish(HeapHandle image);
void Image_FitSize(int32_t *width, int32_t *height, int32_t max_width, int32_t max_height);
void Image_CopyFrame(HeapHandle image, int32_t from, int32_t to);
HeapHandle Image_MakeTiled(HeapHandle image, int32_t min_width, int32_t min_height);

// Frames of the image that hold pixels, and with bytes their pixel and
// plane bytes: what the image keeps in memory now.
int32_t Image_FramesHeld(HeapHandle image, int64_t *bytes);
