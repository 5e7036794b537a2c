// web_archive_test.cpp: the web archive writer and reader.
//
// Writer: the layouts byte for byte, the date line in several zones,
// Python's email parser on what was written, buffers of several sizes
// against one call and the measure. Reader: write then read, archives made
// by Python's email package (tests/data/web_archive/archive_oracle.py) read
// in pieces down to one byte and compared with Python's own reading, the
// edge cases of the format, long lines split across calls, cut and spoilt
// archives, memory failure, and the page part first (the start and type
// parameters, Python's reading of tests/data/part_viewer/make_archive.py).
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/markup/mime_message.h"
#include "engine/markup/web_archive.h"
#include "engine/net/header_values.h"
#include "engine/net/media_type.h"
#include "support/command_output.h"
#include "support/hex.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"
#include "support/web_archive_sets.h"

namespace {

// Expected texts add the dashes themselves: a delimiter line is two dashes and this string, and
// the closing one has two more dashes after it. Offsets of parts are found by searching for "--" +
// B.
const std::string B = WEB_ARCHIVE_BOUNDARY;
const std::string ORACLE = TestPaths_Data() + "/web_archive/archive_oracle.py";

// Takes the month as people count it and hands Date_FromFields a month from 0, so At(2026, 12,
// ...) passes 11. The expected texts treat the hour and minute as UTC: 09:12 here is written as
// 10:12 +0100 for Berlin.
DateTime At(int year, int month, int day, int hour, int minute)
{
    DateFields f = {year, month - 1, day, 0, 0, hour, minute, 0, 0};
    DateTime t{};
    EXPECT_EQ(1, Date_FromFields(&f, &t));
    return t;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Built on getline, so an empty item after the last separator is lost: "a\tb\t" gives two items,
// not three, and an empty text gives none. Callers that need a fixed number of fields have to
// allow for that.
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator))
        out.push_back(item);
    return out;
}

std::string Lower(std::string text)
{
    // The cast to uint8_t keeps bytes above 0x7f from reaching Char_Lower as negative numbers
    // where char is signed.
    for (char &c : text)
        c = (char)Char_Lower((uint8_t)c);
    return text;
}

// One leaf part as Python's email package reads it.
struct OraclePart {
    // A charset of "-" means the part names none. The body is held decoded: the oracle prints it
    // in hex, so tabs and line breaks inside it cannot upset the line format.
    std::string key, type, charset, encoding, body;
};

// Runs the oracle's "list" command and turns each output line of five tab-separated fields into
// one part, in the order printed.
std::vector<OraclePart> OracleList(const std::string &path)
{
    std::vector<OraclePart> parts;
    int status = -1;
    for (const std::string &line : PythonLines(ORACLE, {"list", path}, "", &status)) {
        // An empty body leaves nothing after the fourth tab, and Split drops that last empty
        // field. Such a line arrives with four fields and gets its empty body back here.
        std::vector<std::string> f = Split(line, '\t');
        if (f.size() == 4)
            f.push_back("");
        // A line with another number of fields is passed over without a message, so callers
        // compare the number of parts with what they expect.
        if (f.size() == 5)
            parts.push_back({f[0], f[1], f[2], f[3], BytesOfHex(f[4])});
    }
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(0, status) << "the oracle failed on " << path;
    return parts;
}

