// css_values_test.cpp: declaration values as filed declarations: the generic
// parser per mode, colours, every shorthand and special longhand, filing
// with importance and replacement, shared values and generated rules.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/style/css_context.h"
#include "engine/style/css_values.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

// Turns a keyword code back into its table name. If two rows share a code, the later row's name
// wins, because the map entry is overwritten. A code with no row comes out as "kw" and its number,
// so a failed comparison still shows which code was filed.
std::string keyword_name(int code)
{
    // Filled on the first call and kept for all later tests in the process. Rows whose code is
    // CSS_KW_NO_KEYWORD are left out, since that code means "no keyword" to describe().
    static std::map<int, std::string> names;
    if (names.empty()) {
        for (int row = 0; row < CSS_KEYWORD_ROWS; row++) {
            const CssKeywordRow *k = Css_KeywordRow(row);
            if (k->code != CSS_KW_NO_KEYWORD)
                names[(int)k->code] = Css_RowName(CSS_TABLE_VALUE_KEYWORD, &k->key);
        }
    }
    auto it = names.find(code);
    return it == names.end() ? "kw" + std::to_string(code) : it->second;
}

// Fixed values count thousandths: 1500 with unit em gives 1, then the remainder 500, so "1.500em".
// A whole fixed value such as 2000 prints as "2", so the text alone does not tell it from the
// integer 2.
std::string number(int type, int kind, int32_t value)
{
    // Indexed by the low three bits of the kind. All eight slots are filled, so the mask below can
    // never index past the end.
    static const char *kUnits[] = {"px", "em", "ex", "pt", "%", "", "?", "?"};
    std::ostringstream out;
    if (type == STYLE_TYPE_FIXED) {
        out << value / 1000;
        if (value % 1000)
            out << "." << std::abs(value % 1000);
    } else {
        out << value;
    }
    out << kUnits[kind & 7];
    return out.str();
}

// One component of a pair or rect. Its own flag byte says whether the number is fixed or integer,
// and the low three bits of that byte are the unit, as for a single value.
std::string part(int flags, int32_t value)
{
    return number(flags & STYLE_PART_FIXED ? STYLE_TYPE_FIXED : STYLE_TYPE_INTEGER, flags & 7, value);
}

// A value as text: its keyword, or its value words by type.
std::string describe(const StyleEntry *e)
{
    // The keyword is tested before the type, so an entry that has one never shows its number. Low
    // flag bits are appended when they are set, which is how "font-size: larger" reads "larger/5".
    if (e->keyword != CSS_KW_NO_KEYWORD)
        return keyword_name(e->keyword) + (e->flags & 7 ? "/" + std::to_string(e->flags & 7) : "");
    std::ostringstream out;
    switch (e->type) {
    case STYLE_TYPE_INTEGER:
    case STYLE_TYPE_FIXED:
        return number(e->type, e->flags, e->number);
    case STYLE_TYPE_BITS:
        out << "bits " << e->bits;
        break;
    case STYLE_TYPE_COLOR: {
        int kind = e->flags & 7;
        // For these two kinds the colour field holds an id in a name table, not channel values, so
        // it is turned back into a name. The other kinds print the number itself.
        if (kind == STYLE_COLOR_NAMED || kind == STYLE_COLOR_SYSTEM) {
            int table = kind == STYLE_COLOR_NAMED ? CSS_TABLE_COLOR : CSS_TABLE_SYSTEM_COLOR;
            return Css_RowName(table, Css_Row(table, (int32_t)e->color));
        }
        // Hex is written without leading zeros: rgb(1 2 3) is 0x010203 and reads "rgb #10203", and
        // a pure green reads "ff00". The "rgb" prefix keeps function notation apart from a literal
        // with the same channels.
        out << (kind == STYLE_COLOR_RGB ? "rgb #" : "#") << std::hex << e->color;
        break;
    }
    case STYLE_TYPE_TEXT:
        // An entry can have the text type and a null atom, as "content: counter(x)" shows. That
        // case gets its own words so that it cannot be confused with an empty string, which prints
        // as ''.
        return e->text ? "'" + std::string(Atom_Text(e->text), Atom_Length(e->text)) + "'" : "no text";
    case STYLE_TYPE_URL:
        return "url " + std::string(Atom_Text(e->text), Atom_Length(e->text));
    case STYLE_TYPE_PAIR:
        return part(e->pair_flags[0], e->values[0]) + " " + part(e->pair_flags[1], e->values[1]);
    case STYLE_TYPE_RECT:
        out << "rect(";
        // The auto flag is tested first, because a side marked auto has no number worth printing.
        for (int i = 0; i < 4; i++)
            out << (i ? " " : "")
                << (e->side_flags[i] & STYLE_PART_AUTO ? "auto" : part(e->side_flags[i], e->values[i]));
        out << ")";
        break;
    default:
        out << "type " << (int)e->type;
    }
    return out.str();
}

