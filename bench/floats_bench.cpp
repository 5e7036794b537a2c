// Many floats on one page: N floated blocks with a word in each, in three
// shapes (a body of floats parted by line ends, which all stand on one
// line of the body; floats between the words of one paragraph; a float in
// each of N paragraphs), and an inline-block in each of N paragraphs,
// through qvrender --no-png at 2,500 to 20,000 floats, CPU time and peak
// memory from GNU time, beside headless Chromium's screenshot of the same
// file. Linear costs double with N; a line filled again from its start for
// every float placed on it grows 4 times. The paragraph shapes also load
// over loopback in 8 KiB pieces 5 ms apart (tests/support/servers/
// throttled_server.py), each piece a load step with a paint after it: a
// cost that each step pays for the whole page so far grows 4 times.
//
//   build-rel/bench/floats_bench
//
// Instruction counts of one page:
//   valgrind --tool=callgrind build-rel/tests/tools/qvrender --no-png /tmp/qv_floats_row_5000.html
//
// The outside runs report their CPU seconds (user + system; Chromium's
// elapsed seconds) as the iteration time and their peak resident set as
// the counter peak_kb.
#include <cstdint>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "support/net_host.h"
#include "support/paced_server.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "timed_command.h"

namespace {

const char *const kShapes[] = {"row", "words", "paragraphs", "inline_blocks"};
enum { SHAPE_PARAGRAPHS = 2, SHAPE_INLINE_BLOCKS = 3 };
constexpr int kPieceBytes = 8192;

// The page of `count` floats in the shape numbered `shape`.
std::string PagePath(int64_t shape, int64_t count)
{
    const std::string path =
        std::string("/tmp/qv_floats_") + kShapes[shape] + "_" + std::to_string(count) + ".html";
    std::string page = "<!DOCTYPE html><html><head><style>.l { float: left; width: 60px } "
                       ".r { float: right; width: 40px } .i { display: inline-block; width: 60px }</style></head><body>\n";
    if (shape == 1)
        page += "<p>";
    for (int64_t i = 0; i < count; i++) {
        const std::string n = std::to_string(i);
        if (shape == 0)
            page += "<div class=l>f" + n + "</div>\n";
        else if (shape == 1)
            page += "w" + n + " <span class=" + (i % 2 ? "l" : "r") + ">f" + n + "</span> ";
        else
            page += "<p>text " + n + " <span class=" + (shape == SHAPE_PARAGRAPHS ? "l" : "i") + ">f" + n +
                    "</span> more words here</p>\n";
    }
    if (shape == 1)
        page += "</p>";
    page += "\n</body></html>\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << page;
    return path;
}

// Arguments: the shape (0 row, 1 words, 2 paragraphs, 3 inline-blocks) and the number of floats.
void BM_Floats_Qvrender(benchmark::State &state)
{
    const std::string path = PagePath(state.range(0), state.range(1));
    TimedCommand(state, TestPaths_Tools() + "/qvrender --no-png --timeout 3600 " + ShellQuote(path), CommandTime::Cpu);
}

// The same page over loopback in pieces.
void BM_Floats_QvrenderPieces(benchmark::State &state)
{
    const std::string path = PagePath(state.range(0), state.range(1));
    LoopbackServer server;
    if (!PacedServer_Start(&server, "/tmp")) {
        state.SkipWithError("the loopback server did not start");
        return;
    }
    const std::string url =
        PacedServer_Url(server, path.substr(std::string("/tmp").size()) + "?trickle=" + std::to_string(kPieceBytes));
    TimedCommand(state, TestPaths_Tools() + "/qvrender --no-png --timeout 3600 " + ShellQuote(url), CommandTime::Cpu);
    LoopbackServer_Stop(&server);
}

void BM_Floats_Chromium(benchmark::State &state)
{
    const std::string path = PagePath(state.range(0), state.range(1));
    TimedChromiumScreenshot(state, ShellQuote("file://" + path), "/tmp/qv_floats_bench_chromium.png",
                            CommandTime::Wall);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t shape = 0; shape < (int64_t)(sizeof kShapes / sizeof kShapes[0]); shape++)
        for (int64_t count : {2500, 5000, 10000, 20000})
            b->Args({shape, count});
}

void ParagraphSizes(benchmark::internal::Benchmark *b)
{
    for (int64_t shape : {SHAPE_PARAGRAPHS, SHAPE_INLINE_BLOCKS})
        for (int64_t count : {2500, 5000, 10000, 20000})
            b->Args({shape, count});
}

BENCHMARK(BM_Floats_Qvrender)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floats_QvrenderPieces)
    ->Apply(ParagraphSizes)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floats_Chromium)->Apply(Sizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
