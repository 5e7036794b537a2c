// visit_bench.cpp: the visit table's visited test for 5,000 links against
// tables of 100 and 10,000 records, beside a std::unordered_set<std::string>
// of the same URLs (counters: the index's longest and mean chain); and
// saving and loading a 10,000-record image beside zlib's adler32 over the
// same bytes.
#include <zlib.h>

#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/visit_table.h"
#include "support/test_host.h"

namespace {

// Visited lookups in the visit table are timed against a standard hash set, and saving and loading
// the table's image against a plain checksum of the same bytes. Fixture starts the host, fills a
// table and interns the links to look up; its destructor undoes this, so each benchmark call works
// on a table of its own. UrlOf supplies the URLs on both sides, which keeps the lookups
// comparable. SaveImage serves the save, load and checksum rows.
const int kLinks = 5000;

std::string UrlOf(int i)
{
    return "http://www.site" + std::to_string(i % 97) + ".example.com/path/" + std::to_string(i) + "/index.html";
}

struct Fixture {
    VisitParams params{0, -1, 0};
    VisitTable table;
    std::vector<Atom> links;   // half of them visited

    explicit Fixture(int records)
    {
        TestHostOptions options;
        options.main_block = 128 << 20;
        // The host must be up before the table is made. The constructor has no result to return,
        // so a failure ends the process.
        if (!TestHost_Start(options) || !VisitTable_Init(&table, &params))
            std::abort();
        // This is 20435 whole days of 86,400,000 ms, the same day number the visits below carry in
        // their times.
        TestHost_SetUtcMs(1765584000000LL);
        params.max_count = records;
        for (int i = 0; i < records; i++) {
            std::string url = UrlOf(i);
            VisitInfo info{};
            info.flags = VISIT_DOCUMENT | VISIT_TOP_FRAME;
            info.url = Atom_Intern(url.data(), (int32_t)url.size(), 0);
            std::string title = "Page " + std::to_string(i);
            info.title = HStr_Create(title.data(), (int32_t)title.size());
            info.time = DateTime{20435, i};
            if (VisitTable_AddVisit(&table, &info))
                std::abort();
            // The fixture drops its own atom reference and frees the title once the visit is
            // added; without this each record would leave both behind.
            Atom_AddRef(info.url, -1);
            Heap_FreeHandleAndBlock(info.title);
        }
        // With 100 records, links 0 and 200 both ask for record 0, and each record is asked for 25
        // times; with 10,000, only the first 2,500 are. Odd links start at index 1000001, beyond
        // any record.
        for (int i = 0; i < kLinks; i++) {
            // Even links are visited (among the records), odd ones not.
            std::string url = i % 2 ? UrlOf(1000000 + i) : UrlOf((i / 2) % records);
            // The reference is kept for the fixture's lifetime and released in the destructor.
            links.push_back(Atom_Intern(url.data(), (int32_t)url.size(), 0));
        }
    }
    ~Fixture()
    {
        // The atoms are released while the host still runs; it stops last.
        for (Atom a : links)
            Atom_AddRef(a, -1);
        VisitTable_Term(&table);
        TestHost_Stop();
    }
    // Walks every bucket's chain after the timed loop, so the walk adds nothing to the lookup
    // time.
    void ChainCounters(benchmark::State &state)
    {
        int longest = 0, used = 0;
        const uint32_t *buckets = HashTable_Buckets(table.index);
        for (int b = 0; b < table.index->bucket_count; b++) {
            uint32_t head = buckets[b];
            int n = 0;
            // Records are linked by id, and id 0 ends a chain.
            for (int32_t id = (int32_t)head; id; n++) {
                BrowserVisit *r = (BrowserVisit *)((char *)HandleArray_Lock(&table.records.pages, (uint32_t)id, nullptr) +
                                                   table.records.data_offset);
                // The next id is read before the unlock, because the record pointer is used only
                // while its page is locked.
                int32_t next = r->next;
                Heap_Unlock(table.records.pages.table[id >> HEAP_PAGE_SHIFT]);
                id = next;
            }
            longest = n > longest ? n : longest;
            used += n > 0;
        }
        state.counters["chain_longest"] = longest;
        // The mean is over buckets in use: 100 records in 80 such buckets give 1.25. An empty
        // table gives 0 instead of a division by zero.
        state.counters["chain_mean"] = used ? (double)VisitTable_Count(&table) / used : 0;
        state.counters["buckets"] = table.index->bucket_count;
    }
};

void BM_VisitedTest(benchmark::State &state)
{
    Fixture f((int)state.range(0));
    int64_t visited = 0;
    for (auto _ : state)
        for (Atom link : f.links)
            visited += VisitTable_Find(&f.table, link) != 0;
    // Keeps the total in use so that the compiler cannot drop the lookups.
    benchmark::DoNotOptimize(visited);
    f.ChainCounters(state);
    state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_VisitedTest)->Arg(100)->Arg(10000);

void BM_VisitedUnorderedSet(benchmark::State &state)
{
    int records = (int)state.range(0);
    std::unordered_set<std::string> set;
    for (int i = 0; i < records; i++)
        set.insert(UrlOf(i));
    std::vector<std::string> links;
    // The same index rule as in Fixture, so both rows ask for the same URLs in the same order.
    for (int i = 0; i < kLinks; i++)
        links.push_back(i % 2 ? UrlOf(1000000 + i) : UrlOf((i / 2) % records));
    int64_t visited = 0;
    for (auto _ : state)
        for (const std::string &link : links)
            visited += set.count(link);
    benchmark::DoNotOptimize(visited);
    state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_VisitedUnorderedSet)->Arg(100)->Arg(10000);

std::string SaveImage(VisitTable *table)
{
    PkdProducer producer;
    table->image_producer(table, &producer);
    // The first pass has no buffer and only yields the size. The producer is then set up afresh
    // for the second pass, which must write exactly that many bytes.
    int64_t size = VisitTable_Save(&producer, nullptr, 0);
    std::string image((size_t)size, '\0');
    table->image_producer(table, &producer);
    if (VisitTable_Save(&producer, (uint8_t *)image.data(), size) != size)
        std::abort();
    return image;
}

void BM_VisitSave10000(benchmark::State &state)
{
    Fixture f(10000);
    size_t bytes = 0;
    // Each iteration covers both passes and the string's allocation, though the image's bytes are
    // counted once.
    for (auto _ : state)
        bytes = SaveImage(&f.table).size();
    state.counters["image_bytes"] = (double)bytes;
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_VisitSave10000)->Unit(benchmark::kMillisecond);

void BM_VisitLoad10000(benchmark::State &state)
{
    Fixture f(10000);
    std::string image = SaveImage(&f.table);
    // The image is loaded again and again into the table it came from; a result other than the
    // full image size aborts.
    for (auto _ : state)
        if (VisitTable_Load(&f.table, (const uint8_t *)image.data(), (int64_t)image.size()) != (int64_t)image.size())
            std::abort();
    state.SetBytesProcessed(state.iterations() * (int64_t)image.size());
}
BENCHMARK(BM_VisitLoad10000)->Unit(benchmark::kMillisecond);

void BM_ZlibAdler32SameBytes(benchmark::State &state)
{
    Fixture f(10000);
    std::string image = SaveImage(&f.table);
    uLong sum = 0;
    // 1 is the starting value of an Adler-32 checksum, so each iteration computes the same sum
    // from scratch.
    for (auto _ : state)
        sum += adler32(1, (const Bytef *)image.data(), (uInt)image.size());
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * (int64_t)image.size());
}
BENCHMARK(BM_ZlibAdler32SameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
