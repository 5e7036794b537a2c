// css_sheet_test.cpp: the sheet parser and rule store: selectors and their
// fingerprints, buckets and shared selectors, at-rules, media, imports,
// recovery from malformed text, declaration order, and specificity against
// python3-cssselect.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/markup/html_vocabulary.h"
#include "engine/style/css_values.h"
#include "support/command_output.h"
#include "support/growth_check.h"
#include "support/memory_sweep.h"
#include "support/style_page_view.h"
#include "support/test_host.h"

namespace {

// The vocabulary row of an element. Buckets are looked up by this pointer, and its id picks the
// bit in the ancestor masks.
const KeywordRow *Element(const char *name)
{
    return Html_LookupElement(name, Str_Length(name), 0);
}

// A page view over the default configuration, standards mode unless asked.
class CssSheetTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        CssConfig_SetDefaults(&config_);
        config_.options |= CSS_CONFIG_STANDARDS;
    }
    void TearDown() override
    {
        // Tests that build their own view do not call Start, so there may be nothing to free here.
        // The view goes before the configuration it was initialised with.
        if (view_.ready)
            StylePageView_Free(&view_);
        CssConfig_Free(&config_);
        EngineTest::TearDown();
    }
    // Bit n of media_bits stands for medium n. The default sets bit 0, the bit that "@media all"
    // reports; under it rules for screen are filed too.
    void Start(uint32_t media_bits = 1) { ASSERT_TRUE(StylePageView_Init(&view_, &config_, media_bits)); }
    // Reads a sheet into the view and returns the mask of media its rules named. Mode 1 is the
    // import pass, which collects imports and files no rules; mode 0 files the rules. Repeated
    // calls add to the same store until the context is reset.
    uint32_t Parse(const std::string &text, int mode = 0, const std::string &url = "http://x.test/a.css")
    {
        return PageView_ParseStyleSheet(&view_, nullptr, url, text, CHARSET_UTF8, mode);
    }
    CssRuleStore *Store() { return &view_.parser.store; }

    // The selectors filed for an element (null: any) under a key.
    std::vector<CssSelector *> Selectors(const char *element, uint32_t key = CSS_COMPOUND_HTML)
    {
        std::vector<CssSelector *> out;
        // There may be no bucket under this key, and the result is then empty. A null element asks
        // for selectors whose subject names no element.
        CssBucket *b = CssRuleStore_FindBucket(Store(), element ? Element(element) : nullptr, key);
        for (CssSelector *s = b ? b->selectors : nullptr; s; s = s->next)
            out.push_back(s);
        return out;
    }
    // Every filed selector as text with its rule lists, sorted.
    std::vector<std::string> Dump()
    {
        std::vector<std::string> out;
        uint32_t position = 0;
        // The iterator is handed the previous bucket to find the next one. Its order depends on
        // the hash table, hence the sort below, without which the expected lists could not be
        // compared.
        for (auto *b = (CssBucket *)GrowHash_Iterate(&Store()->buckets, &position, nullptr); b;
             b = (CssBucket *)GrowHash_Iterate(&Store()->buckets, &position, b))
            for (CssSelector *s = b->selectors; s; s = s->next)
                out.push_back(Text(s));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string Pooled(CssPooledText t) { return std::string(Css_PoolText(&view_.parser, t), t.length); }
    // Writes a selector back as text, followed by one brace group for each ruleset that uses it.
    // Names come from the vocabulary and the pool, so the output is normalised: element names in
    // lower case, values without quotes, and one colon before a pseudo-element.
    std::string Text(const CssSelector *s)
    {
        // The chain starts at the subject, the rightmost compound, and runs to the left. Inserting
        // at the front restores the order of the text.
        std::vector<const CssCompound *> chain;
        for (const CssCompound *c = s->chain; c; c = c->next)
            chain.insert(chain.begin(), c);
        std::string out;
        for (const CssCompound *c : chain) {
            if (c->element) {
                NameText name;
                Html_ElementNameText((const KeywordRow *)c->element, &name);
                out.append(name.text, name.length);
            } else {
                out += "*";
            }
            // Items are linked last first as well, so they are turned round in the same way.
            std::vector<const CssSelectorItem *> items;
            for (const CssSelectorItem *i = c->items; i; i = i->next)
                items.insert(items.begin(), i);
            // Indexed by the item type, so it has to keep step with the CSS_ITEM constants. The
            // empty entries belong to numbers that are not attribute comparisons.
            static const char *kOps[] = {"", "", "", "", "=", "~=", "|=", "", "", "^=", "$=", "*="};
            for (const CssSelectorItem *i : items) {
                switch (i->type) {
                case CSS_ITEM_ID: out += "#" + Pooled(i->name); break;
                case CSS_ITEM_CLASS: out += "." + Pooled(i->name); break;
                case CSS_ITEM_ATTR: out += "[" + Pooled(i->name) + "]"; break;
                case CSS_ITEM_PSEUDO:
                    out += std::string(":") + Css_RowName(CSS_TABLE_PSEUDO, Css_Row(CSS_TABLE_PSEUDO, i->row));
                    break;
                case CSS_ITEM_LANG: out += ":lang(" + Pooled(i->value) + ")"; break;
                default: out += "[" + Pooled(i->name) + kOps[i->type] + Pooled(i->value) + "]";
                }
            }
            // The combinator is stored in the compound on its left and says how that one relates
            // to the next. The subject has none to print.
            if (c != chain.back())
                out += c->combinator == CSS_COMBINATOR_ADJACENT ? " + "
                       : c->combinator == CSS_COMBINATOR_CHILD  ? " > "
                                                                : " ";
        }
        // Rulesets are printed in list order, which is the order of the text. The declarations
        // within one are linked newest first and are reversed here. Shorthands appear as the
        // properties they were split into.
        for (const CssRuleRef *r = s->rules; r; r = r->next) {
            out += " {";
            std::vector<std::string> names;
            for (const CssDeclaration *d = r->declarations; d; d = d->next)
                names.insert(names.begin(), Css_RowName(CSS_TABLE_PROPERTY, &d->property->key));
            for (size_t i = 0; i < names.size(); i++)
                out += (i ? " " : "") + names[i];
            out += "}";
        }
        return out;
    }
    // The rules of the default style, which a fresh or reset context already holds before a test
    // parses anything.
    std::vector<std::string> LinkRules() { return {"a:link {color}", "a:visited {color}"}; }
    // Adds the default rules to what a test expects and sorts the result, because Dump returns
    // sorted text.
    std::vector<std::string> WithLinks(std::vector<std::string> rules)
    {
        for (const std::string &r : LinkRules())
            rules.push_back(r);
        std::sort(rules.begin(), rules.end());
        return rules;
    }

    CssConfig config_;
    StylePageView view_;
};

