// css_scanner_test.cpp: the CSS scanner's tokens in standards and quirks
// mode, escapes, storage of token texts, and token boundaries against
// python3-tinycss2 over hand-made text and python3-doc's style sheets.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/style/css_context.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// A parser over a configuration without hooks (the scanner needs none).
struct Scanner {
    // The parser is given this by address. One test changes it after CssParser_Init and expects
    // the scanner to notice, so it has to live as long as the parser and must not move.
    CssConfig config;
    CssParser parser;
    explicit Scanner(bool quirks, uint32_t extra = 0, CharsetId charset = CHARSET_UTF8)
    {
        // The zeros matter: refused_units has to start with no unit refused, and the fields set
        // below are the few this harness cares about.
        Mem_Set(&config, 0, (int32_t)sizeof(config));
        config.options = quirks ? 0u : (uint32_t)CSS_CONFIG_STANDARDS;
        // The extra flags go into both sets, so a test can switch on an option without caring
        // which mode it runs in. Quirks mode adds them to its default set; standards mode has
        // nothing but them.
        config.scan_quirks = CSS_SCAN_QUIRKS_DEFAULT | extra;
        config.scan_standards = extra;
        EXPECT_EQ(1, CssParser_Init(&parser, &config, nullptr));
        charset_ = charset;
    }
    ~Scanner() { CssParser_Free(&parser); }
    // Replaces the text to be scanned. The cursor points into the caller's buffer, so the string
    // is first copied into text_, which keeps temporaries and literals passed by the tests alive
    // while they are read.
    void Set(const std::string &text)
    {
        text_ = text;
        CssParser_SetText(&parser, text_.data(), (int32_t)text_.size(), charset_);
    }
    // What the scanner has not consumed, taken from the cursor itself. A count of zero or less
    // gives an empty string rather than a huge length.
    std::string Rest() const
    {
        return std::string(parser.cursor.position, parser.cursor.remaining > 0 ? parser.cursor.remaining : 0);
    }
    // Copies a token's text into the parser's pool and reads it back with its recorded length.
    // This shows the text after escapes are resolved, not the source bytes. A failed allocation
    // comes back as "<oom>", so it appears as a mismatch in the expected string.
    std::string Stored(const CssToken &token)
    {
        CssPooledText pooled;
        if (!Css_PoolToken(&parser, &token, &pooled))
            return "<oom>";
        return std::string(Css_PoolText(&parser, pooled), pooled.length);
    }
    std::string text_;
    CharsetId charset_;
};

// What one routine makes of the text: a summary, then "|" and the rest.
std::string Scan(Scanner &s, const std::string &routine, const std::string &text)
{
    s.Set(text);
    // One parser runs through the whole case table, so the flag is cleared first; otherwise an
    // error from an earlier case could show up as " error" in this one.
    s.parser.state &= ~CSS_STATE_ERROR;
    std::ostringstream out;
    CssToken token;
    if (routine == "ident") {
        if (Css_ReadIdent(&s.parser, &token))
            out << "ident " << s.Stored(token);
        else
            out << "no";
    } else if (routine == "string") {
        if (Css_ReadString(&s.parser, &token))
            out << "string " << s.Stored(token);
        else
            out << "no";
    } else if (routine == "dim") {
        int32_t type, integer, milli, unit;
        // The four results are printed on success alone; after a refusal they may be unset.
        if (Css_ReadDimension(&s.parser, &type, &integer, &milli, &unit))
            out << "type " << type << " int " << integer << " milli " << milli << " unit " << unit;
        else
            out << "no";
    } else if (routine == "hex") {
        uint32_t rgb;
        int32_t kind;
        if (Css_ReadHexColor(&s.parser, 0, nullptr, &rgb, &kind)) {
            char hex[16];
            // Six digits with leading zeros, so that the quirks reading of "#abcd" prints as
            // 00ABCD and not as ABCD.
            snprintf(hex, sizeof hex, "%06X", rgb);
            out << "color " << hex << " kind " << kind;
        } else {
            out << "no";
        }
    } else if (routine == "url") {
        if (Css_ReadUrl(&s.parser, &token))
            out << "url " << s.Stored(token);
        else
            out << "no";
    } else if (routine == "important") {
        out << (Css_ReadImportant(&s.parser, 0) ? "important" : "no");
    } else if (routine == "skip") {
        // The result is printed as a number: 0 when the text ran out while skipping, as in an
        // unclosed comment, and 1 when something is left to read.
        out << "more " << Css_Skip(&s.parser, CSS_SKIP_MORE, nullptr, 0, 0);
    }
    // The flag is reported apart from the result, since a routine can refuse text with or without
    // raising an error: "url (x)" is a plain no, while "url(x" is a no with an error.
    if (s.parser.state & CSS_STATE_ERROR)
        out << " error";
    out << "|" << s.Rest();
    return out.str();
}