// A parser with the engine's default configuration in one mode.
class ValuesTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        CssConfig_SetDefaults(&config);
    }
    // The parser goes first, as its base_url still points at the atom; then the fixture gives back
    // its own reference, and only then does the engine shut down. open_ and base_ are checked
    // because a test may end before Open() has set them.
    void TearDown() override
    {
        if (open_)
            CssParser_Free(&parser);
        if (base_)
            Atom_AddRef(base_, -1);
        EngineTest::TearDown();
    }
    // Starts the parser afresh and may be called several times in one test; the previous parser
    // and its store are freed first, so lists taken from it must be released before. Quirks mode
    // is simply the absence of CSS_CONFIG_STANDARDS. The extra scan bits go to both modes, on top
    // of the default set in quirks mode.
    void Open(bool quirks, uint32_t options = 0, uint32_t scan_extra = 0)
    {
        if (open_)
            CssParser_Free(&parser);
        config.options = options | (quirks ? 0u : (uint32_t)CSS_CONFIG_STANDARDS);
        config.scan_standards = scan_extra;
        config.scan_quirks = CSS_SCAN_QUIRKS_DEFAULT | scan_extra;
        ASSERT_EQ(1, CssParser_Init(&parser, &config, nullptr));
        parser.level = CSS_LEVEL_AUTHOR;
        if (!base_)
            base_ = Atom_Intern(kBase, (int32_t)strlen(kBase), 0);
        parser.base_url = base_;
        open_ = true;
    }
    // Parses "{ block }" and describes the declarations in filing order
    // ("name value" joined by "; ", "!" after important ones, "-" for a
    // declaration without value); an empty string when none were filed.
    std::string Block(const std::string &block, CssDeclaration **out = nullptr)
    {
        // The parser is handed a pointer and a length, so the text lives in the fixture and not in
        // a temporary. The pointer is taken after the push, when the vector has finished any move
        // of its strings.
        text_.push_back("{" + block + "}");
        CssParser_SetText(&parser, text_.back().data(), (int32_t)text_.back().size(), CHARSET_UTF8);
        CssDeclaration *list = nullptr;
        Css_ParseDeclarationBlock(&parser, &list);
        std::vector<const CssDeclaration *> filed;
        // The list has the newest declaration at its head. Inserting each one at the front turns
        // it round into filing order.
        for (const CssDeclaration *d = list; d; d = d->next)
            filed.insert(filed.begin(), d);
        std::string text;
        for (const CssDeclaration *d : filed) {
            text += text.empty() ? "" : "; ";
            text += Css_RowName(CSS_TABLE_PROPERTY, &d->property->key);
            text += " ";
            if (d->value) {
                // The stored entry must carry the id of the property it was filed under. This is
                // checked for each value that passes through here, whatever the test is about.
                const StyleEntry *e = (const StyleEntry *)CssValue_Entry(d->value);
                EXPECT_EQ(d->property->internal_id, e->id);
                text += describe(e);
            } else {
                text += "-";
            }
            if (d->flags & CSS_DECL_IMPORTANT)
                text += "!";
        }
        // With out given, the caller owns the list and must free it through parser.store before
        // the parser is opened again or torn down. Otherwise it is freed here and only the text
        // remains.
        if (out)
            *out = list;
        else
            CssRuleStore_FreeDeclarations(&parser.store, list);
        return text;
    }

    // Filled with defaults in SetUp(). A test may change it before Open(), which overwrites only
    // the options and the two scan masks.
    CssConfig config;
    CssParser parser;
    bool open_ = false;
    static constexpr const char *kBase = "http://example.test/style/main.css";
    Atom base_ = nullptr;
    std::vector<std::string> text_;
};

struct Case {
    const char *block;
    const char *standards;  // what standards mode files
    const char *quirks;     // what quirks mode files; null: the same
};

class ValuesCases : public ValuesTest {
public:
    void Run(const std::vector<Case> &cases, uint32_t options = 0, uint32_t scan = 0)
    {
        // Each mode gets a new parser, but the cases within a mode share it, so values stored by
        // one case are still around for the next. The block is added to the failure message
        // because many cases share this one expectation.
        for (bool quirks : {false, true}) {
            Open(quirks, options, scan);
            for (const Case &c : cases) {
                const char *want = quirks && c.quirks ? c.quirks : c.standards;
                EXPECT_EQ(want, Block(c.block)) << (quirks ? "quirks: " : "standards: ") << c.block;
            }
        }
    }
};

