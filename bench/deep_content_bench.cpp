// Content at every depth: N nested DIVs, or N nested SPANs, with a word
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
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "timed_command.h"

namespace {

// The page of `levels` nested elements named tag, a word in each.
std::string PagePath(const char *tag, int64_t levels)
{
    const std::string path = std::string("/tmp/qv_deep_") + tag + "s_" + std::to_string(levels) + ".html";
    std::string page = "<!DOCTYPE html><html><body>\n";
    for (int64_t i = 0; i < levels; i++)
        page += std::string("<") + tag + ">w" + std::to_string(i) + " ";
    for (int64_t i = 0; i < levels; i++)
        page += std::string("</") + tag + ">";
    page += "\n</body></html>\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << page;
    return path;
}

const char *TagOf(int64_t shape) { return shape ? "span" : "div"; }

// Arguments: 0 DIVs or 1 SPANs, and the number of levels.
void BM_Deep_Qvrender(benchmark::State &state)
{
    const std::string path = PagePath(TagOf(state.range(0)), state.range(1));
    TimedCommand(state, TestPaths_Tools() + "/qvrender --no-png --timeout 3600 " + ShellQuote(path), CommandTime::Cpu);
}

void BM_Deep_W3m(benchmark::State &state)
{
    const std::string path = PagePath(TagOf(state.range(0)), state.range(1));
    TimedCommand(state, "w3m -dump -cols 40 " + ShellQuote(path), CommandTime::Cpu);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t shape : {0, 1})
        for (int64_t levels : {2000, 4000, 8000, 16000})
            b->Args({shape, levels});
}

BENCHMARK(BM_Deep_Qvrender)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deep_W3m)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
