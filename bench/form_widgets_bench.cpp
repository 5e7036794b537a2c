// The line layout of a 100 KB textarea (TextField_LayoutLines) and the
// folding of 1,000 options of a list box (ListBox_FoldAll), on the test
// display's box font, beside QFontMetrics::horizontalAdvance over the same
// texts on Qt's offscreen platform. form_submit_bench.cpp measures the
// submission's encoding.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/core/engine_context.h"
#include "engine/layout/layout_build.h"
#include "engine/widgets/display.h"
#include "engine/widgets/drop_down.h"
#include "engine/widgets/list_box.h"
#include "engine/widgets/text_field.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widgets.h"
#include "support/recording_display.h"

#include "bench_host.h"
#include "japanese_text.h"

namespace {

constexpr size_t kRelayoutBytes = 100u << 10;
constexpr int32_t kOptions = 1000;
constexpr int32_t kFont = 0x10000 + 7;   // box font of 7 pixels
constexpr int32_t kFieldWidth = 240, kFieldRows = 20, kListWidth = 120, kFoldingLimit = 3;

BenchHost &Host()
{
    // Built on the first call and shared by the widget benchmarks of this program.
    // WidgetBench::start reads its ready flag before it touches the widget system.
    static BenchHost host("form_widgets", 256u << 20, false);
    return host;
}

// ---- Widgets on the test display

struct WidgetBench {
    RecordingDisplay display;
    WidgetSystem system;
    // Holds the address of this object's own system and is itself passed by address to
    // WidgetSystem_Init. A copied or moved WidgetBench would still point at the old object's
    // system, so each benchmark keeps its bench in place as a local.
    WidgetSystem *slot = &system;
    EngineContext engine{};
    WindowView *window = nullptr;
    WidgetHandle root = nullptr;

    // Builds the widget system, then display 0, the look, the window and the root view, each step
    // using the ones before it. It stops at the first failure and returns false. The caller does
    // no cleanup then, as the destructor tests root and window for null.
    bool start()
    {
        if (!Host().ready || WidgetSystem_Init(&system, &engine, &slot) != 1)
            return false;
        // Display 0 and host array 0 both get the same recording display's record, so the widgets
        // are set up without a real screen.
        Display_Init(&system.displays[0], &system.plugin_displays[0], &display.record, nullptr);
        system.host_arrays[0] = &display.record;
        // Options fold over at most three rows.
        WidgetLook look = {};
        // The look starts zeroed and an entry consists of a value and a set flag, so both are
        // written here. The folding limit is the one entry marked as set.
        look.values[LOOK_FOLDING_LIMIT] = kFoldingLimit;
        look.set[LOOK_FOLDING_LIMIT] = 1;
        WidgetSystem_ApplyLook(&system, &look);
        window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        if (!window || WindowView_Init(window, &engine, nullptr) != 1)
            return false;
        root = RootView_Create(window, 0x5000, 0);
        return root != nullptr;
    }
    // Takes things down in the reverse of start's order: the root view, then its window, then the
    // classes. A benchmark destroys its own field or list before its bench leaves scope.
    ~WidgetBench()
    {
        if (root)
            Widget_Destroy(root);
        if (window)
            WindowView_Free(&window);
        WidgetSystem_FreeClasses(&system);
    }
};

// The 100 KB textarea, in UTF-8.
const std::string &RelayoutText()
{
    static const std::string text = JapaneseText(kRelayoutBytes);
    return text;
}

void BM_EngineTextareaRelayout(benchmark::State &state)
{
    WidgetBench b;
    // A failed start yields a null field without trying to create one, so the check below covers
    // both failures.
    WidgetHandle field = b.start() ? Widget_Create(b.window, CLASS_TEXT_FIELD) : nullptr;
    HandleString value = HStr_Create(RelayoutText().data(), (int32_t)RelayoutText().size());
    ControlDescription d = {};
    d.words[DESCRIBE_TYPE] = CONTROL_TEXT_AREA;
    d.words[DESCRIBE_VALUE] = (intptr_t)value;
    d.words[DESCRIBE_CHARSET] = CHARSET_UTF8;
    d.words[DESCRIBE_PARENT] = (intptr_t)b.root;
    d.words[DESCRIBE_FONT] = kFont;
    d.words[DESCRIBE_MAX_LENGTH] = -1;
    d.words[DESCRIBE_SIZE] = kFieldWidth;
    d.words[DESCRIBE_ROWS] = kFieldRows;
    if (!field || !value || Widget_Configure(field, &d) != 1) {
        state.SkipWithError("no text field");
        if (value)
            Heap_FreeHandleAndBlock(value);
        return;
    }
    WidgetProperty size = {{PROPERTY_SIZE, kFieldWidth, 400}};
    Widget_SetProperty(field, &size);
    int32_t lines = 0;
    for (auto _ : state) {
        if (TextField_LayoutLines(field) != 1) {
            state.SkipWithError("the layout failed");
            break;
        }
        // The field's data lies directly behind the Widget header in the same heap block, hence w
        // + 1. The pointer is used between lock and unlock, and the count is copied out.
        auto *w = (Widget *)Heap_Lock(field);
        lines = ((TextFieldData *)(w + 1))->line_count;
        Heap_Unlock(field);
    }
    state.counters["lines"] = lines;
    Widget_Destroy(field);
    Heap_FreeHandleAndBlock(value);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)RelayoutText().size());
}
BENCHMARK(BM_EngineTextareaRelayout)->Unit(benchmark::kMillisecond);

