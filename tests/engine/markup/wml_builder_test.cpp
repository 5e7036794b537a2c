// wml_builder_test.cpp: WML decks through the WML builder: the decks of
// tests/data/wml/ against Python's minidom (with WML's white-space rules),
// the same decks encoded by xml2wbxml (with and without a string table),
// every deck fed whole, a byte at a time and in 7-byte pieces, and a table
// of content-model, reference and access cases.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/markup/wml_builder.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/test_paths.h"
#include "support/wml_decks.h"

namespace {

// The tree of a deck as minidom reads it, printed as the tree dump prints
// it, with the white-space rules of the engine's XML reading and of WML
// applied outside pre: blanks right after a start tag or right before an
// end tag are ignorable, runs of blanks are stored as one space, and text
// outside p has no leading blanks; the DOCTYPE with its identifiers.
const char kMinidom[] = R"PY(
import re, sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
out = ['#document']
if doc.doctype is not None:
    out.append('| <!DOCTYPE %s "%s" "%s">' % (doc.doctype.name, doc.doctype.publicId or '', doc.doctype.systemId or ''))
TEXT_OK = ('a', 'anchor', 'b', 'big', 'em', 'fieldset', 'i', 'option', 'p', 'pre', 'small', 'strong', 'td', 'u')
def inside(node, names):
    n = node.parentNode
    while n is not None and n.nodeType == n.ELEMENT_NODE:
        if n.tagName in names:
            return True
        n = n.parentNode
    return False
def walk(node, depth):
    pad = '| ' + '  ' * depth
    for c in node.childNodes:
        if c.nodeType == c.ELEMENT_NODE:
            out.append(pad + '<%s>' % c.tagName)
            for k in sorted(c.attributes.keys()):
                out.append(pad + '  %s="%s"' % (k, c.getAttribute(k)))
            walk(c, depth + 1)
        elif c.nodeType == c.TEXT_NODE:
            t = c.data
            if c.parentNode.tagName not in TEXT_OK and t.strip(' \t\r\n') == '':
                continue
            if not inside(c, ('pre',)):
                if c.previousSibling is None:
                    t = t.lstrip(' \t\r\n')
                if c.nextSibling is None:
                    t = t.rstrip(' \t\r\n')
                if not inside(c, ('p',)):
                    t = t.lstrip(' \t\r\n')
                t = re.sub('[ \t\r\n]+', ' ', t)
            if t == '':
                continue
            out.append(pad + '"%s"' % t.replace('\n', '\\n'))
walk(doc.documentElement.parentNode, 0)
print('\n'.join(out))
)PY";

// Reads a whole file as raw bytes. Binary mode and the std::string result matter because the
// encoded decks hold zero bytes. A file that can't be opened gives an empty string and no error,
// so the mismatch shows up later, in the tree comparison.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Drops the doctype line, since a tree built from the binary form is expected to have none. The
// rfind from position 0 is a starts-with test, so a text node that merely contains the word stays:
// its line has a quote after the indent. Each kept line gets a newline back, so the result matches
// a dump that ends in one.
std::string without_doctype(const std::string &tree)
{
    std::string out;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("| <!DOCTYPE", 0) != 0)
            out += line + "\n";
    return out;
}

// Holds one builder session per test, started without options. A test that needs options calls
// start again, and any number of decks can be built in one session, in text and binary form alike.
class WmlBuilderTest : public CoreTest {
protected:
    WmlDecks decks;
    // Replaces the running session by one with the given options. It returns void because
    // ASSERT_TRUE needs that. A failed assertion leaves only this function, so the caller goes on
    // running.
    void start(uint32_t options)
    {
        // SetUp comes through here before anything was started, so Stop is also called on a fresh
        // WmlDecks.
        decks.Stop();
        ASSERT_TRUE(decks.Start(&ctx, options));
    }
    void SetUp() override
    {
        // The base goes first because start passes the address of ctx to the session. TearDown
        // runs the other way round, so the session ends while the base is still up.
        CoreTest::SetUp();
        start(0);
    }
    void TearDown() override
    {
        decks.Stop();
        CoreTest::TearDown();
    }
    // Returns the tree dump of one deck. Type 37 is passed for textual decks and 42 for WBXML; a
    // chunk of 0 feeds the body in one piece, another value is the piece size in bytes. Callers
    // preset failed, mostly to the opposite of what they expect, so that a build that never writes
    // it can't pass by luck.
    std::string build(const std::string &body, bool *failed, int32_t type = 37, size_t chunk = 0)
    {
        return decks.Build(body, type, chunk, failed);
    }
};