// Decoded text with CR LF made LF, for comparing the line-based rules of
// the text encodings with Python's decoding.
std::string TextForm(const std::string &text)
{
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc", and a CR as the
    // very last byte stays.
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// Fixture with one page set and the context whose callbacks it works with. The tests fill the set
// and write it, or read an archive into it, and use Reset to start again within one test.
class WebArchiveTest : public EngineTest {
protected:
    ArchiveContext context;
    SavedPageSet set;

    void SetUp() override
    {
        EngineTest::SetUp();
        // The context has to be ready before the set, because PageStore_Init is handed the address
        // of the context's callbacks.
        ASSERT_EQ(1, ArchiveContext_Init(&context));
        PageStore_Init(&set, &context.callbacks);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the set was given a pointer into the context, so it goes first
        // while the context still exists.
        PageStore_Free(&set);
        ArchiveContext_Free(&context);
        EngineTest::TearDown();
    }
    // A fresh set for the next round.
    void Reset()
    {
        // The set is freed and initialised anew on the same context. Tests that need a date on the
        // set assign it after this call, not before.
        PageStore_Free(&set);
        PageStore_Init(&set, &context.callbacks);
    }
    // ASSERT in a helper leaves only the helper. The failure is recorded, but the calling test
    // goes on with the set as it is.
    void Fill(const std::vector<ArchiveEntrySpec> &specs) { ASSERT_EQ(1, ArchiveSet_Fill(&set, specs)); }
    std::string WriteWhole()
    {
        // The status starts at a value that is not a success, so a write that never stores a
        // status fails the check below. The 1 MiB buffer is far larger than the archives written
        // here.
        int64_t status = -9;
        std::string out = ArchiveSet_Write(&set, 1 << 20, &status);
        EXPECT_EQ(0, status);
        return out;
    }
    // Reads into a fresh set; the result code.
    int64_t ReadInto(const std::string &archive, size_t piece)
    {
        Reset();
        return ArchiveSet_Read(&set, archive, piece);
    }
};

// The three entries of the layout test: every optional line, a 57-byte
// body with a "cid:" key, a 58-byte body with a "mid:" key.
std::vector<ArchiveEntrySpec> ThreeEntries()
{
    ArchiveEntrySpec page;
    page.type = MEDIA_TEXT_HTML;
    page.url = "http://example.com/";
    page.body = "<html>";
    page.charset = "utf-8";
    page.headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nETag: \"xyz\"\r\n"
                   "Last-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\n\r\n";
    // SAVED_INCOMPLETE becomes the empty Incomplete-Copy line. The other two flags and the
    // freshness below share one line, "no-cache,no-store,must-revalidate".
    page.flags = SAVED_NO_CACHE | SAVED_NO_STORE | SAVED_INCOMPLETE;
    page.freshness = SAVED_FRESH_REVALIDATE;
    page.date = At(2026, 12, 13, 9, 12);
    ArchiveEntrySpec image;
    image.type = MEDIA_PNG;
    image.url = "cid:img1@example.com";
    // 57 bytes are 19 groups of three and give 76 base64 characters, exactly one full line. The 58
    // bytes of the next entry leave one byte over, which becomes a second line, "QQ==".
    image.body = std::string(57, 'A');
    image.headers = "HTTP/1.1 200 OK\r\n\r\n";
    // This freshness goes with the expires date below and shows up as the part's Expires line, not
    // as a cache control line.
    image.freshness = SAVED_FRESH_EXPIRES;
    image.date = At(2026, 12, 13, 9, 12);
    image.expires = At(2026, 12, 20, 9, 12);
    // No type and no date are set: the part is written as text/plain and without a Date line. On
    // reading back it takes the archive's date.
    ArchiveEntrySpec text;
    text.url = "mid:m@x";
    text.body = std::string(58, 'A');
    text.charset = "utf-8";  // text/plain without a header block
    return {page, image, text};
}

// What the writer must give for ThreeEntries in UTC, once the test has also set the set's date to
// 13 December 2026 09:12 and added the index.html alias; neither comes from ThreeEntries. Charset
// names are written in capitals although the entries say "utf-8". The page's own Content-Type
// header is not repeated among the X-HTTP lines, as the part's Content-Type line already tells it.
const char *const kThreeEntriesArchive =
    "Mime-Version: 1.0\r\n"
    "Date: Sun, 13 Dec 2026 09:12:00 +0000\r\n"
    "Content-Type: multipart/related; \r\n"
    "\tboundary=\"---------------------------=.3943144700513\";\r\n"
    "\ttype=\"text/html\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "-----------------------------=.3943144700513\r\n"
    "Content-Type: text/html;\r\n"
    "\tcharset=\"UTF-8\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Location: http://example.com/\r\n"
    "Content-Alias: http://example.com/index.html\r\n"
    "Date: Sun, 13 Dec 2026 09:12:00 +0000\r\n"
    "Incomplete-Copy: \r\n"
    "X-HTTP-Status-Line: HTTP/1.1 200 OK\r\n"
    "X-HTTP-ETag: \"xyz\"\r\n"
    "X-HTTP-Last-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\n"
    "X-HTTP-Cache-Control: no-cache,no-store,must-revalidate\r\n"
    "\r\n"
    "PGh0bWw+\r\n"
    "-----------------------------=.3943144700513\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-ID: img1@example.com\r\n"
    "Date: Sun, 13 Dec 2026 09:12:00 +0000\r\n"
    "Expires: Sun, 20 Dec 2026 09:12:00 +0000\r\n"
    "X-HTTP-Status-Line: HTTP/1.1 200 OK\r\n"
    "\r\n"
    "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\r\n"
    "-----------------------------=.3943144700513\r\n"
    "Content-Type: text/plain;\r\n"
    "\tcharset=\"UTF-8\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Message-ID: m@x\r\n"
    "\r\n"
    "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\r\n"
    "QQ==\r\n"
    "-----------------------------=.3943144700513--\r\n";

// ---------------------------------------------------------------- writer

TEST_F(WebArchiveTest, WritesTheLayoutsByteForByte)
{
    // No entry: the Mime-Version line alone.
    Fill({});
    EXPECT_EQ("Mime-Version: 1.0\r\n", WriteWhole());
    EXPECT_EQ(0, WebArchive_Write(&set, (char *)"x", 1)) << "a call after the end returns 0";

    // One entry: its part follows the Mime-Version line directly.
    Reset();
    ArchiveEntrySpec one;
    one.type = MEDIA_TEXT_HTML;
    one.url = "http://a.example/";
    one.body = "abc";
    set.date = At(2026, 12, 13, 9, 12);  // no Date line for one part
    Fill({one});
    // A lone part has no multipart header, no boundary and no closing line: its headers continue
    // the archive's own. "abc" becomes "YWJj".
    EXPECT_EQ("Mime-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Location: http://a.example/\r\n\r\nYWJj\r\n",
              WriteWhole());

    // Several entries, with every optional header line.
    Reset();
    set.date = At(2026, 12, 13, 9, 12);
    Fill(ThreeEntries());
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://example.com/", "http://example.com/index.html", SAVED_ALIAS_PART));
    EXPECT_EQ(kThreeEntriesArchive, WriteWhole());
}

// Each case writes the same entry twice, because a single entry would be written without boundary
// lines and the pattern below needs one on both sides of the part.
TEST_F(WebArchiveTest, WritesTypeNamesAndEmptyBodies)
{
    struct Case {
        int32_t type;
        const char *charset;
        const char *content_type;
    } cases[] = {
        {MEDIA_ANY, nullptr, "text/plain"},              // "*/*" is written as text/plain
        {-1, nullptr, "text/plain"},                     // no name
        {5000, nullptr, "text/plain"},
        {MEDIA_PNG, "utf-8", "image/png"},               // a charset only for text types
        {MEDIA_CSS, "iso-8859-1", "text/css;\r\n\tcharset=\"ISO-8859-1\""},
    };
    for (const Case &c : cases) {
        Reset();
        ArchiveEntrySpec spec;
        spec.type = c.type;
        spec.url = "http://x/";
        // Assigning a null pointer to a std::string is undefined, so cases without a charset leave
        // the field as it was made.
        if (c.charset)
            spec.charset = c.charset;
        Fill({spec, spec});
        std::string out = WriteWhole();
        // The pattern runs from the end of one delimiter line to the start of the next. It
        // therefore also proves that an empty body adds no line at all: the blank line after the
        // headers is followed directly by the boundary.
        std::string expect = "-" + B + "\r\nContent-Type: " + c.content_type +
                             "\r\nContent-Transfer-Encoding: base64\r\nContent-Location: http://x/\r\n\r\n--" + B;
        EXPECT_NE(std::string::npos, out.find(expect)) << c.content_type << "\n" << out;
        EXPECT_EQ(std::string::npos, out.find("X-HTTP")) << "no header block, no stored headers";
    }
}

// The offset must be the one in force at the written date, not the present one: Berlin gets +0100
// in December and +0200 in July for the same 09:12 UTC. New York shows the day changing too, as
// 02:05 on Sunday less five hours is 21:05 on Saturday, and Kolkata an offset with half an hour.
TEST_F(WebArchiveTest, WritesDatesWithTheZoneOffsetOfTheirInstant)
{
    struct Case {
        const char *zone;
        DateTime date;
        const char *line;
    } cases[] = {
        {"UTC", At(2026, 12, 13, 9, 12), "Date: Sun, 13 Dec 2026 09:12:00 +0000\r\n"},
        {"Europe/Berlin", At(2026, 12, 13, 9, 12), "Date: Sun, 13 Dec 2026 10:12:00 +0100\r\n"},
        {"Europe/Berlin", At(2026, 7, 13, 9, 12), "Date: Mon, 13 Jul 2026 11:12:00 +0200\r\n"},
        {"America/New_York", At(2026, 12, 13, 2, 5), "Date: Sat, 12 Dec 2026 21:05:00 -0500\r\n"},
        {"Asia/Kolkata", At(2026, 12, 13, 9, 12), "Date: Sun, 13 Dec 2026 14:42:00 +0530\r\n"},
    };
    for (const Case &c : cases) {
        TestHost_SetTimeZone(c.zone);
        Reset();
        set.date = c.date;
        // Two default entries, since an archive of one part carries no Date line for the set.
        Fill({ArchiveEntrySpec(), ArchiveEntrySpec()});
        std::string out = WriteWhole();
        // Position 0 means that the Date line must come directly after the Mime-Version line, not
        // merely somewhere in the output.
        EXPECT_EQ(0u, out.find(std::string("Mime-Version: 1.0\r\n") + c.line)) << c.zone << "\n" << out;
        // The written date reads back as the same instant.
        DateTime back{};
        // Six characters skip "Date: ", and the size less two given to the parser leaves out the
        // closing CR LF.
        std::string value = std::string(c.line).substr(6);
        ASSERT_EQ(1, Date_Parse(value.data(), value.size() - 2, 2, &back)) << value;
        EXPECT_EQ(0, Date_DiffSeconds(&back, &c.date)) << c.zone;
    }
}

// Checks the writer against an independent reader: the set goes to a file, Python lists its parts,
// and key, type, charset, encoding and body must match what the set was filled with, in the same
// order.
TEST_F(WebArchiveTest, PythonReadsEveryWrittenPart)
{
    set.date = At(2026, 12, 13, 9, 12);
    std::vector<ArchiveEntrySpec> specs = ThreeEntries();
    ArchiveEntrySpec binary;
    binary.type = MEDIA_OCTET_STREAM;
    binary.url = "http://example.com/data";
    // Seven is odd, so 256 successive values of i give each byte value once, and i / 256 shifts
    // the pattern by one for each further block. The 10,000 bytes make 175 full base64 lines of 57
    // bytes and a rest of 25, which needs padding.
    for (int i = 0; i < 10000; i++)
        binary.body += (char)(i * 7 + i / 256);
    specs.push_back(binary);
    ArchiveEntrySpec empty;
    empty.url = "http://example.com/empty";
    specs.push_back(empty);
    Fill(specs);
    std::string path = TestHost_TempDir() + "/written.mht";
    WriteFile(path, WriteWhole());
    std::vector<OraclePart> parts = OracleList(path);
    ASSERT_EQ(specs.size(), parts.size());
    for (size_t i = 0; i < specs.size(); i++) {
        std::string key = specs[i].url;
        if (key.rfind("cid:", 0) == 0)
            key = "cid:" + key.substr(4);
        else if (key.rfind("mid:", 0) == 0)
            key = "mid:" + key.substr(4);
        EXPECT_EQ(key, parts[i].key);
        EXPECT_EQ(MediaTypes_BuiltinName(specs[i].type), parts[i].type);
        // A charset is expected for text types only; elsewhere the oracle's "-" must appear. Both
        // sides are lowered before comparing, because the writer puts the name in capitals.
        bool text = specs[i].type == MEDIA_TEXT_HTML || specs[i].type == MEDIA_TEXT_PLAIN;
        EXPECT_EQ(text && !specs[i].charset.empty() ? Lower(specs[i].charset) : "-", Lower(parts[i].charset));
        EXPECT_EQ("base64", parts[i].encoding);
        // Digests stand in for the bodies, so a mismatch in the 10,000-byte part prints two short
        // strings.
        EXPECT_EQ(ArchiveSet_Sha256(specs[i].body), ArchiveSet_Sha256(parts[i].body)) << key;
    }
}

TEST_F(WebArchiveTest, AnyBufferSizeWritesTheSameBytesAsTheMeasure)
{
    set.date = At(2026, 12, 13, 9, 12);
    std::vector<ArchiveEntrySpec> specs = ThreeEntries();
    // Sizes around the 57 bytes that fill a base64 line: none, one, one short of a line, exactly
    // one, one over, exactly two, and many lines with a rest (1000 is 17 lines and 31 bytes).
    for (int n : {0, 1, 56, 57, 58, 114, 1000}) {
        ArchiveEntrySpec spec;
        spec.url = "http://example.com/" + std::to_string(n);
        spec.body = std::string((size_t)n, (char)('a' + n % 26));
        specs.push_back(spec);
    }
    // The explicit length of 4 keeps the leading NUL, which would otherwise end the literal at
    // once. The measure and the written bytes have to agree for such a key as well.
    specs.back().url += std::string("\0nul", 4);  // a key read from a hostile archive
    Fill(specs);
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://example.com/", "http://example.com/index.html", SAVED_ALIAS_PART));
    // A null buffer asks for the size of the whole archive. The write that follows starts at the
    // beginning without state being put back, so measuring must not move the writing position.
    int64_t measure = WebArchive_Write(&set, nullptr, 0);
    std::string whole = WriteWhole();
    EXPECT_EQ((int64_t)whole.size(), measure);
    // 78 is the smallest size that works: 76 base64 characters and CR LF.
    for (size_t size : {78, 79, 100, 4096}) {
        // State 0 puts the writer back to the start, so the same filled set can be written again
        // for each buffer size.
        set.state = 0;
        int64_t status = -9;
        std::string out = ArchiveSet_Write(&set, size, &status);
        EXPECT_EQ(0, status) << size;
        EXPECT_EQ(whole, out) << "buffer of " << size;
    }
    // Fewer than 78 bytes cannot take a body line: the call fails.
    set.state = 0;
    // Starts as a success, so the -1 expected below can only come from the write.
    int64_t status = 0;
    ArchiveSet_Write(&set, 77, &status);
    EXPECT_EQ(-1, status);
    // A writing state the writer never set fails too, writing nothing,
    // rather than answering "complete"; a finished write stays complete.
    char buffer[100] = {};
    // The buffer has 100 bytes, more than the 78 needed, so the failure must come from the unknown
    // state and not from the size. Its first byte is still 0 afterwards because nothing may be
    // written.
    set.state = 42;
    EXPECT_EQ(-1, WebArchive_Write(&set, buffer, sizeof buffer));
    EXPECT_EQ(0, buffer[0]);
    set.state = 0;
    ArchiveSet_Write(&set, 4096, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, WebArchive_Write(&set, buffer, sizeof buffer));
}

TEST_F(WebArchiveTest, TellsEachPartAndAliasAsItIsWritten)
{
    // A lambda without captures can still use a static local, and through this pointer the
    // callbacks add to the test's own list. It is pointed at a fresh list each time the test runs.
    static std::vector<std::string> *events;
    std::vector<std::string> seen;
    events = &seen;
    // A null entry reports the end of the archive. For a part, entry_first and entry_last on the
    // set are its byte offsets in the whole archive, although the buffer below holds only 100
    // bytes at a time.
    set.entry_done = [](SavedPageSet *s, SavedPageEntry *e) {
        events->push_back(e ? ArchiveSet_Text(e->url) + " " + std::to_string(s->entry_first) + "-" +
                                  std::to_string(s->entry_last)
                            : "end");
    };
    // An alias is told right after the entry it belongs to. The exact comparison at the end also
    // proves that adding the alias to the set raises no event of its own; only writing it does.
    set.alias_added = [](SavedPageSet *, Atom url, Atom alias, int32_t kind) {
        events->push_back("alias " + ArchiveSet_Text(url) + " " + ArchiveSet_Text(alias) + " " + std::to_string(kind));
        return 0;
    };
    set.date = At(2026, 12, 13, 9, 12);
    Fill(ThreeEntries());
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://example.com/", "http://example.com/index.html", SAVED_ALIAS_PART));
    std::string out = ArchiveSet_Write(&set, 100);
    std::string archive = kThreeEntriesArchive;
    // A part's range starts at its first header line, after the delimiter line, and ends at the
    // first dash of the next delimiter. For the last part that is the closing one, which begins
    // with the same characters.
    auto range = [&](const std::string &first_line, const std::string &next) {
        size_t start = archive.find(first_line);
        return std::to_string(start) + "-" + std::to_string(archive.find(next, start));
    };
    std::vector<std::string> expect = {
        "http://example.com/ " + range("Content-Type: text/html", "--" + B),
        "alias http://example.com/ http://example.com/index.html 1",
        "cid:img1@example.com " + range("Content-Type: image/png", "--" + B),
        "mid:m@x " + range("Content-Type: text/plain", "--" + B),
        "end",
    };
    EXPECT_EQ(expect, seen);
}

// ---------------------------------------------------------------- reader

TEST_F(WebArchiveTest, ReadsBackWhatItWrote)
{
    // Kept in a variable because ReadInto resets the set, while the third entry, written without a
    // Date line, must take this date from the archive's header.
    const DateTime archive_date = At(2026, 12, 13, 9, 12);
    set.date = archive_date;
    std::vector<ArchiveEntrySpec> specs = ThreeEntries();
    Fill(specs);
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://example.com/", "http://example.com/index.html", SAVED_ALIAS_PART));
    std::string archive = WriteWhole();
    // One call for everything, then pieces of 1, 5 and 77 bytes, so that header names, line ends
    // and base64 groups are cut at many different places.
    for (size_t piece : {archive.size(), (size_t)1, (size_t)5, (size_t)77}) {
        ASSERT_EQ(0, ReadInto(archive, piece)) << piece;
        ASSERT_EQ(3, set.entry_count);
        EXPECT_EQ(1, set.index_ready);
        EXPECT_EQ(3, set.filled);
        EXPECT_EQ(1, set.owns_data);
        for (int i = 0; i < 3; i++) {
            const SavedPageEntry *e = &set.entries[i];
            EXPECT_EQ(specs[i].type, e->type) << i;
            EXPECT_EQ(specs[i].url, ArchiveSet_Text(e->url));
            EXPECT_EQ((int32_t)specs[i].url.size(), e->url_length);
            EXPECT_EQ(specs[i].body, ArchiveSet_Body(e));
            EXPECT_EQ((int32_t)specs[i].body.size(), e->data_length);
            // The image has no charset, and the null pointer is compared as an empty text. The
            // other two come back as "UTF-8", the spelling in the archive, not the "utf-8" they
            // were filled with.
            EXPECT_EQ(std::string(i == 1 ? "" : "UTF-8"), e->charset ? e->charset : "");
            // The flags and the freshness are gathered again from the Incomplete-Copy,
            // X-HTTP-Cache-Control and Expires lines, so a change to how the writer words them
            // must be matched in the reader.
            EXPECT_EQ(specs[i].flags, e->stream_flags) << i;
            EXPECT_EQ(specs[i].freshness, e->freshness) << i;
            DateTime date = i == 2 ? archive_date : specs[i].date;  // no Date of its own: the archive's
            EXPECT_EQ(0, Date_DiffSeconds(&e->date, &date)) << i;
            if (specs[i].freshness == SAVED_FRESH_EXPIRES) {
                EXPECT_EQ(0, Date_DiffSeconds(&e->expires, &specs[i].expires));
            }
        }
        // The header blocks the reader builds.
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: text/html;charset=\"UTF-8\"\r\nETag: \"xyz\"\r\n"
                  "Last-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\n\r\n",
                  std::string((const char *)set.entries[0].headers->block));
        // The length covers the block up to its terminating NUL, with the blank line that ends it
        // included.
        EXPECT_EQ(set.entries[0].header_length, (int32_t)Str_Length((const char *)set.entries[0].headers->block));
        // This entry was saved without any header block, yet the reader makes one from the part's
        // Content-Type. It has no status line, because the archive held none.
        EXPECT_EQ("Content-Type: text/plain;charset=\"UTF-8\"\r\n\r\n",
                  std::string((const char *)set.entries[2].headers->block));
        EXPECT_EQ("alias\thttp://example.com/\thttp://example.com/index.html\t1\n",
                  ArchiveSet_List(&set).substr(ArchiveSet_List(&set).find("alias")));
    }
}

