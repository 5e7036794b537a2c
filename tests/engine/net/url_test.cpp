// url_test.cpp: the URL library: schemes, splitting, resolution (RFC 3986
// examples and urljoin on random references), normalisation, escaping,
// charsets, comparison, derived URLs, mailto: (RFC 6068 examples), and
// memory exhaustion.
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charset_substitute.h"
#include "engine/base/id_tree.h"
#include "engine/net/net.h"
#include "support/memory_sweep.h"
#include "support/tab_rows.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

std::string Text(HandleString s)
{
    std::string out = s ? std::string((const char *)s->block) : std::string("<null>");
    return out;
}

std::string AtomString(Atom a)
{
    return a ? std::string(Atom_Text(a), Atom_Length(a)) : std::string("<null>");
}

std::string RangeString(UrlRange r)
{
    return std::string(r.text, r.length);
}

class UrlTest : public EngineTest {
protected:
    IdTree tree;
    SchemeRegistry registry;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&tree));
        registry = SchemeRegistry{&tree, IdTree_NewNode(&tree, 20), 7, 0, 80, 443, -2};
        ASSERT_NE(0, registry.root);
        HeapDebugMoveAll = 1;   // every allocation moves the unlocked blocks
    }
    void TearDown() override
    {
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }

    // Registry words that the engine settings set.
    void SetRegistryFlags(uint32_t flags) { registry.flags = flags; }
    void SetFileCharset(CharsetId id) { registry.file_charset = id; }

    Atom Intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }

    // Url_ResolveText of ref against base ("" for none) in UTF-8; the URL,
    // or "!" and the status.
    std::string Resolve(const std::string &base, const std::string &ref,
                        CharsetId text_charset = CHARSET_UTF8,
                        CharsetId document_charset = CHARSET_UTF8, CharsetId *used = nullptr)
    {
        Atom b = base.empty() ? 0 : Intern(base);
        Atom url = 0;
        int status = Url_ResolveText(b, ref.data(), (int32_t)ref.size(), text_charset,
                                     document_charset, &registry, &url, used);
        std::string out = status == 0 ? AtomString(url) : std::string("!") + std::to_string(status);
        EXPECT_EQ(status == 0, url != 0);
        if (url)
            Atom_AddRef(url, -1);
        if (b)
            Atom_AddRef(b, -1);
        return out;
    }

    std::string Build(const std::string &ref, uint32_t mode, uint32_t options,
                      int32_t *scheme_id = nullptr)
    {
        Atom url = 0;
        int status = Url_Build(&registry, 0, ref.data(), (int32_t)ref.size(), CHARSET_UTF8,
                               CHARSET_UTF8, mode, options, &url, scheme_id, nullptr);
        std::string out = status == 0 ? AtomString(url) : std::string("!") + std::to_string(status);
        if (url)
            Atom_AddRef(url, -1);
        return out;
    }

    std::string Escape(const std::string &text, uint32_t flags)
    {
        int32_t n = Url_Escape(nullptr, text.data(), (int32_t)text.size(), flags);
        std::string out((size_t)n + 4, '\x5A');
        EXPECT_EQ(n, Url_Escape(&out[0], text.data(), (int32_t)text.size(), flags));
        EXPECT_EQ(std::string(4, '\x5A'), out.substr((size_t)n)) << "wrote past the measure";
        out.resize((size_t)n);
        return out;
    }
};

// ---------------------------------------------------------------- schemes and splitting

TEST_F(UrlTest, SchemeDetection)
{
    struct Case {
        const char *text;
        int status;
        const char *scheme;
    } cases[] = {
        {"http://a/b", 0, "http:"},
        {"HTTP:x", 0, "HTTP:"},
        {"a+b-c.d:x", 0, "a+b-c.d:"},
        {"localhost:8080", 0, "localhost:"},   // a host and port without "//" read as a scheme
        {"a/b:c", -5, ""},                      // the colon comes after "/"
        {"a?b:c", -5, ""},
        {"a#b:c", -5, ""},
        {"1a:b", -8, ""},                       // begins with a digit
        {"a b:c", -8, ""},
        {":x", -8, ""},
        {"abc", -5, ""},
        {"", -5, ""},
    };
    for (const Case &c : cases) {
        UrlParts parts;
        EXPECT_EQ(c.status, Url_SchemeOf(c.text, (int32_t)strlen(c.text), &parts)) << c.text;
        EXPECT_EQ(c.scheme, RangeString(parts.part[URL_SCHEME])) << c.text;
        EXPECT_EQ(c.text, parts.part[URL_SCHEME].text);
    }
}

TEST_F(UrlTest, ParseSplitsNineComponentsWithoutCopying)
{
    struct Case {
        const char *text;
        const char *parts[9];
    } cases[] = {
        {"http://u:p@Host.com:8080/p/a;x?q=1#f",
         {"http:", "//u:p@Host.com:8080", "u:p", "Host.com", "8080", "/p/a;x?q=1", "/p/a;x", "?q=1", "#f"}},
        {"  http://h  ", {"http:", "//h", "", "h", "", "", "", "", ""}},
        {"http://[::1]:81/x", {"http:", "//[::1]:81", "", "[::1]", "81", "/x", "/x", "", ""}},
        {"http://[::1]/x", {"http:", "//[::1]", "", "[::1]", "", "/x", "/x", "", ""}},
        {"http://h:/x", {"http:", "//h:", "", "h:", "", "/x", "/x", "", ""}},   // an empty port keeps its colon with the host
        {"//h?q", {"", "//h", "", "h", "", "?q", "", "?q", ""}},
        {"a/b?c#d?e", {"", "", "", "", "", "a/b?c", "a/b", "?c", "#d?e"}},
        {"mailto:x@y", {"mailto:", "", "", "", "", "x@y", "x@y", "", ""}},
    };
    for (const Case &c : cases) {
        UrlParts parts;
        Url_Parse(c.text, (int32_t)strlen(c.text), &parts);
        for (int i = 0; i < URL_PART_COUNT; i++) {
            EXPECT_EQ(c.parts[i], RangeString(parts.part[i])) << c.text << " component " << i;
            EXPECT_TRUE(parts.part[i].text >= c.text && parts.part[i].text <= c.text + strlen(c.text));
        }
    }
}

