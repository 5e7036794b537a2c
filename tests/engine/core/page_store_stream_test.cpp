// page_store_stream_test.cpp: the saved-page stream written and read in
// pieces of any size, checked against tests/tools/saved_read.py (a reader
// written from the format alone) and an older-form fixture made with
// Python's struct; damaged, cut and hostile streams; the chunk operations'
// choice of format and their counts. Leaks show at the test host's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/page_store.h"
#include "engine/markup/web_archive.h"
#include "support/command_output.h"
#include "support/memory_sweep.h"
#include "support/saved_streams.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

const std::string SAVED_READ = "/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/saved_read.py ";

// Where the records of Specs() start in their stream: after the stream
// head, the page's record (header, URL, alias, header text, data), then
// the image's (no alias; certificate data).
constexpr int64_t kImageAt = 12 + 52 + 32 + 23 + 44 + 61;
constexpr int64_t kSheetAt = kImageAt + 52 + 25 + 44 + 300 + 8;

void put_u32(std::string *bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        (*bytes)[at + i] = (char)(value >> (8 * i));
}

uint32_t get_u32(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; i++)
        value |= (uint32_t)(uint8_t)bytes[at + i] << (8 * i);
    return value;
}

// A new-form record header of the given type with every other field 0
// (the whole record of a copy).
std::string copy_record(int32_t type)
{
    std::string head(PAGE_RECORD_HEAD, '\0');
    put_u32(&head, 0, (uint32_t)type);
    return head;
}

// The description of a set written from specs, as a reader sees it: the
// signature of the new form in its first line.
std::string as_read(const std::string &description)
{
    std::string out = description;
    out.replace(out.find("\t-\t"), 3, std::string("\t") + PAGE_STREAM_SIGNATURE + "\t");
    return out;
}

class PageStreamTest : public EngineTest {
protected:
    // A budget, so that a stream's entry count cannot take the machine's memory.
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.budget = 64 << 20;
        return options;
    }
    ArchiveContext context;
    std::vector<SavedPageSet> sets = std::vector<SavedPageSet>(4);

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, ArchiveContext_Init(&context));
        for (SavedPageSet &set : sets)
            PageStore_Init(&set, &context.callbacks);
    }
    void TearDown() override
    {
        for (SavedPageSet &set : sets)
            PageStore_Free(&set);
        EXPECT_EQ(0, context.tree.block_count) << "alias nodes left behind";
        ArchiveContext_Free(&context);
        EngineTest::TearDown();
    }

    // A page, an image over https with certificate data and bytes of every
    // value, a style sheet with no data and no header text, and an alias
    // for the page.
    static std::vector<SavedEntrySpec> Specs()
    {
        SavedEntrySpec page, image, sheet;
        page.type = 1;
        page.url = "http://example.com/dir/page.html";
        page.body = "<html><img src=i.png><link rel=stylesheet href=s.css></html>\n";
        page.headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
        page.size_hint = (int32_t)page.body.size();
        page.date = DateTime{20800, 45296789};
        page.flags = SAVED_NO_CACHE | SAVED_INCOMPLETE;
        page.freshness = SAVED_FRESH_EXPIRES;
        page.expires = DateTime{20801, 1};
        image.type = 18;
        image.url = "https://example.com/i.png";
        for (int i = 0; i < 300; i++)
            image.body += (char)(i * 7);
        image.headers = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n";
        image.has_certificates = true;
        image.certificates = std::string("\x30\x82\x00\x04\x00\xff\x01\x02", 8);
        image.freshness = SAVED_FRESH_REVALIDATE;
        image.flags = SAVED_NO_STORE;
        sheet.type = 3;
        sheet.url = "http://example.com/dir/s.css";
        sheet.size_hint = 0;
        return {page, image, sheet};
    }
    void Fill(SavedPageSet *set)
    {
        ASSERT_EQ(1, SavedSet_Fill(set, Specs()));
        ASSERT_EQ(1, ArchiveSet_AddAlias(set, "http://example.com/dir/page.html", "http://example.com/dir/", SAVED_ALIAS_PART));
    }
    std::string Written(size_t buffer = 4096)
    {
        SavedPageSet *set = &sets[3];
        PageStore_Free(set);
        PageStore_Init(set, &context.callbacks);
        Fill(set);
        int64_t status = -1;
        std::string bytes = SavedSet_Write(set, PAGE_STORE_STREAM, buffer, &status);
        EXPECT_EQ(0, status);
        return bytes;
    }
    // What saved_read.py prints for the bytes, or its error text.
    std::string PythonReads(const std::string &bytes)
    {
        std::string path = TestHost_TempDir() + "/stream.qvps";
        std::ofstream(path, std::ios::binary) << bytes;
        return CommandOutput(SAVED_READ + path + " 2>&1");
    }
};