// Python is the reference twice over: it makes the archives and also says what their parts are.
// The archive is read in one call and compared with Python's list, then read in pieces and
// compared with the listing of that first read.
TEST_F(WebArchiveTest, ReadsPythonArchivesInPieces)
{
    std::string dir = TestHost_TempDir();
    int status = -1;
    ASSERT_EQ("", PythonOutput(ORACLE, {"make", dir}, "", &status));
    ASSERT_EQ(0, status);
    for (const char *name : {"base64", "qp_crlf", "qp_lf", "8bit", "binary", "nested", "alternative", "prefixed"}) {
        std::string path = dir + "/" + name + ".mht";
        std::string archive = ReadFile(path);
        ASSERT_FALSE(archive.empty()) << name;
        std::vector<OraclePart> parts = OracleList(path);
        ASSERT_FALSE(parts.empty()) << name;
        ASSERT_EQ(0, ReadInto(archive, archive.size())) << name;
        std::string whole = ArchiveSet_List(&set);
        ASSERT_EQ(parts.size(), (size_t)set.entry_count) << name;
        for (size_t i = 0; i < parts.size(); i++) {
            const SavedPageEntry *e = &set.entries[i];
            const OraclePart &p = parts[i];
            EXPECT_EQ(p.key, ArchiveSet_Text(e->url)) << name;
            // A negative type means the name is not among the built-in ones. In that case the test
            // checks that a lookup of Python's name finds nothing either, so a known type cannot
            // slip through as unknown.
            if (e->type >= 0) {
                EXPECT_EQ(p.type, MediaTypes_BuiltinName(e->type)) << name;
            } else {
                EXPECT_EQ(nullptr, MediaTypes_FindBuiltin(p.type.data(), (int32_t)p.type.size())) << name;
            }
            EXPECT_EQ(Lower(p.charset), Lower(e->charset ? e->charset : "-")) << name;
            std::string body = ArchiveSet_Body(e);
            bool text = p.type.rfind("text/", 0) == 0;
            // The text rules keep the break before the boundary, which
            // Python's reading leaves to the boundary.
            bool exact = p.encoding == "base64" || p.encoding == "binary" || (p.encoding == "8bit" && !text);
            // In the text case one line break is added to Python's body and CR LF is evened out on
            // both sides: Python's "a\r\nb" and the reader's "a\r\nb\r\n" both become "a\nb\n".
            // Hex keeps control bytes readable in a failure message.
            EXPECT_EQ(exact ? HexOf(p.body) : HexOf(TextForm(p.body) + "\n"), HexOf(exact ? body : TextForm(body)))
                << name << " " << p.key;
            // Looks at the body as read, since TextForm would have hidden a CR left before an LF.
            if (p.encoding == "8bit" && text) {
                EXPECT_EQ(std::string::npos, body.find('\r')) << "8bit text keeps LF line ends only";
            }
        }
        for (size_t piece : {1, 2, 3, 7, 64, 1000}) {
            ASSERT_EQ(0, ReadInto(archive, piece)) << name << " in pieces of " << piece;
            EXPECT_EQ(whole, ArchiveSet_List(&set)) << name << " in pieces of " << piece;
        }
    }
    // Binary bodies come through byte for byte, lone CR and LF and a last
    // CR LF of their own included.
    ASSERT_EQ(0, ReadInto(ReadFile(dir + "/binary.mht"), 3));
    std::string original = ReadFile(dir + "/binary.original");
    ASSERT_EQ(3, set.entry_count);
    EXPECT_EQ(HexOf(original), HexOf(ArchiveSet_Body(&set.entries[1])));
    EXPECT_EQ(HexOf(original), HexOf(ArchiveSet_Body(&set.entries[2])));
}

