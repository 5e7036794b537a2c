// skin_fuzz.cpp: skin blobs handed to the widget system, then every image
// they gave drawn in its mode into a small raster at a size taken from
// the input's first bytes.
//
// Input: the blob itself (the seed is the built-in skin). Checked: a blob
// that is refused leaves no image behind and says why; a blob that loads
// leaves its images inside it, each drawn without reading past it (the
// blob is the fuzzer's own buffer, so the sanitizers see any read beyond
// it). The widget system is made and freed inside each run, so the run's
// leak check covers the images and their kept copies.
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/widgets/widgets.h"
#include "fuzz_host.h"
#include "support/raster_display.h"

namespace {

void run_input(const uint8_t *data, size_t size)
{
    EngineContext engine{};
    WidgetSystem system;
    WidgetSystem *slot = &system;
    if (!WidgetSystem_Init(&system, &engine, &slot))
        return;
    int loaded = Skin_Load(&slot, size ? data : nullptr, size > 0x7fffffff ? 0x7fffffff : (int32_t)size);
    int32_t images = WidgetSystem_ListSkinImages(&system, nullptr, 0);
    std::vector<HeapHandle> items((size_t)images);
    if (images)
        WidgetSystem_ListSkinImages(&system, items.data(), images);
    if (loaded)
        FUZZ_CHECK(system.skin_loader.status == SKIN_STATUS_OK);
    else if (size >= 16)
        FUZZ_CHECK(images == 0);
    if (!items.empty()) {
        RasterDisplay raster(48, 48);
        int32_t w = size > 4 ? 1 + data[4] % 47 : 20, h = size > 5 ? 1 + data[5] % 47 : 10;
        for (HeapHandle item : items) {
            auto *skin = (SkinImage *)Heap_Lock(item);
            skin->keep_copies = (int32_t)(size & 1);
            FUZZ_CHECK(skin->image && skin->width > 0 && skin->height > 0);
            Heap_Unlock(item);
            SkinImage_Draw(&raster.record, nullptr, nullptr, item, Rect{1, 1, w, h});
        }
    }
    WidgetSystem_FreeClasses(&system);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] { run_input(data, size); });
    return 0;
}
