// raster_blend.h: pixel routines on 16-bit 5-6-5 bitmaps.
//
// Every routine takes a bitmap's base address and its width in pixels; a
// row is width x 2 bytes rounded up to a multiple of 4. Callers clip their
// rectangles first: the routines check no bounds. Pixels are handled two
// at a time as 32-bit words (left pixel in the low half) with mask
// arithmetic.
//
// A level (transparency) is 8 bits of which bits 3 to 7 count: a set bit
// takes the destination at that stage of the five-stage blend, a clear bit
// the source, so that the destination weighs (b3 + b4) / 16 + b5 / 8 +
// b6 / 4 + b7 / 2. A level below 8 gives the source itself, 248 or more
// the destination itself.
#pragma once

#include <cstdint>

// 0x00RRGGBB to 5-6-5, each channel rounded (full at 248, 252, 248): the
// rounded value ((c >> 2) + 1) >> 1 (green: (c >> 1)) with its one
// overflowing value, 32 (64), taken back by one.
inline uint16_t Raster_Pixel565(uint32_t colour)
{
    uint32_t r = (((colour >> 18) & 0x3F) + 1) >> 1;
    uint32_t g = (((colour >> 9) & 0x7F) + 1) >> 1;
    uint32_t b = (((colour >> 2) & 0x3F) + 1) >> 1;
    r -= r >> 5;
    g -= g >> 6;
    b -= b >> 5;
    return (uint16_t)(r << 11 | g << 5 | b);
}
// The five-stage blend of one pixel pair.
uint16_t Raster_Blend(uint16_t source, uint16_t destination, uint32_t level);

// Bytes of one row of a 5-6-5 bitmap of the width.
inline int64_t Raster_RowBytes(int32_t width) { return ((int64_t)width * 2 + 3) & ~(int64_t)3; }

void Raster_Fill(uint16_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t pixel, int32_t width);
// Source and destination may overlap within one bitmap. Returns 1.
int Raster_Copy(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src, int32_t sx,
                int32_t sy, int32_t dst_width, int32_t src_width);
// Each pixel halved per channel: (p >> 1) & 0x7BEF.
void Raster_HalfBrightCopy(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src,
                           int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width);
// The colour (source) blended into every pixel (destination).
void Raster_ColourBlend(uint16_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, uint32_t colour,
                        uint32_t level);
// Blends the colour into the four bands round the rectangle: left and
// right bands `left` and `right` pixels wide beside its rows, top and
// bottom bands `top` and `bottom` high across the whole width of the
// bands (corners included); each clipped to the bitmap. Across a band the
// level runs from `inner` at the rectangle to `outer` at the far edge.
void Raster_SoftBand(uint16_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height,
                     int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour, uint32_t inner,
                     uint32_t outer);
// Before each destination row (pixel) the source row (column) advances by
// that row's (column's) step; each destination pixel becomes 3/4 source +
// 1/4 destination whatever the level.
void Raster_ScaledBlend(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src, int32_t sx,
                        int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *column_steps,
                        const uint8_t *row_steps, uint32_t level);
// Source pixels 0xLLRRGGBB (level in the top byte), rows of src_width x 4 bytes.
void Raster_ImageBlend32(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width);
// 5-6-5 source with one level byte a pixel in a plane of src_width bytes a row.
void Raster_ImageBlend16(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *plane);