// Saved pages whose page part is not the first: the first entry is the
// part Python's email package takes as the root (the start parameter's
// Content-ID with or without angle brackets, a start naming no part, the
// type parameter's type), the other leaves follow in document order.
TEST_F(WebArchiveTest, ThePagePartComesFirst)
{
    const std::string maker = TestPaths_Data() + "/part_viewer/make_archive.py";
    std::string dir = TestHost_TempDir();
    // A part's key as the reader makes it: Content-Location, else "cid:" and the Content-ID.
    auto key_of = [](const std::vector<std::string> &f) {
        // Split drops an empty last field, so the list may be shorter than four; the size checks
        // keep the indexing in range. A part with neither name gives a bare "cid:".
        return f.size() > 1 && !f[1].empty() ? f[1] : "cid:" + (f.size() > 3 ? f[3] : std::string());
    };
    for (const char *kind : {"base64", "start", "start-bare", "start-unknown", "type"}) {
        std::string path = dir + "/" + kind + ".mht";
        int status = -1;
        ASSERT_EQ("", PythonOutput(maker, {"page", kind, path}, "", &status)) << kind;
        ASSERT_EQ(0, status) << kind;
        std::vector<std::string> root = Split(PythonOutput(maker, {"root", path}, "", &status), '\t');
        ASSERT_EQ(0, status) << kind;
        // Must hold before root[2] and root[3] are used below.
        ASSERT_EQ(4u, root.size()) << kind;
        // The root command's output ends in a line break, which would otherwise become part of the
        // Content-ID and of the expected key.
        root[3] = root[3].substr(0, root[3].find('\n'));
        std::vector<std::string> expected = {key_of(root)};
        // Expected order: the root part's key first, then the remaining leaves as the archive has
        // them, with the root left out where it is met again.
        for (const std::string &line : PythonLines(maker, {"list", path}, "", &status)) {
            std::string key = key_of(Split(line, '\t'));
            if (key != expected[0])
                expected.push_back(key);
        }
        ASSERT_EQ(0, status) << kind;
        std::string archive = ReadFile(path);
        for (size_t piece : {archive.size(), (size_t)5}) {
            ASSERT_EQ(0, ReadInto(archive, piece)) << kind;
            ASSERT_EQ(expected.size(), (size_t)set.entry_count) << kind;
            for (size_t i = 0; i < expected.size(); i++)
                EXPECT_EQ(expected[i], ArchiveSet_Text(set.entries[i].url)) << kind << " entry " << i;
            // A null name would be undefined behaviour in the comparison with a std::string below,
            // so the test stops here instead.
            ASSERT_NE(nullptr, MediaTypes_BuiltinName(set.entries[0].type)) << kind;
            EXPECT_EQ(root[0], MediaTypes_BuiltinName(set.entries[0].type)) << kind;
            std::string body = ArchiveSet_Body(&set.entries[0]);
            // The third field of the root line is a list of words separated by spaces, and each
            // has to occur in the body of the first entry.
            for (const std::string &word : Split(root[2], ' '))
                EXPECT_NE(std::string::npos, body.find(word)) << kind << ": " << word;
        }
    }
}

