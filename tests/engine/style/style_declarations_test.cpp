// style_declarations_test.cpp: the declaration walk over rule lists (which
// declarations can still decide a property, state and level filters, ids
// without longhand meaning), the range walk's origins, and declaration
// text applied to a list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/style/css_values.h"
#include "engine/style/style_declarations.h"
#include "support/style_page_view.h"
#include "support/test_host.h"

namespace {

// A value record as the rule store keeps it: head, then the entry.
struct Value {
    CssValueRecord head;
    StyleEntry entry;
};
struct Rule {
    int32_t id;        // property id of the value
    int32_t number;    // its value
    // The top byte is the level, and 0x60 within it marks an important declaration, so 0x62000000
    // is important at level 2. The lower bytes rank declarations within a level.
    uint32_t priority;
    // A key of 0 means the rule does not depend on any state.
    uint32_t key = 0;  // pseudo-class state key
};

// A rule list built from rules, in the order given.
struct RuleList {
    explicit RuleList(const std::vector<Rule> &rules)
    {
        // Sized once, before any address is taken: the entries point into this vector, and growing
        // it later would leave them dangling. For the same reason a list must not be copied, as
        // the copy's entries would point into the original.
        values.resize(rules.size());
        block.resize(sizeof(CssMatchSet) + rules.size() * sizeof(CssMatchEntry));
        auto *set = (CssMatchSet *)block.data();
        set->count = (int32_t)rules.size();
        // The entries begin directly behind the set's head in the same block, which is where the
        // walk looks for them.
        auto *entries = (CssMatchEntry *)(set + 1);
        for (size_t i = 0; i < rules.size(); i++) {
            std::memset(&values[i], 0, sizeof values[i]);
            values[i].head.size = 8;
            values[i].entry.id = (uint8_t)rules[i].id;
            values[i].entry.type = STYLE_TYPE_INTEGER;
            values[i].entry.keyword = CSS_KW_NO_KEYWORD;
            values[i].entry.number = rules[i].number;
            entries[i] = CssMatchEntry{&values[i].head, rules[i].key, rules[i].priority};
            // The set's own key word gathers the state keys of all its rules.
            set->keys |= rules[i].key;
        }
    }
    const CssMatchSet *set() const { return (const CssMatchSet *)block.data(); }
    std::vector<Value> values;
    std::vector<uint64_t> block;  // 8-aligned
};

// The numbers the walk hands out, in order.
std::vector<int32_t> Walk(const RuleList &list, int32_t level, uint32_t state = 0)
{
    StyleDeclarationIterator it;
    // The structural bit is added here, so a case only names the states it turns on, such as
    // hover. Without them a rule with that key is passed over.
    StyleDeclarationIterator_Init(&it, list.set(), state | CSS_STATE_STRUCTURAL);
    std::vector<int32_t> out;
    while (const StyleEntry *e = Style_NextDeclaration(&it, level))
        out.push_back(e->number);
    return out;
}

// An entry is held back only when a higher priority has already been handed out for the same
// property. Equal priorities both come through, because the later one is to replace the earlier.
TEST(StyleNextDeclaration, HandsOutWhatCanStillDecide)
{
    const int32_t kWidth = STYLE_ID_WIDTH, kHeight = STYLE_ID_HEIGHT;
    // In "properties apart" the width with 4 is dropped after the width with 5, while the height
    // with 3 is judged by itself and comes out. A rule skipped for its state, even with priority
    // 9, does not raise the bar for the width with 3 behind it.
    struct Case {
        const char *name;
        std::vector<Rule> rules;
        // A level of -1 lets all levels through. For level 2 the filter takes 0x02000001 and also
        // 0x62000000, as the important bits do not count, and leaves out levels 0 and 3.
        int32_t level;
        uint32_t state;
        std::vector<int32_t> expected;
    } cases[] = {
        {"higher then lower: one", {{kWidth, 1, 5}, {kWidth, 2, 3}}, -1, 0, {1}},
        {"lower then higher: both in order", {{kWidth, 1, 3}, {kWidth, 2, 5}}, -1, 0, {1, 2}},
        {"equal: both", {{kWidth, 1, 4}, {kWidth, 2, 4}}, -1, 0, {1, 2}},
        {"properties apart", {{kWidth, 1, 5}, {kHeight, 2, 3}, {kWidth, 3, 4}}, -1, 0, {1, 2}},
        {"id 108 never", {{STYLE_ID_NOT_STORED, 1, 3}, {kWidth, 2, 3}, {200, 3, 9}}, -1, 0, {2}},
        {"level filter",
         {{kWidth, 1, 0x00000005}, {kWidth, 2, 0x02000001}, {kHeight, 3, 0x03000000}, {kWidth, 4, 0x62000000}},
         2, 0, {2, 4}},
        {"important level counts its low bits", {{kWidth, 1, 0x60000000}}, 0, 0, {1}},
        {"state rule skipped", {{kWidth, 1, 3, CSS_PSEUDO_BIT_HOVER}, {kWidth, 2, 4}}, -1, 0, {2}},
        {"state rule taken", {{kWidth, 1, 3, CSS_PSEUDO_BIT_HOVER}, {kWidth, 2, 4}}, -1,
         CSS_PSEUDO_BIT_HOVER, {1, 2}},
        {"a skipped higher one does not hide", {{kWidth, 1, 9, CSS_PSEUDO_BIT_FOCUS}, {kWidth, 2, 3}}, -1, 0, {2}},
        {"empty list", {}, -1, 0, {}},
    };
    for (const Case &c : cases) {
        RuleList list(c.rules);
        EXPECT_EQ(c.expected, Walk(list, c.level, c.state)) << c.name;
    }
}

TEST(StyleNextDeclaration, NullListEndsAtOnce)
{
    StyleDeclarationIterator it;
    // A missing list is treated like an empty one: the first step already returns null.
    StyleDeclarationIterator_Init(&it, nullptr, CSS_STATE_STRUCTURAL);
    EXPECT_EQ(nullptr, Style_NextDeclaration(&it, -1));
}

class DeclarationListTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The configuration has to be complete before the view is set up with it, so the standards
        // option is added ahead of that call.
        EngineTest::SetUp();
        CssConfig_SetDefaults(&config_);
        config_.options |= CSS_CONFIG_STANDARDS;
        ASSERT_TRUE(StylePageView_Init(&view_, &config_));
    }
    void TearDown() override
    {
        // The order matters: the list in the slot lives in the view's store and must be released
        // while that store exists, and the configuration goes last because the view was given a
        // pointer to it. The slot may still be null here.
        StyleRef_Release(&slot_, &view_.store);
        StylePageView_Free(&view_);
        CssConfig_Free(&config_);
        EngineTest::TearDown();
    }
    // {id, number or keyword, origin bits} of each entry of the slot's list.
    struct Line {
        // The value is the number itself or 1000 plus the keyword, so small numbers and keywords
        // cannot be taken for each other in a comparison.
        int32_t id, value, origin;
        bool operator==(const Line &o) const { return id == o.id && value == o.value && origin == o.origin; }
    };
    std::vector<Line> Lines()
    {
        std::vector<Line> out;
        if (!slot_)
            return out;
        // The list has no count; it ends with an entry whose id is STYLE_ID_END. An empty slot has
        // no such entry, which is why it is checked first.
        for (StyleEntry *e = StyleList_First(slot_); e->id != STYLE_ID_END; e = StyleEntry_Next(e))
            out.push_back({e->id, e->keyword != CSS_KW_NO_KEYWORD ? 1000 + e->keyword : e->number,
                           e->flags & STYLE_ORIGIN_MASK});
        return out;
    }
    StylePageView view_;
    CssConfig config_{};
    StylePropertyList *slot_ = nullptr;
};