// Values that go through the generic path. An empty expectation means the declaration was dropped
// whole: a bare non-zero number is a length only in quirks mode, while 0 needs no unit in either,
// and a keyword of another property, such as thick for width, is refused.
TEST_F(ValuesCases, GenericValues)
{
    // Some results are converted. 1in is stored as 72pt, and z-index 3.5 loses its fraction. In
    // rgb(300, 50%, -5) the channels are clamped to 255, 127 and 0, giving ff7f00. Font size
    // keywords become negative numbers that differ by one between the modes: small is -6 in
    // standards and -5 in quirks. Transparent is black with the top byte set.
    Run({
        {"width: 10", "", "width 10px"},
        {"width: 0", "width 0px", nullptr},
        {"width: 10px", "width 10px", nullptr},
        {"width: 1.5em", "width 1.500em", nullptr},
        {"width: 50%", "width 50%", nullptr},
        {"width: 1in", "width 72pt", nullptr},
        {"width: auto", "width auto", nullptr},
        {"width: thick", "", nullptr},
        {"width: -5px", "", nullptr},                        // no negative widths
        {"width: 10px 20px", "", nullptr},                   // more than one value
        {"width: inherit", "width inherit", nullptr},
        {"margin-left: -5px", "margin-left -5px", nullptr},
        {"font-weight: 700", "font-weight 700", nullptr},
        {"font-weight: 550", "", nullptr},
        {"font-weight: 1000", "", nullptr},
        {"font-weight: bold", "font-weight bold", nullptr},
        {"font-size: small", "font-size -6px", "font-size -5px"},
        {"font-size: xx-large", "font-size -2px", "font-size -1px"},
        {"font-size: larger", "font-size larger/5", nullptr},
        {"border-top-width: thick", "border-top-width 6px", nullptr},
        {"border-left-width: thin", "border-left-width 2px", nullptr},
        {"outline-width: medium", "outline-width 4px", nullptr},
        {"line-height: 1.5", "line-height 1.500", nullptr},
        {"line-height: 2", "line-height 2", nullptr},
        {"z-index: 3", "z-index 3", nullptr},
        {"z-index: 3.5", "z-index 3", nullptr},
        {"opacity: 0.25", "opacity 0.250", nullptr},
        {"display: ALL", "", nullptr},                       // a descriptor keyword only
        {"display: BLOCK", "display block", nullptr},
        {"text-align: underline", "", nullptr},
        {"background-image: url( \"a b.png\" )", "background-image url http://example.test/style/a%20b.png", nullptr},
        {"list-style-image: none", "list-style-image none", nullptr},
        {"color: red", "color red", nullptr},
        {"color: #f00", "color #ff0000", nullptr},
        {"color: #ff0000", "color #ff0000", nullptr},
        {"color: ff0000", "", "color #ff0000"},
        {"color: #ff00", "", "color #ff00"},
        {"color: transparent", "color #ff000000", nullptr},
        {"color: ButtonFace", "color ButtonFace", nullptr},
        {"color: rgb(300, 50%, -5)", "color rgb #ff7f00", nullptr},
        {"color: RGB(1 2 3)", "color rgb #10203", nullptr},
        {"color: nosuchcolour", "", nullptr},
        {"background-color: rgb(0%, 100%, 0)", "background-color rgb #ff00", nullptr},
        {"-wap-marquee-loop: infinite", "-wap-marquee-loop infinite", nullptr},
        {"-wap-marquee-style: inherit", "", nullptr},       // the -wap- properties take no inherit
    });
}

// The option removes only the system names; an ordinary colour name in the same run must still be
// filed.
TEST_F(ValuesCases, SystemColoursCanBeTurnedOff)
{
    Run({{"color: ButtonFace", "", nullptr}, {"color: black", "color black", nullptr}},
        CSS_CONFIG_NO_SYSTEM_COLORS);
}

// The null third field is the point here: with the option set, quirks mode must also give -6,
// where it otherwise gives -5.
TEST_F(ValuesCases, StandardFontSizesInQuirksMode)
{
    Run({{"font-size: small", "font-size -6px", nullptr}}, CSS_CONFIG_STANDARD_FONT_SIZES);
}

// Missing sides are copied: right and bottom from top, left from right, so "1px 2px 3px" gives
// left 2px. Filing is all or nothing: a fifth value, an unknown word or a comma drops all four
// sides. In "0 10" the valid zero is lost in standards mode because 10 has no unit.
TEST_F(ValuesCases, BoxSides)
{
    Run({
        {"margin: 1px", "margin-top 1px; margin-right 1px; margin-bottom 1px; margin-left 1px", nullptr},
        {"margin: 1px 2px", "margin-top 1px; margin-right 2px; margin-bottom 1px; margin-left 2px", nullptr},
        {"margin: 1px 2px 3px", "margin-top 1px; margin-right 2px; margin-bottom 3px; margin-left 2px", nullptr},
        {"margin: 1px 2px 3px auto", "margin-top 1px; margin-right 2px; margin-bottom 3px; margin-left auto", nullptr},
        {"margin: 1px 2px 3px 4px 5px", "", nullptr},
        {"margin: 1px 2px 3px foo", "", nullptr},
        {"margin: inherit", "margin-top inherit; margin-right inherit; margin-bottom inherit; margin-left inherit", nullptr},
        {"margin: 1px, 2px", "", nullptr},
        {"padding: 0 10", "", "padding-top 0px; padding-right 10px; padding-bottom 0px; padding-left 10px"},
        {"padding: -1px", "", nullptr},
        {"border-style: solid none", "border-top-style solid; border-right-style none; border-bottom-style solid; border-left-style none", nullptr},
        {"border-width: thin thick", "border-top-width 2px; border-right-width 6px; border-bottom-width 2px; border-left-width 6px", nullptr},
        {"border-color: red transparent", "border-top-color red; border-right-color #ff000000; border-bottom-color red; border-left-color #ff000000", nullptr},
    });
}