// Hand-made archives: the format's edge cases.
struct ReadCase {
    const char *name;
    std::string archive;
    int64_t result;
    std::string listing;  // ArchiveSet_List, checked when the read succeeds
};

std::string Part(const std::string &headers, const std::string &body)
{
    // The headers must end in CR LF, as the CR LF added here is the blank line after them. The
    // body has to bring its own line end, because the next delimiter is joined directly to it.
    return "--b\r\n" + headers + "\r\n" + body;
}

std::string Related(const std::string &parts, const std::string &type = "multipart/related")
{
    // The preamble belongs to the multipart itself and makes no entry as long as there are parts.
    // Without parts the root becomes the one entry and the preamble its body.
    return "Content-Type: " + type + "; boundary=b\r\n\r\npreamble\r\n" + parts + "--b--\r\n";
}

std::string Line(const std::string &key, const char *type, const std::string &body, const char *charset = "-")
{
    // One row as ArchiveSet_List prints it: key, type, charset or "-", body length and digest,
    // separated by tabs.
    return key + "\t" + type + "\t" + charset + "\t" + std::to_string(body.size()) + "\t" + ArchiveSet_Sha256(body) + "\n";
}

TEST_F(WebArchiveTest, ReadsTheEdgeCasesOfTheFormat)
{
    const std::string html = "Content-Type: text/html\r\n";
    // Keys in the listings come from Content-Location, then "cid:" or "mid:", then the part's
    // position counted from 0. Bodies without an encoding end in "\n" although the archive has CR
    // LF. In the uneven base64 case the lines join to "YWJjZGVmZw==", which is "abcdefg", so
    // groups must carry over line ends. An alias kind of 1 comes from Content-Alias, 0 from a
    // further identity of the same part.
    std::vector<ReadCase> cases = {
        {"alternative root: its text/html child",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n" +
             Part("Content-Type: text/plain\r\nContent-Location: http://x/p\r\n", "plain\r\n") +
             Part(html + "Content-Location: http://x/h\r\n", "<p>\r\n") + "--b--\r\n",
         0, Line("http://x/h", "text/html", "<p>\n")},
        {"mixed outside related: the outer one is the root, all leaves in order",
         "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/related; boundary=b\r\n\r\n" +
             Part(html + "Content-Location: http://x/1\r\n", "one\r\n") +
             Part(html + "Content-Location: http://x/2\r\n", "two\r\n") + "--b--\r\n--o\r\n" + html +
             "Content-Location: http://x/3\r\n\r\nthree\r\n--o--\r\n",
         0, Line("http://x/1", "text/html", "one\n") + Line("http://x/2", "text/html", "two\n") +
                Line("http://x/3", "text/html", "three\n")},
        {"a space before the colon fails", "Content-Type : text/html\r\n\r\nx\r\n", -1, ""},
        {"an underscore in a name fails", html + "X_Y: 1\r\n\r\nx\r\n", -1, ""},
        {"a continuation line first fails", " folded\r\n" + html + "\r\nx\r\n", -1, ""},
        {"a part without Content-Type fails", Related(Part("Content-Location: http://x/\r\n", "x\r\n")), -1, ""},
        {"a multipart without boundary fails", "Content-Type: multipart/related\r\n\r\nx\r\n", -1, ""},
        {"empty input fails", "", -1, ""},
        {"headers that never end fail", html, -1, ""},
        {"text after the closing boundary is ignored",
         Related(Part(html + "Content-Location: http://x/\r\n", "a\r\n")) + "Not-A-Header\r\n\x01garbage",
         0, Line("http://x/", "text/html", "a\n")},
        {"bracketed Content-IDs keep their brackets; indexes for parts without keys",
         Related(Part(html + "Content-ID: <a@b>\r\n", "a\r\n") + Part(html, "b\r\n") +
                 Part(html + "Message-ID:   <m@n>\r\n", "c\r\n")),
         0, Line("cid:<a@b>", "text/html", "a\n") + Line("1", "text/html", "b\n") + Line("mid:<m@n>", "text/html", "c\n")},
        {"location, content id and message id: two identities",
         Related(Part(html + "Content-Location: http://x/\r\nContent-ID: <c@x>\r\nMessage-ID: <m@x>\r\n"
                      "Content-Alias: http://x/alias\r\n", "a\r\n")),
         0, Line("http://x/", "text/html", "a\n") + "alias\thttp://x/\thttp://x/alias\t1\n" +
                "alias\thttp://x/\tcid:<c@x>\t0\nalias\thttp://x/\tmid:<m@x>\t0\n"},
        {"folded headers, comments and quoted parameters",
         "Content-Type: (the type) text/html;\r\n\tcharset = \"iso-8859-1\" (latin)\r\n"
         "Content-Location: (where)\r\n http://x/f\r\n\r\nbody\r\n",
         0, Line("http://x/f", "text/html", "body\n", "ISO-8859-1")},
        {"single part: the end of input ends it, a last line without its break kept",
         html + "Content-Transfer-Encoding: base64\r\nContent-Location: http://x/\r\n\r\nYWJj\r\nZGVm", 0,
         Line("http://x/", "text/html", "abcdef")},
        {"base64 lines that are no multiple of four",
         html + "Content-Transfer-Encoding: base64\r\n\r\nYW\r\nJjZ\r\nGVmZw\r\n=\r\n=\r\n", 0,
         Line("0", "text/html", "abcdefg")},
        {"an unknown encoding keeps nothing: an empty body",
         Related(Part(html + "Content-Transfer-Encoding: x-uuencode\r\n", "data\r\n")), 0,
         Line("0", "text/html", "")},
        {"an unclosed multipart is ended by the input",
         "Content-Type: multipart/related; boundary=b\r\n\r\n" + Part(html + "Content-Location: http://x/\r\n", "a\r\n"),
         0, Line("http://x/", "text/html", "a\n")},
        // Degenerate archives: a multipart without parts is its root
        // alone (its preamble as body); a part with no header lines, and
        // a boundary where a part's header lines stand, fail.
        {"a multipart without parts is the root alone",
         "Content-Type: multipart/related; boundary=b\r\n\r\npreamble\r\n--b--\r\n", 0,
         Line("0", "multipart/related", "preamble\n")},
        {"a multipart without parts or preamble", "Content-Type: multipart/related; boundary=b\r\n\r\n--b--\r\n", 0,
         Line("0", "multipart/related", "")},
        {"a part with no header lines fails", Related("--b\r\n\r\nbody\r\n"), -1, ""},
        {"a boundary inside a part's header lines fails",
         Related("--b\r\n" + html + "--b\r\n" + html + "\r\nx\r\n"), -1, ""},
        {"a boundary inside a folded header fails",
         Related("--b\r\nContent-Type: text/html;\r\n--b\r\n" + html + "\r\nx\r\n"), -1, ""},
        {"the closing boundary inside a part's header lines fails", Related("--b\r\n" + html + "--b--\r\n"), -1, ""},
        {"octet-stream bodies are sniffed",
         Related(Part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n",
                      "R0lGODlhAQABAAAAACw=\r\n")),
         0, Line("0", "image/gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00,", 14))},
    };
    for (const ReadCase &c : cases) {
        // The added one keeps the piece size above zero for the case with empty input and still
        // passes the whole archive in one call.
        for (size_t piece : {c.archive.size() + 1, (size_t)1, (size_t)4}) {
            int64_t result = ReadInto(c.archive, piece);
            EXPECT_EQ(c.result, result) << c.name;
            // Failing cases have no listing to compare; what a failed read leaves in the set is
            // not checked.
            if (c.result == 0 && result == 0) {
                EXPECT_EQ(c.listing, ArchiveSet_List(&set)) << c.name;
            }
        }
    }
}

