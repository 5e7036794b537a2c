// raster_surface.h: pixel buffers of the screen's format that the engine
// draws into itself, and the blit table of operations for one format.
//
// A surface has a logical size, in which callers give coordinates, and the
// pixel size of its buffer; logical coordinates are scaled by pixel size /
// logical size. Rows are bytes per pixel x pixel width, not padded. Colours
// are 0xTTRRGGBB words; top byte 255 draws nothing.
//
// Usage:
//     BlitTable t;
//     if (BlitTable_Init(&t, RASTER_TABLE_CONSTANT, 4)) {
//         HeapHandle s = t.create(&t, 240, 320, 480, 640);
//         PixelRect r = {10, 10, 5, 5};
//         if (s) { t.fill_rect(s, &r, 0x00ff0000, 0); t.free(s); }
//     }
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/image/image.h"

constexpr int32_t RASTER_TABLE_CONSTANT = 1920000;

// The host's drawing hook: a1, a frame over the surface's buffer, a2 to a11.
typedef void (*RasterHostDrawHook)(intptr_t a1, ImageFrame *frame, const intptr_t *a2_to_a11);

struct BlitTable {
    int32_t constant;
    int32_t format;  // the surface format: 1 or 2 (32-bit) or 4 (5:6:5)
    HeapHandle (*create)(BlitTable *table, int32_t lw, int32_t lh, int32_t pw, int32_t ph);
    void (*free)(HeapHandle surface);
    void (*set_logical_size)(HeapHandle surface, int32_t width, int32_t height);
    void (*get_logical_size)(HeapHandle surface, int32_t *width, int32_t *height);
    void (*get_pixel_size)(HeapHandle surface, int32_t *width, int32_t *height);
    void (*fill_rect)(HeapHandle surface, const PixelRect *r, uint32_t colour, int32_t mode);
    void (*reserved9)();
    void (*draw_frame)(HeapHandle surface, int32_t x, int32_t y, ImageFrame *frame,
                       const PixelRect *src);
    void (*reserved11)();
    void (*frame_rect)(HeapHandle surface, const PixelRect *r, uint32_t colour, int32_t width);
    void (*draw_border)(HeapHandle surface, const PixelRect *outer, const PixelRect *inner,
                        const uint32_t colours[4]);
    void (*set_clip)(HeapHandle surface, const PixelRect *r);
    void (*get_clip)(HeapHandle surface, PixelRect *r);
    void (*host_draw)(HeapHandle surface, PixelFormatTable *table, const intptr_t words[11]);
    RasterHostDrawHook host_draw_hook;
};

struct RasterSurface {
    BlitTable *table;
    int32_t format;
    int32_t bytes_per_pixel;
    int32_t row_bytes;
    int32_t rows;
    int32_t logical_width, logical_height;
    int32_t pixel_width, pixel_height;
    int32_t reserved;
    PixelRect pixel_clip;
    PixelRect logical_clip;
    int32_t buffer_count;
    HeapHandle buffer;
};

// 1, or 0 for a format other than 1, 2 and 4.
int BlitTable_Init(BlitTable *table, int32_t constant, int32_t format);

// Null when the buffer size is not positive, passes PIXEL_MAX_BLOCK_BYTES or
// the heap's budget, or memory is short. The buffer is not cleared.
HeapHandle RasterSurface_Create(BlitTable *table, int32_t lw, int32_t lh, int32_t pw, int32_t ph);
void RasterSurface_Free(HeapHandle surface);
void RasterSurface_SetLogicalSize(HeapHandle surface, int32_t width, int32_t height);
void RasterSurface_GetLogicalSize(HeapHandle surface, int32_t *width, int32_t *height);
void RasterSurface_GetPixelSize(HeapHandle surface, int32_t *width, int32_t *height);
void RasterSurface_SetClip(HeapHandle surface, const PixelRect *r);
void RasterSurface_GetClip(HeapHandle surface, PixelRect *r);
// mode 0 scales the far edges down, mode 1 up; other modes draw nothing.
void RasterSurface_FillRect(HeapHandle surface, const PixelRect *r, uint32_t colour, int32_t mode);
void RasterSurface_FrameRect(HeapHandle surface, const PixelRect *r, uint32_t colour, int32_t width);
// colours: top, right, bottom, left.
void RasterSurface_DrawBorder(HeapHandle surface, const PixelRect *outer, const PixelRect *inner,
                              const uint32_t colours[4]);
void RasterSurface_DrawFrame(HeapHandle surface, int32_t x, int32_t y, ImageFrame *frame,
                             const PixelRect *src);
void RasterSurface_HostDraw(HeapHandle surface, PixelFormatTable *table, const intptr_t words[11]);
