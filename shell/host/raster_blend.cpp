// raster_blend.cpp: fills, copies and blends on 32-bit bitmaps, the three
// channels of a pixel in one word.
#include "shell/host/raster_blend.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kHalf = 0x007F7F7F;      // a pixel shifted right by 1, low bits dropped
constexpr uint32_t kQuarter = 0x003F3F3F;   // shifted right by 2
constexpr uint32_t kLow = 0x00010101;       // the lowest bit of each channel

// Levels below this give the source, from kKeep on the destination.
constexpr uint32_t kSource = 8, kKeep = 248;

uint32_t *row_of(uint32_t *bits, int32_t width, int32_t y) { return bits + (int64_t)y * width; }
const uint32_t *row_of(const uint32_t *bits, int32_t width, int32_t y) { return bits + (int64_t)y * width; }
const uint16_t *row_of(const uint16_t *bits, int32_t width, int32_t y)
{
    return (const uint16_t *)((const uint8_t *)bits + (int64_t)y * Raster_RowBytes565(width));
}

// floor((a + b) / 2) per channel.
uint32_t average(uint32_t a, uint32_t b) { return ((a >> 1) & kHalf) + ((b >> 1) & kHalf) + (a & b & kLow); }

// The five-stage blend of a pixel: stage k takes the destination where
// bit k of the level is set.
uint32_t five_stage(uint32_t s, uint32_t d, uint32_t level)
{
    auto pick = [&](int k) { return (level >> k) & 1 ? d : s; };
    uint32_t x = ((pick(3) >> 2) & kQuarter) + ((pick(4) >> 2) & kQuarter) + ((pick(5) >> 1) & kHalf);
    return RASTER_OPAQUE | average(average(x, pick(6)), pick(7));
}

// The pixel blended by its level, a level below 8 giving the source and
// one of 248 or more the destination exactly.
uint32_t blend_pixel(uint32_t s, uint32_t d, uint32_t level)
{
    if (level < kSource)
        return RASTER_OPAQUE | s;
    if (level >= kKeep)
        return d;
    return five_stage(s, d, level);
}

// Blends a constant pixel into a rectangle with one level.
void blend_rect(uint32_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, uint32_t pixel,
                uint32_t level)
{
    if (w < 1 || h < 1 || level >= kKeep)
        return;
    if (level < kSource) {
        Raster_Fill(bits, x, y, w, h, pixel, width);
        return;
    }
    for (int32_t r = 0; r < h; r++) {
        uint32_t *p = row_of(bits, width, y + r) + x;
        for (int32_t i = 0; i < w; i++)
            p[i] = five_stage(pixel, p[i], level);
    }
}

// The level at pixel k (0 next to the rectangle) of a band n pixels wide,
// sampled at the pixel's centre in 1/256 steps.
uint32_t band_level(int32_t k, int32_t n, uint32_t inner, uint32_t outer)
{
    int64_t num = ((int64_t)outer - (int64_t)inner) * 256 * (2 * (int64_t)k + 1);
    int64_t den = 2 * (int64_t)n;
    int64_t q = num / den - ((num % den != 0) && (num < 0));   // floor
    int64_t v = (int64_t)inner * 256 + q;
    return (uint32_t)(v >> 8) & 0xF8;
}

}  // namespace

uint32_t Raster_Blend(uint32_t source, uint32_t destination, uint32_t level)
{
    return blend_pixel(source, destination, level & 0xFF);
}

void Raster_Fill(uint32_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel, int32_t width)
{
    if (h < 1 || w < 1)
        return;
    for (int32_t r = 0; r < h; r++)
        std::fill_n(row_of(bits, width, y + r) + x, w, pixel);
}

int Raster_Copy(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src, int32_t sx,
                int32_t sy, int32_t dst_width, int32_t src_width)
{
    if (w < 1 || h < 1)
        return 1;
    const uint32_t *from = row_of(src, src_width, sy) + sx;
    uint32_t *to = row_of(dst, dst_width, dy) + dx;
    size_t bytes = (size_t)w * 4;
    // A source below the destination in memory is read from the last row
    // up, so that no row is overwritten before it is copied.
    if (from < to) {
        for (int32_t r = h - 1; r >= 0; r--)
            std::memmove(row_of(dst, dst_width, dy + r) + dx, row_of(src, src_width, sy + r) + sx, bytes);
    } else {
        for (int32_t r = 0; r < h; r++)
            std::memmove(row_of(dst, dst_width, dy + r) + dx, row_of(src, src_width, sy + r) + sx, bytes);
    }
    return 1;
}

void Raster_HalfBrightCopy(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src,
                           int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width)
{
    for (int32_t r = 0; r < h; r++) {
        const uint32_t *s = row_of(src, src_width, sy + r) + sx;
        uint32_t *d = row_of(dst, dst_width, dy + r) + dx;
        for (int32_t i = 0; i < w; i++)
            d[i] = RASTER_OPAQUE | ((s[i] >> 1) & kHalf);
    }
}

