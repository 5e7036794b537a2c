// cookie_jar_test.cpp: the cookie jar: Set-Cookie parsing, the domain and
// path rules, public suffixes (libpsl's list as the oracle), replacement,
// expiry, the count and size limits, the Cookie value with its order and
// secure cookies, modes and hooks, refused control bytes, and memory
// exhaustion.
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/net/cookie_jar.h"
#include "engine/base/host_psl.h"
#include "support/psl_host.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

constexpr int64_t NOW_MS = 1772323200000;   // 2026-03-01 00:00:00 UTC

std::string Str(CookieText t) { return std::string(t.text ? t.text : "", (size_t)t.length); }
std::string Text(HandleString s, int32_t n)
{
    return std::string((const char *)s->block, (size_t)n);
}

// A parsed cookie over texts the test keeps alive.
struct Made {
    std::string name, value, domain, path;
    ParsedCookie parsed{};
    const ParsedCookie *Get()
    {
        parsed.name = {name.data(), (int32_t)name.size()};
        parsed.value = {value.data(), (int32_t)value.size()};
        parsed.domain = {domain.data(), (int32_t)domain.size()};
        parsed.path = {path.data(), (int32_t)path.size()};
        return &parsed;
    }
};

class CookieJarTest : public EngineTest {
protected:
    CookieJar jar;

    void SetUp() override
    {
        EngineTest::SetUp();
        TestHost_SetUtcMs(NOW_MS);
        Cookie_InitJar(&jar);
        HeapDebugMoveAll = 1;   // every allocation moves the unlocked blocks
    }
    void TearDown() override
    {
        Cookie_ClearJar(&jar);
        PslHost_Remove();
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }

    int Set(const std::string &url, const std::string &header)
    {
        Atom a = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        int status = Cookie_SetFromHeader(&jar, a, header.data(), (int32_t)header.size());
        Atom_AddRef(a, -1);
        return status;
    }
    std::string Header(const std::string &url, int secure = 0)
    {
        int32_t n = -1;
        HandleString s = Cookie_BuildHeader(&jar, url.data(), (int32_t)url.size(), secure, &n);
        if (!s) {
            EXPECT_EQ(0, n);
            return "<none>";
        }
        std::string out = Text(s, n);
        Heap_FreeHandleAndBlock(s);
        return out;
    }
    // The list, least recently used first: "name=value@domain path flags".
    std::vector<std::string> List()
    {
        std::vector<std::string> out;
        for (Cookie *c = jar.first; c; c = c->next)
            out.push_back(Text(c->name, c->name_length) + "=" + Text(c->value, c->value_length) +
                          "@" + Text(c->domain, c->domain_length) + " " +
                          Text(c->path, c->path_length) + " " + std::to_string(c->flags));
        return out;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (Cookie *c = jar.first; c; c = c->next)
            out.push_back(Text(c->name, c->name_length));
        return out;
    }
    void EnableVersion() { jar.flags &= ~COOKIE_JAR_IGNORE_VERSION; }
};

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------- parsing

struct ParseCase {
    const char *header;
    uint32_t flags;
    // Each cookie: "result|name|value|domain|path|flags", then "end".
    std::vector<std::string> expected;
};

std::string Describe(int result, const ParsedCookie &c)
{
    return std::to_string(result) + "|" + Str(c.name) + "|" + Str(c.value) + "|" + Str(c.domain) +
           "|" + Str(c.path) + "|" + std::to_string(c.flags);
}

