// skin.cpp: handing skin blobs to the parser.
#include "widget_system.h"

#include "engine/image/image.h"
#include "view.h"

// Readies a system's loader for a skin blob and runs Skin_Parse on it, then supplies helpers for
// skin images and for painting. A skin image sits behind a heap handle and holds its nine-part
// cuts and a list of variant frames, which are looked up and added by a kind and a set of key
// words. The list owns its frames until SkinImage_FreeVariants drops them. The remaining code
// tiles pixels between frames, fills discs row by row and shifts or contrasts colours, without
// touching any skin image.
int Skin_Load(WidgetSystem **system_slot, const uint8_t *blob, int32_t length)
{
    WidgetSystem *system = system_slot ? *system_slot : nullptr;
    if (!system || system->skin_locked || !blob || length < 0)
        return 0;
    SkinLoader *loader = &system->skin_loader;
    loader->owner = system;
    // The blob must outlive the images read from it: the parser lets a frame point straight into
    // it when the format needs no conversion.
    loader->blob = blob;
    loader->length = length;
    loader->one = 1;
    loader->busy = 1;
    // A blob under 13 bytes keeps this position, and Skin_Parse refuses it as truncated because it
    // wants at least 16.
    loader->position = 12;
    if (length >= 13) {
        // Little-endian in the file; read bytewise, the blob need not be aligned.
        loader->word8 = (uint32_t)blob[8] | (uint32_t)blob[9] << 8 | (uint32_t)blob[10] << 16 |
                        (uint32_t)blob[11] << 24;
        loader->position = 16;
    }
    int parsed = Skin_Parse(loader);
    loader->busy = 0;
    return parsed;
}

// ---- Skin images: nine parts and the copies kept with them