TEST_F(DeclarationListTest, RangeTakesOriginOfEachLevel)
{
    const int32_t kWidth = STYLE_ID_WIDTH, kHeight = STYLE_ID_HEIGHT, kTop = STYLE_ID_TOP, kLeft = STYLE_ID_LEFT;
    // One rule for each level from 0 to 3, plus one with an id that must not reach the list
    // although its level lies in the range.
    RuleList list({{kWidth, 10, 0x00000100},
                   {kHeight, 11, 0x01000000},
                   {kTop, 12, 0x02000000},
                   {kLeft, 13, 0x03000000},
                   {STYLE_ID_NOT_STORED, 14, 0x03000000}});
    StyleBuilder b;
    // The builder starts with the origin for a node, yet no entry keeps it: levels 0, 1, 2 and 3
    // give 32, 64, 128 and 160.
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &slot_, nullptr, STYLE_ORIGIN_NODE));
    Style_ApplyDeclarationSetRange(&b, list.set(), 0, 3);
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    std::vector<Line> expected = {{kWidth, 10, 32}, {kHeight, 11, 64}, {kTop, 12, 128}, {kLeft, 13, 160}};
    EXPECT_EQ(expected, Lines());
}

TEST_F(DeclarationListTest, RangeBoundsAndTakenWords)
{
    const int32_t kWidth = STYLE_ID_WIDTH, kHeight = STYLE_ID_HEIGHT;
    struct Case {
        const char *name;
        std::vector<Rule> rules;
        // Both bounds are inclusive and are compared with the whole top byte, including the
        // important bits. That is why 0x62000000 needs a range reaching 0x62, though its origin is
        // still that of level 2.
        uint32_t low, high;
        std::vector<Line> expected;
    } cases[] = {
        {"outside the range", {{kWidth, 1, 0x01000000}, {kHeight, 2, 0x02000000}}, 2, 2, {{kHeight, 2, 128}}},
        // A later lower word is refused; the earlier higher one stays.
        {"lower word refused", {{kWidth, 1, 0x02000005}, {kWidth, 2, 0x02000003}}, 0, 255, {{kWidth, 1, 128}}},
        {"higher word replaces", {{kWidth, 1, 0x02000003}, {kWidth, 2, 0x02000005}}, 0, 255, {{kWidth, 2, 128}}},
        {"important top byte", {{kWidth, 1, 0x62000000}}, 0x60, 0x62, {{kWidth, 1, 128}}},
    };
    for (const Case &c : cases) {
        RuleList list(c.rules);
        // Each case has to begin with an empty slot, or entries of the previous case would show up
        // in its result.
        StyleRef_Release(&slot_, &view_.store);
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &slot_, nullptr, STYLE_ORIGIN_NODE));
        Style_ApplyDeclarationSetRange(&b, list.set(), c.low, c.high);
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
        EXPECT_EQ(c.expected, Lines()) << c.name;
    }
}

