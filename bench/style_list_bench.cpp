// style_list_bench.cpp: building and interning style lists as a page does:
// 10,000 element slots, each built from one of N styles (a few entries of
// lengths, colours, keywords and a text), N drawn with a skewed
// distribution so that a few styles are common, as on real pages. Reports
// lists interned per second and the share of builds that found an existing
// list ("found_existing").
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/style/style.h"
#include "support/test_host.h"

namespace {

constexpr int kSlots = 10000;

struct Style {
    int32_t width, margin, color, display;
};

// N distinct styles and, for each slot, the style it gets (Zipf-like: the
// style of rank r is drawn with weight 1 / (r + 1)).
void make_page(int distinct, std::vector<Style> *styles, std::vector<int> *choice)
{
    std::mt19937 rng(7);
    styles->clear();
    for (int i = 0; i < distinct; i++)
        styles->push_back({i % 97, i / 97 % 13, (int32_t)(i * 2654435761u & 0xffffff), i % 3});
    std::vector<double> weights;
    for (int i = 0; i < distinct; i++)
        weights.push_back(1.0 / (i + 1));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    choice->clear();
    for (int i = 0; i < kSlots; i++)
        choice->push_back(pick(rng));
}

void build(StyleStore *store, StylePropertyList **slot, const Style &s, Atom family)
{
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, slot, nullptr, STYLE_ORIGIN_NODE))
        std::abort();
    static const uint8_t kDisplays[3] = {CSS_KW_BLOCK, CSS_KW_INLINE, CSS_KW_TABLE_CELL};
    Style_Set(&b, STYLE_ID_DISPLAY, STYLE_TYPE_KEYWORD, 0, kDisplays[s.display]);
    Style_Set(&b, STYLE_ID_WIDTH, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD)->number = s.width;
    for (int id = STYLE_ID_MARGIN_TOP; id <= STYLE_ID_MARGIN_LEFT; id++)
        Style_Set(&b, id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD)->number = s.margin;
    Style_Set(&b, STYLE_ID_COLOR, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL, CSS_KW_NO_KEYWORD)->color = (uint32_t)s.color;
    Style_Set(&b, STYLE_ID_FONT_FAMILY, STYLE_TYPE_TEXT, 0, CSS_KW_NO_KEYWORD)->text = family;
    if (!StyleBuilder_Commit(&b))
        std::abort();
}

void BM_StyleListBuildAndIntern(benchmark::State &state)
{
    TestHostOptions options;
    options.main_block = 64 << 20;
    if (!TestHost_Start(options))
        std::abort();
    std::vector<Style> styles;
    std::vector<int> choice;
    make_page((int)state.range(0), &styles, &choice);
    Atom family = Atom_Intern("serif", 5, 0);
    int64_t interned = 0, existing = 0;
    for (auto _ : state) {
        StyleStore store;
        if (!StyleStore_Init(&store, nullptr, nullptr))
            std::abort();
        std::vector<StylePropertyList *> slots(kSlots, nullptr);
        for (int i = 0; i < kSlots; i++)
            build(&store, &slots[i], styles[choice[i]], family);
        interned += store.interned;
        existing += store.interned_existing;
        state.PauseTiming();
        for (StylePropertyList *&slot : slots)
            StyleRef_Release(&slot, &store);
        StyleStore_Free(&store);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(interned);
    state.counters["found_existing"] = interned ? (double)existing / (double)interned : 0;
    Atom_AddRef(family, -1);
    TestHost_Stop();
}
BENCHMARK(BM_StyleListBuildAndIntern)->Arg(1)->Arg(50)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
