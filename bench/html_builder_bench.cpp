// HTML builder throughput: a generated 4 MB page and the HTML pages of
// python3-doc, each built whole and in 1-byte chunks into page documents
// (tests/support/html_page_view.h), beside `xmllint --html --noout` and
// lxml.html.parse (Debian's Python) on the same files in the same run
// (their own parse times, without process start). Bytes per second count
// the pages (by CPU time for the builder); the tree/page counter is the
// built tree's heap use (node pages and text buffer) over the page size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "generated_page.h"

#include "engine/core/engine_context.h"
#include "support/html_page_view.h"
#include "support/test_host.h"
#include "outside_time.h"

namespace {

const char kDocs[] = "/usr/share/doc/python3-doc/html/library";

struct Host {
    EngineContext ctx;
    bool ready = false;
    Host()
    {
        TestHostOptions options;
        options.main_block = 256 << 20;
        ready = TestHost_Start(options) && EngineContext_Init(&ctx);
    }
} host;

// The python3-doc library pages, sorted by name; limit bytes (0: all).
std::vector<std::string> DocFiles(size_t limit)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(kDocs)) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".html") == 0)
                names.push_back(std::string(kDocs) + "/" + n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    size_t total = 0;
    for (const std::string &n : names) {
        std::ifstream in(n, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        total += s.str().size();
        files.push_back(n);
        if (limit && total >= limit)
            break;
    }
    return files;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds each page (chunk 0 whole, else that many bytes a piece).
void Build(benchmark::State &state, const std::vector<std::string> &pages, size_t chunk)
{
    if (!host.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    int64_t bytes = 0;
    double ratio = 0;
    for (auto _ : state) {
        bytes = 0;
        int64_t tree_bytes = 0;
        for (const std::string &page : pages) {
            HtmlPages pages_;
            pages_.Start(&host.ctx);
            std::vector<size_t> cuts;
            for (size_t at = chunk; chunk && at < page.size(); at += chunk)
                cuts.push_back(at);
            PageDocument *pd = pages_.Parse(page, cuts, 10, CHARSET_UTF8);
            if (!pd) {
                state.SkipWithError("a page did not finish");
                return;
            }
            tree_bytes += ((int64_t)pd->tree.heap.highest_offset / 4096 + 1) * 4096 + Heap_HandleSize(pd->tree.text);
            bytes += (int64_t)page.size();
            pages_.Stop();
        }
        ratio = (double)tree_bytes / (double)bytes;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * bytes);
    state.counters["tree/page"] = ratio;
}

void Generated_(benchmark::State &state, size_t chunk) { Build(state, {GeneratedPage()}, chunk); }

void Docs(benchmark::State &state, size_t limit, size_t chunk)
{
    static std::vector<std::string> all, some;
    std::vector<std::string> &pages = limit ? some : all;
    if (pages.empty())
        for (const std::string &f : DocFiles(limit))
            pages.push_back(ReadFile(f));
    if (pages.empty()) {
        state.SkipWithError("python3-doc is not installed");
        return;
    }
    Build(state, pages, chunk);
}

std::string GeneratedPath()
{
    static std::string path = [] {
        std::string p = "/tmp/qv_html_builder_bench_page.html";
        std::ofstream(p, std::ios::binary) << GeneratedPage();
        return p;
    }();
    return path;
}

int64_t DocBytes()
{
    int64_t total = 0;
    for (const std::string &f : DocFiles(0))
        total += (int64_t)ReadFile(f).size();
    return total;
}

// The peers time their own parse (no process or interpreter start):
// xmllint's --timing lines summed, lxml timed inside Python.
std::string XmllintCommand(const std::string &files)
{
    return "xmllint --html --noout --timing " + files +
           " 2>&1 | awk '/^Parsing took/ { ms += $3 } END { print ms / 1000 }'";
}
std::string LxmlCommand(const std::string &glob)
{
    return "/usr/bin/python3 -c 'import glob, time, lxml.html\nt = time.perf_counter()\n"
           "[lxml.html.parse(f) for f in sorted(glob.glob(\"" + glob + "\"))]\nprint(time.perf_counter() - t)'";
}

void XmllintGenerated(benchmark::State &state)
{
    if (UseOutsideSeconds(state, XmllintCommand(GeneratedPath()), "xmllint"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)GeneratedPage().size());
}
void LxmlGenerated(benchmark::State &state)
{
    if (UseOutsideSeconds(state, LxmlCommand(GeneratedPath()), "lxml"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)GeneratedPage().size());
}
void XmllintDocs(benchmark::State &state)
{
    if (UseOutsideSeconds(state, XmllintCommand(std::string(kDocs) + "/*.html"), "xmllint"))
        state.SetBytesProcessed((int64_t)state.iterations() * DocBytes());
}
void LxmlDocs(benchmark::State &state)
{
    if (UseOutsideSeconds(state, LxmlCommand(std::string(kDocs) + "/*.html"), "lxml"))
        state.SetBytesProcessed((int64_t)state.iterations() * DocBytes());
}

BENCHMARK_CAPTURE(Generated_, whole, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Generated_, bytes, 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XmllintGenerated)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(LxmlGenerated)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Docs, whole, 0, 0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Docs, bytes_first_4MB, 4u << 20, 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XmllintDocs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(LxmlDocs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
