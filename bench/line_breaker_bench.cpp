// line_breaker_bench.cpp: 1 MB of Latin (windows-1252) and of Japanese
// (Shift_JIS, UTF-8) text cut into lines of 40 box-font characters by the
// line breaker, with the display's measuring calls counted; the Latin text
// once more with a font that has no width table.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/page_view_ops.h"
#include "iconv_baseline.h"
#include "line_texts.h"
#include "support/fonts_frame.h"
#include "support/recording_display.h"
#include "support/test_host.h"

namespace {

using namespace line_texts;

// Measures how fast the line breaker cuts a long text into lines, and how often it has to ask the
// display for widths while doing so. Each benchmark calls lines(), which builds a Page, puts one
// text box over the whole text and calls lay() once per iteration. The text run of that box is the
// state they share: lay() moves it from break to break and sets it back to the full text on entry,
// so each iteration does the same work. The display's log is read and emptied between iterations,
// with the clock stopped.
const std::string &japanese_sjis()
{
    // Converted first and repeated afterwards, so the text holds whole copies only and no two-byte
    // character is cut at the end.
    static const std::string text = repeat_to_size(IconvConvertOnce("SHIFT_JIS", "UTF-8", sample()));
    return text;
}

// A page view on the recording display with one box font, and a layout
// view holding one text box whose run the lines walk through.
struct Page {
    FontsFrame fonts;
    // Bound to a member of fonts, so fonts has to stay declared above it.
    RecordingDisplay &display = fonts.display;
    LayoutView view{};
    FontRecord *font = nullptr;
    // The inline box points at this record rather than owning one, so it must live as long as the
    // box uses it.
    ComputedRecord style;
    LayoutInlineBox *inline_box = nullptr;

    Page()
    {
        TestHostOptions options;
        options.main_block = 16 << 20;
        if (!TestHost_Start(options)) std::abort();
        // The width table is required here even for the run without one, since lines() takes it
        // away later by itself.
        if (!FontsFrame_Init(&fonts, kEm, CHARSET_WINDOWS_1252) || !fonts.font->widths) std::abort();
        font = fonts.font;
        view.page_view = fonts.page_view;
        view.frame = fonts.frame.get();
        if (!LayoutView_Init(&view)) std::abort();
        inline_box = Box_NewKind22(&view, nullptr, nullptr);
        if (!inline_box) std::abort();
        ComputedRecord_Default(COMPUTED_INLINE, &style);
        style.inline_format.host_font = font->font;
        inline_box->box.records[COMPUTED_INLINE] = &style;
    }
    ~Page()
    {
        // Unhooked before the view is released, because the record is a member of this Page and
        // not the view's to deal with. The rest is torn down in the reverse order of the
        // constructor.
        inline_box->box.records[COMPUTED_INLINE] = nullptr;
        LayoutView_Release(&view);
        FontsFrame_Free(&fonts);
        TestHost_Stop();
    }
};

// Lines of the whole text; each starts at the break of the one before.
int64_t lay(Page &page, LayoutTextRun *run, const std::string &text, CharsetId charset)
{
    LineBreaker b = {};
    LineBreak_Configure(&b, charset, 0, WHITE_SPACE_NORMAL, 0);
    b.text_base = text.data();
    b.available_width = kLine;
    // The call before left the run at the tail of the text, so start and length are both set
    // again.
    run->start = 0;
    run->length = (uint32_t)text.size();
    int64_t lines = 0;
    for (;;) {
        LineBreak_BeginLine(&b, 0);
        b.current_run = run;
        lines++;
        // With no break found, what is left of the run is the last line, and it has been counted
        // already.
        if (!LineBreak_ScanRun(&page.view, &b))
            return lines;
        // A dropped character belongs to neither line: a break at offset 38 starts the next line
        // at 39 in that case, and at 38 otherwise.
        uint32_t next = (uint32_t)b.break_offset + (b.break_kind == BREAK_AT_DROPPED ? 1 : 0);
        uint32_t end = run->start + run->length;
        // The first test avoids counting an empty line after a break at the very end; the second
        // stops the loop when a break makes no progress.
        if (next >= end || next <= run->start)
            return lines;
        run->start = next;
        // start + length stays at the end of the text: in a text of 1000 bytes, a next of 39
        // leaves a length of 961.
        run->length = end - next;
    }
}

void lines(benchmark::State &state, const std::string &text, CharsetId charset, bool table)
{
    Page page;
    int16_t *widths = page.font->widths;
    if (!table)
        page.font->widths = nullptr;
    auto *container = Box_NewNode(&page.view, BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
    LayoutTextBox *box =
        Box_NewTextBox(&page.view, container, nullptr, &page.inline_box->node, 0, (uint32_t)text.size());
    if (!box) std::abort();
    auto *run = (LayoutTextRun *)NodeHeap_Header(Layout_Heap(&page.view), box)->first_child;
    int64_t total = 0;
    double calls = 0;
    // Drops calls logged during the setup, so that only those made by lay() are counted.
    page.display.log.clear();
    for (auto _ : state) {
        total += lay(page, run, text, charset);
        state.PauseTiming();
        calls += (double)page.display.log.size();
        page.display.log.clear();
        state.ResumeTiming();
    }
    // Puts the saved table back before Page's destructor frees the fonts.
    page.font->widths = widths;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["lines"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
    // Scaled because the text stops a little short of 1 MB: 500 calls in 2 iterations over
    // 1,000,000 bytes give 250 * 1048576 / 1000000, about 262.
    state.counters["display_calls_per_MB"] = calls / (double)state.iterations() * (double)kBytes / (double)text.size();
}

void BM_LinesLatinWindows1252(benchmark::State &state) { lines(state, latin(), CHARSET_WINDOWS_1252, true); }
void BM_LinesLatinNoWidthTable(benchmark::State &state) { lines(state, latin(), CHARSET_WINDOWS_1252, false); }
void BM_LinesJapaneseShiftJis(benchmark::State &state) { lines(state, japanese_sjis(), CHARSET_SHIFT_JIS, true); }
void BM_LinesJapaneseUtf8(benchmark::State &state) { lines(state, japanese_utf8(), CHARSET_UTF8, true); }

BENCHMARK(BM_LinesLatinWindows1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesLatinNoWidthTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesJapaneseShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesJapaneseUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
