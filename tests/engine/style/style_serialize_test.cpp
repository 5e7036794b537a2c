// style_serialize_test.cpp: style values written back as CSS text: the
// writers, composed shorthands and declaration lists, the keyword name
// table, and random values of every stored longhand parsed, written and
// parsed again, with python3-tinycss2 reading what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/style/css_values.h"
#include "engine/style/style_serialize.h"
#include "engine/core/engine_context.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/memory_sweep.h"
#include "support/styled_page.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Takes over the handle: the text is copied out and the handle and its block are freed, so a
// caller must not touch it afterwards.
std::string Take(HandleString text)
{
    // A null handle, which the writers give when memory runs out, becomes "<null>" so that it
    // can't pass for an empty text in a comparison.
    if (!text)
        return "<null>";
    // The block is read as a NUL-terminated string and copied before the free on the next line
    // takes it away.
    std::string out((const char *)text->block);
    Heap_FreeHandleAndBlock(text);
    return out;
}

// A parser with the default configuration in one mode; Block parses a
// declaration block and gives its declarations in text order.
class SerializeTest : public EngineTest {
protected:
    // Only the configuration is filled in here. The parser does not exist until Open, so a test
    // calls Open before Block, Read or List.
    void SetUp() override
    {
        EngineTest::SetUp();
        CssConfig_SetDefaults(&config_);
    }
    // The parser, its declarations and the atom are given back before the base class tears down.
    void TearDown() override
    {
        Close();
        EngineTest::TearDown();
    }
    // May be called repeatedly: open_ and base_ are cleared as their resources go, so a second
    // call does nothing. Every pointer that Block handed out is dead afterwards.
    void Close()
    {
        if (open_) {
            // The declarations are freed through parser_.store, so this has to happen before
            // CssParser_Free.
            for (CssDeclaration *list : lists_)
                CssRuleStore_FreeDeclarations(&parser_.store, list);
            lists_.clear();
            CssParser_Free(&parser_);
            open_ = false;
        }
        if (base_) {
            // Gives back the reference that Atom_Intern took in Open.
            Atom_AddRef(base_, -1);
            base_ = nullptr;
        }
    }
    // Starts a fresh parser in the wanted mode. Because it closes the old one first, a test can go
    // through several modes in a loop, but it can't keep declarations from one mode to the next.
    void Open(bool quirks, uint32_t options = 0)
    {
        Close();
        config_.options = options | (quirks ? 0u : (uint32_t)CSS_CONFIG_STANDARDS);
        // A failed ASSERT leaves this function with open_ still false, so Close will not free a
        // parser that was never set up.
        ASSERT_EQ(1, CssParser_Init(&parser_, &config_, nullptr));
        parser_.level = CSS_LEVEL_AUTHOR;
        base_ = Atom_Intern(kBase, (int32_t)strlen(kBase), 0);
        parser_.base_url = base_;
        open_ = true;
    }
    // The returned pointers are borrowed. The list itself goes into lists_ and lives until Close,
    // so results of earlier calls stay usable while later blocks are parsed.
    std::vector<const CssDeclaration *> Block(const std::string &block)
    {
        // The text is stored in texts_ before its pointer is handed over, so the characters last
        // through the whole parse and not just through one expression.
        texts_.push_back("{" + block + "}");
        CssParser_SetText(&parser_, texts_.back().data(), (int32_t)texts_.back().size(), CHARSET_UTF8);
        CssDeclaration *list = nullptr;
        Css_ParseDeclarationBlock(&parser_, &list);
        lists_.push_back(list);
        std::vector<const CssDeclaration *> out;
        // The parser links the newest declaration first. Inserting each one at the front turns
        // that round: for "color: red; width: 1px" the list runs width, color and the vector
        // color, width.
        for (const CssDeclaration *d = list; d; d = d->next)
            out.insert(out.begin(), d);
        return out;
    }
    // The composed text of a property read from a block.
    std::string Read(const std::string &block, const char *property)
    {
        auto d = Block(block);
        // The row may be that of a shorthand such as margin, which has no declaration of its own
        // in the block; its text is then composed from the longhands in d.
        const CssPropertyRow *row = (const CssPropertyRow *)Css_FindName(
            CSS_TABLE_PROPERTY, property, (int32_t)strlen(property));
        EXPECT_NE(nullptr, row) << property;
        return Take(Css_SerializePropertyText(&parser_.store, d.data(), (int32_t)d.size(), row));
    }
    // Writes every declaration of the block, each as "name: value; " with the trailing space,
    // whereas Read gives the bare value of one property.
    std::string List(const std::string &block)
    {
        auto d = Block(block);
        return Take(Css_SerializeDeclarations(&parser_.store, d.data(), (int32_t)d.size()));
    }

    static constexpr const char *kBase = "http://example.test/style/main.css";
    CssConfig config_;
    CssParser parser_;
    bool open_ = false;
    Atom base_ = nullptr;
    std::vector<CssDeclaration *> lists_;
    std::vector<std::string> texts_;
};