TEST_F(PageStreamTest, WritesWhatItMeasuresInBuffersOfAnySize)
{
    Fill(&sets[0]);
    int64_t measure = PageStore_Write(&sets[0], nullptr, 0);
    std::string expected = as_read(SavedSet_Describe(&sets[0]));
    std::string first;
    for (size_t buffer : {52, 53, 64, 97, 1000, 1 << 16}) {
        SCOPED_TRACE(buffer);
        int64_t status = -1;
        std::string bytes = SavedSet_Write(&sets[0], PAGE_STORE_STREAM, buffer, &status);
        EXPECT_EQ(0, status);
        EXPECT_EQ(measure, (int64_t)bytes.size());
        EXPECT_EQ(1, sets[0].ended);
        if (first.empty())
            first = bytes;
        EXPECT_EQ(first, bytes);
    }
    // Read by the independent reader: the same fields, to the byte.
    EXPECT_EQ(expected, PythonReads(first));
    EXPECT_EQ(0, first.compare(0, 8, "QV32PS00"));
    EXPECT_EQ(3u, get_u32(first, 8));
}

TEST_F(PageStreamTest, FiftyTwoByteBuffersTakeTheStreamHeadAlone)
{
    Fill(&sets[0]);
    std::vector<int64_t> results;
    int64_t status = -1;
    std::string bytes = SavedSet_Write(&sets[0], PAGE_STORE_STREAM, 52, &status, &results);
    ASSERT_EQ(0, status);
    ASSERT_GE(results.size(), 3u);
    EXPECT_EQ(PAGE_STREAM_HEAD, results[0]) << "a record header does not fit beside the stream head";
    EXPECT_EQ(PAGE_RECORD_HEAD, results[1]) << "the first record header alone";
    for (size_t i = 1; i + 1 < results.size(); i++)
        EXPECT_LE(results[i], 52);
    EXPECT_EQ(0, results.back());
    EXPECT_EQ(Written(), bytes);
}

// A buffer without room for what must come next in one piece is refused
// while nothing was written, and the stream continues with more room.
TEST_F(PageStreamTest, RefusesBuffersTooSmallForAHeader)
{
    Fill(&sets[0]);
    char buffer[100];
    EXPECT_EQ(-1, PageStore_WriteChunk(&sets[0], PAGE_STORE_STREAM, buffer, 11));
    EXPECT_EQ(1, sets[0].ended);
    std::string bytes;
    EXPECT_EQ(12, PageStore_Write(&sets[0], buffer, 12));
    bytes.append(buffer, 12);
    EXPECT_EQ(-1, PageStore_Write(&sets[0], buffer, 51));
    int64_t n;
    while ((n = PageStore_Write(&sets[0], buffer, 52)) > 0)
        bytes.append(buffer, (size_t)n);
    EXPECT_EQ(0, n);
    EXPECT_EQ(Written(), bytes);
    // A set without entries makes no stream.
    EXPECT_EQ(-1, PageStore_Write(&sets[1], nullptr, 0));
    EXPECT_EQ(-1, PageStore_Write(&sets[1], buffer, sizeof buffer));
}

// Reading in pieces of any size (one byte per call once the stream head
// has come) gives the set that was written, record by record.
TEST_F(PageStreamTest, ReadsInPiecesOfAnySizeAsWhole)
{
    Fill(&sets[0]);
    std::string expected = as_read(SavedSet_Describe(&sets[0]));
    std::string bytes = Written();
    for (size_t piece : {(size_t)1, (size_t)5, (size_t)12, (size_t)53, bytes.size()}) {
        SCOPED_TRACE(piece);
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        static std::vector<std::string> seen;
        seen.clear();
        set.entry_done = [](SavedPageSet *s, SavedPageEntry *e) {
            seen.push_back(e ? ArchiveSet_Text(e->url) + " " + std::to_string(s->entry_first) + "-" +
                                   std::to_string(s->entry_last)
                             : "end");
        };
        EXPECT_EQ(0, SavedSet_Read(&set, PAGE_STORE_STREAM, bytes, piece));
        EXPECT_EQ(expected, SavedSet_Describe(&set));
        EXPECT_EQ((int64_t)bytes.size(), set.total);
        EXPECT_EQ(1, set.ended);
        EXPECT_EQ(1, set.owns_data);
        EXPECT_EQ(-1, set.entry_first);
        // Each record's range in the stream: the header's first byte to the end of its fields.
        EXPECT_EQ((std::vector<std::string>{"http://example.com/dir/page.html 12-" + std::to_string(kImageAt),
                                            "https://example.com/i.png " + std::to_string(kImageAt) + "-" +
                                                std::to_string(kSheetAt),
                                            "http://example.com/dir/s.css " + std::to_string(kSheetAt) + "-" +
                                                std::to_string(bytes.size()),
                                            "end"}),
                  seen);
        PageStore_Free(&set);
    }
}

