// saved_page_index_test.cpp: the kept-page index, its chains and its image.
// Images written here are read back by tests/tools/index_read.py, a reader
// written with Python's struct from the format's description; leaks of
// atoms, texts and nodes show at the test host's stop.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/core/saved_page_index.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// A null atom reads as an empty string. The length comes from the atom, so the text needs no
// terminator.
std::string AtomText(Atom atom) { return atom ? std::string(Atom_Text(atom), (size_t)Atom_Length(atom)) : ""; }

// A null handle reads as "-", which keeps an absent text apart from an empty one in the listings.
// The string is copied out while the block is locked and ends at the first NUL, so the block has
// to be terminated.
std::string Text(HandleString text)
{
    if (!text)
        return "-";
    std::string s((const char *)Heap_Lock(text));
    Heap_Unlock(text);
    return s;
}

// A copy to record, in plain values.
struct Copy {
    // The arguments are positional and most tests stop early. A default date of zero days and zero
    // ms counts as no date, which the FindNewest test relies on.
    Copy(std::string url_, std::string file_, uint32_t check_ = 7, int32_t start_ = 0, int32_t end_ = 100,
         DateTime date_ = {}, uint32_t flags_ = 0, std::string etag_ = "", std::string modified_ = "",
         DateTime expiry_ = {})
        : url(url_), file(file_), check(check_), start(start_), end(end_), date(date_), flags(flags_),
          etag(etag_), modified(modified_), expiry(expiry_)
    {
    }
    std::string url;
    std::string file;
    uint32_t check;
    int32_t start;
    int32_t end;
    DateTime date;
    uint32_t flags;
    std::string etag;
    std::string modified;
    DateTime expiry;
    // These three have no constructor argument; a test that needs another value assigns it
    // afterwards, as the rebuilt-entry test does with data_length.
    int32_t status = 200;
    int32_t data_length = 50;
    uint32_t mode = 0x10001;
};

