// raster_blend.cpp: fills, copies and blends on 5-6-5 bitmaps, two pixels
// to a 32-bit word.
#include "shell/host/raster_blend.h"

#include <cstring>

namespace {

constexpr uint32_t kHalf = 0x7BEF7BEF;      // a pixel pair shifted right by 1, low bits dropped
constexpr uint32_t kQuarter = 0x39E739E7;   // shifted right by 2
constexpr uint32_t kLow = 0x08210821;       // the lowest bit of each channel
constexpr uint32_t kPixels[4] = {0, 0x0000FFFF, 0xFFFF0000, 0xFFFFFFFF};

// Levels below this give the source, from kKeep on the destination.
constexpr uint32_t kSource = 8, kKeep = 248;

uint16_t *row_of(uint16_t *bits, int32_t width, int32_t y)
{
    return (uint16_t *)((uint8_t *)bits + (int64_t)y * Raster_RowBytes(width));
}
const uint16_t *row_of(const uint16_t *bits, int32_t width, int32_t y)
{
    return (const uint16_t *)((const uint8_t *)bits + (int64_t)y * Raster_RowBytes(width));
}

uint32_t load2(const uint16_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store2(uint16_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// floor((a + b) / 2) per channel of both pixels.
uint32_t average(uint32_t a, uint32_t b) { return ((a >> 1) & kHalf) + ((b >> 1) & kHalf) + (a & b & kLow); }

// The five-stage blend of a pixel pair: stage k takes the destination
// where bit k of that pixel's level is set.
uint32_t five_stage(uint32_t s, uint32_t d, uint32_t level_left, uint32_t level_right)
{
    auto pick = [&](int k) {
        uint32_t m = kPixels[((level_left >> k) & 1) | (((level_right >> k) & 1) << 1)];
        return (d & m) | (s & ~m);
    };
    uint32_t x = ((pick(3) >> 2) & kQuarter) + ((pick(4) >> 2) & kQuarter) + ((pick(5) >> 1) & kHalf);
    return average(average(x, pick(6)), pick(7));
}

// The pair blended by each pixel's own level, a level below 8 giving its
// source and one of 248 or more its destination exactly.
uint32_t blend_pair(uint32_t s, uint32_t d, uint32_t level_left, uint32_t level_right)
{
    uint32_t from_source = kPixels[(level_left < kSource) | ((level_right < kSource) << 1)];
    uint32_t from_dest = kPixels[(level_left >= kKeep) | ((level_right >= kKeep) << 1)];
    if ((from_source | from_dest) == 0xFFFFFFFF)
        return (s & from_source) | (d & from_dest);
    uint32_t mixed = ~(from_source | from_dest);
    return (five_stage(s, d, level_left, level_right) & mixed) | (s & from_source) | (d & from_dest);
}

// Blends a constant pixel into a rectangle with one level.
void blend_rect(uint16_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, uint16_t pixel,
                uint32_t level)
{
    if (w < 1 || h < 1 || level >= kKeep)
        return;
    if (level < kSource) {
        Raster_Fill(bits, x, y, w, h, pixel, width);
        return;
    }
    uint32_t s = pixel | (uint32_t)pixel << 16;
    for (int32_t r = 0; r < h; r++) {
        uint16_t *p = row_of(bits, width, y + r) + x;
        int32_t i = 0;
        for (; i + 1 < w; i += 2)
            store2(p + i, five_stage(s, load2(p + i), level, level));
        if (i < w)
            p[i] = (uint16_t)five_stage(s, p[i], level, level);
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

uint16_t Raster_Blend(uint16_t source, uint16_t destination, uint32_t level)
{
    level &= 0xFF;
    return (uint16_t)blend_pair(source, destination, level, level);
}

void Raster_Fill(uint16_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t pixel, int32_t width)
{
    if (h < 1 || w < 1)
        return;
    uint32_t pair = pixel | (uint32_t)pixel << 16;
    for (int32_t r = 0; r < h; r++) {
        uint16_t *p = row_of(bits, width, y + r) + x;
        if (w < 2) {
            *p = pixel;
            continue;
        }
        int32_t n = w;
        if (x & 1) {   // the row's start is not on a word
            *p++ = pixel;
            n--;
        }
        for (; n >= 2; n -= 2, p += 2)
            store2(p, pair);
        if (n)
            *p = pixel;
    }
}

int Raster_Copy(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src, int32_t sx,
                int32_t sy, int32_t dst_width, int32_t src_width)
{
    if (w < 1 || h < 1)
        return 1;
    const uint16_t *from = row_of(src, src_width, sy) + sx;
    uint16_t *to = row_of(dst, dst_width, dy) + dx;
    size_t bytes = (size_t)w * 2;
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

void Raster_HalfBrightCopy(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src,
                           int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width)
{
    for (int32_t r = 0; r < h; r++) {
        const uint16_t *s = row_of(src, src_width, sy + r) + sx;
        uint16_t *d = row_of(dst, dst_width, dy + r) + dx;
        int32_t i = 0;
        for (; i + 1 < w; i += 2)
            store2(d + i, (load2(s + i) >> 1) & kHalf);
        if (i < w)
            d[i] = (uint16_t)((s[i] >> 1) & 0x7BEF);
    }
}

void Raster_ColourBlend(uint16_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, uint32_t colour,
                        uint32_t level)
{
    blend_rect(bits, x, y, w, h, width, Raster_Pixel565(colour), level & 0xFF);
}

void Raster_SoftBand(uint16_t *bits, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height,
                     int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour, uint32_t inner,
                     uint32_t outer)
{
    uint16_t pixel = Raster_Pixel565(colour);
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

void Raster_ScaledBlend(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src, int32_t sx,
                        int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *column_steps,
                        const uint8_t *row_steps, uint32_t)
{
    const uint32_t level = 0x40;   // only bit 6: 3/4 source, 1/4 destination
    int64_t source_row = sy;
    for (int32_t r = 0; r < h; r++) {
        source_row += row_steps[r];
        const uint16_t *s = row_of(src, src_width, (int32_t)source_row);
        uint16_t *d = row_of(dst, dst_width, dy + r) + dx;
        int64_t column = sx;
        int32_t i = 0;
        for (; i + 1 < w; i += 2) {
            column += column_steps[i];
            uint32_t pair = s[column];
            column += column_steps[i + 1];
            pair |= (uint32_t)s[column] << 16;
            store2(d + i, five_stage(pair, load2(d + i), level, level));
        }
        if (i < w) {
            column += column_steps[i];
            d[i] = (uint16_t)five_stage(s[column], d[i], level, level);
        }
    }
}

void Raster_ImageBlend32(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint32_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width)
{
    for (int32_t r = 0; r < h; r++) {
        const uint32_t *s = src + (int64_t)(sy + r) * src_width + sx;
        uint16_t *d = row_of(dst, dst_width, dy + r) + dx;
        int32_t i = 0;
        for (; i + 1 < w; i += 2) {
            uint32_t a = s[i], b = s[i + 1];
            uint32_t levels = (a >> 24) | (b >> 24) << 8;
            if ((levels & 0xF8F8) == 0xF8F8)   // both fully transparent
                continue;
            uint32_t pair = Raster_Pixel565(a) | (uint32_t)Raster_Pixel565(b) << 16;
            if ((levels & 0xF8F8) == 0)        // both opaque
                store2(d + i, pair);
            else
                store2(d + i, blend_pair(pair, load2(d + i), a >> 24, b >> 24));
        }
        if (i < w)
            d[i] = (uint16_t)blend_pair(Raster_Pixel565(s[i]), d[i], s[i] >> 24, s[i] >> 24);
    }
}

void Raster_ImageBlend16(uint16_t *dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const uint16_t *src,
                         int32_t sx, int32_t sy, int32_t dst_width, int32_t src_width, const uint8_t *plane)
{
    for (int32_t r = 0; r < h; r++) {
        const uint16_t *s = row_of(src, src_width, sy + r) + sx;
        const uint8_t *l = plane + (int64_t)(sy + r) * src_width + sx;
        uint16_t *d = row_of(dst, dst_width, dy + r) + dx;
        int32_t i = 0;
        for (; i + 3 < w; i += 4) {
            uint32_t quad;
            std::memcpy(&quad, l + i, 4);
            if ((quad & 0xF8F8F8F8) == 0xF8F8F8F8)
                continue;
            if ((quad & 0xF8F8F8F8) == 0) {
                std::memcpy(d + i, s + i, 8);
                continue;
            }
            store2(d + i, blend_pair(load2(s + i), load2(d + i), l[i], l[i + 1]));
            store2(d + i + 2, blend_pair(load2(s + i + 2), load2(d + i + 2), l[i + 2], l[i + 3]));
        }
        for (; i < w; i++)
            d[i] = (uint16_t)blend_pair(s[i], d[i], l[i], l[i]);
    }
}