TEST_F(CssSheetTest, OneInvalidSelectorDropsTheRuleset)
{
    Start();
    const char *lists[] = {
        "p, foo",          // no vocabulary knows foo
        "p, a::hover",     // a pseudo-class with two colons
        "p, , q",          // an empty compound
        "p, p::before.x",  // an item after a pseudo-element
        "p, p:nosuch",     // an unknown pseudo
        "p, p[title",      // an unclosed attribute selector
        "p, p[title%=x]",  // an unknown attribute operator
        "p, p#",           // an id without a name
        "p, p:lang(",      // lang without its argument
        "p, div>",         // a combinator with nothing after it
    };
    for (const char *list : lists) {
        // Starts again from the default style, so that a rule left by one list cannot hide a
        // failure in the next.
        ASSERT_EQ(1, PageView_ResetStyleContext(&view_));
        // The valid "p" must go down with its bad neighbour, and the q rule shows that the parser
        // found its way to the next ruleset.
        Parse(std::string(list) + " { color: red } q { color: red }");
        EXPECT_EQ(WithLinks({"q {color}"}), Dump()) << list;
    }
}

TEST_F(CssSheetTest, SelectorsAreParsedIntoChains)
{
    Start();
    // Both quoted and bare attribute values, each attribute operator that Text can print, and
    // names in upper case, to check that all of them end up in one normalised form.
    Parse("div > p.a.b + em#x[title][lang|=en][href^=\"http\"][href$='.pdf'][href*=x]"
          "[rel~=next][type=text]:first-child:lang(fr) { color: red }\n"
          "* > *:hover, UL LI, p::first-line { color: red }");
    EXPECT_EQ(WithLinks({"* > *:hover {color}",
                         "div > p.a.b + em#x[title][lang|=en][href^=http][href$=.pdf][href*=x]"
                         "[rel~=next][type=text]:first-child:lang(fr) {color}",
                         "p:first-line {color}", "ul li {color}"}),
              Dump());
}