// Holds one fresh index for each test and the atom references the test takes. The helpers build
// chains from Copy values, turn the index into an image and back, and list it as text so that two
// states can be compared as strings.
class SavedPageIndexTest : public EngineTest {
protected:
    SavedPageIndex index;
    std::vector<Atom> atoms;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, SavedPageIndex_Init(&index, nullptr, nullptr));
    }
    void TearDown() override
    {
        // The index is emptied first, then the test's own atom references go, and the base class
        // is torn down last, so that whatever is still held by then is a leak.
        SavedPageIndex_Term(&index);
        for (Atom atom : atoms)
            Atom_AddRef(atom, -1);
        EngineTest::TearDown();
    }
    // Each call takes one reference and records it once, so interning the same text twice leaves
    // two entries in atoms and two releases in TearDown. Equal texts give the same atom, which
    // lets tests compare file names by pointer.
    Atom Intern(const std::string &text)
    {
        Atom atom = Atom_Intern(text.data(), (int32_t)text.size(), 0);
        atoms.push_back(atom);
        return atom;
    }
    // Puts the copy with `older` as its older link; the entry id.
    int32_t Put(const Copy &c, int32_t older = 0, int take_date = 1)
    {
        // Zeroed first, so that fields not set below, such as the newer link, start at 0.
        KeptPageRecord r{};
        r.flags = c.flags;
        r.file = Intern(c.file);
        r.check = c.check;
        r.mode = c.mode;
        r.older = older;
        r.start = c.start;
        r.end = c.end;
        r.date = c.date;
        r.expiry = c.expiry;
        r.data_length = c.data_length;
        r.status = c.status;
        // An empty string becomes a null handle, not a handle to an empty text.
        r.etag = c.etag.empty() ? nullptr : HStr_Create(c.etag.data(), (int32_t)c.etag.size());
        r.last_modified = c.modified.empty() ? nullptr : HStr_Create(c.modified.data(), (int32_t)c.modified.size());
        int32_t entry = SavedPageIndex_Put(&index, Intern(c.url), &r, take_date);
        // The handles made here are freed as soon as the entry is put. Tests read the entry's
        // texts later, so the index has to hold copies of its own.
        if (r.etag)
            Heap_FreeHandleAndBlock(r.etag);
        if (r.last_modified)
            Heap_FreeHandleAndBlock(r.last_modified);
        return entry;
    }
    // A chain of copies of one file, written in order.
    std::vector<int32_t> Chain(const std::vector<Copy> &copies)
    {
        // Each new id becomes the older link of the next copy, and the first gets 0. Three copies
        // give ids a, b, c with b linked to a and c linked to b.
        std::vector<int32_t> ids;
        int32_t older = 0;
        for (const Copy &c : copies)
            ids.push_back(older = Put(c, older));
        return ids;
    }
    KeptPageRecord Get(int32_t entry)
    {
        // The id must belong to an existing entry, because the record is not preset and the call's
        // result is not looked at. Text handles in the result still belong to the index; callers
        // must not free them.
        KeptPageRecord r;
        SavedPageIndex_GetEntry(&index, entry, &r);
        return r;
    }
    // The whole image: every live chain's block, written through buffers of `size` (0: whole).
    std::string Image(int64_t size = 0)
    {
        std::string image;
        int32_t group = 0, entry = 0;
        // Starting from entry 0, each call moves on to the head of the next live chain. Dropped
        // chains are passed over, so they are not in the image.
        while (SavedPageIndex_Next(&index, entry, &group, &entry)) {
            SavedPageIndexCursor c{};
            c.index = &index;
            c.file = Get(entry).file;
            c.first = entry;
            // A null buffer only measures. The same cursor then starts the real writing at the
            // block's beginning, so measuring must not move it.
            int64_t whole = SavedPageIndex_Write(&index, &c, nullptr, 0);
            std::string block;
            int64_t room = size ? size : whole;
            std::vector<char> buffer((size_t)room);
            for (;;) {
                int64_t n = SavedPageIndex_Write(&index, &c, buffer.data(), room);
                // Zero means that the block is complete; the cursor remembers between calls how
                // far it has come.
                if (n == 0)
                    break;
                // A negative answer here would mean that nothing fits into the room given. Without
                // this exit the loop would never end.
                if (n < 0) {
                    ADD_FAILURE() << "writer answered " << n << " with " << room << " bytes of room";
                    return image;
                }
                EXPECT_LE(n, room);
                block.append(buffer.data(), (size_t)n);
            }
            EXPECT_EQ(whole, (int64_t)block.size()) << "the measured size is the written size";
            image += block;
        }
        return image;
    }
    // Reads the image in pieces of `piece` bytes, offering untaken bytes
    // again with the next piece; the last result.
    int64_t Read(const std::string &image, size_t piece, SavedPageIndexCursor *c = nullptr)
    {
        SavedPageIndexCursor own{};
        own.index = &index;
        if (!c)
            c = &own;
        // Holds what the reader has not taken yet. It is offered again from its start with the
        // next piece added, so the reader never has to keep half a field itself.
        std::string pending;
        size_t at = 0;
        int64_t last = 0;
        while (at < image.size()) {
            size_t n = std::min(piece, image.size() - at);
            pending.append(image, at, n);
            at += n;
            last = SavedPageIndex_Read(&index, c, pending.data(), (int64_t)pending.size());
            // -2 says that more bytes are needed and takes none, so the loop goes on. Any other
            // negative result is final.
            if (last < 0 && last != -2)
                break;
            if (last > 0)
                pending.erase(0, (size_t)last);
        }
        // A cursor passed in by the caller stays open, and the caller ends it.
        if (c == &own)
            SavedPageIndex_EndRead(c);
        // A final -2 passes this check too, so callers also have to test the result. The result is
        // the count of the last call alone: it equals the image size only when the image went in
        // as one piece.
        EXPECT_TRUE(last < 0 || pending.empty()) << "bytes left over";
        return last;
    }
    // The index's chains as index_read.py lists them, blocks sorted.
    std::string Listing(int form = 1)
    {
        // The form number goes into each block's first line, because the Python listing prints it
        // there: 1 for the current form, 0 for the older one.
        std::vector<std::string> blocks;
        int32_t group = 0, entry = 0;
        while (SavedPageIndex_Next(&index, entry, &group, &entry)) {
            std::string block = "file " + AtomText(Get(entry).file) + " form " + std::to_string(form) + "\n";
            // Walks from the oldest copy to the newest. The newer link is taken from the tree's
            // own record, not through Get.
            for (int32_t e = entry; e;) {
                KeptPageRecord r;
                IdTree_GetData(&index.tree, e, (int32_t)sizeof r, &r);
                char numbers[200];
                // Flags outside KEPT_STORED_FLAGS do not survive the image, so they are masked
                // out; otherwise a listing made before writing would differ from one made after
                // reading.
                std::snprintf(numbers, sizeof numbers, "%x\t%u\t%u\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d",
                              r.flags & KEPT_STORED_FLAGS, r.check, r.mode, r.start, r.end, r.date.days,
                              r.date.ms, r.data_length, r.status, r.expiry.days, r.expiry.ms);
                block += AtomText(SavedPageIndex_EntryUrl(&index, e)) + "\t" + numbers + "\t" + Text(r.etag) +
                         "\t" + Text(r.last_modified) + "\n";
                e = r.newer;
            }
            blocks.push_back(block);
        }
        // Sorting makes two listings equal whenever their chains are equal, whatever order the
        // heads come in.
        std::sort(blocks.begin(), blocks.end());
        std::string all;
        for (const std::string &b : blocks)
            all += b;
        return all;
    }
    std::string SaveFile(const std::string &name, const std::string &bytes)
    {
        std::string path = TestHost_TempDir() + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before another program opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // index_read.py's listing of a file, blocks sorted.
    static std::string PythonListing(const std::string &path)
    {
        int status = 0;
        // Error output is merged in, so a failing script's message appears in the assertion.
        std::string out =
            CommandOutput("python3 " + TestPaths_Source() + "/tests/tools/index_read.py " + path + " 2>&1", &status);
        EXPECT_EQ(0, status) << out;
        std::vector<std::string> blocks;
        size_t at = 0;
        while (at < out.size()) {
            // Splits before each line that starts with "file ". For "file a\nx\nfile b\n" the
            // match is at 8 and next becomes 9, so the newline stays with the first block and each
            // block ends as those in Listing do.
            size_t next = out.find("\nfile ", at);
            next = next == std::string::npos ? out.size() : next + 1;
            blocks.push_back(out.substr(at, next - at));
            at = next;
        }
        std::sort(blocks.begin(), blocks.end());
        std::string all;
        for (const std::string &b : blocks)
            all += b;
        return all;
    }
    // A sample index: two files, one with a chain of three, texts, an expiry.
    void Fill()
    {
        // The three copies lie end to end in one file: 0 to 400, 400 to 900 and 900 to 1500. They
        // share check value 11, as a block must to load again. The texts and the expiry are spread
        // unevenly, so records differ in length.
        Chain({{"http://a.example/", "/kept/one.mht", 11, 0, 400, {20000, 5}, 0x10000, "\"e1\"", "Mon, 01 Jan 2024 00:00:00 GMT"},
               {"http://a.example/style.css", "/kept/one.mht", 11, 400, 900, {20000, 6}, KEPT_EXPIRES | KEPT_NO_CACHE,
                "", "", {20001, 1000}},
               {"http://a.example/logo.png", "/kept/one.mht", 11, 900, 1500, {20000, 7}, 0, "\"e3\""}});
        // This check value is above the signed 32-bit range, so a reader that took it as signed
        // would list another number.
        Chain({{"http://b.example/", "/kept/two.mht", 0xFFFFFFF0u, 0, KEPT_WHOLE_FILE, {19000, 0}, KEPT_REVALIDATE}});
    }
};

