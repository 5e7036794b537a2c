// cookie_file_test.cpp: cookie-file lines: the line format (expiry
// checked against glibc's strftime), the round trip, which cookies are
// written, bad lines that cost only themselves, reading without a clock,
// the cookie file on disk, and memory exhaustion.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/net/cookie_file.h"
#include "engine/net/host_net.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

constexpr int64_t NOW_S = 1772323200;   // 2026-03-01 00:00:00 UTC
constexpr int32_t NOW_DAYS = 20513;

std::string Text(HandleString s, int32_t n)
{
    return std::string((const char *)s->block, (size_t)n);
}

// What a cookie holds, as the file keeps it.
struct Fields {
    std::string domain, path;
    uint32_t flags;
    int64_t expiry_s;   // seconds since 1970
    std::string name, value;
    bool operator==(const Fields &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Fields &f)
{
    return os << f.domain << "|" << f.path << "|" << f.flags << "|" << f.expiry_s << "|" << f.name
              << "|" << f.value;
}

DateTime At(int64_t seconds, int32_t ms = 0)
{
    DateTime d{(int32_t)(seconds / 86400), (int32_t)(seconds % 86400) * 1000 + ms};
    return d;
}

// glibc's form of the expiry field.
std::string GlibcExpiry(int64_t seconds)
{
    time_t t = (time_t)seconds;
    struct tm tm;
    gmtime_r(&t, &tm);
    char buffer[64];
    size_t n = strftime(buffer, sizeof buffer, "%d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buffer, n);
}

class CookieFileTest : public EngineTest {
protected:
    CookieJar jar;

    void SetUp() override
    {
        EngineTest::SetUp();
        TestHost_SetUtcMs(NOW_S * 1000);
        Cookie_InitJar(&jar);
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        Cookie_ClearJar(&jar);
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }

    int Store(const Fields &f, int32_t ms = 0)
    {
        ParsedCookie p{};
        p.flags = f.flags;
        p.domain = {f.domain.data(), (int32_t)f.domain.size()};
        p.path = {f.path.data(), (int32_t)f.path.size()};
        p.name = {f.name.data(), (int32_t)f.name.size()};
        p.value = {f.value.data(), (int32_t)f.value.size()};
        p.expiry = At(f.expiry_s, ms);
        DateTime now = At(NOW_S);
        return Cookie_Store(&jar, &p, &now);
    }
    // Every line of the jar, joined, as the engine's cookie dump does.
    std::string Dump(const DateTime *now)
    {
        std::string out;
        for (Cookie *c = jar.first; c;) {
            HandleString line;
            EXPECT_EQ(0, Cookie_FormatLine(now, &c, &line));
            if (line) {
                out += (const char *)line->block;
                Heap_FreeHandleAndBlock(line);
            }
        }
        return out;
    }
    int Read(const std::string &text)
    {
        return Cookie_ReadFileLines(&jar, text.data(), (int32_t)text.size());
    }
    std::vector<Fields> Cookies()
    {
        std::vector<Fields> out;
        for (Cookie *c = jar.first; c; c = c->next)
            out.push_back(Fields{Text(c->domain, c->domain_length), Text(c->path, c->path_length),
                                 c->flags,
                                 (c->flags & COOKIE_HAS_EXPIRY)
                                     ? (int64_t)c->expiry.days * 86400 + c->expiry.ms / 1000
                                     : -1,
                                 Text(c->name, c->name_length), Text(c->value, c->value_length)});
        return out;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const Fields &f : Cookies())
            out.push_back(f.name);
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST_F(CookieFileTest, LineFormat)
{
    ASSERT_EQ(0, Store({"example.com", "/", 5, 1938766694, "n", "v"}, 999));
    EXPECT_EQ("example.com\t/\t5\t09 Jun 2031 10:18:14 GMT\tn\tv\n", Dump(nullptr));
}

TEST_F(CookieFileTest, LinesRoundTrip)
{
    const int64_t day = 86400;
    std::vector<Fields> cookies = {
        {"www.example.com", "/", 1, NOW_S + 1, "session_id", "abc123"},
        {".example.com", "/shop/", 1 | 2 | 4 | 8 | 16, NOW_S + 400 * day + 3599, "cart",
         "\"quoted value\" with = and ;"},
        {"example.org", "/a/b/", 1, NOW_S + 30 * day, "tab", "left\tright\t"},
        {"example.org", "/", 1 | 8, NOW_S + 7 * day, "", "lone"},
        {"example.org", "/x", 1 | 8, NOW_S + 7 * day, "empty", ""},
        {"xn--bcher-kva.example", "/\xc3\xa4/", 1, 253402300799, "utf8", "\xe2\x82\xac"},
    };
    for (const Fields &f : cookies)
        ASSERT_EQ(0, Store(f, 456));
    ASSERT_EQ(0, Store({"example.net", "/", 0, 0, "session", "1"}));
    DateTime now = At(NOW_S);
    std::string text = Dump(&now);

    // One line per persistent cookie, its expiry as glibc writes it.
    size_t lines = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(cookies.size(), lines);
    for (const Fields &f : cookies) {
        std::string field = std::string(1, '\t').append(GlibcExpiry(f.expiry_s)).append(1, '\t');
        EXPECT_NE(std::string::npos, text.find(field)) << f;
    }

    Cookie_ClearJar(&jar);
    EXPECT_EQ(1, Read(text));
    EXPECT_EQ(cookies, Cookies());
    EXPECT_EQ(text, Dump(&now));
}

TEST_F(CookieFileTest, OnlyLiveCookiesWithAnExpiryAreWritten)
{
    ASSERT_EQ(0, Store({"a.com", "/", 0, 0, "session", "1"}));
    ASSERT_EQ(0, Store({"a.com", "/", 1, NOW_S + 60, "soon", "1"}));
    ASSERT_EQ(0, Store({"a.com", "/", 1, NOW_S + 3600, "later", "1"}));
    DateTime now = At(NOW_S + 60);   // "soon" expires exactly now
    std::string text = Dump(&now);
    EXPECT_EQ(std::string::npos, text.find("session"));
    EXPECT_EQ(std::string::npos, text.find("soon"));
    EXPECT_NE(std::string::npos, text.find("later"));
    EXPECT_NE(std::string::npos, Dump(nullptr).find("soon"));   // no time: every expiry counts
}

TEST_F(CookieFileTest, BadLinesCostOnlyThemselves)
{
    const std::string date = "\t09 Jun 2031 10:18:14 GMT\t";
    struct Case {
        std::string text;
        int result;
        Strings names;
    } cases[] = {
        {"", 1, {}},
        {"a.com\t/\t1" + date + "a\t1", 1, {}},                       // no LF at all
        {"a.com\t/\t1" + date + "a\t1\na.com\t/\t1" + date + "b\t2", 1, {"a"}},   // last line cut
        {"a.com\t/\t1" + date + "a\t1\n"
         "a.com\t/\t1\tnot a date\tbad\t1\n"
         "a.com\t/\t1\t09 Foo 2031 10:18:14 GMT\tb\t1\n"
         "a.com\t/\t1" + date + "c\t1\n", 1, {"a", "c"}},
        {"a.com\t/\t1" + date + "a\t1\n"
         "a.com\t/\t1" + date + "fourtabs\n"
         "just text\n"
         "\n"
         "a.com\t/\tx1" + date + "flags\t1\n"
         "a.com\t/\t\t09 Jun 2031 10:18:14 GMT\tnoflags\t1\n"
         "a.com\t/\t1" + date + "cr\t1\r\n"
         "a.com\t/\t1" + date + "b\t1\n", 1, {"a", "b"}},
        // Lines whose expiry has passed are dropped, also one that expires
        // exactly now; a second later stays.
        {"a.com\t/\t1\t28 Feb 2026 23:59:59 GMT\told\t1\n"
         "a.com\t/\t1" + date + "new\t1\n", 1, {"new"}},
        {"a.com\t/\t1\t01 Mar 2026 00:00:00 GMT\tnow\t1\n"
         "a.com\t/\t1\t01 Mar 2026 00:00:01 GMT\tsecond\t1\n", 1, {"second"}},
    };
    for (Case &c : cases) {
        Cookie_ClearJar(&jar);
        EXPECT_EQ(c.result, Read(c.text)) << c.text;
        EXPECT_EQ(c.names, Names()) << c.text;
    }
}

TEST_F(CookieFileTest, PathsWithoutAPathAttributeAreCutToTheirDirectory)
{
    const std::string date = "\t09 Jun 2031 10:18:14 GMT\t";
    EXPECT_EQ(1, Read("a.com\t/x/y.html\t1" + date + "cut\t1\n"
                      "a.com\t/x/y.html\t9" + date + "kept\t1\n"
                      "a.com\tnoslash\t1" + date + "odd\t1\n"));
    std::vector<Fields> got = Cookies();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("/x/", got[0].path);
    EXPECT_EQ("/x/y.html", got[1].path);
    EXPECT_EQ("noslash", got[2].path);
}

TEST_F(CookieFileTest, LinesObeyTheJarsLimits)
{
    std::string text;
    for (int i = 0; i < 25; i++)
        text += "a.com\t/\t1\t09 Jun 2031 10:18:14 GMT\tc" + std::to_string(i) + "\t1\n";
    text += "a.com\t/\t1\t09 Jun 2031 10:18:14 GMT\tbig\t" + std::string(4096, 'v') + "\n";
    text += "b.com\t/\t1\t09 Jun 2031 10:18:14 GMT\tlast\t1\n";
    EXPECT_EQ(1, Read(text));
    Strings names = Names();
    ASSERT_EQ(21u, names.size());
    EXPECT_EQ("c5", names.front());   // c0 to c4 gave way to the newer ones
    EXPECT_EQ("last", names.back());  // the oversized line is skipped
}

// Reading without a clock: of two lines for one cookie the later expiry wins.
TEST_F(CookieFileTest, WithoutAClockTheLaterExpiryWins)
{
    TestHost_SetClockFails(1);
    const std::string early = "\t09 Jun 2031 10:18:14 GMT\t";
    const std::string late = "\t09 Jun 2032 10:18:14 GMT\t";
    EXPECT_EQ(1, Read("a.com\t/\t1" + late + "n\tlate\n" + "a.com\t/\t1" + early + "n\tearly\n"));
    ASSERT_EQ(1u, Cookies().size());
    EXPECT_EQ("late", Cookies()[0].value);

    Cookie_ClearJar(&jar);
    EXPECT_EQ(1, Read("a.com\t/\t1" + early + "n\tearly\n" + "a.com\t/\t1" + late + "n\tlate\n"));
    ASSERT_EQ(1u, Cookies().size());
    EXPECT_EQ("late", Cookies()[0].value);

    // A cookie set during the session outlives a stale line; a passed
    // expiry cannot be told without a clock, so the line is kept.
    Cookie_ClearJar(&jar);
    ASSERT_EQ(0, Store({"a.com", "/", 0, 0, "n", "session"}));
    EXPECT_EQ(1, Read("a.com\t/\t1" + late + "n\tfile\n"
                      "a.com\t/\t1\t28 Feb 2026 23:59:59 GMT\told\t1\n"));
    EXPECT_EQ((Strings{"n", "old"}), Names());
    EXPECT_EQ("session", Cookies()[0].value);
}

// ---------------------------------------------------------------- the cookie file

// The cookie file through the test host's files.
class CookieFileOnDiskTest : public CookieFileTest {
protected:
    std::string path;
    void SetUp() override
    {
        CookieFileTest::SetUp();
        NetHost_Start();
        path = TestHost_TempDir() + "/cookies";
    }
    void TearDown() override
    {
        NetHost_Stop();
        CookieFileTest::TearDown();
    }
    int Save() { DateTime now = At(NOW_S); return Cookie_SaveFile(&jar, &now, path.c_str()); }
    int Load() { return Cookie_LoadFile(&jar, path.c_str()); }
    static std::string FileText(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteText(const std::string &file, const std::string &text)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
};

// The file is the mark and the lines, readable by the user only, and a
// save replaces the old file by renaming a new one over it (a crash leaves
// either whole); a link planted at the temporary name is not written
// through. Reading it back restores the cookies.
TEST_F(CookieFileOnDiskTest, SavedFileIsMarkedPrivateAndReplacedWhole)
{
    ASSERT_EQ(0, Store({"a.com", "/", 1, NOW_S + 3600, "kept", "1"}));
    ASSERT_EQ(0, Store({"a.com", "/", 0, 0, "session", "1"}));
    WriteText(path, "old text");
    chmod(path.c_str(), 0644);
    std::string outside = TestHost_TempDir() + "/outside";
    WriteText(outside, "outside");
    ASSERT_EQ(0, symlink(outside.c_str(), (path + COOKIE_FILE_TEMP_SUFFIX).c_str()));
    struct stat before, after;
    ASSERT_EQ(0, stat(path.c_str(), &before));
    ASSERT_EQ(1, Save());
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);   // a new file, not the old one rewritten
    EXPECT_EQ(0600u, after.st_mode & 0777u);
    EXPECT_EQ("RE3COOKIE" + Dump(nullptr), FileText(path));   // the session cookie is not kept
    EXPECT_NE(0, access((path + COOKIE_FILE_TEMP_SUFFIX).c_str(), F_OK));
    EXPECT_EQ("outside", FileText(outside));

    Cookie_ClearJar(&jar);
    EXPECT_EQ(1, Load());
    EXPECT_EQ((Strings{"kept"}), Names());
}

// A process racing the save: each name the engine clears is at once a
// link (symbolic or hard) to a file of the racer's. The temporary file is
// never opened through it: the save fails, the linked file and the old
// cookie file keep their bytes. Once the race ends, a save clears the
// link away and succeeds.
struct RacingRemove {
    static HostFiles real;
    static std::string target;
    static bool hard;
    static int remove(void *ctx, const char *path)
    {
        int removed = real.remove(ctx, path);
        (void)(hard ? link : symlink)(target.c_str(), path);
        return removed;
    }
};
HostFiles RacingRemove::real;
std::string RacingRemove::target;
bool RacingRemove::hard;

TEST_F(CookieFileOnDiskTest, NameTakenBeforeTheTemporaryFileIsCreatedIsNotWrittenThrough)
{
    ASSERT_EQ(0, Store({"a.com", "/", 1, NOW_S + 3600, "kept", "1"}));
    const std::string outside = TestHost_TempDir() + "/outside", temporary = path + COOKIE_FILE_TEMP_SUFFIX;
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        WriteText(path, "old text");
        WriteText(outside, "outside");
        RacingRemove::real = HostFileServices;
        RacingRemove::target = outside;
        RacingRemove::hard = hard;
        HostFileServices.remove = RacingRemove::remove;
        EXPECT_EQ(0, Save());
        HostFileServices = RacingRemove::real;
        EXPECT_EQ("outside", FileText(outside));
        EXPECT_EQ("old text", FileText(path));

        ASSERT_EQ(1, Save());
        EXPECT_EQ("outside", FileText(outside));
        EXPECT_EQ("RE3COOKIE" + Dump(nullptr), FileText(path));
        EXPECT_NE(0, access(temporary.c_str(), F_OK));
    }
}

// Reading: no file is no cookie; a file without the mark, one longer than
// the limit, or a link is not read.
TEST_F(CookieFileOnDiskTest, OnlyAMarkedFileOfBoundedLengthIsRead)
{
    const std::string line = "a.com\t/\t1\t09 Jun 2031 10:18:14 GMT\tn\t1\n";
    EXPECT_EQ(1, Load());
    EXPECT_EQ(0u, Names().size());
    struct Case {
        const char *what;
        std::string text;
        int result;
        size_t cookies;
    } cases[] = {
        {"marked", "RE3COOKIE" + line, 1, 1},
        {"the mark alone", "RE3COOKIE", 1, 0},
        {"no mark", line, -1, 0},
        {"a damaged mark", "RE3COOKIF" + line, -1, 0},
        {"too long", "RE3COOKIE" + line + std::string(COOKIE_FILE_LIMIT, '\n'), -1, 0},
    };
    for (const Case &c : cases) {
        Cookie_ClearJar(&jar);
        WriteText(path, c.text);
        EXPECT_EQ(c.result, Load()) << c.what;
        EXPECT_EQ(c.cookies, Names().size()) << c.what;
    }
    std::string target = TestHost_TempDir() + "/target";
    WriteText(target, "RE3COOKIE" + line);
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    Cookie_ClearJar(&jar);
    Load();
    EXPECT_EQ(0u, Names().size());
}

class CookieFileNoMemoryTest : public CookieFileTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = 3 << 19;   // the main arena only
        return o;
    }
};

