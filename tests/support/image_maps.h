// image_maps.h: image-map links put on a page view's list by hand, for
// tests of area items and of what reads their rectangles.
#pragma once

#include <cstring>
#include <vector>

#include "engine/base/atoms.h"
#include "engine/core/page_view.h"
#include "engine/layout/interaction.h"

// A map link named `name` over the areas (kept by the caller) at the end of
// the view's list, which is made when the view has none; null out of memory.
// ImageMaps_Remove takes it off again and drops its name.
inline ImageMapLink *ImageMaps_Add(PageView *pv, const char *name, std::vector<ImageMapArea> *areas)
{
    if (!pv->map_links && !(pv->map_links = NodeHeap_NewNode(&pv->heap, 8)))
        return nullptr;
    auto *map = (ImageMapLink *)NodeHeap_NewNode(&pv->heap, sizeof(ImageMapLink));
    if (!map)
        return nullptr;
    map->name = Atom_Intern(name, (int32_t)std::strlen(name), 0);
    map->area_count = (int32_t)areas->size();
    map->areas = areas->data();
    NodeHeap_InsertBefore(&pv->heap, pv->map_links, nullptr, map);
    return map;
}

inline void ImageMaps_Remove(PageView *pv, ImageMapLink *map)
{
    Atom name = map->name;
    NodeHeap_FreeSubtree(&pv->heap, map);
    Atom_AddRef(name, -1);
}
