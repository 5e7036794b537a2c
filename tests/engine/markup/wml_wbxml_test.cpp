// wml_wbxml_test.cpp: WML's WBXML tokens through the SAX parser: every
// token of code page 0 against libwbxml's own decoding (wbxml2xml), and the
// hooks' text rules (doubled dollar signs, variable extensions, entities,
// unknown and reserved codes, public identifiers).
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "engine/markup/wml_wbxml.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/qvparse_sax.h"

namespace {

struct Piece {
    std::string bytes;
    Piece(int byte) : bytes(1, (char)byte) {}
    Piece(const char *text) : bytes(text, std::char_traits<char>::length(text) + 0) {}
    Piece(const std::string &text) : bytes(text) {}
};
std::string bytes(std::initializer_list<Piece> pieces)
{
    std::string out;
    for (const Piece &p : pieces)
        out += p.bytes;
    return out;
}
// WBXML 1.3, WML 1.3 (public id 0x0A), UTF-8, the string table.
std::string header(const std::string &table = "", int public_id = 0x0A)
{
    return bytes({0x03, public_id, 0x6A, (int)table.size(), table});
}
// An inline string with its terminator.
std::string str_i(const std::string &text) { return bytes({0x03, text, std::string(1, '\0')}); }

// The quoted strings of an event line, unescaped.
std::vector<std::string> quoted(const std::string &line)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] != '"')
            continue;
        std::string s;
        for (i++; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char c = line[++i];
                s += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            } else {
                s += line[i];
            }
        }
        out.push_back(s);
    }
    return out;
}

// Start-element lines as "S name k=v ..." (the form the Python reader prints).
std::vector<std::string> starts(const std::vector<std::string> &events)
{
    std::vector<std::string> out;
    for (const std::string &line : events) {
        if (line.rfind("startElement ", 0) != 0)
            continue;
        std::vector<std::string> q = quoted(line);
        std::string s = "S " + (q.size() > 1 ? q[1] : std::string());
        for (size_t i = 2; i + 2 < q.size() + 0 && i + 2 <= q.size() - 1; i += 3)
            s += " " + q[i + 1] + "=" + q[i + 2];
        out.push_back(s);
    }
    return out;
}

const char kReader[] = R"PY(
import sys, xml.sax
class H(xml.sax.ContentHandler):
    def startElement(self, name, attrs):
        print('S ' + name + ''.join(' %s=%s' % (k, attrs[k]) for k in attrs.getNames()))
p = xml.sax.make_parser()
p.setFeature(xml.sax.handler.feature_external_ges, False)
p.setContentHandler(H())
p.parse(sys.argv[1])
)PY";

bool reserved_start(int code)
{
    return code == 0x0E || code == 0x17 || (code >= 0x2B && code <= 0x2D) || (code >= 0x40 && code <= 0x44) ||
           code == 0x51;
}

class WmlWbxmlTest : public CoreTest {
protected:
    WmlWbxmlHooks hooks;
    void SetUp() override
    {
        CoreTest::SetUp();
        WmlWbxmlHooks_Init(&hooks, 0);
    }
    std::vector<std::string> events(const std::string &body, size_t chunk = 0, bool ignore = false)
    {
        SaxRunOptions o;
        o.wbxml = true;
        o.vocabulary = &hooks.vocabulary;
        o.chunk = chunk;
        o.ignore_errors = ignore;
        return SaxEvents_Run(&ctx, body, o);
    }
    // Characters joined, for checks of text.
    std::string text_of(const std::vector<std::string> &lines)
    {
        std::string out;
        for (const std::string &line : lines)
            if (line.rfind("characters ", 0) == 0)
                out += quoted(line)[0];
        return out;
    }
    static bool has(const std::vector<std::string> &lines, const std::string &line)
    {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    }
};