static int32_t clamp_to(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

void SkinImage_SetMargins(HeapHandle item, int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    auto *skin = (SkinImage *)Heap_Lock(item);
    int32_t width = skin->width > 0 ? skin->width : 0, height = skin->height > 0 ? skin->height : 0;
    // Right and bottom margins become coordinates, and the second cut cannot come before the
    // first. With width 20, margins 6 and 8 give x1 = 6 and x2 = 12; margins 15 and 10 give x1 =
    // x2 = 15, an empty middle.
    skin->x1 = clamp_to(left, 0, width);
    skin->x2 = clamp_to(width - clamp_to(right, 0, width), skin->x1, width);
    skin->y1 = clamp_to(top, 0, height);
    skin->y2 = clamp_to(height - clamp_to(bottom, 0, height), skin->y1, height);
    // These are starting values: the parser writes the record's own centre mode and colour after
    // this call.
    skin->mode = SKIN_MODE_NINE_PARTS;
    skin->centre_mode = SKIN_CENTRE_PART;
    skin->colour = 0;
    Heap_Unlock(item);
}

// Returns the first frame whose kind and key words all match, or null. The frame still belongs to
// the item's list, so the caller must not free it.
ImageFrame *SkinImage_FindVariant(HeapHandle item, int32_t kind, const int32_t *words)
{
    SkinImage skin = *(SkinImage *)Heap_Lock(item);
    Heap_Unlock(item);
    if (!skin.variants)
        return nullptr;
    ImageFrame *found = nullptr;
    auto *variants = (SkinVariant *)Heap_Lock(skin.variants);
    for (int32_t i = 0; i < skin.variant_count && !found; i++)
        if (variants[i].kind == kind && Mem_Compare(variants[i].words, words, (int32_t)sizeof variants[i].words) == 0)
            found = variants[i].frame;
    Heap_Unlock(skin.variants);
    return found;
}

// On 1 the item's list owns the frame; on 0 the caller still does. Equal keys are not rejected, so
// call SkinImage_FindVariant first, or the later of two equal entries is never found.
int SkinImage_AddVariant(HeapHandle item, ImageFrame *frame, int32_t kind, const int32_t *words)
{
    SkinImage skin = *(SkinImage *)Heap_Lock(item);
    Heap_Unlock(item);
    int64_t bytes = (int64_t)(skin.variant_count + 1) * (int64_t)sizeof(SkinVariant);
    HeapHandle variants = skin.variants;
    if (!variants)
        variants = Heap_AllocHandle(bytes, 1);
    else if (!Heap_ResizeHandle(variants, bytes))
        return 0;
    if (!variants)
        return 0;
    auto *list = (SkinVariant *)Heap_Lock(variants);
    SkinVariant &entry = list[skin.variant_count];
    entry.frame = frame;
    entry.kind = kind;
    Mem_Copy(entry.words, words, (int32_t)sizeof entry.words);
    Heap_Unlock(variants);
    // The item is updated last, once the entry is filled, so a failed allocation or resize leaves
    // its count as it was.
    auto *locked = (SkinImage *)Heap_Lock(item);
    locked->variants = variants;
    locked->variant_count = skin.variant_count + 1;
    Heap_Unlock(item);
    return 1;
}

// Calls ImageFrame_ReleasePixels whatever the frame's storage, whereas Skin_FreeImageFrame does so
// just for heap storage.
void Skin_FreeFrame(ImageFrame *frame)
{
    if (!frame)
        return;
    ImageFrame_ReleasePixels(frame);
    Heap_Free(frame);
}

void SkinImage_FreeVariants(HeapHandle item)
{
    auto *skin = (SkinImage *)Heap_Lock(item);
    HeapHandle variants = skin->variants;
    int32_t count = skin->variant_count;
    // Detached before the frames are freed, so the item does not point at freed frames and a
    // second call finds nothing to do.
    skin->variants = nullptr;
    skin->variant_count = 0;
    Heap_Unlock(item);
    if (!variants)
        return;
    auto *list = (SkinVariant *)Heap_Lock(variants);
    for (int32_t i = 0; i < count; i++)
        Skin_FreeFrame(list[i].frame);
    Heap_Unlock(variants);
    Heap_FreeHandleAndBlock(variants);
}

// Sums are in 64 bits so that a large x plus width cannot wrap. Empty rectangles pass, even on the
// far edge.
static int fits(const ImageFrame *frame, const Rect *r)
{
    return r->x >= 0 && r->y >= 0 && r->width >= 0 && r->height >= 0 &&
           (int64_t)r->x + r->width <= frame->width && (int64_t)r->y + r->height <= frame->height;
}

// Copies raw pixels, which is why both frames need the same pixel size. The pattern starts at the
// corner of dest_rect. An empty destination counts as success.
int Skin_TileIntoFrame(ImageFrame *source, ImageFrame *destination, const Rect *dest_rect, const Rect *tile_rect)
{
    if (!source->descriptor || !destination->descriptor ||
        source->descriptor->bytes_per_pixel != destination->descriptor->bytes_per_pixel ||
        !fits(source, tile_rect) || !fits(destination, dest_rect))
        return 0;
    if (dest_rect->width == 0 || dest_rect->height == 0)
        return 1;
    // An empty tile would make the remainders below divide by zero.
    if (tile_rect->width == 0 || tile_rect->height == 0)
        return 0;
    int32_t bpp = source->descriptor->bytes_per_pixel;
    uint8_t *plane, *extra;
    auto *from = (const uint8_t *)ImageFrame_LockPixels(source, &plane, &extra);
    auto *to = (uint8_t *)ImageFrame_LockPixels(destination, &plane, &extra);
    int ok = from && to;
    for (int32_t j = 0; ok && j < dest_rect->height; j++) {
        const uint8_t *row = from + (int64_t)(tile_rect->y + j % tile_rect->height) * source->row_bytes;
        uint8_t *out = to + (int64_t)(dest_rect->y + j) * destination->row_bytes + (int64_t)dest_rect->x * bpp;
        // With a tile 3 wide at x = 5, column 4 reads source column 5 + 4 % 3 = 6.
        for (int32_t i = 0; i < dest_rect->width; i++)
            Mem_Copy(out + (int64_t)i * bpp, row + (int64_t)(tile_rect->x + i % tile_rect->width) * bpp, bpp);
    }
    ImageFrame_UnlockPixels(destination);
    ImageFrame_UnlockPixels(source);
    return ok;
}

// ---- Discs and colours shared by the plain and skinned looks

// round(sqrt(d) * 1024) for d below 256: the nearest integer to the square
// root of d << 20.
static constexpr uint16_t scaled_root(uint32_t d)
{
    uint32_t n = d << 20, s = 0;
    // Finds the floor of the root one bit at a time, from the highest down.
    for (uint32_t bit = 1u << 14; bit; bit >>= 1)
        if ((s + bit) * (s + bit) <= n)
            s += bit;
    // Rounds up when n lies beyond s * s + s, that is, past the midpoint. For d = 3, s is 1773 and
    // the remainder 2199 exceeds it, so the result is 1774.
    return (uint16_t)(n - s * s > s ? s + 1 : s);
}

enum : int32_t { ROOT_TABLE_SIZE = 256, ROOT_TABLE_SHIFT = 10, ROOT_NEWTON_STEPS = 10 };

struct RootTable {
    uint16_t values[ROOT_TABLE_SIZE];
    constexpr RootTable() : values()
    {
        for (uint32_t d = 0; d < ROOT_TABLE_SIZE; d++)
            values[d] = scaled_root(d);
    }
};
static constexpr RootTable root_table;

// The integer square root of d (0 for negative d): small values from the
// table, larger ones by Newton's iteration from a power of two at or above
// the root, stopping when the estimate no longer falls.
static int64_t square_root(int64_t d)
{
    if (d <= 0)
        return 0;
    if (d < ROOT_TABLE_SIZE)
        return root_table.values[d] >> ROOT_TABLE_SHIFT;
    // For d = 1000 the start is 32; one step gives (32 + 31) / 2 = 31, the next gives 31 again and
    // the loop stops.
    int64_t x = 1;
    for (int64_t t = d; t > x; t >>= 1)
        x <<= 1;
    for (int step = 0; step < ROOT_NEWTON_STEPS; step++) {
        int64_t next = (x + d / x) / 2;
        if (next >= x)
            break;
        x = next;
    }
    return x;
}

// Draws one fill_rect a row, skipping rows that miss the clip. The unnamed parameter is ignored.
void Skin_FillDisc(DisplayView view, DisplayGc gc, int32_t cx, int32_t cy, int32_t radius, int32_t,
                   uint32_t colour)
{
    if (radius < 1 || !view)
        return;
    DisplayRecord *display = View_Display((WidgetHandle)view);
    if (!display || !display->fill_rect)
        return;
    Rect clip = {0, 0, 0, 0};
    if (display->get_clip)
        display->get_clip(view, gc, &clip);
    const int64_t r = radius, clip_bottom = (int64_t)clip.y + clip.height;
    // Rows above the clip cannot meet it: start at the clip's top.
    int64_t first = (int64_t)clip.y - cy > -r ? (int64_t)clip.y - cy : -r;
    for (int64_t y = first; y < r; y++) {
        int64_t row_y = cy + y;
        if (row_y >= clip_bottom)
            break;
        int64_t left = (int64_t)cx - r;
        if (row_y < clip.y || left >= (int64_t)clip.x + clip.width || left + 2 * r <= clip.x)
            continue;
        // Half the chord at this row: radius 5 at y = 3 gives the root of 16, so the row runs 8
        // pixels from cx - 4. At y = -r the chord is empty and is skipped below.
        int64_t half = square_root(r * r - y * y);
        int64_t x = cx - half, width = 2 * half;
        if (width < 1 || x < INT32_MIN || x + width > INT32_MAX)
            continue;
        Rect row = {(int32_t)x, (int32_t)row_y, (int32_t)width, 1};
        display->fill_rect(view, gc, &row, colour);
    }
}

static uint32_t channel_at(uint32_t colour, int shift) { return (colour >> shift) & 0xff; }

static uint32_t clamp_channel(int64_t value) { return (uint32_t)(value < 0 ? 0 : value > 255 ? 255 : value); }

// Adds delta to each of the three low bytes, clamping to 0..255 so no channel carries into its
// neighbour. The top byte comes out zero. Darkening 0x204060 by 40 gives 0x001838.
uint32_t Colour_Adjust(uint32_t colour, int32_t delta)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= clamp_channel((int64_t)channel_at(colour, shift) + delta) << shift;
    return out;
}