// The reader takes its stream head in one piece: fewer bytes are not taken
// (-2) and are kept as pending, to be offered again with more.
TEST_F(PageStreamTest, KeepsAShortStreamHeadPending)
{
    std::string bytes = Written();
    EXPECT_EQ(-2, PageStore_ReadChunk(&sets[0], PAGE_STORE_STREAM, bytes.data(), 11));
    EXPECT_EQ(11, sets[0].pending);
    EXPECT_EQ(0, sets[0].ended);
    EXPECT_EQ(0, sets[0].total);
    EXPECT_EQ(PAGE_STREAM_UNKNOWN, sets[0].mode >> 16);
    EXPECT_EQ(20, PageStore_ReadChunk(&sets[0], PAGE_STORE_STREAM, bytes.data(), 20));
    EXPECT_EQ(0, sets[0].pending);
    EXPECT_EQ(PAGE_STREAM_NEW, sets[0].mode >> 16);
    EXPECT_EQ(-2, PageStore_ReadChunk(&sets[0], PAGE_STORE_STREAM, bytes.data() + 20, 0));
    EXPECT_EQ((int64_t)bytes.size() - 20,
              PageStore_ReadChunk(&sets[0], PAGE_STORE_STREAM, bytes.data() + 20, (int64_t)bytes.size() - 20));
    EXPECT_EQ(0, sets[0].ended) << "the last record read; the end comes with the next call";
    EXPECT_EQ(0, PageStore_ReadChunk(&sets[0], PAGE_STORE_STREAM, "trailing", 8));
    EXPECT_EQ(1, sets[0].ended);
    EXPECT_EQ((int64_t)bytes.size(), sets[0].total);
    // A filled set reads no second stream.
    EXPECT_EQ(-1, PageStore_Read(&sets[0], bytes.data(), (int64_t)bytes.size()));
}

// The older form: 32-byte record headers, no alias fields, copies of
// earlier entries; the fixture was written with Python's struct.
TEST_F(PageStreamTest, ReadsTheOlderForm)
{
    std::string path = TestPaths_Data() + "/saved/old_form.qvps";
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(0, bytes.compare(0, 8, "QV30PS00"));
    std::string python = CommandOutput(SAVED_READ + path + " 2>&1");
    for (size_t piece : {(size_t)1, (size_t)7, bytes.size()}) {
        SCOPED_TRACE(piece);
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        ASSERT_EQ(0, SavedSet_Read(&set, PAGE_STORE_STREAM, bytes, piece));
        EXPECT_EQ(PAGE_STREAM_OLD, set.mode >> 16);
        EXPECT_EQ(python, SavedSet_Describe(&set));
        ASSERT_EQ(5, set.entry_count);
        EXPECT_EQ("http://example.com/old/a.gif", ArchiveSet_Text(set.entries[4].url));
        EXPECT_NE(set.entries[1].data, set.entries[4].data) << "a copy has blocks of its own";
        EXPECT_EQ(ArchiveSet_Body(&set.entries[1]), ArchiveSet_Body(&set.entries[4]));
        EXPECT_EQ(1, set.entries[4].owns_headers);
        EXPECT_EQ(0u, set.entries[0].stream_flags);
        EXPECT_EQ(SAVED_FRESH_NONE, set.entries[0].freshness);
        EXPECT_EQ(nullptr, set.entries[3].data);
        EXPECT_EQ(nullptr, set.entries[3].headers);
        PageStore_Free(&set);
    }
    EXPECT_EQ(0u, python.rfind("stream\tQV30PS00\t5\n", 0)) << python;
}