// Each option relaxes one of the refusals, and the runs show that they differ in what happens to
// the sides that were not given.
TEST_F(ValuesCases, BoxSidesKeepWhatTheyReadUnderTheOption)
{
    // What was read before the bad word is filed as it stands, so three sides are filed and the
    // left one is not derived. In text-decoration the words around the bad one both count:
    // underline is 1 and blink is 8, together 9.
    Run({
        {"margin: 1px 2px 3px foo", "margin-top 1px; margin-right 2px; margin-bottom 3px", nullptr},
        {"text-decoration: underline foo blink", "text-decoration bits 9", nullptr},
    }, 0, CSS_SCAN_KEEP_PARTIAL);
    // Commas are accepted between sides, and the missing sides are then copied as usual.
    Run({
        {"margin: 1px, 2px", "margin-top 1px; margin-right 2px; margin-bottom 1px; margin-left 2px", nullptr},
    }, 0, CSS_SCAN_COMMA_SIDES);
    // Here the unknown word merely ends the value. The two sides already read count as a complete
    // value, so bottom and left are filled in, unlike in the partial case above.
    Run({
        {"margin: 1px 2px foo", "margin-top 1px; margin-right 2px; margin-bottom 1px; margin-left 2px", nullptr},
        {"width: 1px foo", "width 1px", nullptr},
    }, 0, CSS_SCAN_IGNORE_TRAILING);
}

// The border shorthand files widths, then styles, then colours, with four sides in each group. The
// parts may come in any order, but a second width is refused. A part that was left out of a
// one-side shorthand or of outline is still filed, without a value, which the text shows as "-".
TEST_F(ValuesCases, BorderAndOutline)
{
    Run({
        {"border: 1px solid red",
         "border-top-width 1px; border-right-width 1px; border-bottom-width 1px; border-left-width 1px; "
         "border-top-style solid; border-right-style solid; border-bottom-style solid; border-left-style solid; "
         "border-top-color red; border-right-color red; border-bottom-color red; border-left-color red",
         nullptr},
        {"border-top: red thick", "border-top-width 6px; border-top-style -; border-top-color red", nullptr},
        {"border-left: dotted", "border-left-width -; border-left-style dotted; border-left-color -", nullptr},
        {"border-bottom: 1px 2px", "", nullptr},
        {"border-right: inherit", "border-right-width inherit; border-right-style inherit; border-right-color inherit", nullptr},
        {"border-top: bogus", "", nullptr},
        {"outline: invert dashed 3px", "outline-color invert; outline-style dashed; outline-width 3px", nullptr},
        {"outline: thin", "outline-color -; outline-style -; outline-width 2px", nullptr},
    });
}

// A background files all five longhands. Those not mentioned get a concrete starting value and not
// an empty declaration: no image, scroll, transparent (#ff000000), repeat and 0% 0%. A second
// colour or an unknown word refuses the whole shorthand.
TEST_F(ValuesCases, Background)
{
    Run({
        {"background: red",
         "background-image none; background-attachment scroll; background-color red; "
         "background-repeat repeat; background-position 0% 0%", nullptr},
        {"background: url(x.png) no-repeat fixed right 10px",
         "background-image url http://example.test/style/x.png; background-attachment fixed; background-color #ff000000; "
         "background-repeat no-repeat; background-position 100% 10px", nullptr},
        {"background: inherit",
         "background-image inherit; background-attachment inherit; background-color inherit; "
         "background-repeat inherit; background-position inherit", nullptr},
        {"background: red blue", "", nullptr},
        {"background: wavy", "", nullptr},
    });
}

// Positions are stored horizontal first, whatever order the keywords came in: left and top are 0%,
// center 50%, right and bottom 100%, so "bottom center" gives 50% 100%. A single value leaves the
// other axis at 50%. Next to a length the order matters: "right 5px" is accepted, "top 5px" and
// "1em left" are not.
TEST_F(ValuesCases, BackgroundPositions)
{
    // A null position means that nothing is filed.
    struct Pair {
        const char *value, *position;
    };
    const Pair pairs[] = {
        {"bottom center", "50% 100%"}, {"center bottom", "50% 100%"}, {"bottom left", "0% 100%"},
        {"right bottom", "100% 100%"}, {"center top", "50% 0%"}, {"center center", "50% 50%"},
        {"left center", "0% 50%"}, {"center right", "100% 50%"}, {"top left", "0% 0%"},
        {"top right", "100% 0%"}, {"bottom bottom", "0% 0%"}, {"top bottom", "0% 0%"},
        {"left left", "0% 0%"}, {"right left", "0% 0%"}, {"right right", "0% 0%"},
        {"top top", nullptr}, {"left", "0% 50%"}, {"top", "50% 0%"}, {"center", "50% 50%"},
        {"bottom", "50% 100%"}, {"right", "100% 50%"}, {"10px", "10px 50%"},
        {"10px 20%", "10px 20%"}, {"1em top", "1em 0%"}, {"1em bottom", "1em 100%"},
        {"1em left", nullptr}, {"right 5px", "100% 5px"}, {"top 5px", nullptr}, {"5", nullptr},
        {"0 0", "0px 0px"}, {"-5px 0", "-5px 0px"},
    };
    std::vector<Case> cases;
    std::vector<std::string> texts;
    // The cases keep pointers into these strings. Each pair adds two, so the room is reserved up
    // front; if the vector grew in the loop, its strings would move and the earlier pointers would
    // dangle.
    texts.reserve(2 * std::size(pairs));
    for (const Pair &p : pairs) {
        texts.push_back(std::string("background-position: ") + p.value);
        const char *block = texts.back().c_str();
        texts.push_back(p.position ? std::string("background-position ") + p.position : std::string());
        // Only "5" differs between the modes: refused in standards, read as 5px with the vertical
        // default of 50% in quirks. The other null positions are refused in both.
        cases.push_back({block, texts.back().c_str(), p.position || std::string(p.value) != "5" ? nullptr : "background-position 5px 50%"});
    }
    Run(cases);
}