TEST_F(DeclarationListTest, TextAppliesWithTheListsOrigin)
{
    struct Case {
        const char *name;
        std::string text;
        // In the first case the important width of 5 replaces the 3, and the empty declaration and
        // the unknown name leave no entry. In the second the height goes from 5 to 6, and the
        // stray closing brace does not keep margin-top from being read.
        std::vector<Line> expected;
    } cases[] = {
        {"plain declarations", "width: 3px; ; height:4px;width:5px !important; bogus: 1; margin-top: 2px",
         {{STYLE_ID_HEIGHT, 4, 128}, {STYLE_ID_MARGIN_TOP, 2, 128}, {STYLE_ID_WIDTH, 5, 128}}},
        // As in a style attribute: a block is a list of its own (a later
        // plain declaration still replaces one of equal priority); a state
        // block adds one class's weight, so its width wins over every plain one.
        {"blocks and state blocks",
         "width: 1px; {width: 2px; height: 5px} :hover {width: 3px} height: 6px }; margin-top: 4px",
         {{STYLE_ID_HEIGHT, 6, 128}, {STYLE_ID_MARGIN_TOP, 4, 128}, {STYLE_ID_WIDTH, 3, 128}}},
    };
    auto by_id = [](const Line &a, const Line &b) { return a.id < b.id; };
    for (Case &c : cases) {
        StyleRef_Release(&slot_, &view_.store);
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &slot_, nullptr, STYLE_ORIGIN_LEVEL2));
        // Applied this way the entries take the builder's origin, 128, whereas the range call in
        // the next test gives them the origin of the text's own level.
        EXPECT_EQ(1, Style_ApplyDeclarationText(&view_.parser, &b, c.text.data(), (int32_t)c.text.size(), -1));
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
        std::vector<Line> got = Lines();
        // Both sides are sorted by id, since the position of an entry in the list is not what is
        // being tested. The expected list is sorted in place, so the cases are not const.
        std::sort(got.begin(), got.end(), by_id);
        std::sort(c.expected.begin(), c.expected.end(), by_id);
        EXPECT_EQ(c.expected, got) << c.name;
    }
}

TEST_F(DeclarationListTest, TextLevelFilterAndRange)
{
    std::string text = "width: 3px";
    // The text is read at the style-attribute level: level 2 takes nothing.
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &slot_, nullptr, STYLE_ORIGIN_LEVEL2));
    // Declarations that the filter turns away are no error: the call still returns 1 and the
    // commit succeeds with nothing added.
    EXPECT_EQ(1, Style_ApplyDeclarationText(&view_.parser, &b, text.data(), (int32_t)text.size(), 2));
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    EXPECT_TRUE(Lines().empty());
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &slot_, nullptr, STYLE_ORIGIN_LEVEL2));
    // The range 0 to 3 includes the level of the style attribute, which is 3, as the origin of 160
    // shows.
    EXPECT_EQ(1, Style_ApplyDeclarationRange(&view_.parser, &b, text.data(), (int32_t)text.size(), 0, 3));
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    EXPECT_EQ((std::vector<Line>{{STYLE_ID_WIDTH, 3, 160}}), Lines());
}