// A record of type -1000 - k copies entry k and ends with its header; k
// must name an entry read before it.
TEST_F(PageStreamTest, CopiesEarlierEntriesAndRefusesOtherReferences)
{
    std::string bytes = Written();
    std::string two_copies = bytes + copy_record(-1000) + copy_record(-1002);
    put_u32(&two_copies, 8, 5);
    std::string expected = PythonReads(two_copies);
    ASSERT_EQ(6, std::count(expected.begin(), expected.end(), '\n')) << expected;
    ASSERT_EQ(0, SavedSet_Read(&sets[0], PAGE_STORE_STREAM, two_copies, 3));
    EXPECT_EQ(expected, SavedSet_Describe(&sets[0]));
    EXPECT_EQ(ArchiveSet_Text(sets[0].entries[0].url), ArchiveSet_Text(sets[0].entries[3].url));
    EXPECT_EQ(ArchiveSet_Body(&sets[0].entries[2]), ArchiveSet_Body(&sets[0].entries[4]));
    const struct {
        int32_t type;
        const char *what;
    } kRefused[] = {
        {-1003, "the entry being read"},
        {-1004, "an entry after it"},
        {INT32_MIN, "the farthest reference"},
    };
    for (const auto &c : kRefused) {
        SCOPED_TRACE(c.what);
        std::string refused = bytes + copy_record(c.type);
        put_u32(&refused, 8, 4);
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        static int ends;
        ends = 0;
        set.entry_done = [](SavedPageSet *, SavedPageEntry *e) { ends += !e; };
        EXPECT_EQ(-1, SavedSet_Read(&set, PAGE_STORE_STREAM, refused, 1000));
        EXPECT_EQ(1, set.ended);
        EXPECT_EQ(1, ends) << "the entry callback learns of the failure";
        EXPECT_EQ(0u, PythonReads(refused).rfind("error:", 0)) << "Python refuses it too";
        PageStore_Free(&set);
    }
    std::string first_copies_itself = bytes.substr(0, 12) + copy_record(-1000);
    put_u32(&first_copies_itself, 8, 1);
    EXPECT_EQ(-1, SavedSet_Read(&sets[1], PAGE_STORE_STREAM, first_copies_itself, 100));
}

// An entry without an alias writes a 0 alias length and goes on with its
// header text; an entry with one carries it after its URL.
TEST_F(PageStreamTest, WritesTheAliasOnlyWhereThereIsOne)
{
    std::string bytes = Written();
    const size_t page = 12, image = kImageAt;
    EXPECT_EQ(1u, get_u32(bytes, page + 0));
    EXPECT_EQ(32u, get_u32(bytes, page + 4));
    EXPECT_EQ(23u, get_u32(bytes, page + 8));
    EXPECT_EQ("http://example.com/dir/page.htmlhttp://example.com/dir/HTTP/1.1", bytes.substr(page + 52, 32 + 23 + 8));
    EXPECT_EQ(0u, get_u32(bytes, image + 8));
    EXPECT_EQ("https://example.com/i.pngHTTP/1.1", bytes.substr(image + 52, 25 + 8));
    EXPECT_EQ(8u, get_u32(bytes, image + 24));
    EXPECT_EQ((uint32_t)SAVED_NO_STORE, get_u32(bytes, image + 36));
    EXPECT_EQ((uint32_t)SAVED_FRESH_REVALIDATE, get_u32(bytes, image + 40));
    // Read back, the alias is in the table under the page's URL, with kind 1.
    ASSERT_EQ(0, SavedSet_Read(&sets[0], PAGE_STORE_STREAM, bytes, 64));
    EXPECT_EQ("alias\thttp://example.com/dir/page.html\thttp://example.com/dir/\t1\n",
              ArchiveSet_List(&sets[0]).substr(ArchiveSet_List(&sets[0]).find("alias\t")));
    // An entry whose blocks hold less than its lengths say writes what they hold.
    SavedPageEntry *e = &sets[3].entries[2];
    e->data_length = 5;
    e->cert_length = 9;
    int64_t status = -1;
    std::string short_entry = SavedSet_Write(&sets[3], PAGE_STORE_STREAM, 4096, &status);
    EXPECT_EQ(0, status);
    std::string python = PythonReads(short_entry);
    EXPECT_EQ(0u, python.rfind("stream\t", 0)) << python;
    EXPECT_EQ(0u, get_u32(short_entry, kSheetAt + 16));
    EXPECT_EQ(0u, get_u32(short_entry, kSheetAt + 24));
}