// The font shorthand needs a size and a family, so "12px" and "bold serif" file nothing, as does a
// slash with no line height after it. Otherwise it files eight longhands, resetting those it did
// not read; "menu" files all eight without values.
TEST_F(ValuesCases, FontsAndLists)
{
    // Families are kept as one piece of source text, with quotes and inner blanks, and a semicolon
    // inside quotes does not end the declaration. In text-decoration the words are bits: underline
    // 1, overline 2, blink 8. The word none clears what came before it, so "underline none blink"
    // leaves 8.
    Run({
        {"font: 12px/1.5 serif",
         "font-style normal; font-variant normal; font-weight normal; font-size 12px; line-height 1.500; "
         "font-family 'serif'; font-stretch normal; font-size-adjust none", nullptr},
        {"font: italic bold 10pt / 2em \"Times New Roman\", serif",
         "font-style italic; font-variant normal; font-weight bold; font-size 10pt; line-height 2em; "
         "font-family '\"Times New Roman\", serif'; font-stretch normal; font-size-adjust none", nullptr},
        {"font: normal small-caps 600 small x",
         "font-style normal; font-variant small-caps; font-weight 600; font-size -6px; line-height normal; "
         "font-family 'x'; font-stretch normal; font-size-adjust none",
         "font-style normal; font-variant small-caps; font-weight 600; font-size -5px; line-height normal; "
         "font-family 'x'; font-stretch normal; font-size-adjust none"},
        {"font: 12px", "", nullptr},
        {"font: bold serif", "", nullptr},
        {"font: 12px/ serif", "", nullptr},
        {"font: menu",
         "font-style -; font-variant -; font-weight -; font-size -; line-height -; font-family -; "
         "font-stretch -; font-size-adjust -", nullptr},
        {"font: inherit",
         "font-style inherit; font-variant inherit; font-weight inherit; font-size inherit; "
         "line-height inherit; font-family inherit; font-stretch inherit; font-size-adjust inherit", nullptr},
        {"font-family: Arial, 'Helvetica' /* x */ ", "font-family 'Arial, 'Helvetica''", nullptr},  // blanks around are no part
        {"font-family: ;", "", nullptr},
        {"font: 12px \"a;b\" , c", "font-style normal; font-variant normal; font-weight normal; font-size 12px; "
         "line-height normal; font-family '\"a;b\" , c'; font-stretch normal; font-size-adjust none", nullptr},
        {"list-style: none square", "list-style-type none; list-style-position outside; list-style-image none", nullptr},
        {"list-style: square inside", "list-style-type square; list-style-position inside; list-style-image none", nullptr},
        {"list-style: url(b.png)", "list-style-type disc; list-style-position outside; list-style-image url http://example.test/style/b.png", nullptr},
        {"list-style: wavy", "", nullptr},
        {"text-decoration: underline overline", "text-decoration bits 3", nullptr},
        {"text-decoration: underline none blink", "text-decoration bits 8", nullptr},
        {"text-decoration: underline wavy", "", nullptr},
        {"text-decoration: inherit", "text-decoration inherit", nullptr},
    });
}

// Longhands with a syntax of their own. A clip rect takes four sides with blanks or commas between
// them, and a percentage, inherit or a missing closing bracket refuses it. One border-spacing
// value is stored twice.
TEST_F(ValuesCases, SpecialLonghands)
{
    // A cursor list skips its url entries, with or without a hot spot, and files the keyword that
    // follows; without the comma before that keyword it is refused. An access key may be a string
    // or an identifier, and both are stored as text.
    Run({
        {"clip: rect(1px, 2em, 3pt, auto)", "clip rect(1px 2em 3pt auto)", nullptr},
        {"clip: rect(1px 2px 3px 4px)", "clip rect(1px 2px 3px 4px)", nullptr},
        {"clip: rect(1px 2px 3px 4%)", "", nullptr},
        {"clip: rect(1px 2px 3px inherit)", "", nullptr},
        {"clip: rect(1px 2px 3px 4px", "", nullptr},
        {"clip: auto", "clip auto", nullptr},
        {"clip: inherit", "clip inherit", nullptr},
        {"clip: none", "", nullptr},
        {"border-spacing: 2px", "border-spacing 2px 2px", nullptr},
        {"border-spacing: 2px 1em", "border-spacing 2px 1em", nullptr},
        {"border-spacing: 0", "border-spacing 0px 0px", nullptr},
        {"border-spacing: 3", "", "border-spacing 3px 3px"},
        {"border-spacing: 10%", "", nullptr},
        {"border-spacing: wide", "", nullptr},
        {"content: \"a\\\"b\"", "content 'a\"b'", nullptr},
        {"content: counter(x)", "content no text", nullptr},
        {"cursor: url(a.cur), pointer", "cursor pointer", nullptr},
        {"cursor: url(a.cur) 1 2, url(b.cur), auto", "cursor auto", nullptr},
        {"cursor: url(a.cur) pointer", "", nullptr},
        {"cursor: hand", "cursor hand", nullptr},
        {"cursor: sideways", "", nullptr},
        {"-wap-accesskey: none", "-wap-accesskey none", nullptr},
        {"-wap-accesskey: \"5\"", "-wap-accesskey '5'", nullptr},
        {"-wap-accesskey: phone-send", "-wap-accesskey 'phone-send'", nullptr},
        {"counter-reset: x 1", "", nullptr},
        {"counter-increment: x", "", nullptr},
        {"quotes: '<' '>'", "", nullptr},
        {"text-shadow: red 1px 1px", "", nullptr},
        {"size: landscape", "", nullptr},
        {"marks: crop", "", nullptr},
        {"orphans: 2", "", nullptr},          // never stored
    });
}