TEST_F(SavedPageIndexTest, EmptyIndexWritesNothingAndEmptyImageAddsNothing)
{
    EXPECT_EQ("", Image());
    SavedPageIndexCursor c{};
    c.index = &index;
    EXPECT_EQ(0, SavedPageIndex_Read(&index, &c, "", 0));
    EXPECT_EQ(0, SavedPageIndex_Write(&index, &c, nullptr, 0)) << "a cursor without a first entry";
    // Both start at 1 so that the zero expected below shows that Next writes the group even when
    // it finds nothing.
    int32_t group = 1, entry = 1;
    EXPECT_EQ(0, SavedPageIndex_Next(&index, 0, &group, &entry));
    EXPECT_EQ(0, group);
}

TEST_F(SavedPageIndexTest, ChainReadsBackWithItsLinksAndTexts)
{
    Fill();
    std::string image = Image();
    SavedPageIndex_Clear(&index);
    EXPECT_EQ("", Image());
    ASSERT_EQ((int64_t)image.size(), Read(image, image.size()));
    Atom css = Intern("http://a.example/style.css");
    // Reading may give the entries other ids than before, so they are looked up again by URL.
    int32_t head = SavedPageIndex_FindNewest(&index, Intern("http://a.example/"), 1);
    int32_t second = SavedPageIndex_FindNewest(&index, css, 1);
    int32_t third = SavedPageIndex_FindNewest(&index, Intern("http://a.example/logo.png"), 1);
    ASSERT_TRUE(head && second && third);
    KeptPageRecord h = Get(head), s = Get(second), t = Get(third);
    EXPECT_EQ(0, h.older) << "the first of a block has no older link";
    EXPECT_EQ(head, s.older);
    EXPECT_EQ(second, t.older);
    // Read again from the tree to see the newer link, the other half of the pair checked above.
    IdTree_GetData(&index.tree, head, (int32_t)sizeof h, &h);
    EXPECT_EQ(second, h.newer);
    EXPECT_EQ("\"e1\"", Text(h.etag));
    EXPECT_EQ("Mon, 01 Jan 2024 00:00:00 GMT", Text(h.last_modified));
    EXPECT_EQ((uint32_t)(KEPT_EXPIRES | KEPT_NO_CACHE), s.flags);
    EXPECT_EQ(20001, s.expiry.days);
    EXPECT_EQ(1000, s.expiry.ms);
    EXPECT_EQ(400, s.start);
    EXPECT_EQ(900, s.end);
    EXPECT_EQ(11u, t.check);
    // The second half rebuilds the sample from scratch for its listing, then compares the index
    // read from the image with it. This covers each listed field, not just those picked out above.
    SavedPageIndex_Clear(&index);
    Fill();
    std::string listing = Listing();
    SavedPageIndex_Clear(&index);
    ASSERT_EQ((int64_t)image.size(), Read(image, image.size()));
    EXPECT_EQ(listing, Listing()) << "the same chains";
}