// One row of the table: the routine named as Scan knows it, the input, and the exact string Scan
// must return. The part after "|" pins how far the cursor moved, so a refusal that consumed text
// would fail too.
struct Case {
    const char *routine;
    const char *text;
    const char *standards;   // what standards mode gives
    const char *quirks;      // what quirks mode gives (null: the same)
};

// Lengths come out in points and times in milliseconds: 1in and 2.54cm are both 72, 1pc is 12,
// 0.5s is 500. 100grad is 90 degrees. Thousandths are cut, not rounded (1.23456 gives 1234), and
// huge numbers are clamped. For -.5em the integer part is 0, so the sign survives in milli alone.
// In "\41 BC" the space ends the escape, giving "ABC". Quirks colours use the last six digits:
// "#1234567" becomes 234567.
const Case kCases[] = {
    // Identifiers: hyphen and digit starts, escapes.
    {"ident", "-foo bar", "ident -foo| bar", nullptr},
    {"ident", "-1a", "no|-1a", "ident -1a|"},
    {"ident", "1abc;", "no|1abc;", "ident 1abc|;"},
    {"ident", "- x", "no|- x", nullptr},
    {"ident", "\\41 BC;", "ident ABC|;", nullptr},
    {"ident", "a\\\\b", "ident a\\b|", nullptr},
    {"ident", "\\-x", "ident -x|", nullptr},
    {"ident", "_x9-y{", "ident _x9-y|{", nullptr},
    {"ident", "\\\x01x", "no|\\\x01x", nullptr},
    {"ident", "caf\xc3\xa9 x", "ident caf\xc3\xa9| x", nullptr},
    {"ident", "\\e9 x;", "ident \xc3\xa9x|;", nullptr},
    {"ident", "\\20AC ;", "ident \xe2\x82\xac|;", nullptr},
    // Strings.
    {"string", "'it\\'s' x", "string it's| x", nullptr},
    {"string", "\"a\\\\\" x", "string a\\| x", nullptr},
    {"string", "\"open", "no error|open", nullptr},
    // Numbers with units.
    {"dim", "12px;", "type 3 int 12 milli 12000 unit 2|;", nullptr},
    {"dim", "1.5px", "type 3 int 1 milli 1500 unit 2|", nullptr},
    {"dim", "1in", "type 3 int 72 milli 72000 unit 6|", nullptr},
    {"dim", "2.54cm", "type 3 int 72 milli 72000 unit 6|", nullptr},
    {"dim", "1pc", "type 3 int 12 milli 12000 unit 6|", nullptr},
    {"dim", "0.5s", "type 6 int 500 milli 500000 unit 11|", nullptr},
    {"dim", "2kHz", "type 1 int 2000 milli 2000000 unit 13|", nullptr},
    {"dim", "100grad", "type 0 int 90 milli 90000 unit 8|", nullptr},
    {"dim", "12 px", "type 2 int 12 milli 12000 unit 2| px", nullptr},
    {"dim", "12foo", "no|12foo", nullptr},
    {"dim", "50%", "type 5 int 50 milli 50000 unit 2|", nullptr},
    {"dim", "-.5em", "type 3 int 0 milli -500 unit 0|", nullptr},
    {"dim", "12.", "type 4 int 12 milli 12000 unit 2|", nullptr},
    {"dim", "1.23456", "type 4 int 1 milli 1234 unit 2|", nullptr},
    {"dim", "99999999999px", "type 3 int 134217727 milli 2147482000 unit 2|", nullptr},
    {"dim", "-/**/3", "type 2 int -3 milli -3000 unit 2|", nullptr},
    {"dim", "x", "no|x", nullptr},
    // Hexadecimal colours.
    {"hex", "#abc;", "color AABBCC kind 4|;", nullptr},
    {"hex", "#a0b0c0", "color A0B0C0 kind 3|", nullptr},
    {"hex", "#abcd", "no|#abcd", "color 00ABCD kind 3|"},
    {"hex", "abc", "no|abc", "color AABBCC kind 4|"},
    {"hex", "#1234567", "no|#1234567", "color 234567 kind 3|"},
    {"hex", "#", "no|#", nullptr},
    // URLs.
    {"url", "url( 'a b' ) x", "url a b| x", nullptr},
    {"url", "url(a\\)b) x", "url a)b| x", nullptr},
    {"url", "URL(x)", "url x|", nullptr},
    {"url", "url (x)", "no|url (x)", nullptr},
    {"url", "url(  x y  )", "url x y|", nullptr},
    {"url", "url(x", "no error|", nullptr},
    {"url", "url('x' y)", "no error|y)", nullptr},
    // Important.
    {"important", "! important;", "important|;", nullptr},
    {"important", "!important", "important|", nullptr},
    {"important", "!IMPORTANT", "no error|!IMPORTANT", nullptr},
    {"important", "important", "no|important", nullptr},
    // Comments.
    {"skip", "/* abc", "more 0|", nullptr},
    {"skip", "/* a */x", "more 1|x", nullptr},
};

