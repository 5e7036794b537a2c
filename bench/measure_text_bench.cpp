// measure_text_bench.cpp: a page view measuring 1 MB of windows-1252 and
// of Shift_JIS text with a box font's width table, beside glibc's iconv
// converting the same bytes to UTF-16 in the same run.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/page_fonts.h"
#include "iconv_baseline.h"
#include "support/fonts_frame.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Times PageView_MeasureText on a whole text passed in one call, with iconv runs over the same
// bytes to compare. The texts are built on first use and kept for later benchmarks. measure() sets
// up a Page, carries one MeasureState through its iterations and compares each width with the
// expected number of characters, which the callers work out for their charset.
enum : size_t { kBytes = 1 << 20 };

// Whole characters of the sample repeated to 1 MB.
std::string repeat_to_size(const std::string &one)
{
    // Stops before the limit would be passed: a sample of 300,000 bytes is taken three times, as a
    // fourth copy would make 1,200,000.
    std::string all;
    while (all.size() + one.size() <= kBytes) all += one;
    return all;
}

const std::string &western()
{
    static const std::string text = repeat_to_size(
        IconvConvertOnce("WINDOWS-1252", "UTF-8",
                "Die Gr\xc3\xb6\xc3\x9f" "e des Fensters \xe2\x80\x93 \xc2\xab" "caf\xc3\xa9\xc2\xbb, "
                "na\xc3\xafve fa\xc3\xa7" "ade; \xe2\x82\xac" "12,50 \xe2\x80\x9cquoted\xe2\x80\x9d text.\n"));
    return text;
}

const std::string &japanese()
{
    static const std::string text = [] {
        std::ifstream in(TestPaths_Source() + "/tests/data/charset_jp/sample.txt", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        // An empty sample has to stop here, since repeat_to_size would add nothing and loop for
        // ever.
        if (s.str().empty()) std::abort();
        return repeat_to_size(IconvConvertOnce("SHIFT_JIS", "UTF-8", s.str()));
    }();
    return text;
}

// A page view of a frame whose window draws on the recording display.
struct Page {
    FontsFrame fonts;
    DocumentFrame *frame = nullptr;
    FontRecord *font = nullptr;

    Page()
    {
        TestHostOptions options;
        options.main_block = 16 << 20;
        if (!TestHost_Start(options)) std::abort();
        // The size 16 given here is the width per character that measure() expects, so the two
        // must change together.
        if (!FontsFrame_Init(&fonts, 16, CHARSET_WINDOWS_1252) || !fonts.font->widths) std::abort();
        frame = fonts.frame.get();
        font = fonts.font;
    }
    ~Page()
    {
        // The fonts go before the host they were set up on.
        FontsFrame_Free(&fonts);
        TestHost_Stop();
    }
};

void measure(benchmark::State &state, const std::string &text, CharsetId charset, int32_t characters)
{
    Page page;
    MeasureState ms;
    MeasureState_Init(&ms, charset);
    for (auto _ : state) {
        int32_t width = PageView_MeasureText(&page.frame->page_view, page.font, text.data(), (int32_t)text.size(),
                                             charset, &ms);
        // Each character must be 16 wide, so 1,000 characters give 16,000. At most 1,048,576
        // characters fit in the text, which keeps the product well inside an int32_t.
        if (width != characters * 16) {
            state.SkipWithError("wrong width");
            break;
        }
        benchmark::DoNotOptimize(width);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_MeasureWindows1252(benchmark::State &state)
{
    // windows-1252 has one byte per character, so the size in bytes is the count.
    measure(state, western(), CHARSET_WINDOWS_1252, (int32_t)western().size());
}
void BM_IconvWindows1252ToUtf16(benchmark::State &state)
{
    IconvConvertEach(state, western(), "UTF-16LE", "WINDOWS-1252");
}
void BM_MeasureShiftJis(benchmark::State &state)
{
    // Shift_JIS mixes one-byte and two-byte characters, so its size says nothing exact about the
    // count. In UTF-16LE each of them takes two bytes: one ASCII letter and two kanji are 5 bytes
    // before and 6 after, which halves to 3.
    int32_t characters = (int32_t)(IconvConvertOnce("UTF-16LE", "SHIFT_JIS", japanese()).size() / 2);
    measure(state, japanese(), CHARSET_SHIFT_JIS, characters);
}
void BM_IconvShiftJisToUtf16(benchmark::State &state)
{
    IconvConvertEach(state, japanese(), "UTF-16LE", "SHIFT_JIS");
}

BENCHMARK(BM_MeasureWindows1252);
BENCHMARK(BM_IconvWindows1252ToUtf16);
BENCHMARK(BM_MeasureShiftJis);
BENCHMARK(BM_IconvShiftJisToUtf16);

}  // namespace