TEST_F(CookieFileNoMemoryTest, ReadingAndWritingFailCleanly)
{
    std::string text;
    for (int i = 0; i < 8; i++)
        text += "a.com\t/\t1\t09 Jun 2031 10:18:14 GMT\tc" + std::to_string(i) + "\t" +
                std::string(1000, 'v') + "\n";
    TestHost_FailHostAllocAfter(0);
    std::vector<void *> fillers;
    for (int64_t size : {2000, 500, 100, 20})
        while (void *p = Heap_Alloc(size))
            fillers.push_back(p);

    // Reading stops at the first line that cannot be stored; the lines
    // before it stay.
    int failures = 0;
    while (!fillers.empty()) {
        Cookie_ClearJar(&jar);
        if (Read(text) == 1)
            break;
        failures++;
        Strings names = Names();
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_EQ(std::string("c").append(std::to_string(i)), names[i]);
        Heap_Free(fillers.back());
        fillers.pop_back();
    }
    EXPECT_GT(failures, 0);
    ASSERT_EQ(8u, Names().size());

    // Writing: -6 leaves the cursor where it was.
    std::vector<void *> more;
    while (void *p = Heap_Alloc(20))
        more.push_back(p);
    Cookie *c = jar.first;
    HandleString line = (HandleString)1;
    EXPECT_EQ(ST_NO_MEMORY, Cookie_FormatLine(nullptr, &c, &line));
    EXPECT_EQ(jar.first, c);
    EXPECT_EQ(nullptr, line);
    for (void *p : more)
        Heap_Free(p);
    for (void *p : fillers)
        Heap_Free(p);
}

}  // namespace
