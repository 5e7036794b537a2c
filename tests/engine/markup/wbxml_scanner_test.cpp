// wbxml_scanner_test.cpp: WBXML header and body tokens over crafted bytes,
// the same tokens fed whole or byte by byte, incomplete input, the
// attribute reader, and WML decks encoded by xml2wbxml read back through
// the stand-in vocabulary as wbxml2xml reads them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/atoms.h"
#include "engine/markup/scanner.h"
#include "engine/markup/wbxml_scanner.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/wbxml_vocab_stand_in.h"

namespace {

std::string hex(const char *p, int32_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < n; i++) {
        // The cast to unsigned matters where char is signed: byte C3 would otherwise be negative
        // and index outside the digits. It gives "c3".
        uint8_t b = (uint8_t)p[i];
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// One token as text.
//   H version id=identifier cs=charset st=table   header
//   T page:code[+][ a=attribute bytes]           tag (+: content); L offset ... literal tag
//   I'text' inline string (hex), R offset, X7/X8/X9 page:number value, &code point,
//   P body, O data, / END, ! error stop
std::string describe(WbxmlTokenizer *z)
{
    const WbxmlToken &t = z->token;
    std::ostringstream s;
    switch (t.type) {
    case WBXML_HEADER: {
        s << "H " << z->version_major << "." << z->version_minor << " id=";
        // A null identifier prints "-", while an identifier that is present but empty prints
        // nothing after "id=". Public identifier code 1 is expected to give the empty form.
        if (z->public_id)
            s << Atom_Text(z->public_id);
        else
            s << "-";
        s << " cs=" << z->charset << " st=" << z->strings.length;
        break;
    }
    case WBXML_TAG:
    case WBXML_LITERAL_TAG:
        if (t.type == WBXML_TAG)
            s << "T " << t.page << ":" << t.code;
        else
            s << "L " << t.value;
        if (t.has_content)
            s << "+";
        // The attribute bytes are printed undecoded, without the END that closes the list, and the
        // number after "@" is the attribute page at the start of the list. C5 05 03 78 00 01 gives
        // "T 0:5+ a=05037800@0". A tag with no attribute bytes prints no "a=" part.
        if (t.data_length)
            s << " a=" << hex(t.data, t.data_length) << "@" << t.attr_page;
        break;
    case WBXML_STR_I: s << "I'" << hex(t.data, t.data_length) << "'"; break;
    case WBXML_STR_T: s << "R " << t.value; break;
    case WBXML_EXT_I: s << "X7 " << t.page << ":" << t.code << " " << hex(t.data, t.data_length); break;
    // The low bits of the token byte give the number after the colon and the integer that follows
    // gives the value: 82 81 01 prints "X8 0:2 129", since 1 * 128 + 1 is 129.
    case WBXML_EXT_T: s << "X8 " << t.page << ":" << t.code << " " << t.value; break;
    // This kind has no operand, so the value printed is the token byte itself: C2 gives code 2 and
    // value 194.
    case WBXML_EXT: s << "X9 " << t.page << ":" << t.code << " " << t.value; break;
    case WBXML_ENTITY: s << "&" << t.value; break;
    case WBXML_PI: s << "P " << hex(t.data, t.data_length) << "@" << t.attr_page; break;
    case WBXML_OPAQUE: s << "O " << hex(t.data, t.data_length); break;
    case WBXML_END: s << "/"; break;
    default: s << "?" << t.type; break;
    }
    return s.str();
}

// Runs the token table over the bytes given `chunk` at a time (0: whole);
// one line a token, "!" for an error stop (which must cover every byte
// left). A step that asks for more consumes nothing.
std::string scan(const std::string &bytes, size_t chunk)
{
    ScannerTokenTable table;
    WbxmlScan_MakeTable(&table);
    WbxmlTokenizer z;
    EXPECT_EQ(1, Scanner_AttachTable(&z, &table));
    MarkupScannerDriver d;
    // Starts with an empty buffer; the loop then shows the driver a growing part of the same
    // string, so pointers into the text stay good from one round to the next.
    Scanner_Init(&d, bytes.data(), 0, 0, 0);
    std::string out;
    size_t given = 0;
    for (;;) {
        // The minimum keeps the last chunk from running past the end when the size is not a
        // multiple of the chunk.
        given = chunk == 0 ? bytes.size() : std::min(bytes.size(), given + chunk);
        // The last argument says that no more input will come. It is set once the full length is
        // given, and from then on a token cut short is an error stop and no longer a request for
        // more.
        Scanner_SetBuffer(&d, bytes.data(), (int32_t)given, given == bytes.size());
        TextWindow *w = Scanner_Window(&d);
        while (w->position < w->end) {
            // Called before each step so that the token starts afresh; the check for length 0
            // after STEP_MORE relies on it.
            table.new_data(&z, 0, w->end);
            int32_t r = table.scan_step(&z, &d);
            if (r == STEP_MORE) {
                EXPECT_EQ(0, z.token.length);
                // The position is not moved, so the next round scans the same token again from its
                // first byte with more input behind it.
                break;
            }
            if (r == STEP_ERROR_STOP) {
                // For the cut OPAQUE case the header takes 4 bytes and C3 05 61 62 follow, so the
                // token starts at 4 with length 4 and must reach the end at 8.
                EXPECT_EQ(w->end, (int32_t)(z.token.start - w->text) + z.token.length);
                out += "!\n";
                WbxmlScan_Free(&z);
                return out;
            }
            EXPECT_EQ(STEP_READY, r);
            EXPECT_EQ(w->text + w->position, z.token.start);
            // A token of length 0 would leave the position where it is, and this loop would never
            // end.
            EXPECT_GT(z.token.length, 0);
            out += describe(&z) + "\n";
            // The scan step reports a token but does not move past it; the caller does that, after
            // it has used the token.
            w->position += z.token.length;
        }
        // Tested after the scan, so the final buffer has been worked through before the loop is
        // left.
        if (given == bytes.size())
            break;
    }
    WbxmlScan_Free(&z);
    return out;
}

struct TokenCase {
    const char *name;
    // A std::string and not a char pointer, because the cases contain zero bytes.
    std::string bytes;
    const char *tokens;
};

std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += (char)b;
    return s;
}

// Must stay above the table of cases: both are initialised at run time, in the order they are
// written, and the cases are built from this value.
const std::string kWml11 = B({0x03, 0x04, 0x6A, 0x00});   // WBXML 1.3, WML 1.1, UTF-8, no table

// In the UTF-16BE case 87 75 is 7 * 128 + 117 = 1013, the number of that charset. The string bytes
// are 00 41 01 00 00 00: the zeros at offsets 3 and 4 belong to two different units, so the string
// ends at the pair at offsets 4 and 5 and its data is 00410100. In the case of the page switched
// inside a list, 00 02 sits among the attributes of the first tag, whose list still prints "@0";
// the next tag's list starts on page 2.
const TokenCase kTokenCases[] = {
    {"public id code 4", kWml11 + B({0x05}), "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nT 0:5\n"},
    {"public id code 1 is empty", B({0x03, 0x01, 0x6A, 0x00, 0x05}), "H 1.3 id= cs=32 st=0\nT 0:5\n"},
    {"public id by string-table index",
     B({0x02, 0x00, 0x02, 0x04, 0x05, 'a', 0x00, 'b', 'c', 0x00, 0x05}), "H 1.2 id=bc cs=4 st=5\nT 0:5\n"},
    {"public id index outside the table", B({0x03, 0x00, 0x09, 0x6A, 0x01, 0x00, 0x05}),
     "H 1.3 id= cs=32 st=1\nT 0:5\n"},
    {"unknown MIBenum", B({0x03, 0x01, 0x81, 0x00, 0x00, 0x05}), "H 1.3 id= cs=-1 st=0\nT 0:5\n"},
    {"WBXML 1.0 has no charset field", B({0x00, 0x02, 0x00, 0x05}),
     "H 1.0 id=-//WAPFORUM//DTD WML 1.0//EN cs=-2 st=0\nT 0:5\n"},
    {"UTF-16BE strings end at two aligned zero bytes",
     B({0x03, 0x04, 0x87, 0x75, 0x00, 0x03, 0x00, 0x41, 0x01, 0x00, 0x00, 0x00, 0x01}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=33 st=0\nI'00410100'\n/\n"},
    {"UTF-8 strings end at one zero byte", kWml11 + B({0x03, 'h', 0xC3, 0xA9, 0x00, 0x01}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nI'68c3a9'\n/\n"},
    {"tag with attributes and content", kWml11 + B({0xC5, 0x05, 0x03, 'x', 0x00, 0x01, 0x01}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nT 0:5+ a=05037800@0\n/\n"},
    {"LITERAL_AC names its tag by table offset",
     B({0x03, 0x04, 0x6A, 0x02, 'q', 0x00, 0xC4, 0x00, 0x06, 0x01, 0x01}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=2\nL 0+ a=06@0\n/\n"},
    {"literal tag without attributes or content", kWml11 + B({0x04, 0x81, 0x00}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nL 128\n"},
    {"EXT_0 is one byte", kWml11 + B({0xC0, 0xC2, 0x01}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nX9 0:0 192\nX9 0:2 194\n/\n"},
    {"EXT_I and EXT_T", kWml11 + B({0x41, 'v', 0x00, 0x82, 0x81, 0x01}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nX7 0:1 76\nX8 0:2 129\n"},
    {"ENTITY, STR_T and OPAQUE", kWml11 + B({0x02, 0x81, 0x20, 0x83, 0x07, 0xC3, 0x02, 0x00, 0xFF}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\n&160\nR 7\nO 00ff\n"},
    {"PI body up to its END", kWml11 + B({0x43, 0x05, 0x86, 0x03, 'd', 0x00, 0x01, 0x05}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nP 0586036400@0\nT 0:5\n"},
    {"SWITCH_PAGE stays in force", kWml11 + B({0x00, 0x01, 0x45, 0x05, 0x01, 0x00, 0x00, 0x06}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nT 1:5+\nT 1:5\n/\nT 0:6\n"},
    {"SWITCH_PAGE before an extension", kWml11 + B({0x00, 0x03, 0xC1}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nX9 3:1 193\n"},
    {"attribute page switched inside a list persists",
     kWml11 + B({0x85, 0x00, 0x02, 0x05, 0x01, 0x86, 0x06, 0x01}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\nT 0:5 a=000205@0\nT 0:6 a=06@2\n"},
    {"OPAQUE cut short is an error stop", kWml11 + B({0xC3, 0x05, 'a', 'b'}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\n!\n"},
    {"inline string without terminator", kWml11 + B({0x03, 'a', 'b'}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\n!\n"},
    {"attribute list without END", kWml11 + B({0x85, 0x05, 0x03, 'a', 0x00}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\n!\n"},
    {"header cut inside the string table", B({0x03, 0x04, 0x6A, 0x05, 'a', 0x00}), "!\n"},
    {"mb_u_int32 longer than five bytes", kWml11 + B({0x02, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x05}),
     "H 1.3 id=-//WAPFORUM//DTD WML 1.1//EN cs=32 st=0\n!\n"},
};

class WbxmlScannerTest : public EngineTest {};

TEST_F(WbxmlScannerTest, TokensWholeAndByteByByte)
{
    for (const TokenCase &c : kTokenCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tokens, scan(c.bytes, 0));
        // One expected text serves both runs, so a token's description must not depend on how the
        // input was cut.
        EXPECT_EQ(c.tokens, scan(c.bytes, 1));
    }
}

// Steps the tokenizer once over the bytes; the result and the token.
int32_t step_once(WbxmlTokenizer *z, const std::string &bytes, int final)
{
    // The driver is new for each call and starts at offset 0. What lasts from one call to the next
    // is held by the tokenizer: the header flag, version, charset and tables. Callers therefore
    // pass the input again from the start of the token.
    MarkupScannerDriver d;
    Scanner_Init(&d, bytes.data(), (int32_t)bytes.size(), 0, final);
    WbxmlScan_ResetToken(z, 0, 0);
    return WbxmlScan_Step(z, &d);
}

TEST_F(WbxmlScannerTest, HeaderSplitAcrossChunksIsReadAgainFromTheStart)
{
    ScannerTokenTable table;
    WbxmlScan_MakeTable(&table);
    WbxmlTokenizer z;
    ASSERT_EQ(1, Scanner_AttachTable(&z, &table));
    // Version byte 02 is 1.2, then public identifier 0 with table index 0, charset 6A, table
    // length 4 and the table "id\0x". That makes 1 + 2 + 1 + 1 + 4 = 9 bytes of header; the final
    // 01 is the next token and must not be counted.
    const std::string whole = B({0x02, 0x00, 0x00, 0x6A, 0x04, 'i', 'd', 0x00, 'x', 0x01});
    // A charset the user agent fixed stays, whatever the header says.
    z.charset = CHARSET_ISO_8859_1;
    // First chunk ends inside the string table: nothing consumed, version read.
    EXPECT_EQ(STEP_MORE, step_once(&z, whole.substr(0, 6), 0));
    EXPECT_EQ(0, z.token.length);
    EXPECT_EQ(1, z.version_major);
    EXPECT_EQ(2, z.version_minor);
    EXPECT_EQ(nullptr, z.strings.handle);
    // While this flag is set the next step reads a header and not a body token. It is cleared once
    // the header is complete.
    EXPECT_NE(0u, z.options & WBXML_HEADER_PENDING);
    // The full input is passed and not just the missing part, since the first attempt consumed
    // nothing.
    EXPECT_EQ(STEP_READY, step_once(&z, whole, 0));
    EXPECT_EQ(WBXML_HEADER, z.token.type);
    EXPECT_EQ(9, z.token.length);
    EXPECT_EQ(0u, z.options & WBXML_HEADER_PENDING);
    EXPECT_EQ(CHARSET_ISO_8859_1, z.charset);
    EXPECT_EQ(1, z.terminator);
    ASSERT_NE(nullptr, z.public_id);
    EXPECT_STREQ("id", Atom_Text(z.public_id));
    WbxmlRange s;
    // Offset 3 is the "x" after "id\0". It has no zero after it, so the string ends where the
    // table ends.
    ASSERT_EQ(1, Wbxml_TableString(&z.strings, 3, &s));
    EXPECT_EQ(std::string("x"), std::string(s.text, (size_t)s.length));   // to the table's end
    // A successful lookup leaves the table locked so that the returned range can be read; it is
    // unlocked after the last use of the text.
    Wbxml_UnlockTable(&z.strings);
    // Offset 4 equals the table length and is already outside. The lookup fails, so there is no
    // range to read and no unlock follows.
    EXPECT_EQ(0, Wbxml_TableString(&z.strings, 4, &s));
    WbxmlScan_Free(&z);
    EXPECT_EQ(nullptr, z.public_id);
    EXPECT_EQ(nullptr, z.strings.handle);
}

TEST_F(WbxmlScannerTest, IncompleteTokensWaitUntilTheEnd)
{
    ScannerTokenTable table;
    WbxmlScan_MakeTable(&table);
    WbxmlTokenizer z;
    ASSERT_EQ(1, Scanner_AttachTable(&z, &table));
    // Clears the header flag, so the first byte is read as a body token.
    z.options = 0;   // header already read
    const std::string opaque = B({0xC3, 0x04, 'a', 'b'});
    EXPECT_EQ(STEP_MORE, step_once(&z, opaque, 0));
    EXPECT_EQ(STEP_MORE, step_once(&z, opaque + "c", 0));
    EXPECT_EQ(STEP_READY, step_once(&z, opaque + "cd", 0));
    EXPECT_EQ(WBXML_OPAQUE, z.token.type);
    // One byte of token, one byte of length and four bytes of data.
    EXPECT_EQ(6, z.token.length);
    // The same five bytes that gave STEP_MORE are an error once the input is final, and the token
    // then covers what is left.
    EXPECT_EQ(STEP_ERROR_STOP, step_once(&z, opaque + "c", 1));
    EXPECT_EQ(5, z.token.length);
    // A length beyond 2^31 waits too, and is counted without overflow.
    EXPECT_EQ(STEP_MORE, step_once(&z, B({0xC3, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), 0));
    // An integer longer than five bytes cannot become one with more input.
    EXPECT_EQ(STEP_ERROR_STOP, step_once(&z, B({0x02, 0x81, 0x81, 0x81, 0x81, 0x81}), 0));
    // Four bytes with the continuation bit can still be completed by a fifth, so this waits; the
    // case above has five such bytes and fails at once.
    EXPECT_EQ(STEP_MORE, step_once(&z, B({0x02, 0x81, 0x81, 0x81, 0x81}), 0));
    WbxmlScan_Free(&z);
}

TEST_F(WbxmlScannerTest, AttributeTokensOfATag)
{
    // value prefix code 0x05 with inline string, switch to page 1, value
    // code 0x86, string-table reference, entity, EXT_T, literal attribute,
    // opaque data.
    const std::string list = B({0x05, 0x03, 'a', 0x00, 0x00, 0x01, 0x86, 0x83, 0x04, 0x02, 0xA0, 0x00,
                                0x81, 0x07, 0x04, 0x02, 0xC3, 0x01, 'z'});
    // The cursor points into the list without copying it and moves forward as tokens are read, so
    // the list must outlive it.
    WbxmlCursor c = {(const uint8_t *)list.data(), (int32_t)list.size()};
    int32_t page = 0;
    std::vector<std::string> seen;
    WbxmlToken t;
    for (;;) {
        // Cleared each time so that a field left from the token before cannot show up in this
        // one's line.
        std::memset(&t, 0, sizeof t);
        // Returns 0 for a token, 1 when the list is used up or cut inside a token, and -1 for a
        // byte that does not belong in a list. The page is passed by address because a switch
        // inside the list changes it for the tokens that follow.
        int32_t r = Wbxml_NextAttrToken(&c, CHARSET_UTF8, 1, 0, &page, &t);
        if (r == 1)
            break;
        ASSERT_EQ(0, r);
        std::ostringstream s;
        s << t.type << "/" << t.page << ":";
        if (t.type == WBXML_ATTR_START || t.type == WBXML_ATTR_VALUE)
            s << t.code;
        else if (t.type == WBXML_STR_I || t.type == WBXML_OPAQUE)
            s << std::string(t.data, (size_t)t.data_length);
        else
            s << t.value;
        seen.push_back(s.str());
    }
    // A result of 1 alone does not tell a finished list from a cut one; nothing remaining shows
    // that it was finished.
    EXPECT_EQ(0, c.remaining);
    // The switch 00 01 gives no entry of its own but moves the later tokens to page 1. The entity
    // bytes A0 00 are 0x20 * 128 = 4096, and 81 07 is an extension with table offset 7.
    EXPECT_EQ((std::vector<std::string>{"2/0:5", "5/0:a", "4/1:134", "6/1:4", "10/1:4096", "8/1:7",
                                        "3/1:2", "12/1:z"}),
              seen);
    EXPECT_EQ(1, page);
    // Cut inside a token: 1 with the cursor where it was; END is not a token of the list.
    WbxmlCursor cut = {(const uint8_t *)list.data() + 1, 2};
    // The two bytes are 03 and "a", an inline string whose terminator is not there.
    EXPECT_EQ(1, Wbxml_NextAttrToken(&cut, CHARSET_UTF8, 1, 0, &page, &t));
    EXPECT_EQ(2, cut.remaining);
    const uint8_t end = 0x01;
    WbxmlCursor at_end = {&end, 1};
    // The list must be handed over without its closing END, which is how the scanner stores a
    // tag's attribute bytes.
    EXPECT_EQ(-1, Wbxml_NextAttrToken(&at_end, CHARSET_UTF8, 1, 0, &page, &t));
}

TEST_F(WbxmlScannerTest, TablesOfIdentifiersAndCharsets)
{
    int32_t n = 0;
    // The index is the public identifier code minus 2, so code 10 is entry 8. Entry 12 is still
    // valid, while 13 and -1 give null.
    EXPECT_STREQ("-//WAPFORUM//DTD WML 1.3//EN", Wbxml_PublicId(10 - 2, &n));
    EXPECT_EQ(28, n);
    EXPECT_STREQ("-//OMA//DTD DRMREL 1.0//EN", Wbxml_PublicId(14 - 2, &n));
    EXPECT_EQ(nullptr, Wbxml_PublicId(13, &n));
    EXPECT_EQ(nullptr, Wbxml_PublicId(-1, &n));
    struct {
        uint32_t mib;
        CharsetId id;
    } const kMibs[] = {{3, CHARSET_US_ASCII}, {17, CHARSET_SHIFT_JIS}, {106, CHARSET_UTF8},
                       {1013, CHARSET_UTF16BE}, {1014, CHARSET_UTF16LE}, {1000, CHARSET_UCS2},
                       {1001, CHARSET_UCS4}, {85, CHARSET_ISO_8859_8_I}, {2084, CHARSET_KOI8_R},
                       {2109, CHARSET_NONE}, {0, CHARSET_NONE}, {1015, CHARSET_NONE}};
    // Numbers without a known charset, such as 0 and 1015 here, must give CHARSET_NONE. The number
    // is streamed so that a failure names its row.
    for (const auto &m : kMibs)
        EXPECT_EQ(m.id, Wbxml_CharsetOfMib(m.mib)) << m.mib;
    // The terminator is as wide as one code unit: one byte even for multibyte Shift_JIS, two for
    // UCS-2 and four for UCS-4.
    EXPECT_EQ(1, Wbxml_TerminatorOf(CHARSET_SHIFT_JIS));
    EXPECT_EQ(2, Wbxml_TerminatorOf(CHARSET_UCS2));
    EXPECT_EQ(4, Wbxml_TerminatorOf(CHARSET_UCS4));
}

// ---- Decks encoded by xml2wbxml, read back through the stand-in

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void utf8(std::string *out, uint32_t c)
{
    // Writes one to three bytes, which covers code points up to 0xFFFF. 160 takes the second
    // branch: 160 >> 6 is 2, giving C2, and the low six bits are 0x20, giving A0.
    if (c < 0x80) {
        *out += (char)c;
    } else if (c < 0x800) {
        *out += (char)(0xC0 | (c >> 6));
        *out += (char)(0x80 | (c & 0x3F));
    } else {
        *out += (char)(0xE0 | (c >> 12));
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    }
}

// Turns tokens into the lines the Python script prints: "S name attributes", "E name" and "T
// text". Text collects over several tokens until a tag or END flushes it, and the names of open
// elements are kept on a stack because END carries no name.
struct DeckReader {
    WbxmlTokenizer *z;
    std::vector<std::string> lines;
    std::vector<std::string> open;
    std::string text;
    // Once set it stays set, so the test can check it a single time after the whole deck has been
    // read.
    bool failed = false;

    std::string table_string(uint32_t offset)
    {
        WbxmlRange s;
        if (!Wbxml_TableString(&z->strings, offset, &s)) {
            failed = true;
            return "";
        }
        // Copied before the unlock, because the range points into the locked table.
        std::string out(s.text, (size_t)s.length);
        Wbxml_UnlockTable(&z->strings);
        return out;
    }
    void flush()
    {
        // Trims both ends and drops text that is nothing but white space, as the script does with
        // strip(), so white space between elements gives no line on either side.
        size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
        if (a != std::string::npos)
            lines.push_back("T " + text.substr(a, b - a + 1));
        text.clear();
    }
    // The attributes of a tag: " name=value" each, in order.
    std::string attributes(const WbxmlToken &tag)
    {
        std::string out;
        WbxmlCursor c = {(const uint8_t *)tag.data, tag.data_length};
        // A local copy: page switches met while this list is read do not change the token, and the
        // tokenizer keeps its own record of the page for the next tag.
        int32_t page = tag.attr_page;
        WbxmlToken t;
        bool any = false;
        for (;;) {
            std::memset(&t, 0, sizeof t);
            int32_t r = Wbxml_NextAttrToken(&c, z->charset, z->terminator, tag.page, &page, &t);
            if (r == 1)
                break;
            if (r != 0) {
                failed = true;
                break;
            }
            const char *piece = nullptr;
            switch (t.type) {
            case WBXML_ATTR_START: {
                const char *prefix = nullptr;
                const char *name = WbxmlStandIn_AttributeName(t.page, t.code, &prefix);
                if (!name) {
                    failed = true;
                    ADD_FAILURE() << "attribute start " << t.code;
                    // Without a name the following pieces could not be assigned to an attribute,
                    // so reading of this list stops here.
                    return out;
                }
                out += std::string(" ") + name + "=" + prefix;
                any = true;
                break;
            }
            case WBXML_ATTR_VALUE:
                piece = WbxmlStandIn_AttributeValue(t.page, t.code);
                if (!piece)
                    ADD_FAILURE() << "attribute value " << t.code;
                // An unknown value code has already failed the test; the "?" marks its place, so
                // the line can still be compared with the expected one.
                out += piece ? piece : "?";
                break;
            case WBXML_STR_I: out += std::string(t.data, (size_t)t.data_length); break;
            case WBXML_STR_T: out += table_string(t.value); break;
            case WBXML_ENTITY: utf8(&out, t.value); break;
            default: failed = true; break;
            }
            // A value piece before the first attribute start has no attribute to belong to.
            if (!any)
                failed = true;
        }
        return out;
    }
    void token()
    {
        // Refers to the tokenizer's current token, so this must run after a successful step and
        // before the next one overwrites it.
        const WbxmlToken &t = z->token;
        switch (t.type) {
        case WBXML_HEADER: break;
        case WBXML_TAG: {
            // Text gathered so far belongs before this tag, so its line must be added first.
            flush();
            const char *name = WbxmlStandIn_TagName(t.page, t.code);
            if (!name) {
                ADD_FAILURE() << "tag " << t.code;
                name = "?";
            }
            lines.push_back(std::string("S ") + name + attributes(t));
            // A tag without content has no END token to follow, so its end line is written at once
            // and its name is not put on the stack.
            if (t.has_content)
                open.push_back(name);
            else
                lines.push_back(std::string("E ") + name);
            break;
        }
        case WBXML_END:
            // Closes the text inside the element before the element's own end line.
            flush();
            if (open.empty()) {
                failed = true;
                break;
            }
            lines.push_back("E " + open.back());
            open.pop_back();
            break;
        case WBXML_STR_I: text.append(t.data, (size_t)t.data_length); break;
        case WBXML_STR_T: text += table_string(t.value); break;
        case WBXML_ENTITY: utf8(&text, t.value); break;
        default: failed = true; break;
        }
    }
};

// The events Python's SAX reader sees in wbxml2xml's decoding of the file:
// the same line forms as DeckReader's.
const char kSaxEvents[] = R"PY(
import sys, xml.sax
class H(xml.sax.ContentHandler):
    def __init__(self):
        self.text = ''
    def flush(self):
        t = self.text.strip()
        if t:
            print('T ' + t)
        self.text = ''
    def startElement(self, name, attrs):
        self.flush()
        print('S ' + name + ''.join(' %s=%s' % (k, attrs[k]) for k in attrs.getNames()))
    def endElement(self, name):
        self.flush()
        print('E ' + name)
    def characters(self, c):
        self.text += c
p = xml.sax.make_parser()
p.setFeature(xml.sax.handler.feature_external_ges, False)
p.setContentHandler(H())
p.parse(sys.argv[1])
)PY";

TEST_F(WbxmlScannerTest, DecksEncodedByXml2wbxmlReadAsWbxml2xmlReadsThem)
{
    ASSERT_EQ(0, std::system("command -v xml2wbxml >/dev/null && command -v wbxml2xml >/dev/null"))
        << "libwbxml2-utils is missing (tools/install-deps test)";
    const std::string dir = ::testing::TempDir();
    // The process id in the file names keeps test processes running at the same time from
    // overwriting each other's files.
    const std::string script = dir + "wbxml_sax_" + std::to_string(getpid()) + ".py";
    {
        // The stream is a temporary, closed at the end of the statement, so the script is fully
        // written before Python runs it.
        std::ofstream(script) << kSaxEvents;
    }
    for (const char *deck : {"deck_wml11", "deck_wml13"}) {
        SCOPED_TRACE(deck);
        const std::string source = TestPaths_Data() + "/wbxml/" + deck + ".wml";
        const std::string base = dir + deck + "_" + std::to_string(getpid());
        ASSERT_EQ(0, std::system(("xml2wbxml -o " + base + ".wbxml " + source + " >/dev/null 2>&1").c_str()));
        ASSERT_EQ(0, std::system(("wbxml2xml -m 0 -o " + base + ".xml " + base + ".wbxml >/dev/null 2>&1").c_str()));
        const std::string expected = CommandOutput("/usr/bin/python3 " + script + " " + base + ".xml");
        // If Python or the script fails, no lines come back, and the test stops here instead of
        // comparing against nothing.
        ASSERT_FALSE(expected.empty());
        const std::string bytes = read_file(base + ".wbxml");
        for (size_t chunk : {(size_t)0, (size_t)1}) {
            // A new table and tokenizer for each pass, because a used tokenizer has already taken
            // its header and holds the tables of the earlier run.
            ScannerTokenTable table;
            WbxmlScan_MakeTable(&table);
            WbxmlTokenizer z;
            ASSERT_EQ(1, Scanner_AttachTable(&z, &table));
            DeckReader reader{&z, {}, {}, {}, false};
            MarkupScannerDriver d;
            Scanner_Init(&d, bytes.data(), 0, 0, 0);
            size_t given = 0;
            bool header_seen = false;
            do {
                given = chunk == 0 ? bytes.size() : given + chunk;
                // The buffer grows from the same start, and the position kept in the window marks
                // where the next token begins.
                Scanner_SetBuffer(&d, bytes.data(), (int32_t)given, given == bytes.size());
                TextWindow *w = Scanner_Window(&d);
                while (w->position < w->end) {
                    table.new_data(&z, 0, w->end);
                    int32_t r = table.scan_step(&z, &d);
                    if (r == STEP_MORE)
                        break;
                    ASSERT_EQ(STEP_READY, r);
                    header_seen |= z.token.type == WBXML_HEADER;
                    // Must come before the position moves on and the next round resets the token.
                    reader.token();
                    w->position += z.token.length;
                }
            } while (given < bytes.size());
            EXPECT_TRUE(header_seen);
            EXPECT_FALSE(reader.failed);
            // An element still open would mean that a tag with content never got its END.
            EXPECT_TRUE(reader.open.empty());
            std::string got;
            for (const std::string &line : reader.lines)
                got += line + "\n";
            EXPECT_EQ(expected, got);
            WbxmlStandIn stand_in;
            WbxmlStandIn_Init(&stand_in);
            // Atom_Text below needs an identifier, so a missing one ends the test here.
            ASSERT_NE(nullptr, z.public_id);
            EXPECT_EQ(1, stand_in.vocabulary.ops->select_document(&stand_in.vocabulary, Atom_Text(z.public_id),
                                                                  Atom_Length(z.public_id)));
            // Comes after the identifier was used, since freeing the tokenizer also gives up its
            // public identifier.
            WbxmlScan_Free(&z);
        }
        std::remove((base + ".wbxml").c_str());
        std::remove((base + ".xml").c_str());
    }
    std::remove(script.c_str());
}

TEST_F(WbxmlScannerTest, StandInRefusesOtherDocumentTypes)
{
    WbxmlStandIn s;
    WbxmlStandIn_Init(&s);
    WbxmlVocabulary *v = &s.vocabulary;
    const char kSi[] = "-//WAPFORUM//DTD SI 1.0//EN";
    // The size of the array minus 1 leaves out the terminating zero, as the length counts
    // characters.
    EXPECT_EQ(0, v->ops->select_document(v, kSi, (int32_t)sizeof kSi - 1));
    EXPECT_EQ(0, v->ops->select_document(v, "", 0));
    s.accept_empty_id = 1;
    EXPECT_EQ(1, v->ops->select_document(v, "", 0));
    // The count rises with each call, refused or not: two refusals and one acceptance make 3.
    EXPECT_EQ(3, s.selected);
    WbxmlRequest r = {};
    r.page = 1;
    r.code = 0x3F;
    // The same code is known on page 0, as the next request shows, so it is the page that makes
    // this one fail.
    EXPECT_EQ(0, v->ops->tag_name(v, &r));
    r.page = 0;
    ASSERT_EQ(1, v->ops->tag_name(v, &r));
    EXPECT_EQ(std::string("wml"), std::string(r.text[0].text, (size_t)r.text[0].length));
    r.code = 0x4B;
    ASSERT_EQ(1, v->ops->attribute_start(v, &r));
    // The second text of an attribute start is the beginning of its value.
    EXPECT_EQ(std::string("http://"), std::string(r.text[1].text, (size_t)r.text[1].length));
}

}  // namespace
