// wbxml_events_test.cpp: WBXML input to the SAX parser: event cases, and WML decks encoded by xml2wbxml.
//
// The decks of tests/data/wbxml/ are encoded by xml2wbxml (libwbxml2) with
// white space kept, with and without a string table, as WBXML 1.1 and 1.3;
// their events through the stand-in vocabulary must be those of the text
// decks once text is joined and what WBXML does not carry is set aside
// (DOCTYPE, comments, references as entities, white space outside the root).
// Every case is also fed byte by byte.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/markup/sax_parser.h"
#include "engine/markup/wbxml_events.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/qvparse_sax.h"
#include "support/sax_lines.h"
#include "support/test_paths.h"
#include "support/wbxml_vocab_stand_in.h"

namespace {

// Bytes from numbers (each one byte) and strings (their bytes, no terminator).
struct Piece {
    // Holds the raw bytes, which may include zeros: the length comes from the std::string, not
    // from a terminator.
    std::string bytes;
    // Keeps the low eight bits, so 0xDC becomes the single byte DC. A literal 0x00 in a list
    // matches this constructor exactly and gives one zero byte; it is not taken as a null pointer.
    Piece(int byte) : bytes(1, (char)byte) {}
    Piece(const char *text) : bytes(text) {}
    // Needed for string tables: a table such as "one\0two\0" built with an explicit length keeps
    // its inner zeros here, while the const char * constructor would stop at the first one.
    Piece(const std::string &text) : bytes(text) {}
};
std::string bytes(std::initializer_list<Piece> pieces)
{
    std::string out;
    for (const Piece &p : pieces)
        out += p.bytes;
    return out;
}

// Header: WBXML 1.3, the given public identifier code, UTF-8, the string table.
std::string header(int public_id = 0x04, const std::string &table = "")
{
    // The table length goes out as one byte, and WBXML reads a byte with the top bit set as the
    // start of a longer integer, so tables given here must stay under 128 bytes. With the table
    // "own\0" the header is 03 04 6A 04 6F 77 6E 00. Public identifier code 0 needs a table index
    // after it, so the case that uses it spells its header out by hand.
    return bytes({0x03, public_id, 0x6A, (int)table.size(), table});
}

std::string rule(int n) { return "http://xml.org/sax/exception/xml/rule-" + std::to_string(n); }
std::string wfc(const char *name) { return std::string("http://xml.org/sax/exception/xml/wfc-") + name; }
std::string vc(const char *name) { return std::string("http://xml.org/sax/exception/xml/vc-") + name; }

// Text may reach the callbacks in different pieces when the input is fed in different chunks, so
// event lists are put through this before they are compared.
std::vector<std::string> joined(const std::vector<std::string> &lines) { return SaxLines_Normalise(lines, {}); }

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

// The stand-in with extensions: in content an extension's string becomes
// characters "[ext N:string]"; in an attribute value the piece "{N}".
struct ExtendedVocabulary {
    WbxmlStandIn stand_in;   // first: the provider object is the stand-in's
    WbxmlVocabularyOps ops;
};

// Returns 0 when the parser took the characters and 4 otherwise. An extension without a string has
// a null pointer, which is replaced by "" with length 0: code 0 with "inline" gives "[ext
// 0:inline]", code 2 without a string gives "[ext 2:]".
int content_extension(WbxmlVocabulary *, SaxParser *parser, WbxmlRequest *request)
{
    std::string text = "[ext " + std::to_string(request->code) + ":" +
                       std::string(request->string ? request->string : "", (size_t)(request->string ? request->length : 0)) + "]";
    return Sax_Characters(parser, text.data(), (int32_t)text.size()) == 0 ? 0 : 4;
}

int attribute_extension(WbxmlVocabulary *, WbxmlRequest *request)
{
    // Static because the request keeps a pointer to the piece after this function has returned.
    static const char *const kPieces[] = {"{0}", "{1}", "{2}"};
    if (request->code < 0 || request->code > 2)
        return 1;
    // The 3 is the length of a piece such as "{1}"; a longer piece would need its own length here.
    request->text[0] = WbxmlText{CHARSET_NONE, kPieces[request->code], 3, 0};
    return 0;
}

class WbxmlEventsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        WbxmlStandIn_Init(&extended.stand_in);
        extended.ops = *extended.stand_in.vocabulary.ops;
        extended.ops.content_extension = content_extension;
        extended.ops.attribute_extension = attribute_extension;
        extended.stand_in.vocabulary.ops = &extended.ops;
    }
    std::vector<std::string> Events(const std::string &body, bool ignore = false, size_t chunk = 0)
    {
        SaxRunOptions o;
        o.wbxml = true;
        o.vocabulary = &extended.stand_in.vocabulary;
        o.ignore_errors = ignore;
        // 0 feeds the body in one go; 1 feeds it byte by byte.
        o.chunk = chunk;
        return SaxEvents_Run(&ctx, body, o);
    }
    // Parses the body twice, whole and in one-byte chunks, and expects the same events once text
    // is joined. The events of the whole run are returned unjoined, so a caller looking for text
    // that may be split must join them itself.
    std::vector<std::string> Checked(const std::string &body, bool ignore = false)
    {
        std::vector<std::string> whole = Events(body, ignore);
        EXPECT_EQ(joined(whole), joined(Events(body, ignore, 1)));
        return whole;
    }
    ExtendedVocabulary extended;
};