TEST_F(CssSheetTest, EqualSelectorsShareOneRecordInTextOrder)
{
    Start();
    Parse("p.a { color: red } p.a { margin-top: 0 } p.b.a { color: red } p.a.b { color: red }");
    // The key carries the compound's flags in its upper half. The shift binds tighter than the
    // "|", so no brackets are needed.
    std::vector<CssSelector *> shared = Selectors("p", CSS_COMPOUND_HTML | CSS_COMPOUND_HAS_CLASS << 16);
    // Four rulesets, three records: the two for "p.a" share one and keep their rules in text
    // order. "p.b.a" and "p.a.b" match the same elements but are kept apart, since their items
    // differ in order.
    ASSERT_EQ(3u, shared.size());
    EXPECT_EQ(WithLinks({"p.a {color} {margin-top}", "p.a.b {color}", "p.b.a {color}"}), Dump());
}

TEST_F(CssSheetTest, FourBucketsOfOneElement)
{
    Start();
    Parse("p#x { color: red } p.y { color: red } p#x.y { color: red } p { color: red }");
    struct { uint32_t flags; const char *text; } buckets[] = {
        {0, "p {color}"},
        {CSS_COMPOUND_HAS_ID, "p#x {color}"},
        {CSS_COMPOUND_HAS_CLASS, "p.y {color}"},
        {CSS_COMPOUND_HAS_ID | CSS_COMPOUND_HAS_CLASS, "p#x.y {color}"},
    };
    for (const auto &b : buckets) {
        // Finding exactly one selector under each key shows that the id and class flags divide the
        // selectors of one element into separate buckets.
        std::vector<CssSelector *> s = Selectors("p", CSS_COMPOUND_HTML | b.flags << 16);
        ASSERT_EQ(1u, s.size()) << b.text;
        EXPECT_EQ(b.text, Text(s[0]));
        // With a single compound, the shape is just the flags of the subject.
        EXPECT_EQ(b.flags, s[0]->shape);
    }
}

TEST_F(CssSheetTest, AncestorMasksAndShapes)
{
    Start();
    // An element takes the bit of its id modulo 32, so elements whose ids differ by 32 share a
    // bit. A mask can therefore suggest an ancestor that is not there, but cannot miss one.
    uint32_t div = 1u << (Element("div")->id % 32), body = 1u << (Element("body")->id % 32);
    // Descendant and child combinators add the bit of the named ancestor. An ancestor without an
    // element name could be anything, so it sets the whole mask. A sibling is no ancestor and adds
    // nothing. An id or class outside the subject is recorded in the shape instead.
    struct { const char *selector; const char *subject; uint32_t mask; uint32_t shape; } cases[] = {
        {"div span", "span", div, 0},
        {"body > div span", "span", div | body, 0},
        {"* span", "span", 0xffffffffu, 0},
        {".x span", "span", 0xffffffffu, CSS_SHAPE_OTHER_CLASS},
        {"div + span", "span", 0, 0},
        {"span", "span", 0, 0},
        {"div#i em", "em", div, CSS_SHAPE_OTHER_ID},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(1, PageView_ResetStyleContext(&view_));
        // Cleared by hand, so that the flag seen after parsing comes from this selector and not
        // from what the store held before.
        Store()->options &= ~(uint32_t)CSS_STORE_ANCESTOR_MASKS;
        Parse(std::string(c.selector) + " { color: red }");
        std::vector<CssSelector *> s = Selectors(c.subject);
        ASSERT_EQ(1u, s.size()) << c.selector;
        EXPECT_EQ(c.mask, s[0]->ancestor_mask) << c.selector;
        EXPECT_EQ(c.shape, s[0]->shape) << c.selector;
        // A selector with a mask has to raise the store's flag, and one without must leave it
        // down.
        EXPECT_EQ(c.mask ? (uint32_t)CSS_STORE_ANCESTOR_MASKS : 0u,
                  Store()->options & CSS_STORE_ANCESTOR_MASKS)
            << c.selector;
    }
}