TEST_F(WebArchiveTest, AnswersCallsOutsideARead)
{
    EXPECT_EQ(-1, WebArchive_Read(&set, nullptr, 5)) << "a null byte pointer";
    Reset();
    set.reading = 3;
    EXPECT_EQ(-2, WebArchive_Read(&set, "x", 1)) << "a set busy in another reading state";
    // Puts the set back to idle before it is used for a real read.
    set.reading = 0;
    std::string archive = Related(Part("Content-Type: text/html\r\n", "a\r\n"));
    ASSERT_EQ(0, ReadInto(archive, archive.size()));
    EXPECT_EQ(0, WebArchive_Read(&set, "more", 4)) << "a finished read takes nothing more";
    EXPECT_EQ(1, set.entry_count);
    // A finished read leaves the set idle with its message released, and the extra call above must
    // not start a new one.
    EXPECT_EQ(0, set.reading);
    EXPECT_EQ(nullptr, set.message);
}

TEST_F(WebArchiveTest, TellsEachPartAsItIsRead)
{
    static std::vector<std::string> *events;
    std::vector<std::string> seen;
    events = &seen;
    std::string archive = Related(Part("Content-Type: text/html\r\nContent-Location: http://x/\r\n", "a\r\n") +
                                  Part("Content-Type: text/css\r\nContent-ID: <c>\r\n", "b\r\n"));
    set.entry_done = [](SavedPageSet *s, SavedPageEntry *e) {
        events->push_back(e ? ArchiveSet_Text(e->url) + " " + std::to_string(s->entry_first) + "-" +
                                  std::to_string(s->entry_last) + " " + std::to_string(e->data_length)
                            : "end");
    };
    // Calls ArchiveSet_Read directly, because ReadInto would first free and initialise anew the
    // set that was just given its callback.
    ASSERT_EQ(0, ArchiveSet_Read(&set, archive, 3));
    size_t first = archive.find("Content-Type: text/html"), second = archive.find("Content-Type: text/css");
    // The root multipart is told as a part of its own with an empty key, though it gets no entry
    // in the finished set. Lengths count the stored body, where CR LF has become LF: "a\r\n" gives
    // 2.
    std::vector<std::string> expect = {
        " 0-" + std::to_string(archive.find("--b")) + " 9",  // the root multipart ("preamble\n") at its first boundary
        "http://x/ " + std::to_string(first) + "-" + std::to_string(archive.find("--b", first)) + " 2",
        "cid:<c> " + std::to_string(second) + "-" + std::to_string(archive.find("--b", second)) + " 2",
        "end",
    };
    EXPECT_EQ(expect, seen);
}