TEST_F(SavedPageIndexTest, OnlyTheHighFlagBitsAreStored)
{
    // Four flags go in, and KEPT_EXPIRES alone should come back. The entry is dropped from the
    // start, so Image would not write it.
    Put({"http://a.example/", "/f", 1, 0, 10, {20000, 0}, KEPT_DROPPED | KEPT_NEW | 0x40 | KEPT_EXPIRES, "", "", {20002, 3}});
    // A dropped chain is not among Next's heads: write its block directly.
    int32_t entry = SavedPageIndex_FindNewest(&index, Intern("http://a.example/"), 1);
    SavedPageIndexCursor c{};
    c.index = &index;
    c.file = Intern("/f");
    c.first = entry;
    // 200 bytes are ample: the block takes 10 for its head, 77 for the record and 4 for the
    // closing zero word, 91 in all.
    std::string image(200, '\0');
    int64_t n = SavedPageIndex_Write(&index, &c, image.data(), (int64_t)image.size());
    ASSERT_GT(n, 0);
    image.resize((size_t)n);
    uint32_t r;
    // The record length follows the marker (4), the name length (4) and the two bytes of "/f",
    // hence offset 10.
    std::memcpy(&r, image.data() + 10, 4);
    // 52 bytes of fixed fields, 17 for the URL and 8 for the two expiry words make 77.
    EXPECT_EQ(52u + 17 + 8, r) << "the record carries its expiry";
    SavedPageIndex_Clear(&index);
    ASSERT_EQ(n, Read(image, image.size()));
    KeptPageRecord back = Get(SavedPageIndex_FindNewest(&index, Intern("http://a.example/"), 1));
    EXPECT_EQ((uint32_t)KEPT_EXPIRES, back.flags);
    EXPECT_EQ(20002, back.expiry.days);
}