TEST_F(CookieJarTest, ParsesSetCookieValues)
{
    const uint32_t D = COOKIE_JAR_DEFAULT_FLAGS;
    const uint32_t V = D & ~COOKIE_JAR_IGNORE_VERSION;
    const ParseCase cases[] = {
        {"a=b", D, {"1|a|b|||0"}},
        {"  a = b c ; Path = /x ; DOMAIN=\".ex.com\" ; secure=no ", D,
         {"1|a|b c|.ex.com|/x|14"}},
        {"a=b=c; path=\"/q\"", D, {"1|a|b=c||/q|8"}},
        {"lone", D, {"1||lone|||0"}},
        {"lone; path=/", D | COOKIE_JAR_LONE_WORD_NAME, {"1|lone|||/|8"}},
        {"a=\"q;x\"; secure", D, {"1|a|\"q|||2"}},                    // quotes are plain
        {"a=\"q;x\"; secure", D & ~COOKIE_JAR_QUOTE_VALUE_PLAIN, {"1|a|\"q;x\"|||2"}},
        {"a\"b=c", D, {"1|a\"b|c|||0"}},
        {"a\"b=c", D | COOKIE_JAR_QUOTE_NAME_INVALID, {"3|||||0"}},
        {"\"a;b\"=c", 0, {"1|\"a;b\"|c|||0"}},                       // a quoted run in a name
        {"a=1; comment=x; foo=bar; =; ;", D, {"1|a|1|||0"}},
        // "version" is ignored by default, so "," stays inside the value.
        {"a=1; version=1, b=2", D, {"1|a|1|||0"}},
        {"a=1; version=1, b=2; path=/p", V, {"0|a|1|||16", "1|b|2||/p|8"}},
        {"a=1; version=\"1\",  ", V, {"1|a|1|||16"}},
        {"a=1; version=2", V, {"1|a|1|||0"}},
        {"", D, {"1|||||0"}},
    };
    for (const ParseCase &c : cases) {
        CookieParser p;
        Cookie_BeginParse(&p, c.header, (int32_t)strlen(c.header), c.flags, nullptr);
        std::vector<std::string> got;
        for (size_t i = 0; i < c.expected.size(); i++) {
            ParsedCookie out;
            int result = Cookie_ParseSetCookie(&p, &out);
            got.push_back(Describe(result, out));
            if (result != COOKIE_PARSE_MORE)
                break;
        }
        EXPECT_EQ(c.expected, got) << c.header;
    }
}

TEST_F(CookieJarTest, ParsesExpiryAttributes)
{
    const uint32_t all = COOKIE_JAR_DEFAULT_FLAGS & ~COOKIE_JAR_IGNORE_MAX_AGE;
    DateTime base{20513, 0};   // 2026-03-01
    struct Case {
        const char *header;
        uint32_t flags;
        int with_base;
        int has_expiry;
        int64_t seconds_from_base;   // when has_expiry
    } cases[] = {
        {"a=1; max-age=60", all, 1, 1, 60},
        {"a=1; max-age=\"60\"", all, 1, 1, 60},
        {"a=1; max-age=0", all, 1, 1, -1},                 // below 1 counts as -1
        {"a=1; max-age=6x", all, 1, 1, -1},
        {"a=1; max-age=99999999999", all, 1, 1, INT32_MAX},
        {"a=1; max-age=60", all, 0, 0, 0},                 // no base time
        {"a=1; max-age=60", COOKIE_JAR_DEFAULT_FLAGS, 1, 1, 60},  // honoured by default
        {"a=1; max-age=60", all | COOKIE_JAR_IGNORE_MAX_AGE, 1, 0, 0},
        {"a=1; expires=Sun, 01 Mar 2026 01:00:00 GMT", all, 0, 1, 3600},
        {"a=1; max-age=60; expires=never", all, 1, 0, 0},  // a bad date clears the expiry
        {"a=1; expires=Sun, 01 Mar 2026 01:00:00 GMT", all | COOKIE_JAR_IGNORE_EXPIRES, 1, 0, 0},
    };
    for (const Case &c : cases) {
        CookieParser p;
        Cookie_BeginParse(&p, c.header, (int32_t)strlen(c.header), c.flags,
                          c.with_base ? &base : nullptr);
        ParsedCookie out;
        EXPECT_EQ(COOKIE_PARSE_LAST, Cookie_ParseSetCookie(&p, &out)) << c.header;
        EXPECT_EQ(c.has_expiry, (int)(out.flags & COOKIE_HAS_EXPIRY)) << c.header;
        if (c.has_expiry && (out.flags & COOKIE_HAS_EXPIRY)) {
            EXPECT_EQ(c.seconds_from_base, Date_DiffSeconds(&out.expiry, &base)) << c.header;
        }
    }
}

