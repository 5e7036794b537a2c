// Find in page over a page of about 5 MB: paragraphs of the same sentence,
// each numbered, and one last paragraph that holds what is searched for.
//
// NearEnd: a word that occurs only in the last paragraph; Partial: a
// pattern that matches each paragraph's sentence for all but its last
// word (the failure table falls back at every paragraph), found only in
// the last one. Each is searched from the start of the page, with case
// kept and with flag 2 (ignore case) and the pattern in other letter
// cases; each find must select the match in the last paragraph.
// Counter: bytes of the page's text per second.
//
// Beside them, GNU grep counting the lines of the page's file that hold
// the pattern (grep -cF, and grep -ciF for ignore case), timed by
// hyperfine without a shell in the same run (the mean of its runs, each
// with grep's start); counter: bytes of the file per second.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/document_frame.h"
#include "engine/layout/find_matcher.h"
#include "engine/layout/selection.h"
#include "engine/markup/document_tree.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/shell_quote.h"
#include "support/test_host.h"

#include "outside_time.h"

namespace {

constexpr size_t kPageBytes = 5 << 20;

const char kSentence[] = "the quick brown fox jumps over the lazy dog and runs back into the wood";
// Found only in the last paragraph.
const char kNearEnd[] = "needlework";
const char kNearEndOtherCase[] = "NeedleWork";
const char kPartial[] = "the quick brown fox jumps over the lazy dog and runs back into the cave";
const char kPartialOtherCase[] = "The Quick Brown Fox Jumps Over The Lazy Dog And Runs Back Into The Cave";

struct Session {
    bool ready = false;
    std::string error, folder, path;
    PageRender render;
    int64_t text_bytes = 0;
    int64_t file_bytes = 0;

    Session()
    {
        TestHostOptions options;
        options.main_block = 512 << 20;
        if (!TestHost_Start(options)) {
            error = "the engine did not start";
            return;
        }
        NetHost_Start();
        char dir[] = "/tmp/qv_find_bench_XXXXXX";
        if (!mkdtemp(dir)) {
            error = "no folder";
            return;
        }
        folder = dir;
        path = folder + "/find.html";
        std::string page = "<!doctype html><html><head><meta charset=utf-8></head><body>\n";
        for (int n = 0; page.size() < kPageBytes; n++)
            page += "<p>" + std::to_string(n) + ": " + kSentence + ".</p>\n";
        page += std::string("<p>The end: ") + kPartial + ", and " + kNearEnd + ".</p>\n</body></html>\n";
        std::ofstream(path, std::ios::binary) << page;
        file_bytes = (int64_t)page.size();
        PageRenderOptions o;
        o.timeout_ms = 600000;
        if (!PageRender_Load(&render, "file://" + path, o)) {
            error = "the page did not load: " + render.error;
            return;
        }
        auto *doc = (const DocumentTree *)Layout_Tree(View())->document;
        text_bytes = doc ? doc->text_used : 0;
        ready = text_bytes > 0;
        if (!ready)
            error = "the page has no text";
    }
    ~Session()
    {
        PageRender_Close(&render);
        if (!folder.empty())
            CommandOutput("rm -rf " + ShellQuote(folder));
    }
    LayoutView *View() { return &PageRender_Frame(&render)->viewport.layout; }
};

Session &session()
{
    static Session s;
    return s;
}

// The selection's first byte lies in the last paragraph: its text is the
// last of the page's text, after every numbered paragraph.
bool selected_at_end(Session &s)
{
    LayoutSelection sel = Selection_Get(s.View());
    return sel.start.node && sel.start.offset > s.text_bytes - (int64_t)sizeof kPartial - 64;
}

void Find(benchmark::State &state, const char *pattern, uint32_t flags)
{
    Session &s = session();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int32_t length = (int32_t)std::strlen(pattern);
    for (auto _ : state)
        if (Find_TextInPage(s.View(), pattern, length, CHARSET_UTF8, flags | FIND_FROM_PAGE_START) != 1 ||
            !selected_at_end(s)) {
            state.SkipWithError("the find did not select the last paragraph's match");
            return;
        }
    state.SetBytesProcessed((int64_t)state.iterations() * s.text_bytes);
}

void NearEnd(benchmark::State &state) { Find(state, kNearEnd, 0); }
void NearEndIgnoreCase(benchmark::State &state) { Find(state, kNearEndOtherCase, FIND_IGNORE_CASE); }
void Partial(benchmark::State &state) { Find(state, kPartial, 0); }
void PartialIgnoreCase(benchmark::State &state) { Find(state, kPartialOtherCase, FIND_IGNORE_CASE); }

// grep counting the file's lines that hold the pattern: one line.
void Grep(benchmark::State &state, const char *options, const char *pattern)
{
    Session &s = session();
    if (s.path.empty() || access(s.path.c_str(), R_OK) != 0) {
        state.SkipWithError("no page file");
        return;
    }
    const std::string command = std::string("grep ") + options + " " + ShellQuote(pattern) + " " + ShellQuote(s.path);
    if (CommandOutput(command + " 2>/dev/null") != "1\n") {
        state.SkipWithError(("grep did not count one line: " + command).c_str());
        return;
    }
    const std::string json = s.folder + "/grep.json";
    const std::string timed = "hyperfine -N --warmup 3 --runs 30 --export-json " + ShellQuote(json) + " " +
                              ShellQuote(command) + " >/dev/null 2>&1 && python3 -c " +
                              ShellQuote("import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['mean'])") +
                              " " + ShellQuote(json);
    if (UseOutsideSeconds(state, timed, "hyperfine"))
        state.SetBytesProcessed((int64_t)state.iterations() * s.file_bytes);
}

void GrepNearEnd(benchmark::State &state) { Grep(state, "-cF", kNearEnd); }
void GrepNearEndIgnoreCase(benchmark::State &state) { Grep(state, "-ciF", kNearEndOtherCase); }
void GrepPartial(benchmark::State &state) { Grep(state, "-cF", kPartial); }
void GrepPartialIgnoreCase(benchmark::State &state) { Grep(state, "-ciF", kPartialOtherCase); }

BENCHMARK(NearEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(NearEndIgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(Partial)->Unit(benchmark::kMillisecond);
BENCHMARK(PartialIgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(GrepNearEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GrepNearEndIgnoreCase)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GrepPartial)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GrepPartialIgnoreCase)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