// Every tag, attribute start and attribute value of code page 0, decoded by
// the hooks and by wbxml2xml: the same names and values.
TEST_F(WmlWbxmlTest, EveryTokenAsWbxml2xmlDecodesIt)
{
    ASSERT_EQ(0, std::system("command -v wbxml2xml >/dev/null")) << "libwbxml2-utils is missing";
    std::string body = header();
    body += bytes({0x7F});   // wml with content
    for (int tag = 0x1B; tag <= 0x3F; tag++)
        if (tag != 0x3A)
            body += bytes({tag});
    for (int start = 0x05; start <= 0x64; start++)
        if (!reserved_start(start))
            body += bytes({0xA0, start, 0x01});   // p with the attribute alone
    for (int value = 0x85; value <= 0xA1; value++)
        if (value != 0x92 && value != 0x9C)
            body += bytes({0xA0, 0x36, value, 0x01});   // p title=value
    body += bytes({0x01});
    const std::string dir = ::testing::TempDir();
    const std::string base = dir + "wml_tokens_" + std::to_string(getpid());
    {
        std::ofstream(base + ".wbxml", std::ios::binary) << body;
        std::ofstream(base + ".py") << kReader;
    }
    ASSERT_EQ(0, std::system(("wbxml2xml -m 0 -o " + base + ".xml " + base + ".wbxml >/dev/null 2>&1").c_str()));
    std::vector<std::string> expected = CommandLines("/usr/bin/python3 " + base + ".py " + base + ".xml");
    ASSERT_GT(expected.size(), 100u);
    for (size_t chunk : {(size_t)0, (size_t)1, (size_t)7}) {
        std::vector<std::string> got = events(body, chunk);
        EXPECT_TRUE(has(got, "result 2")) << chunk;
        EXPECT_EQ(expected, starts(got)) << chunk;
    }
    std::remove((base + ".wbxml").c_str());
    std::remove((base + ".xml").c_str());
    std::remove((base + ".py").c_str());
}

TEST_F(WmlWbxmlTest, TokenTableEdges)
{
    const char *prefix = nullptr;
    EXPECT_STREQ(">UNKNOWN<", Wml_WbxmlTagName(1, 0x27));
    EXPECT_STREQ(">UNKNOWN<", Wml_WbxmlTagName(0, 0x1A));
    EXPECT_STREQ(">UNKNOWN<", Wml_WbxmlTagName(0, 0x40));
    EXPECT_STREQ("", Wml_WbxmlTagName(0, 0x3A));
    EXPECT_STREQ("card", Wml_WbxmlTagName(0, 0x27));
    EXPECT_STREQ("content", Wml_WbxmlAttributeStart(0, 0x5C, &prefix));
    EXPECT_STREQ("application/vnd.wap.wmlc;charset=", prefix);
    EXPECT_STREQ("", Wml_WbxmlAttributeStart(0, 0x0E, &prefix));
    EXPECT_STREQ("", prefix);
    EXPECT_STREQ(">UNKNOWN<", Wml_WbxmlAttributeStart(0, 0x65, &prefix));
    EXPECT_STREQ("", prefix);
    EXPECT_STREQ(">UNKNOWN<", Wml_WbxmlAttributeStart(2, 0x4A, &prefix));
    EXPECT_STREQ("", Wml_WbxmlAttributeValue(0, 0x92));
    EXPECT_STREQ("", Wml_WbxmlAttributeValue(0, 0x9C));
    EXPECT_STREQ(">UNKNOWN<", Wml_WbxmlAttributeValue(0, 0xA2));
    EXPECT_STREQ("www.", Wml_WbxmlAttributeValue(0, 0xA1));
    // A tag of code page 1 reaches the handlers as the element ">UNKNOWN<".
    std::vector<std::string> lines = events(bytes({header(), 0x7F, 0x00, 0x01, 0x27, 0x01}));
    EXPECT_TRUE(has(lines, "startElement null \">UNKNOWN<\" \">UNKNOWN<\"")) << ::testing::PrintToString(lines);
}

