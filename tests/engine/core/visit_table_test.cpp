// Tests of the visit table on the test host's fake clock: the ordering,
// count and age limits, its image (checked by tests/tools/pkd_read.py, a
// reader written from the format alone), the older raw records (written
// here with Python's struct), and damaged images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/core/visit_table.h"
#include "support/command_output.h"
#include "support/heap_count.h"
#include "support/hex.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Runs a visit table through recording, lookup, expiry, saving and loading under a settable clock,
// and compares the URLs left, newest first. The table reads its limits from the fixture's params
// while it runs, so a test changes a limit after init and the next operation obeys it. Saving
// takes two passes, one for the size and one for the bytes, each with a producer freshly filled in
// by the table. Loading replaces the table's contents and returns how many bytes it took, which
// says nothing about how many records were kept.
constexpr int64_t kDayMs = 86400000;
// 2026-12-13 12:34:56.789 UTC.
constexpr int64_t kNowMs = 20435 * kDayMs + 45296789;

// The members are public because the edge cases reach them through a VisitTableTest pointer from a
// derived test class, where protected access would not compile.
class VisitTableTest : public EngineTest {
public:
    // At most 100 visits, no age limit, not suspended. The table keeps using this object, so it
    // has to live as long as the table does.
    VisitParams params{100, -1, 0};
    VisitTable table;

    void SetUp() override
    {
        EngineTest::SetUp();
        TestHost_SetUtcMs(kNowMs);
        ASSERT_EQ(1, VisitTable_Init(&table, &params));
    }
    void TearDown() override
    {
        VisitTable_Term(&table);
        EngineTest::TearDown();
    }

    // A visit of url now (or at ms), with a title in a charset.
    int Visit(const std::string &url, const char *title = nullptr, int32_t charset = -1, uint32_t flags = VISIT_TOP_FRAME,
              int64_t at_ms = -1)
    {
        VisitInfo info{};
        // The document flag is always added; the caller's flags decide only the rest, such as
        // whether the visit was in the top frame.
        info.flags = VISIT_DOCUMENT | flags;
        info.url = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        info.title = title ? HStr_Create(title, Str_Length(title)) : nullptr;
        info.title_charset = charset;
        // The default is the fixed start time, not the fake clock, so a visit noted after the
        // clock was moved still carries the old time unless at_ms is given.
        int64_t ms = at_ms >= 0 ? at_ms : kNowMs;
        // Time is held as whole days and the milliseconds within the day: the default splits into
        // 20435 and 45296789.
        info.time = DateTime{(int32_t)(ms / kDayMs), (int32_t)(ms % kDayMs)};
        int code = VisitTable_AddVisit(&table, &info);
        // Gives back the reference taken by the intern above. The record holds its own, as it does
        // with the title, which is why both can be released here.
        Atom_AddRef(info.url, -1);
        if (info.title)
            Heap_FreeHandleAndBlock(info.title);
        return code;
    }
    bool Visited(const std::string &url)
    {
        Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        // The lookup also drops expired records, so calling this can shrink the table.
        bool found = VisitTable_Find(&table, atom) != 0;
        Atom_AddRef(atom, -1);
        return found;
    }
    // The URLs newest first, joined by spaces.
    std::string Urls()
    {
        std::string out;
        BrowserVisit r;
        // VisitTable_Get returns 0 past the last record, which ends the loop. A record with an
        // empty URL still adds its separating space.
        for (int32_t i = 0; VisitTable_Get(&table, i, &r); i++)
            out += (out.empty() ? "" : " ") + std::string(Atom_Text(r.url));
        return out;
    }
    std::string Save()
    {
        PkdProducer producer;
        table.image_producer(&table, &producer);
        // With no buffer the save only measures. An empty table measures 0, and the second pass is
        // then left out.
        int64_t size = VisitTable_Save(&producer, nullptr, 0);
        std::string image((size_t)size, '\0');
        table.image_producer(&table, &producer);
        if (size > 0) {
            EXPECT_EQ(size, VisitTable_Save(&producer, (uint8_t *)image.data(), size));
        }
        // The state has to be back at 0 after the save, or the table would still count as being in
        // the middle of an image.
        EXPECT_EQ(0, table.image_state);
        return image;
    }
    int64_t Load(const std::string &image)
    {
        // The state check below also covers refused and damaged images, since each load in these
        // tests goes through here.
        int64_t taken = VisitTable_Load(&table, (const uint8_t *)image.data(), (int64_t)image.size());
        EXPECT_EQ(0, table.image_state);
        return taken;
    }
};

