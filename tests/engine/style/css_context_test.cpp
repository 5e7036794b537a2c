// css_context_test.cpp: the parser context: configuration defaults, the
// default style (link colours and the two default sheets), modes, the
// cascade filter, unit refusal by cascade level, and the engine context's
// temporary parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/css_values.h"
#include "support/core_host.h"
#include "support/heap_count.h"
#include "support/memory_sweep.h"
#include "support/style_page_view.h"

namespace {

// These tests drive the CSS parser through a page view and check what ends up in its rule store. A
// test first fills in config_, then initialises view_ from it, which already files the link rules
// and default sheets, then parses author text and reads the store back through For. The cascade
// level sits in the top bits of a selector's specificity, and several tests use it to tell default
// rules from author rules. The last fixture works without a page view, on the parser room inside
// the engine context.
const KeywordRow *Element(const char *name)
{
    return Html_LookupElement(name, Str_Length(name), 0);
}

class CssContextTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        CssConfig_SetDefaults(&config_);
    }
    // The view goes before the configuration it was initialised from. The ready check covers tests
    // that never initialise view_, such as DefaultConfiguration.
    void TearDown() override
    {
        if (view_.ready)
            StylePageView_Free(&view_);
        CssConfig_Free(&config_);
        EngineTest::TearDown();
    }
    // Call this before StylePageView_Init, and once per index in a test, because the slot is
    // overwritten without releasing its old string. A failed assertion here leaves only this
    // helper, not the calling test.
    void SetSheet(int which, const char *text)
    {
        config_.default_sheets[which] = HStr_Create(text, Str_Length(text));
        ASSERT_NE(nullptr, config_.default_sheets[which]);
    }
    // Every declaration filed for an element without id or class, in
    // rule order: {specificity, property row, declaration}.
    struct Filed {
        // Both pointers borrow from the view's store, so entries must not be read after
        // StylePageView_Free.
        const CssSelector *selector;
        const CssDeclaration *declaration;
    };
    // Flattens the bucket's three nested lists: selectors, their rules, their declarations. "p {
    // color: red; display: none }" gives two entries sharing one selector. An element without a
    // bucket gives an empty vector, so callers can test the size directly.
    std::vector<Filed> For(const char *element)
    {
        std::vector<Filed> out;
        CssBucket *b = CssRuleStore_FindBucket(&view_.parser.store, Element(element), CSS_COMPOUND_HTML);
        for (const CssSelector *s = b ? b->selectors : nullptr; s; s = s->next)
            for (const CssRuleRef *r = s->rules; r; r = r->next)
                for (const CssDeclaration *d = r->declarations; d; d = d->next)
                    out.push_back({s, d});
        return out;
    }
    int32_t Buckets()
    {
        return (int32_t)view_.parser.store.buckets.count;
    }
    // Rules parsed here are filed at CSS_LEVEL_AUTHOR, which the filter and unit tests depend on.
    void Parse(const std::string &text)
    {
        PageView_ParseStyleSheet(&view_, nullptr, "http://x.test/s.css", text, CHARSET_UTF8, 0);
    }

    CssConfig config_;
    StylePageView view_;
};

TEST_F(CssContextTest, DefaultConfiguration)
{
    EXPECT_EQ(96, config_.sizes[0]);
    EXPECT_EQ(6, config_.sizes[1]);
    EXPECT_EQ(4, config_.sizes[2]);
    EXPECT_EQ(2, config_.sizes[3]);
    // Functions and table are compared by address, so an equivalent copy would fail.
    EXPECT_EQ(Css_LookupProperty, config_.lookup_property);
    EXPECT_EQ(CssValueParserTable, config_.value_parsers);
    EXPECT_EQ(0u, config_.options);
    EXPECT_EQ(0u, config_.scan_standards);
    EXPECT_EQ(45u, config_.scan_quirks);
    EXPECT_EQ(Css_DeclarationFilter, config_.cascade_filter);
    for (uint8_t refused : config_.refused_units)
        EXPECT_EQ(0, refused);
}

