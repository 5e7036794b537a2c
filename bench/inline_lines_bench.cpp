// inline_lines_bench.cpp: 1 MB of Latin paragraphs (windows-1252) and 1 MB
// of Japanese text (UTF-8) laid out into lines of 40 box-font characters
// through InlineLayout_Lines (one line container, a text box a paragraph),
// with lines per second and the display's measuring calls counted; beside
// `w3m -dump -cols 40` of the same files, timed in its own process.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/document_tree.h"
#include "line_texts.h"
#include "outside_time.h"
#include "support/fonts_frame.h"
#include "support/recording_display.h"
#include "support/test_host.h"

namespace {

using namespace line_texts;

// A page view on the recording display with one box font, a document
// holding the text and a line container with a text box a paragraph.
struct Page {
    FontsFrame fonts;
    // Bound to the display inside fonts, so fonts has to be declared before it.
    RecordingDisplay &display = fonts.display;
    LayoutView view{};
    DocumentTree doc{};
    ComputedRecord style;
    LayoutInlineBox *inline_box = nullptr;
    LayoutLineContainer *container = nullptr;

    // Each setup step needs the one before it: the host runs before fonts are made, the view takes
    // its page view from the fonts, and the boxes need the view and the stored text. A failed step
    // aborts the whole run, so a Page that exists is complete.
    Page(const std::string &text, CharsetId charset)
    {
        TestHostOptions options;
        options.main_block = 64 << 20;
        if (!TestHost_Start(options)) std::abort();
        if (!FontsFrame_Init(&fonts, kEm, charset) || !fonts.font->widths) std::abort();
        FontRecord *font = fonts.font;
        view.page_view = fonts.page_view;
        if (!LayoutView_Init(&view)) std::abort();
        if (!Document_Create(&doc, nullptr)) std::abort();
        uint32_t offset;
        int32_t stored;
        // The document reports where the text begins in its store and how much it took; the text
        // boxes below refer to the text by that offset and hold no characters.
        if (!Document_StoreText(&doc, text.data(), (int32_t)text.size(), 0, &offset, &stored)) std::abort();
        doc.charset = charset;
        Layout_Tree(&view)->document = &doc;
        inline_box = Box_NewKind22(&view, nullptr, nullptr);
        if (!inline_box) std::abort();
        ComputedRecord_Default(COMPUTED_INLINE, &style);
        style.inline_format.host_font = font->font;
        style.inline_format.ascent = 13;
        style.inline_format.descent = 3;
        // The box points at a record that is a member of this Page, which is why the destructor
        // takes the pointer back before releasing the view.
        inline_box->box.records[COMPUTED_INLINE] = &style;
        container = (LayoutLineContainer *)Box_NewNode(&view, BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
        if (!container) std::abort();
        container->width = kLine;
        size_t at = 0;
        // One box a paragraph, its newline included: "ab\ncd" gives a box at 0 of length 3, then
        // one at 3 of length 2. A last paragraph without a newline ends at the stored length.
        while (at < (size_t)stored) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? (size_t)stored : end + 1;
            if (!Box_NewTextBox(&view, &container->node, nullptr, &inline_box->node, offset + (uint32_t)at,
                                (uint32_t)(end - at)))
                std::abort();
            at = end;
        }
    }
    ~Page()
    {
        // The lines go first, while the view and container still exist. The borrowed style and
        // document are then detached before the view is released, and the host stops last.
        InlineLayout_ResetLines(&view, container);
        inline_box->box.records[COMPUTED_INLINE] = nullptr;
        Layout_Tree(&view)->document = nullptr;
        LayoutView_Release(&view);
        Document_Free(&doc);
        FontsFrame_Free(&fonts);
        TestHost_Stop();
    }
};

void lines(benchmark::State &state, const std::string &text, CharsetId charset)
{
    Page page(text, charset);
    int64_t total = 0;
    double calls = 0;
    // Drops the calls logged while the page was built, so that only those made by the layout are
    // counted.
    page.display.log.clear();
    for (auto _ : state) {
        WalkRecord walk = {};
        walk.time_left = -1;
        if (!InlineLayout_Lines(&page.view, page.container, &walk)) {
            state.SkipWithError("out of memory");
            break;
        }
        // Walking the lines and reading the log are bookkeeping, kept out of the measured time.
        // The log is emptied each round so that no call is counted twice.
        state.PauseTiming();
        for (LayoutLineBox *l = InlineLayout_FirstLine(&page.view, page.container); l;
             l = InlineLayout_NextLine(&page.view, l))
            total++;
        calls += (double)page.display.of("measure_text").size();
        page.display.log.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    // total sums the lines of all iterations, and kIsRate divides it by the elapsed time.
    state.counters["lines"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
    // Lines per iteration, scaled to a text of kBytes: 60,000 lines over 3 iterations of a text
    // half that size give 40,000. The max keeps the divisor from being zero.
    state.counters["lines_per_MB"] =
        (double)total / (double)std::max<int64_t>(1, state.iterations()) * (double)kBytes / (double)text.size();
    state.counters["measure_calls_per_MB"] =
        calls / (double)std::max<int64_t>(1, state.iterations()) * (double)kBytes / (double)text.size();
}

// w3m formats the same text as HTML paragraphs at 40 columns.
void w3m(benchmark::State &state, const std::string &text, const char *charset, const char *name)
{
    std::string path = std::string("/tmp/qv_inline_lines_") + name + ".html";
    {
        // The inner scope closes the stream, so the file is complete before w3m reads it.
        std::ofstream out(path, std::ios::binary);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            // A new <p> ends the previous one, so no closing tag is needed. The text goes in
            // unescaped and must hold no markup characters.
            out << "<p>" << text.substr(at, end - at);
            at = end;
        }
    }
    // Python takes the time around w3m alone, leaving out its own start but including that of w3m.
    // With check=True a failing w3m raises before any time is printed.
    std::string command = "/usr/bin/python3 -c \"import subprocess,time; t=time.perf_counter(); "
                          "subprocess.run(['w3m','-dump','-cols','40','-T','text/html','-I','" +
                          std::string(charset) + "','-O','UTF-8','" + path +
                          "'],stdout=subprocess.DEVNULL,check=True); print(time.perf_counter()-t)\"";
    if (UseOutsideSeconds(state, command, "w3m"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    std::remove(path.c_str());
}

// The charset has to match the bytes of the text; the w3m runs below name the same two encodings.
void BM_InlineLinesLatin(benchmark::State &state) { lines(state, latin(), CHARSET_WINDOWS_1252); }
void BM_InlineLinesJapanese(benchmark::State &state) { lines(state, japanese_utf8(), CHARSET_UTF8); }
void BM_W3mLatin(benchmark::State &state) { w3m(state, latin(), "windows-1252", "latin"); }
void BM_W3mJapanese(benchmark::State &state) { w3m(state, japanese_utf8(), "UTF-8", "japanese"); }

BENCHMARK(BM_InlineLinesLatin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlineLinesJapanese)->Unit(benchmark::kMillisecond);
// Manual time makes the reported figure the one measured around w3m, not the time this process
// spent waiting.
BENCHMARK(BM_W3mLatin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_W3mJapanese)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