TEST_F(WbxmlEventsTest, EventCases)
{
    struct Case {
        const char *name;
        std::string body;
        bool ignore;
        std::vector<std::string> expected;   // lines that must be present
        // Empty when the run must report no error; otherwise the exact identifier of the error
        // expected.
        std::string error;
        std::vector<std::string> absent;
    };
    const std::string wml = "startElement null \"wml\" \"wml\"";
    const Case cases[] = {
        {"a refused public identifier stops before any element", bytes({header(0x05), 0x7F, 0x01}), false,
         {"startDocument"}, vc("RootElementType"), {wml}},
        {"no public identifier", bytes({header(0x01), 0x7F, 0x01}), false, {}, rule(75), {wml}},
        {"no public identifier, ignored", bytes({header(0x01), 0x7F, 0x01}), true, {wml, "result 2"}, "", {}},
        {"an unknown tag", bytes({header(), 0x7F, 0x3A, 0x01}), false, {wml}, vc("ElementValid"), {}},
        {"a tag without content ends at once", bytes({header(), 0x7F, 0x26, 0x01}), false,
         {"startElement null \"br\" \"br\"", "endElement null \"br\" \"br\"", "result 2"}, "", {}},
        {"a value prefix joined with an inline string",
         bytes({header(), 0x7F, 0xDC, 0x4B, 0x03, "example.com/x", 0x00, 0x01, 0x03, "go", 0x00, 0x01, 0x01}), false,
         {"startElement null \"a\" \"a\" @ null \"href\" \"href\" \"http://example.com/x\"", "characters \"go\""}, "", {}},
        {"value codes between strings",
         bytes({header(), 0x7F, 0x9C, 0x4B, 0xA1, 0x03, "example", 0x00, 0x85, 0x01, 0x01}), false,
         {"startElement null \"a\" \"a\" @ null \"href\" \"href\" \"http://www.example.com/\""}, "", {}},
        {"a duplicate attribute", bytes({header(), 0x7F, 0xA0, 0x07, 0x08, 0x01, 0x01}), false, {}, wfc("UniqueAttSpec"), {}},
        {"a duplicate attribute, ignored: the first wins", bytes({header(), 0x7F, 0xA0, 0x07, 0x08, 0x01, 0x01}), true,
         {"startElement null \"p\" \"p\" @ null \"align\" \"align\" \"center\"", "result 2"}, "", {}},
        {"an unknown attribute code", bytes({header(), 0x7F, 0xA0, 0x3F, 0x01, 0x01}), false, {}, vc("AttrValType"), {}},
        {"an unknown value code", bytes({header(), 0x7F, 0xA0, 0x07, 0xFE, 0x01, 0x01}), false, {}, vc("AttrValType"), {}},
        {"ENTITY 0xA0 in a charset without it is a space",
         bytes({0x03, 0x04, 0x11, 0x00, 0x7F, 0x02, 0x81, 0x20, 0x01}), false, {"characters \" \""}, "", {}},
        {"ENTITY 0xA0 in UTF-8", bytes({header(), 0x7F, 0x02, 0x81, 0x20, 0x01}), false, {"characters \"\xC2\xA0\""}, "", {}},
        {"ENTITY 0 cannot be encoded", bytes({header(), 0x7F, 0x02, 0x00, 0x01}), false, {}, rule(67), {}},
        {"OPAQUE in content gives no event", bytes({header(), 0x7F, 0xC3, 0x03, "abc", 0x01}), false,
         {wml, "endElement null \"wml\" \"wml\""}, "", {"characters \"abc\""}},
        {"END after the root", bytes({header(), 0x7F, 0x01, 0x01}), false, {"endElement null \"wml\" \"wml\""}, rule(42), {}},
        {"text from the string table", bytes({header(0x04, std::string("one\0two\0", 8)), 0x7F, 0x83, 0x04, 0x01}), false,
         {"characters \"two\""}, "", {}},
        {"a string-table offset outside the table",
         bytes({header(0x04, std::string("one\0", 4)), 0x7F, 0x83, 0x09, 0x01}), false, {}, rule(43), {}},
        {"a literal tag", bytes({header(0x04, std::string("own\0", 4)), 0x7F, 0x04, 0x00, 0x01}), false,
         {"startElement null \"own\" \"own\"", "endElement null \"own\" \"own\""}, "", {}},
        {"a literal tag outside the table", bytes({header(0x04, std::string("own\0", 4)), 0x7F, 0x04, 0x08, 0x01}), false,
         {}, rule(39), {}},
        {"a public identifier from the string table",
         bytes({0x03, 0x00, 0x00, 0x6A, 0x1D, "-//WAPFORUM//DTD WML 1.3//EN", 0x00, 0x7F, 0x01}), false, {wml, "result 2"}, "", {}},
        {"a processing instruction",
         bytes({header(0x04, std::string("target\0", 7)), 0x7F, 0x43, 0x04, 0x00, 0x03, "data", 0x00, 0x01, 0x01}), false,
         {"processingInstruction \"target\" \"data\""}, "", {}},
        {"extensions through the vocabulary",
         bytes({header(0x04, std::string("var\0", 4)), 0x7F, 0x40, "inline", 0x00, 0x80, 0x00, 0xC2,
                0xA0, 0x4A, 0xC1, 0x01, 0x01}), false,
         {"characters \"[ext 0:inline][ext 0:var][ext 2:]\"",
          "startElement null \"p\" \"p\" @ null \"href\" \"href\" \"{1}\""}, "", {}},
        {"SWITCH_PAGE leaves page 1, which the stand-in does not know", bytes({header(), 0x7F, 0x00, 0x01, 0x26, 0x26, 0x01}),
         false, {}, vc("ElementValid"), {"startElement null \"br\" \"br\""}},
        {"input that ends inside a token", bytes({header(), 0x7F, 0x03, "open"}), false, {}, rule(43), {}},
        {"input that ends inside an element", bytes({header(), 0x7F, 0x26}), false, {}, rule(39), {}},
        {"UTF-16BE strings end at two zero bytes",
         bytes({0x03, 0x04, 0x87, 0x75, 0x00, 0x7F, 0x03, 0x00, 'h', 0x00, 'i', 0x00, 0x00, 0x01}), false,
         {"characters \"hi\"", "result 2"}, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> events = Checked(c.body, c.ignore);
        // Joined first, because neighbouring pieces may come as separate events: the three
        // extension texts match the expected line only as one run of characters.
        for (const std::string &line : c.expected)
            EXPECT_TRUE(contains(joined(events), line)) << line;
        for (const std::string &line : c.absent)
            EXPECT_FALSE(contains(events, line)) << line;
        // Compared for successful cases too, where the empty string proves that no error was
        // reported.
        EXPECT_EQ(c.error, SaxLines_Error(events));
        if (!c.error.empty()) {
            EXPECT_EQ("result 10", events.back());
        }
    }
}

// Binary mode keeps the WBXML bytes as they are. A file that cannot be opened gives an empty
// string, so callers must check the size or the result.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(WbxmlEventsTest, EncodedDecksGiveTheEventsOfTheTextDecks)
{
    SaxLineRules rules;
    rules.drop_entities = rules.drop_outside_root = rules.drop_lexical = true;
    std::string home = TestPaths_Tools() + "/../home";
    CommandOutput("mkdir -p " + home);
    for (const char *deck : {"deck_wml11", "deck_wml13"}) {
        std::string source = TestPaths_Source() + "/tests/data/wbxml/" + deck + ".wml";
        SaxRunOptions text_options;
        std::vector<std::string> text = SaxEvents_Run(&ctx, read_file(source), text_options);
        // The text deck is the reference, so it must parse to the end first; otherwise two event
        // lists that both stop early could agree.
        ASSERT_EQ("result 2", text.back());
        // With xml2wbxml, -k keeps white space, -n leaves out the string table and -v sets the
        // WBXML version.
        for (const char *options : {"-k -v 1.1", "-k -v 1.3", "-k -n -v 1.3"}) {
            SCOPED_TRACE(std::string(deck) + " " + options);
            std::string encoded = home + "/" + deck + ".wbxml";
            CommandOutput(std::string("xml2wbxml ") + options + " -o " + encoded + " " + source + " >/dev/null 2>&1");
            std::string body = read_file(encoded);
            // A missing output file reads as an empty body, and this stops the test before such a
            // body is parsed.
            ASSERT_GT(body.size(), 8u);
            std::vector<std::string> events = Checked(body);
            EXPECT_EQ(SaxLines_Normalise(text, rules), SaxLines_Normalise(events, rules));
            // The next set of options writes to the same name. Removing the file here means that
            // an encoder run that writes nothing is noticed, since no older deck is left to be
            // read in its place.
            remove(encoded.c_str());
        }
    }
}

// The callbacks get a SaxCallbacks pointer and find their way back through its client field, which
// the test sets to the enclosing object. The cast therefore does not depend on where callbacks
// sits in the struct.
struct Announced {
    SaxCallbacks callbacks;
    std::vector<CharsetId> charsets;
    int checks = 0;
};

void record_charset(SaxCallbacks *callbacks, CharsetId id) { ((Announced *)callbacks->client)->charsets.push_back(id); }

int refuse_content(SaxCallbacks *callbacks, const char *name, int32_t length)
{
    ((Announced *)callbacks->client)->checks++;
    // Nonzero refuses the element, so p may not have content while wml may. The name comes with a
    // length, which is used here instead of relying on a terminator.
    return std::string(name, (size_t)length) == "p";
}

// The header names the charset; a content check refuses an element with content.
TEST_F(WbxmlEventsTest, CallbacksSeeTheCharsetAndCheckContent)
{
    // The test calls this dialect's step and finish itself, so the parser is still open for
    // inspection when the loop ends.
    const XmlDialect *dialect = &ctx.markup->dialects[1];
    for (int ignore = 0; ignore < 2; ignore++) {
        SCOPED_TRACE(ignore);
        // The object stores its own address while it is being initialised, which is allowed
        // because the address is only kept, not read through. The object must not be copied or
        // moved afterwards.
        Announced announced = {{&announced, record_charset, refuse_content, nullptr, nullptr}, {}};
        WbxmlStandIn stand_in;
        WbxmlStandIn_Init(&stand_in);
        SaxParser parser;
        ASSERT_EQ(1, Sax_Init(&parser, dialect, nullptr));
        ASSERT_EQ(1, Wbxml_Enable(&parser, dialect, &stand_in.vocabulary));
        EXPECT_TRUE(parser.own_features & SAX_OWN_WBXML);
        parser.callbacks = &announced.callbacks;
        if (ignore)
            parser.own_features |= SAX_OWN_IGNORE_GRAMMAR_ERROR;
        // 0x60 is p (0x20) with the content bit, followed by the string "x", the END of p and the
        // END of wml. When the refusal is ignored, p counts as empty, so the first END closes wml
        // and the second has nothing left to close.
        std::string body = bytes({header(), 0x7F, 0x60, 0x03, "x", 0x00, 0x01, 0x01});
        MarkupScannerDriver driver;
        Scanner_Init(&driver, body.data(), (int32_t)body.size(), -1, 1);
        int32_t r;
        // Steps until the result is something other than "again"; that final value tells a normal
        // end from a fatal stop.
        while ((r = dialect->step(&parser, &driver)) == SAX_STEP_AGAIN) {
        }
        EXPECT_EQ(std::vector<CharsetId>{CHARSET_UTF8}, announced.charsets);
        EXPECT_EQ(CHARSET_UTF8, Wbxml_DocumentCharset(&parser));
        EXPECT_EQ(2, announced.checks);   // wml and p announce content
        // Refused: fatal. Ignored: p is empty, its text goes to wml, and
        // the END left over after the root is dropped too.
        EXPECT_EQ(ignore ? SAX_STEP_ENDED : SAX_STEP_FATAL, r);
        if (!ignore) {
            ASSERT_NE(nullptr, parser.error);
            // The message is a heap handle: its text is read between Heap_Lock and Heap_Unlock.
            EXPECT_EQ(wfc("ElementTypeMatch"), (const char *)Heap_Lock(parser.error->message));
            Heap_Unlock(parser.error->message);
        }
        // Called after both outcomes, and before Sax_Free, because it still works on the parser.
        dialect->finish(&parser);
        Sax_Free(&parser);
    }
}

TEST_F(WbxmlEventsTest, RunsOutOfMemoryCleanly)
{
    // The body mixes a string table, an attribute value joined from a prefix and an inline string,
    // character data and a literal tag name taken from the table, so that one sweep passes through
    // these different paths.
    std::string body = bytes({header(0x04, std::string("own\0", 4)), 0x7F, 0xDC, 0x4B, 0x03, "example.com", 0x00,
                              0x01, 0x03, "go", 0x00, 0x01, 0x04, 0x00, 0x01});
    // The lambda may be called many times, so it starts a new parse of the same bytes on each
    // call.
    SaxLines_MemorySweep([&] { return Events(body); });
}

}  // namespace