class CssScannerTest : public EngineTest {};

TEST_F(CssScannerTest, TokensInBothModes)
{
    for (int quirks = 0; quirks < 2; quirks++) {
        // One scanner serves the whole table in each mode, so a case that left the parser in a bad
        // state would disturb the ones after it.
        Scanner s(quirks);
        for (const Case &c : kCases) {
            // A null quirks column means that both modes must agree, so the standards answer is
            // expected again.
            const char *expected = quirks && c.quirks ? c.quirks : c.standards;
            EXPECT_EQ(expected, Scan(s, c.routine, c.text))
                << (quirks ? "quirks " : "standards ") << c.routine << " '" << c.text << "'";
        }
    }
}

TEST_F(CssScannerTest, OptionsSwitchSpacedUnitsAndStringIdentifiers)
{
    // With this option, spaces and comments may stand between the number and its unit. If the word
    // that follows is no unit, as with "foo", the number is returned without one and the cursor
    // goes back to just after the digits, leaving the space unread.
    Scanner spaced(false, CSS_SCAN_SPACED_UNIT);
    EXPECT_EQ("type 3 int 12 milli 12000 unit 2|;", Scan(spaced, "dim", "12 /**/ px;"));
    EXPECT_EQ("type 2 int 12 milli 12000 unit 2| foo", Scan(spaced, "dim", "12 foo"));
    // A quoted string is taken as an identifier here: the quotes go, and the space inside them
    // stays part of the name.
    Scanner strings(false, CSS_SCAN_STRING_IDENT);
    EXPECT_EQ("ident a b|;", Scan(strings, "ident", "'a b';"));
}