TEST_F(UrlTest, SchemesBuiltInAndRegistered)
{
    registry.http_port = 8000;
    registry.https_port = 8443;
    SetFileCharset(CHARSET_SHIFT_JIS);
    struct Case {
        const char *name;
        int32_t id;
        uint32_t flags;
        const char *special;
        int32_t port;
        CharsetId charset;
    } cases[] = {
        {"http:", 0, 0x100fb, nullptr, 8000, -2},  {"HTTPS:", 1, 0x100fb, nullptr, 8443, -2},
        {"File:", 2, 0x5b, "localhost", -1, CHARSET_SHIFT_JIS},
        {"pict:", 3, 0x10023, URL_PICTOGRAM_HOST, 8000, -2},
        {"javascript:", 4, 0x4, nullptr, -1, CHARSET_UTF8}, {"data:", 5, 0xc, nullptr, -1, CHARSET_UTF8},
        {"about:", 6, 0xc, nullptr, -1, CHARSET_UTF8},
    };
    for (const Case &c : cases) {
        int32_t id = Url_SchemeId(&registry, c.name, (int32_t)strlen(c.name));
        ASSERT_EQ(c.id, id) << c.name;
        uint32_t flags;
        const char *special = "x";
        int32_t port, reserved = 5;
        CharsetId charset;
        EXPECT_EQ(1, Url_SchemeInfo(&registry, id, &flags, &special, &port, &charset, &reserved));
        EXPECT_EQ(c.flags, flags) << c.name;
        EXPECT_STREQ(c.special, special) << c.name;
        EXPECT_EQ(c.port, port) << c.name;
        EXPECT_EQ(c.charset, charset) << c.name;
        EXPECT_EQ(0, reserved);
    }
    EXPECT_EQ(-1, Url_SchemeId(&registry, "mailto:", 7));
    EXPECT_EQ(-1, Url_SchemeId(&registry, "http", 4));   // the colon is part of the name
    EXPECT_EQ(7, Url_RegisterScheme(&registry, "mailto:"));
    EXPECT_EQ(8, Url_RegisterScheme(&registry, "tel:"));
    EXPECT_EQ(7, Url_SchemeId(&registry, "MailTo:", 7));
    EXPECT_EQ(8, Url_SchemeId(&registry, "tel:", 4));
    EXPECT_EQ(9, Url_RegisterScheme(&registry, "TEL:"));   // the newest registration is found first
    EXPECT_EQ(9, Url_SchemeId(&registry, "tel:", 4));
    EXPECT_NE(0, Url_FindRegisteredScheme(&registry, 8));
    EXPECT_EQ(0, Url_FindRegisteredScheme(&registry, 10));
    EXPECT_EQ(0, Url_FindRegisteredScheme(&registry, 2));
    uint32_t flags = 9;
    const char *special = "x";
    int32_t port = 0;
    CharsetId charset = 0;
    EXPECT_EQ(1, Url_SchemeInfo(&registry, 7, &flags, &special, &port, &charset, nullptr));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(nullptr, special);
    EXPECT_EQ(-1, port);
    EXPECT_EQ(-2, charset);
    EXPECT_EQ(0, Url_SchemeInfo(&registry, 10, &flags, &special, &port, &charset, nullptr));
    EXPECT_EQ(0, Url_SchemeInfo(&registry, -1, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Without a registry: the built-in table with ports 80 and 443.
    EXPECT_EQ(1, Url_SchemeInfo(nullptr, 1, nullptr, nullptr, &port, nullptr, nullptr));
    EXPECT_EQ(443, port);
    EXPECT_EQ(-1, Url_SchemeId(nullptr, "tel:", 4));
}

TEST_F(UrlTest, ParseWithSchemeUsesTheSchemesRules)
{
    ASSERT_EQ(7, Url_RegisterScheme(&registry, "mailto:"));
    struct Case {
        const char *text;
        int32_t id;
        const char *host;
        const char *port;
        const char *path;
        const char *query;
        const char *fragment;
    } cases[] = {
        {"http://h:81/p?q#f", 0, "h", "81", "/p", "?q", "#f"},
        {"pict://u@h/p?q#f", 3, "h", "", "/p?q#f", "", ""},       // no query, no fragment
        {"file://h:81/p?q#f", 2, "h:81", "", "/p", "?q", "#f"},   // no default port: the colon stays in the host
        {"javascript:a?b#c", 4, "", "", "a?b#c", "", ""},
        {"about:blank#top", 6, "", "", "blank", "", "#top"},
        {"mailto:a@b?subject=x", 7, "", "", "a@b?subject=x", "", ""},
        {"zz://h/p?q#f", -1, "", "", "//h/p?q#f", "", ""},          // unknown: flags 0
        {"//h:82/p?q#f", -1, "h", "82", "/p", "?q", "#f"},         // no scheme: all rules, a port
    };
    for (const Case &c : cases) {
        UrlParts p;
        int32_t id, port;
        uint32_t flags;
        const char *special;
        Url_ParseWithScheme(&registry, c.text, (int32_t)strlen(c.text), &p, &id, &flags, &special, &port);
        EXPECT_EQ(c.id, id) << c.text;
        EXPECT_EQ(c.host, RangeString(p.part[URL_HOST])) << c.text;
        EXPECT_EQ(c.port, RangeString(p.part[URL_PORT])) << c.text;
        EXPECT_EQ(c.path, RangeString(p.part[URL_PATH])) << c.text;
        EXPECT_EQ(c.query, RangeString(p.part[URL_QUERY])) << c.text;
        EXPECT_EQ(c.fragment, RangeString(p.part[URL_FRAGMENT])) << c.text;
    }
}

TEST_F(UrlTest, PortNumber)
{
    struct Case {
        const char *url;
        int32_t number, digits;
    } cases[] = {
        {"http://h:8080/", 8080, 4}, {"http://h:81abc/", 81, 2}, {"http://h:abc/", 99, 0},
        {"http://h/", 99, 0}, {"http://h:0080/", 80, 4}, {"http://h:99999999999/", 0x7fffffff, 11},
    };
    for (const Case &c : cases) {
        UrlParts p;
        Url_Parse(c.url, (int32_t)strlen(c.url), &p);
        int32_t digits = -1;
        EXPECT_EQ(c.number, Url_PortNumber(&p, 99, &digits)) << c.url;
        EXPECT_EQ(c.digits, digits) << c.url;
    }
}

// ---------------------------------------------------------------- resolution

// RFC 3986 section 5.4 against "http://a/b/c/d;p?q". Two results differ
// from the RFC by design: a network-path reference without a path gets
// "/", and "http:g" is read as relative (the RFC's backward-compatible
// reading).
TEST_F(UrlTest, Rfc3986Examples)
{
    const char *base = "http://a/b/c/d;p?q";
    struct Case {
        const char *ref, *expected;
    } normal[] = {
        {"g:h", "g:h"},                     {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},          {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},               {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},          {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},             {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},              {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},           {"../..", "http://a/"},
        {"../../", "http://a/"},            {"../../g", "http://a/g"},
    }, abnormal[] = {
        {"../../../g", "http://a/g"},       {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},             {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},          {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},         {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},      {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
    }, differences[] = {
        {"//g", "http://g/"},               // RFC: "http://g"
        {"http:g", "http://a/b/c/g"},       // RFC (strict): "http:g"
    };
    for (const Case &c : normal)
        EXPECT_EQ(c.expected, Resolve(base, c.ref)) << "normal " << c.ref;
    for (const Case &c : abnormal)
        EXPECT_EQ(c.expected, Resolve(base, c.ref)) << "abnormal " << c.ref;
    for (const Case &c : differences)
        EXPECT_EQ(c.expected, Resolve(base, c.ref)) << "stated difference " << c.ref;
}

TEST_F(UrlTest, RandomReferencesAgreeWithUrljoin)
{
    auto rows = TabRows_Read(TestPaths_Data() + "/url/resolve_urljoin.txt");
    ASSERT_EQ(500u, rows.size());
    for (const auto &row : rows) {
        ASSERT_EQ(3u, row.size());
        EXPECT_EQ(row[2], Resolve(row[0], row[1])) << row[0] << " + " << row[1];
    }
}

TEST_F(UrlTest, NormalisationOfSchemeHostPortAndFilePaths)
{
    struct Case {
        const char *base, *ref, *expected;
    } cases[] = {
        {"", "HTTP://ExAmple.COM:80", "http://example.com/"},
        // A port is decimal digits up to 65535, else the URL is invalid (it
        // would reach another port than it names).
        {"", "http://h:8080abc/x", "!-8"},
        {"", "http://h:abc/x", "!-8"},
        {"", "http://h:83616/", "!-8"},
        {"", "http://h:65536/", "!-8"},
        {"", "https://h:4294967377/", "!-8"},
        {"", "http://h:65535/", "http://h:65535/"},
        {"", "http://h:0080/", "http://h/"},
        {"http://h:83616/a", "b", "!-8"},                        // also through a base
        // An IPv6 literal left open is no host at all, whether or not what
        // follows its last colon reads as a port.
        {"", "http://[::1", "!-8"},
        {"", "http://[1:80/x", "!-8"},
        {"", "http://[v1/x", "!-8"},
        {"http://[::1]/a", "//[2:81/b", "!-8"},
        {"", "https://h:443/", "https://h/"},
        {"", "https://h:80/", "https://h:80/"},
        {"", "http://h:/x", "http://h:/x"},                     // an empty port's colon stays with the host
        {"", "http://User@H:81", "http://User@h:81/"},
        {"", "file://LOCALHOST/x", "file:///x"},
        {"", "file://localhost:81/x", "file://localhost:81/x"},  // no default port: the port is part of the host
        {"", "file:///C:\\dir\\a.txt?x\\y#f\\g", "file:///C:/dir/a.txt?x%5Cy#f%5Cg"},
        {"file:///C:/dir/a.txt", "..\\b\\c.txt", "file:///C:/b/c.txt"},
        {"", "pict://pictogram/icon/1", "pict:///icon/1"},
        {"", "pict://u@pictogram/icon", "pict://u@pictogram/icon"},
        {"", "javascript:a(1)\r\n;b()#x y", "javascript:a(1);b()#x%20y"},
        {"", "about:blank#top", "about:blank#top"},
        {"", "data:text/plain,a\nb", "data:text/plain,ab"},
        {"", "http://a/b\r\nc", "http://a/bc"},                 // controls dropped by the escape mode
        // Tab, CR and LF go before dot segments are resolved, so that they
        // cannot hide a ".." that reaches above the base directory.
        {"http://a/public/page", ".\t./secret", "http://a/secret"},
        {"http://a/public/page", ".\r\n./x/.\t/y", "http://a/x/y"},
        {"http://a/public/page", "%2e\t%2E/z", "http://a/z"},
        {"", "http://a/%2e%2E/b/x%2E%2E/c", "http://a/b/x%2E%2E/c"},
        {"", "  \t http://a/b  \r\n", "http://a/b"},
        {"", "g", "!-8"},                                      // relative without a base
        {"", "localhost:8080/x", "localhost:8080/x"},          // an unknown scheme kept as written
        {"http://a/b", "//h:80", "http://h/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Resolve(c.base, c.ref)) << c.ref;
}

TEST_F(UrlTest, RegisteredSchemesAreKeptIntact)
{
    ASSERT_EQ(7, Url_RegisterScheme(&registry, "mailto:"));
    EXPECT_EQ("mailto:Joe@Example.com?subject=a%20b#x",
              Resolve("http://a/b/c", "MAILTO:Joe@Example.com?subject=a b#x"));
    Atom url = 0;
    int32_t id = -9;
    CharsetId used = -9;
    const char *text = "mailto:x@y";
    ASSERT_EQ(0, Url_Build(&registry, 0, text, 10, CHARSET_UTF8, CHARSET_SHIFT_JIS, URL_MODE_RESOLVE,
                           0, &url, &id, &used));
    EXPECT_EQ(7, id);
    EXPECT_EQ(CHARSET_UTF8, used);   // registered schemes take the text's charset
    Atom_AddRef(url, -1);
}

TEST_F(UrlTest, BuildOptions)
{
    int32_t id = -9;
    EXPECT_EQ("HTTP://ExAmple.com:80/", Build("HTTP://ExAmple.com:80", URL_MODE_RESOLVE,
                                             URL_OPT_KEEP_CASE | URL_OPT_KEEP_PORT, &id));
    EXPECT_EQ(0, id);
    EXPECT_EQ("file://localhost/x", Build("file://LocalHost/x", URL_MODE_RESOLVE, URL_OPT_KEEP_PORT));
    EXPECT_EQ("javascript:a%0D%0Ab", Build("javascript:a\r\nb", URL_ESC_CONTROL, URL_OPT_KEEP_CRLF));
    EXPECT_EQ("javascript:ab", Build("javascript:a\r\nb", URL_ESC_CONTROL, 0));
    EXPECT_EQ("!-8", Build("/a/../b", URL_MODE_RESOLVE, 0));
    EXPECT_EQ("/b", Build("/a/../b", URL_MODE_RESOLVE, URL_OPT_NO_SCHEME, &id));
    EXPECT_EQ(-1, id);
    EXPECT_EQ("//h:81/", Build("//H:81", URL_MODE_RESOLVE, URL_OPT_NO_SCHEME));
    // Mode 10 keeps what mode 14 escapes among printable ASCII.
    EXPECT_EQ("http://a/<b>%20%E9", Build("http://a/<b> \xE9", URL_MODE_PLAIN, 0));
    EXPECT_EQ("http://a/%3Cb%3E%20%E9", Build("http://a/<b> \xE9", URL_MODE_RESOLVE, 0));
}

// The charset a URL is encoded in: escapes of the document charset's bytes,
// or UTF-8 for http with the registry's UTF-8 switch.
TEST_F(UrlTest, UrlCharset)
{
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";   // two Kanji in UTF-8
    CharsetId used = -9;
    EXPECT_EQ("http://a/%93%FA%96%7B?%93%FA", Resolve("", "http://a/" + nihon + "?\xE6\x97\xA5",
                                                       CHARSET_UTF8, CHARSET_SHIFT_JIS, &used));
    EXPECT_EQ(CHARSET_SHIFT_JIS, used);
    EXPECT_EQ("http://a/%C6%FC%CB%DC", Resolve("", "http://a/" + nihon, CHARSET_UTF8, CHARSET_EUC_JP, &used));
    EXPECT_EQ("http://a/%E6%97%A5%E6%9C%AC", Resolve("", "http://a/" + nihon, CHARSET_UTF8, CHARSET_UTF16LE, &used));
    EXPECT_EQ(CHARSET_UTF8, used);   // the Unicode family counts as UTF-8
    SetRegistryFlags(SCHEMES_UTF8_URLS);
    EXPECT_EQ("http://a/%E6%97%A5%E6%9C%AC", Resolve("", "http://a/" + nihon, CHARSET_UTF8, CHARSET_SHIFT_JIS, &used));
    EXPECT_EQ(CHARSET_UTF8, used);
    // ISO-2022-JP gives its characters bytes like ":" and "/" between its
    // escape sequences: such URLs are split as UTF-8, after decoding.
    const std::string sai = "\x1B$B:G\x1B(B";   // one Kanji in ISO-2022-JP: ":G" inside escapes
    SetRegistryFlags(SCHEMES_IDN_TO_ASCII);
    EXPECT_EQ("http://xn--exx-6x9f.jp/%E6%9C%80?q=%E6%9C%80",
              Resolve("", "http://ex" + sai + "x.jp/" + sai + "?q=" + sai, CHARSET_ISO_2022_JP,
                      CHARSET_ISO_2022_JP, &used));
    EXPECT_EQ(CHARSET_UTF8, used);
    EXPECT_EQ("http://h/a/%E6%9C%80/b", Resolve("http://h/a/", sai + "/b", CHARSET_ISO_2022_JP,
                                                 CHARSET_ISO_2022_JP));
    SetRegistryFlags(0);
    // javascript: has a charset of its own; a text in Latin-1 is converted.
    EXPECT_EQ("javascript:%C3%A9", Resolve("", "javascript:\xE9", CHARSET_ISO_8859_1, CHARSET_SHIFT_JIS, &used));
    EXPECT_EQ(CHARSET_UTF8, used);
    // file: follows the document charset, or the registry's file charset.
    EXPECT_EQ("file:///%E9", Resolve("", "file:///\xC3\xA9", CHARSET_UTF8, CHARSET_ISO_8859_1, &used));
    SetFileCharset(CHARSET_SHIFT_JIS);
    EXPECT_EQ("file:///%93%FA", Resolve("", "file:///\xE6\x97\xA5", CHARSET_UTF8, CHARSET_ISO_8859_1, &used));
}

// A character the URL's charset lacks goes as the host's stand-in when it
// has one (then escaped as any byte), else it is dropped as before.
TEST_F(UrlTest, ACharacterTheUrlCharsetLacksGoesAsTheHostsStandIn)
{
    const std::string text = "http://a/p?q=\xC2\xA9\xE2\x80\xA2\xE6\x97\xA5";   // copyright, bullet, a Kanji
    struct Case {
        const char *what;
        HostSubstitutes host;
        const char *expected;
    } cases[] = {
        {"with stand-ins", HostSubstitutes{[](int32_t code, int32_t charset, const char **text, int32_t *length) {
             if (charset != CHARSET_SHIFT_JIS || (code != 0xA9 && code != 0x2022))
                 return 0;
             *text = code == 0xA9 ? "(c)" : "\x81\x45";
             *length = code == 0xA9 ? 3 : 2;
             return 1;
         }},
         "http://a/p?q=(c)%81E%93%FA"},
        {"without", HostSubstitutes{}, "http://a/p?q=%93%FA"},
    };
    for (const Case &c : cases) {
        HostSubstituteServices = c.host;
        EXPECT_EQ(c.expected, Resolve("", text, CHARSET_UTF8, CHARSET_SHIFT_JIS)) << c.what;
        HostSubstituteServices = HostSubstitutes{};
    }
}

// A Shift_JIS file: path whose second byte is 0x5C keeps it: only whole
// characters are taken for a backslash.
TEST_F(UrlTest, FileBackslashesWalkWholeCharacters)
{
    const std::string so = "\x83\x5C";   // Katakana "so" in Shift_JIS
    EXPECT_EQ("file:///a/%83%5C/b", Resolve("", "file:///a\\" + so + "\\b", CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS));
    EXPECT_EQ("file:///a/%83/b", Resolve("", "file:///a\\\x83\\b", CHARSET_ISO_8859_1, CHARSET_ISO_8859_1));
    // Converting drops the byte order mark, which leaves a blank to trim in front.
    EXPECT_EQ("file:///a/b%83%5C", Resolve("", "\xEF\xBB\xBF file:///a\\b\xE3\x82\xBD", CHARSET_UTF8, CHARSET_SHIFT_JIS));
}

TEST_F(UrlTest, InternationalisedHostsWithTheRegistrySwitch)
{
    const std::string host = "B\xC3\xBC" "cher.Example";   // "Bücher"
    EXPECT_EQ("http://b%C3%BCcher.example/", Resolve("", "http://" + host + "/"));
    SetRegistryFlags(SCHEMES_IDN_TO_ASCII);
    EXPECT_EQ("http://xn--bcher-kva.example/", Resolve("", "http://" + host + "/"));
    EXPECT_EQ("https://xn--bcher-kva.example:8/", Resolve("", "https://" + host + ":8"));
    // Shift_JIS host bytes convert through Unicode.
    EXPECT_EQ("http://xn--wgv71a.jp/", Resolve("", "http://\x93\xFA\x96\x7B.jp/", CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS));
    // pict: has no IDN rule; a name that does not convert is escaped as it stands.
    EXPECT_EQ("pict://b%C3%BCcher/", Resolve("", "pict://" + std::string("b\xC3\xBC") + "cher/"));
    std::string long_label(70, 'a');
    EXPECT_EQ("http://" + long_label + "%C3%BC/", Resolve("", "http://" + long_label + "\xC3\xBC/"));
    // A converted host still follows the host's escaping.
    EXPECT_EQ("http://a%20b/", Resolve("", "http://a b/"));
}

// ---------------------------------------------------------------- dot segments and escaping

TEST_F(UrlTest, MergePath)
{
    struct Case {
        const char *base, *path, *expected;
    } cases[] = {
        {"/b/c/", "g", "/b/c/g"},          {"/b/c/", "../../../g", "/g"},
        {"", "/a/./b/../c/", "/a/c/"},     {"", "a/..", "/"},
        {"", "../a", "a"},                 {"", "./a", "a"},
        {"", "..", ""},                    {"", ".", ""},
        {"", "a/b/..", "a/"},              {"", "/a//b/../c", "/a//c"},
        {"", "/%2E%2e/a/%2e/b", "/a/b"},   {"", "/a/x%2E%2E/b", "/a/x%2E%2E/b"},
        {"", "/.../a", "/.../a"},          {"", "/a/.b/..c/", "/a/.b/..c/"},
        {"", "/a/b/%2E%2E", "/a/"},        {"/x/", "", "/x/"},
    };
    for (const Case &c : cases) {
        UrlRange path = {c.path, (int32_t)strlen(c.path)};
        char *block = Url_MergePath({c.base, (int32_t)strlen(c.base)}, &path);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(c.expected, RangeString(path)) << c.base << " + " << c.path;
        EXPECT_EQ(block, path.text);
        Heap_Free(block);
    }
}

// One row per escape flag, each shown on the input that tells it apart.
TEST_F(UrlTest, EscapeFlags)
{
    const std::string mixed = "a\x01 <\xE9%41%2F%20%7C%e9%01|Z%";
    struct Case {
        uint32_t flags;
        const char *expected;
    } cases[] = {
        {0, "a <\xE9%41%2F%20%7C%e9%01|Z%"},
        {0x1, "a%01 <\xE9%41%2F%20%7C%e9%01|Z%"},
        {0x2, "a%20<\xE9%41%2F%20%7C%e9%01|Z%"},
        {0x4, "a %3C\xE9%41%2F%20%7C%e9%01|Z%"},
        {0x8, "a <%E9%41%2F%20%7C%e9%01|Z%"},
        {0x10, "a <\xE9" "A%2F%20%7C%e9%01|Z%"},
        {0x20, "a <\xE9%41/%20%7C%e9%01|Z%"},
        {0x40, "a <\xE9%41%2F %7C%e9%01|Z%"},
        {0x80, "a <\xE9%41%2F%20|%e9%01|Z%"},
        {0x100, "a <\xE9%41%2F%20%7C\xE9%01|Z%"},
        {0x200, "a <\xE9%41%2F%20%7C%E9%01|Z%"},
        {0x800, "a <\xE9%41%2F%20%7C%e9%01|z%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Escape(mixed, c.flags)) << std::hex << c.flags;
    // The character sets: RFC 3986 (unreserved, delimiters) or RFC 2396 (marks, reserved, "#").
    EXPECT_EQ("%22%3C%3E%5C%5E%60%7B%7D[]#~!'", Escape("\"<>\\^`{}[]#~!'", 0x4));
    EXPECT_EQ("%22%3C%3E%5C%5E%60%7B%7D[]#~!'", Escape("\"<>\\^`{}[]#~!'", 0x404));
    // "!" is a sub-delimiter of RFC 3986 but a mark of RFC 2396.
    EXPECT_EQ("%21-~", Escape("%21%2D%7E", 0x10));
    EXPECT_EQ("!-~", Escape("%21%2D%7E", 0x410));
    EXPECT_EQ("!%2D%7E", Escape("%21%2D%7E", 0x20));
    EXPECT_EQ("%21%2D%7E", Escape("%21%2D%7E", 0x420));
    EXPECT_EQ("##", Escape("%23%23", 0x420));        // "#" counts as reserved with 0x400
    EXPECT_EQ("##", Escape("%23%23", 0x20));         // and as a general delimiter without
    // A "|" after a byte of 0x80 and above is treated like any other character.
    EXPECT_EQ("%E9%7C|", Escape("\xE9||", 0xc));
    // Broken escapes: "%" followed by a non-digit, a single digit, the end.
    EXPECT_EQ("%zz%4g%A%", Escape("%zz%4g%A%", 0x7ff & ~0x800));
    EXPECT_EQ("%4g%a", Escape("%4g%A", 0x800));
    EXPECT_EQ("%4g%a", Escape("%4G%A", 0x800));
    // Controls are never decoded; the escapes the function makes are upper case.
    EXPECT_EQ("%0a%0A", Escape("%0a\n", 0x1f1));
}

// The escape mode of Url_ResolveText on its own.
TEST_F(UrlTest, EscapeModeOfResolution)
{
    EXPECT_EQ("a%20%3C%E9%41%e9%%", Escape("a <\xE9%41%e9%%\t", URL_MODE_RESOLVE));
    EXPECT_EQ("http://h/a%20%3C%E9%41%e9%%", Resolve("", "http://h/a <\xE9%41%e9%%\t"));
}

TEST_F(UrlTest, AppendEscapedGrowsTheBuffer)
{
    HandleString s = HStr_Create("x", 1);
    StrBuf b;
    StrBuf_Begin(s, &b);
    std::string big(3000, '\xFF');
    ASSERT_EQ(1, Url_AppendEscaped(s, &b, big.data(), (int32_t)big.size(), URL_ESC_HIGH));
    EXPECT_EQ(1 + 9000, b.length);
    StrBuf_End(s, &b);
    std::string text = Text(s);
    EXPECT_EQ("x%FF%FF", text.substr(0, 7));
    Heap_FreeHandleAndBlock(s);
}

TEST_F(UrlTest, EscapeInCharsetAndUnescape)
{
    struct Case {
        std::string text;
        CharsetId charset;
        std::string expected;
    } cases[] = {
        {"http://u\\@h\\x:8\\0/p\\q r?a\\b \xE9#f\\ \xE9", CHARSET_ISO_8859_1,
         "http://u\\@h/x:8\\0/p/q%20r?a\\b%20%E9#f\\%20%E9"},
        {"file:///a\\\x83\x5C\\\x81\x40", CHARSET_SHIFT_JIS, "file:///a/%83%5C/%81%40"},
        {"a\tb", CHARSET_UTF8, "ab"},
    };
    for (const Case &c : cases) {
        int32_t n = (int32_t)c.text.size();
        EXPECT_EQ(3 * n, Url_EscapeInCharset(nullptr, c.text.data(), n, c.charset));
        std::string out((size_t)(3 * n), '\0');
        int32_t written = Url_EscapeInCharset(&out[0], c.text.data(), n, c.charset);
        EXPECT_EQ(c.expected, out.substr(0, (size_t)written)) << c.text;
    }
    char out[16];
    EXPECT_EQ(4, Url_Unescape(nullptr, "a%41", 4));
    int32_t n = Url_Unescape(out, "%41%zz%4", 8);
    EXPECT_EQ("A%zz%4", std::string(out, (size_t)n));
}

// ---------------------------------------------------------------- comparison and derived URLs

TEST_F(UrlTest, CompareParts)
{
    ASSERT_EQ(7, Url_RegisterScheme(&registry, "mailto:"));
    struct Case {
        const char *a, *b;
        uint32_t mask;
        int equal;
    } cases[] = {
        {"file:///x", "file://localhost/x", URL_CMP_HOST, 1},
        {"file:///x", "file://LOCALHOST/x", URL_CMP_ALL, 1},
        {"file:///x", "file://other/x", URL_CMP_HOST, 0},
        {"pict:///a", "pict://pictogram/a", URL_CMP_ALL, 1},
        {"http://h/", "HTTP://H:80/", URL_CMP_ALL, 1},
        {"http://h/", "http://h:81/", URL_CMP_HOST, 1},
        {"http://h/", "http://h:81/", URL_CMP_PORT, 0},
        {"https://h:443/", "https://h/", URL_CMP_PORT, 1},
        {"http://u@h/", "http://U@h/", URL_CMP_USER, 0},
        {"http://h/A", "http://h/a", URL_CMP_PATH, 0},
        {"http://h/a?q", "http://h/a?q#f", URL_CMP_NO_FRAGMENT, 1},
        {"http://h/a?q", "http://h/a?q#f", URL_CMP_ALL, 0},
        {"http://h/a?q", "http://h/a", URL_CMP_QUERY, 0},
        {"http://h/a", "http://h/a", 0, 0},              // an empty mask never matches
        {"mailto:a@b", "MAILTO:a@b", URL_CMP_ALL, 1},
    };
    for (const Case &c : cases) {
        Atom a = Intern(c.a);
        EXPECT_EQ(c.equal, Url_Compare(&registry, a, c.b, (int32_t)strlen(c.b), c.mask)) << c.a << " " << c.b;
        Atom_AddRef(a, -1);
    }
    Atom a = Intern("http://h/a?q#f");
    EXPECT_EQ(1, Url_SameOrigin(a, "http://H:80/a?q#g", 17));
    EXPECT_EQ(0, Url_SameOrigin(a, "http://h/a?r", 12));
    Atom_AddRef(a, -1);
}

TEST_F(UrlTest, DerivedUrls)
{
    struct Case {
        const char *url, *no_fragment, *no_query, *origin;
    } cases[] = {
        {"http://u:p@h:81/a?q#f", "http://u:p@h:81/a?q", "http://u:p@h:81/a#f", "http://h:81"},
        {"http://h:81/a?q#f", "http://h:81/a?q", "http://h:81/a#f", "http://h:81"},
        {"http://@h/a", "http://@h/a", "http://@h/a", "http://h"},
        {"http://:p@h:81/a", "http://:p@h:81/a", "http://:p@h:81/a", "http://h:81"},
        {"http://u@h/a@b", "http://u@h/a@b", "http://u@h/a@b", "http://h"},
        {"http://h/a", "http://h/a", "http://h/a", "http://h"},
        {"javascript:x#y", "javascript:x#y", "javascript:x#y", "javascript:"},
        {"about:blank#top", "about:blank", "about:blank#top", "about:"},
        {"/a/b?q", "/a/b?q", "/a/b", "!-8"},
    };
    for (const Case &c : cases) {
        Atom url = Intern(c.url);
        Atom out = 0;
        ASSERT_EQ(0, Url_StripFragment(url, &registry, &out));
        EXPECT_EQ(c.no_fragment, AtomString(out)) << c.url;
        EXPECT_EQ(out == url, strcmp(c.url, c.no_fragment) == 0);
        Atom_AddRef(out, -1);
        ASSERT_EQ(0, Url_StripQuery(url, &registry, &out));
        EXPECT_EQ(c.no_query, AtomString(out)) << c.url;
        Atom_AddRef(out, -1);
        int status = Url_GetOrigin(url, &registry, &out);
        EXPECT_EQ(c.origin, status == 0 ? AtomString(out) : std::string("!") + std::to_string(status)) << c.url;
        if (status == 0)
            Atom_AddRef(out, -1);
        EXPECT_EQ(0, Atom_AddRef(url, -1)) << "only the test's reference is left";
    }
}

TEST_F(UrlTest, Join)
{
    ASSERT_EQ(7, Url_RegisterScheme(&registry, "mailto:"));
    struct Case {
        const SchemeRegistry *registry;
        const char *url, *text;
        int keep;
        const char *expected;
    } cases[] = {
        {&registry, "http://h/a?x=1#f", "y=2", 1, "http://h/a?x=1&y=2#f"},
        {&registry, "http://h/a?x=1#f", "y=2", 0, "http://h/a?y=2#f"},
        {&registry, "http://h/a#f", "y=2", 1, "http://h/a?y=2#f"},
        {&registry, "pict://h/a", "y=2", 1, "pict://h/a"},          // no query rule: no query
        {&registry, "mailto:a@b", "subject=x", 0, "mailto:a@b"},
        {nullptr, "mailto:a@b", "subject=x", 0, "mailto:a@b?subject=x"},
        {nullptr, "zz:a?b#c", "d", 1, "zz:a?b&d#c"},
        // Controls and spaces of the text are escaped; escapes stay as given.
        {&registry, "http://h/a", "q=a b\r\nX: y\t%41", 0, "http://h/a?q=a%20b%0D%0AX:%20y%09%41"},
        {&registry, "http://h/a?x", "\x7f\x01", 1, "http://h/a?x&%7F%01"},
    };
    for (const Case &c : cases) {
        Atom url = Intern(c.url);
        Atom joined = Url_Join(c.registry, url, c.text, (int32_t)strlen(c.text), c.keep);
        EXPECT_EQ(c.expected, AtomString(joined)) << c.url << " " << c.text;
        Atom_AddRef(joined, -1);
        Atom_AddRef(url, -1);
    }
}

TEST_F(UrlTest, RefererForm)
{
    struct Case {
        const char *referrer, *target, *expected;
    } cases[] = {
        {"http://user:secret@h.test:81/page?q=1#frag", "http://t.test/", "http://h.test:81/page?q=1"},
        {"http://@h.test/p#", "http://t.test/", "http://h.test/p"},
        {"http://h.test/p", "http://t.test/", "http://h.test/p"},
        {"https://u@h.test/p#f", "https://t.test/", "https://h.test/p"},
        {"https://h.test/p", "http://t.test/", "<null>"},    // from https: to http:: none
        {"https://h.test/p", "ftp://t.test/", "<null>"},
        {"http://h.test/p", "https://t.test/", "http://h.test/p"},
    };
    for (const Case &c : cases) {
        Atom referrer = Intern(c.referrer), target = Intern(c.target), out = 0;
        ASSERT_EQ(0, Url_RefererFor(&registry, referrer, target, &out)) << c.referrer;
        EXPECT_EQ(c.expected, AtomString(out)) << c.referrer << " -> " << c.target;
        if (out)
            Atom_AddRef(out, -1);
        Atom_AddRef(referrer, -1);
        Atom_AddRef(target, -1);
    }
}

TEST_F(UrlTest, NormalizeForTheUser)
{
    Atom url = Intern("HTTP://User:pw@Host.COM:81/A%20b%41?Q%41#%66r%C3%A9%20%2F%7C");
    HandleString out = 0;
    ASSERT_EQ(0, Url_Normalize(&registry, url, CHARSET_UTF8, nullptr, -1, CHARSET_UTF8,
                               CHARSET_UTF8, &out));
    EXPECT_EQ("http://host.com:81/A%20b%41?Q%41#fr\xC3\xA9%20%2F|", Text(out));
    Heap_FreeHandleAndBlock(out);
    // A given fragment replaces the URL's own, converted from its charset.
    ASSERT_EQ(0, Url_Normalize(&registry, url, CHARSET_UTF8, "x%E9\xE9", 6, CHARSET_ISO_8859_1,
                               CHARSET_UTF8, &out));
    EXPECT_EQ("http://host.com:81/A%20b%41?Q%41#x\xC3\xA9\xC3\xA9", Text(out));
    Heap_FreeHandleAndBlock(out);
    // Into Shift_JIS from a UTF-8 URL.
    Atom jp = Intern("http://h/#%E6%97%A5");
    ASSERT_EQ(0, Url_Normalize(&registry, jp, CHARSET_UTF8, nullptr, 0, CHARSET_UTF8,
                               CHARSET_SHIFT_JIS, &out));
    EXPECT_EQ("http://h/#\x93\xFA", Text(out));
    Heap_FreeHandleAndBlock(out);
    // No fragment rule: the given fragment is not used.
    Atom js = Intern("javascript:a#b");
    ASSERT_EQ(0, Url_Normalize(&registry, js, CHARSET_UTF8, "#c", 2, CHARSET_UTF8, CHARSET_UTF8, &out));
    EXPECT_EQ("javascript:a#b", Text(out));
    Heap_FreeHandleAndBlock(out);
    Atom_AddRef(js, -1);
    Atom_AddRef(jp, -1);
    Atom_AddRef(url, -1);
}

TEST_F(UrlTest, DisplayForm)
{
    struct Case {
        std::string url;
        CharsetId charset;
        std::string expected;
    } cases[] = {
        {"http://xn--mnchen-3ya.de/p?q#f", CHARSET_UTF8, "http://m\xC3\xBCnchen.de/p?q#f"},
        {"http://u@XN--MNCHEN-3YA.de:81/", CHARSET_UTF8, "http://u@m\xC3\xBCnchen.de:81/"},
        {"http://xn--mnchen-3ya.de/", CHARSET_ISO_8859_1, "http://m\xFCnchen.de/"},
        {"http://xn--wgv71a.jp/", CHARSET_SHIFT_JIS, "http://\x93\xFA\x96\x7B.jp/"},
        {"http://xn--wgv71a.jp/", CHARSET_ISO_8859_1, "http://xn--wgv71a.jp/"},   // not representable
        {"http://XN--ABC-.Example.COM/", CHARSET_UTF8, "http://xn--abc-.example.com/"},
        {"http://a b.\xC3\xA9/", CHARSET_UTF8, "http://a%20b.%C3%A9/"},
        {"http://\xE9/", CHARSET_UTF8, "http://%E9/"},                               // not UTF-8: escaped whole
        {"javascript:alert(1)", CHARSET_UTF8, "javascript:alert(1)"},
        {"  /rel", CHARSET_UTF8, "  /rel"},
    };
    for (const Case &c : cases) {
        HandleString out = Url_ToDisplayForm(c.url.data(), (int32_t)c.url.size(), c.charset);
        EXPECT_EQ(c.expected, Text(out)) << c.url;
        Heap_FreeHandleAndBlock(out);
    }
}

// ---------------------------------------------------------------- mailto:

struct MailtoResult {
    int ok;
    std::string field[MAILTO_FIELDS];
};

MailtoResult ParseMailto(const std::string &text, uint32_t flags, HandleString separator = 0)
{
    MailtoParams params = {};
    params.flags = flags;
    params.separator = separator;
    MailtoResult r;
    r.ok = Url_ParseMailto(&params, text.data(), (int32_t)text.size());
    for (int i = 0; i < MAILTO_FIELDS; i++)
        r.field[i] = params.field[i] ? Text(params.field[i]) : "-";
    Mailto_FreeParams(&params);
    for (HandleString f : params.field)
        EXPECT_EQ(nullptr, f);
    return r;
}

// The examples of RFC 6068 section 6; fields to, cc, subject, body.
TEST_F(UrlTest, MailtoRfc6068Examples)
{
    const uint32_t all = 0xff | MAILTO_REQUIRE_SCHEME;
    struct Case {
        const char *url, *to, *cc, *subject, *body;
    } cases[] = {
        {"mailto:chris@example.com", "chris@example.com", "", "", ""},
        {"mailto:infobot@example.com?subject=current-issue", "infobot@example.com", "", "current-issue", ""},
        {"mailto:infobot@example.com?body=send%20current-issue", "infobot@example.com", "", "", "send current-issue"},
        {"mailto:infobot@example.com?body=send%20current-issue%0D%0Asend%20index", "infobot@example.com", "", "",
         "send current-issue\r\nsend index"},
        {"mailto:list@example.org?In-Reply-To=%3C3469A91.D10AF4C@example.com%3E", "list@example.org", "", "", ""},
        {"mailto:majordomo@example.com?body=subscribe%20bamboo-l", "majordomo@example.com", "", "", "subscribe bamboo-l"},
        {"mailto:joe@example.com?cc=bob@example.com&body=hello", "joe@example.com", "bob@example.com", "", "hello"},
        {"mailto:?to=addr1@an.example,addr2@an.example", "addr1@an.example,addr2@an.example", "", "", ""},
        {"mailto:addr1@an.example?to=addr2@an.example", "addr1@an.example,addr2@an.example", "", "", ""},
        {"mailto:gorby%25kremvax@example.com", "gorby%kremvax@example.com", "", "", ""},
        {"mailto:unlikely%3Faddress@example.com?blat=foop", "unlikely?address@example.com", "", "", ""},
        {"mailto:Mike%26family@example.org", "Mike&family@example.org", "", "", ""},
        {"mailto:%22not%40me%22@example.org", "\"not@me\"@example.org", "", "", ""},
        {"mailto:%22oh%5C%5Cno%22@example.org", "\"oh\\\\no\"@example.org", "", "", ""},
        {"mailto:%22%5C%5C%5C%22it's%5C%20ugly%5C%5C%5C%22%22@example.org",
         "\"\\\\\\\"it's\\ ugly\\\\\\\"\"@example.org", "", "", ""},
        {"mailto:user@example.org?subject=caf%C3%A9", "user@example.org", "", "caf\xC3\xA9", ""},
        {"mailto:user@example.org?subject=%3D%3Futf-8%3FQ%3Fcaf%3DC3%3DA9%3F%3D", "user@example.org", "",
         "=?utf-8?Q?caf=C3=A9?=", ""},
        {"mailto:user@example.org?subject=%3D%3Fiso-8859-1%3FQ%3Fcaf%3DE9%3F%3D", "user@example.org", "",
         "=?iso-8859-1?Q?caf=E9?=", ""},
        {"mailto:user@example.org?subject=caf%C3%A9&body=caf%C3%A9", "user@example.org", "", "caf\xC3\xA9",
         "caf\xC3\xA9"},
        {"mailto:user@%E7%B4%8D%E8%B1%86.example.org?subject=Test&body=NATTO",
         "user@\xE7\xB4\x8D\xE8\xB1\x86.example.org", "", "Test", "NATTO"},
    };
    for (const Case &c : cases) {
        MailtoResult r = ParseMailto(c.url, all);
        ASSERT_EQ(1, r.ok) << c.url;
        EXPECT_EQ(c.to, r.field[MAILTO_TO]) << c.url;
        EXPECT_EQ(c.cc, r.field[MAILTO_CC]) << c.url;
        EXPECT_EQ(c.subject, r.field[MAILTO_SUBJECT]) << c.url;
        EXPECT_EQ(c.body, r.field[MAILTO_BODY]) << c.url;
        EXPECT_EQ("", r.field[MAILTO_BCC]) << c.url;
    }
}

TEST_F(UrlTest, MailtoFieldsFlagsAndSeparator)
{
    const uint32_t to_cc = (1u << MAILTO_TO) | (1u << MAILTO_CC) | MAILTO_REQUIRE_SCHEME;
    MailtoResult r = ParseMailto("  MailTo:a@b?CC=c@d&bcc=x@y&cc=e@f&Subject=s  ", to_cc);
    ASSERT_EQ(1, r.ok);
    EXPECT_EQ("a@b", r.field[MAILTO_TO]);
    EXPECT_EQ("c@d,e@f", r.field[MAILTO_CC]);       // both items, joined
    EXPECT_EQ("-", r.field[MAILTO_BCC]);            // not collected
    EXPECT_EQ("-", r.field[MAILTO_SUBJECT]);

    HandleString separator = HStr_Create("; ", 2);
    r = ParseMailto("mailto:a@b?to=c@d&keywords=k&keywords=l", 0xff | MAILTO_REQUIRE_SCHEME, separator);
    EXPECT_EQ("a@b; c@d", r.field[MAILTO_TO]);
    EXPECT_EQ("k; l", r.field[MAILTO_KEYWORDS]);
    Heap_FreeHandleAndBlock(separator);

    r = ParseMailto("mailto:a@b?cc=c@d", 0xff | MAILTO_REQUIRE_SCHEME | MAILTO_NO_ITEMS);
    EXPECT_EQ("a@b", r.field[MAILTO_TO]);
    EXPECT_EQ("", r.field[MAILTO_CC]);

    r = ParseMailto("a@b?cc=c", 0xff | MAILTO_REQUIRE_SCHEME);   // the scheme is required
    EXPECT_EQ(0, r.ok);
    EXPECT_EQ("-", r.field[MAILTO_TO]);
    r = ParseMailto("a@b?cc=c", 0xff);
    EXPECT_EQ(1, r.ok);
    EXPECT_EQ("c", r.field[MAILTO_CC]);

    // A second subject or body keeps the first; later items are still read.
    r = ParseMailto("mailto:?subject=one&body=b1&subject=two&body=b2&cc=x", 0xff | MAILTO_REQUIRE_SCHEME);
    EXPECT_EQ("one", r.field[MAILTO_SUBJECT]);
    EXPECT_EQ("b1", r.field[MAILTO_BODY]);
    EXPECT_EQ("x", r.field[MAILTO_CC]);
}

// ---------------------------------------------------------------- memory exhaustion

// Runs op with the heap nearly full, releasing filler blocks one at a time
// until op succeeds; every failure must say -6 (or 0) and leak nothing.
class UrlNoMemoryTest : public UrlTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = 3 << 19;   // the main arena only
        return o;
    }

    template <typename Op>
    void Sweep(Op op)
    {
        MemorySweep(op, 4);
    }
};

TEST_F(UrlNoMemoryTest, ResolveFailsCleanly)
{
    SetRegistryFlags(SCHEMES_IDN_TO_ASCII | SCHEMES_UTF8_URLS);
    Atom base = Intern("http://a/b/c/d;p?q");
    std::string ref = "../\xE3\x81\x82/g?y#s\\B\xC3\xBC" "cher";
    std::string host_ref = "//B\xC3\xBC" "cher.example/../x";
    Sweep([&] {
        Atom url = 0;
        int status = Url_ResolveText(base, ref.data(), (int32_t)ref.size(), CHARSET_UTF8,
                                     CHARSET_SHIFT_JIS, &registry, &url, nullptr);
        if (status != 0) {
            EXPECT_EQ(-6, status);
            EXPECT_EQ(nullptr, url);
            return false;
        }
        EXPECT_EQ("http://a/b/%E3%81%82/g?y#s%5CB%C3%BCcher", AtomString(url));
        Atom_AddRef(url, -1);
        status = Url_ResolveText(base, host_ref.data(), (int32_t)host_ref.size(), CHARSET_UTF8,
                                 CHARSET_UTF8, &registry, &url, nullptr);
        if (status != 0) {
            EXPECT_EQ(-6, status);
            return false;
        }
        EXPECT_EQ("http://xn--bcher-kva.example/x", AtomString(url));
        Atom_AddRef(url, -1);
        return true;
    });
    Atom_AddRef(base, -1);
}

TEST_F(UrlNoMemoryTest, MailtoAndNormalizeFailCleanly)
{
    std::string text = "mailto:a@b?cc=c&cc=d&subject=" + std::string(300, 'x') + "&body=%41";
    Atom url = Intern("http://U@H/%41#%42");
    Sweep([&] {
        MailtoParams params = {};
        params.flags = 0xff;
        if (!Url_ParseMailto(&params, text.data(), (int32_t)text.size())) {
            for (HandleString f : params.field)
                EXPECT_EQ(nullptr, f);
            return false;
        }
        EXPECT_EQ("c,d", Text(params.field[MAILTO_CC]));
        Mailto_FreeParams(&params);
        HandleString out = 0;
        int status = Url_Normalize(&registry, url, CHARSET_UTF8, "#%43", 4, CHARSET_UTF8,
                                   CHARSET_SHIFT_JIS, &out);
        if (status != 0) {
            EXPECT_EQ(-6, status);
            EXPECT_EQ(nullptr, out);
            return false;
        }
        EXPECT_EQ("http://h/%41#C", Text(out));
        Heap_FreeHandleAndBlock(out);
        return true;
    });
    Atom_AddRef(url, -1);
}

}  // namespace