TEST_F(CssContextTest, FreshViewHoldsOnlyTheLinkRulesBeforeEveryParsedDeclaration)
{
    ASSERT_TRUE(StylePageView_Init(&view_, &config_));
    EXPECT_EQ(1, Buckets());
    std::vector<Filed> a = For("a");
    ASSERT_EQ(2u, a.size());
    uint32_t pseudos = 0;
    for (const Filed &f : a) {
        // Zero covers the level bits too, so the link rules stand at the lowest level and their
        // pseudo classes add no weight.
        EXPECT_EQ(0u, f.selector->specificity);
        pseudos |= f.selector->pseudo_mask;
        const StyleEntry *e = (const StyleEntry *)CssValue_Entry(f.declaration->value);
        EXPECT_EQ(STYLE_TYPE_COLOR, e->type);
        EXPECT_EQ(0x0000FFu, e->color);
        EXPECT_EQ(STYLE_COLOR_LITERAL, e->flags & STYLE_KIND_MASK);
        // Negative orders keep the link colours ahead of parsed declarations; the loop after Parse
        // checks this against a real author rule.
        EXPECT_LT(f.declaration->order, 0);
    }
    // The masks of both entries are combined, giving 2 | 4 = 6, so neither state may be missing.
    EXPECT_EQ(1u << 1 | 1u << 2, pseudos);  // link and visited
    Parse("a { color: red }");
    std::vector<Filed> after = For("a");
    ASSERT_EQ(3u, after.size());
    for (const Filed &f : after) {
        // Of the three entries, two are the link rules again; only the author one is compared.
        if (f.selector->specificity >> CSS_SPEC_LEVEL_SHIFT != CSS_LEVEL_AUTHOR)
            continue;
        // The entries in a were collected before Parse, so this also relies on filed declarations
        // staying at their addresses while the store grows.
        for (const Filed &link : a)
            EXPECT_LT(link.declaration->order, f.declaration->order);
    }
}

TEST_F(CssContextTest, DefaultSheetsAreQuirksUnlessStandardsAtLevelsZeroAndOne)
{
    // A length without unit is px only in quirks mode.
    SetSheet(0, "p { width: 10 }");
    SetSheet(1, "p { height: 10 }");
    for (bool standards : {false, true}) {
        config_.options = standards ? CSS_CONFIG_STANDARDS : 0u;
        ASSERT_TRUE(StylePageView_Init(&view_, &config_));
        EXPECT_EQ(standards ? 0u : (uint32_t)CSS_STATE_QUIRKS, view_.parser.state & CSS_STATE_QUIRKS);
        std::vector<Filed> p = For("p");
        if (standards) {
            // In standards mode the unitless 10 is refused in both sheets, so nothing is filed for
            // p.
            EXPECT_TRUE(p.empty());
        } else {
            ASSERT_EQ(2u, p.size());
            for (const Filed &f : p) {
                uint32_t level = f.selector->specificity >> CSS_SPEC_LEVEL_SHIFT;
                // Width comes only from sheet 0 and height only from sheet 1, so the property
                // tells which level to expect.
                EXPECT_EQ(f.declaration->property->key.id == CSS_PROP_WIDTH ? 0u : 1u, level);
                EXPECT_EQ(10, ((const StyleEntry *)CssValue_Entry(f.declaration->value))->number);
            }
        }
        StylePageView_Free(&view_);
    }
}

