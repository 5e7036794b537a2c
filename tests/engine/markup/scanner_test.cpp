// scanner_test.cpp: tokens of the markup scanner over a table of fixtures,
// the same tokens whatever the chunking, strict XML's error stops, the
// attribute reader, the run loop's results and budget.
#include <string>
#include <vector>

#include "engine/base/host_clock.h"
#include "support/markup_trees.h"

namespace {

// Chooses the token table in make_table(). HTML and HTML_RAW get the same table and differ only in
// the raw_switch that tokens() sets; XML is the strict table and XML_LENIENT the plain one with
// SCAN_XML.
enum Kind { HTML, HTML_RAW, XML, XML_LENIENT };

// One token as text: S start, E end, Z empty-element, T text, R reference,
// P PI, C comment, D CDATA, Y DOCTYPE, X skipped declaration, !n an error stop.
std::string describe(const MarkupToken &t)
{
    // A null part prints as nothing, so an absent part and an empty one look the same in a
    // fixture: "<br/>" in HTML is "S br|".
    auto r = [](const char *p, int32_t n) { return p ? std::string(p, (size_t)n) : std::string(); };
    switch (t.type) {
    case TOKEN_START_TAG: return "S " + r(t.first, t.first_length) + "|" + r(t.second, t.second_length);
    case TOKEN_END_TAG: return "E " + r(t.first, t.first_length) + "|" + r(t.second, t.second_length);
    case TOKEN_EMPTY_TAG: return "Z " + r(t.first, t.first_length) + "|" + r(t.second, t.second_length);
    case TOKEN_TEXT: return "T " + r(t.first, t.first_length);
    // The whole source is printed beside the name, which is how the fixtures tell "&amp" from
    // "&amp;": both have the name "amp".
    case TOKEN_REFERENCE: return "R " + r(t.first, t.first_length) + "|" + r(t.start, t.length);
    case TOKEN_PI: return "P " + r(t.first, t.first_length) + "|" + r(t.second, t.second_length);
    case TOKEN_COMMENT: return "C " + r(t.first, t.first_length);
    case TOKEN_CDATA: return "D " + r(t.first, t.first_length);
    // The fields are name, public id, system id and internal subset. A missing one leaves its bars
    // in place, as in "Y r||r.dtd|...".
    case TOKEN_DOCTYPE:
        return "Y " + r(t.first, t.first_length) + "|" + r(t.second, t.second_length) + "|" +
               r(t.system, t.system_length) + "|" + r(t.subset, t.subset_length);
    default: return "X " + r(t.start, t.length);
    }
}

void make_table(Kind kind, ScannerTokenTable *table)
{
    if (kind == XML)
        Scanner_MakeXmlTable(table, 0);
    else if (kind == XML_LENIENT)
        Scanner_MakePlainXmlTable(table, SCAN_XML);
    else
        Scanner_MakeHtmlTable(table, 0);
}

// Steps the table over the input given chunk bytes at a time (0: whole),
// joining adjacent text; an error stop ends the list with "!n".
std::vector<std::string> tokens(const std::string &input, Kind kind, size_t chunk, bool split_once = false)
{
    ScannerTokenTable table;
    make_table(kind, &table);
    MarkupTokenizer z = {};
    EXPECT_EQ(1, Scanner_AttachTable(&z, &table));
    // Set on the tokenizer and not in the table, so the same HTML table can run with or without
    // raw-text modes.
    z.raw_switch = kind == HTML_RAW;
    MarkupScannerDriver d;
    // Starts with no bytes at all; each round of the loop below hands over a longer prefix of the
    // input.
    Scanner_Init(&d, input.data(), 0, 0, 0);
    std::vector<std::string> out;
    std::string text;
    size_t given = 0;
    for (;;) {
        if (chunk == 0)
            given = input.size();
        // The buffer always begins at input.data() and only its length grows, so a position
        // reached in one round still points at the same byte in the next. The last argument is
        // true once the whole input is given, which lets the scanner settle an unfinished
        // construct.
        Scanner_SetBuffer(&d, input.data(), (int32_t)given, given == input.size());
        TextWindow *w = Scanner_Window(&d);
        int32_t r = STEP_READY;
        while (w->position < w->end) {
            // Called before each step, so that the tokenizer knows the current end of the data
            // before it scans.
            table.new_data(&z, 0, w->end);
            r = table.scan_step(&z, &d);
            // The position is not moved here, so the next round tries the same token again with
            // more bytes.
            if (r == STEP_MORE)
                break;
            // Pending text goes out first, to keep the list in input order: "a <3" in XML gives "T
            // a " and then "!40".
            if (r == STEP_ERROR_STOP) {
                if (!text.empty())
                    out.push_back("T " + text);
                out.push_back("!" + std::to_string(z.error));
                return out;
            }
            EXPECT_EQ(STEP_READY, r);
            // How text is cut depends on where a chunk ends, so pieces are gathered and become one
            // entry when another token, an error or the end follows. Without this the chunked runs
            // could not be compared with the whole one.
            if (z.token.type == TOKEN_TEXT) {
                text.append(z.token.first, (size_t)z.token.first_length);
            } else {
                if (!text.empty())
                    out.push_back("T " + text);
                text.clear();
                out.push_back(describe(z.token));
            }
            // A token of length 0 would leave the position where it is and the loop would not end.
            EXPECT_GT(z.token.length, 0);
            // Moves past the whole token with its delimiters, measured from token.start; first and
            // first_length cover only a part of it.
            w->position = (int32_t)(z.token.start - w->text) + z.token.length;
        }
        // Checked after the steps, so the last round runs with the final flag set before the loop
        // ends, and empty input gets exactly one round.
        if (given == input.size())
            break;
        // With split_once the prefix grows from 0 to chunk and then to everything, so a chunk of 3
        // gives lengths 0, 3 and the full size. Otherwise it grows by chunk, capped at the input
        // size.
        given = split_once && given ? input.size() : std::min(input.size(), given + chunk);
    }
    if (!text.empty())
        out.push_back("T " + text);
    return out;
}

// Ends every token with a newline, the form in which Fixture::expected is written.
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &t : v)
        s += t + "\n";
    return s;
}