// A later declaration replaces an earlier one of the same property unless only the earlier one is
// important. Blanks after the exclamation mark are allowed, but the word in capitals files
// nothing. Shorthands are judged longhand by longhand, so an important margin survives a later
// plain margin-left.
TEST_F(ValuesCases, ReplacementAndImportance)
{
    Run({
        {"color: red; color: blue", "color blue", nullptr},
        {"color: red !important; color: blue", "color red!", nullptr},
        {"color: red; color: blue ! important", "color blue!", nullptr},
        {"color: red !important; color: blue !important", "color blue!", nullptr},
        {"color: red !IMPORTANT", "", nullptr},
        {"margin: 1px !important; margin-left: 2px",
         "margin-top 1px!; margin-right 1px!; margin-bottom 1px!; margin-left 1px!", nullptr},
        {"margin-left: 2px; margin: 1px",
         "margin-top 1px; margin-right 1px; margin-bottom 1px; margin-left 1px", nullptr},
    });
}

// Important declarations do not rank in level order: the top digit puts level 1 first, then 3, 2
// and 0. The level and the specificity are kept below it, so level 1 with 0x0102 gives 0x71000102.
TEST_F(ValuesTest, ImportantPrioritiesRankByLevel)
{
    Open(false);
    const uint32_t want[4] = {0x40000000, 0x70000000, 0x50000000, 0x60000000};
    for (uint32_t level = 0; level < 4; level++) {
        parser.level = level;
        // The level is also part of the specificity, in the byte above the selector's own counts.
        parser.specificity = level << 24 | 0x0102;
        CssDeclaration *list = nullptr;
        EXPECT_EQ("color red!", Block("color: red !important", &list));
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(want[level] | level << 24 | 0x0102, list->priority);
        CssRuleStore_FreeDeclarations(&parser.store, list);
    }
}

// Runs once with sharing on and once with it off. Each list is newest first, so a is the
// margin-left declaration and a->next the width that is compared with b.
TEST_F(ValuesTest, EqualValuesAreSharedUnlessConfiguredOtherwise)
{
    for (uint32_t options : {0u, (uint32_t)CSS_CONFIG_UNSHARED_VALUES}) {
        Open(false, options);
        CssDeclaration *a = nullptr, *b = nullptr;
        Block("width: 10px; margin-left: 10px", &a);
        Block("width: 10px", &b);
        ASSERT_TRUE(a && a->next && b);
        EXPECT_EQ(options == 0, a->next->value == b->value);  // the same property and value
        // The stored entry includes the property id, so equal lengths of two properties are
        // different records even when values are shared.
        EXPECT_NE(a->value, b->value);                        // another property
        CssRuleStore_FreeDeclarations(&parser.store, a);
        CssRuleStore_FreeDeclarations(&parser.store, b);
    }
}

// The same block is parsed under the memory sweep, and whatever list results must be consistent
// and freeable, however short it is.
TEST_F(ValuesTest, FilingWithoutMemoryKeepsWhatWasFiled)
{
    Open(false);
    const std::string block = "{color: red; width: 1px; color: blue; font: 12px/1.5 \"New Font\"; "
                              "background: url(x.png) red; margin: 1px 2px; clip: rect(1px 2px 3px 4px)}";
    MemorySweep([&] {
        // An error left by the previous run is cleared first, so that the flag tested at the end
        // belongs to this run alone.
        parser.state &= ~CSS_STATE_ERROR;
        CssParser_SetText(&parser, block.data(), (int32_t)block.size(), CHARSET_UTF8);
        CssDeclaration *list = nullptr;
        Css_ParseDeclarationBlock(&parser, &list);
        // A complete run files 20 declarations: colour 1, width 1, font 8, background 5, margin 4
        // and clip 1. The second colour replaces the first and adds nothing to the count.
        int count = 0;
        bool colour = false, width = false;
        for (CssDeclaration *d = list; d; d = d->next, count++) {
            colour = colour || d->property->key.id == CSS_PROP_COLOR;
            width = width || d->property->key.id == CSS_PROP_WIDTH;
        }
        // A colour that could not be replaced is kept.
        EXPECT_TRUE(colour || !width);
        CssRuleStore_FreeDeclarations(&parser.store, list);
        return count == 20 && !(parser.state & CSS_STATE_ERROR);
    }, 1, false);
}