TEST_F(CssContextTest, DisplayOptionsTurnDefaultSheetsOff)
{
    SetSheet(0, "p { color: red }");
    SetSheet(1, "q { color: red }");
    // Each sheet styles its own element, so the p and q counts show separately which sheet was
    // loaded.
    struct { uint32_t options; size_t p, q; } cases[] = {
        {0, 1, 1}, {CSS_DISPLAY_NO_FIRST_DEFAULT, 0, 1}, {CSS_DISPLAY_NO_SECOND_DEFAULT, 1, 0},
        {CSS_DISPLAY_NO_FIRST_DEFAULT | CSS_DISPLAY_NO_SECOND_DEFAULT, 0, 0}};
    for (const auto &c : cases) {
        ASSERT_TRUE(StylePageView_Init(&view_, &config_, 1, c.options));
        EXPECT_EQ(c.p, For("p").size()) << c.options;
        EXPECT_EQ(c.q, For("q").size()) << c.options;
        // The same after the style context is reset for a new cascade.
        ASSERT_EQ(1, PageView_ResetStyleContext(&view_));
        // A count still at 1 shows that the reset neither loses the default rules nor files them
        // twice, and that the display options still hold.
        EXPECT_EQ(c.p, For("p").size()) << c.options;
        StylePageView_Free(&view_);
    }
}

