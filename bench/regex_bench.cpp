// The regular-expression engine beside libstdc++'s std::regex (ECMAScript
// grammar) on the same text: a search over about 1 MB of page-like text
// for a literal the text lacks (the prefilter's case), a class pattern
// with a group near the end, and a global scan counting every word; then
// (a*)*b against 25 a's, the pathological backtracking case, with the
// prefilter on (it finds no b and ends at once) and off (the matcher tries
// every way of splitting the a's), whose time is to be read against the
// script slice: the "slices" counter is the time of one search over
// SCRIPT_DEFAULT_BUDGET_MS. Bytes per second count the text.
#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/base/charset.h"
#include "engine/script/script_constants.h"
#include "engine/script/script_regex.h"
#include "support/test_host.h"

namespace {

struct Host {
    Host()
    {
        TestHostOptions options;
        options.main_block = 64 << 20;
        TestHost_Start(options);
    }
} host;

const std::string &Text()
{
    static std::string text = [] {
        const char *pieces[] = {"<p class=\"intro\">The quick brown fox jumps over the lazy dog. ",
                                "Lorem ipsum dolor sit amet, consectetur adipiscing elit 1234. ",
                                "<a href=\"/path/to/page.html\">link text</a> and more words ", "</p>\n"};
        std::string s;
        for (int i = 0; s.size() < (1u << 20); i++)
            s += pieces[i % 4];
        s += "order number 98765-4321 at the end";
        return s;
    }();
    return text;
}

struct Compiled {
    RegExpStore store{};
    int32_t root = 0;
    Compiled(const char *pattern, int32_t flags)
    {
        int32_t left, status;
        root = RegExp_Compile(&store, pattern, (int32_t)strlen(pattern), CHARSET_WINDOWS_1252, -1, nullptr, &left,
                              &status);
        if (root)
            RegExp_SetFlags(&store, root, flags);
    }
    ~Compiled()
    {
        RegExp_Release(&store, root);
        RegExp_FreeStore(&store);
    }
};

// Counts the matches of one search (non-global) or of a global scan; -1
// when the expression did not compile or a search ran out of memory.
int64_t EngineCount(Compiled &c, const std::string &text, bool global, int use_prefilter = 1)
{
    RegExpMatchResult r;
    if (!c.root || !RegExp_NewResult(&r, &c.store, c.root))
        return -1;
    int64_t count = 0;
    int32_t offset = 0;
    for (;;) {
        int32_t start = RegExp_Search(&c.store, c.root, text.data(), (int32_t)text.size(), &offset,
                                      CHARSET_WINDOWS_1252, &r, use_prefilter);
        if (start == RX_OUT_OF_MEMORY) {
            count = -1;
            break;
        }
        if (start < 0)
            break;
        count++;
        if (!global)
            break;
        if (offset == start)
            offset++;
    }
    RegExp_FreeResult(&r);
    return count;
}

int64_t StdCount(const std::regex &re, const std::string &text, bool global)
{
    if (!global)
        return std::regex_search(text, re) ? 1 : 0;
    return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
}

const char *const kPatterns[] = {"zebra crossing", "(\\d+)-\\d{4} at the end", "[A-Za-z]+"};

void BM_EngineSearch(benchmark::State &state)
{
    const std::string &text = Text();
    bool global = state.range(0) == 2;
    Compiled c(kPatterns[state.range(0)], global ? REGEXP_GLOBAL : 0);
    int64_t found = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = EngineCount(c, text, global));
    state.counters["matches"] = (double)found;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_EngineSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_StdRegexSearch(benchmark::State &state)
{
    const std::string &text = Text();
    bool global = state.range(0) == 2;
    std::regex re(kPatterns[state.range(0)], std::regex::ECMAScript);
    int64_t found = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = StdCount(re, text, global));
    state.counters["matches"] = (double)found;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_StdRegexSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// (a*)*b against 25 a's: no match after every way of splitting the a's.
// Argument 1: the prefilter on, 0: off. "matches" is 0 (no match) or -1
// (out of memory); "slices" is one search's time over the script slice.
void BM_EngineNestedStars(benchmark::State &state)
{
    std::string text(25, 'a');
    Compiled c("(a*)*b", 0);
    int use_prefilter = (int)state.range(0);
    int64_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(found = EngineCount(c, text, false, use_prefilter));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["matches"] = (double)found;
    state.counters["slices"] = seconds * 1000.0 / (double)state.iterations() / (double)SCRIPT_DEFAULT_BUDGET_MS;
}
BENCHMARK(BM_EngineNestedStars)->ArgName("prefilter")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