TEST_F(CssSheetTest, QuickRejectMaskAndItemHash)
{
    Start();
    Parse("p#Main.Note { color: red } p#main.note { color: blue }");
    // The 3 is the id and class flags together, the bucket that FourBucketsOfOneElement finds for
    // "p#x.y".
    std::vector<CssSelector *> s = Selectors("p", CSS_COMPOUND_HTML | 3u << 16);
    // The two selectors differ in case alone and stay separate records, although their hashes
    // below are equal.
    ASSERT_EQ(2u, s.size());
    // Hashed without regard to case, so that one mask serves documents in which names match either
    // way.
    uint32_t id = Str_HashNoCase("main", 4), note = Str_HashNoCase("note", 4);
    for (CssSelector *sel : s) {
        // The top four bits hold the low four bits of the id's hash; the other 28 hold one bit for
        // the class. An id hash ending in hexadecimal b gives b0000000, and a class hash of 30
        // sets bit 2, as 30 % 28 is 2.
        EXPECT_EQ(id << 28 | 1u << (note % 28), sel->quick_reject);
        // The item types and name hashes are combined by exclusive or, which does not depend on
        // the order of the items.
        EXPECT_EQ((1u << CSS_ITEM_ID) ^ (1u << CSS_ITEM_CLASS) ^ id ^ note, sel->item_hash);
    }
}

TEST_F(CssSheetTest, ImportsLoadOnlyInTheImportPassAndNeverInCycles)
{
    Start();
    // Five imports stand before the first rule, or after it in the case of late.css, and two
    // survive. a.css is the sheet itself, bad.css has a malformed media list, and late.css comes
    // after a ruleset, where imports no longer count.
    Parse("@charset \"utf-8\";\n@import 'b.css';\n@import url(a.css);\n"
          "@import url(\"print.css\") print, screen;\n@import 'bad.css' %;\n"
          "p { color: red }\n@import 'late.css';",
          1);
    ASSERT_EQ(2u, view_.imports.size());
    EXPECT_STREQ("http://x.test/b.css", Atom_Text(view_.imports[0].head.url));
    // Without a media list the import gets bit 0, the same as "all".
    EXPECT_EQ(1u, view_.imports[0].media);
    EXPECT_EQ(&view_.root.head, view_.imports[0].head.parent);
    // The media list of an import becomes a mask: print is bit 5 and screen is bit 7.
    EXPECT_EQ(1u << 5 | 1u << 7, view_.imports[1].media);
    // The import pass files nothing.
    EXPECT_EQ(WithLinks({}), Dump());

    // b.css imports its parent and a new sheet; only the new one loads.
    StylePendingNode *b = &view_.imports[0];
    std::string text = "@import \"a.css\"; @import 'b.css'; @import 'd.css'; q { color: red }";
    // Passing b makes it the sheet being read. The cycle check follows the parents, so both b.css
    // itself and a.css above it are refused.
    PageView_ParseStyleSheet(&view_, b, "", text, CHARSET_UTF8, 1);
    ASSERT_EQ(3u, view_.imports.size());
    EXPECT_STREQ("http://x.test/d.css", Atom_Text(view_.imports[2].head.url));
    EXPECT_EQ(&b->head, view_.imports[2].head.parent);
    // The position is the offset of the address in the importing text, past the opening quote:
    // here 43.
    EXPECT_EQ((int32_t)text.find("d.css"), view_.imports[2].position);

    // The full pass files the rules and loads nothing.
    Parse("@import 'e.css'; p { color: red } @import 'f.css';");
    // The count is unchanged, so even the import at the very start of the sheet was not loaded in
    // this pass.
    EXPECT_EQ(3u, view_.imports.size());
    EXPECT_EQ(WithLinks({"p {color}"}), Dump());
}