TEST_F(CssScannerTest, RefusedUnitsApplyToAuthorTextOnly)
{
    Scanner s(false);
    // Set after the parser was initialised, so this also relies on the scanner looking at the
    // configuration while it reads.
    s.config.refused_units[CSS_UNIT_PT] = 1;
    for (uint32_t level = 0; level < 4; level++) {
        s.parser.level = level;
        // Below CSS_LEVEL_AUTHOR the refused unit still reads as 3 points. From that level on, the
        // whole dimension is refused and the cursor stays before the "3".
        EXPECT_EQ(level >= CSS_LEVEL_AUTHOR ? "no|3pt" : "type 3 int 3 milli 3000 unit 6|",
                  Scan(s, "dim", "3pt"))
            << level;
    }
}

// An escape is a code point, written in the sheet's charset: below 256 as
// well as above (in a UTF-8 sheet "\e9" is "é", not the byte E9); one the
// charset cannot hold is dropped.
TEST_F(CssScannerTest, EscapesAreCodePointsInTheSheetCharset)
{
    // Code point 80 is C2 80 in UTF-8 and byte 80 in ISO 8859-1. Windows-1252 uses that byte for
    // the euro sign, so there "\80" vanishes while "\20AC" yields byte 80. Zero and values above
    // 10FFFF become U+FFFD, which is EF BF BD. A dropped escape still leaves a valid identifier,
    // even an empty one. The literal before "b" is split because C++ would otherwise read the b as
    // another hexadecimal digit.
    struct { CharsetId charset; const char *text; const char *stored; } cases[] = {
        {CHARSET_UTF8, "\\e9 ;", "\xc3\xa9"},
        {CHARSET_UTF8, "caf\\e9;", "caf\xc3\xa9"},
        {CHARSET_UTF8, "\\00e9;", "\xc3\xa9"},
        {CHARSET_UTF8, "\\80 ;", "\xc2\x80"},
        {CHARSET_UTF8, "a\\0 b;", "a\xef\xbf\xbd" "b"},
        {CHARSET_ISO_8859_1, "caf\\e9;", "caf\xe9"},
        {CHARSET_ISO_8859_1, "\\80 ;", "\x80"},
        {CHARSET_WINDOWS_1252, "\\80 ;", ""},
        {CHARSET_ISO_8859_5, "\\e9 ;", ""},
        {CHARSET_SHIFT_JIS, "x\\e9 ;", "x"},
        {CHARSET_UTF8, "\\3b1 ;", "\xce\xb1"},
        {CHARSET_UTF8, "\\1F600 ;", "\xf0\x9f\x98\x80"},
        {CHARSET_UTF8, "\\110000 ;", "\xef\xbf\xbd"},
        {CHARSET_ISO_8859_7, "\\3b1 ;", "\xe1"},
        {CHARSET_WINDOWS_1252, "\\20AC ;", "\x80"},
        {CHARSET_SHIFT_JIS, "\\3042 ;", "\x82\xa0"},
    };
    for (const auto &c : cases) {
        // The charset is fixed when a Scanner is built, so each row gets its own.
        Scanner s(false, 0, c.charset);
        EXPECT_EQ(std::string("ident ") + c.stored + "|;", Scan(s, "ident", c.text)) << c.text;
    }
}

TEST_F(CssScannerTest, MultiByteTrailBytesAreNotDelimiters)
{
    // In Shift_JIS, 0x95 0x5C is one character whose trail byte is "\".
    Scanner s(false, 0, CHARSET_SHIFT_JIS);
    // Read byte by byte, the trail byte would escape the closing quote and the string would run on
    // over the x.
    EXPECT_EQ("string \x95\x5c|x", Scan(s, "string", "\"\x95\x5c\"x"));
    EXPECT_EQ("ident a\x95\x5c|;", Scan(s, "ident", "a\x95\x5c;"));
    s.Set("\x95\x5c;");
    uint8_t b = 0;
    // The same trap for the delimiter search: a trail byte taken for an escape would hide the ";"
    // behind it.
    ASSERT_EQ(1, Css_FindSignificantChar(&s.parser, 1, &b));
    EXPECT_EQ(';', b);
    // Nothing is left to peek at, so the search stepped over the delimiter it reported.
    EXPECT_EQ(0, Css_PeekChar(&s.parser));
}

