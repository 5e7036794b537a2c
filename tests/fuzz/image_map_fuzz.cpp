// image_map_fuzz.cpp: image-map areas made from random shape and coords
// texts, then hit tests at random points of images of random sizes and
// zooms.
//
// Input: an area count byte, then per area a shape text and a coords text
// (each up to a 0 byte) and a flags byte (bit 0 nohref, bit 1 a second map
// link); then commands of twelve bytes: x and y (four bytes each), a
// natural-to-shown size pair selector and a zoom byte. Each area is checked
// (coordinate counts by shape, clamped coordinates, normalised rectangles)
// and each answer must be an area of the map; removing the links must
// free everything.
#include <cstring>

#include "engine/base/node_heap.h"
#include "engine/core/page_view.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "fuzz_host.h"

namespace {

constexpr uint32_t kMostAreas = 64;
constexpr size_t kMostCommands = 256;
char kKeys[2];

void check_area(const ImageMapArea *a)
{
    int32_t n = a->coordinate_count;
    switch (a->shape) {
    case AREA_SHAPE_DEFAULT: FUZZ_CHECK(n == 0); break;
    case AREA_SHAPE_RECT:
        FUZZ_CHECK(n == MAP_RECT_COORDINATES);
        FUZZ_CHECK(a->coordinates[0] <= a->coordinates[2] && a->coordinates[1] <= a->coordinates[3]);
        break;
    case AREA_SHAPE_CIRCLE: FUZZ_CHECK(n == MAP_CIRCLE_COORDINATES); break;
    case AREA_SHAPE_POLY:
        FUZZ_CHECK(n >= MAP_POLY_COORDINATES_MIN && n <= MAP_POLY_COORDINATES_MAX && n % 2 == 0);
        break;
    default: FUZZ_CHECK(false);
    }
    for (int32_t i = 0; i < n; i++)
        FUZZ_CHECK(a->coordinates[i] >= -MAP_COORDINATE_LIMIT && a->coordinates[i] <= MAP_COORDINATE_LIMIT);
}

int32_t word(FuzzInput *in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | in->Byte();
    return (int32_t)v;
}

bool is_area_of(PageView *view, ImageMapLink *link, ImageMapArea *area)
{
    for (ImageMapArea *a = ImageMap_FirstArea(view, link); a; a = ImageMap_NextArea(view, a))
        if (a == area)
            return true;
    return false;
}

void run(FuzzInput in)
{
    PageView view;
    std::memset(&view, 0, sizeof view);
    if (!NodeHeap_Init(&view.heap, (int32_t)sizeof(NodeHeader)))
        return;
    ImageMapLink *links[2] = {ImageMap_SetLink(&view, "a", 1, &kKeys[0]), ImageMap_SetLink(&view, "B", 1, &kKeys[1])};
    if (links[0] && links[1]) {
        uint32_t count = in.Below(kMostAreas + 1);
        for (uint32_t i = 0; i < count && in.size; i++) {
            std::string shape = in.Until(0), coords = in.Until(0);
            uint8_t flags = in.Byte();
            ImageMapArea *a = ImageMap_AddArea(&view, links[(flags >> 1) & 1], nullptr, shape.data(),
                                               (int32_t)shape.size(), coords.data(), (int32_t)coords.size(),
                                               !(flags & 1), flags & 1);
            if (a)
                check_area(a);
        }
        const int32_t sizes[][4] = {{1, 1, 1, 1}, {200, 150, 300, 100}, {0, 5, 7, -3}, {INT32_MAX, 1, 1, INT32_MAX},
                                    {1, INT32_MAX, INT32_MAX, 1}};
        for (size_t c = 0; c < kMostCommands && in.size; c++) {
            int32_t x = word(&in), y = word(&in);
            const int32_t *size = sizes[in.Below(sizeof sizes / sizeof sizes[0])];
            int32_t zoom = (int32_t)in.Byte() * 8;   // 0 (none) to 2040
            for (ImageMapLink *link : links) {
                ImageMapArea *hit = ImageMap_HitTestSized(&view, link, x, y, size, zoom);
                FUZZ_CHECK(!hit || (is_area_of(&view, link, hit) && !hit->no_link));
                ImageMapArea *under = ImageMap_AreaAt(&view, link, x, y);
                FUZZ_CHECK(!under || ImageMapArea_Contains(under, x, y));
                FUZZ_CHECK(!ImageMap_HitTest(&view, link, x, y, nullptr) || under);
            }
        }
    }
    ImageMap_RemoveLink(&view, &kKeys[0]);
    ImageMap_RemoveLink(&view, &kKeys[1]);
    NodeHeap_FreeSubtree(&view.heap, view.map_links);
    PinnedPageTable_FreeAll(&view.heap.pages);
    Heap_Free(view.heap.pages.handles);
    Heap_Free(view.heap.pages.pointers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] { run(FuzzInput{data, size}); });
    return 0;
}
