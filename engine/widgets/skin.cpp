// skin.cpp: handing skin blobs to the parser.
#include "widget_system.h"

#include "engine/image/image.h"

int Skin_Load(WidgetSystem **system_slot, const uint8_t *blob, int32_t length)
{
    WidgetSystem *system = system_slot ? *system_slot : nullptr;
    if (!system || system->skin_locked || !blob || length < 0)
        return 0;
    SkinLoader *loader = &system->skin_loader;
    loader->owner = system;
    loader->blob = blob;
    loader->length = length;
    loader->one = 1;
    loader->busy = 1;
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
    skin->x1 = clamp_to(left, 0, width);
    skin->x2 = clamp_to(width - clamp_to(right, 0, width), skin->x1, width);
    skin->y1 = clamp_to(top, 0, height);
    skin->y2 = clamp_to(height - clamp_to(bottom, 0, height), skin->y1, height);
    Heap_Unlock(item);
}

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
    auto *locked = (SkinImage *)Heap_Lock(item);
    locked->variants = variants;
    locked->variant_count = skin.variant_count + 1;
    Heap_Unlock(item);
    return 1;
}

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

static int fits(const ImageFrame *frame, const Rect *r)
{
    return r->x >= 0 && r->y >= 0 && r->width >= 0 && r->height >= 0 &&
           (int64_t)r->x + r->width <= frame->width && (int64_t)r->y + r->height <= frame->height;
}

int Skin_TileIntoFrame(ImageFrame *source, ImageFrame *destination, const Rect *dest_rect, const Rect *tile_rect)
{
    if (!source->descriptor || !destination->descriptor ||
        source->descriptor->bytes_per_pixel != destination->descriptor->bytes_per_pixel ||
        !fits(source, tile_rect) || !fits(destination, dest_rect))
        return 0;
    if (dest_rect->width == 0 || dest_rect->height == 0)
        return 1;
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
        for (int32_t i = 0; i < dest_rect->width; i++)
            Mem_Copy(out + (int64_t)i * bpp, row + (int64_t)(tile_rect->x + i % tile_rect->width) * bpp, bpp);
    }
    ImageFrame_UnlockPixels(destination);
    ImageFrame_UnlockPixels(source);
    return ok;
}