TEST_F(CssSheetTest, MediaRulesApplyByDisplayMedia)
{
    Start(1u << 7);  // screen
    // The last two rules are a media rule without a medium and one cut off before its block;
    // neither may file anything or upset what came before.
    uint32_t media = Parse("@media print { p { color: red } }\n@media all { q { color: red } }\n"
                           "@media screen, tv { b { color: red } @media print { i { color: red } } }\n"
                           "@media { u { color: red } }\n@media screen");
    // The i rule is missing because its inner print block does not fit a screen, although the
    // block around it does.
    EXPECT_EQ(WithLinks({"b {color}", "q {color}"}), Dump());
    // The mask gathers the media that were named, whether or not they apply to this display: all
    // is bit 0, print 5, screen 7 and tv 9.
    EXPECT_EQ(1u << 0 | 1u << 5 | 1u << 7 | 1u << 9, media);
}

TEST_F(CssSheetTest, PseudoElementAndMediaFiltersDropDeclarationsQuietly)
{
    Start();
    // White-space does not apply to a first letter. It is dropped from the rule, and the margin
    // beside it is kept.
    Parse("p::first-letter { margin-top: 1px; white-space: pre }");
    EXPECT_EQ(WithLinks({"p:first-letter {margin-top}"}), Dump());
    // A known property that does not apply here is no mistake in the sheet, so the error flag
    // stays down. The unknown property at the end of this test is one, and raises it.
    EXPECT_EQ(0u, view_.parser.state & CSS_STATE_ERROR);
    Parse("p:first-line { word-spacing: 1px; float: left }");
    EXPECT_EQ(0u, view_.parser.state & CSS_STATE_ERROR);
    EXPECT_EQ(WithLinks({"p:first-letter {margin-top}", "p:first-line {word-spacing}"}), Dump());
    Parse("p { nosuch: 1px }");
    EXPECT_NE(0u, view_.parser.state & CSS_STATE_ERROR);
}

TEST_F(CssSheetTest, AuralDisplayKeepsOnlyPropertiesOfItsGroups)
{
    Start(1u << 1);  // aural
    Parse("p { color: red; display: block; cursor: pointer }");
    // An aural display has no use for a colour, while display and cursor are kept.
    EXPECT_EQ(WithLinks({"p {display cursor}"}), Dump());
}

TEST_F(CssSheetTest, MalformedTextLeavesTheFollowingRulesFiled)
{
    Start();
    // Stray braces, unknown at-rules, unclosed blocks, strings and comments, and bad declarations.
    // What they leave behind differs, so the test asks just for the two rules that follow.
    const char *sheets[] = {
        "p { color: red } %%% ^^ & }",
        "@@@ { x } ^ { y }",
        "}",
        "p { color: red }}",
        "p { color: red; { x: y } margin-top: 0 }",
        "@foo bar baz;",
        "@foo { x { y } z }",
        "@media screen { p { color: red }",
        "@charset utf-8;",
        "@import;",
        "@page :nosuch { margin: 0 }",
        "@page :first { margin: 0 }",
        "@font-face { font-family: x; src: url(x.ttf) }",
        "p { content: \"a\\\" } q\" }",
        "p { background: url('a' b) }",
        "p { background: url(x\\)) }",
        "p { color: }",
        "p { color red }",
        "p { : red }",
        "p { color: red !importent }",
        "<!-- p { color: red } -->",
        "p[title=\"x { color: red }",
        "div < span { color: red }",
        "/* open comment */ ]]>",
        "\\",
        "p { color: red; ;; }",
        "@media print, { p {} }",
        "@media print, al\"x\", screen { p { color: red } }",
        "@foo 'a;b' url(;) ; p { color: red }",
    };
    for (const char *sheet : sheets) {
        ASSERT_EQ(1, PageView_ResetStyleContext(&view_));
        // The newline matters: it ends the string left open in the p[title= case, which would
        // otherwise swallow the rules after it. In the unclosed @media case, q and b are read as
        // part of the block and must be filed all the same.
        Parse(std::string(sheet) + "\nq { color: red }\nb { color: red }");
        std::vector<std::string> dump = Dump();
        // Looks for the rule rather than comparing the whole dump, because some of the sheets also
        // file a valid p rule.
        EXPECT_NE(dump.end(), std::find(dump.begin(), dump.end(), "q {color}")) << sheet;
        EXPECT_NE(dump.end(), std::find(dump.begin(), dump.end(), "b {color}")) << sheet;
    }
}