TEST_F(CssScannerTest, SkipModesAndDelimiters)
{
    Scanner s(false);
    s.Set("  /* c */ ; x");
    // SEE confirms the delimiter and leaves it in place, whereas EAT also consumes it and the
    // space that follows. That is why the same ";" can be matched twice in a row, once by each
    // mode.
    EXPECT_EQ(1, Css_Skip(&s.parser, CSS_SKIP_SPACE_SEE, nullptr, ';', 0));
    EXPECT_EQ("; x", s.Rest());
    EXPECT_EQ(1, Css_Skip(&s.parser, CSS_SKIP_SPACE_EAT, nullptr, ';', 0));
    EXPECT_EQ("x", s.Rest());
    // The next character is not the delimiter asked for, so the answer is 0, and the x is still
    // there for the byte read below.
    EXPECT_EQ(0, Css_Skip(&s.parser, CSS_SKIP_SPACE_EAT, nullptr, ';', 0));
    uint8_t b = 0;
    EXPECT_EQ(1, Css_Skip(&s.parser, CSS_SKIP_BYTE, &b, 0, 0));
    EXPECT_EQ('x', b);
    s.Set("<!-- /**/ --> <![CDATA[ ]]> p");
    // One call passes over a whole run of comment and CDATA markers, along with the spaces and CSS
    // comments between them.
    Css_SkipMarkupDelimiters(&s.parser);
    EXPECT_EQ("p", s.Rest());
    s.Set("'a;b' url(c;d) \\; ;");
    ASSERT_EQ(1, Css_FindSignificantChar(&s.parser, 1, &b));
    // The quoted ";" is passed over as part of the string. The space right after the closing quote
    // counts as significant, so the search stops there and does not reach the url.
    EXPECT_EQ(' ', b);
    s.Set("'a;b'");
    // A text that is nothing but a string holds no significant character, so the search reports
    // failure at the end.
    EXPECT_EQ(0, Css_FindSignificantChar(&s.parser, 1, &b));
    s.Set("@media x");
    EXPECT_EQ(1, Css_AcceptAtKeyword(&s.parser, 2));
    s.Set("@MEDIA x");
    EXPECT_EQ(0, Css_AcceptAtKeyword(&s.parser, 0));
    // A refused keyword must leave the cursor on the "@", so that the caller can try something
    // else.
    EXPECT_EQ("@MEDIA x", s.Rest());
}

TEST_F(CssScannerTest, TokenTextsGoToAtomsPoolAndUrls)
{
    Scanner quirks(true);
    quirks.Set("FooBar");
    CssToken token;
    ASSERT_EQ(1, Css_ReadIdent(&quirks.parser, &token));
    CssPooledText pooled;
    // In quirks mode interning folds the name to lower case, both in the pool and in the atom.
    // Css_AtomToken below takes the same token and keeps its case, so the two atoms differ.
    Atom folded = Css_InternToken(&quirks.parser, &token, &pooled);
    ASSERT_NE(nullptr, folded);
    EXPECT_STREQ("foobar", Css_PoolText(&quirks.parser, pooled));
    EXPECT_STREQ("foobar", Atom_Text(folded));
    Atom kept = Css_AtomToken(&quirks.parser, &token);
    ASSERT_NE(nullptr, kept);
    EXPECT_STREQ("FooBar", Atom_Text(kept));
    // However often a text is taken, the parser holds one reference.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(kept, Css_AtomToken(&quirks.parser, &token));
    // Four calls have asked for this atom by now. An atom is a handle, so the count is read from
    // the record its block points to.
    EXPECT_EQ(1, ((const AtomRecord *)kept->block)->count);

    Scanner standards(false);
    standards.Set("FooBar");
    ASSERT_EQ(1, Css_ReadIdent(&standards.parser, &token));
    Atom same = Css_InternToken(&standards.parser, &token, &pooled);
    // Standards mode does not fold, and atoms are shared between parsers, so equal text gives the
    // very same handle that the quirks parser still holds.
    EXPECT_EQ(kept, same);

    // The length is given explicitly: the URL has 31 characters.
    Atom base = Atom_Intern("http://example.com/css/main.css", 31, 0);
    standards.parser.base_url = base;
    standards.Set("url(../img/a\\ b.png)");
    ASSERT_EQ(1, Css_ReadUrl(&standards.parser, &token));
    Atom url = Css_UrlToken(&standards.parser, &token);
    ASSERT_NE(nullptr, url);
    // The address is resolved against the sheet: "main.css" is dropped, ".." removes "css", and
    // the escaped space is written as %20.
    EXPECT_STREQ("http://example.com/img/a%20b.png", Atom_Text(url));
    // Gives back the reference that Atom_Intern handed to this test.
    Atom_AddRef(base, -1);
}