TEST_F(WmlWbxmlTest, WriteVarRef)
{
    struct Case {
        int32_t page, conversion;
        const char *name;
        int32_t length;
        int32_t result;
        const char *text;
    };
    const Case cases[] = {
        {0, 0, "x", 1, 0, "$(x:esc)"},   {0, 1, "x", 1, 0, "$(x:unesc)"}, {0, 2, "x", 1, 0, "$(x:noesc)"},
        {0, 1, "", 0, 0, "$()"},         {1, 0, "x", 1, -8, nullptr},     {0, 3, "x", 1, -8, nullptr},
        {0, -1, "x", 1, -8, nullptr},    {0, 0, "x", -1, -8, nullptr},
    };
    for (const Case &c : cases) {
        WbxmlText out = {CHARSET_NONE, nullptr, 0, 0};
        EXPECT_EQ(c.result, Wml_WriteVarRef(c.page, c.conversion, c.name, c.length, &out)) << c.conversion;
        if (c.text) {
            ASSERT_EQ(1, out.allocated);
            EXPECT_EQ(c.text, std::string(out.text, (size_t)out.length));
            Heap_Free((void *)out.text);
        }
    }
}

TEST_F(WmlWbxmlTest, DollarsVariablesAndEntities)
{
    // Content: an inline string with a dollar, EXT_I_1 "x", an entity "$",
    // a table string with a dollar, EXT_T_0 at offset 0 ("v"), an entity é.
    const std::string table = bytes({"v", 0x00, "c$d", 0x00});
    std::string body = header(table);
    body += bytes({0x7F, 0x67, 0x60});    // wml card p, content
    body += str_i("a$b");
    body += bytes({0x41, "x", 0x00});     // EXT_I_1
    body += bytes({0x02, 0x24});          // ENTITY $
    body += bytes({0x83, 0x02});          // STR_T "c$d"
    body += bytes({0x80, 0x00});          // EXT_T_0 "v"
    body += bytes({0x02, 0x81, 0x69});    // ENTITY U+00E9
    body += bytes({0xC2});                // EXT_2 without a string
    body += bytes({0x01, 0x01, 0x01});
    for (size_t chunk : {(size_t)0, (size_t)1, (size_t)7}) {
        std::vector<std::string> lines = events(body, chunk);
        EXPECT_TRUE(has(lines, "result 2")) << ::testing::PrintToString(lines);
        EXPECT_EQ("a$$b$(x:unesc)$$c$$d$(v:esc)\xC3\xA9$()", text_of(lines)) << chunk;
    }
    // Attribute values: href="http://" + "a$" + $(n:noesc) + ".org/".
    std::string attr = header();
    attr += bytes({0x7F, 0xDC, 0x4B, 0x03, "a$", 0x00, 0x42, "n", 0x00, 0x88, 0x01, 0x03, "go", 0x00, 0x01, 0x01});
    std::vector<std::string> lines = events(attr);
    EXPECT_TRUE(has(lines, "startElement null \"a\" \"a\" @ null \"href\" \"href\" \"http://a$$$(n:noesc).org/\""))
        << ::testing::PrintToString(lines);
}

TEST_F(WmlWbxmlTest, PublicIdentifiers)
{
    const std::string deck = bytes({0x7F, 0x01});
    // 0x04: WML 1.1, accepted; 0x05: SI 1.0, refused unless any is allowed.
    EXPECT_TRUE(has(events(header("", 0x04) + deck), "result 2"));
    std::vector<std::string> refused = events(header("", 0x05) + deck);
    EXPECT_FALSE(has(refused, "result 2"));
    WmlWbxmlHooks_Init(&hooks, 1);
    EXPECT_TRUE(has(events(header("", 0x05) + deck), "result 2"));
    // A literal public identifier from the string table, lower case: refused.
    WmlWbxmlHooks_Init(&hooks, 0);
    const std::string lower = "-//wapforum//dtd wml 1.3//en";
    const std::string upper = "-//WAPFORUM//DTD WML 1.3//EN";
    EXPECT_FALSE(has(events(bytes({0x03, 0x00, 0x00, 0x6A, (int)lower.size() + 1, lower, 0x00}) + deck), "result 2"));
    EXPECT_TRUE(has(events(bytes({0x03, 0x00, 0x00, 0x6A, (int)upper.size() + 1, upper, 0x00}) + deck), "result 2"));
}

}  // namespace
