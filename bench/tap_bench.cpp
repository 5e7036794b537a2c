// Taps on the generated paragraph page (20,000 paragraphs with a link and
// bold words, 400 small tables), laid out once at 240 x 320: the box under
// the tap (Paint_FocusRect, the layers searched in reverse paint order)
// and the document position under it (Layout_TextPositionAtPoint, the
// reverse walk of the block flow), each over a grid of 12 x 16 taps in the
// view, with the view scrolled to the page's top, middle and end. The
// reverse walks start from the page's last box, so taps near the top cost
// the most.
//
//   build-release/bench/tap_bench
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/text_position.h"
#include "engine/paint/hit_test.h"
#include "paragraph_page.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

namespace {

constexpr int32_t kViewWidth = 240, kViewHeight = 320;
constexpr int32_t kColumns = 12, kRows = 16;

enum Probe { FOCUS_RECT = 0, TEXT_POSITION = 1 };

// Argument 0: the probe; argument 1: the scroll position in hundredths of
// the page's scrollable height.
void BM_Tap(benchmark::State &state)
{
    TestHostOptions options;
    options.main_block = 256 << 20;
    if (!TestHost_Start(options)) {
        state.SkipWithError("the engine did not start");
        return;
    }
    NetHost_Start();
    {
        PageRender r;
        PageRenderOptions page_options;
        page_options.width = kViewWidth;
        page_options.height = kViewHeight;
        page_options.timeout_ms = 3600 * 1000;
        if (!PageRender_Load(&r, PageRender_Url(ParagraphPagePath("qv_tap_bench_page.html")), page_options)) {
            state.SkipWithError(r.error.c_str());
        } else {
            LayoutView *view = &PageRender_Frame(&r)->viewport.layout;
            Viewport *vp = &PageRender_Frame(&r)->viewport;
            int32_t width = 0, height = 0;
            PageRender_DocumentSize(&r, &width, &height);
            int64_t room = (int64_t)height - kViewHeight;
            int32_t target = (int32_t)(room > 0 ? room * state.range(1) / 100 : 0);
            (void)Viewport_ScrollBy(vp, 0, target - vp->scroll_y, 0);
            int64_t taps = 0, answered = 0;
            for (auto _ : state) {
                for (int32_t row = 0; row < kRows; row++)
                    for (int32_t column = 0; column < kColumns; column++) {
                        int32_t x = column * kViewWidth / kColumns + 7, y = row * kViewHeight / kRows + 9;
                        if (state.range(0) == FOCUS_RECT) {
                            int32_t rect[4];
                            answered += Paint_FocusRect(view, x, y, rect) != nullptr;
                        } else {
                            LayoutTextPosition at;
                            Layout_TextPositionAtPoint(view, x, y, &at);
                            answered += at.node != nullptr;
                        }
                        taps++;
                    }
            }
            // Seconds per tap (printed with its SI prefix).
            state.counters["per_tap"] =
                benchmark::Counter((double)taps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
            state.counters["answered"] = (double)answered / (double)(taps ? taps : 1);
            state.counters["scroll_y"] = vp->scroll_y;
            state.SetLabel(state.range(0) == FOCUS_RECT ? "Paint_FocusRect" : "Layout_TextPositionAtPoint");
        }
        PageRender_Close(&r);
    }
    NetHost_Stop();
    TestHost_Stop();
}
BENCHMARK(BM_Tap)
    ->ArgsProduct({{FOCUS_RECT, TEXT_POSITION}, {0, 50, 100}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