// Lines longer than any fixed buffer, split across calls.
TEST_F(WebArchiveTest, ReadsLongLinesSplitAcrossCalls)
{
    // 5,019 characters in one header line, so pieces of 100 bytes spread it over more than fifty
    // calls and the reader must gather it before using it.
    std::string location = "http://example.com/" + std::string(5000, 'p');
    ArchiveEntrySpec page;
    page.type = MEDIA_TEXT_HTML;
    page.url = location;
    page.body = "<p>";
    page.headers = "HTTP/1.1 200 OK\r\n\r\n";
    ArchiveEntrySpec other = page;
    other.url = "http://example.com/2";
    Fill({page, other});
    std::string archive = WriteWhole();
    for (size_t piece : {(size_t)1000, (size_t)100, (size_t)1, archive.size()}) {
        ASSERT_EQ(0, ReadInto(archive, piece)) << piece;
        ASSERT_EQ(2, set.entry_count);
        EXPECT_EQ(location, ArchiveSet_Text(set.entries[0].url));
    }
    // A binary part's line of 300,000 bytes arriving in 4 KB pieces.
    std::string big(300000, 'z');
    // In a binary part the CR LF before the delimiter belongs to the delimiter, so the body read
    // back must be exactly the 300,000 bytes without it.
    std::string binary = Related(Part("Content-Type: application/x-thing\r\nContent-Transfer-Encoding: binary\r\n",
                                      big + "\r\n"));
    ASSERT_EQ(0, ReadInto(binary, 4096));
    ASSERT_EQ(1, set.entry_count);
    EXPECT_EQ(big, ArchiveSet_Body(&set.entries[0]));
}

