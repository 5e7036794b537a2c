// Long pages: N paragraphs of plain text (10,000 to 80,000), or N
// paragraphs with a link each (5,000 to 20,000), through qvrender
// --no-png, CPU time and peak memory from GNU time, beside `w3m -dump` of
// the same file. The page loads in many steps; a cost that each step pays
// for the whole page so far (measuring every link, painting past every
// block) grows about 4 times for twice the page, a linear one twice.
//
//   build-rel/bench/long_page_bench
//
// Instruction counts of one page:
//   valgrind --tool=callgrind build-rel/tests/tools/qvrender --no-png /tmp/qv_long_links_10000.html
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

// The page of `count` paragraphs, each with a link when links is set.
std::string PagePath(bool links, int64_t count)
{
    const std::string path =
        std::string("/tmp/qv_long_") + (links ? "links_" : "paragraphs_") + std::to_string(count) + ".html";
    std::string page = "<!DOCTYPE html><html><body>\n";
    for (int64_t i = 0; i < count; i++) {
        const std::string n = std::to_string(i);
        if (links)
            page += "<p>Paragraph " + n + " with <a href=\"/p?id=" + n + "\">a link to page " + n +
                    "</a> and plain text.</p>\n";
        else
            page += "<p>Paragraph " + n + " of plain text that runs on for a while so that it wraps, " + n + ".</p>\n";
    }
    page += "</body></html>\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << page;
    return path;
}

// Arguments: 0 plain paragraphs or 1 paragraphs with links, and their number.
void BM_LongPage_Qvrender(benchmark::State &state)
{
    const std::string path = PagePath(state.range(0) != 0, state.range(1));
    TimedCommand(state, TestPaths_Tools() + "/qvrender --no-png --timeout 3600 " + ShellQuote(path), CommandTime::Cpu);
}

void BM_LongPage_W3m(benchmark::State &state)
{
    const std::string path = PagePath(state.range(0) != 0, state.range(1));
    TimedCommand(state, "w3m -dump -cols 40 " + ShellQuote(path), CommandTime::Cpu);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t count : {10000, 20000, 40000, 80000})
        b->Args({0, count});
    for (int64_t count : {5000, 10000, 20000})
        b->Args({1, count});
}

BENCHMARK(BM_LongPage_Qvrender)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongPage_W3m)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
