// The style calculations per box over the boxes of a generated page of
// 10,000 elements (sections of headings, paragraphs with inline runs and
// links, lists, images, floats and small tables, styled from pools of
// author declarations), run through the dispatch by record code against
// the layout stand-in. BM_ComputeOnly runs the computation of the computed
// lists alone, so that the difference is the calculations' own cost.
// Counters: the share of box slots that hold no record (the kind's
// default), of slots whose record is shared with another box, and the
// number of distinct records.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/style/layout_style.h"
#include "support/layout_stand_in.h"
#include "support/test_host.h"

namespace {

constexpr int kElements = 10000;

struct Host {
    Host()
    {
        TestHostOptions options;
        options.main_block = 256 << 20;
        TestHost_Start(options);
    }
} host;

const char *const kColors[] = {"#333333", "#0000cc", "#aa0000", "#006600", "#333333"};

struct Page {
    LayoutStandIn s;
    std::vector<LayoutRecord *> records;  // in tree order, the root first
    bool ok = false;
};

LayoutRecord *Add(Page *page, LayoutRecord *parent, int32_t code, const std::string &style)
{
    LayoutRecord *r = LayoutStandIn_Add(&page->s, parent, code, style);
    page->records.push_back(r);
    return r;
}

// Builds the page's layout records; false when the stand-in cannot start.
bool Build(Page *page)
{
    if (!LayoutStandIn_Init(&page->s))
        return false;
    char style[256];
    LayoutRecord *root = Add(page, nullptr, CODE_ROOT, "font-size: 16px; color: #222222");
    for (int i = 0; (int)page->records.size() < kElements; i++) {
        std::snprintf(style, sizeof style, "padding: %dpx; border: 1px solid #cccccc%s", 4 * (i % 2),
                      i % 5 == 0 ? "; background-color: #eeeeee" : "");
        LayoutRecord *section = Add(page, root, CODE_BLOCK, style);
        Add(page, section, CODE_BLOCK, "font-size: 1.5em; margin: 0.8em 0; font-weight: bold");
        for (int j = 0; j < 3; j++) {
            std::snprintf(style, sizeof style, "margin: 1em 0; text-indent: %dpx%s", 10 * (j % 2),
                          (i + j) % 7 == 0 ? "; text-align: center" : "");
            LayoutRecord *p = Add(page, section, CODE_BLOCK, style);
            std::snprintf(style, sizeof style, "color: %s", kColors[(i + j) % 5]);
            Add(page, p, CODE_INLINE, style);
            Add(page, p, CODE_INLINE, "color: #0000ee; text-decoration: underline");
            Add(page, p, CODE_INLINE, "font-style: italic");
            if ((i + j) % 4 == 0)
                Add(page, p, CODE_IMAGE, (i % 2) ? "width: 50px; height: 40px" : "");
        }
        LayoutRecord *list = Add(page, section, CODE_BLOCK, "margin-left: 40px");
        for (int j = 0; j < 4; j++) {
            LayoutRecord *li = Add(page, list, CODE_BLOCK,
                                   j % 2 ? "display: list-item" : "display: list-item; list-style-type: square");
            Add(page, li, CODE_INLINE, "");
        }
        if (i % 3 == 0)
            Add(page, section, CODE_FLOAT, "float: right; width: 30%; margin-left: 8px");
        if (i % 4 == 0) {
            LayoutRecord *table = Add(page, section, CODE_TABLE, "border-collapse: collapse; width: 80%");
            for (int j = 0; j < 4; j++)
                Add(page, table, CODE_CELL, j % 2 ? "padding: 2px" : "padding: 2px; text-align: right");
        }
    }
    page->ok = true;
    return true;
}

void Free(Page *page)
{
    if (page->ok)
        LayoutStandIn_Free(&page->s);
}

// Gives up every computed record of the page's boxes, as new boxes hold none.
void DropRecords(Page *page)
{
    for (LayoutBox &box : page->s.boxes)
        for (ComputedRecord *&slot : box.records)
            ComputedRecord_Release(&page->s.view, &slot);
    for (LayoutListMarker &marker : page->s.markers) {
        ComputedRecord_Release(&page->s.view, &marker.format);
        ComputedRecord_Release(&page->s.view, &marker.decoration);
    }
}

// state.range(0): 1 the boxes are new each time (their first build), 0 the
// same boxes are calculated again with unchanged style.
void BM_StyleCalcPerBox(benchmark::State &state)
{
    Page page;
    if (!Build(&page)) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    bool fresh = state.range(0) != 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            DropRecords(&page);
            state.ResumeTiming();
        }
        for (LayoutRecord *r : page.records)
            if (!StyleCalc_Run(&page.s.view, r))
                state.SkipWithError("a calculation failed");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)page.records.size());
    // Slots of every kind a box of the page carries.
    int64_t slots = 0, defaults = 0, shared = 0;
    for (const LayoutBox &box : page.s.boxes) {
        for (uint32_t kind = 0; kind < COMPUTED_KINDS; kind++) {
            bool carries = box.record && (kind < COMPUTED_CELL_EDGES || box.cell);
            if (!carries)
                continue;
            slots++;
            if (!box.records[kind])
                defaults++;
            else if (box.records[kind]->count > 1)
                shared++;
        }
    }
    state.counters["boxes"] = (double)page.records.size();
    state.counters["default"] = slots ? (double)defaults / (double)slots : 0;
    state.counters["shared"] = slots ? (double)shared / (double)slots : 0;
    state.counters["records"] = (double)page.s.view.records.count;
    Free(&page);
}
BENCHMARK(BM_StyleCalcPerBox)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ComputeOnly(benchmark::State &state)
{
    Page page;
    if (!Build(&page)) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    for (auto _ : state) {
        for (LayoutRecord *r : page.records) {
            int ok = r->style.parent ? Style_ComputeNode(&page.s.view.style, &r->style)
                                     : Style_ComputeRoot(&page.s.view.style, &r->style);
            if (!ok)
                state.SkipWithError("computation failed");
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)page.records.size());
    Free(&page);
}
BENCHMARK(BM_ComputeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
