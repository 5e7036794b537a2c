// widgets_bench.cpp: what the display operations add to the host's entries.
// One fillRect through the toolkit's operation at 100 % on a root view whose
// clip needs no change, beside calling the recording host's entry directly;
// and drawImage of a 256 x 256 frame at 50 % and 200 % beside
// ImageFrame_Scale alone on the same frame to the same size.
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/core/engine_context.h"
#include "engine/image/image.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widgets.h"
#include "support/display_host.h"
#include "support/test_host.h"

namespace {

const int32_t kSide = 256;
const int32_t kView = 1000;

// A widget system with display 0 on a recording host and one window whose
// root view is kView x kView.
struct Session {
    RecordingDisplayHost host;
    WidgetSystem system;
    WidgetSystem *slot = &system;
    std::unique_ptr<EngineContext> engine{new EngineContext()};
    WindowView *window = nullptr;
    WidgetHandle root = nullptr;
    PixelFormatTable table;
    ImageFrame frame;

    Session()
    {
        TestHostOptions options;
        options.main_block = 64 << 20;
        if (!TestHost_Start(options) || !WidgetSystem_Init(&system, engine.get(), &slot))
            std::abort();
        Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
        system.host_arrays[0] = &host.array;
        host.view_width = host.view_height = kView;
        window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        if (!window || !WindowView_Init(window, engine.get(), nullptr))
            std::abort();
        root = RootView_Create(window, 0x5000, 0);
        PixelFormatTable_Init(&table);
        std::memset(&frame, 0, sizeof frame);
        frame.table = &table;
        ImageFrame_SetFormat(&frame, 2);
        if (!root || !ImageFrame_SetSize(&frame, kSide, kSide) || !ImageFrame_AllocPixels(&frame))
            std::abort();
        frame.rows_complete = kSide;
    }
    ~Session()
    {
        ImageFrame_ReleasePixels(&frame);
        Widget_Destroy(root);
        WindowView_Free(&window);
        WidgetSystem_FreeClasses(&system);
        TestHost_Stop();
    }
    // The host's clip is the whole view at the scale: the operations never change it.
    void SetScale(int32_t scale)
    {
        window->scale = scale;
        host.clip = {0, 0, (int32_t)((int64_t)kView * scale / 256), (int32_t)((int64_t)kView * scale / 256)};
    }
    // The recording grows with every call; both sides drop it alike.
    void Trim()
    {
        if (host.calls.size() > 4096)
            host.calls.clear();
    }
};

void BM_FillRectThroughDefault(benchmark::State &state)
{
    Session s;
    s.SetScale(256);
    Rect r = {10, 10, 100, 50};
    for (auto _ : state) {
        s.system.displays[0].fill_rect(s.root, (DisplayGc)1, &r, 0x336699);
        s.Trim();
    }
}
BENCHMARK(BM_FillRectThroughDefault);

void BM_FillRectHostEntry(benchmark::State &state)
{
    Session s;
    Rect r = {10, 10, 100, 50};
    for (auto _ : state) {
        s.host.array.fill_rect((DisplayView)0x5000, (DisplayGc)1, &r, 0x336699);
        s.Trim();
    }
}
BENCHMARK(BM_FillRectHostEntry);

// drawImage of the frame at the scale (128: 50 %, 512: 200 %).
void BM_DrawImageThroughDefault(benchmark::State &state)
{
    Session s;
    s.SetScale((int32_t)state.range(0));
    Rect place = {0, 0, kSide, kSide};
    for (auto _ : state) {
        s.system.displays[0].draw_image(s.root, (DisplayGc)1, &s.frame, &place, 0, 0);
        s.Trim();
    }
}
BENCHMARK(BM_DrawImageThroughDefault)->Arg(128)->Arg(512);

// The scaling alone: a temporary frame of the same size, made and released.
void BM_ImageFrameScale(benchmark::State &state)
{
    Session s;
    int32_t side = (int32_t)((int64_t)kSide * state.range(0) / 256);
    PixelRect whole = {0, 0, side, side};
    for (auto _ : state) {
        ImageFrame scaled;
        std::memset(&scaled, 0, sizeof scaled);
        scaled.table = &s.table;
        ImageFrame_SetFormat(&scaled, 2);
        if (!ImageFrame_Scale(&s.frame, side, side, &whole, &scaled))
            std::abort();
        benchmark::DoNotOptimize(scaled.pixels);
        ImageFrame_ReleasePixels(&scaled);
    }
}
BENCHMARK(BM_ImageFrameScale)->Arg(128)->Arg(512);

}  // namespace