TEST_F(SavedPageIndexTest, ImageAgreesWithThePythonReaderInBothForms)
{
    Fill();
    std::string path = SaveFile("re3psc.dat", Image());
    EXPECT_EQ(Listing(1), PythonListing(path));
    // The older form: the Python reader writes it again without what it lacks.
    std::string old = TestHost_TempDir() + "/old.dat";
    // The script both reads the new form and writes the older one, so the older image comes from
    // code that shares nothing with the engine.
    int status = 0;
    CommandOutput("python3 " + TestPaths_Source() + "/tests/tools/index_read.py --old " + path + " " + old, &status);
    ASSERT_EQ(0, status);
    std::ifstream in(old, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SavedPageIndex_Clear(&index);
    ASSERT_EQ((int64_t)bytes.size(), Read(bytes, bytes.size()));
    EXPECT_EQ(Listing(0), PythonListing(old));
    KeptPageRecord r = Get(SavedPageIndex_FindNewest(&index, Intern("http://a.example/style.css"), 1));
    EXPECT_EQ(0u, r.flags) << "the older form keeps no flags";
    EXPECT_EQ(nullptr, r.etag);
    EXPECT_EQ(0, r.expiry.days);
    // A status that the image does not carry reads as -1, not 0.
    EXPECT_EQ(-1, r.status);
}

TEST_F(SavedPageIndexTest, ImageInPiecesOfEverySizeEqualsTheWholeRead)
{
    Fill();
    std::string image = Image();
    std::string whole = Listing();
    // Pieces of one byte cut the image at each possible place, so a length, a URL or a text may be
    // split anywhere and the result must not change.
    for (size_t piece = 1; piece <= image.size(); piece++) {
        SavedPageIndex_Clear(&index);
        // Only the sign is checked, because a read in pieces returns the count of its last call.
        ASSERT_EQ(0, Read(image, piece) < 0) << "piece " << piece;
        ASSERT_EQ(whole, Listing()) << "piece " << piece;
    }
}

TEST_F(SavedPageIndexTest, WriterResumesInBuffersOfEverySize)
{
    Fill();
    std::string whole = Image();
    // 102 bytes. The other records of this chain need 86 (52 + 26 + 8) and 81 (52 + 25 + 4), so
    // from this size on each record fits into an empty buffer.
    size_t largest_record = 52 + 17 + 4 + 29;   // the first page's record with its texts
    for (size_t size = largest_record; size <= whole.size(); size++)
        ASSERT_EQ(whole, Image((int64_t)size)) << "buffers of " << size;
    SavedPageIndexCursor c{};
    c.index = &index;
    int32_t group = 0, entry = 0;
    ASSERT_TRUE(SavedPageIndex_Next(&index, 0, &group, &entry));
    c.file = Get(entry).file;
    c.first = entry;
    // Either file's block head takes 21 bytes: marker, name length and a 13-byte name.
    char small[8];
    EXPECT_EQ(-2, SavedPageIndex_Write(&index, &c, small, sizeof small)) << "the block head does not fit";
}

// A rebuilt entry keeps the record's check value and data length: its
// block carries one check value and the image loads again.
TEST_F(SavedPageIndexTest, RebuiltEntryKeepsItsCheckValue)
{
    Copy page = {"http://a.example/", "/kept/one.mht", 0x5151, 0, 300, {20000, 1}};
    Copy image_copy = {"http://a.example/i.png", "/kept/one.mht", 0x5151, 300, 700, {20000, 2}};
    int32_t head = Put(page);
    int32_t second = Put(image_copy, head);
    // Date and data length change while URL, file, check value, mode and range stay the same, so
    // the second Put meets the existing entry and must return its id.
    image_copy.date = {20010, 0};
    image_copy.data_length = 77;
    EXPECT_EQ(second, Put(image_copy, head)) << "the same copy again is rebuilt";
    KeptPageRecord r = Get(second);
    EXPECT_EQ(0x5151u, r.check);
    EXPECT_EQ(77, r.data_length);
    EXPECT_EQ(20010, r.date.days);
    // The key carries only file, check value, mode and range. Its date, status and texts stay zero
    // and must not keep the entry from being found.
    KeptPageRecord key{};
    key.file = r.file;
    key.check = 0x5151;
    key.mode = r.mode;
    key.start = 300;
    key.end = 700;
    EXPECT_EQ(second, SavedPageIndex_FindEntry(&index, SavedPageIndex_FindGroup(&index, Intern(image_copy.url)), &key));
    std::string image = Image();
    SavedPageIndex_Clear(&index);
    EXPECT_EQ((int64_t)image.size(), Read(image, image.size())) << "every entry of the block carries its check value";
    // Writing what was read gives the same bytes, so nothing was lost or reordered on the way.
    EXPECT_EQ(image, Image());
}

// The same copy twice in a block rebuilds the entry in place; its chain
// stays a chain, without a loop.
TEST_F(SavedPageIndexTest, SameCopyTwiceInABlockKeepsTheChain)
{
    Copy page("http://a.example/", "/f", 5, 0, 10, {20000, 0});
    int32_t head = Put(page);
    int32_t second = Put(Copy("http://a.example/b", "/f", 5, 10, 20), head);
    // The entry's own id is passed as its older link, as happens when a block repeats a copy right
    // after itself. Storing it would make the entry its own neighbour and a walk along the chain
    // endless; the link to head must stay.
    EXPECT_EQ(second, Put(Copy("http://a.example/b", "/f", 5, 10, 20, {20001, 0}), second));
    KeptPageRecord r;
    IdTree_GetData(&index.tree, second, (int32_t)sizeof r, &r);
    EXPECT_EQ(head, r.older);
    EXPECT_EQ(0, r.newer);
    EXPECT_EQ(20001, r.date.days);
    std::string image = Image();
    // Marker and name length (8), "/f" (2), two records of 52 + 17, one more byte for the longer
    // URL and the closing zero word: 153 bytes. A third record would show here.
    EXPECT_EQ(8u + 2 + 2 * (52 + 17) + 1 + 4, image.size());
}

TEST_F(SavedPageIndexTest, PutKeepsItsOwnDateUnlessTold)
{
    Copy c = {"http://a.example/", "/f", 1, 0, 10, {20000, 9}};
    int32_t entry = Put(c);
    c.date = {30000, 0};
    c.etag = "\"new\"";
    // With take_date 0 an entry that is already there keeps its date, while its texts are still
    // replaced.
    EXPECT_EQ(entry, Put(c, 0, 0));
    KeptPageRecord r = Get(entry);
    EXPECT_EQ(20000, r.date.days);
    EXPECT_EQ("\"new\"", Text(r.etag));
}

TEST_F(SavedPageIndexTest, SecondLiveBlockForOneFileIsRefused)
{
    Fill();
    std::string image = Image();
    // The image is refused because its first file is still live; a file may have only one live
    // chain.
    EXPECT_EQ(-1, Read(image, image.size())) << "the file already has live entries";
    // The last argument 1 removes the entries outright.
    SavedPageIndex_DropFile(&index, Intern("/kept/one.mht"), 1);
    SavedPageIndex_DropFile(&index, Intern("/kept/two.mht"), 1);
    EXPECT_EQ((int64_t)image.size(), Read(image, image.size())) << "once they are gone it loads";
}

TEST_F(SavedPageIndexTest, FindNewestPrefersTheLatestDate)
{
    Atom url = Intern("http://a.example/");
    int32_t first = Put({"http://a.example/", "/f1", 1});
    int32_t second = Put({"http://a.example/", "/f2", 1});
    EXPECT_EQ(second, SavedPageIndex_FindNewest(&index, url, 0)) << "no dates: the most recently added";
    // Day 15000 beats the copies without a date, and the copy of day 14000 added after it must not
    // win for being newer in the index.
    int32_t dated = Put({"http://a.example/", "/f3", 1, 0, 100, {15000, 0}});
    Put({"http://a.example/", "/f4", 1, 0, 100, {14000, 0}});
    EXPECT_EQ(dated, SavedPageIndex_FindNewest(&index, url, 0));
    EXPECT_NE(first, 0);
    EXPECT_EQ(0, SavedPageIndex_FindNewest(&index, Intern("http://none/"), 1));
}

TEST_F(SavedPageIndexTest, DroppedFileKeepsEntriesButLeavesTheHeads)
{
    Fill();
    Atom one = Intern("/kept/one.mht");
    // With 0 the entries stay and are only marked KEPT_DROPPED, so Next passes over the chain.
    SavedPageIndex_DropFile(&index, one, 0);
    int32_t group = 0, entry = 0;
    ASSERT_TRUE(SavedPageIndex_Next(&index, 0, &group, &entry));
    int32_t two = entry;
    EXPECT_EQ(Intern("/kept/two.mht"), Get(two).file);
    EXPECT_FALSE(SavedPageIndex_Next(&index, two, &group, &entry));
    // With 1 as its last argument FindNewest also returns dropped entries.
    int32_t css = SavedPageIndex_FindNewest(&index, Intern("http://a.example/style.css"), 1);
    ASSERT_NE(0, css);
    EXPECT_TRUE(Get(css).flags & KEPT_DROPPED);
    // Changes the check value of entries already stored for the file.
    SavedPageIndex_SetMark(&index, Intern("/kept/two.mht"), 99);
    EXPECT_EQ(99u, Get(two).check);
    // A second drop with 1 also removes entries that were dropped earlier but kept.
    SavedPageIndex_DropFile(&index, one, 1);
    EXPECT_EQ(0, SavedPageIndex_FindNewest(&index, Intern("http://a.example/style.css"), 1));
    EXPECT_EQ(0, SavedPageIndex_FindGroup(&index, Intern("http://a.example/"))) << "empty groups go";
}

TEST_F(SavedPageIndexTest, MarksClearAndNewEntriesAreMarked)
{
    // In this mode Put adds KEPT_NEW by itself; the copy below does not ask for it.
    index.mode = KEPT_MODE_MARK_NEW;
    int32_t entry = Put({"http://a.example/", "/f", 1, 0, 10, {}, 0x30 | KEPT_STORED_AGAIN | KEPT_INCOMPLETE});
    EXPECT_EQ((uint32_t)(KEPT_NEW | KEPT_STORED_AGAIN | 0x30 | KEPT_INCOMPLETE), Get(entry).flags);
    SavedPageIndex_ClearMarks(&index);
    // Clearing 0xFF2 takes away 0x30 and KEPT_NEW, while the two other flags lie outside that mask
    // and stay.
    EXPECT_EQ((uint32_t)(KEPT_INCOMPLETE | KEPT_STORED_AGAIN), Get(entry).flags) << "the marks are 0xFF2";
}

// Alias copies: a kind-1 alias of the chain's head stands for it; the head
// of other aliases decides through the newer links.
TEST_F(SavedPageIndexTest, SupersededAliasesFollowTheirChain)
{
    struct Case {
        std::vector<uint32_t> flags;   // the chain, oldest first
        int asked;                     // position asked
        int superseded;
        int head;
    };
    // The fourth and fifth rows differ only in the KEPT_ALIAS_PART at the end, and that alone
    // turns the answer for position 1 from 0 to 1.
    const Case cases[] = {
        {{0}, 0, 0, 1},
        {{0, KEPT_ALIAS_PART}, 1, 1, 1},                    // alias of the head
        {{0, 0, KEPT_ALIAS_PART}, 2, 0, 0},                 // alias of a later copy
        {{0, 0, KEPT_ALIAS_OTHER, KEPT_ALIAS_PART}, 1, 1, 0},
        {{0, 0, KEPT_ALIAS_OTHER}, 1, 0, 0},
        {{0, KEPT_ALIAS_OTHER}, 1, 0, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::vector<Copy> copies;
        // File and URLs carry the case number, so chains of earlier cases, which stay in the
        // index, cannot join this one. Copy i covers bytes 10i to 10i + 10.
        for (size_t i = 0; i < c.flags.size(); i++)
            copies.push_back({"http://x/" + std::to_string(n) + "/" + std::to_string(i), "/file" + std::to_string(n), 1,
                              (int32_t)i * 10, (int32_t)i * 10 + 10, {}, c.flags[i]});
        std::vector<int32_t> ids = Chain(copies);
        // Preset to a value no case expects, so an output left unwritten fails the check.
        int head = -1;
        EXPECT_EQ(c.superseded, SavedPageIndex_IsSuperseded(&index, ids[(size_t)c.asked], &head)) << "case " << n;
        EXPECT_EQ(c.head, head) << "case " << n;
        n++;
    }
}

TEST_F(SavedPageIndexTest, CachingFactsFromAnEntry)
{
    int32_t entry = Put({"http://a.example/", "/f", 1, 0, 10, {20000, 4}, KEPT_EXPIRES | KEPT_INCOMPLETE | KEPT_NO_STORE | KEPT_STORED_AGAIN,
                         "\"t\"", "", {20001, 0}});
    CacheControlInfo info;
    ASSERT_EQ(0, SavedPageIndex_GetCacheControl(&index, entry, 1, &info));
    EXPECT_EQ(16u | 32u | 4u, info.flags);
    // The expiry comes out as a kind together with a date, and the entry's own date as the time.
    EXPECT_EQ(EXPIRY_DATE, info.expiry_kind);
    EXPECT_EQ(20001, info.expiry.days);
    EXPECT_EQ(20000, info.time.days);
    EXPECT_EQ("\"t\"", Text(info.etag));
    EXPECT_NE(Get(entry).etag, info.etag) << "copied";
    // The info owns its copy of the text, so it has to be cleared here, apart from the index's own
    // release.
    CacheControl_Clear(&info);
}

// Hostile images: every length is checked against the bytes given.
TEST_F(SavedPageIndexTest, MalformedImagesAreRefused)
{
    // Takes the bytes in the machine's own order, so the images match the format only where both
    // orders agree.
    auto word = [](uint32_t v) { return std::string((const char *)&v, 4); };
    std::string marker = word(KEPT_IMAGE_MARKER);
    std::string head = marker + word(2) + "/f";
    std::string url = "http://a/";
    // Builds a record from claimed lengths that need not be true. The fixed part is four length
    // words, flags, check value and seven more words: 13 words, or 52 bytes, with the URL after
    // the lengths.
    auto record = [&](uint32_t r, uint32_t u, uint32_t t1, uint32_t t2, uint32_t flags, uint32_t check) {
        std::string s = word(r) + word(u) + word(t1) + word(t2) + url.substr(0, std::min<size_t>(u, url.size())) +
                        word(flags) + word(check);
        for (int i = 0; i < 7; i++)
            s += word(0);
        // At most 64 bytes of text are really added, so a case can claim huge lengths with a small
        // image. The expiry words are added without changing r, which the expiry case uses.
        return s + std::string(std::min<uint64_t>((uint64_t)t1 + t2, 64), 'x') + ((flags & KEPT_EXPIRES) ? word(0) + word(0) : "");
    };
    uint32_t ok = 52 + (uint32_t)url.size();
    struct Case {
        const char *what;
        std::string image;
        int64_t result;
    };
    // -1 is a refusal and a positive result the bytes taken. The whole image takes 10 + 61 + 4 =
    // 75. In the case of huge texts, a signed 32-bit sum of the two lengths would wrap to -2 and
    // seem to fit into 61. In the waiting case only the 10 bytes of the head are taken.
    const Case cases[] = {
        {"whole", head + record(ok, 9, 0, 0, 0, 1) + word(0), (int64_t)(head.size() + ok + 4)},
        {"name length 0", marker + word(0), -1},
        {"negative name length", marker + word(0x80000000u) + "xxxx", -1},
        {"NUL in the file name", marker + word(3) + std::string("a\0b", 3) + word(0), -1},
        {"record length below its fields", head + record(ok - 1, 9, 0, 0, 0, 1) + word(0), -1},
        {"expiry beyond the record length", head + record(ok, 9, 0, 0, KEPT_EXPIRES, 1) + word(0), -1},
        {"negative record length", head + word(0xFFFFFFF0u) + std::string(60, '\0'), -1},
        {"record length below huge texts", head + record(ok, 9, 0x7FFFFFFF, 0x7FFFFFFF, 0, 1), -1},
        {"huge record length waits for more", head + record(0x7FFFFFFF, 9, 0, 0, 0, 1), (int64_t)head.size()},
        {"check value differs in the block", head + record(ok, 9, 0, 0, 0, 1) + record(ok, 9, 0, 0, 0, 2) + word(0), -1},
        {"older form, negative URL length", word(2) + "/f" + word(0xFFFFFFFFu) + std::string(30, '\0'), -1},
    };
    for (const Case &c : cases) {
        SavedPageIndex_Clear(&index);
        SavedPageIndexCursor cursor{};
        cursor.index = &index;
        int64_t n = SavedPageIndex_Read(&index, &cursor, c.image.data(), (int64_t)c.image.size());
        // Called after refused images too, so that what the cursor still holds is released.
        SavedPageIndex_EndRead(&cursor);
        EXPECT_EQ(c.result, n) << c.what;
    }
}

// A text that holds a NUL is kept up to it; the entry writes again.
TEST_F(SavedPageIndexTest, TextWithANulWritesUpToIt)
{
    auto word = [](uint32_t v) { return std::string((const char *)&v, 4); };
    std::string url = "http://a/";
    // The record claims 52 + 9 + 3 = 64 bytes: a URL of 9, a first text of 3 and no second text.
    std::string record = word(52 + 9 + 3) + word(9) + word(3) + word(0) + url + word(0) + word(1);
    for (int i = 0; i < 7; i++)
        record += word(0);
    // The explicit length is needed, since the text starts with a NUL and would otherwise be built
    // empty.
    record += std::string("\0e\"", 3);
    std::string image = word(KEPT_IMAGE_MARKER) + word(2) + "/f" + record + word(0);
    ASSERT_EQ((int64_t)image.size(), Read(image, image.size()));
    std::string again = Image();
    EXPECT_EQ(image.size() - 3, again.size()) << "the text is empty up to its NUL";
}

TEST_F(SavedPageIndexTest, PrefixIsPutBeforeEveryFileName)
{
    Put({"http://a.example/", "one.mht", 3});
    std::string image = Image();
    SavedPageIndex_Clear(&index);
    SavedPageIndexCursor c{};
    c.index = &index;
    // The prefix belongs to the test: the reader uses it through the cursor, and it is freed only
    // after EndRead.
    c.prefix = HStr_Create("/home/kept/", 11);
    EXPECT_EQ((int64_t)image.size(), SavedPageIndex_Read(&index, &c, image.data(), (int64_t)image.size()));
    SavedPageIndex_EndRead(&c);
    Heap_FreeHandleAndBlock(c.prefix);
    EXPECT_EQ("/home/kept/one.mht", AtomText(Get(SavedPageIndex_FindNewest(&index, Intern("http://a.example/"), 1)).file));
}

TEST_F(SavedPageIndexTest, OutOfMemoryWhileReadingLeavesNothingBehind)
{
    Fill();
    std::string image = Image();
    std::string whole = Listing();
    // Fails the first allocation, then the second and so on, until a read finishes before reaching
    // the failure. That run must load everything, and it ends the loop.
    for (int64_t n = 1;; n++) {
        SavedPageIndex_Clear(&index);
        TestHost_FailHeapAllocAt(n);
        SavedPageIndexCursor c{};
        c.index = &index;
        int64_t result = SavedPageIndex_Read(&index, &c, image.data(), (int64_t)image.size());
        SavedPageIndex_EndRead(&c);
        // Asked before the failure is disarmed, because disarming would lose the answer. Disarming
        // must come before Listing, whose work is not meant to fail.
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        if (pending) {
            EXPECT_EQ((int64_t)image.size(), result);
            EXPECT_EQ(whole, Listing());
            EXPECT_GT(n, 1) << "the sweep failed some allocation";
            break;
        }
        // A positive result is allowed, since the reader may report the bytes it took before
        // memory ran out.
        EXPECT_TRUE(result == ST_NO_MEMORY || result > 0) << "allocation " << n << ": " << result;
    }
}

}  // namespace