void Raster_ColourBlend(uint32_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, uint32_t colour,
                        uint32_t level)
{
    blend_rect(bits, x, y, w, h, width, Raster_Pixel(colour), level & 0xFF);
}

void Raster_SoftBand(uint32_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height,
                     int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour, uint32_t inner,
                     uint32_t outer)
{
    uint32_t pixel = Raster_Pixel(colour);
    inner &= 0xFF;
    outer &= 0xFF;
    // A span [a, a + n) clipped to [0, limit).
    auto clip = [](int64_t a, int64_t n, int64_t limit, int32_t *from, int32_t *count) {
        int64_t lo = a < 0 ? 0 : a, hi = a + n > limit ? limit : a + n;
        *from = (int32_t)lo;
        *count = hi > lo ? (int32_t)(hi - lo) : 0;
    };
    int32_t row0, rows, col0, cols;
    // Left and right bands beside the rectangle's rows, one column each.
    clip(y, h, height, &row0, &rows);
    for (int32_t k = 0; k < left && rows; k++) {
        int64_t c = (int64_t)x - 1 - k;
        if (c >= 0 && c < width)
            blend_rect(bits, (int32_t)c, row0, 1, rows, width, pixel, band_level(k, left, inner, outer));
    }
    for (int32_t k = 0; k < right && rows; k++) {
        int64_t c = (int64_t)x + w + k;
        if (c >= 0 && c < width)
            blend_rect(bits, (int32_t)c, row0, 1, rows, width, pixel, band_level(k, right, inner, outer));
    }
    // Top and bottom bands across the whole width, corners included.
    clip((int64_t)x - (left > 0 ? left : 0), (int64_t)w + (left > 0 ? left : 0) + (right > 0 ? right : 0), width,
         &col0, &cols);
    for (int32_t k = 0; k < top && cols; k++) {
        int64_t r = (int64_t)y - 1 - k;
        if (r >= 0 && r < height)
            blend_rect(bits, col0, (int32_t)r, cols, 1, width, pixel, band_level(k, top, inner, outer));
    }
    for (int32_t k = 0; k < bottom && cols; k++) {
        int64_t r = (int64_t)y + h + k;
        if (r >= 0 && r < height)
            blend_rect(bits, col0, (int32_t)r, cols, 1, width, pixel, band_level(k, bottom, inner, outer));
    }
}

void Raster_ScaledBlend(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src, int32_t sx,
                        int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *column_steps,
                        const uint8_t *row_steps, uint32_t)
{
    const uint32_t level = 0x40;   // only bit 6: 3/4 source, 1/4 destination
    int64_t source_row = sy;
    for (int32_t r = 0; r < h; r++) {
        source_row += row_steps[r];
        const uint32_t *s = row_of(src, src_width, (int32_t)source_row);
        uint32_t *d = row_of(dst, dst_width, dy + r) + dx;
        int64_t column = sx;
        for (int32_t i = 0; i < w; i++) {
            column += column_steps[i];
            d[i] = five_stage(s[column], d[i], level);
        }
    }
}

void Raster_ImageBlend32(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width)
{
    for (int32_t r = 0; r < h; r++) {
        const uint32_t *s = src + (int64_t)(sy + r) * src_width + sx;
        uint32_t *d = row_of(dst, dst_width, dy + r) + dx;
        for (int32_t i = 0; i < w; i++) {
            uint32_t level = s[i] >> 24;
            if (level < kSource)   // opaque
                d[i] = RASTER_OPAQUE | s[i];
            else if (level < kKeep)
                d[i] = five_stage(s[i], d[i], level);
        }
    }
}

void Raster_Copy565(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src, int32_t sx,
                    int32_t sy, int32_t dst_width, int32_t src_width)
{
    for (int32_t r = 0; r < h; r++) {
        const uint16_t *s = row_of(src, src_width, sy + r) + sx;
        uint32_t *d = row_of(dst, dst_width, dy + r) + dx;
        for (int32_t i = 0; i < w; i++)
            d[i] = Raster_Widen565(s[i]);
    }
}

void Raster_ImageBlend16(uint32_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *plane)
{
    for (int32_t r = 0; r < h; r++) {
        const uint16_t *s = row_of(src, src_width, sy + r) + sx;
        const uint8_t *l = plane + (int64_t)(sy + r) * src_width + sx;
        uint32_t *d = row_of(dst, dst_width, dy + r) + dx;
        int32_t i = 0;
        // Four levels at a time: wholly transparent or wholly opaque runs
        // skip the blend.
        for (; i + 3 < w; i += 4) {
            uint32_t quad;
            std::memcpy(&quad, l + i, 4);
            if ((quad & 0xF8F8F8F8) == 0xF8F8F8F8)
                continue;
            for (int32_t k = i; k < i + 4; k++)
                d[k] = blend_pixel(Raster_Widen565(s[k]), d[k], l[k]);
        }
        for (; i < w; i++)
            d[i] = blend_pixel(Raster_Widen565(s[i]), d[i], l[i]);
    }
}
