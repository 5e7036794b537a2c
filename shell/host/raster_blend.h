// raster_blend.h: pixel routines on the page's 32-bit bitmaps.
//
// A pixel is 0xFFRRGGBB (the top byte always 0xFF, as the screen's 32-bit
// images want it), so a colour 0x00RRGGBB is drawn exactly as written.
// Every routine takes a bitmap's base address and its width in pixels; a
// row is width x 4 bytes. Callers clip their rectangles first: the
// routines check no bounds. Blends work on the three channels of a pixel
// at once with mask arithmetic.
//
// A level (transparency) is 8 bits of which bits 3 to 7 count: a set bit
// takes the destination at that stage of the five-stage blend, a clear bit
// the source, so that the destination weighs (b3 + b4) / 16 + b5 / 8 +
// b6 / 4 + b7 / 2. A level below 8 gives the source itself, 248 or more
// the destination itself.
//
// Image frames may still hold 5-6-5 pixels (two bytes, rows 4-aligned);
// their channels are widened by repeating their top bits (31 -> 255).
#pragma once

#include <cstdint>

constexpr uint32_t RASTER_OPAQUE = 0xFF000000;   // the top byte of every surface pixel

// The surface pixel of a colour 0x00RRGGBB.
inline uint32_t Raster_Pixel(uint32_t colour) { return RASTER_OPAQUE | (colour & 0xFFFFFF); }
// The surface pixel of a 5-6-5 pixel.
inline uint32_t Raster_Widen565(uint16_t p)
{
    uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    return RASTER_OPAQUE | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}
// The five-stage blend of one pixel.
uint32_t Raster_Blend(uint32_t source, uint32_t destination, uint32_t level);

// Bytes of one row of a 5-6-5 frame of the width.
inline int64_t Raster_RowBytes565(int32_t width) { return ((int64_t)width * 2 + 3) & ~(int64_t)3; }

void Raster_Fill(uint32_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel, int32_t width);
// Source and destination may overlap within one bitmap. Returns 1.
int Raster_Copy(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src, int32_t sx,
                int32_t sy, int32_t dst_width, int32_t src_width);
// Each pixel halved per channel, the low bit dropped.
void Raster_HalfBrightCopy(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src,
                           int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width);
// The colour (source) blended into every pixel (destination).
void Raster_ColourBlend(uint32_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, uint32_t colour,
                        uint32_t level);
// Blends the colour into the four bands round the rectangle: left and
// right bands `left` and `right` pixels wide beside its rows, top and
// bottom bands `top` and `bottom` high across the whole width of the
// bands (corners included); each clipped to the bitmap. Across a band the
// level runs from `inner` at the rectangle to `outer` at the far edge.
void Raster_SoftBand(uint32_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height,
                     int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour, uint32_t inner,
                     uint32_t outer);
// Before each destination row (pixel) the source row (column) advances by
// that row's (column's) step; each destination pixel becomes 3/4 source +
// 1/4 destination whatever the level.
void Raster_ScaledBlend(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src, int32_t sx,
                        int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *column_steps,
                        const uint8_t *row_steps, uint32_t level);
// Source pixels 0xLLRRGGBB (level in the top byte; 0 for an opaque frame),
// rows of src_width x 4 bytes.
void Raster_ImageBlend32(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width);
// An opaque 5-6-5 source, widened.
void Raster_Copy565(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src, int32_t sx,
                    int32_t sy, int32_t dst_width, int32_t src_width);
// 5-6-5 source with one level byte a pixel in a plane of src_width bytes a row.
void Raster_ImageBlend16(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *plane);