// With headers only, every length and the header text are kept but no
// data or certificate data, copies included.
TEST_F(PageStreamTest, ReadsHeadersOnly)
{
    std::string bytes = Written() + copy_record(-1001);
    put_u32(&bytes, 8, 4);
    SavedPageSet *set = &sets[0];
    set->headers_only = 1;
    ASSERT_EQ(0, SavedSet_Read(set, PAGE_STORE_STREAM, bytes, 17));
    ASSERT_EQ(4, set->entry_count);
    std::vector<SavedEntrySpec> specs = Specs();
    specs.push_back(specs[1]);
    for (int32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const SavedPageEntry *e = &set->entries[i];
        EXPECT_EQ((int32_t)specs[i].body.size(), e->data_length);
        EXPECT_EQ((int32_t)specs[i].certificates.size(), e->cert_length);
        EXPECT_EQ((int32_t)specs[i].headers.size(), e->header_length);
        EXPECT_EQ(specs[i].size_hint, e->size_hint);
        EXPECT_EQ(nullptr, e->data);
        EXPECT_EQ(nullptr, e->certificates);
        EXPECT_EQ(specs[i].headers.empty(), e->headers == nullptr);
    }
}

// Refusals of the reader: wrong signature -1, no entries -5, counts whose
// entry block no heap could hold -6, bad lengths -1; each ends the set,
// which then frees what it read.
TEST_F(PageStreamTest, RefusesHostileStreams)
{
    std::string good = Written();
    const struct {
        size_t at;
        uint32_t value;
        int64_t code;
        const char *what;
    } kCases[] = {
        {0, 0x31335651, -1, "a wrong signature"},
        {8, 0, -5, "no entries"},
        {8, 0xFFFFFFFF, -6, "a count whose block size overflows"},
        {8, 0x7FFFFFFF, -6, "a count beyond the heap's largest block"},
        {12 + 4, 0, -1, "a URL length of 0"},
        {12 + 4, 0x80000000, -1, "a negative URL length"},
        {12 + 8, 0xFFFFFFFF, -1, "a negative alias length"},
        {12 + 12, 0x80000001, -1, "a negative header text length"},
        {12 + 16, 0xFFFFFFFE, -1, "a negative data length"},
        {12 + 24, 0x90000000, -1, "a negative certificate data length"},
    };
    std::string paths;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        put_u32(&bytes, c.at, c.value);
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        EXPECT_EQ(c.code, SavedSet_Read(&set, PAGE_STORE_STREAM, bytes, 40));
        EXPECT_EQ(1, set.ended);
        EXPECT_EQ(-1, PageStore_ReadChunk(&set, PAGE_STORE_STREAM, good.data(), (int64_t)good.size()))
            << "a failed reader reads nothing more";
        PageStore_Free(&set);
        std::string path = TestHost_TempDir() + "/refused" + std::to_string(paths.size()) + ".qvps";
        std::ofstream(path, std::ios::binary) << bytes;
        paths += " " + path;
    }
    // Python refuses each of them too.
    std::vector<std::string> python = CommandLines(SAVED_READ + paths);
    ASSERT_EQ(2 * std::size(kCases), python.size());
    for (size_t i = 1; i < python.size(); i += 2)
        EXPECT_EQ(0u, python[i].rfind("error:", 0)) << kCases[i / 2].what << ": " << python[i];
    // Lengths beyond the stream's end only leave the reader waiting.
    std::string long_data = good;
    put_u32(&long_data, 12 + 16, 0x7FFFFFF0);
    EXPECT_EQ(-2, SavedSet_Read(&sets[0], PAGE_STORE_STREAM, long_data, 100));
    EXPECT_EQ(0, sets[0].ended);
}

// A head that declares far more entries than the stream brings (here more
// than the test's heap budget could hold at once) costs only the entries
// whose records arrive: the reader takes them and waits for the rest.
TEST_F(PageStreamTest, MakesEntriesAsTheirRecordsArrive)
{
    std::string bytes = Written();
    put_u32(&bytes, 8, 0x01000000);
    for (size_t piece : {(size_t)7, bytes.size()}) {
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        EXPECT_EQ(-2, SavedSet_Read(&set, PAGE_STORE_STREAM, bytes, piece)) << piece;
        EXPECT_EQ(0, set.ended);
        EXPECT_EQ(3, set.entry_count) << "the records read, and no more";
        EXPECT_EQ(3, set.entry_index);
        EXPECT_EQ("http://example.com/dir/s.css", ArchiveSet_Text(set.entries[2].url));
        PageStore_Free(&set);
    }
    // The fuzz target's input that made the reader take 244 MB at once: a
    // steering byte, then a head declaring 0x249249 entries and five records.
    std::ifstream in(TestPaths_Source() + "/tests/fuzz/corpus/saved_stream/huge-entry-count", std::ios::binary);
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(338u, input.size());
    SavedPageSet set;
    PageStore_Init(&set, &context.callbacks);
    EXPECT_EQ(-2, SavedSet_Read(&set, PAGE_STORE_STREAM, input.substr(1), 128));
    EXPECT_EQ(5, set.entry_count);
    PageStore_Free(&set);
}