// ---------------------------------------------------------------- domain rules

TEST_F(CookieJarTest, DomainLabelRules)
{
    struct Case { const char *domain; int valid; } cases[] = {
        {".co.uk", 0}, {".y.co.uk", 1}, {".Y.CO.UK", 1}, {"x.y.co.uk", 1},
        {".com", 0}, {"com", 0}, {"example.com", 1}, {".EXAMPLE.COM", 1}, {".a.museum", 1},
        {"foo.ai", 0}, {"x.foo.ai", 1}, {"a.name", 0}, {"a.b.name", 1},
        {"example.de", 1}, {"co.de", 0}, {"a.co.de", 1},      // short second label: 3
        {"1.2.3.4", 1}, {"2.3.4", 0},                          // addresses need 4
        {"", 0}, {".", 0}, {"..com", 0}, {"a..com", 0}, {"example.com.", 0}, {".co.uk.", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.valid, Cookie_DomainIsValid(c.domain, (int32_t)strlen(c.domain))) << c.domain;
}

TEST_F(CookieJarTest, DomainMatching)
{
    struct Case { const char *domain, *host; int tolerance, match; } cases[] = {
        {".y.com", "a.y.com", 1, 1}, {".y.com", "a.b.y.com", 1, 1}, {"y.com", "a.y.com", 1, 1},
        {"y.com", "ay.com", 1, 0}, {".y.com", "ay.com", 1, 0}, {"Y.COM", "a.y.com", 1, 1},
        {".y.com", "y.com", 1, 1}, {".y.com", "y.com", 0, 0}, {"y.com", "y.com", 0, 1},
        {"a.y.com", "y.com", 1, 0}, {"", "", 1, 1}, {"", "a", 1, 0}, {"a", "", 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.match, Cookie_DomainMatch(c.domain, (int32_t)strlen(c.domain), c.host,
                                              (int32_t)strlen(c.host), c.tolerance))
            << c.domain << " / " << c.host << " / " << c.tolerance;
}

// ---------------------------------------------------------------- acceptance

TEST_F(CookieJarTest, AcceptanceRules)
{
    EnableVersion();
    struct Case { const char *url, *header; const char *stored; } cases[] = {
        {"http://x.y.co.uk/", "a=1; domain=.co.uk", nullptr},
        {"http://x.y.co.uk/", "a=1; domain=.y.co.uk", "a=1@.y.co.uk / 4"},
        {"http://a.b.y.com/", "a=1; domain=.y.com", "a=1@.y.com / 4"},
        {"http://a.b.y.com/", "a=1; domain=.y.com; version=1", nullptr},   // host part a.b
        {"http://b.y.com/", "a=1; domain=.y.com; version=1", "a=1@.y.com / 20"},
        {"http://y.com/", "a=1; domain=.y.com; version=1", "a=1@.y.com / 20"},
        {"http://b.y.com/", "a=1; domain=y.com; version=1", nullptr},      // needs its dot
        {"http://b.y.com/", "a=1; domain=; version=1", nullptr},
        {"http://b.y.com/", "a=1; domain=.other.com", nullptr},
        {"http://b.y.com/d/e", "a=1; path=/d/; version=1", "a=1@b.y.com /d/ 24"},
        {"http://b.y.com/d/e", "a=1; path=/x; version=1", nullptr},
        {"http://b.y.com/d/e", "a=1; path=; version=1", nullptr},
        {"http://b.y.com/d/e", "a=1; path=/x", "a=1@b.y.com /x 8"},   // not checked
        {"http://b.y.com/d/e.html?q", "a=1", "a=1@b.y.com /d/ 0"},
        {"http://b.y.com", "a=1", "a=1@b.y.com / 0"},
        {"HTTPS://b.y.com/", "a=1; secure", "a=1@b.y.com / 2"},
        {"ftp://b.y.com/", "a=1", nullptr},
        {"http://b.y.com/", "=", nullptr},
        {"http://b.y.com/", "; path=/", nullptr},
    };
    for (const Case &c : cases) {
        Cookie_ClearJar(&jar);
        EXPECT_EQ(0, Set(c.url, c.header));
        EXPECT_EQ(c.stored ? Strings{c.stored} : Strings{}, List()) << c.url << " " << c.header;
    }
}

TEST_F(CookieJarTest, LooserVersionOneDomainsAndNoTolerance)
{
    EnableVersion();
    jar.flags |= COOKIE_JAR_V1_ANY_DOMAIN;
    EXPECT_EQ(0, Set("http://b.y.com/", "a=1; domain=y.com; version=1"));
    EXPECT_EQ(0, Set("http://a.b.y.com/", "b=1; domain=y.com; version=1"));   // host part a.b
    EXPECT_EQ((Strings{"a=1@y.com / 20"}), List());

    Cookie_ClearJar(&jar);
    jar.flags |= COOKIE_JAR_NO_DOT_TOLERANCE;
    EXPECT_EQ(0, Set("http://y.com/", "a=1; domain=.y.com"));   // .y.com does not cover y.com
    EXPECT_EQ(0, Set("http://b.y.com/", "b=1; domain=.y.com; version=1"));
    EXPECT_EQ((Strings{"b=1@.y.com / 20"}), List());
    EXPECT_EQ("<none>", Header("http://y.com/"));
}

TEST_F(CookieJarTest, SeveralCookiesInOneHeaderAndAnInvalidOne)
{
    EnableVersion();
    EXPECT_EQ(0, Set("http://h.example.com/", "a=1; version=1, b=2; domain=.nope.com, c=3"));
    EXPECT_EQ((Strings{"a", "c"}), Names());   // the rejected one is skipped

    Cookie_ClearJar(&jar);
    jar.flags |= COOKIE_JAR_QUOTE_NAME_INVALID;
    EXPECT_EQ(0, Set("http://h.example.com/", "a=1; version=1, b\"=2, c=3"));
    EXPECT_EQ((Strings{"a"}), Names());         // an invalid header stops at the fault
}

TEST_F(CookieJarTest, PublicSuffixesAreRefused)
{
    // Without a list (a host whose libpsl has none) only the label rules
    // apply: github.io passes them.
    PslHost_Remove();
    EXPECT_EQ(1, Cookie_DomainIsValid(".github.io", 10));
    ASSERT_EQ(1, PslHost_Install());
    struct Case { const char *url, *header; int stored; } cases[] = {
        {"http://foo.github.io/", "a=1; domain=.github.io", 0},
        {"http://foo.github.io/", "a=1; domain=GitHub.IO", 0},
        {"http://foo.github.io/", "a=1; domain=.foo.github.io", 1},
        {"http://foo.github.io/", "a=1", 1},                     // the host itself
        {"http://x.pvt.k12.ma.us/", "a=1; domain=.pvt.k12.ma.us", 0},
        {"http://x.pvt.k12.ma.us/", "a=1; domain=.x.pvt.k12.ma.us", 1},
        {"http://a.b.example.com/", "a=1; domain=.example.com", 1},
        {"http://localhost/", "a=1", 1},
    };
    for (const Case &c : cases) {
        Cookie_ClearJar(&jar);
        EXPECT_EQ(0, Set(c.url, c.header));
        EXPECT_EQ(c.stored, Cookie_Count(&jar)) << c.url << " " << c.header;
    }
    EXPECT_EQ(0, Cookie_DomainIsValid(".s3.amazonaws.com", 17));
    EXPECT_EQ(1, Cookie_DomainIsValid(".bucket.s3.amazonaws.com", 24));
}

// ---------------------------------------------------------------- storing

TEST_F(CookieJarTest, ReplacementByDomainPathAndName)
{
    const char *url = "http://www.example.com/a/b";
    EXPECT_EQ(0, Set(url, "n=1; path=/"));
    EXPECT_EQ(0, Set(url, "n=2; path=/"));                        // replaces
    EXPECT_EQ(0, Set(url, "n=3; path=/a"));                       // another path: second cookie
    EXPECT_EQ(0, Set(url, "N=4; path=/"));                        // names compare exactly
    EXPECT_EQ(0, Set("http://WWW.Example.com/", "n=5; path=/"));  // domains without case
    EXPECT_EQ((Strings{"n=3@www.example.com /a 8", "N=4@www.example.com / 8",
                       "n=5@WWW.Example.com / 8"}),
              List());
    EXPECT_EQ(2 + 2 + 2, jar.total_size);
}

TEST_F(CookieJarTest, ExpiryDeletesAndExpiresCookies)
{
    const char *url = "http://www.example.com/";
    EXPECT_EQ(0, Set(url, "gone=1; expires=Sun, 01 Mar 2026 01:00:00 GMT"));
    EXPECT_EQ(0, Set(url, "kept=1"));
    EXPECT_EQ(0, Set(url, "gone=1; expires=Sat, 28 Feb 2026 23:59:59 GMT"));   // deletes
    EXPECT_EQ(0, Set(url, "never=1; expires=Thu, 01 Jan 1970 00:00:00 GMT"));  // adds nothing
    EXPECT_EQ((Strings{"kept"}), Names());

    EXPECT_EQ(0, Set(url, "soon=1; expires=Sun, 01 Mar 2026 00:30:00 GMT"));
    EXPECT_EQ("kept=1; soon=1", Header(url));
    TestHost_AdvanceMs(3600 * 1000);
    EXPECT_EQ("kept=1", Header(url));                 // the walk removed it
    EXPECT_EQ((Strings{"kept"}), Names());

    jar.flags &= ~COOKIE_JAR_IGNORE_MAX_AGE;
    EXPECT_EQ(0, Set(url, "kept=2; max-age=0"));
    EXPECT_EQ("<none>", Header(url));
}

TEST_F(CookieJarTest, PerDomainLimitEvictsTheDomainsLeastRecentlyUsed)
{
    EXPECT_EQ(0, Set("http://other.com/", "o=1"));
    EXPECT_EQ(0, Set("http://example.com/p/", "c0=1"));
    for (int i = 1; i < 20; i++)
        EXPECT_EQ(0, Set("http://example.com/q/", "c" + std::to_string(i) + "=1"));
    EXPECT_EQ(21, Cookie_Count(&jar));
    EXPECT_EQ("c0=1", Header("http://example.com/p/"));   // c0 becomes the most recently used
    EXPECT_EQ(0, Set("http://example.com/", "n=1"));       // the 21st: c1 goes
    Strings expected{"o"};
    for (int i = 2; i < 20; i++)
        expected.push_back("c" + std::to_string(i));
    expected.push_back("c0");
    expected.push_back("n");
    EXPECT_EQ(expected, Names());
    EXPECT_EQ(0, Set("http://example.com/q/", "c5=2"));   // a replacement evicts nothing
    EXPECT_EQ(21, Cookie_Count(&jar));
}

TEST_F(CookieJarTest, JarLimitEvictsTheLeastRecentlyUsed)
{
    HeapDebugMoveAll = 0;   // thousands of blocks: moving them all at each step is too slow
    for (int d = 0; d < 50; d++)
        for (int i = 0; i < 20; i++)
            ASSERT_EQ(0, Set("http://h" + std::to_string(d) + ".example.com/",
                             "c" + std::to_string(i) + "=1"));
    EXPECT_EQ(1000, Cookie_Count(&jar));
    std::string all;
    for (int i = 0; i < 20; i++)
        all += (i ? "; c" : "c") + std::to_string(i) + "=1";
    EXPECT_EQ(all, Header("http://h0.example.com/"));   // h0's cookies become the newest
    EXPECT_EQ(0, Set("http://new.example.com/", "n=1"));   // the 1001st: h1's c0 goes
    EXPECT_EQ(1000, Cookie_Count(&jar));
    EXPECT_EQ(all.substr(6), Header("http://h1.example.com/"));
    EXPECT_EQ(all, Header("http://h0.example.com/"));
    EXPECT_EQ("n=1", Header("http://new.example.com/"));
}

TEST_F(CookieJarTest, SizeLimits)
{
    Made ok{"n", std::string(4095, 'v'), "example.com", "/"};
    Made big{"n", std::string(4096, 'v'), "example.com", "/"};
    EXPECT_EQ(ST_INVALID, Cookie_Store(&jar, big.Get(), nullptr));   // 4097 bytes
    EXPECT_EQ(0, Cookie_Store(&jar, ok.Get(), nullptr));
    EXPECT_EQ(4096, jar.total_size);

    // Through a header the oversized cookie is dropped silently.
    EXPECT_EQ(0, Set("http://example.com/", "m=" + std::string(4096, 'v')));
    EXPECT_EQ(1, Cookie_Count(&jar));

    // A total limit evicts from the front, now and when storing.
    EXPECT_EQ(0, Set("http://example.com/", "a=12345678"));   // 9 bytes
    EXPECT_EQ(0, Set("http://example.com/", "b=12345678"));
    Cookie_SetTotalLimit(&jar, 20);
    EXPECT_EQ((Strings{"a", "b"}), Names());
    EXPECT_EQ(0, Set("http://example.com/", "c=12"));       // 3 bytes: a goes
    EXPECT_EQ((Strings{"b", "c"}), Names());
    EXPECT_EQ(ST_INVALID, Cookie_Store(&jar, Made{"d", std::string(20, 'x'), "e.com", "/"}.Get(),
                                       nullptr));
    EXPECT_EQ(12, jar.total_size);
}

TEST_F(CookieJarTest, ControlBytesAreRefused)
{
    struct Case { Made cookie; int stored; } cases[] = {
        {{"n", "a\tb", "example.com", "/"}, 1},      // a TAB inside a value is kept
        {{"n", "a\nb", "example.com", "/"}, 0},
        {{"n", "a\rb", "example.com", "/"}, 0},
        {{"n", std::string("a\0b", 3), "example.com", "/"}, 0},
        {{"n", "a\x7f", "example.com", "/"}, 0},
        {{"n\tm", "v", "example.com", "/"}, 0},
        {{"n", "v", "exa\x01mple.com", "/"}, 0},
        {{"n", "v", "example.com", "/\t"}, 0},
        {{"n", "v", "example.com", "/\xc3\xa4"}, 1},   // bytes above 0x7f are no controls
    };
    for (Case &c : cases) {
        Cookie_ClearJar(&jar);
        int status = Cookie_Store(&jar, c.cookie.Get(), nullptr);
        EXPECT_EQ(c.stored ? 0 : ST_INVALID, status);
        EXPECT_EQ(c.stored, Cookie_Count(&jar));
    }
    // A header value cannot smuggle a line break into the jar.
    Cookie_ClearJar(&jar);
    EXPECT_EQ(0, Set("http://example.com/", "a=1\r\nSet-Cookie: evil=1"));
    EXPECT_EQ(0, Cookie_Count(&jar));
}

TEST_F(CookieJarTest, StoreHookVetoesAndPicksEvictions)
{
    struct Seen { int calls = 0; Cookie *evict = nullptr; } seen;
    jar.store.context = &seen;
    jar.store.function = [](void *ctx, CookieJar *, const Cookie *c, Cookie **domain_first,
                            Cookie **) {
        Seen *s = (Seen *)ctx;
        s->calls++;
        if (s->evict)
            *domain_first = s->evict;
        return ((const char *)c->name->block)[0] == 'x' ? 0 : 1;
    };
    jar.max_per_domain = 2;
    EXPECT_EQ(0, Set("http://example.com/", "x=1"));
    EXPECT_EQ(0, Set("http://example.com/", "a=1"));
    EXPECT_EQ(0, Set("http://example.com/", "b=1"));
    seen.evict = jar.last;                                  // b instead of a
    EXPECT_EQ(0, Set("http://example.com/", "c=1"));
    EXPECT_EQ(4, seen.calls);
    EXPECT_EQ((Strings{"a", "c"}), Names());
}

// ---------------------------------------------------------------- the Cookie value

TEST_F(CookieJarTest, ValueOrdersByPathAndKeepsSecureCookiesForHttps)
{
    const char *url = "http://www.example.com/a/b/c";
    EXPECT_EQ(0, Set(url, "root=1; path=/"));
    EXPECT_EQ(0, Set(url, "a1=1; path=/a"));
    EXPECT_EQ(0, Set(url, "ab=1; path=/a/b"));
    EXPECT_EQ(0, Set(url, "a2=1; path=/a"));
    EXPECT_EQ(0, Set(url, "sec=1; path=/; secure"));
    EXPECT_EQ(0, Set(url, "dom=1; domain=.example.com; path=/a/b"));
    EXPECT_EQ(0, Set(url, "xy=1; path=/x"));
    EXPECT_EQ(0, Set("http://other.example.com/", "other=1"));
    EXPECT_EQ("ab=1; dom=1; a1=1; a2=1; root=1", Header(url));
    // Equal path lengths keep the list order, which sending has changed.
    EXPECT_EQ("ab=1; dom=1; a1=1; a2=1; sec=1; root=1", Header("https://www.example.com/a/b/c", 1));
    EXPECT_EQ("a1=1; a2=1; root=1", Header("http://www.example.com/ab"));   // byte prefixes
    EXPECT_EQ("root=1", Header("http://www.example.com"));
    EXPECT_EQ("dom=1", Header("http://example.com/a/b"));   // leading-dot tolerance
    EXPECT_EQ("<none>", Header("http://www.example.org/"));
    // Sent cookies became the most recently used, in list order.
    EXPECT_EQ((Strings{"xy", "other", "sec", "ab", "a1", "a2", "root", "dom"}), Names());
}

TEST_F(CookieJarTest, VersionOneValue)
{
    const char *url = "http://www.example.com/p/q";
    EXPECT_EQ(0, Set(url, "old=1; version=1; path=/p"));
    EXPECT_EQ("old=1", Header(url));   // "version" is ignored by default
    EnableVersion();
    EXPECT_EQ(0, Set(url, "v=2; version=1; path=/p; domain=.example.com"));
    EXPECT_EQ(0, Set(url, "w=3; version=\"1\""));
    EXPECT_EQ("$Version=\"1\"; w=3; old=1; v=2; $Path=\"/p\"; $Domain=\".example.com\"",
              Header(url));
}

// ---------------------------------------------------------------- modes and hooks

struct Asked {
    int calls = 0;
    int answer = 1;
    std::string url, text;
};

int AskHook(CookieJar *, Atom url, const char *text, int32_t length, void *context)
{
    Asked *a = (Asked *)context;
    a->calls++;
    a->url = std::string(Atom_Text(url), (size_t)Atom_Length(url));
    a->text = std::string(text, (size_t)length);
    return a->answer;
}

TEST_F(CookieJarTest, ModesAndTheAskHook)
{
    Atom url = Atom_Intern("http://example.com/", 19, 0);
    Asked asked;
    jar.mode = COOKIE_MODE_ASK;
    EXPECT_EQ(0, Cookie_Accept(&jar, url, "a=1", 3));   // no hook: dropped
    jar.ask = CookieAskHook{&asked, AskHook};
    EXPECT_EQ(0, Cookie_Accept(&jar, url, "a=1", 3));
    asked.answer = 0;
    EXPECT_EQ(ST_FAIL, Cookie_Accept(&jar, url, "b=2", 3));
    EXPECT_EQ(2, asked.calls);
    EXPECT_EQ("http://example.com/", asked.url);
    EXPECT_EQ("b=2", asked.text);
    EXPECT_EQ(0, Cookie_Count(&jar));   // asking stores nothing

    jar.mode = 2;
    EXPECT_EQ(0, Cookie_Accept(&jar, url, "c=3", 3));
    EXPECT_EQ(0, Cookie_Count(&jar));
    jar.mode = COOKIE_MODE_ACCEPT;
    EXPECT_EQ(0, Cookie_Accept(&jar, url, "d=4", 3));
    EXPECT_EQ((Strings{"d"}), Names());
    EXPECT_EQ(2, asked.calls);
    Atom_AddRef(url, -1);
}

TEST_F(CookieJarTest, RuleHookReplacesTheBuiltInRules)
{
    struct Rules { int answer; std::string host, path; } rules{1, "", ""};
    jar.rule.context = &rules;
    jar.rule.function = [](void *ctx, const ParsedCookie *, const char *host, int32_t host_length,
                           const char *path, int32_t path_length) {
        Rules *r = (Rules *)ctx;
        r->host.assign(host, (size_t)host_length);
        r->path.assign(path, (size_t)path_length);
        return r->answer;
    };
    EXPECT_EQ(0, Set("http://a.example.com?q", "a=1; domain=.com"));
    EXPECT_EQ("a.example.com", rules.host);
    EXPECT_EQ("/", rules.path);
    rules.answer = 0;
    EXPECT_EQ(0, Set("http://a.example.com/", "b=1"));
    EXPECT_EQ((Strings{"a=1@.com / 4"}), List());
}

// ---------------------------------------------------------------- memory exhaustion

class CookieJarNoMemoryTest : public CookieJarTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = 3 << 19;   // the main arena only
        return o;
    }

    // Runs op with the heap nearly full, releasing filler blocks until it
    // succeeds; op checks that a failure changed nothing.
    template <typename Op>
    void Sweep(Op op)
    {
        MemorySweep(op, 1, false);
    }
};

TEST_F(CookieJarNoMemoryTest, StoringAndSendingFailCleanly)
{
    const std::string url = "http://www.example.com/a/";
    ASSERT_EQ(0, Set(url, "keep=1; path=/"));
    Atom url_atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    std::string header = "a=" + std::string(1500, 'v') + "; path=/a/";
    Sweep([&] {
        int status = Cookie_SetFromHeader(&jar, url_atom, header.data(), (int32_t)header.size());
        if (status != 0) {
            EXPECT_EQ(ST_NO_MEMORY, status);
            EXPECT_EQ((Strings{"keep"}), Names());
            EXPECT_EQ(5, jar.total_size);
            return false;
        }
        EXPECT_EQ((Strings{"keep", "a"}), Names());
        return true;
    });
    Sweep([&] {
        std::string value = Header(url);
        if (value == "<none>") {
            EXPECT_EQ((Strings{"keep", "a"}), Names());   // nothing moved
            return false;
        }
        EXPECT_EQ("a=" + std::string(1500, 'v') + "; keep=1", value);
        return true;
    });
    EXPECT_EQ((Strings{"keep", "a"}), Names());   // sent in list order
    Atom_AddRef(url_atom, -1);
}

}  // namespace