// Filing a replacement needs new nodes. This test uses up the free ones, so the attempt must fail
// before the old declaration has been taken out of the list.
TEST_F(ValuesTest, AReplacementThatCannotBeFiledKeepsTheEarlierDeclaration)
{
    Open(false);
    CssDeclaration *list = nullptr;
    EXPECT_EQ("color red", Block("color: red", &list));
    std::vector<CssDeclaration *> declarations;
    std::vector<CssValueRecord *> values;
    {
        HeapFiller filler;  // no new node page can be had
        // Takes the declaration nodes still free in pages that already exist, until the store has
        // to ask for a new page and gets none.
        while (CssDeclaration *d = CssRuleStore_NewDeclaration(&parser.store))
            declarations.push_back(d);
        for (uint32_t i = 0;; i++) {
            StyleEntry e = {};
            // A different word each time makes each entry a new record. Equal entries would be
            // given back as one shared record, and the free nodes would never run out.
            e.word = i;
            CssValueRecord *v = CssRuleStore_InternValue(&parser.store, &e, 8, 0);
            if (!v)
                break;
            values.push_back(v);
        }
        CssDeclaration blue = {};
        blue.property = Css_PropertyRow(CSS_PROP_COLOR);
        StyleEntry value = {};
        value.type = STYLE_TYPE_COLOR;
        value.flags = STYLE_COLOR_NAMED;
        value.keyword = CSS_KW_NO_KEYWORD;
        value.color = 9;
        // Cleared so that the flag checked after the call can only come from this failure.
        parser.state &= ~CSS_STATE_ERROR;
        // The failure is reported twice, by the return value and by the error state, and the list
        // still holds exactly the one colour it had.
        EXPECT_EQ(0, Css_AddDeclaration(&parser, &blue, &value, &list));
        EXPECT_TRUE(parser.state & CSS_STATE_ERROR);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(CSS_PROP_COLOR, list->property->key.id);
        EXPECT_EQ(nullptr, list->next);
    }
    // The nodes taken above belong to the parser's store and go back to it one by one, after the
    // filler has gone out of scope.
    for (CssDeclaration *d : declarations)
        CssRuleStore_FreeDeclaration(&parser.store, d);
    for (CssValueRecord *v : values)
        CssRuleStore_FreeValue(&parser.store, v);
    CssRuleStore_FreeDeclarations(&parser.store, list);
}

// Medium is 4px by default, as the outline case of the generic values shows. Changing the
// configured size must affect both the parsed border width and the style store's default outline
// width.
TEST_F(ValuesTest, TheMediumBorderWidthComesFromTheParser)
{
    // Set before Open(), because the parser receives the configuration when it is initialised.
    config.sizes[2] = 3;
    Open(false);
    EXPECT_EQ("border-top-width 3px", Block("border-top-width: medium"));
    StyleStore store;
    // The style store is given the parser, which is where the default of 3 comes from. It is freed
    // at the end of the test, before TearDown() frees that parser.
    ASSERT_EQ(1, StyleStore_Init(&store, &parser, nullptr));
    StyleEntry e;
    ASSERT_EQ(1, Style_DefaultValue(&store, STYLE_ID_OUTLINE_WIDTH, &e));
    EXPECT_EQ(3, e.number);
    StyleStore_Free(&store);
}

// Numbers are given in reading order from 0: red 0, width 1, blue 2. The replacing colour takes a
// new number and does not inherit red's 0, so it stands after width and at the head of the list.
TEST_F(ValuesTest, DeclarationsCountTheirOrder)
{
    Open(false);
    CssDeclaration *list = nullptr;
    Block("color: red; width: 1px; color: blue", &list);
    ASSERT_TRUE(list && list->next && !list->next->next);
    EXPECT_EQ(2, list->order);        // the replacing colour
    EXPECT_EQ(1, list->next->order);  // width
    CssRuleStore_FreeDeclarations(&parser.store, list);
}

