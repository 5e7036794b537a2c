// wml_go_test.cpp: a go task's flags, its post bodies (read back by
// Python's urllib and email parsers, charset bytes against iconv), where a
// go may lead, and the card timer's and an image border's numbers.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/charset_substitute.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/post_body.h"
#include "engine/viewer/wml_card_timing.h"
#include "engine/viewer/wml_go.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/wml_decks.h"

namespace {

// Checks how a go element becomes flags and a post body, with outside programs as the judges of
// the bytes. A deck string goes through go_of, which parses it and finds the go; body_of then
// builds and serialises the body, and python_fields hands it as hexadecimal digits to a Python
// script whose printed lines the tests compare. The fixture's variable table is what body_of
// substitutes from, so a variable has to be set before the body is built. The scheme, timer and
// border tests call their functions directly with tables of cases.
class WmlGoTest : public CoreTest {
protected:
    WmlDecks decks;
    WmlVarTable *vars = nullptr;
    void SetUp() override
    {
        // The base comes first because the decks are started on its ctx.
        CoreTest::SetUp();
        ASSERT_TRUE(decks.Start(&ctx, 0));
        vars = WmlVarTable_New();
        ASSERT_NE(nullptr, vars);
    }
    void TearDown() override
    {
        WmlVarTable_Release(vars);
        decks.Stop();
        CoreTest::TearDown();
    }
    // The deck's first go element.
    void *go_of(const std::string &deck, DocumentTree **tree)
    {
        PageDocument *pd = WmlDecks_Document(&decks, deck);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded here and the null check below keeps pd from being dereferenced. The caller's
        // tree pointer is left untouched on that path.
        EXPECT_NE(nullptr, pd);
        if (!pd)
            return nullptr;
        *tree = &pd->tree;
        return WmlDecks_Find(&pd->tree, pd->tree.heap.root, WML_GO);
    }
    // The serialised body of the deck's go, or "<error N>" / "<none>".
    std::string body_of(const std::string &deck, CharsetId *charset = nullptr)
    {
        DocumentTree *tree = nullptr;
        void *go = go_of(deck, &tree);
        if (!go)
            return "<no go>";
        HeapHandle body = nullptr;
        CharsetId cs = -1;
        int32_t r = Wml_BuildPostBody(tree, go, vars, 0, CHARSET_UTF8, &body, &cs);
        // Handed over before the result is looked at, so a caller gets the charset, or the initial
        // -1, on the error and empty paths too.
        if (charset)
            *charset = cs;
        if (r)
            return "<error " + std::to_string(r) + ">";
        // A null body with a zero result is no failure: the go simply had nothing to post.
        if (!body)
            return "<none>";
        HeapHandle text = nullptr;
        int32_t length = 0;
        EXPECT_EQ(0, PostBody_Serialize(body, &text, &length));
        // The bytes are copied while the handle is locked and by explicit length, so a zero byte
        // in the body does not cut the string short. The text handle and the body are separate and
        // both are released below.
        std::string out((const char *)Heap_Lock(text), (size_t)length);
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
        PostBody_Release(body);
        return out;
    }
    static std::string hex(const std::string &bytes)
    {
        std::string out;
        static const char kHex[] = "0123456789abcdef";
        // The unsigned type matters: as a signed char a byte from 0x80 up would shift to a
        // negative index. 0xC3 gives 12 and 3, so "c3".
        for (unsigned char c : bytes) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        return out;
    }
    // Python's reading of a body: one "name=value" line a field, values as hexadecimal bytes.
    static std::string python_fields(const std::string &body, bool multipart)
    {
        // The multipart script takes the boundary from the body's own first line, less its two
        // leading dashes, and puts a Content-Type header in front so that the email parser accepts
        // the body as a message. The other script decodes as latin-1, where every byte is one
        // character, so value bytes of any charset come back unchanged. Blank values are kept
        // there, so a field sent empty would show up as "name=".
        std::string script =
            multipart
                ? "import sys, email.parser\n"
                  "b = bytes.fromhex(sys.argv[1])\n"
                  "boundary = b.split(b'\\r\\n', 1)[0][2:]\n"
                  "m = email.parser.BytesParser().parsebytes(b'Content-Type: multipart/form-data; boundary=' + "
                  "boundary + b'\\r\\n\\r\\n' + b)\n"
                  "for p in m.get_payload():\n"
                  "    print(p.get_param('name', header='content-disposition') + '=' + "
                  "p.get_payload(decode=True).hex())\n"
                : "import sys, urllib.parse\n"
                  "for k, v in urllib.parse.parse_qsl(bytes.fromhex(sys.argv[1]).decode('ascii'), "
                  "keep_blank_values=True, encoding='latin-1'):\n"
                  "    print(k + '=' + v.encode('latin-1').hex())\n";
        // The process id keeps test processes running side by side from overwriting one another's
        // script.
        const std::string path = ::testing::TempDir() + "wml_post_" + std::to_string(getpid()) + ".py";
        {
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before Python opens it.
            std::ofstream(path) << script;
        }
        std::string out = CommandOutput("/usr/bin/python3 " + path + " " + hex(body));
        std::remove(path.c_str());
        return out;
    }
};

// Attribute values are matched with their case: "post" sets its flag and "POST" sets none. The
// whole flag word is compared, so the last case also shows that method="get" adds nothing.
TEST_F(WmlGoTest, Flags)
{
    struct Case {
        const char *attributes;
        uint32_t flags;
    };
    const Case cases[] = {
        {"method=\"post\"", WML_GO_POST},
        {"method=\"POST\"", 0},
        {"sendreferer=\"false\"", WML_GO_NO_REFERER},
        {"sendreferer=\"FALSE\"", 0},
        {"enctype=\"multipart/form-data\"", WML_GO_MULTIPART},
        {"cache-control=\"no-cache\" method=\"get\"", WML_GO_NO_CACHE},
    };
    for (const Case &c : cases) {
        DocumentTree *tree = nullptr;
        void *go = go_of(std::string("<wml><card><p><anchor>x<go href=\"#a\" ") + c.attributes +
                             "/></anchor></p></card></wml>",
                         &tree);
        ASSERT_NE(nullptr, go) << c.attributes;
        EXPECT_EQ(c.flags, Wml_GoFlags(tree, go)) << c.attributes;
    }
}

TEST_F(WmlGoTest, PostBodiesAsPythonReadsThem)
{
    // The space and the ampersand would break a form body if they were not escaped.
    ASSERT_EQ(1, Wml_VarTableSet(vars, "x", 1, "a b&c", 5));
    // Field b mixes a variable with a two-byte UTF-8 character, c has no value and the setvar is
    // no field, so just a and b are expected in the body.
    const std::string fields = "<postfield name=\"a\" value=\"1\"/><postfield name=\"b\" value=\"$(x) \xC3\xA9\"/>"
                               "<postfield name=\"c\"/><setvar name=\"s\" value=\"v\"/>";
    struct Case {
        const char *go;
        bool multipart;
        const char *iconv_charset;   // the charset the value bytes must be in
    };
    // The last two cases have no method attribute and still give a body. Their accept-charset also
    // shows the choice of charset: an unknown name is passed over for the next one in the list,
    // while a go without the attribute gets the UTF-8 that body_of passes in.
    const Case cases[] = {
        {"<go href=\"http://a.test/p\" method=\"post\">", false, "UTF-8"},
        {"<go href=\"http://a.test/p\" method=\"post\" enctype=\"multipart/form-data\">", true, "UTF-8"},
        {"<go href=\"http://a.test/p\" accept-charset=\"bogus, iso-8859-1\">", false, "ISO-8859-1"},
        {"<go href=\"http://a.test/p\" enctype=\"multipart/form-data\" accept-charset=\"iso-8859-1\">", true,
         "ISO-8859-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.go);
        std::string body = body_of(std::string("<wml><card><p><anchor>x") + c.go + fields + "</go></anchor></p></card></wml>");
        ASSERT_EQ(std::string::npos, body.find("<error")) << body;
        // The octal pair is the same accented letter as in the deck, so b should read
        // 612062266320c3a9 in UTF-8 and 612062266320e9 in ISO-8859-1.
        std::string value_bytes = CommandOutput(std::string("printf 'a b&c \\303\\251' | iconv -f UTF-8 -t ") +
                                                c.iconv_charset + " | od -An -tx1 | tr -d ' \\n'");
        // Without this check a failing iconv would show up as a wrong body.
        ASSERT_FALSE(value_bytes.empty());
        EXPECT_EQ("a=31\nb=" + value_bytes + "\n", python_fields(body, c.multipart)) << body;
    }
    EXPECT_EQ("<none>", body_of("<wml><card><p><anchor>x<go href=\"#a\"><postfield name=\"n\"/></go></anchor></p>"
                                "</card></wml>"));
    EXPECT_EQ(CHARSET_UTF8, Wml_PostCharset("bogus", 5, CHARSET_UTF8));
    EXPECT_EQ(CHARSET_UTF8, Wml_PostCharset("", 0, CHARSET_UTF8));
}

// A postfield character the go's charset lacks goes as the host's stand-in
// when it has one, else it is dropped as before.
TEST_F(WmlGoTest, APostfieldCharacterTheCharsetLacksGoesAsTheHostsStandIn)
{
    // The literal is split before the b because b is a hexadecimal digit and would otherwise be
    // read as part of the \xA9 escape.
    const std::string deck = "<wml><card><p><anchor>x<go href=\"http://a.test/p\" method=\"post\" "
                             "accept-charset=\"Shift_JIS\"><postfield name=\"v\" value=\"a\xC2\xA9" "b\"/>"
                             "</go></anchor></p></card></wml>";
    struct Case {
        const char *what;
        HostSubstitutes host;
        const char *value_hex;
    } cases[] = {
        {"with stand-ins", HostSubstitutes{[](int32_t code, int32_t charset, const char **text, int32_t *length) {
             if (code != 0xA9 || charset != CHARSET_SHIFT_JIS)
                 return 0;
             *text = "(c)";
             *length = 3;
             return 1;
         }},
         "6128632962"},
        {"without", HostSubstitutes{}, "6162"},
    };
    for (const Case &c : cases) {
        HostSubstituteServices = c.host;
        std::string body = body_of(deck);
        // The services are global, so they are emptied before the comparison and do not reach the
        // next case or another test.
        HostSubstituteServices = HostSubstitutes{};
        EXPECT_EQ(std::string("v=") + c.value_hex + "\n", python_fields(body, false)) << c.what << ": " << body;
    }
}

// A go leads only to http, https or the deck's own scheme.
TEST_F(WmlGoTest, SchemesAGoMayLoad)
{
    struct Case {
        const char *address, *deck;
        int allowed;
    };
    // The scheme is compared without regard to case, a file address passes when the deck is itself
    // a file, and an address with no scheme or an empty one is refused.
    const Case cases[] = {
        {"http://a.test/x", "http://d.test/", 1}, {"HTTPS://a.test/x", "http://d.test/", 1},
        {"file:///etc/passwd", "http://d.test/", 0}, {"javascript:alert(1)", "http://d.test/", 0},
        {"file:///tmp/b.wml", "file:///tmp/a.wml", 1}, {"data:text/plain,x", "http://d.test/", 0},
        {"no-scheme", "http://d.test/", 0}, {":x", "http://d.test/", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.allowed, Wml_GoSchemeAllowed(c.address, (int32_t)strlen(c.address), c.deck, (int32_t)strlen(c.deck)))
            << c.address;
}

TEST_F(WmlGoTest, TimerTimesAndImageBorders)
{
    struct TimerCase {
        const char *variable, *value;
        int64_t tenths, delay;
    };
    // A variable that holds a number, blanks around it allowed, wins over the value; "2x" is no
    // number, so the value's 100 is used. A tenth is 100 ms, so 25 gives 2500. With no number in
    // either the result is -1, whose delay is 0.
    const TimerCase timers[] = {
        {"25", "100", 25, 2500},
        {" 25 ", "", 25, 2500},
        {"2x", "100", 100, 10000},
        {nullptr, "0", 0, 0},
        {nullptr, "x", -1, 0},
        {nullptr, "21474836", 21474836, 2147483600},
        // Above 21,474,836 tenths the milliseconds pass 32 bits: held to the largest delay.
        {nullptr, "21474837", 21474837, WML_TIMER_MAX_DELAY_MS},
        {nullptr, "99999999999", 99999999999, WML_TIMER_MAX_DELAY_MS},
    };
    for (const TimerCase &c : timers) {
        // A null variable is passed with length 0, since strlen may not be called on it.
        int64_t t = Wml_TimerTenths(c.variable, c.variable ? (int32_t)strlen(c.variable) : 0, c.value,
                                    (int32_t)strlen(c.value));
        EXPECT_EQ(c.tenths, t) << c.value;
        EXPECT_EQ(c.delay, Wml_TimerDelayMs(t)) << c.value;
    }
    struct BorderCase {
        const char *text;
        int32_t width;
    };
    // Text that is no number and any negative number both give -1, so "-5" and "x" cannot be told
    // apart afterwards. A number too large for 32 bits is held to 0x7fffffff.
    const BorderCase borders[] = {{"2", 2}, {" 0 ", 0}, {"-1", -1}, {"-5", -1}, {"x", -1}, {"", -1},
                                  {"99999999999", 0x7fffffff}};
    for (const BorderCase &c : borders)
        EXPECT_EQ(c.width, Wml_ImageBorder(c.text, (int32_t)strlen(c.text))) << c.text;
}

}  // namespace