// Writes one number given in thousandths, so 1500 stands for 1.5.
std::string Fixed(int32_t v)
{
    HandleString s = HStr_Create(nullptr, 0);
    StrBuf b;
    // The writer works on a StrBuf opened over the handle. StrBuf_End has to come before Take,
    // which reads the finished block.
    StrBuf_Begin(s, &b);
    EXPECT_EQ(1, Css_WriteFixed(s, &b, v));
    StrBuf_End(s, &b);
    return Take(s);
}

TEST_F(SerializeTest, FixedPointKeepsThreeDigitsAndWritesNegativesAsSignAndMagnitude)
{
    // A whole number drops its fraction, anything else keeps all three digits: 1000 gives "1",
    // 1500 gives "1.500". For -500 the whole part is 0 and can't carry the sign, so the sign has
    // to be written separately. INT32_MIN is there because its magnitude, 2147483648, does not fit
    // an int32_t, so plain negation would overflow.
    const struct { int32_t v; const char *text; } cases[] = {
        {0, "0"}, {1000, "1"}, {1500, "1.500"}, {50, "0.050"}, {1, "0.001"}, {12345, "12.345"},
        {-500, "-0.500"}, {-1500, "-1.500"}, {-2000, "-2"}, {-1, "-0.001"},
        {INT32_MAX, "2147483.647"}, {INT32_MIN, "-2147483.648"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, Fixed(c.v)) << c.v;
}

TEST(StyleSerialize, KeywordNameTableIsTheInverseOfTheKeywordCodes)
{
    int named = 0;
    for (int32_t row = 0; row < CSS_KEYWORD_ROWS; row++) {
        const CssKeywordRow *k = Css_KeywordRow(row);
        // Rows without a code have nothing to look up in the other direction, so they are neither
        // checked nor counted.
        if (k->code == CSS_KW_NO_KEYWORD)
            continue;
        named++;
        const char *name = Css_KeywordName((int32_t)k->code);
        ASSERT_NE(nullptr, name) << k->code;
        EXPECT_STREQ(Css_RowName(CSS_TABLE_VALUE_KEYWORD, &k->key), name);
    }
    // These codes are checked by hand, apart from the loop over the rows, and are taken off the
    // total at the end as the "4".
    const struct { int32_t code; const char *name; } borrowed[] = {
        {11, "all"}, {182, "center"}, {184, "left"}, {185, "right"},
    };
    for (const auto &b : borrowed)
        EXPECT_STREQ(b.name, Css_KeywordName(b.code)) << b.code;
    // Codes without a name must answer null and not a neighbouring name; -1 tries the lookup below
    // its range.
    for (int32_t code : {31, 54, 118, 173, 174, 183, 186, 187, 188, 207, 208, -1})
        EXPECT_EQ(nullptr, Css_KeywordName(code)) << code;
    // The sum ties the row table to the size of the name table. A new code that has no row of its
    // own changes it, and then the lists above need the code as well.
    EXPECT_EQ(CSS_KEYWORD_NAME_CODES - 10 - 4, named);  // every code but the ten without rows
}

TEST_F(SerializeTest, ComposedShorthandsAndValues)
{
    // Box shorthands shrink as far as their sides allow: "1px 2px 3px" leaves out a left side
    // equal to the right, while "1px 2px 1px 4px" needs all four because left and right differ. A
    // shorthand whose longhands are partly missing, or whose sides can't be told in one value,
    // gives an empty text, as for border with one side recoloured. Values come back in stored
    // form, so 1in reads 72pt, a bare 0 reads 0px and "left bottom" reads 0% 100%.
    const struct {
        const char *block, *property, *standards, *quirks;  // quirks null: as standards
    } cases[] = {
        {"margin: 1px", "margin", "1px", nullptr},
        {"margin: 1px 2px", "margin", "1px 2px", nullptr},
        {"margin: 1px 2px 3px", "margin", "1px 2px 3px", nullptr},
        {"margin: 1px 2px 3px 4px", "margin", "1px 2px 3px 4px", nullptr},
        {"margin: 1px 2px 1px 4px", "margin", "1px 2px 1px 4px", nullptr},
        {"margin-top: 1px; margin-right: 1px; margin-bottom: 1px", "margin", "", nullptr},
        {"margin: 1.5em -0.5em", "margin", "1.500em -0.500em", nullptr},
        {"padding: 0 10px", "padding", "0px 10px", nullptr},
        {"border-width: thin thick", "border-width", "2px 6px", nullptr},
        {"border-style: solid", "border-style", "solid", nullptr},
        {"border-color: red #00F", "border-color", "red #0000ff", nullptr},
        {"width: 1.5em", "width", "1.500em", nullptr},
        {"width: 10px", "width", "10px", nullptr},
        {"width: 50%", "width", "50%", nullptr},
        {"width: 12.5%", "width", "12.500%", nullptr},
        {"width: 1in", "width", "72pt", nullptr},
        {"line-height: 1.5", "line-height", "1.500", nullptr},
        {"color: red", "color", "red", nullptr},
        {"color: ButtonFace", "color", "ButtonFace", nullptr},
        {"color: #FFaa00", "color", "#ffaa00", nullptr},
        {"color: #fa0", "color", "#ffaa00", nullptr},
        {"color: rgb(1, 2, 3)", "color", "#010203", nullptr},
        {"color: transparent", "color", "transparent", nullptr},
        {"font-size: medium", "font-size", "medium", nullptr},
        {"font-size: xx-small", "font-size", "xx-small", nullptr},
        {"font-size: xx-large", "font-size", "xx-large", nullptr},
        {"font-size: larger", "font-size", "larger", nullptr},
        {"font-size: 12px", "font-size", "12px", nullptr},
        {"font-weight: 700", "font-weight", "700", nullptr},
        {"text-decoration: blink underline", "text-decoration", "underline blink", nullptr},
        {"text-decoration: none", "text-decoration", "none", nullptr},
        {"background-image: url(a.png)", "background-image", "url(http://example.test/style/a.png)", nullptr},
        {"background-position: left bottom", "background-position", "0% 100%", nullptr},
        {"background-position: 10px 2.5em", "background-position", "10px 2.500em", nullptr},
        {"clip: rect(1px, auto, 2.5em, 0)", "clip", "rect(1px, auto, 2.500em, 0px)", nullptr},
        {"font-family: Arial, sans-serif", "font-family", "Arial, sans-serif", nullptr},
        {"font-family: Arial , serif /* x */ !important", "font-family", "Arial , serif", nullptr},
        {"content: \"a \\\"b\\\" \\\\c\"", "content", "\"a \\\"b\\\" \\\\c\"", nullptr},
        {"width: inherit", "width", "inherit", nullptr},
        {"content: inherit", "content", "inherit", nullptr},
        {"content: \"inherit\"", "content", "\"inherit\"", nullptr},
        {"color: red", "width", "", nullptr},
        {"border-top: 1px solid red", "border-top", "1px solid red", nullptr},
        {"border-left: solid", "border-left", "solid", nullptr},
        {"border: 2px dashed blue", "border", "2px dashed blue", nullptr},
        {"border: 2px dashed blue; border-left-color: red", "border", "", nullptr},
        {"list-style: square inside", "list-style", "square inside none", nullptr},
        {"outline: red dotted 3px", "outline", "red dotted 3px", nullptr},
        {"background: red url(b.png) no-repeat fixed", "background",
         "red url(http://example.test/style/b.png) no-repeat fixed 0% 0%", nullptr},
        {"font: italic bold 12px/1.5 Arial", "font", "italic normal bold 12px/1.500 Arial", nullptr},
        {"font: 12px Arial", "font", "normal normal normal 12px/normal Arial", nullptr},
        {"font-size: 12px; font-style: italic", "font", "", nullptr},
        {"font-family: Arial; font-weight: bold", "font", "", nullptr},
    };
    // Each row is read in both modes, with one parser serving all the blocks of a mode.
    for (bool quirks : {false, true}) {
        Open(quirks);
        for (const auto &c : cases)
            EXPECT_EQ(quirks && c.quirks ? c.quirks : c.standards, Read(c.block, c.property))
                << (quirks ? "quirks: " : "standards: ") << c.block;
    }
}

TEST_F(SerializeTest, MediumReadsBackAsMediumOnBothScales)
{
    // Quirks mode stores "medium" one step larger than standards mode does;
    // each mode writes its own step back as "medium".
    const struct { bool quirks; uint32_t options; int32_t step; } modes[] = {
        {false, 0, -5}, {true, 0, -4}, {true, CSS_CONFIG_STANDARD_FONT_SIZES, -5},
    };
    // The third row shows that the option decides the scale and not quirks mode alone: with
    // CSS_CONFIG_STANDARD_FONT_SIZES a quirks parser stores -5 again.
    for (const auto &m : modes) {
        Open(m.quirks, m.options);
        auto d = Block("font-size: medium");
        ASSERT_EQ(1u, d.size());
        // The number is checked as well as the text, since a parser and a writer that were wrong
        // by the same step would still give "medium".
        EXPECT_EQ(m.step, ((const StyleEntry *)CssValue_Entry(d[0]->value))->number);
        EXPECT_EQ("font-size: medium; ", List("font-size: medium"));
    }
    // The step outside each scale writes nothing.
    StyleEntry e = {};
    // The entry is built by hand because no declared keyword reaches a step off its own scale.
    // Without a keyword code the writer has to go by the number.
    e.id = STYLE_ID_FONT_SIZE, e.type = STYLE_TYPE_INTEGER, e.keyword = CSS_KW_NO_KEYWORD;
    // The second argument picks the scale: 0 runs from -8 (xx-small) to -2 (xx-large) with medium
    // at -5, 1 runs from -7 to -1 with medium at -4. So -1 has a name only on the second scale and
    // -8 only on the first.
    e.number = -1;
    EXPECT_EQ("", Take(Css_ValueText(&e, 0)));
    EXPECT_EQ("xx-large", Take(Css_ValueText(&e, 1)));
    e.number = -8;
    EXPECT_EQ("xx-small", Take(Css_ValueText(&e, 0)));
    EXPECT_EQ("", Take(Css_ValueText(&e, 1)));
}

TEST_F(SerializeTest, DeclarationListsAndImportance)
{
    Open(false);
    EXPECT_EQ("color: red !important; ", List("color: red !important"));
    // A list is written as the longhands that are stored, here in the order top, right, bottom,
    // left, and is not gathered back into "margin: 1px 2px".
    EXPECT_EQ("margin-top: 1px; margin-right: 2px; margin-bottom: 1px; margin-left: 2px; width: 3em; ",
              List("margin: 1px 2px; width: 3em"));
    // Shorthand resets without a value are passed over.
    EXPECT_EQ("list-style-type: square; list-style-position: outside; list-style-image: none; ",
              List("list-style: square"));
    // Nothing to write gives an empty text and not a null handle, which Take would show as
    // "<null>".
    EXPECT_EQ("", List(""));
}

TEST_F(SerializeTest, RunningOutOfMemoryGivesNull)
{
    Open(false);
    // Parsed before the sweep, so that only the writing runs while memory is short.
    auto d = Block("margin: 1px 2px; font: italic 12px/2 Arial, sans-serif; border: 1px solid red; "
                   "background: url(a.png) red");
    // The expected text comes from an undisturbed run, so the sweep checks that a run which
    // succeeds gives the whole text and never a shortened one.
    const std::string want = List("margin: 1px 2px; font: italic 12px/2 Arial, sans-serif; "
                                  "border: 1px solid red; background: url(a.png) red");
    MemorySweep([&] {
        HandleString s = Css_SerializeDeclarations(&parser_.store, d.data(), (int32_t)d.size());
        // Null is the one sign of failure; false tells the sweep that this run did not finish.
        if (!s)
            return false;
        EXPECT_EQ(want, Take(s));
        return true;
    });
    // Composing a shorthand is a separate path from writing a list, so each of these is swept on
    // its own with the same declarations.
    for (const char *shorthand : {"font", "border", "margin", "background"}) {
        const CssPropertyRow *row = (const CssPropertyRow *)Css_FindName(
            CSS_TABLE_PROPERTY, shorthand, (int32_t)strlen(shorthand));
        std::string text = Take(Css_SerializePropertyText(&parser_.store, d.data(), (int32_t)d.size(), row));
        // An empty text would make the comparison in the sweep pass without anything having been
        // composed.
        EXPECT_NE("", text) << shorthand;
        MemorySweep([&] {
            HandleString s = Css_SerializePropertyText(&parser_.store, d.data(), (int32_t)d.size(), row);
            if (!s)
                return false;
            EXPECT_EQ(text, Take(s)) << shorthand;
            return true;
        });
    }
}

// ---- random values of every stored longhand ----------------------------------

bool Accepts(const CssPropertyRow *row, int32_t bit)
{
    // The accepted kinds are a bit set in 32-bit words: bit 37, for instance, is bit 5 of
    // accepts[1].
    return (row->accepts[bit / 32] >> (bit % 32)) & 1;
}

// Value texts for a property: its keywords and random values of every kind
// its row accepts, and the forms of the table parsers' own grammars.
class ValueMaker {
public:
    // A fixed seed repeats the same values from run to run with one build. Another compiler or
    // standard library may draw different ones, since neither the distribution nor the order of
    // calls inside one expression is laid down.
    explicit ValueMaker(uint32_t seed) : random_(seed) {}

    // Offers candidates, not values known to be valid: the test passes over whatever the parser
    // refuses.
    std::vector<std::string> For(const CssPropertyRow *row)
    {
        std::vector<std::string> out;
        // Text is written as it is, except where it reads back only from a
        // string: only there may it hold quotes and backslashes.
        bool quoted = row->key.id == CSS_PROP_CONTENT || row->key.id == CSS_PROP_WAP_INPUT_FORMAT;
        // The keyword bits follow CSS_ACCEPT_KEYWORD in row order, so the bit is found from the
        // row index r and not from the keyword's code.
        for (int32_t r = 0; r < CSS_KEYWORD_ROWS; r++) {
            const CssKeywordRow *k = Css_KeywordRow(r);
            if (Accepts(row, CSS_ACCEPT_KEYWORD + r) && k->code != CSS_KW_NO_KEYWORD)
                out.push_back(Css_RowName(CSS_TABLE_VALUE_KEYWORD, &k->key));
        }
        for (int i = 0; i < 12; i++) {
            if (Accepts(row, CSS_ACCEPT_LENGTH))
                out.push_back(Length());
            if (Accepts(row, CSS_ACCEPT_PERCENTAGE))
                out.push_back(Number(true) + "%");
            if (Accepts(row, CSS_ACCEPT_INTEGER))
                out.push_back(std::to_string(Int(-50, 200)));
            if (Accepts(row, CSS_ACCEPT_NUMBER))
                out.push_back(Number(true));
            if (Accepts(row, CSS_ACCEPT_COLOR))
                out.push_back(Color());
            // The escaped tail puts \" \\x into the CSS text, which a parser reads as a quote, a
            // space, a backslash and an x. The writer has to escape both characters again for the
            // text to survive.
            if (Accepts(row, CSS_ACCEPT_STRING))
                out.push_back("\"" + Word() + " " + Word() + (quoted && Int(0, 1) ? "\\\" \\\\x" : "") + "\"");
            if (Accepts(row, CSS_ACCEPT_IDENTIFIER))
                out.push_back(Word());
            // Offered to every property whatever its row says; where it isn't accepted, the test
            // skips it.
            out.push_back("url(" + Word() + ".png)");
        }
        switch (row->key.id) {
        case CSS_PROP_BACKGROUND_POSITION:
        case CSS_PROP_BORDER_SPACING:
            for (int i = 0; i < 12; i++) {
                const char *kw[] = {"left", "right", "top", "bottom", "center"};
                out.push_back(Length() + " " + Length());
                out.push_back(Number(false) + "% " + Length());
                // The two words are drawn independently, so pairs that make no sense, such as
                // "left right", turn up too.
                out.push_back(std::string(kw[Int(0, 4)]) + " " + kw[Int(0, 4)]);
            }
            break;
        case CSS_PROP_CLIP:
            for (int i = 0; i < 12; i++) {
                std::string sides;
                // About one side in four is auto, which mixes sides with and without a number in
                // one rectangle.
                for (int s = 0; s < 4; s++)
                    sides += (s ? ", " : "") + (Int(0, 3) == 0 ? std::string("auto") : Length());
                out.push_back("rect(" + sides + ")");
            }
            break;
        case CSS_PROP_TEXT_DECORATION: {
            const char *lines[] = {"underline", "overline", "line-through", "blink"};
            for (int i = 0; i < 12; i++) {
                std::string words;
                // Each word is taken with even odds and always in this order. When none is taken,
                // one time in sixteen on average, the value becomes "none".
                for (int w = 0; w < 4; w++)
                    if (Int(0, 1))
                        words += std::string(words.empty() ? "" : " ") + lines[w];
                out.push_back(words.empty() ? "none" : words);
            }
            break;
        }
        case CSS_PROP_FONT_FAMILY:
        case CSS_PROP_QUOTES:
        case CSS_PROP_COUNTER_RESET:
        case CSS_PROP_COUNTER_INCREMENT:
            // Mixes words, a number and a comma, for example "abc 3, de", for properties whose
            // values have a grammar of their own.
            for (int i = 0; i < 12; i++)
                out.push_back(Word() + " " + std::to_string(Int(0, 9)) + ", " + Word());
            break;
        default:
            break;
        }
        return out;
    }

    // Both ends are included. It is public because the test draws the importance of each
    // declaration from the same generator.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

private:
    // Gives a decimal with at most three digits after the point, the precision that thousandths
    // can hold. About three in four have no fraction.
    std::string Number(bool negative)
    {
        int whole = Int(negative ? -20 : 0, 40);
        int fraction = Int(0, 3) ? 0 : Int(1, 999);
        std::ostringstream out;
        // The sign is written apart from the digits, because a whole part of 0 can't show it:
        // whole 0 with fraction 250 may become "-0.250". A plain zero never gets a sign.
        if (whole < 0 || (negative && whole == 0 && fraction && Int(0, 1)))
            out << "-";
        out << std::abs(whole);
        if (fraction) {
            char digits[8];
            // Padding to three digits keeps the fraction's size: 50 has to be written ".050",
            // since ".50" would be ten times as much.
            std::snprintf(digits, sizeof digits, ".%03d", fraction);
            out << digits;
        }
        return out.str();
    }
    std::string Length()
    {
        const char *units[] = {"px", "em", "ex", "pt", "in", "cm", "mm", "pc", ""};
        // The bounds have to match the nine entries above; the last, empty one asks for a length
        // without a unit.
        const char *unit = units[Int(0, 8)];
        std::string n = Number(true);
        // Without a unit the number is a small integer, 0 in at least half the cases. Zero counts
        // as a length in both modes, other unitless numbers only in quirks mode, so some of these
        // are refused under standards.
        return *unit ? n + unit : std::to_string(Int(0, 1) ? 0 : Int(-9, 9));
    }
    std::string Color()
    {
        char text[32];
        // Draws one of six spellings: a named colour, a system colour, long hex in capitals, short
        // hex in small letters, rgb() mixing numbers with a percentage, and transparent.
        switch (Int(0, 5)) {
        case 0:
            return Css_RowName(CSS_TABLE_COLOR, Css_Row(CSS_TABLE_COLOR, Int(0, CSS_COLOR_ROWS - 1)));
        case 1:
            return Css_RowName(CSS_TABLE_SYSTEM_COLOR,
                               Css_Row(CSS_TABLE_SYSTEM_COLOR, Int(0, CSS_SYSTEM_COLOR_ROWS - 1)));
        case 2:
            std::snprintf(text, sizeof text, "#%06X", Int(0, 0xffffff));
            return text;
        case 3:
            std::snprintf(text, sizeof text, "#%03x", Int(0, 0xfff));
            return text;
        case 4:
            std::snprintf(text, sizeof text, "rgb(%d, %d%%, %d)", Int(0, 255), Int(0, 100), Int(0, 255));
            return text;
        default:
            return "transparent";
        }
    }
    std::string Word()
    {
        std::string w;
        int n = Int(1, 8);
        for (int i = 0; i < n; i++)
            w += (char)('a' + Int(0, 25));
        return w;
    }

    std::mt19937 random_;
};

// Used for failure messages: id, type, keyword and the low three flag bits, then the value bytes
// in decimal.
std::string DescribeEntry(const StyleEntry *e)
{
    std::ostringstream out;
    out << (int)e->id << "/" << (int)e->type << "/" << (int)e->keyword << "/" << (e->flags & 7) << ":";
    const uint8_t *bytes = (const uint8_t *)e;
    // The first four bytes are left out because the line already begins with the header fields.
    // The end comes from the size table, as an entry is only as long as its type needs.
    for (int i = 4; i < StyleValueSizeTable[e->type]; i++)
        out << " " << (int)bytes[i];
    return out.str();
}

// Whether two entries hold one value of one property: Style_EntryEqual,
// which counts the literal colour kinds (#rgb, #rrggbb, rgb()) as one.
bool SameValue(const StyleEntry *a, const StyleEntry *b)
{
    return a->id == b->id && a->type == b->type && Style_EntryEqual(a, b);
}

// What tinycss2 should read for a written entry's numbers ("n:..." parts)
// and colour ("c:..."); empty when there is nothing to compare.
std::string Expected(const StyleEntry *e)
{
    // Indexed by the low three bits of the flags. Kinds 5 to 7 have no unit, so the unit part is
    // left empty.
    static const char *kUnits[8] = {"px", "em", "ex", "pt", "%", "", "", ""};
    // Everything is brought to thousandths, so whole and fractional values compare as integers:
    // 1.5em becomes "n:1500:em" and 10px "n:10000:px".
    auto number = [](int64_t thousandths, int kind) {
        return "n:" + std::to_string(thousandths) + ":" + kUnits[kind & 7];
    };
    if (e->keyword != CSS_KW_NO_KEYWORD)
        return "";
    switch (e->type) {
    case STYLE_TYPE_INTEGER:
        // A negative font size is a step on the keyword scale and is written as a word such as
        // "medium", so there is no number to compare.
        if (e->id == STYLE_ID_FONT_SIZE && e->number < 0)
            return "";
        // Widened before the multiplication, since a large int32_t times 1000 would overflow.
        return number((int64_t)e->number * 1000, e->flags);
    case STYLE_TYPE_FIXED:
        return number(e->number, e->flags);
    case STYLE_TYPE_PAIR:
    case STYLE_TYPE_RECT: {
        std::string out;
        int parts = e->type == STYLE_TYPE_PAIR ? 2 : 4;
        for (int i = 0; i < parts; i++) {
            // Each part has its own flags, so units and fractions can differ within one value.
            // rect(1px, auto, 2.5em, 0) gives "n:1000:px n:2500:em n:0:px", with the auto side
            // passed over.
            uint32_t f = e->type == STYLE_TYPE_PAIR ? e->pair_flags[i] : e->side_flags[i];
            if (f & STYLE_PART_AUTO)
                continue;
            int64_t v = f & STYLE_PART_FIXED ? e->values[i] : (int64_t)e->values[i] * 1000;
            out += (out.empty() ? "" : " ") + number(v, f);
        }
        return out;
    }
    case STYLE_TYPE_COLOR: {
        int kind = e->flags & 7;
        uint32_t rgb = e->color;
        // A system colour is written by its name and has no fixed red, green and blue to expect.
        if (kind == STYLE_COLOR_SYSTEM)
            return "";
        // For a named colour the entry holds a row of the colour table, not the colour itself.
        if (kind == STYLE_COLOR_NAMED)
            rgb = ((const CssColorRow *)Css_Row(CSS_TABLE_COLOR, (int32_t)e->color))->rgb;
        char text[16];
        // Tested before the mask below, which would cut the marker down to an ordinary colour.
        // Other colours are opaque, so #ffaa00 is expected as "c:ffaa00ff".
        if (rgb == STYLE_TRANSPARENT)
            return "c:00000000";
        std::snprintf(text, sizeof text, "c:%06xff", rgb & 0xffffff);
        return text;
    }
    default:
        return "";
    }
}

// The "n:" and "c:" parts of one tinycss2 description.
std::string NumbersAndColor(const std::string &described)
{
    std::istringstream in(described);
    std::string part, out;
    in >> part;  // the name
    // Keeps the order of the parts and joins them with single spaces, the same form that Expected
    // builds, so the two strings can be compared directly.
    while (in >> part)
        if (part.rfind("n:", 0) == 0 || part.rfind("c:", 0) == 0)
            out += (out.empty() ? "" : " ") + part;
    return out;
}

TEST_F(SerializeTest, RandomValuesOfEveryLonghandParseBackEqual)
{
    // Holds copies and no pointers: the declarations of the first mode are freed when Open starts
    // the second, long before tinycss2 is asked.
    struct Written {
        std::string line, name;
        StyleEntry entry;
        bool important;
    };
    std::vector<Written> written;
    for (bool quirks : {false, true}) {
        Open(quirks);
        // Each mode has its own seed, so the two passes try different random values.
        ValueMaker maker(quirks ? 2 : 1);
        for (int32_t id = 0; id < CSS_PROPERTY_ROWS; id++) {
            const CssPropertyRow *row = Css_PropertyRow(id);
            // Properties without stored values of their own have no entry to compare.
            if (row->internal_id == CSS_NOT_STORED)
                continue;
            const char *name = Css_RowName(CSS_TABLE_PROPERTY, &row->key);
            int stored = 0;
            for (const std::string &value : maker.For(row)) {
                bool important = maker.Int(0, 3) == 0;
                auto first = Block(std::string(name) + ": " + value + (important ? " !important" : ""));
                // Passes over values that were refused and those that did not yield exactly one
                // declaration of this property. The count in stored keeps this from hiding a
                // property for which nothing is accepted.
                if (first.size() != 1 || first[0]->property != row || !first[0]->value)
                    continue;
                stored++;
                const StyleEntry *e = (const StyleEntry *)CssValue_Entry(first[0]->value);
                std::string text = Take(Css_SerializeDeclarations(&parser_.store, first.data(), 1));
                // The written text, with its name, "!important" and closing semicolon, goes
                // through the same parser again. The first declaration is still held in lists_, so
                // e stays valid for the comparison.
                auto again = Block(text);
                ASSERT_EQ(1u, again.size()) << name << ": " << value << " written " << text;
                ASSERT_NE(nullptr, again[0]->value) << text;
                const StyleEntry *back = (const StyleEntry *)CssValue_Entry(again[0]->value);
                EXPECT_TRUE(SameValue(e, back))
                    << (quirks ? "quirks " : "standards ") << name << ": " << value << " written " << text
                    << "\n  first " << DescribeEntry(e) << "\n  again " << DescribeEntry(back);
                EXPECT_EQ(first[0]->flags & CSS_DECL_IMPORTANT, again[0]->flags & CSS_DECL_IMPORTANT) << text;
                Written w = {text, name, {}, important};
                // Copies only as many bytes as the type uses, because a stored entry can be
                // shorter than a whole StyleEntry. The rest stays zero from the initialiser.
                std::memcpy(&w.entry, e, StyleValueSizeTable[e->type]);
                written.push_back(w);
            }
            // The parser refuses every value of these.
            static const int32_t kRefused[] = {CSS_PROP_QUOTES, CSS_PROP_TEXT_SHADOW,
                                               CSS_PROP_COUNTER_INCREMENT, CSS_PROP_COUNTER_RESET};
            if (std::find(std::begin(kRefused), std::end(kRefused), id) == std::end(kRefused)) {
                EXPECT_GT(stored, 0) << "no value of " << name << " was stored";
            }
        }
    }

    // tinycss2 reads each written declaration as one declaration of that
    // name and importance, with the numbers and colour the entry holds.
    std::string path = testing::TempDir() + "serialized_values.txt";
    {
        // The inner block closes the file, and so flushes it, before the command below reads it.
        std::ofstream file(path);
        // One declaration to a line: the answers are matched to the written values by line number
        // alone.
        for (const Written &w : written)
            file << w.line << "\n";
    }
    std::istringstream lines(CommandOutput("/usr/bin/python3 " + TestPaths_Data() + "/css/values.py " + path));
    // The output is already held in a string by now, so the file is no longer needed.
    std::remove(path.c_str());
    std::string described;
    size_t i = 0;
    // Stops at the shorter of the two sides; the check after the loop reports answers that are
    // missing.
    for (; i < written.size() && std::getline(lines, described); i++) {
        const Written &w = written[i];
        std::string head = described.substr(0, described.find(' '));
        EXPECT_EQ(w.name + (w.important ? "!" : ""), head) << w.line << " read as " << described;
        EXPECT_EQ(std::string::npos, described.find(" | ")) << w.line;
        std::string want = Expected(&w.entry);
        // Keywords, strings and system colours have no expected numbers, so for these only the
        // name, the importance and the single declaration are checked.
        if (!want.empty()) {
            EXPECT_EQ(want, NumbersAndColor(described)) << w.line << " read as " << described;
        }
    }
    EXPECT_EQ(written.size(), i) << "tinycss2 gave fewer lines";
}

// ---- style attributes read for scripts ---------------------------------------

class StyleAttributeTextTest : public CoreTest {
protected:
    // The page was opened on ctx, so it is closed before the base class tears down.
    void TearDown() override
    {
        Close();
        CoreTest::TearDown();
    }
    // Lays out a page from the HTML and points source_ at it. The source is good only until the
    // next Open or Close.
    void Open(const std::string &html, bool standards)
    {
        Close();
        // Kept on the heap so that its address stays put: source_ holds pointers to the page's
        // configuration and view owner.
        page_ = std::make_unique<StyledPage>();
        StyledPageOptions options;
        options.standards = standards;
        ASSERT_TRUE(StyledPage_Open(page_.get(), &ctx, html, options));
        source_ = {&ctx, &page_->config, &page_->view.owner, &page_->document->tree, standards ? 0 : 1, nullptr};
    }
    void Close()
    {
        if (page_)
            StyledPage_Close(page_.get());
        page_.reset();
    }
    // 0 with the text, or the status.
    int Read(const char *id, const char *property, std::string *text)
    {
        // A failure leaves *text untouched, so callers give it a starting value or look at the
        // status first.
        void *element = StyledPage_ById(page_.get(), id);
        EXPECT_NE(nullptr, element) << id;
        const CssPropertyRow *row = (const CssPropertyRow *)Css_FindName(
            CSS_TABLE_PROPERTY, property, (int32_t)strlen(property));
        // Starts as a pointer that is neither null nor real, so the null check on failure passes
        // only if the call itself clears it.
        HandleString out = (HandleString)1;
        int status = Css_GetStyleAttributeText(&source_, element, ((ElementNode *)element)->attributes, row, &out);
        if (status == 0)
            *text = Take(out);
        else
            EXPECT_EQ(nullptr, out);
        return status;
    }

    std::unique_ptr<StyledPage> page_;
    CssStyleTextSource source_{};
};

TEST_F(StyleAttributeTextTest, PropertiesOfTheStyleAttribute)
{
    // The "bad" paragraph sets one sound declaration among broken ones and stray semicolons:
    // margin-top has to survive while color and width are dropped.
    const char *html =
        "<body><p id=all style='margin: 3px 3px 3px 3px'>x</p>"
        "<p id=two style='margin: 1px 2px; color: red'>x</p>"
        "<p id=states style='color: red; {color: blue} :hover {color: green}'>x</p>"
        "<p id=size style='font-size: medium; width: 10; font: italic 12px/2 serif'>x</p>"
        "<p id=none>x</p><p id=empty style=''>x</p>"
        "<p id=bad style='color: ; margin-top: 4px; ;; width: ?!?'>x</p></body>";
    const struct {
        const char *id, *property, *standards, *quirks;  // quirks null: as standards
    } cases[] = {
        {"all", "margin", "3px", nullptr},
        {"all", "margin-top", "3px", nullptr},
        {"all", "color", "", nullptr},                       // not set: empty, answer 0
        {"all", "padding", "", nullptr},
        {"two", "margin", "1px 2px", nullptr},
        {"two", "color", "red", nullptr},
        {"states", "color", "green", nullptr},               // a pseudo-class block wins in any state
        {"size", "font-size", "12px", nullptr},              // the font shorthand came later
        {"size", "font", "italic normal normal 12px/2 serif", nullptr},
        {"size", "width", "", "10px"},                       // a unitless length only in quirks mode
        {"none", "color", "", nullptr},
        {"none", "margin", "", nullptr},
        {"empty", "color", "", nullptr},
        {"bad", "margin-top", "4px", nullptr},
        {"bad", "color", "", nullptr},
    };
    for (bool standards : {true, false}) {
        Open(html, standards);
        for (const auto &c : cases) {
            // No case expects "?", so a read that fails and writes nothing can't match by
            // accident.
            std::string text = "?";
            EXPECT_EQ(0, Read(c.id, c.property, &text)) << c.id << " " << c.property;
            EXPECT_EQ(!standards && c.quirks ? c.quirks : c.standards, text)
                << (standards ? "standards: " : "quirks: ") << c.id << " " << c.property;
        }
        // The temporary parser is free again.
        const unsigned char *bytes = (const unsigned char *)Css_ContextParser(&ctx);
        // Looked at byte by byte after all the reads of a mode, so a single field left set by one
        // of them is enough to fail.
        for (size_t i = 0; i < sizeof(CssParser); i++)
            ASSERT_EQ(0, bytes[i]);
    }
}

TEST_F(StyleAttributeTextTest, MediumReadsBackInBothModes)
{
    // The reader has to use the scale the page was parsed with: the quirks step -4 read on the
    // standards scale would come back as "large", and -5 on the quirks scale as "small".
    for (bool standards : {true, false}) {
        Open("<body><p id=p style='font-size: medium'>x</p></body>", standards);
        std::string text;
        EXPECT_EQ(0, Read("p", "font-size", &text));
        EXPECT_EQ("medium", text);
    }
}

TEST_F(StyleAttributeTextTest, OnlyRunningOutOfMemoryGivesMinusSix)
{
    Open("<body><p id=p style='margin: 1px 2px; font: bold 10px serif; border: 1px solid red'>x</p></body>",
         true);
    // "color" is not set on the element, so its expected text is empty; the sweep covers that path
    // along with the three composed shorthands.
    for (const char *property : {"margin", "font", "border", "color"}) {
        std::string want;
        // The expected text is read first, with memory to spare, and the page is opened before the
        // sweep, so only the reading itself is put under pressure.
        ASSERT_EQ(0, Read("p", property, &want));
        MemorySweep([&] {
            std::string text;
            int status = Read("p", property, &text);
            // Only -6 counts as a run that was cut short. Any other status than 0 goes on to the
            // checks below and fails there.
            if (status == -6)
                return false;
            EXPECT_EQ(0, status);
            EXPECT_EQ(want, text) << property;
            return true;
        });
    }
}

}  // namespace