// The two contrast shifts are amounts added to or taken from a channel, not bit counts.
enum : int32_t { DARKEN_STEP = 40, CONTRAST_BLUE_SHIFT = 40, CONTRAST_RED_GREEN_SHIFT = 60,
                 CONTRAST_LIGHT_LIMIT = 185 };

uint32_t Colour_Darken(uint32_t colour) { return Colour_Adjust(colour, -DARKEN_STEP); }

// Picks white or black to go over a colour, judged by its weighted brightness after the channel
// shifts. 0xc0c0c0 becomes 132, 132, 232 with brightness 143, so white; 0xffffff becomes 195, 195,
// 255 with brightness 201, so black.
uint32_t Colour_Contrast(uint32_t colour)
{
    int64_t red = clamp_channel((int64_t)channel_at(colour, 16) - CONTRAST_RED_GREEN_SHIFT);
    int64_t green = clamp_channel((int64_t)channel_at(colour, 8) - CONTRAST_RED_GREEN_SHIFT);
    int64_t blue = clamp_channel((int64_t)channel_at(colour, 0) + CONTRAST_BLUE_SHIFT);
    int64_t luminance = (299 * red + 587 * green + 114 * blue) / 1000;
    return luminance <= CONTRAST_LIGHT_LIMIT ? 0xffffffu : 0;
}
