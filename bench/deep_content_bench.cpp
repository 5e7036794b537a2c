// Content at every depth: N nested DIVs, N nested SPANs, or N nested SPANs
// each with a colour of its own (a style attribute, so that every level's
// declared and computed style differ from every other's), with a word
// in each (the word before the next level opens), through qvrender
// --no-png at 2,000 to 16,000 levels, CPU time and peak memory from GNU
// time, beside `w3m -dump` of the same file. Linear costs grow about 8
// times from 2,000 to 16,000 levels; a walk over the open levels for
// each new line (or block) grows 64 times.
//
//   build-rel/bench/deep_content_bench
//
// Instruction counts of one page:
//   valgrind --tool=callgrind build-rel/tests/tools/qvrender --no-png /tmp/qv_deep_spans_2000.html
//
// The outside runs report their CPU seconds (user + system) as the
// iteration time and their peak resident set as the counter peak_kb.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "timed_command.h"

namespace {

enum Shape : int64_t { kDivs, kSpans, kColouredSpans };

const char *TagOf(int64_t shape) { return shape == kDivs ? "div" : "span"; }

// The page of `levels` nested elements of the shape, a word in each.
std::string PagePath(int64_t shape, int64_t levels)
{
    const char *tag = TagOf(shape);
    const std::string path = std::string("/tmp/qv_deep_") + (shape == kColouredSpans ? "coloured_" : "") + tag +
                             "s_" + std::to_string(levels) + ".html";
    std::string page = "<!DOCTYPE html><html><body>\n";
    for (int64_t i = 0; i < levels; i++) {
        char colour[32] = "";
        if (shape == kColouredSpans)   // a different colour at each level
            std::snprintf(colour, sizeof colour, " style=\"color: #%06x\"", (unsigned)((i * 2654435761u) & 0xffffff));
        page += std::string("<") + tag + colour + ">w" + std::to_string(i) + " ";
    }
    for (int64_t i = 0; i < levels; i++)
        page += std::string("</") + tag + ">";
    page += "\n</body></html>\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << page;
    return path;
}

// Arguments: the shape (0 DIVs, 1 SPANs, 2 coloured SPANs) and the number of levels.
void BM_Deep_Qvrender(benchmark::State &state)
{
    const std::string path = PagePath(state.range(0), state.range(1));
    TimedCommand(state, TestPaths_Tools() + "/qvrender --no-png --timeout 3600 " + ShellQuote(path), CommandTime::Cpu);
}

void BM_Deep_W3m(benchmark::State &state)
{
    const std::string path = PagePath(state.range(0), state.range(1));
    TimedCommand(state, "w3m -dump -cols 40 " + ShellQuote(path), CommandTime::Cpu);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t shape : {kDivs, kSpans, kColouredSpans})
        for (int64_t levels : {2000, 4000, 8000, 16000})
            b->Args({shape, levels});
}

BENCHMARK(BM_Deep_Qvrender)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deep_W3m)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
