// image_maps.h: image-map links put on a page view by hand, for tests of
// area items and of what reads their rectangles.
#pragma once

#include <cstring>
#include <vector>

#include "engine/base/node_heap.h"
#include "engine/core/page_view.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"

// A map link named `name` at the end of the view's list (ImageMap_SetLink
// with a key of its own) holding copies of the areas, whose coordinates
// stay the caller's; null out of memory. ImageMaps_Remove takes it off
// again (ImageMap_RemoveLink).
inline ImageMapLink *ImageMaps_Add(PageView *pv, const char *name, std::vector<ImageMapArea> *areas)
{
    static char keys[64];
    static int next_key;
    const void *key = &keys[next_key++ % (int)sizeof keys];
    ImageMapLink *map = ImageMap_SetLink(pv, name, (int32_t)std::strlen(name), key);
    if (!map)
        return nullptr;
    for (const ImageMapArea &area : *areas) {
        auto *copy = (ImageMapArea *)NodeHeap_NewNode(&pv->heap, sizeof(ImageMapArea));
        if (!copy) {
            ImageMap_RemoveLink(pv, key);
            return nullptr;
        }
        *copy = area;
        NodeHeap_InsertBefore(&pv->heap, map, nullptr, copy);
    }
    return map;
}

inline void ImageMaps_Remove(PageView *pv, ImageMapLink *map) { ImageMap_RemoveLink(pv, map->key); }
