// The regular-expression engine beside libstdc++'s std::regex (ECMAScript
// grammar) on the same text: a search over about 1 MB of page-like text
// for a literal the text lacks (the prefilter's case), a class pattern
// with a group near the end, and a global scan counting every word; then
// (a*)*b against 25 a's, the pathological backtracking case, whose time
// is to be read against the script slice of 200 ms. Bytes per second
// count the text.
#include <cstring>
#include <regex>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/base/charset.h"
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

// Counts the matches of one search (non-global) or of a global scan.
int64_t EngineCount(Compiled &c, const std::string &text, bool global)
{
    RegExpMatchResult r;
    if (!c.root || !RegExp_NewResult(&r, &c.store, c.root))
        return -1;
    int64_t count = 0;
    int32_t offset = 0;
    for (;;) {
        int32_t start = RegExp_Search(&c.store, c.root, text.data(), (int32_t)text.size(), &offset,
                                      CHARSET_WINDOWS_1252, &r);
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
void BM_EngineNestedStars(benchmark::State &state)
{
    std::string text(25, 'a');
    Compiled c("(a*)*b", 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(EngineCount(c, text, false));
}
BENCHMARK(BM_EngineNestedStars)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