TEST_F(CssScannerTest, PoolAndAtomsSurviveHeapMovement)
{
    // Turned on before the parser exists, so that blocks allocated during its set-up are covered
    // as well.
    HeapDebugMoveAll = 1;
    Scanner s(false);
    std::vector<CssPooledText> texts;
    std::string sheet;
    // "\6e ame7 " reads as "name7": the first space ends the escape, the last one ends the
    // identifier. The escape makes the stored text differ from the source, so it cannot simply be
    // a view of the sheet.
    for (int i = 0; i < 600; i++)
        sheet += "\\6e ame" + std::to_string(i) + " ";
    s.Set(sheet);
    CssToken token;
    while (Css_SkipSpace(&s.parser) && Css_ReadIdent(&s.parser, &token)) {
        CssPooledText pooled;
        ASSERT_EQ(1, Css_PoolToken(&s.parser, &token, &pooled));
        texts.push_back(pooled);
    }
    // Also shows that the loop ended at the end of the text, not at an identifier it failed to
    // read.
    ASSERT_EQ(600u, texts.size());
    // The texts are looked up after the last one was stored, when the pool has grown many times. A
    // CssPooledText has to be turned into a pointer anew at the time of use; a pointer kept from
    // earlier could be stale.
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ("name" + std::to_string(i), std::string(Css_PoolText(&s.parser, texts[i])));
    HeapDebugMoveAll = 0;
}

// ---- Boundaries against tinycss2 ----

struct OracleToken {
    std::string kind;
    // Byte offsets into the file, with end one past the last byte; characters such as the é in the
    // hand-made sheet count as two.
    int32_t start, end;
};

// Runs the helper script and reads its output as triples of kind, start and end. Reading stops at
// the first thing that does not fit, so a script that failed gives an empty list, which
// CompareBoundaries rejects.
std::vector<OracleToken> TinycssTokens(const std::string &path)
{
    std::vector<OracleToken> tokens;
    std::istringstream in(CommandOutput("/usr/bin/python3 " + TestPaths_Data() + "/css/tokens.py " + path));
    OracleToken t;
    while (in >> t.kind >> t.start >> t.end)
        tokens.push_back(t);
    return tokens;
}