TEST_F(CssContextTest, CascadeFilterSkipsAuthorRulesAndAuthorDisplayNone)
{
    SetSheet(0, "p { color: red; display: none }");
    // The three flags say whether the filter keeps the author's colour, display: none and display:
    // block. The last row rejects only the none value, so display: block must survive.
    struct { uint32_t display, view; bool author_color, author_none, author_block; } cases[] = {
        {0, 0, true, true, true},
        {0, CSS_VIEW_AUTHOR_STYLES_OFF, false, false, false},
        {CSS_DISPLAY_IGNORE_AUTHOR_NONE, 0, true, false, true},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(StylePageView_Init(&view_, &config_, 1, c.display, c.view));
        Parse("p { color: blue; display: none } q { display: block }");
        for (const Filed &f : For("p")) {
            bool author = (f.selector->specificity >> CSS_SPEC_LEVEL_SHIFT) == CSS_LEVEL_AUTHOR;
            bool display = f.declaration->property->key.id == CSS_PROP_DISPLAY;
            // Default sheet declarations are expected to pass in every case, including their own
            // display: none.
            bool expected = !author || (display ? c.author_none : c.author_color);
            EXPECT_EQ(expected, Css_DeclarationFilter(&view_.parser.store, f.declaration) == 1)
                << c.display << " " << c.view << " author " << author << " display " << display;
        }
        std::vector<Filed> q = For("q");
        ASSERT_EQ(1u, q.size());
        EXPECT_EQ(c.author_block, Css_DeclarationFilter(&view_.parser.store, q[0].declaration) == 1);
        StylePageView_Free(&view_);
    }
    // Another store than the view's own keeps everything.
    ASSERT_TRUE(StylePageView_Init(&view_, &config_, 1, 0, CSS_VIEW_AUTHOR_STYLES_OFF));
    // This parser has the same owner view, with author styles off, but a store of its own, and the
    // filter decides by store.
    CssParser other;
    ASSERT_EQ(1, CssParser_Init(&other, &config_, &view_.owner));
    other.level = CSS_LEVEL_STYLE_ATTRIBUTE;
    const char *text = "{ color: red }";
    CssParser_SetText(&other, text, Str_Length(text), CHARSET_UTF8);
    CssDeclaration *list = nullptr;
    ASSERT_EQ(1, Css_ParseDeclarationBlock(&other, &list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(1, Css_DeclarationFilter(&other.store, list));
    // The parsed list belongs to the caller and goes back through the store that made it, before
    // the parser is freed.
    CssRuleStore_FreeDeclarations(&other.store, list);
    CssParser_Free(&other);
}

TEST_F(CssContextTest, RefusedUnitsApplyToAuthorSheetsAndStyleAttributesOnly)
{
    config_.refused_units[CSS_UNIT_PT] = 1;
    SetSheet(0, "p { margin-top: 3pt }");
    ASSERT_TRUE(StylePageView_Init(&view_, &config_));
    // The px rule for b is the control: it shows that q is empty because of its unit, not because
    // margin-top failed to parse.
    Parse("q { margin-top: 3pt } b { margin-top: 3px }");
    EXPECT_EQ(1u, For("p").size());
    EXPECT_EQ(0u, For("q").size());
    EXPECT_EQ(1u, For("b").size());
    for (uint32_t level : {CSS_LEVEL_DEFAULT_FIRST, CSS_LEVEL_DEFAULT_SECOND, CSS_LEVEL_AUTHOR,
                           CSS_LEVEL_STYLE_ATTRIBUTE}) {
        view_.parser.level = level;
        const char *text = "{ margin-top: 3pt }";
        CssParser_SetText(&view_.parser, text, Str_Length(text), CHARSET_UTF8);
        CssDeclaration *list = nullptr;
        Css_ParseDeclarationBlock(&view_.parser, &list);
        // The comparison relies on the numeric order of levels: both default levels lie below
        // CSS_LEVEL_AUTHOR, the style attribute does not. A refused unit leaves the list null,
        // since it was the block's only declaration.
        EXPECT_EQ(level < CSS_LEVEL_AUTHOR, list != nullptr) << level;
        CssRuleStore_FreeDeclarations(&view_.parser.store, list);
    }
}

TEST_F(CssContextTest, InitThenFreeLeavesTheHeapAsItWas)
{
    SetSheet(0, "p { color: red } @media print { q { color: red } }");
    // The baseline is taken after SetSheet because the sheet string belongs to config_ and
    // outlives the view.
    int64_t handles = HeapHandlesInUse();
    int32_t free_pages = HeapMainArena.free_pages;
    ASSERT_TRUE(StylePageView_Init(&view_, &config_));
    // The text mixes an import, a compound selector, a shorthand and a url, so that several kinds
    // of parser data have to be released.
    Parse("@import 'x.css'; div p.a { font: 12px serif; background: url(a.png) }");
    StylePageView_Free(&view_);
    EXPECT_EQ(handles, HeapHandlesInUse());
    EXPECT_EQ(free_pages, HeapMainArena.free_pages);
}

TEST_F(CssContextTest, DefaultStyleSurvivesMemoryShortage)
{
    SetSheet(0, "p { color: red } a:hover { color: blue }");
    SetSheet(1, "q { margin: 1px 2px }");
    MemorySweep([&]() {
        StylePageView view;
        // A failed Init is not followed by a Free, so Init must undo its own partial work. The
        // view is local to each attempt, which keeps view_ untouched for TearDown.
        if (!StylePageView_Init(&view, &config_))
            return false;
        StylePageView_Free(&view);
        return true;
    });
}

class CssContextEngineTest : public CoreTest {};

TEST_F(CssContextEngineTest, TheEngineContextKeepsRoomForOneTemporaryParser)
{
    // The context owns this storage; the test initialises and frees the parser in place and never
    // releases the room itself.
    CssParser *parser = Css_ContextParser(&ctx);
    const unsigned char *bytes = (const unsigned char *)parser;
    for (size_t i = 0; i < sizeof(CssParser); i++)
        ASSERT_EQ(0, bytes[i]) << "the room is clear between operations";
    CssConfig config;
    CssConfig_SetDefaults(&config);
    int64_t handles = HeapHandlesInUse();
    ASSERT_EQ(1, CssParser_Init(parser, &config, nullptr));
    parser->level = CSS_LEVEL_STYLE_ATTRIBUTE;
    const char *text = "{ margin: 1px; color: rgb(1, 2, 3) !important }";
    CssParser_SetText(parser, text, Str_Length(text), CHARSET_UTF8);
    CssDeclaration *list = nullptr;
    ASSERT_EQ(1, Css_ParseDeclarationBlock(parser, &list));
    int count = 0;
    for (CssDeclaration *d = list; d; d = d->next)
        count++;
    // The margin shorthand expands to four side declarations, and color adds one: 4 + 1 = 5.
    EXPECT_EQ(5, count);
    CssRuleStore_FreeDeclarations(&parser->store, list);
    CssParser_Free(parser);
    // Every byte must be zero again, not just the pointers, because the next user expects the same
    // clear room checked at the start.
    for (size_t i = 0; i < sizeof(CssParser); i++)
        ASSERT_EQ(0, bytes[i]) << "freeing clears the room";
    EXPECT_EQ(handles, HeapHandlesInUse());
}

}  // namespace