TEST_F(WmlBuilderTest, DecksAsMinidomAndXml2wbxmlReadThem)
{
    ASSERT_EQ(0, std::system("command -v xml2wbxml >/dev/null")) << "libwbxml2-utils is missing";
    const std::string dir = ::testing::TempDir();
    // The process id keeps test processes that run at the same time from overwriting each other's
    // script.
    const std::string script = dir + "wml_minidom_" + std::to_string(getpid()) + ".py";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the script.
    std::ofstream(script) << kMinidom;
    for (const char *deck : {"deck_basic", "deck_events"}) {
        SCOPED_TRACE(deck);
        const std::string source = TestPaths_Data() + "/wml/" + deck + ".wml";
        std::string expected = CommandOutput("/usr/bin/python3 " + script + " " + source);
        // A script that fails prints next to nothing on standard output; stopping here shows that
        // as the cause instead of a row of tree mismatches.
        ASSERT_GT(expected.size(), 100u);
        const std::string body = read_file(source);
        // The tree must not depend on where the input is cut. One-byte pieces cut inside every
        // tag, reference and multi-byte character, and 7-byte pieces make the builder resume after
        // a mix of whole and partial tokens.
        for (size_t chunk : {(size_t)0, (size_t)1, (size_t)7}) {
            bool failed = true;
            EXPECT_EQ(expected, build(body, &failed, 37, chunk)) << chunk;
            EXPECT_FALSE(failed) << chunk;
        }
        // The first round lets the encoder build a string table, the second turns that off with
        // -n. With -k it keeps ignorable white space, so dropping blanks is left to the builder,
        // as it is for the textual deck.
        for (const char *flags : {"-k", "-k -n"}) {
            const std::string out = dir + deck + "_" + std::to_string(getpid()) + ".wmlc";
            ASSERT_EQ(0, std::system(("xml2wbxml " + std::string(flags) + " -o " + out + " " + source +
                                      " >/dev/null 2>&1").c_str()));
            const std::string wbxml = read_file(out);
            // Both rounds use the same output name, so the file goes as soon as it is read and the
            // second round can't pick up the first one's result.
            std::remove(out.c_str());
            for (size_t chunk : {(size_t)0, (size_t)1, (size_t)7}) {
                bool failed = true;
                EXPECT_EQ(without_doctype(expected), build(wbxml, &failed, 42, chunk)) << flags << " " << chunk;
                EXPECT_FALSE(failed) << flags << " " << chunk;
            }
        }
    }
    std::remove(script.c_str());
}