TEST_F(DeclarationListTest, EmptyTextChangesNothing)
{
    std::string first = "height: 7px";
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &slot_, nullptr, STYLE_ORIGIN_LEVEL2));
    ASSERT_EQ(1, Style_ApplyDeclarationText(&view_.parser, &b, first.data(), (int32_t)first.size(), -1));
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    // The pointer is kept, not a copy of the contents, because committing without a change has to
    // leave the very same list in the slot.
    StylePropertyList *before = slot_;
    uint32_t declarations = view_.parser.declaration_number;
    // Three kinds of nothing: an empty string, blanks only, and a null pointer passed with length
    // 0.
    const char *texts[] = {"", "   ", nullptr};
    for (const char *t : texts) {
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &slot_, nullptr, STYLE_ORIGIN_LEVEL2));
        EXPECT_EQ(1, Style_ApplyDeclarationText(&view_.parser, &b, t, t ? (int32_t)std::strlen(t) : 0, -1));
        EXPECT_EQ(1, Style_ApplyDeclarationRange(&view_.parser, &b, t, t ? (int32_t)std::strlen(t) : 0, 0, 255));
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
        EXPECT_EQ(before, slot_);
    }
    // The parser numbers its declarations in order, so an unchanged counter shows that none of
    // these texts used up a number.
    EXPECT_EQ(declarations, view_.parser.declaration_number);
}

TEST_F(DeclarationListTest, ScannedTextResolvesAgainstTheGivenBaseAndEndsAtItsLength)
{
    const char *kBase = "http://example.test/dir/page.html";
    // The reference obtained here is the test's own and is given back at the end with Atom_AddRef
    // and -1.
    Atom base = Atom_Intern(kBase, (int32_t)std::strlen(kBase), 0);
    ASSERT_NE(nullptr, base);
    Atom page_base = view_.parser.base_url;
    uint32_t number = view_.parser.declaration_number;
    std::string text = "background-image: url(a.png); :hover {list-style-image: url(../b.png)}; width: 9px";
    // The length stops just before the last declaration although the buffer goes on. A width entry
    // in the result would mean that the scan had read past its end.
    int32_t length = (int32_t)text.find("; width");
    CssDeclaration *list = Css_ScanStyleText(&view_.parser, base, text.data(), length, CHARSET_NONE);
    struct Found {
        int32_t id;
        std::string url;
        uint32_t priority;
        bool operator<(const Found &o) const { return id < o.id; }
        bool operator==(const Found &o) const { return id == o.id && url == o.url && priority == o.priority; }
    };
    std::vector<Found> got;
    for (const CssDeclaration *d = list; d; d = d->next) {
        ASSERT_NE(nullptr, d->value);
        auto *e = (const StyleEntry *)CssValue_Entry(d->value);
        ASSERT_EQ(STYLE_TYPE_URL, e->type);
        ASSERT_NE(nullptr, e->text);
        // The text is copied into strings, so the results outlive the declarations, which are
        // freed right after the loop.
        got.push_back({(int32_t)d->property->internal_id, std::string(Atom_Text(e->text), Atom_Length(e->text)),
                       d->priority});
    }
    CssRuleStore_FreeDeclarations(&view_.parser.store, list);
    std::sort(got.begin(), got.end());
    // The first image resolves within the directory of the given base, the second one step above
    // it. The one inside the state block also gets the weight of one class added to the style
    // attribute's priority.
    std::vector<Found> expected = {
        {STYLE_ID_BACKGROUND_IMAGE, "http://example.test/dir/a.png", CSS_STYLE_ATTRIBUTE_PRIORITY},
        {STYLE_ID_LIST_STYLE_IMAGE, "http://example.test/b.png",
         CSS_STYLE_ATTRIBUTE_PRIORITY + (uint32_t)CSS_SPEC_CLASS},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, got);
    // The page's own reading state is back.
    EXPECT_EQ(page_base, view_.parser.base_url);
    // One number is used for each of the two declarations read.
    EXPECT_EQ(number + 2, view_.parser.declaration_number);
    // The hover block sets a state while it is being read, and nothing of it may be left over for
    // what the parser reads next.
    EXPECT_EQ(0, view_.parser.pseudo_mask);
    Atom_AddRef(base, -1);
}

}  // namespace