// Where the scanner ends the token of kind that starts at start; -1 when it
// reads none there, -2 when the kind is one it has no reader for.
int32_t ScannerEnd(Scanner &s, const std::string &text, const OracleToken &t)
{
    // The scanner sees the rest of the sheet, not just the token, so reading too far is noticed.
    // Passing a pointer into text also lets the end be computed below as a plain offset.
    CssParser_SetText(&s.parser, text.data() + t.start, (int32_t)text.size() - t.start, CHARSET_UTF8);
    CssToken token;
    int32_t type, integer, milli, unit;
    int ok = 0;
    if (t.kind == "ident") {
        ok = Css_ReadIdent(&s.parser, &token);
    } else if (t.kind == "string") {
        ok = Css_ReadString(&s.parser, &token);
    } else if (t.kind == "number" || t.kind == "dimension" || t.kind == "percentage") {
        ok = Css_ReadDimension(&s.parser, &type, &integer, &milli, &unit);
    } else if (t.kind == "hash") {
        uint32_t rgb;
        int32_t kind;
        std::string name = text.substr(t.start + 1, t.end - t.start - 1);
        // tinycss2 has one kind for colours and ids. Three or six hexadecimal digits, as in
        // "#abc", go to the colour reader; "#main" or "#x1" is read as a "#" and an identifier.
        bool color = (name.size() == 3 || name.size() == 6) &&
                     name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        ok = color ? Css_ReadHexColor(&s.parser, 0, nullptr, &rgb, &kind)
                   : Css_AcceptChar(&s.parser, '#') && Css_ReadIdent(&s.parser, &token);
    } else if (t.kind == "url") {
        ok = Css_ReadUrl(&s.parser, &token);
    } else {
        return -2;
    }
    return ok ? (int32_t)(s.parser.cursor.position - text.data()) : -1;
}

void CompareBoundaries(const std::string &path)
{
    // Binary mode keeps the bytes as they are in the file, so that the offsets from the script
    // fit.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<OracleToken> tokens = TinycssTokens(path);
    ASSERT_FALSE(tokens.empty()) << "tinycss2 gave nothing for " << path;
    Scanner s(false);
    int compared = 0;
    for (const OracleToken &t : tokens) {
        std::string source = text.substr(t.start, t.end - t.start);
        // CSS 2 numbers have no exponent, and a unit must be a known one.
        if ((t.kind == "number" || t.kind == "dimension") &&
            source.find_first_of("eE") != std::string::npos && t.kind == "number")
            continue;
        int32_t end = ScannerEnd(s, text, t);
        // A refused dimension is acceptable if its unit is really unknown: the letters after the
        // number are looked up, and finding them in the unit table is the failure.
        if (t.kind == "dimension" && end == -1) {
            size_t unit = source.find_first_not_of("+-.0123456789");
            std::string name = source.substr(unit);
            EXPECT_EQ(nullptr, Css_FindName(CSS_TABLE_UNIT, name.data(), (int32_t)name.size()))
                << "unit " << name << " refused at " << t.start;
            continue;
        }
        // The negative results of ScannerEnd equal no offset, so a token the scanner refused, or a
        // kind it has no reader for, fails here.
        EXPECT_EQ(t.end, end) << t.kind << " '" << source << "' at " << t.start << " of " << path;
        compared++;
    }
    // Guards against a run in which nothing was compared and the test would pass without meaning.
    EXPECT_GT(compared, 0);
}

TEST_F(CssScannerTest, BoundariesAgreeWithTinycss2OnHandMadeText)
{
    std::string path = TestHost_TempDir() + "/hand.css";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read back by the script and by CompareBoundaries.
    std::ofstream(path) << "p.intro-x, #main > a:hover { color: #fff; margin: -1.5em 0 2px 50%;\n"
                           "  background: url( \"a b.png\" ) no-repeat; font: 12pt/1.5 'Times New', serif }\n"
                           "\\66oo \\31 23 { content: \"a\\\"b\" 'c\\'d'; width: .5in; x: +3 -4px }\n"
                           "h1{top:url(x\\)y);z-index:10}\n"
                           "caf\xc3\xa9 { _u: -moz-thing; q: 7deg 1.25s 3kHz 100% }\n"
                           "a[href$=\".pdf\"] /* c */ b { c: #A0B0C0 #abc #x1 }\n";
    CompareBoundaries(path);
}

TEST_F(CssScannerTest, BoundariesAgreeWithTinycss2OnPythonDocSheets)
{
    for (const char *name : {"basic.css", "classic.css", "nature.css", "pydoctheme.css", "pygments.css"})
        CompareBoundaries(TestPaths_Data() + "/css/" + name);
}

}  // namespace