TEST_F(WmlBuilderTest, StructureCases)
{
    // One deck with the options to build it under. A null tree means that only the failure flag is
    // compared, which also serves decks that succeed but whose dump is not of interest.
    struct Case {
        const char *name;
        uint32_t options;
        const char *deck;
        bool fails;
        const char *tree;   // the dump after "#document\n", or null
    };
    // Several decks appear twice, with and without an option, to show that the option alone
    // decides: a bare card gets a wml parent under the lenient option and fails under 0. The dumps
    // also show where text is cut. In "a&nbsp;b&shy;c" the two references split the text into five
    // nodes, while skipping the blink tags joins "a" and "b" into the single node "ab".
    const Case cases[] = {
        {"a deck that starts with a card gets wml", WML_OPTION_LENIENT, "<card><p>x</p></card>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       \"x\"\n"},
        {"without lenient structure it fails", 0, "<card><p>x</p></card>", true, nullptr},
        {"a word in a card gets a p", WML_OPTION_LENIENT, "<wml><card>word</card></wml>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       \"word\"\n"},
        {"a word in a card fails without lenient structure", 0, "<wml><card>word</card></wml>", true, nullptr},
        {"a second card inside a card is dropped", WML_OPTION_LENIENT,
         "<wml><card id=\"a\"><card id=\"b\"><p>x</p></card></card></wml>", false,
         "| <wml>\n|   <card>\n|     id=\"a\"\n|     <p>\n|       \"x\"\n"},
        {"a second go in one anchor is rejected", WML_OPTION_LENIENT,
         "<wml><card><p><anchor>a<go href=\"#x\"/><go href=\"#y\"/></anchor></p></card></wml>", true, nullptr},
        {"a second onevent of one type is rejected", WML_OPTION_LENIENT,
         "<wml><card><onevent type=\"ontimer\"><noop/></onevent><onevent type=\"ontimer\"><noop/></onevent>"
         "</card></wml>",
         true, nullptr},
        {"onevents of two types", 0,
         "<wml><card><onevent type=\"ontimer\"><noop/></onevent><onevent type=\"onenterforward\"><noop/></onevent>"
         "</card></wml>",
         false, nullptr},
        {"white space between elements leaves no text", 0,
         "<wml>\n <card>\n  <p> a </p>\n </card>\n</wml>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       \"a\"\n"},
        {"nbsp and shy become their nodes", 0, "<wml><card><p>a&nbsp;b&shy;c</p></card></wml>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       \"a\"\n|       \" \"\n|       \"b\"\n|       \"-\"\n|       \"c\"\n"},
        {"NBSP in capitals is no entity", 0, "<wml><card><p>a&NBSP;b</p></card></wml>", true, nullptr},
        {"NBSP in capitals under lenient references", WML_OPTION_LENIENT_REFERENCES,
         "<wml><card><p>a&NBSP;b</p></card></wml>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       \"a\"\n|       \" \"\n|       \"b\"\n"},
        {"a name of the extended set in the strict type", 0, "<wml><card><p><font>x</font></p></card></wml>", true,
         nullptr},
        {"the extended set", WML_OPTION_ANY_NAMES, "<wml><card><p><font color=\"red\"></font>x</p></card></wml>",
         false, "| <wml>\n|   <card>\n|     <p>\n|       <font>\n|         color=\"red\"\n|       \"x\"\n"},
        {"an unknown name is skipped with any names", WML_OPTION_ANY_NAMES,
         "<wml><card><p>a<blink>b</blink></p></card></wml>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       \"ab\"\n"},
        {"an unknown attribute fails", 0, "<wml><card bogus=\"1\"><p>x</p></card></wml>", true, nullptr},
        {"a CDATA section is an element of its own", 0, "<wml><card><p><![CDATA[<b>]]></p></card></wml>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       <<CDSELCT>>\n|         \"<b>\"\n"},
        {"an option without a select gets one", WML_OPTION_LENIENT,
         "<wml><card><p><option>o</option></p></card></wml>", false,
         "| <wml>\n|   <card>\n|     <p>\n|       <select>\n|         <option>\n|           \"o\"\n"},
        {"an access element with a domain and no referrer", 0,
         "<wml><head><access domain=\"a.test\"/></head><card><p>x</p></card></wml>", true, nullptr},
        {"an access element without domain or path", 0,
         "<wml><head><access/></head><card><p>x</p></card></wml>", false, nullptr},
        {"a parse error fails", 0, "<wml><card><p>x</card></wml>", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Options are fixed when a session starts, so every case needs a new one; this also keeps
        // one case's state from reaching the next.
        start(c.options);
        bool failed = false;
        std::string tree = build(c.deck, &failed);
        EXPECT_EQ(c.fails, failed) << tree;
        // The "#document" line is common to all dumps and is added here, so the table holds only
        // what differs.
        if (c.tree)
            EXPECT_EQ(std::string("#document\n") + c.tree, tree);
    }
}

TEST_F(WmlBuilderTest, AccessTable)
{
    // The access element's domain and path, then the host and path of the referring deck, and the
    // expected answer as 1 or 0.
    struct Case {
        const char *domain, *path, *host, *referrer_path;
        int allowed;
    };
    // A domain matches from the end in whole labels: d1.d2 admits d0.d1.d2 but not xd1.d2. A path
    // matches from the start in whole segments: /p1 admits /p1/p2 but not /p1x. An empty domain or
    // path restricts nothing, blanks around a domain are ignored, and an empty host fails against
    // a domain that is set.
    const Case cases[] = {
        {"d1.d2", "", "d0.d1.d2", "/", 1},  {"d1.d2", "", "xd1.d2", "/", 0},  {"d1.d2", "", "d1.d2", "/", 1},
        {"d1.d2", "", "d2", "/", 0},         {"", "/p1", "a.test", "/p1/p2", 1}, {"", "/p1", "a.test", "/p1x", 0},
        {"", "/p1", "a.test", "/p1", 1},     {"", "/p1/p2", "a.test", "/p1", 0}, {" d1.d2 ", "", "d1.d2", "", 1},
        {"d1.d2", "", "", "", 0},            {"", "", "", "", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.allowed, Wml_CheckAccess(c.domain, (int32_t)strlen(c.domain), c.path, (int32_t)strlen(c.path),
                                             c.host, (int32_t)strlen(c.host), c.referrer_path,
                                             (int32_t)strlen(c.referrer_path)))
            << c.domain << " " << c.path << " " << c.host << c.referrer_path;
    // Element names are compared with case, so BR is not the empty element br.
    EXPECT_EQ(1, Wml_IsEmptyElement("br", 2));
    EXPECT_EQ(0, Wml_IsEmptyElement("BR", 2));
    EXPECT_EQ(0, Wml_IsEmptyElement("p", 1));
}

// WBXML variables and literal dollar signs come out as the textual deck writes them.
TEST_F(WmlBuilderTest, WbxmlVariablesAndDollarSigns)
{
    // wml card p: "a", EXT_I_2 "x", "b$" (a literal dollar sign, written twice)
    std::string wbxml = std::string("\x03\x0a\x6a\x00\x7f\x67\x60", 7) + std::string("\x03" "a", 2) +
                        std::string(1, '\0') + std::string("\x42x", 2) + std::string(1, '\0') +
                        std::string("\x03" "b$", 3) + std::string(1, '\0') + "\x01\x01\x01";
    // In the bytes above, strings with an embedded zero are given an explicit length or an
    // appended '\0', because a plain literal would end at the zero. "\x03" and "a" are separate
    // literals because a is a hex digit and would be taken into the escape. The three final 01
    // bytes close p, card and wml.
    bool failed = true;
    std::string tree = build(wbxml, &failed, 42);
    EXPECT_FALSE(failed);
    bool text_failed = true;
    // The textual deck is the reference: the variable is written $(x:noesc), and the single dollar
    // sign of the binary string has to be doubled here.
    std::string text_tree = build("<wml><card><p>a$(x:noesc)b$$</p></card></wml>", &text_failed);
    EXPECT_FALSE(text_failed);
    EXPECT_EQ(text_tree, tree);
}

// WBXML entities of a no-break space and a soft hyphen become the nodes
// their references make in text; another entity is its character.
TEST_F(WmlBuilderTest, WbxmlEntities)
{
    // wml card p: "a", ENTITY 160, "b", ENTITY 173, "c", ENTITY 0xE9, ENTITY "$"
    std::string wbxml = std::string("\x03\x0a\x6a\x00\x7f\x67\x60", 7) + std::string("\x03" "a", 2) +
                        std::string(1, '\0') + "\x02\x81\x20" + std::string("\x03" "b", 2) + std::string(1, '\0') +
                        "\x02\x81\x2d" + std::string("\x03" "c", 2) + std::string(1, '\0') + "\x02\x81\x69" +
                        "\x02\x24" + "\x01\x01\x01";
    // An entity number above 127 takes two bytes of seven bits each: 0x81 0x20 is 1 * 128 + 32 =
    // 160, and 0x81 0x2d is 173. Feeding single bytes cuts between the two, so the builder has to
    // keep the half-read number.
    for (size_t chunk : {(size_t)0, (size_t)1}) {
        bool failed = true;
        std::string tree = build(wbxml, &failed, 42, chunk);
        EXPECT_FALSE(failed);
        bool text_failed = true;
        EXPECT_EQ(build("<wml><card><p>a&#160;b&#173;c&#233;$$</p></card></wml>", &text_failed), tree) << chunk;
        EXPECT_FALSE(text_failed);
        // Equal trees alone would also pass if both builds merged the no-break space into the text
        // around it, so its own node is looked for as well.
        EXPECT_NE(std::string::npos, tree.find("|       \" \"\n")) << tree;
    }
}

// A meta naming Shift_JIS restarts the parse once in it: the text is what
// iconv reads; without the meta it is not; a second meta changes nothing.
TEST_F(WmlBuilderTest, MetaCharsetRestartsOnce)
{
    // Three characters of three UTF-8 bytes each become two bytes each, hence the size of 6. The
    // size checks stop the test if iconv is missing or fails.
    const std::string text = CommandOutput("printf '\\346\\227\\245\\346\\234\\254\\350\\252\\236' | "
                                           "iconv -f UTF-8 -t SHIFT_JIS");
    ASSERT_EQ(6u, text.size());
    // Converting back gives the reference text from the very bytes put into the deck. The '%s'
    // makes printf treat those bytes as data and not as a format.
    const std::string utf8 = CommandOutput("printf '%s' '" + text + "' | iconv -f SHIFT_JIS -t UTF-8");
    ASSERT_EQ(9u, utf8.size());
    const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/vnd.wap.wml; charset=Shift_JIS\"/>";
    // This one asks for yet another charset and spells the header name in lower case. If it took
    // effect too, the card's text would be decoded as EUC-KR and the comparison would fail.
    const std::string second = "<meta http-equiv=\"content-type\" content=\"text/vnd.wap.wml; charset=euc-kr\"/>";
    const std::string tail = "<card><p>" + text + "</p></card></wml>";
    const std::string expected_tail = "|   <card>\n|     <p>\n|       \"" + utf8 + "\"\n";
    // The comment and its line end take 4105 bytes, so with 509-byte pieces the wml tag only
    // arrives in the ninth, and the restart has to replay the eight before it. With 0 the meta and
    // the text after it come in the same piece.
    for (size_t chunk : {(size_t)0, (size_t)7, (size_t)509}) {
        bool failed = true;
        // A long comment first keeps the declaration out of the charset sniffing's reach.
        std::string tree = build("<!--" + std::string(4096, '-').replace(0, 1, " ") + " -->\n<wml><head>" + meta +
                                     second + "</head>" + tail,
                                 &failed, 37, chunk);
        EXPECT_FALSE(failed) << chunk;
        // Without this check a short tree would make the unsigned subtraction below wrap, and
        // substr would throw instead of reporting a failure.
        ASSERT_GE(tree.size(), expected_tail.size());
        // Only the end of the dump is compared, because the comment and the head come before it
        // and are not the subject.
        EXPECT_EQ(expected_tail, tree.substr(tree.size() - expected_tail.size())) << chunk;
    }
    // The counter-check: the same bytes without a meta must not give the Japanese text, which
    // shows that the meta made the difference above. The flag is left unchecked, as only the text
    // counts here.
    bool failed = true;
    std::string plain = build("<wml>" + tail, &failed);
    EXPECT_EQ(std::string::npos, plain.find(utf8));
}

}  // namespace
