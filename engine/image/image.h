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
//     if (image && Image_InitFirstFrame(image, PIXEL_RGB32_KEYED, w, h)) {
//         ImageFrame *f = Image_LockFrame(image, 0);
//         uint8_t *rows = (uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
//         ... write rows, f->rows_complete = h, f->flags |= IMAGE_FRAME_COMPLETE ...
//         ImageFrame_UnlockPixels(f);
//         Image_UnlockFrame(image, 0);
//         Image_Finish(image);   // converts into the map's display format
//     }
//     Image_Free(image);
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/handle_heap.h"

struct ImageFrame;

// Pixel format codes: bytes per pixel, colour layout and transparency.
// "Keyed" formats mark transparent pixels by a value, "plane" formats keep
// a transparency plane, indexed formats hold palette indices (sources
// only), and the host formats are the screen's own layouts, reached
// through HostPixelServices. Codes 12, 15, 17 and 18 are unused.
enum : int32_t {
    PIXEL_NONE = 0,              // unset: the default descriptor applies
    PIXEL_RGB32 = 1,             // 4 bytes, 0x00RRGGBB, opaque
    PIXEL_RGB32_KEYED = 2,       // 4 bytes, 0xTTRRGGBB, top byte 255 transparent
    PIXEL_RGB32_PLANE = 3,       // 4 bytes, 0xTTRRGGBB, with a plane
    PIXEL_RGB565 = 4,            // 2 bytes, 5:6:5 low byte first, opaque
    PIXEL_RGB565_BE = 5,         // 2 bytes, 5:6:5 high byte first, opaque
    PIXEL_RGB555_KEYED = 6,      // 2 bytes, 5:5:5 low byte first, bit 15 set transparent
    PIXEL_RGB555_KEYED_BE = 7,   // as PIXEL_RGB555_KEYED, high byte first (a source only)
    PIXEL_RGB565_PLANE = 8,      // 2 bytes, 5:6:5 low byte first, with a plane
    PIXEL_RGB565_BE_PLANE = 9,   // 2 bytes, 5:6:5 high byte first, with a plane
    PIXEL_RGB555_BIT5 = 10,      // 2 bytes, red 11-15, green 6-10, blue 0-4; bit 5 clear transparent
    PIXEL_RGB444 = 11,           // 2 bytes, 4:4:4 in bits 0-11, opaque
    PIXEL_RGB444_PLANE = 13,     // 2 bytes, 4:4:4, with a plane
    PIXEL_RGB332 = 14,           // 1 byte, 3:3:2, opaque
    PIXEL_RGB332_PLANE = 16,     // 1 byte, 3:3:2, with a plane
    PIXEL_PLANE_19 = 19,         // no descriptor; counts as a plane format
    PIXEL_BYTE_KEYED = 20,       // 1 byte, the value 8 transparent
    PIXEL_INDEX8 = 21,           // palette indices: one a byte
    PIXEL_INDEX4 = 22,           //   two a byte, high nibble first
    PIXEL_INDEX2 = 23,           //   four a byte, highest bits first
    PIXEL_INDEX1 = 24,           //   eight a byte, most significant bit first
    PIXEL_HOST32 = 25,           // the host's 32-bit layout, opaque
    PIXEL_HOST32_PLANE = 26,     // the host's 32-bit layout, with a plane
    PIXEL_HOST16 = 27,
    PIXEL_HOST16_PLANE = 28,
    PIXEL_HOST8 = 29,
    PIXEL_HOST8_PLANE = 30,
    PIXEL_FORMAT_CODES = 31,     // codes are 0 to 30
};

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
// The settings write the quality switch as the table's first word.
static_assert(offsetof(PixelFormatTable, quality) == 0, "the quality switch is the first word");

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
// Filled by FillPlatformCallbacks (shell/host/browser_host.cpp); TestHost_Start in the tests.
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
    int32_t display[PIXEL_FORMAT_CODES];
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