// A stream cut at every length never reads as complete; every byte
// flipped in turn reads or fails, never out of bounds (AddressSanitizer),
// and what was read is freed.
TEST_F(PageStreamTest, SurvivesCutAndFlippedStreams)
{
    std::string good = Written() + copy_record(-1000);
    put_u32(&good, 8, 4);
    for (size_t cut = 0; cut < good.size(); cut++) {
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        int64_t result = SavedSet_Read(&set, PAGE_STORE_STREAM, good.substr(0, cut), 1 + cut % 61);
        EXPECT_EQ(-2, result) << cut;
        PageStore_Free(&set);
    }
    for (size_t at = 0; at < good.size(); at++) {
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            std::string bytes = good;
            bytes[at] = (char)(bytes[at] ^ mask);
            SavedPageSet set;
            PageStore_Init(&set, &context.callbacks);
            int64_t result = SavedSet_Read(&set, PAGE_STORE_STREAM, bytes, 1 + at % 97);
            EXPECT_TRUE(result == 0 || result == -1 || result == -2 || result == -5 || result == -6)
                << at << " " << result;
            if (result == 0) {
                EXPECT_EQ(4, set.entry_count);
            }
            PageStore_Free(&set);
        }
    }
}

// Out of memory at any allocation while reading: -6, and the set frees
// everything it had made.
TEST_F(PageStreamTest, ReadsUnderMemoryShortage)
{
    std::string bytes = Written() + copy_record(-1001);
    put_u32(&bytes, 8, 4);
    std::string expected = PythonReads(bytes);
    MemorySweep([&] {
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        int64_t result = SavedSet_Read(&set, PAGE_STORE_STREAM, bytes, 100);
        EXPECT_TRUE(result == 0 || result == -6) << result;
        if (result == 0) {
            EXPECT_EQ(expected, SavedSet_Describe(&set));
        }
        PageStore_Free(&set);
        return result == 0;
    });
}

// The chunk operations choose the format by the mode word's low 16 bits.
TEST_F(PageStreamTest, ChunkOperationsChooseTheFormat)
{
    PageStore_ArchiveFormat = PageStoreArchiveFormat{WebArchive_Write, WebArchive_Read};
    std::vector<SavedEntrySpec> specs = Specs();
    specs[2].body = "p {}";   // an archive part without a body reads as an entry without data
    ASSERT_EQ(1, SavedSet_Fill(&sets[0], specs));
    ASSERT_EQ(1, ArchiveSet_AddAlias(&sets[0], specs[0].url, "http://example.com/dir/", SAVED_ALIAS_PART));
    int64_t status = -1;
    std::string archive = SavedSet_Write(&sets[0], PAGE_STORE_ARCHIVE, 200, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0u, archive.rfind("Mime-Version: 1.0\r\n", 0));
    ASSERT_EQ(0, SavedSet_Read(&sets[1], PAGE_STORE_ARCHIVE, archive, 100));
    EXPECT_EQ(1, sets[1].ended);
    EXPECT_EQ(ArchiveSet_List(&sets[0]), ArchiveSet_List(&sets[1]));
    EXPECT_EQ(PAGE_STORE_ARCHIVE, sets[1].mode & PAGE_STORE_FORMAT_MASK);
    // The measure of a format through the chunk operation changes nothing.
    EXPECT_EQ((int64_t)archive.size(), PageStore_WriteChunk(&sets[0], PAGE_STORE_ARCHIVE, nullptr, 0));
    EXPECT_EQ(PageStore_Write(&sets[0], nullptr, 0), PageStore_WriteChunk(&sets[0], PAGE_STORE_STREAM, nullptr, 0));
    // Other formats. (An archive format without its writer and reader no
    // longer starts: the engine's assembly names the empty slot.)
    char buffer[64];
    EXPECT_EQ(-1, PageStore_WriteChunk(&sets[0], 2, buffer, sizeof buffer));
    EXPECT_EQ(-1, PageStore_ReadChunk(&sets[2], 0x10002, "QV32PS00", 8));
    EXPECT_EQ(1, sets[2].ended);
}

}  // namespace