TEST_F(CssSheetTest, DeeplyNestedMediaRulesAreBounded)
{
    Start();
    std::string deep, shallow;
    // Far deeper than the parser follows, and deep enough to exhaust the stack if each level cost
    // a recursive call without limit.
    for (int i = 0; i < 100000; i++)
        deep += "@media all {";
    deep += "i { color: red }";
    for (int i = 0; i < 100000; i++)
        deep += "}";
    for (int i = 0; i < 3; i++)
        shallow += "@media all { ";
    shallow += "b { color: red }} } }";
    // The i rule lies beyond the limit and is dropped, but its closing braces still have to be
    // counted off. Otherwise the three-level block and the q rule after it would be lost as well.
    Parse(deep + shallow + " q { color: red }");
    EXPECT_EQ(WithLinks({"b {color}", "q {color}"}), Dump());
}

TEST_F(CssSheetTest, LoneBraceAndUnterminatedBlock)
{
    Start();
    Parse("} p { color: red }");
    EXPECT_EQ(WithLinks({"p {color}"}), Dump());
    Parse("q { color: red");
    // The end of the text closes the block: the declaration read so far is kept, and the error
    // flag records that the brace was missing.
    EXPECT_NE(0u, view_.parser.state & CSS_STATE_ERROR);
    EXPECT_EQ(WithLinks({"p {color}", "q {color}"}), Dump());
}

TEST_F(CssSheetTest, DeclarationOrderStopsAt32767)
{
    Start();
    std::string sheet;
    // A little more than 32767 rulesets, so that the last ones run into the limit. They share one
    // selector, which puts all their orders in a single list.
    for (int i = 0; i < 32800; i++)
        sheet += "b{color:red}";
    Parse(sheet);
    std::vector<CssSelector *> s = Selectors("b");
    ASSERT_EQ(1u, s.size());
    std::vector<int32_t> orders;
    for (CssRuleRef *r = s[0]->rules; r; r = r->next)
        orders.push_back(r->declarations->order);
    ASSERT_EQ(32800u, orders.size());
    // Taken from the first rule instead of being assumed to be 0, so the test does not depend on
    // how many declarations came before.
    int32_t first = orders[0];
    ASSERT_GE(first, 0);
    // The order rises by one for each declaration and then stays at 32767 instead of wrapping to a
    // negative number. If the first is 2, index 32765 is where the limit is reached.
    for (size_t i = 0; i < orders.size(); i++)
        ASSERT_EQ(std::min<int64_t>(first + (int64_t)i, 32767), orders[i]) << i;
    EXPECT_EQ(32767, orders[32767 - first]);
}

TEST_F(CssSheetTest, SpecificityFieldsSaturate)
{
    Start();
    std::string many;
    // 300 ids overflow an eight-bit field. Without saturation, 300 is 0x12C: the 1 would carry
    // into the level above and leave 0x2C behind.
    for (int i = 0; i < 300; i++)
        many += "#i" + std::to_string(i);
    Parse("p" + many + " { color: red }");
    std::vector<CssSelector *> s = Selectors("p", CSS_COMPOUND_HTML | CSS_COMPOUND_HAS_ID << 16);
    ASSERT_EQ(1u, s.size());
    // The level sits above the id count and must not have been touched by it; the low byte still
    // counts the one element name.
    EXPECT_EQ(CSS_LEVEL_AUTHOR, s[0]->specificity >> CSS_SPEC_LEVEL_SHIFT);
    EXPECT_EQ(0xffu, (s[0]->specificity >> 16) & 0xff);
    EXPECT_EQ(1u, s[0]->specificity & 0xff);
}