// The options: short and long texts, every fifth long enough to fold.
std::vector<std::string> OptionTexts()
{
    std::vector<std::string> out;
    // Indexes 0, 5, 10 up to 995 get the long text, 200 of the 1,000. Option 5 has 50 characters,
    // option 6 has 8.
    for (int32_t i = 0; i < kOptions; i++)
        out.push_back("Option " + std::to_string(i) + (i % 5 == 0 ? " with a text long enough to be folded over" : ""));
    return out;
}

void BM_EngineFoldOptions(benchmark::State &state)
{
    WidgetBench b;
    WidgetHandle list = b.start() ? Widget_Create(b.window, CLASS_LIST_BOX) : nullptr;
    ControlDescription d = {};
    d.words[DESCRIBE_TYPE] = CONTROL_SELECT;
    d.words[DESCRIBE_SIZE] = 10;
    d.words[DESCRIBE_CHARSET] = CHARSET_UTF8;
    d.words[DESCRIBE_FONT] = kFont;
    d.words[DESCRIBE_PARENT] = (intptr_t)b.root;
    if (!list || Widget_Configure(list, &d) != 1) {
        state.SkipWithError("no list box");
        return;
    }
    std::vector<std::string> texts = OptionTexts();
    for (size_t i = 0; i < texts.size(); i++) {
        HandleString copy = HStr_Create(texts[i].data(), (int32_t)texts[i].size());
        ControlDescription o = {};
        o.words[DESCRIBE_FONT] = kFont;
        // Gives each option its own nonzero control value, from 0x1000 for the first to 0x13E7 for
        // the last.
        o.words[DESCRIBE_CONTROL] = (intptr_t)(0x1000 + i);
        o.words[DESCRIBE_OPTION_TEXT] = (intptr_t)copy;
        OptionPosition position = {};
        bool added = copy && Display_DefaultAddOption(list, &o, &position);
        if (copy)
            Heap_FreeHandleAndBlock(copy);
        if (!added) {
            state.SkipWithError("an option was refused");
            Widget_Destroy(list);
            return;
        }
    }
    // Two widths in turn, so that every round folds anew.
    int32_t round = 0;
    // The width is 120 in round 0, 121 in round 1, then 120 again. The rows counter below reports
    // the state after the last round.
    for (auto _ : state)
        ListBox_FoldAll(list, kListWidth + (round++ & 1));
    state.counters["rows"] = ListBox_RowCount(list);
    Widget_Destroy(list);
}
BENCHMARK(BM_EngineFoldOptions)->Unit(benchmark::kMillisecond);

QFontMetrics &Metrics()
{
    // QApplication keeps references to argc and argv for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "form_submit_bench";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        // Qt picks its platform plugin while the application object is constructed, so the
        // variable has to be set first. The font and metrics below also need that object to exist.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    static QFont font = [] {
        QFont f;
        f.setPixelSize(7);
        return f;
    }();
    static QFontMetrics metrics(font);
    (void)app;
    return metrics;
}

void BM_QtAdvanceTextareaLines(benchmark::State &state)
{
    // horizontalAdvance measures a single line, so the text is split at its line breaks. Decoding,
    // splitting and the first start of Qt all happen before the timed loop.
    QStringList lines = QString::fromUtf8(RelayoutText().data(), (qsizetype)RelayoutText().size()).split('\n');
    QFontMetrics &m = Metrics();
    for (auto _ : state) {
        int64_t total = 0;
        for (const QString &line : lines)
            total += m.horizontalAdvance(line);
        benchmark::DoNotOptimize(total);
    }
    // Counts the UTF-8 bytes, not Qt's UTF-16 size, so that the rate compares directly with
    // BM_EngineTextareaRelayout.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)RelayoutText().size());
}
BENCHMARK(BM_QtAdvanceTextareaLines)->Unit(benchmark::kMillisecond);

// One iteration measures the same 1,000 texts that one ListBox_FoldAll round handles, but it sums
// whole widths and breaks no rows.
void BM_QtAdvanceOptions(benchmark::State &state)
{
    QStringList texts;
    for (const std::string &t : OptionTexts())
        texts << QString::fromStdString(t);
    QFontMetrics &m = Metrics();
    for (auto _ : state) {
        int64_t total = 0;
        for (const QString &t : texts)
            total += m.horizontalAdvance(t);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_QtAdvanceOptions)->Unit(benchmark::kMillisecond);

}  // namespace