// Cut anywhere or spoilt byte by byte, an archive never breaks the reader.
TEST_F(WebArchiveTest, SurvivesCutAndSpoiltArchives)
{
    set.date = At(2026, 12, 13, 9, 12);
    Fill(ThreeEntries());
    std::string archive = WriteWhole();
    // Brings in what the written archive lacks: a multipart inside a multipart, quoted-printable
    // with an escape and a soft line break ("a=3D=" and "b" join to "a=b"), and a binary body with
    // a line break of its own.
    std::string nested = Related(Part("Content-Type: multipart/alternative; boundary=\"c\"\r\n",
                                      "\r\n--c\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                                      "\r\na=3D=\r\nb\r\n--c--\r\n") +
                                 Part("Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n", "x\r\ny\r\n"));
    for (const std::string &source : {archive, nested}) {
        // The last round cuts nothing, so the complete archive is read too. Both results are
        // allowed because some cuts still leave a readable archive; another code, such as the one
        // for memory, would be a failure.
        for (size_t cut = 0; cut <= source.size(); cut++) {
            int64_t result = ReadInto(source.substr(0, cut), 7);
            EXPECT_TRUE(result == 0 || result == -1) << cut;
        }
        for (size_t at = 0; at < source.size(); at++) {
            // 0x01 changes a byte to its neighbour, 0x20 swaps the case of a letter and turns CR
            // into a dash and a space into NUL, and 0xff turns an ASCII byte into one above 0x7f.
            for (uint8_t flip : {0x01, 0x20, 0xff}) {
                std::string spoilt = source;
                spoilt[at] = (char)(spoilt[at] ^ flip);
                int64_t result = ReadInto(spoilt, 13);
                EXPECT_TRUE(result == 0 || result == -1) << at;
            }
        }
    }
}

// What the reader counts: the call in which the archive completes answers
// the bytes it was given (trailing text included), later calls 0; a part
// without body lines reads back as the empty body it was written from,
// with length 0 (never -1, which marks a cleared entry).
TEST_F(WebArchiveTest, CountsTheBytesOfTheLastCallAndEmptyBodies)
{
    ArchiveEntrySpec page, empty;
    page.type = empty.type = MEDIA_TEXT_HTML;
    page.url = "http://x/page";
    page.body = "<p>";
    empty.url = "http://x/empty";
    Fill({page, empty, page});
    std::string archive = WriteWhole();
    std::string given = archive + "trailing text\r\n";
    for (size_t piece : {given.size(), (size_t)7}) {
        Reset();
        size_t at = 0;
        // Feeds the reader by hand, because the return value of each call matters here: as long as
        // the archive is not complete, a call must answer exactly the number of bytes it was
        // given.
        while (!set.index_ready && at < given.size()) {
            size_t n = std::min(piece, given.size() - at);
            ASSERT_EQ((int64_t)n, WebArchive_Read(&set, given.data() + at, (int64_t)n)) << at;
            at += n;
        }
        EXPECT_EQ(1, set.index_ready);
        // The end of the archive rounded up to whole pieces, but not beyond the input. An archive
        // of 500 bytes in pieces of 7 would be complete at 504; with the whole input as one piece
        // the result is the input's size.
        EXPECT_EQ(std::min(given.size(), (archive.size() + piece - 1) / piece * piece), at)
            << "complete in the call that brings the closing boundary";
        EXPECT_EQ(0, WebArchive_Read(&set, "more", 4));
        EXPECT_EQ(0, WebArchive_Read(&set, "", 0));
        ASSERT_EQ(3, set.entry_count);
        EXPECT_EQ(0, set.entries[1].data_length);
        EXPECT_EQ("", ArchiveSet_Body(&set.entries[1]));
        EXPECT_EQ(3, set.entries[2].data_length);
    }
    // Through the chunk operation the total is every byte taken.
    Reset();
    // PageStore_ReadChunk reaches the archive reader through this global pair of functions. It is
    // emptied again at the end of the test, so other tests do not find it set.
    PageStore_ArchiveFormat = PageStoreArchiveFormat{WebArchive_Write, WebArchive_Read};
    EXPECT_EQ((int64_t)given.size(), PageStore_ReadChunk(&set, PAGE_STORE_ARCHIVE, given.data(), (int64_t)given.size()));
    EXPECT_EQ((int64_t)given.size(), set.total);
    // A call with no bytes tells the set that the input is over: ended becomes 1 and the total
    // stays as it was.
    EXPECT_EQ(0, PageStore_ReadChunk(&set, PAGE_STORE_ARCHIVE, "", 0));
    EXPECT_EQ(1, set.ended);
    EXPECT_EQ((int64_t)given.size(), set.total);
    PageStore_ArchiveFormat = PageStoreArchiveFormat{};
}

TEST_F(WebArchiveTest, FailsCleanlyWhenMemoryRunsOut)
{
    set.date = At(2026, 12, 13, 9, 12);
    Fill(ThreeEntries());
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://example.com/", "http://example.com/index.html", SAVED_ALIAS_PART));
    std::string archive = WriteWhole();
    std::string listing;
    // An undisturbed read first, whose listing is what a read under the sweep must reproduce once
    // it succeeds.
    ASSERT_EQ(0, ReadInto(archive, 50));
    listing = ArchiveSet_List(&set);
    Reset();
    // The function given to the sweep returns false for a round that failed and true for one that
    // got through. Each round starts from a fresh set, because a failed read may have left part of
    // the archive behind.
    MemorySweep([&] {
        Reset();
        int64_t result = ArchiveSet_Read(&set, archive, 50);
        if (result != 0) {
            EXPECT_EQ(-6, result) << "a well-formed archive fails only for memory";
            return false;
        }
        EXPECT_EQ(listing, ArchiveSet_List(&set));
        return true;
    }, 1, false);
    Reset();
    set.date = At(2026, 12, 13, 9, 12);
    Fill(ThreeEntries());
    MemorySweep([&] {
        // A failed round may have stopped in the middle of the archive, so the writer is put back
        // to the start. The set itself is filled once, outside the sweep.
        set.state = 0;
        int64_t status = 0;
        std::string out = ArchiveSet_Write(&set, 4096, &status);
        if (status != 0)
            return false;
        // The alias was not added to this second set, so the output must be shorter than the first
        // archive by exactly the Content-Alias line and its CR LF.
        EXPECT_EQ(archive.size() - std::string("Content-Alias: http://example.com/index.html\r\n").size(), out.size());
        return true;
    }, 1, false);
}

}  // namespace