struct Fixture {
    Kind kind;
    const char *input;
    const char *expected;   // tokens, one a line
};

// Many inputs appear under several kinds to show where they part: "<p class=a" without its ">"
// becomes text in HTML, while the strict XML table stops at an unfinished tag with error 40. The
// number after "!" is the tokenizer's error field, and nothing after an error stop is listed.
const Fixture kFixtures[] = {
    // Tags and attributes.
    {HTML, "<br/>", "S br|\n"},
    {XML, "<br/>", "Z br|\n"},
    {HTML, "<a href=x>", "S a|href=x\n"},
    {XML, "<a href=x>", "!41\n"},
    {HTML, "<input checked>", "S input|checked\n"},
    {XML, "<input checked/>", "!41\n"},
    {HTML, "<input checked/>", "S input|checked\n"},
    {XML_LENIENT, "<input checked/>", "Z input|checked\n"},
    {HTML, "<a title='x>y' b=\"\">t</a >", "S a|title='x>y' b=\"\"\nT t\nE a|\n"},
    {XML, "<a b='1' c=\"2\">t</a>", "S a|b='1' c=\"2\"\nT t\nE a|\n"},
    {HTML, "a < b <3 <", "T a < b <3 <\n"},
    {XML, "a <3", "T a \n!40\n"},
    {XML_LENIENT, "<3>", "S 3|\n"},
    {HTML, "<a$b>x", "S |\nT x\n"},
    {XML, "<a$b>x", "!40\n"},
    {XML, "</a b>", "!42\n"},
    {XML, "</a/>", "!42\n"},
    {HTML, "<p class=a", "T <p class=a\n"},
    {XML, "<p class='a'", "!40\n"},
    {XML, "</p", "!42\n"},
    {HTML, "<a b='x>", "S a|b='x\n"},   // an unclosed quote is read again without it
    // References.
    // The end of the input ends a reference as a space would; XML still asks for its ';'.
    {HTML, "&amp &amp; &#65; &#x41; &#xz; &x", "R amp|&amp\nT  \nR amp|&amp;\nT  \nR #65|&#65;\nT  \nR #x41|&#x41;\nT  &#xz; \nR x|&x\n"},
    {XML, "a &amp", "T a \n!68\n"},
    {XML, "a &amp b", "T a \n!68\n"},
    {XML, "&#12a;", "!66\n"},
    {XML, "& b", "!67\n"},
    {XML, "&#", "!66\n"},
    {XML, "&amp", "!68\n"},
    {HTML, "&#", "T &#\n"},
    // Comments, PIs, CDATA, declarations.
    {HTML, "<!-- a -- b -->x", "C  a -- b \nT x\n"},
    {HTML, "<!-- open > rest", "C  open \nT  rest\n"},
    {HTML, "<!-- never", "T <!-- never\n"},
    {XML, "<!-- open > rest", "!15\n"},
    {HTML, "<?php echo 1 ?>", "P php|echo 1 \n"},
    {XML, "<?xml version='1.0'?><r/>", "P xml|version='1.0'\nZ r|\n"},
    {XML, "<?pi data", "!16\n"},
    {XML, "<![CDATA[<a>&]]>", "D <a>&\n"},
    {XML, "<![CDATA[open", "!21\n"},
    {HTML, "<![CDATA[open", "D open\n"},
    {HTML, "<!ELEMENT x ANY>y", "X <!ELEMENT x ANY>\nT y\n"},
    {XML, "<!ELEMENT x ANY>", "!39\n"},
    {XML, "<", "!39\n"},
    // DOCTYPE.
    {HTML, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", "Y html|-//W3C//DTD HTML 4.01//EN||\n"},
    {XML, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", "!75\n"},
    {XML, "<!DOCTYPE r SYSTEM 'r.dtd' [<!ELEMENT r [x]>]><r/>", "Y r||r.dtd|<!ELEMENT r [x]>\nZ r|\n"},
    {XML, "<!DOCTYPE r PUBLIC 'p' 's'>", "Y r|p|s|\n"},
    {HTML, "<!doctype html public 'p' junk>", "Y html|p||\n"},
    {XML, "<!DOCTYPE r junk>", "!28\n"},
    {XML, "<!DOCTYPE r SYSTEM>", "!75\n"},
    {XML, "<!doctype r>", "!39\n"},
    // HTML raw-text modes.
    {HTML_RAW, "<script>if (a < b && c) </p></SCRIPT>x", "S script|\nT if (a < b && c) </p>\nE SCRIPT|\nT x\n"},
    {HTML_RAW, "<script><!-- c --></script>", "S script|\nC  c \nE script|\n"},
    {HTML_RAW, "<style><b>&amp;</style>", "S style|\nT <b>&amp;\nE style|\n"},
    {HTML_RAW, "<title>a &amp; <b></title>", "S title|\nT a \nR amp|&amp;\nT  <b>\nE title|\n"},
    {HTML_RAW, "<textarea><!-- x --></textarea>", "S textarea|\nT <!-- x -->\nE textarea|\n"},
    {HTML_RAW, "<plaintext>a &amp; </plaintext><b>", "S plaintext|\nT a &amp; </plaintext><b>\n"},
    {HTML_RAW, "<xmp><?pi?><!DOCTYPE x></xmp>", "S xmp|\nT <?pi?><!DOCTYPE x>\nE xmp|\n"},
    {HTML_RAW, "<script>x<!-- open", "S script|\nT x<!-- open\n"},
    {HTML, "<script>a<b>c</script>", "S script|\nT a\nS b|\nT c\nE script|\n"},   // switch off
};

class ScannerTest : public EngineTest {};

// Only the whole run is held against the expected text; the byte-by-byte run and each two-part
// split are held against the whole run. A wrong expectation thus fails once, and a chunking fault
// shows the place of the split.
TEST_F(ScannerTest, FixturesGiveTheirTokensInAnyChunking)
{
    for (const Fixture &f : kFixtures) {
        std::string input = f.input;
        std::string whole = joined(tokens(input, f.kind, 0));
        EXPECT_EQ(f.expected, whole) << input;
        EXPECT_EQ(whole, joined(tokens(input, f.kind, 1))) << input << " byte by byte";
        // Splits run from 1 to size - 1, so both parts are non-empty and a one-byte input has
        // none.
        for (size_t split = 1; split < input.size(); split++)
            EXPECT_EQ(whole, joined(tokens(input, f.kind, split, true))) << input << " split at " << split;
    }
}

TEST_F(ScannerTest, TextWaitsForALineBreakWhileMoreMayCome)
{
    ScannerTokenTable table;
    Scanner_MakeHtmlTable(&table, 0);
    MarkupTokenizer z = {};
    ASSERT_EQ(1, Scanner_AttachTable(&z, &table));
    // Text that may still continue is handed out only up to its last line break, and the break
    // stays behind: "ab\ncd\n\r" yields "ab\ncd". A break at the very start leaves nothing to hand
    // out, so "\nabc" waits. A "<" ends the text at once.
    struct Case {
        const char *text;
        int32_t result;
        const char *token;
    } cases[] = {
        {"abc\r", STEP_MORE, ""},
        {"abc", STEP_MORE, ""},
        {"ab\r\ncd", STEP_READY, "ab"},
        {"ab\ncd\n\r", STEP_READY, "ab\ncd"},
        {"\nabc", STEP_MORE, ""},
        {"ab<", STEP_READY, "ab"},
    };
    for (const Case &c : cases) {
        MarkupScannerDriver d;
        // The last argument 0 says more input may come; that is what makes plain "abc" wait here.
        Scanner_Init(&d, c.text, (int32_t)strlen(c.text), 0, 0);
        EXPECT_EQ(c.result, table.scan_step(&z, &d)) << c.text;
        if (c.result == STEP_READY)
            EXPECT_EQ(c.token, std::string(z.token.first, (size_t)z.token.first_length));
    }
}

TEST_F(ScannerTest, AttributeReader)
{
    // A result of 0 means an attribute was read and 2 an error stop. In the rows with 2 the last
    // three columns are not checked.
    struct Case {
        const char *text;
        uint32_t options;
        int32_t result;
        const char *name;
        const char *value;   // null: no value
        const char *rest;
    } cases[] = {
        {"href=x y", 0, 0, "href", "x", "y"},
        {"a = 'q\"' b", 0, 0, "a", "q\"", "b"},
        {"checked", 0, 0, "checked", nullptr, ""},
        {"checked/>", 0, 0, "checked", nullptr, "/>"},
        {"a=>", 0, 0, "a", "", ">"},
        {"a='open", 0, 0, "a", "open", ""},
        {"href=x", SCAN_XML | SCAN_STRICT, 2, "", nullptr, ""},
        {"checked", SCAN_XML | SCAN_STRICT, 2, "", nullptr, ""},
        {"a='open", SCAN_XML | SCAN_STRICT, 2, "", nullptr, ""},
        {"a='v'", SCAN_XML | SCAN_STRICT, 0, "a", "v", ""},
    };
    for (const Case &c : cases) {
        // The cursor starts with the text and its length; name and value are empty until the
        // reader fills them in.
        AttributeCursor cursor = {c.text, (int32_t)strlen(c.text), nullptr, 0, nullptr, 0};
        // The reader reports through this word as well: it gains SCAN_STOPPED on an error, so each
        // case needs a fresh copy of its options.
        uint32_t word = c.options;
        int32_t error = 0;
        ASSERT_EQ(c.result, Scanner_NextAttribute(&cursor, 1, c.options, &word, &error)) << c.text;
        if (c.result == 2) {
            EXPECT_EQ(41, error);
            EXPECT_TRUE(word & SCAN_STOPPED);
            continue;
        }
        EXPECT_EQ(c.name, std::string(cursor.name, (size_t)cursor.name_length)) << c.text;
        // No value and an empty value must stay distinct: "checked" leaves the pointer null, while
        // "a=>" has a value of length 0.
        if (c.value)
            EXPECT_EQ(c.value, std::string(cursor.value, (size_t)cursor.value_length)) << c.text;
        else
            EXPECT_EQ(nullptr, cursor.value) << c.text;
        // The blank after a value is consumed too, so "href=x y" leaves "y", ready for the next
        // call.
        EXPECT_EQ(c.rest, std::string(cursor.position, (size_t)cursor.remaining)) << c.text;
    }
    // The second argument is 0 here, where the table passes 1. The unclosed quote then gives 1, a
    // request for more input, and not the value "open" that the lenient row accepts.
    AttributeCursor open = {"a='x", 4, nullptr, 0, nullptr, 0};
    uint32_t word = 0;
    int32_t error = 0;
    EXPECT_EQ(1, Scanner_NextAttribute(&open, 0, 0, &word, &error)) << "more may come";
}

TEST_F(ScannerTest, XmlDeclarationAndEntityValues)
{
    XmlDeclaration decl;
    ASSERT_EQ(1, Scanner_ParseXmlDecl("version='1.0' encoding=\"UTF-8\" standalone='yes'", 48, 1, &decl));
    EXPECT_EQ("1.0", std::string(decl.version, (size_t)decl.version_length));
    EXPECT_EQ("UTF-8", std::string(decl.encoding, (size_t)decl.encoding_length));
    EXPECT_EQ(1, decl.standalone);
    // Each string breaks one rule: version comes first, it holds no blank, an encoding does not
    // begin with a digit, standalone is yes or no, nothing is repeated, and other names are
    // refused.
    const char *bad[] = {"encoding='x' version='1.0'", "version='1 0'", "version='1.0' encoding='8x'",
                         "version='1.0' standalone='maybe'", "version='1.0' standalone='no' standalone='no'",
                         "version='1.0' junk='1'"};
    for (const char *b : bad)
        EXPECT_EQ(0, Scanner_ParseXmlDecl(b, (int32_t)strlen(b), 1, &decl)) << b;
    // The same declaration passes with the third argument 0 and fails with 1, which shows that the
    // strict form refuses an upper-case YES.
    EXPECT_EQ(1, Scanner_ParseXmlDecl("version=\"1.1\" standalone='YES'", 31, 0, &decl));
    EXPECT_EQ(0, Scanner_ParseXmlDecl("version=\"1.1\" standalone='YES'", 31, 1, &decl));

    // A bare "#" and an empty name count as known with the value 0, whereas "#12a" is unknown for
    // its stray letter. "#x110000" lies one past the last Unicode code point, U+10FFFF.
    struct Case {
        const char *name;
        int case_sensitive;
        int known;
        uint32_t value;
    } cases[] = {
        {"#x41", 1, 1, 65}, {"#65", 1, 1, 65}, {"#12a", 1, 0, 0}, {"#", 1, 1, 0}, {"", 1, 1, 0},
        {"AMP", 0, 1, 38}, {"AMP", 1, 0, 0}, {"apos", 1, 1, 39}, {"nbsp", 0, 0, 0}, {"#x110000", 1, 0, 0},
    };
    for (const Case &c : cases) {
        // 99 is not an expected value in any row, so a call that reports success without storing a
        // value is caught.
        uint32_t value = 99;
        EXPECT_EQ(c.known, Scanner_EntityValue(c.name, (int32_t)strlen(c.name), c.case_sensitive, &value)) << c.name;
        if (c.known)
            EXPECT_EQ(c.value, value) << c.name;
    }
}

// A handler that records tokens and answers as told.
struct Recorder {
    // Must stay the first member: record() receives a pointer to it and casts that back to the
    // Recorder.
    MarkupTokenHandler base;
    std::vector<std::string> seen;
    // Returned for every token. The test below uses 0 to go on, 2 to pause, 3 to stop and 7 as an
    // answer that makes the run fail.
    int answer;
};
int record(MarkupTokenHandler *h, const MarkupToken *t, void *)
{
    Recorder *r = (Recorder *)h;
    // The token is turned into a string of its own at once, so the record does not depend on the
    // token or the input buffer later.
    r->seen.push_back(describe(*t));
    return r->answer;
}
const MarkupTokenHandlerTable kRecorderTable = {record};

TEST_F(ScannerTest, RunLoopResultsAndBudget)
{
    ScannerTokenTable table;
    Scanner_MakeHtmlTable(&table, 0);
    MarkupTokenizer z = {};
    ASSERT_EQ(1, Scanner_AttachTable(&z, &table));
    Recorder rec = {{&kRecorderTable}, {}, 0};
    ScannerBinding binding = {&rec.base, &z, nullptr};
    MarkupScannerDriver d;
    // The same empty input is done when marked final by the last argument, and asks for input when
    // it is not.
    Scanner_Init(&d, "", 0, 0, 1);
    EXPECT_EQ(RUN_DONE, Scanner_Run(&binding, &d, -1));
    Scanner_Init(&d, "", 0, 0, 0);
    EXPECT_EQ(RUN_NEED_INPUT, Scanner_Run(&binding, &d, -1));

    const char page[] = "<p>a</p><b>c</b>";
    Scanner_Init(&d, page, (int32_t)strlen(page), 0, 1);
    EXPECT_EQ(RUN_INPUT_LEFT, Scanner_Run(&binding, &d, 0));   // a 0 ms budget: one token
    EXPECT_EQ(1u, rec.seen.size());
    // Carries on with the same driver from where the budget ran out; -1 sets no time limit.
    EXPECT_EQ(RUN_DONE, Scanner_Run(&binding, &d, -1));
    // The first token was recorded by the call before, so the count covers both: <p>, a, </p>,
    // <b>, c, </b>.
    EXPECT_EQ(6u, rec.seen.size());

    rec.seen.clear();
    rec.answer = 2;   // pause after each token
    Scanner_Init(&d, page, (int32_t)strlen(page), 0, 1);
    EXPECT_EQ(RUN_INPUT_LEFT, Scanner_Run(&binding, &d, -1));
    // The pausing token is already consumed: position 3 lies just behind "<p>", so the next run
    // does not deliver it again.
    EXPECT_EQ(3, Scanner_Window(&d)->position);
    // The driver is not set up again, so this run and the next one continue in the same page,
    // which still has tokens left for them.
    rec.answer = 3;
    EXPECT_EQ(RUN_STOPPED, Scanner_Run(&binding, &d, -1));
    rec.answer = 7;
    EXPECT_EQ(RUN_FAILED, Scanner_Run(&binding, &d, -1));

    // An error stop is skipped without a handler call.
    ScannerTokenTable xml;
    Scanner_MakeXmlTable(&xml, 0);
    MarkupTokenizer x = {};
    ASSERT_EQ(1, Scanner_AttachTable(&x, &xml));
    // Only the tokenizer is exchanged; the handler and its record serve the XML run as well.
    binding.tokenizer = &x;
    rec.seen.clear();
    rec.answer = 0;
    const char broken[] = "&amp <r/>";
    Scanner_Init(&d, broken, (int32_t)strlen(broken), 0, 1);
    // The reference lacks its ";" and stops the strict scanner, yet the run goes on to the end of
    // the input and still reports RUN_DONE.
    EXPECT_EQ(RUN_DONE, Scanner_Run(&binding, &d, -1));
    // The error number stays in the tokenizer after the run, which is where a caller can find it,
    // since the result does not show it.
    EXPECT_EQ(68, x.error);
    // Has to be an ASSERT, because back() on an empty vector is undefined. Only the last token is
    // compared, so the test leaves open what is delivered between the error and "<r/>".
    ASSERT_FALSE(rec.seen.empty());
    EXPECT_EQ("Z r|", rec.seen.back());
}

}  // namespace
