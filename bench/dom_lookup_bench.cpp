// dom_lookup_bench.cpp: name look-ups in the six DOM name tables (every
// name of every table, plus as many misses: each name with its first
// letter's case flipped) through the group records' lookups, beside a
// std::unordered_map<std::string, int> per table over the same names, in
// the same run. Counter: look-ups per second.
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/bindings/bindings.h"

namespace {

struct Probe {
    int table;               // 0-5: class, window methods, DOM properties, DOM methods, CSS, style methods
    std::string name;
};

struct Tables {
    InterfaceGroupSet groups;
    std::vector<Probe> probes;
    std::vector<std::unordered_map<std::string, int>> maps;
};

const int kTables = 6;
const int32_t kRows[kTables] = {DOM_CLASS_ROWS, WINDOW_METHOD_ROWS, DOM_PROPERTY_ROWS,
                                DOM_METHOD_ROWS, CSS_SCRIPT_PROPERTY_ROWS, STYLE_METHOD_ROWS};

const KeywordRow *Lookup(const InterfaceGroupSet &set, int table, const char *name, int32_t length)
{
    const InterfaceGroup &g = set.groups[table / 2];
    if (table % 2)
        return g.method_lookup(&g, name, length, nullptr, nullptr);
    return g.property_lookup(&g, name, length, nullptr, nullptr);
}

// Table order above is (group, property or method): class 0, window methods 1, ...
const Tables &tables()
{
    static Tables t = [] {
        Tables out;
        DomBind_DescribeGroups(&out.groups);
        out.maps.resize(kTables);
        for (int table = 0; table < kTables; table++)
            for (int32_t id = 0; id < kRows[table]; id++) {
                const InterfaceGroup &g = out.groups.groups[table / 2];
                DomName name{};
                if (table % 2)
                    g.method_lookup(&g, nullptr, id, nullptr, &name);
                else
                    g.property_lookup(&g, nullptr, id, nullptr, &name);
                std::string text(name.bytes, (size_t)name.length);
                out.maps[table][text] = id;
                out.probes.push_back({table, text});
                std::string miss = text;
                miss[0] = std::isupper((unsigned char)miss[0]) ? (char)std::tolower((unsigned char)miss[0])
                                                               : (char)std::toupper((unsigned char)miss[0]);
                out.probes.push_back({table, miss});
            }
        return out;
    }();
    return t;
}

void BM_KeywordTables(benchmark::State &state)
{
    const Tables &t = tables();
    int64_t found = 0;
    for (auto _ : state)
        for (const Probe &p : t.probes)
            found += Lookup(t.groups, p.table, p.name.data(), (int32_t)p.name.size()) != nullptr;
    benchmark::DoNotOptimize(found);
    state.counters["lookups_per_s"] =
        benchmark::Counter((double)state.iterations() * (double)t.probes.size(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeywordTables);

void BM_UnorderedMap(benchmark::State &state)
{
    const Tables &t = tables();
    int64_t found = 0;
    for (auto _ : state)
        for (const Probe &p : t.probes)
            found += t.maps[p.table].count(p.name);
    benchmark::DoNotOptimize(found);
    state.counters["lookups_per_s"] =
        benchmark::Counter((double)state.iterations() * (double)t.probes.size(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnorderedMap);

}  // namespace