TEST_F(CssSheetTest, SpecificityAgreesWithCssselect)
{
    // cssselect counts a pseudo-element with the element names; this
    // parser counts it with the classes.
    const char *selectors[] = {
        "p", "*", "div p", "p.a", "p.a.b", "#x", "div#x p.a:hover", "a:link", "a[href]",
        "ul li + li > a[title=x].b", "p::first-line", "p:first-letter", "p::before",
        "*:first-child", "div p span em", "#a #b .c", "p:lang(fr)", "a:visited:focus",
        "h1 + h2 > h3",
    };
    Start();
    // Reads one selector per line and prints its three counts, so the answers come back in the
    // order of the array.
    std::string script = "import cssselect\nimport sys\nfor line in sys.stdin:\n"
                         "    a, b, c = cssselect.parse(line.strip())[0].specificity()\n"
                         "    print(a, b, c)\n";
    std::string input;
    for (const char *s : selectors)
        input += std::string(s) + "\n";
    std::string path = TestHost_TempDir() + "/selectors.txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(input.c_str(), f);
    // Closed before the command below starts, so that the script reads the complete file.
    fclose(f);
    std::string script_path = TestHost_TempDir() + "/specificity.py";
    f = fopen(script_path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(script.c_str(), f);
    fclose(f);
    std::istringstream answers(CommandOutput("/usr/bin/python3 " + script_path + " < " + path));
    for (const char *selector : selectors) {
        int a = -1, b = -1, c = -1;
        ASSERT_TRUE(answers >> a >> b >> c) << "cssselect gave no answer for " << selector;
        ASSERT_EQ(1, PageView_ResetStyleContext(&view_));
        Parse(std::string(selector) + " { color: red }");
        // The selector list is parsed directly here, and the level is part of the specificity, so
        // it has to be set by hand.
        view_.parser.level = CSS_LEVEL_AUTHOR;
        // The brace ends the selector list, as it would in a sheet. The string is a named variable
        // because the parser reads from its buffer.
        std::string text = std::string(selector) + " {";
        CssParser_SetText(&view_.parser, text.data(), (int32_t)text.size(), CHARSET_UTF8);
        CssSelector *list = nullptr;
        ASSERT_EQ(0, Css_ParseSelectorList(&view_.parser, &list)) << selector;
        ASSERT_NE(nullptr, list);
        // Bits 7 to 10 of the mask are those of the pseudo-elements.
        bool pseudo_element = (list->pseudo_mask & (0xfu << 7)) != 0;
        // Moves one from the element count to the class count: cssselect gives p::before as 0, 0,
        // 2, and this parser gives 0, 1, 1.
        if (pseudo_element) {
            b += 1;
            c -= 1;
        }
        // Eight bits for each count under the level: "div#x p.a:hover" has one id, a class and a
        // pseudo-class, and two elements, so its lower part is 010202.
        uint32_t expected = CSS_LEVEL_AUTHOR << 24 | (uint32_t)a << 16 | (uint32_t)b << 8 | (uint32_t)c;
        EXPECT_EQ(expected, list->specificity) << selector;
        // This list was not filed in the store, so the test has to free it.
        Css_FreeSelectors(Store(), list);
    }
}

TEST_F(CssSheetTest, ClearLeavesOnlyTheDefaultStyleAgain)
{
    Start();
    Parse("p { color: red } @media all { q.x { margin: 0 } } div p#y { color: blue }");
    // Three rules from the sheet and the two of the default style.
    EXPECT_EQ(5u, Dump().size());
    ASSERT_EQ(1, PageView_ResetStyleContext(&view_));
    EXPECT_EQ(WithLinks({}), Dump());
    // The store must be usable again after a reset, not just empty.
    Parse("p { color: red }");
    EXPECT_EQ(WithLinks({"p {color}"}), Dump());
}

TEST_F(CssSheetTest, ParsingSurvivesMemoryShortage)
{
    std::string sheet = "@import 'x.css'; p.a, div > #b, q:hover { color: red; margin: 1px 2px }\n"
                        "@media screen { em[title] { color: blue } } p.a { font: 12px/1.5 serif }";
    // The body makes a view of its own for each run, so that a shortage can strike during set-up
    // as well as during parsing. It returns false if there was no view to work with. What was
    // filed is not checked: the sheet may be cut short, but the view has to be freed normally.
    MemorySweep([&]() {
        StylePageView view;
        if (!StylePageView_Init(&view, &config_))
            return false;
        PageView_ParseStyleSheet(&view, nullptr, "http://x.test/", sheet, CHARSET_UTF8, 0);
        StylePageView_Free(&view);
        return true;
    });
}

// Through many growths of the tables, equal selectors still share one
// record with their rules in text order, and equal values one record.
TEST_F(CssSheetTest, LargeSheetsShareSelectorsAndValues)
{
    Start();
    std::string sheet;
    // Each class gets three rules, 1000 apart. As 1000 % 37 is 1, their margins are neighbours:
    // .c0 gets 0px, 1px and 2px.
    for (int i = 0; i < 3000; i++)
        sheet += ".c" + std::to_string(i % 1000) + " { margin-left: " + std::to_string(i % 37) + "px }\n";
    Parse(sheet);
    std::vector<CssSelector *> classes = Selectors(nullptr, CSS_COMPOUND_HTML | CSS_COMPOUND_HAS_CLASS << 16);
    ASSERT_EQ(1000u, classes.size());
    // A set of addresses, not of contents: 3000 declarations must point to no more than 37
    // records.
    std::set<const CssValueRecord *> values;
    for (CssSelector *s : classes) {
        int rules = 0;
        for (CssRuleRef *r = s->rules; r; r = r->next, rules++) {
            ASSERT_NE(nullptr, r->declarations);
            values.insert(r->declarations->value);
        }
        EXPECT_EQ(3, rules) << Text(s);
    }
    EXPECT_EQ(37u, values.size()) << "one record per distinct value";
    // A second walk must give the same records in the same order, so looking up a bucket does not
    // rearrange it.
    std::vector<CssSelector *> again = Selectors(nullptr, CSS_COMPOUND_HTML | CSS_COMPOUND_HAS_CLASS << 16);
    EXPECT_EQ(classes, again);
}

// Scaling tests run on a larger heap (growth_check.h).
class CssSheetScalingTest : public CssSheetTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// A sheet of 8 times as many rules is read in about 8 times the time: the
// tables that find identical selectors, shared values and held names grow
// with their load (fixed tables and a search of the node pages made it
// quadratic).
TEST_F(CssSheetScalingTest, ReadingCostIsLinearInTheRules)
{
    // Each step adds two rulesets with names and widths of their own, so the tables keep growing
    // with n instead of settling on a few shared records.
    auto sheet = [](int64_t n) {
        std::string text;
        for (int64_t i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            text += ".a" + k + ".b" + k + " { margin-left: " + k + "px; padding-left: " + k + "px }\n";
            text += "div#i" + k + " > p.a" + k + " { width: " + k + "px }\n";
        }
        return text;
    };
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            std::string text = sheet(n);
            StylePageView view;
            ASSERT_TRUE(StylePageView_Init(&view, &config_));
            PageView_ParseStyleSheet(&view, nullptr, "http://x.test/", text, CHARSET_UTF8, 0);
            // A run short of memory would drop rules and look cheaper than it is, so its timing
            // would prove nothing.
            EXPECT_EQ(0u, view.parser.store.memory_failures);
            StylePageView_Free(&view);
        },
        4000, &report))
        << report;
}

TEST_F(CssSheetTest, MovingHeapKeepsTheStoreIntact)
{
    // Set before Start, so that the default style is also built while blocks move.
    HeapDebugMoveAll = 1;
    Start();
    // "\64 iv" is "div" written with an escape. The two p.Intro rules have to find their common
    // record again after it may have moved, and the margin shorthand puts four declarations into
    // the second.
    Parse("p.Intro, \\64 iv#x > em { color: red } p.Intro { margin: 1px } @media all { a:hover { color: blue } }");
    EXPECT_EQ(WithLinks({"a:hover {color}", "div#x > em {color}",
                         "p.Intro {color} {margin-top margin-right margin-bottom margin-left}"}),
              Dump());
    // The flag is global and would otherwise stay on for the tests that run after this one.
    HeapDebugMoveAll = 0;
}

}  // namespace