// Builds a rule without any style text, for an element with a pseudo item, and follows it from
// bucket to selector, chain and declaration.
TEST_F(ValuesTest, GeneratedRulesComeBeforeEveryParsedDeclaration)
{
    Open(false);
    // Static because the selector chain refers to this very row and not to a copy, as the pointer
    // comparison below shows; the row has to outlive the store.
    static const KeywordRow element = {0, 0, 0, 7, 1};  // an element row with id 7
    StyleEntry blue = {};
    blue.type = STYLE_TYPE_COLOR;
    blue.flags = STYLE_COLOR_LITERAL;
    blue.keyword = CSS_KW_NO_KEYWORD;
    blue.color = 0xff;
    CssSelectorItem item = {};
    item.type = CSS_ITEM_PSEUDO;
    item.row = 3;  // hover
    // Bit 5 here and row 3 above are chosen to differ, so that the selector's mask shows both
    // sources: the bit for the row and the item's own mask.
    item.pseudo_mask = 1u << 5;
    // The order of a generated declaration is this number minus 32767, here -32757, which puts it
    // before parsed declarations, whose numbers start at 0.
    parser.declaration_number = 10;
    // The last argument, -1, asks for a computed specificity: the author level in the top byte,
    // 256 for the pseudo item and 1 for the element.
    ASSERT_EQ(1, Css_AddGeneratedRule(&parser, &element, &item, Css_PropertyRow(CSS_PROP_COLOR), &blue, -1));
    CssBucket *bucket = CssRuleStore_FindBucket(&parser.store, &element, CSS_COMPOUND_HTML);
    ASSERT_NE(nullptr, bucket);
    CssSelector *selector = bucket->selectors;
    ASSERT_NE(nullptr, selector);
    EXPECT_EQ((uint32_t)(CSS_LEVEL_AUTHOR << 24 | 256 | 1), selector->specificity);
    EXPECT_EQ((1u << 3) | (1u << 5), selector->pseudo_mask);
    EXPECT_EQ(0u, selector->ancestor_mask);
    ASSERT_NE(nullptr, selector->chain);
    EXPECT_EQ(&element, selector->chain->element);
    ASSERT_NE(nullptr, selector->chain->items);
    EXPECT_EQ(CSS_ITEM_PSEUDO, selector->chain->items->type);
    CssDeclaration *d = selector->rules->declarations;
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(10 - 32767, d->order);
    EXPECT_EQ("#ff", describe((const StyleEntry *)CssValue_Entry(d->value)));
    EXPECT_EQ(STYLE_ID_COLOR, ((const StyleEntry *)CssValue_Entry(d->value))->id);

    // A given specificity is kept; an element alone.
    ASSERT_EQ(1, Css_AddGeneratedRule(&parser, &element, nullptr, Css_PropertyRow(CSS_PROP_WIDTH),
                                      &blue, 0x01000001));
    // The new rule goes to the same bucket and its selector is now at the head, so the checks
    // below see it and not the first one. Without an item the chain holds the element alone.
    bucket = CssRuleStore_FindBucket(&parser.store, &element, CSS_COMPOUND_HTML);
    EXPECT_EQ(0x01000001u, bucket->selectors->specificity);
    EXPECT_EQ(nullptr, bucket->selectors->chain->items);
    // A property that is never stored is refused.
    EXPECT_EQ(0, Css_AddGeneratedRule(&parser, &element, nullptr, Css_PropertyRow(CSS_PROP_MARGIN),
                                      &blue, 0));
}

// A lookup reads one identifier at the cursor and searches the table of the given kind, ignoring
// case. The test checks both the row found and where the cursor stops.
TEST_F(ValuesTest, LookupsReadAnIdentifierAndFindItsRow)
{
    Open(false);
    struct Lookup {
        int kind;
        const char *text;
        int row;         // -1: none
        const char *rest;
    };
    // An identifier is consumed even when it has no row, as "colour" shows. Text that does not
    // start with an identifier, and kinds outside the tables such as 0 and 14, leave the cursor
    // where it was. The word "all" is found among the descriptor keywords only, which is why
    // "display: ALL" is refused elsewhere.
    const Lookup cases[] = {
        {CSS_TABLE_PROPERTY, "COLOR: red", CSS_PROP_COLOR, ": red"},
        {CSS_TABLE_PROPERTY, "colour: red", -1, ": red"},
        {CSS_TABLE_VALUE_KEYWORD, "Block;", 1, ";"},
        {CSS_TABLE_VALUE_KEYWORD, "all", -1, ""},
        {CSS_TABLE_DESCRIPTOR_KEYWORD, "all", 180, ""},
        {CSS_TABLE_UNIT, "hz", 13, ""},
        {CSS_TABLE_COLOR, "LightGrey", 70, ""},
        {CSS_TABLE_COLOR, "lightgray", 68, ""},
        {CSS_TABLE_COLOR, "darkgrey", -1, ""},
        {CSS_TABLE_FUNCTION, "format(", -1, "("},
        {CSS_TABLE_SOURCE_FUNCTION, "format(", 5, "("},
        {CSS_TABLE_ELEMENT, "p", -1, ""},  // no vocabularies without an owner
        {CSS_TABLE_PROPERTY, "12px", -1, "12px"},
        {0, "color", -1, "color"},
        {14, "color", -1, "color"},
    };
    for (const Lookup &c : cases) {
        std::string text = c.text;
        CssParser_SetText(&parser, text.data(), (int32_t)text.size(), CHARSET_UTF8);
        const KeywordRow *row = Css_LookupKeyword(&parser, c.kind);
        EXPECT_EQ(c.row, row ? row->id : -1) << c.text;
        // The rest is built from the cursor's position and remaining count, so both have to agree
        // after the lookup.
        EXPECT_EQ(c.rest, std::string(parser.cursor.position, parser.cursor.remaining)) << c.text;
    }
    // The property lookup must return the very row that Css_PropertyRow() gives, so callers may
    // compare rows by pointer.
    std::string text = "font-size";
    CssParser_SetText(&parser, text.data(), (int32_t)text.size(), CHARSET_UTF8);
    EXPECT_EQ(Css_PropertyRow(CSS_PROP_FONT_SIZE), Css_LookupProperty(&parser));
}

}  // namespace