// The Part's edge cases, each a scenario and the URLs it leaves newest first.
TEST_F(VisitTableTest, EdgeCases)
{
    const struct {
        const char *what;
        // An ASSERT inside one of these returns from the lambda only; the comparison of the URLs
        // still runs afterwards.
        std::function<void(VisitTableTest *)> run;
        const char *urls;
    } kCases[] = {
        {"a maximum of 3 keeps the newest three",
         [](VisitTableTest *t) {
             t->params.max_count = 3;
             for (const char *u : {"A", "B", "C", "D"})
                 ASSERT_EQ(0, t->Visit(u));
         },
         "D C B"},
        {"a second visit moves the record to the head",
         [](VisitTableTest *t) {
             // After D the table is D C B. The second B is a move, not an insertion, so nothing is
             // pushed out and the order becomes B D C.
             t->params.max_count = 3;
             for (const char *u : {"A", "B", "C", "D", "B"})
                 ASSERT_EQ(0, t->Visit(u));
         },
         "B D C"},
        {"a maximum age of 0 expires everything at the next expiry",
         [](VisitTableTest *t) {
             ASSERT_EQ(0, t->Visit("A"));
             t->params.max_age = 0;
             EXPECT_FALSE(t->Visited("A"));
         },
         ""},
        {"nothing survives a load with a maximum age of 0",
         [](VisitTableTest *t) {
             ASSERT_EQ(0, t->Visit("A"));
             std::string image = t->Save();
             t->params.max_age = 0;
             t->Load(image);
         },
         ""},
        {"a suspended table records nothing",
         [](VisitTableTest *t) {
             // The visit reports success all the same: suspension is not an error to the caller.
             t->params.suspended = 1;
             ASSERT_EQ(0, t->Visit("A"));
         },
         ""},
        {"a suspended table loads nothing",
         [](VisitTableTest *t) {
             ASSERT_EQ(0, t->Visit("A"));
             std::string image = t->Save();
             t->params.suspended = 1;
             // The image is still read through, so the result is above 0 although no record is
             // kept.
             EXPECT_LT(0, t->Load(image));
         },
         ""},
        {"a maximum below 1 records nothing",
         [](VisitTableTest *t) {
             t->params.max_count = 0;
             ASSERT_EQ(0, t->Visit("A"));
         },
         ""},
        {"an empty table saves 0 bytes; loading 0 bytes empties the table",
         [](VisitTableTest *t) {
             EXPECT_EQ("", t->Save());
             ASSERT_EQ(0, t->Visit("A"));
             // Taking 0 bytes is also how a refused image is reported; here it is the normal
             // result, and the earlier visit has to be gone.
             EXPECT_EQ(0, t->Load(""));
         },
         ""},
        {"a saved image loads in the same order, minus what expired",
         [](VisitTableTest *t) {
             // Three days old and saved while there is no age limit, so it is in the image. The
             // limit of 2 days set afterwards drops it on loading, yet the whole image counts as
             // taken.
             ASSERT_EQ(0, t->Visit("old", nullptr, -1, 0, kNowMs - 3 * kDayMs));
             for (const char *u : {"A", "B", "C"})
                 ASSERT_EQ(0, t->Visit(u));
             std::string image = t->Save();
             t->params.max_age = 2;
             EXPECT_EQ((int64_t)image.size(), t->Load(image));
         },
         "C B A"},
        {"loading into a fuller limit keeps the newest",
         [](VisitTableTest *t) {
             for (const char *u : {"A", "B", "C", "D"})
                 ASSERT_EQ(0, t->Visit(u));
             std::string image = t->Save();
             t->params.max_count = 2;
             t->Load(image);
         },
         "D C"},
        {"a raw image cut short keeps the records before",
         [](VisitTableTest *t) {
             std::string raw;
             // Appends the value in the machine's own byte order, which is the little-endian order
             // of the raw records on the usual hosts.
             auto u32 = [&](uint32_t v) { raw.append((const char *)&v, 4); };
             for (const char *u : {"http://one/", "http://two/"}) {
                 u32((uint32_t)strlen(u));
                 // A title length of -1 means no title, so no title bytes follow; a length of 0
                 // would be an empty title.
                 u32((uint32_t)-1);
                 raw += u;
                 u32(0);
                 u32(20435);
                 u32(1000);
                 u32(1);
             }
             // Six words of 4 bytes make 24, plus the 11 characters of the URL: 35. The second
             // record lacks its last byte, so loading stops after the first and reports 35.
             size_t first = 24 + 11;
             EXPECT_EQ((int64_t)first, t->Load(raw.substr(0, raw.size() - 1)));
         },
         "http://one/"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        // SetUp has already initialised the table and the previous case may have changed the
        // limits, so each case begins with a new table and the default params.
        VisitTable_Term(&table);
        params = VisitParams{100, -1, 0};
        ASSERT_EQ(1, VisitTable_Init(&table, &params));
        c.run(this);
        EXPECT_EQ(c.urls, Urls());
    }
}

// A maximum age of 7 days keeps a visit 7 days less a millisecond old and
// drops it at 7 days.
TEST_F(VisitTableTest, SevenDaysToTheMillisecond)
{
    params.max_age = 7;
    ASSERT_EQ(0, Visit("http://week.test/"));
    TestHost_SetUtcMs(kNowMs + 7 * kDayMs - 1);
    EXPECT_TRUE(Visited("http://week.test/"));
    // Both times under the limit fall on day 20442, seven day numbers after 20435, but earlier in
    // the day than the visit. Comparing day numbers alone would drop the record too soon; the
    // milliseconds have to count as well.
    TestHost_SetUtcMs(kNowMs + 6 * kDayMs + 23 * 3600000);
    EXPECT_TRUE(Visited("http://week.test/"));
    TestHost_SetUtcMs(kNowMs + 7 * kDayMs);
    EXPECT_FALSE(Visited("http://week.test/"));
    EXPECT_EQ(0, VisitTable_Count(&table));
}

// A new visit of a known URL replaces title, charset and time and keeps
// the top-level word; the record's references are the table's own.
TEST_F(VisitTableTest, RevisitReplacesTitleAndTime)
{
    int64_t handles = HeapHandlesInUse();
    ASSERT_EQ(0, Visit("http://a.test/", "first", CHARSET_ISO_8859_1, VISIT_TOP_FRAME));
    // This visit has no title and is not in the top frame. The missing title replaces the old one,
    // while the top-level word stays 1 once set.
    ASSERT_EQ(0, Visit("http://a.test/", nullptr, -1, 0, kNowMs + 5000));
    BrowserVisit r;
    ASSERT_EQ(1, VisitTable_Get(&table, 0, &r));
    EXPECT_EQ(nullptr, r.title);
    EXPECT_EQ(-1, r.title_charset);
    EXPECT_EQ(1, r.top_level);
    EXPECT_EQ((int32_t)((kNowMs + 5000) % kDayMs), r.ms);
    VisitTable_Remove(&table, table.records.head);
    // Removing record 0, which stands for none, must do nothing, even on an empty table.
    VisitTable_Remove(&table, 0);
    EXPECT_EQ(0, VisitTable_Count(&table));
    // Back to the count from before the first visit: the replaced title and the record's own
    // handles have all been released.
    EXPECT_EQ(handles, HeapHandlesInUse());
}

// Out of memory while noting a visit (a long title to copy, a full pool
// page): -6 and the table as it was.
TEST_F(VisitTableTest, OutOfMemoryLeavesTheTableAsItWas)
{
    // Raised above the default of 100 so that filling a pool page is not cut short by the count
    // limit.
    params.max_count = 1000;
    for (int i = 0; i < table.records.slots_per_page; i++)
        ASSERT_EQ(0, Visit("http://kept.test/" + std::to_string(i), "kept"));
    std::string before = Urls();
    // The URL and the title are made before the sweep, so the failing allocations fall inside
    // VisitTable_AddVisit and not in the preparation.
    Atom url = Atom_Intern("http://new.test/", 16, 0);
    std::string long_title(3000, 't');
    HandleString title = HStr_Create(long_title.data(), (int32_t)long_title.size());
    MemorySweep(
        [&] {
            VisitInfo info{};
            info.flags = VISIT_DOCUMENT;
            info.url = url;
            info.title = title;
            info.time = DateTime{20435, 0};
            int code = VisitTable_AddVisit(&table, &info);
            // True tells the sweep that the visit went through; every earlier attempt must have
            // failed without changing the list.
            if (code == 0)
                return true;
            EXPECT_EQ(-6, code);
            EXPECT_EQ(before, Urls());
            return false;
        },
        1, false);
    // Exactly one new record in front: the failed attempts left no partial or doubled entry
    // behind.
    EXPECT_EQ("http://new.test/ " + before, Urls());
    Atom_AddRef(url, -1);
    Heap_FreeHandleAndBlock(title);
}

// An image of 1,000 visits with titles in several charsets: pkd_read.py
// decodes it to the records the table holds after loading it back, and
// the titles arrive in UTF-8.
TEST_F(VisitTableTest, ThousandVisitsReadByAnIndependentReader)
{
    params.max_count = 1000;
    // Each title is given in its own charset along with the UTF-8 it must become. Two literals are
    // split before the 'e', which would otherwise be read as another digit of the hex escape.
    const struct {
        const char *title;
        int32_t charset;
        const char *utf8;
    } kTitles[] = {
        {"Gr\xfc\xdf" "e", CHARSET_ISO_8859_1, "Gr\xc3\xbc\xc3\x9f" "e"},
        {"\xb0\xa1", CHARSET_EUC_KR, "\xea\xb0\x80"},
        {"\x82\xa0", CHARSET_SHIFT_JIS, "\xe3\x81\x82"},
        {"\xd0\xd2\xc9", CHARSET_KOI8_R, "\xd0\xbf\xd1\x80\xd0\xb8"},
        {"plain", CHARSET_UTF8, "plain"},
        {nullptr, -1, nullptr},
    };
    for (int i = 0; i < 1000; i++) {
        const auto &t = kTitles[i % 6];
        std::string url = "http://site" + std::to_string(i % 37) + ".test/page/" + std::to_string(i);
        // Each visit is stamped a second earlier than the one before, so the last one noted is the
        // oldest by time. It must still end up at the head: the order follows the noting, not the
        // stamps.
        ASSERT_EQ(0, Visit(url, t.title, t.charset, i % 3 ? (uint32_t)VISIT_TOP_FRAME : 0u, kNowMs - i * 1000));
    }
    std::string image = Save();
    std::string path = TestHost_TempDir() + "/RE3.vis";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reader opens it.
    std::ofstream(path, std::ios::binary) << image;
    std::string listing = CommandOutput("python3 " + TestPaths_Source() + "/tests/tools/pkd_read.py " + path + " 2>&1");
    ASSERT_EQ(0u, listing.rfind("package BrowserVisit 1 0 0\n", 0)) << listing.substr(0, 300);
    ASSERT_EQ((int64_t)image.size(), Load(image));
    ASSERT_EQ(1000, VisitTable_Count(&table));
    std::string expected;
    BrowserVisit r;
    for (int32_t i = 0; VisitTable_Get(&table, i, &r); i++) {
        std::string title = r.title ? std::string((const char *)r.title->block) : "";
        // Hex keeps spaces and non-ASCII bytes from breaking the line format, and "-" tells a
        // missing title from an empty one.
        expected += "visit " + std::to_string(r.days) + " " + std::to_string(r.ms) + " " + std::to_string(r.top_level) +
                    " " + HexOf(Atom_Text(r.url), (size_t)Atom_Length(r.url)) + " " + (r.title ? HexOf(title) : "-") + "\n";
        if (r.title) {
            EXPECT_EQ(CHARSET_UTF8, r.title_charset);
        }
    }
    size_t visits_at = listing.find("visit ");
    ASSERT_NE(std::string::npos, visits_at);
    // Everything before the first visit line describes the package and is left out of the
    // comparison.
    EXPECT_EQ(expected, listing.substr(visits_at));
    // The head is the last visit noted; each title arrives in UTF-8.
    for (int k = 0; k < 6; k++) {
        // Six neighbours in a row cover all six titles. The head is i = 999, which gives site 999
        // % 37 = 0 and title 999 % 6 = 3, the KOI8-R one.
        int i = 999 - k;
        ASSERT_EQ(1, VisitTable_Get(&table, k, &r));
        EXPECT_EQ("http://site" + std::to_string(i % 37) + ".test/page/" + std::to_string(i), Atom_Text(r.url));
        const char *utf8 = kTitles[i % 6].utf8;
        EXPECT_EQ(utf8 ? std::string(utf8) : "", r.title ? (const char *)r.title->block : "") << i;
        EXPECT_EQ(utf8 != nullptr, r.title != nullptr) << i;
    }
}

// Raw records written with Python's struct load in file order.
TEST_F(VisitTableTest, RawRecordsFromPythonLoad)
{
    std::string path = TestHost_TempDir() + "/raw.vis";
    std::string script =
        "import struct,sys\n"
        "out=b''\n"
        "for url,title,cs,top in [(b'http://a.test/',b'Caf\\xe9',4,1),(b'http://b.test/x?y',None,0,0),(b'',b'',32,7)]:\n"
        "  out+=struct.pack('<Ii',len(url),-1 if title is None else len(title))+url+(title or b'')\n"
        "  out+=struct.pack('<IIII',cs,20435,45296789,top)\n"
        "open(sys.argv[1],'wb').write(out)\n";
    std::string script_path = TestHost_TempDir() + "/raw.py";
    std::ofstream(script_path) << script;
    CommandOutput("python3 " + script_path + " " + path);
    std::ifstream in(path, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each record has 24 fixed bytes. The first adds a URL of 14 and a title of 4, the second a
    // URL of 17 and no title, the third nothing: 42 + 41 + 24 = 107. A script that failed to run
    // is noticed here too.
    ASSERT_EQ((size_t)(24 + 14 + 4) + (24 + 17) + 24, raw.size());
    EXPECT_EQ((int64_t)raw.size(), Load(raw));
    // The first record in the file becomes the head. The trailing space comes from the third
    // record, whose URL is empty.
    EXPECT_EQ("http://a.test/ http://b.test/x?y ", Urls());
    BrowserVisit r;
    ASSERT_EQ(1, VisitTable_Get(&table, 0, &r));
    // Raw titles are kept as they are, with their charset number beside them, unlike those from a
    // saved image, which arrive in UTF-8.
    EXPECT_STREQ("Caf\xe9", (const char *)r.title->block);
    EXPECT_EQ(4, r.title_charset);
    EXPECT_EQ(20435, r.days);
    EXPECT_EQ(45296789, r.ms);
    EXPECT_EQ(1, r.top_level);
    ASSERT_EQ(1, VisitTable_Get(&table, 1, &r));
    EXPECT_EQ(nullptr, r.title);
    EXPECT_EQ(0, r.top_level);
    ASSERT_EQ(1, VisitTable_Get(&table, 2, &r));
    EXPECT_EQ(1, r.top_level);   // any non-zero word
}

// Images that must not load, or only in part.
TEST_F(VisitTableTest, ForeignAndDamagedImages)
{
    for (const char *u : {"A", "B", "C"})
        ASSERT_EQ(0, Visit(u));
    std::string image = Save();
    // Another package name or version: nothing loads.
    for (const auto &[at, byte] : std::vector<std::pair<size_t, char>>{{32, 2}, {36, 1}, {48, 'X'}, {59, 'b'}}) {
        std::string foreign = image;
        foreign[at] = byte;
        // Keep the descriptor's checksum right so that only the value is wrong.
        uint32_t length = (uint8_t)foreign[20];
        // The checksum covers the descriptor, which starts at byte 32, and is stored at byte 24.
        // Without this update the load would fail on the checksum and the changed field would not
        // be tested.
        uint32_t adler = (uint32_t)Adler32_Update(1, foreign.data() + 32, (int32_t)length);
        std::memcpy(&foreign[24], &adler, 4);
        EXPECT_EQ(0, Load(foreign)) << at;
        // A refused image still empties the table, which held three visits before the first of
        // these loads.
        EXPECT_EQ("", Urls()) << at;
    }
    // Cut anywhere: the records before the cut. Flipped anywhere: never a
    // record that was not saved (a flipped chunk type can only make the
    // reader pass over an item).
    for (size_t cut = 0; cut < image.size(); cut++) {
        Load(image.substr(0, cut));
        std::string urls = Urls();
        // The URLs have to be a beginning of the full list, so a cut may lose records only from
        // the end; an empty result passes as well.
        EXPECT_TRUE(std::string("C B A").rfind(urls, 0) == 0) << cut << ": " << urls;
    }
    for (size_t at = 0; at < image.size(); at++) {
        std::string bad = image;
        // Flips a single bit. In a URL it would turn A into a, which is not among the lists
        // accepted below, so a changed record that slipped through would be caught.
        bad[at] ^= 0x20;
        Load(bad);
        std::string urls = Urls();
        // These are the eight ways to leave records out of C B A without changing their order.
        EXPECT_TRUE(urls == "" || urls == "C" || urls == "C B" || urls == "C B A" || urls == "C A" || urls == "B A" ||
                    urls == "B" || urls == "A")
            << at << ": " << urls;
    }
    // A buffer too small: the save fails.
    PkdProducer producer;
    table.image_producer(&table, &producer);
    std::string small(image.size() - 1, '\0');
    // Fills the table again, since the last damaged load may have left fewer records, and a
    // shorter image could fit the buffer that is one byte too small.
    Load(image);
    EXPECT_EQ(0, VisitTable_Save(&producer, (uint8_t *)small.data(), (int64_t)small.size()));
    EXPECT_EQ(0, table.image_state);
}

}  // namespace
