// style_list_test.cpp: shared style lists: building, interning, reading,
// defaults and comparisons, with a randomized run of builder operations
// checked against a plain map of id to entry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/style/style.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

// Each test starts with a store of its own that holds no lists, so store.list_count can be checked
// as an exact number. A test usually builds slots through Build or a StyleBuilder, reads them
// back, then releases every slot before TearDown frees the store.
class StyleListTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The last argument is the record of default values. It is null here, and
        // DefaultsComeFromTheStoresRecordAndHook passes a record of its own in that place.
        ASSERT_EQ(1, StyleStore_Init(&store, nullptr, nullptr));
    }
    void TearDown() override
    {
        // The order mirrors SetUp: the store goes before the base fixture that was set up ahead of
        // it.
        StyleStore_Free(&store);
        // The flag is global and the randomized test turns it on. It is cleared here and not at
        // the end of that test, because a failed ASSERT returns from the test body early and would
        // leave it on for later tests.
        HeapDebugMoveAll = 0;
        EngineTest::TearDown();
    }

    // Builds the slot from what it holds with the given lengths (id, px).
    void Build(StylePropertyList **slot, std::initializer_list<std::pair<int, int>> lengths,
               uint8_t origin = STYLE_ORIGIN_NODE)
    {
        StyleBuilder b;
        // Begin starts from the slot's present list, so the lengths are added to it or rewrite it.
        // A slot holding width 5 that is built with height 5 ends with both. A failed ASSERT in
        // this helper returns from Build only, and the calling test goes on.
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, slot, nullptr, origin));
        for (auto [id, px] : lengths) {
            StyleEntry *e = Style_Set(&b, id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD);
            ASSERT_NE(nullptr, e);
            // Style_Set returns the entry inside the builder's working block, and the value is
            // written through that pointer before the next call on the builder.
            e->number = px;
        }
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
    }

    // Returns the ids in stored order, which the tests compare because order is part of a list's
    // identity. The walk needs the closing STYLE_ID_END entry, so it suits committed lists and not
    // a builder's working block. A null list gives an empty vector.
    std::vector<int> Ids(StylePropertyList *list)
    {
        std::vector<int> ids;
        if (list)
            for (StyleEntry *e = StyleList_First(list); e->id != STYLE_ID_END; e = StyleEntry_Next(e))
                ids.push_back(e->id);
        return ids;
    }

    StyleStore store;
};

// Makes an entry outside any list, for comparisons. It is zeroed first so that fields not set here
// compare as zero. The unit goes into flags, the same byte that carries origin and lock bits, so
// callers add those with OR.
StyleEntry Length(int id, int32_t value, int unit, int type = STYLE_TYPE_INTEGER)
{
    StyleEntry e = {};
    e.id = (uint8_t)id;
    e.type = (uint8_t)type;
    e.flags = (uint8_t)unit;
    e.keyword = CSS_KW_NO_KEYWORD;
    e.number = value;
    return e;
}

// For a colour the flags byte holds the kind of notation, in the place where Length puts the unit.
StyleEntry Colour(int kind, uint32_t value)
{
    StyleEntry e = {};
    e.id = STYLE_ID_COLOR;
    e.type = STYLE_TYPE_COLOR;
    e.flags = (uint8_t)kind;
    e.keyword = CSS_KW_NO_KEYWORD;
    e.color = value;
    return e;
}

TEST_F(StyleListTest, AnEmptyBuilderLeavesTheSlotEmptyAndReleasesWhatItHeld)
{
    StylePropertyList *slot = nullptr;
    Build(&slot, {});
    // A commit with no entries and no font stores null and not an empty list, so later code can
    // take a null slot to mean that nothing is set.
    EXPECT_EQ(nullptr, slot);
    Build(&slot, {{STYLE_ID_WIDTH, 10}});
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(1, store.list_count);

    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &slot, nullptr, STYLE_ORIGIN_NODE));
    StyleReader empty;
    Style_OpenContext(&empty, nullptr, &store);
    // Merging a property that the source lacks removes it from the builder. The reader is opened
    // on no slot at all, so width goes, the commit finds nothing left, and the old list loses its
    // last reference.
    Style_MergeProperty(&b, STYLE_ID_WIDTH, &empty);
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(0, store.list_count);
}

TEST_F(StyleListTest, EqualEntriesInEqualOrderShareOneListAndAnotherOrderDoesNot)
{
    StylePropertyList *a = nullptr, *b = nullptr, *c = nullptr;
    Build(&a, {{STYLE_ID_WIDTH, 10}, {STYLE_ID_HEIGHT, 20}});
    Build(&b, {{STYLE_ID_WIDTH, 10}, {STYLE_ID_HEIGHT, 20}});
    Build(&c, {{STYLE_ID_HEIGHT, 20}, {STYLE_ID_WIDTH, 10}});
    EXPECT_EQ(a, b);
    // The count is the number of slots holding the list: a and b share one, while c has the same
    // two entries in the other order and a list of its own, which makes two lists for three slots.
    EXPECT_EQ(2u, a->count);
    EXPECT_NE(a, c);
    EXPECT_EQ(1u, c->count);
    EXPECT_EQ(2, store.list_count);

    // Lists are equal only with the same font reference.
    StylePropertyList *d = nullptr;
    // The last argument is the font reference. The address of the store serves as a stand-alone
    // non-null value, since the test needs it only to differ from the null font of a. The source
    // list a is read and its count stays 2.
    ASSERT_EQ(1, StyleStore_Intern(&store, &d, a, &store));
    EXPECT_NE(a, d);
    EXPECT_EQ(2u, a->count);

    StyleRef_Release(&a, &store);
    // Release clears the slot it is given, but the list lives on while b still holds it.
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(1u, b->count);
    StyleRef_Release(&b, &store);
    StyleRef_Release(&c, &store);
    StyleRef_Release(&d, &store);
    EXPECT_EQ(0, store.list_count);
}

// A page whose every element has a style of its own: thousands of lists,
// each found again by content while the store's table grows under them,
// and every one taken out with its last reference, in any order.
TEST_F(StyleListTest, ThousandsOfDistinctListsAreEachFoundAgain)
{
    const int kLists = 5000;
    std::vector<StylePropertyList *> first(kLists, nullptr), again(kLists, nullptr);
    // Width i alone makes each list distinct. Height i / 7 is the same for seven neighbours in a
    // row, so many lists agree in one of their two entries.
    for (int i = 0; i < kLists; i++)
        Build(&first[i], {{STYLE_ID_WIDTH, i}, {STYLE_ID_HEIGHT, i / 7}});
    EXPECT_EQ(kLists, store.list_count);
    // The second pass runs backwards, so lists are looked up in another order than they were
    // added. Equal pointers show that the existing list was found and no equal copy made.
    for (int i = kLists - 1; i >= 0; i--) {
        Build(&again[i], {{STYLE_ID_WIDTH, i}, {STYLE_ID_HEIGHT, i / 7}});
        ASSERT_EQ(first[i], again[i]) << i;
        EXPECT_EQ(2u, first[i]->count) << i;
    }
    EXPECT_EQ(kLists, store.list_count);
    // The even lists lose both references, the odd ones one.
    for (int i = 0; i < kLists; i++) {
        // Of 5000 lists the 2500 even ones disappear here. The odd ones stay alive through
        // again[i] alone.
        StyleRef_Release(&first[i], &store);
        if (i % 2 == 0)
            StyleRef_Release(&again[i], &store);
    }
    EXPECT_EQ(kLists / 2, store.list_count);
    for (int i = 1; i < kLists; i += 2) {
        // The survivors must still be found by content after half of the lists have been taken
        // out. The probe raises the count from 1 to 2, and the two releases then bring it to 0 and
        // remove the list.
        StylePropertyList *probe = nullptr;
        Build(&probe, {{STYLE_ID_WIDTH, i}, {STYLE_ID_HEIGHT, i / 7}});
        EXPECT_EQ(again[i], probe) << i;
        StyleRef_Release(&probe, &store);
        StyleRef_Release(&again[i], &store);
    }
    EXPECT_EQ(0, store.list_count);
}

// The slot holds the only reference here. Dropping the old reference before taking the new one
// would destroy the very list being interned, and taking one without dropping the other would
// leave the count at 2.
TEST_F(StyleListTest, InterningAListEqualToTheSlotsOwnLeavesItsCount)
{
    StylePropertyList *slot = nullptr;
    Build(&slot, {{STYLE_ID_WIDTH, 10}});
    StylePropertyList *before = slot;
    Build(&slot, {});  // Begin copies the list; nothing changes
    ASSERT_EQ(before, slot);
    EXPECT_EQ(1u, slot->count);
    ASSERT_EQ(1, StyleStore_Intern(&store, &slot, slot, nullptr));
    EXPECT_EQ(before, slot);
    EXPECT_EQ(1u, slot->count);
    StyleRef_Release(&slot, &store);
}

TEST_F(StyleListTest, ASecondSettingRewritesInPlace)
{
    StylePropertyList *slot = nullptr;
    // Width is set to 10, then height to 20, then width to 30. The third call finds the first
    // entry and rewrites it, so width keeps its place ahead of height.
    Build(&slot, {{STYLE_ID_WIDTH, 10}, {STYLE_ID_HEIGHT, 20}, {STYLE_ID_WIDTH, 30}});
    EXPECT_EQ((std::vector<int>{STYLE_ID_WIDTH, STYLE_ID_HEIGHT}), Ids(slot));
    StyleReader r;
    Style_OpenContext(&r, &slot, &store);
    EXPECT_EQ(30, Style_FindFinal(&r, STYLE_ID_WIDTH)->number);
    // The size is that of two integer entries and the end entry. Had the second width been
    // appended, there would be room for three.
    EXPECT_EQ(StyleValueSizeTable[STYLE_TYPE_INTEGER] * 2 + STYLE_END_SIZE, (int)slot->used);

    // A text entry over a number of another size is refused; its own type
    // rewrites with the padding zero, so equal values give one list.
    Atom family = Atom_Intern("serif", 5, 0);
    StylePropertyList *other = nullptr;
    // The first slot already holds width 30 and height 20 and gains the font family. The second
    // starts empty and ends with the font family alone, which is why only the first equals plain
    // below.
    for (StylePropertyList **s : {&slot, &other}) {
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, s, nullptr, STYLE_ORIGIN_NODE));
        if (s == &slot) {
            EXPECT_EQ(nullptr, Style_Set(&b, STYLE_ID_WIDTH, STYLE_TYPE_TEXT, 0, CSS_KW_NO_KEYWORD));
        }
        StyleEntry *e = Style_Set(&b, STYLE_ID_FONT_FAMILY, STYLE_TYPE_TEXT, 0, CSS_KW_NO_KEYWORD);
        ASSERT_NE(nullptr, e);
        e->word = 0xdeadbeef;  // a careless writer; the next Set clears it
        e = Style_Set(&b, STYLE_ID_FONT_FAMILY, STYLE_TYPE_TEXT, 0, CSS_KW_NO_KEYWORD);
        e->text = family;
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
    }
    // Built straight to the final entries, with no refused call, stray word or repeated setting on
    // the way. Getting the same pointer as slot shows that this history leaves no trace in the
    // stored bytes.
    StylePropertyList *plain = nullptr;
    {
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &plain, nullptr, STYLE_ORIGIN_NODE));
        for (auto [id, px] : {std::pair{STYLE_ID_WIDTH, 30}, std::pair{STYLE_ID_HEIGHT, 20}})
            Style_Set(&b, id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD)->number = px;
        Style_Set(&b, STYLE_ID_FONT_FAMILY, STYLE_TYPE_TEXT, 0, CSS_KW_NO_KEYWORD)->text = family;
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
    }
    EXPECT_EQ(plain, slot);
    EXPECT_NE(plain, other);
    StyleRef_Release(&slot, &store);
    StyleRef_Release(&other, &store);
    StyleRef_Release(&plain, &store);
    // Gives back the reference that Atom_Intern returned to the test.
    Atom_AddRef(family, -1);
}

TEST_F(StyleListTest, ALockedEntrySurvivesEveryWriter)
{
    StylePropertyList *slot = nullptr, *source = nullptr;
    Build(&source, {{STYLE_ID_WIDTH, 99}});
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &slot, nullptr, STYLE_ORIGIN_NODE));
    StyleEntry *locked = Style_Set(&b, STYLE_ID_WIDTH, STYLE_TYPE_INTEGER, STYLE_FLAG_LOCKED,
                                   CSS_KW_NO_KEYWORD);
    // The lock does not stop the holder of the pointer: the value is written after the locked
    // entry has been made. It is later calls through the builder that are turned away.
    locked->number = 5;
    StyleEntry other = Length(STYLE_ID_WIDTH, 7, STYLE_UNIT_PX);
    EXPECT_EQ(nullptr, Style_Set(&b, STYLE_ID_WIDTH, STYLE_TYPE_INTEGER, 0, CSS_KW_AUTO));
    EXPECT_EQ(nullptr, Style_CopyEntry(&b, &other, STYLE_ORIGIN_LEVEL2));
    // The return values differ on a locked entry. Style_Set and Style_CopyEntry return null, but
    // Style_SetEntry returns the locked entry unchanged, so a non-null result there does not mean
    // that the value was written.
    EXPECT_EQ(locked, Style_SetEntry(&b, &other));
    Style_MergeFrom(&b, &source);
    EXPECT_EQ(5, locked->number);
    // Style_Set adds the builder's origin to the flags it is given, and none of the four refused
    // writers has altered either part.
    EXPECT_EQ(STYLE_FLAG_LOCKED | STYLE_ORIGIN_NODE, locked->flags);
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    StyleRef_Release(&slot, &store);
    StyleRef_Release(&source, &store);
}

TEST_F(StyleListTest, IdsOfOneResidueShareAPresenceBit)
{
    StylePropertyList *slot = nullptr;
    Build(&slot, {{STYLE_ID_FONT_SIZE_ADJUST, 3}});
    // The presence bit is the id modulo 32. Here the id is 35, and 35 % 32 = 3.
    EXPECT_EQ(1u << 3, slot->mask);
    StyleReader r;
    Style_OpenContext(&r, &slot, &store);
    // 3, 67 and 99 also leave 3 when divided by 32, so their bit is set although none of them is
    // in the list. A set bit means only that the property may be there, and the lookup must still
    // compare ids.
    for (int id : {3, 67, 99})
        EXPECT_EQ(nullptr, Style_FindFinal(&r, id)) << id;
    EXPECT_NE(nullptr, Style_FindFinal(&r, 35));
    EXPECT_EQ(nullptr, Style_FindFinal(&r, STYLE_ID_WIDTH));  // bit clear: no scan
    StyleReader none;
    Style_OpenContext(&none, nullptr, &store);
    EXPECT_EQ(nullptr, Style_FindFinal(&none, 35));
    StyleRef_Release(&slot, &store);
}

TEST_F(StyleListTest, EntryComparison)
{
    struct Case {
        StyleEntry a, b;
        int equal;
        const char *what;
    };
    StyleEntry important = Length(STYLE_ID_WIDTH, 4, STYLE_UNIT_PX);
    // Importance is the one part of the origin that counts in a comparison. The next entry carries
    // a level and the copied flag instead, and still equals the plain length.
    important.flags |= STYLE_ORIGIN_IMPORTANT;
    StyleEntry sheet = Length(STYLE_ID_WIDTH, 4, STYLE_UNIT_PX);
    sheet.flags |= STYLE_ORIGIN_LEVEL2 | STYLE_FLAG_COPIED;
    StyleEntry keyword = Length(STYLE_ID_WIDTH, 0, STYLE_UNIT_PX);
    // The value word stays 0, as in the 0px entry it is compared with, so only the keyword can
    // tell the two apart.
    keyword.keyword = CSS_KW_AUTO;
    // A zero length is equal in every unit tried here: 0px matches 0% although the types differ,
    // while 1px and 1% do not match. Colours with the same word match across the short hex and
    // rgb() kinds, but a named or system colour does not match a literal that happens to hold the
    // same number 7.
    const Case cases[] = {
        {Length(51, 0, STYLE_UNIT_PX), Length(51, 0, STYLE_UNIT_PERCENT, STYLE_TYPE_FIXED), 1, "0px 0%"},
        {Length(51, 1, STYLE_UNIT_PX), Length(51, 1, STYLE_UNIT_PERCENT, STYLE_TYPE_FIXED), 0, "1px 1%"},
        {Length(51, 1000, STYLE_UNIT_EM, STYLE_TYPE_FIXED), Length(51, 1000, STYLE_UNIT_EX, STYLE_TYPE_FIXED), 0, "1em 1ex"},
        {Length(51, 2, STYLE_UNIT_PX), Length(51, 3, STYLE_UNIT_PX), 0, "2px 3px"},
        {Colour(STYLE_COLOR_NAMED, 7), Colour(STYLE_COLOR_LITERAL, 7), 0, "named literal"},
        {Colour(STYLE_COLOR_SYSTEM, 7), Colour(STYLE_COLOR_LITERAL, 7), 0, "system literal"},
        {Colour(STYLE_COLOR_SHORT_HEX, 0xff0000), Colour(STYLE_COLOR_RGB, 0xff0000), 1, "#f00 rgb()"},
        {important, Length(STYLE_ID_WIDTH, 4, STYLE_UNIT_PX), 0, "important normal"},
        {sheet, Length(STYLE_ID_WIDTH, 4, STYLE_UNIT_PX), 1, "origins"},
        {keyword, Length(STYLE_ID_WIDTH, 0, STYLE_UNIT_PX), 0, "keyword"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.equal, Style_EntryEqual(&c.a, &c.b)) << c.what;
        // The comparison must give the same answer with its arguments swapped.
        EXPECT_EQ(c.equal, Style_EntryEqual(&c.b, &c.a)) << c.what;
    }
}

TEST_F(StyleListTest, MergePropertyCopiesOrRemoves)
{
    StylePropertyList *slot = nullptr, *source = nullptr;
    Build(&slot, {{STYLE_ID_WIDTH, 1}, {STYLE_ID_HEIGHT, 2}, {STYLE_ID_TOP, 3}});
    StyleBuilder sb;
    ASSERT_EQ(1, StyleBuilder_Begin(&sb, &store, &source, nullptr, STYLE_ORIGIN_LEVEL2));
    Style_Set(&sb, STYLE_ID_TOP, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD)->number = 8;
    Style_Set(&sb, STYLE_ID_LEFT, STYLE_TYPE_INTEGER, 0, CSS_KW_INHERIT);
    ASSERT_EQ(1, StyleBuilder_Commit(&sb));

    StyleReader from;
    Style_OpenContext(&from, &source, &store);
    StyleBuilder b;
    // The origin differs from the LEVEL2 of the source, so the check on top below can tell whether
    // the copy took the builder's origin or kept its own.
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &slot, nullptr, STYLE_ORIGIN_LEVEL3));
    Style_MergeProperty(&b, STYLE_ID_HEIGHT, &from);  // absent there: removed here
    Style_MergeProperty(&b, STYLE_ID_TOP, &from);     // copied with the builder's origin
    Style_MergeProperty(&b, STYLE_ID_LEFT, &from);    // "inherit": nothing
    EXPECT_EQ(nullptr, Style_Find(&b, STYLE_ID_HEIGHT));
    EXPECT_EQ(nullptr, Style_Find(&b, STYLE_ID_LEFT));
    StyleEntry *top = Style_Find(&b, STYLE_ID_TOP);
    EXPECT_EQ(8, top->number);
    EXPECT_EQ(STYLE_ORIGIN_LEVEL3, top->flags & STYLE_ORIGIN_MASK);
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    // Top was rewritten in place from 3 to 8 and stays behind width. Nothing marks the gap that
    // height left.
    EXPECT_EQ((std::vector<int>{STYLE_ID_WIDTH, STYLE_ID_TOP}), Ids(slot));
    // Ids share bits, so clearing one on removal could hide another property with the same
    // residue. A bit left over costs a scan that finds nothing, but it also makes the list differ
    // from one that never had a height.
    EXPECT_TRUE(slot->mask & (1u << (STYLE_ID_HEIGHT % 32)));  // the bit stays
    StyleRef_Release(&slot, &store);
    StyleRef_Release(&source, &store);
}

TEST_F(StyleListTest, MergeFromTakesInheritImportantAndOtherEntries)
{
    StylePropertyList *parent = nullptr, *declared = nullptr, *slot = nullptr;
    Build(&parent, {{STYLE_ID_FONT_SIZE, 16}});
    StyleBuilder d;
    // A builder has one origin at a time, so the declared list is made in two rounds: the
    // important entries first, then a second Begin on the same slot adds top with an ordinary
    // level.
    ASSERT_EQ(1, StyleBuilder_Begin(&d, &store, &declared, nullptr, STYLE_ORIGIN_IMPORTANT));
    Style_Set(&d, STYLE_ID_WIDTH, STYLE_TYPE_INTEGER, 0, CSS_KW_NO_KEYWORD)->number = 1;
    Style_Set(&d, STYLE_ID_HEIGHT, STYLE_TYPE_INTEGER, 0, CSS_KW_NO_KEYWORD)->number = 2;
    Style_Set(&d, STYLE_ID_FONT_SIZE, STYLE_TYPE_INTEGER, 0, CSS_KW_INHERIT);
    Style_Set(&d, STYLE_ID_LETTER_SPACING, STYLE_TYPE_INTEGER, 0, CSS_KW_INHERIT);
    ASSERT_EQ(1, StyleBuilder_Commit(&d));
    ASSERT_EQ(1, StyleBuilder_Begin(&d, &store, &declared, nullptr, STYLE_ORIGIN_LEVEL2));
    Style_Set(&d, STYLE_ID_TOP, STYLE_TYPE_INTEGER, 0, CSS_KW_NO_KEYWORD)->number = 3;
    ASSERT_EQ(1, StyleBuilder_Commit(&d));

    StyleBuilder b;
    // The fourth argument is the parent's slot, where the merge looks up the value of an "inherit"
    // entry.
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &slot, &parent, STYLE_ORIGIN_NODE));
    Style_Set(&b, STYLE_ID_WIDTH, STYLE_TYPE_INTEGER, 0, CSS_KW_NO_KEYWORD)->number = 10;   // node's own
    // The origin is read at each setting, so changing it between calls gives width and height
    // different origins within one list.
    b.origin = STYLE_ORIGIN_LEVEL0;
    Style_Set(&b, STYLE_ID_HEIGHT, STYLE_TYPE_INTEGER, 0, CSS_KW_NO_KEYWORD)->number = 20;  // another origin
    Style_MergeFrom(&b, &declared);
    // The important width 1 replaces the node's own 10, yet the entry keeps the node's origin. The
    // important height 2 does not replace 20, because that entry came from another origin.
    EXPECT_EQ(1, Style_Find(&b, STYLE_ID_WIDTH)->number);
    EXPECT_EQ(STYLE_ORIGIN_NODE, Style_Find(&b, STYLE_ID_WIDTH)->flags & STYLE_ORIGIN_MASK);
    EXPECT_EQ(20, Style_Find(&b, STYLE_ID_HEIGHT)->number);
    StyleEntry *size = Style_Find(&b, STYLE_ID_FONT_SIZE);
    ASSERT_NE(nullptr, size);
    EXPECT_EQ(16, size->number);
    // The inherited size is stored as the parent's value 16 and not as the keyword, and the copied
    // flag tells it from a value set directly.
    EXPECT_TRUE(size->flags & STYLE_FLAG_COPIED);
    EXPECT_EQ(nullptr, Style_Find(&b, STYLE_ID_LETTER_SPACING));  // the parent has none
    // Top was absent and is taken over with the origin it had in the source, not the builder's
    // LEVEL0. Style_MergeProperty differs here: it stamps the builder's origin on what it copies.
    EXPECT_EQ(STYLE_ORIGIN_LEVEL2, Style_Find(&b, STYLE_ID_TOP)->flags & STYLE_ORIGIN_MASK);
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    for (StylePropertyList **s : {&parent, &declared, &slot})
        StyleRef_Release(s, &store);
}

// The initial values as the info table gives them: type, keyword (207:
// value words), the value word, property flags.
struct Initial {
    int type, keyword;
    int32_t value;
    int flags;
};
// The property flags are single bits, so a row can combine them. N marks the rows for which
// Style_DefaultValue is expected to return 0.
constexpr int I = 1, N = 2, L3 = 4, L4 = 8, L0 = 16, M = 32, O = 64, W = CSS_KW_NO_KEYWORD;

TEST_F(StyleListTest, DefaultValuesFollowTheInfoTable)
{
    // A row's position is its property id: row 34, for instance, expects the value -5 with no
    // keyword. A new id needs its row at the matching place. Rows missing at the end would be
    // filled with zeros and not refused by the compiler.
    const Initial table[STYLE_ID_COUNT] = {
        {1, 122, 0, 0}, {6, W, (int32_t)STYLE_TRANSPARENT, 0}, {8, 95, 0, 0}, {9, W, 0, 0},
        {1, 112, 0, 0}, {1, 126, 0, I | L3}, {9, W, 0, N | L3}, {6, W, 0, N}, {6, W, 0, N},
        {6, W, 0, N}, {6, W, 0, N}, {1, 95, 0, L0 | M}, {1, 95, 0, L0 | M}, {1, 95, 0, L0 | M},
        {1, 95, 0, L0 | M}, {2, W, 0, N | L0 | M}, {2, W, 0, N | L0 | M}, {2, W, 0, N | L0 | M},
        {2, W, 0, N | L0 | M}, {2, 14, 0, L0 | M}, {1, 34, 0, L3}, {1, 151, 0, I | L3},
        {1, 95, 0, L3}, {10, 14, 0, L3}, {6, W, 0, I}, {7, W, 0, L3}, {7, 95, 0, L3},
        {7, 95, 0, L3}, {7, 14, 0, I}, {1, 82, 0, I | L3}, {1, 62, 0, L4}, {1, W, 0, N | I},
        {1, 95, 0, L4}, {7, W, 0, I | L3}, {2, W, -5, I | L3}, {2, 95, 0, I | L3},
        {1, 96, 0, I | L3}, {1, 96, 0, I | L3}, {1, 96, 0, I | L3}, {1, 96, 0, I | L3},
        {1, 96, 0, I | L3}, {2, 14, 0, L3 | M}, {2, 14, 0, L0 | M}, {2, 96, 0, I | L3},
        {2, 96, 0, I | L3}, {8, 95, 0, I | L3}, {1, 105, 0, I | L3}, {1, 42, 0, I | L3},
        {2, W, 0, L3 | M}, {2, W, 0, L3 | M}, {2, W, 0, L3 | M}, {2, W, 0, L3 | M},
        {2, 14, 0, L3}, {2, 95, 0, L3 | M}, {2, 95, 0, L3 | M}, {2, W, 0, L3 | M},
        {2, W, 0, L3 | M}, {2, W, 1, 0}, {6, 67, 0, O}, {1, 95, 0, L0 | O}, {2, W, 4, L0 | O},
        {2, W, 0, L0 | O}, {1, 159, 0, L3}, {1, 159, 0, L3}, {1, 159, 0, L3}, {2, W, 0, L3 | M},
        {2, W, 0, L3 | M}, {2, W, 0, L3 | M}, {2, W, 0, L3 | M}, {1, 133, 0, L4},
        {7, 95, 0, I | L3}, {2, 14, 0, L0 | M}, {1, 14, 0, L3}, {1, 74, 0, I | L3}, {4, W, 0, 0},
        {2, W, 0, I | L3}, {6, 95, 0, L3}, {1, 95, 0, I | L3}, {2, 14, 0, L0 | M},
        {1, 96, 0, L3}, {2, W, 0, N | L3}, {1, 159, 0, I}, {1, 96, 0, I | L3}, {2, 14, 0, L3 | M},
        {2, 96, 0, I | L3}, {6, 95, 0, 0}, {2, W, 0, L3}, {2, W, 0, L3}, {2, W, 0, L3},
        {2, W, 0, L3}, {2, W, 0, L3}, {2, W, 0, L3}, {2, W, 0, L3}, {2, W, 0, L3},
        {1, 95, 0, L3}, {4, W, 0, 0}, {2, 14, 0, 0}, {1, 122, 0, 0}, {2, W, 0, N},
        {1, 119, 0, 0}, {1, 96, 0, 0}, {7, W, 0, N | L3}, {7, W, 0, L3}, {1, 95, 0, L3},
    };
    for (int id = 0; id < STYLE_ID_COUNT; id++) {
        const Initial &want = table[id];
        // Checked before the rows without a default are skipped, so the flags of every id are
        // covered.
        EXPECT_EQ(want.flags, Style_PropertyInfo(id)->flags) << id;
        StyleEntry e;
        if (want.flags & N) {
            EXPECT_EQ(0, Style_DefaultValue(&store, id, &e)) << id;
            continue;
        }
        ASSERT_EQ(1, Style_DefaultValue(&store, id, &e)) << id;
        EXPECT_EQ(id, e.id);
        EXPECT_EQ(want.type, e.type) << id;
        EXPECT_EQ(want.keyword, e.keyword) << id;
        // The value is checked by type, since the entry's value fields depend on it: a pair has
        // two parts with flags of their own, text and URL entries hold an atom, and the rest can
        // be compared as one number.
        if (want.type == STYLE_TYPE_PAIR) {
            EXPECT_EQ(STYLE_PART_FIXED | STYLE_UNIT_PERCENT, e.pair_flags[0]) << id;
            EXPECT_EQ(STYLE_PART_FIXED | STYLE_UNIT_PERCENT, e.pair_flags[1]) << id;
            EXPECT_EQ(0, e.values[0] | e.values[1]) << id;
        } else if (want.type == STYLE_TYPE_TEXT || want.type == STYLE_TYPE_URL) {
            EXPECT_EQ(nullptr, e.text) << id;
        } else {
            EXPECT_EQ(want.value, e.number) << id;
        }
        // Default entries carry no unit and no origin. The one exception is a colour given as a
        // value, such as the transparent one in row 1, which is marked as a literal. A colour
        // given as a keyword has flags 0.
        EXPECT_EQ(want.type == STYLE_TYPE_COLOR && want.keyword == W ? STYLE_COLOR_LITERAL : 0,
                  e.flags) << id;
    }
    StyleEntry e;
    // Ids just past either end of the table are refused and not looked up.
    EXPECT_EQ(0, Style_DefaultValue(&store, STYLE_ID_COUNT, &e));
    EXPECT_EQ(0, Style_DefaultValue(&store, -1, &e));
}

TEST_F(StyleListTest, DefaultsComeFromTheStoresRecordAndHook)
{
    // Starts from the built-in record, so that only the two fields changed here differ from the
    // usual defaults.
    StyleDefaults own = StyleDefaults_BuiltIn;
    own.color = 0x123456;
    own.font_size = 13;
    StyleStore other;
    ASSERT_EQ(1, StyleStore_Init(&other, nullptr, &own));
    StyleEntry e;
    ASSERT_EQ(1, Style_DefaultValue(&other, STYLE_ID_COLOR, &e));
    EXPECT_EQ(0x123456u, e.color);
    ASSERT_EQ(1, Style_DefaultValue(&other, STYLE_ID_FONT_SIZE, &e));
    EXPECT_EQ(13, e.number);

    // The hook answers in place of the table when an entry is missing.
    other.default_hook = [](StyleStore *, int32_t id, StyleEntry *out) {
        *out = Length(id, 9, STYLE_UNIT_PX);
        return 1;
    };
    StyleEntry nine = Length(STYLE_ID_WIDTH, 9, STYLE_UNIT_PX), scratch;
    StylePropertyList *none = nullptr;
    // The slot is empty, so the entry is compared with the default. The hook of this store answers
    // 9px for any id, which matches. The fixture's store has no such hook, and its own default for
    // width does not match.
    EXPECT_EQ(1, Style_EntryMatchesList(&none, &other, &nine, &scratch));
    EXPECT_EQ(0, Style_EntryMatchesList(&none, &store, &nine, &scratch));
    StyleStore_Free(&other);
}

TEST_F(StyleListTest, ASetBorderCollapseIsAChangeFromUnsetOnlyWhenItDiffersFromSeparate)
{
    StylePropertyList *none = nullptr;
    StyleEntry scratch, value = {};
    value.id = STYLE_ID_BORDER_COLLAPSE;
    value.type = STYLE_TYPE_KEYWORD;
    value.keyword = CSS_KW_COLLAPSE;
    // The result 0 means no match, so setting "collapse" where nothing was set counts as a change.
    // "separate" is the initial value and matches an unset property.
    EXPECT_EQ(0, Style_EntryMatchesList(&none, &store, &value, &scratch));
    value.keyword = CSS_KW_SEPARATE;
    EXPECT_EQ(1, Style_EntryMatchesList(&none, &store, &value, &scratch));
}

TEST_F(StyleListTest, ListsMatchEntryByEntryAgainstValuesOrInitialValues)
{
    StylePropertyList *a = nullptr, *b = nullptr;
    Build(&a, {{STYLE_ID_WIDTH, 5}, {STYLE_ID_MARGIN_TOP, 0}});
    Build(&b, {{STYLE_ID_WIDTH, 5}});
    EXPECT_EQ(1, Style_ListWithin(&a, &b, &store));   // margin-top 0 is its initial value
    EXPECT_EQ(1, Style_ListsEquivalent(&a, &b, &store));
    // Build adds to what b holds, so b now has width 5 and height 5. Its width is found in a, but
    // its height has to be compared with the initial value.
    Build(&b, {{STYLE_ID_HEIGHT, 5}});
    EXPECT_EQ(0, Style_ListWithin(&b, &a, &store));   // height 5 is not "auto"
    // A null pointer for the second slot gives 1 even though width 5 is no initial value, so here
    // it does not stand for a list with nothing set.
    EXPECT_EQ(1, Style_ListWithin(&a, nullptr, &store));

    // Decoration lines are left out; a type of another kind never matches.
    StyleBuilder sb;
    ASSERT_EQ(1, StyleBuilder_Begin(&sb, &store, &a, nullptr, STYLE_ORIGIN_NODE));
    ASSERT_NE(nullptr, Style_SetBits(&sb, STYLE_ID_DECORATION_LINES, 1));
    ASSERT_NE(nullptr, Style_SetBits(&sb, STYLE_ID_DECORATION_LINES, 4));
    // Style_SetBits adds to the bits already there: 1 and then 4 give 5.
    EXPECT_EQ(5u, Style_Find(&sb, STYLE_ID_DECORATION_LINES)->bits);
    ASSERT_EQ(1, StyleBuilder_Commit(&sb));
    // Both lengths are already in b, so this leaves it as it was, with no decoration lines for a
    // to be matched against.
    Build(&b, {{STYLE_ID_WIDTH, 5}});
    EXPECT_EQ(1, Style_ListWithin(&a, &b, &store));
    StyleEntry scratch, bits = {};
    bits.id = STYLE_ID_WIDTH;
    bits.type = STYLE_TYPE_BITS;
    bits.keyword = W;
    // The value 5 is the same number as the width in a, so only the difference in type can make
    // the comparison fail.
    bits.bits = 5;
    EXPECT_EQ(0, Style_EntryMatchesList(&a, &store, &bits, &scratch));
    StyleRef_Release(&a, &store);
    StyleRef_Release(&b, &store);
}

TEST_F(StyleListTest, ReferencesAreAssignedAndCounted)
{
    StylePropertyList *a = nullptr, *b = nullptr;
    Build(&a, {{STYLE_ID_WIDTH, 5}});
    Build(&b, {{STYLE_ID_WIDTH, 6}});
    // The first argument is the slot written to. Its old list, width 6, loses its only reference
    // and leaves the store, and the list of a goes from one holder to two.
    EXPECT_EQ(1, StyleRef_Assign(&b, &a, &store));
    EXPECT_EQ(a, b);
    EXPECT_EQ(2u, a->count);
    EXPECT_EQ(1, store.list_count);  // the other list went with its last reference
    // Assigning a slot to itself must neither drop the list nor count it twice.
    EXPECT_EQ(1, StyleRef_Assign(&a, &a, &store));
    EXPECT_EQ(2u, a->count);
    StylePropertyList *none = nullptr;
    // Assigning from an empty slot works as a release: b gives up its reference and becomes null.
    EXPECT_EQ(1, StyleRef_Assign(&b, &none, &store));
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(1u, a->count);
    StyleRef_Release(&a, &store);
    StyleRef_Release(&a, &store);  // an empty slot is released as a no-op
}

TEST_F(StyleListTest, TheLargestListIsBuiltAndShared)
{
    // Every id as a rectangle, the largest entry: within the working block.
    StylePropertyList *slot = nullptr;
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &slot, nullptr, STYLE_ORIGIN_NODE));
    for (int id = 0; id < STYLE_ID_COUNT; id++) {
        StyleEntry *e = Style_Set(&b, id, STYLE_TYPE_RECT, 0, CSS_KW_NO_KEYWORD);
        ASSERT_NE(nullptr, e);
        // The last of the rectangle's four values is written, so the entry is used to its full
        // length and each entry differs from the next.
        e->values[3] = id;
    }
    // The working block has no end entry before the commit, so the sum adds it, along with the
    // list header, to get the size that must fit.
    EXPECT_LE((int)sizeof(StylePropertyList) + (int)b.work->used + STYLE_END_SIZE, STYLE_LIST_MAX);
    // These four calls try the first id past the range, the end marker used as an id, and a type
    // beyond each end of the valid ones. The exact size checked after the commit also shows that
    // none of them added bytes.
    EXPECT_EQ(nullptr, Style_Set(&b, STYLE_ID_COUNT, STYLE_TYPE_KEYWORD, 0, CSS_KW_AUTO));
    EXPECT_EQ(nullptr, Style_Set(&b, STYLE_ID_END, STYLE_TYPE_KEYWORD, 0, CSS_KW_AUTO));
    EXPECT_EQ(nullptr, Style_Set(&b, 0, STYLE_TYPE_COUNT, 0, CSS_KW_AUTO));
    EXPECT_EQ(nullptr, Style_Set(&b, 0, STYLE_TYPE_NONE, 0, CSS_KW_AUTO));
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    ASSERT_EQ((uint32_t)(STYLE_ID_COUNT * 24 + STYLE_END_SIZE), slot->used);

    StylePropertyList *again = nullptr;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &again, nullptr, STYLE_ORIGIN_NODE));
    // Merging into an empty builder takes over the entries in their order and with their flags, so
    // the commit finds the existing list.
    Style_MergeFrom(&b, &slot);
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    EXPECT_EQ(slot, again);
    EXPECT_EQ(2u, slot->count);
    StyleRef_Release(&slot, &store);
    StyleRef_Release(&again, &store);
    EXPECT_EQ(0, store.list_count);
}

TEST_F(StyleListTest, APendingCopyIsInternedWithItsFont)
{
    StylePropertyList *slot = nullptr;
    Build(&slot, {{STYLE_ID_WIDTH, 5}});
    StylePropertyList *shared = slot;
    StyleReader r;
    Style_OpenContext(&r, &slot, &store);
    EXPECT_EQ(1, StyleBuilder_CommitPending(&r));  // nothing pending
    EXPECT_EQ(shared, slot);

    // From here on the reader looks in a private copy, so the entry that Style_FindFinal returns
    // may be written to. Entries of a committed list must not be, as other slots may share it.
    ASSERT_EQ(1, StyleReader_EditCopy(&r));
    Style_FindFinal(&r, STYLE_ID_WIDTH)->number = 50;
    EXPECT_EQ(5, StyleList_First(shared)->number);  // the shared list is untouched
    r.font = &store;
    ASSERT_EQ(1, StyleBuilder_CommitPending(&r));
    // The old list had this slot as its only holder, so after the commit its address may be
    // compared but no longer read.
    ASSERT_NE(shared, slot);
    EXPECT_EQ(&store, slot->font);
    // The reader was opened on the slot and not on the list, so it sees the new list without being
    // opened again.
    EXPECT_EQ(50, Style_FindFinal(&r, STYLE_ID_WIDTH)->number);
    EXPECT_EQ(nullptr, r.copy);

    // A font alone on an absent list gives a list with no entries.
    StylePropertyList *empty = nullptr;
    Style_OpenContext(&r, &empty, &store);
    r.font = &r;
    ASSERT_EQ(1, StyleBuilder_CommitPending(&r));
    // An empty builder without a font leaves the slot null. A font is content of its own, so here
    // a list is made that holds just the end entry.
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ((uint32_t)STYLE_END_SIZE, empty->used);
    StyleRef_Release(&slot, &store);
    StyleRef_Release(&empty, &store);
    EXPECT_EQ(0, store.list_count);
}

TEST_F(StyleListTest, CommitAndInternWithoutMemoryLeaveTheSlot)
{
    StylePropertyList *slot = nullptr;
    Build(&slot, {{STYLE_ID_WIDTH, 5}});
    StylePropertyList *before = slot;
    int value = 100;
    // The closure reports false when memory ran out and true once the whole build went through. A
    // failed try must leave everything as it was, since the next one begins from the same slot.
    MemorySweep([&] {
        StyleBuilder b;
        if (!StyleBuilder_Begin(&b, &store, &slot, nullptr, STYLE_ORIGIN_NODE))
            return false;
        for (int id = 0; id < 40; id++)
            Style_Set(&b, id, STYLE_TYPE_INTEGER, 0, CSS_KW_NO_KEYWORD)->number = value + id;
        int ok = StyleBuilder_Commit(&b);
        if (!ok) {
            EXPECT_EQ(before, slot);
            // The old list must keep its reference too: a slot that still points to it with a
            // lowered count would lose the list at the next release.
            EXPECT_EQ(1u, before->count);
        }
        return ok == 1;
    }, 1, false);
    EXPECT_NE(before, slot);
    // The old list went with the slot's only reference.
    EXPECT_EQ(1, store.list_count);

    // Into a store whose node heap has no page yet.
    StyleStore fresh;
    ASSERT_EQ(1, StyleStore_Init(&fresh, nullptr, nullptr));
    StylePropertyList *other = nullptr;
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &slot, nullptr, STYLE_ORIGIN_NODE));
    Style_Set(&b, STYLE_ID_TOP, STYLE_TYPE_INTEGER, 0, CSS_KW_NO_KEYWORD);
    StylePropertyList *work = b.work;
    // A commit closes the list itself, but the working block is handed to StyleStore_Intern
    // directly here, so the end entry is added by hand. Its bytes are cleared first because lists
    // are shared by content, and used must grow to include it.
    StyleEntry *end = (StyleEntry *)((char *)StyleList_First(work) + work->used);
    std::memset(end, 0, STYLE_END_SIZE);
    end->id = STYLE_ID_END;
    work->used += STYLE_END_SIZE;
    MemorySweep([&] {
        int ok = StyleStore_Intern(&fresh, &other, work, nullptr);
        if (!ok) {
            EXPECT_EQ(nullptr, other);
        }
        return ok == 1;
    }, 1, false);
    // Ends the builder without a commit, so slot keeps its list. The interned list in the other
    // store does not depend on the working block and is used after this.
    StyleBuilder_Abandon(&b);
    EXPECT_EQ(1, fresh.list_count);
    StyleRef_Release(&slot, &store);
    // A reference must be released to the store that holds the list, here the second one.
    StyleRef_Release(&other, &fresh);
    StyleStore_Free(&fresh);
}

// ---- randomized run against a model ------------------------------------------

struct ModelEntry {
    StyleEntry entry;
};
// The expected state of one slot. It follows the rules of the builder: an entry keeps its place
// when it is set again, a new one goes to the end, and a removed one takes its bytes with it but
// leaves its bit in the mask.
struct ModelList {
    std::vector<ModelEntry> entries;  // in order of first setting
    uint32_t mask = 0;
    // Two models are equal exactly when their lists should be one shared list. The mask counts as
    // well, so equal entries are not enough if one list once held a property that was removed.
    // Entries are compared over the size of their type, as the bytes after that are not stored.
    bool operator==(const ModelList &o) const
    {
        if (entries.size() != o.entries.size() || mask != o.mask)
            return false;
        for (size_t i = 0; i < entries.size(); i++)
            if (std::memcmp(&entries[i].entry, &o.entries[i].entry,
                            StyleValueSizeTable[entries[i].entry.type]) != 0)
                return false;
        return true;
    }
    // The pointer refers into the vector and is good only until an entry is added or erased. An id
    // occurs at most once, so the first hit is the answer.
    ModelEntry *find(int id)
    {
        for (ModelEntry &e : entries)
            if (e.entry.id == id)
                return &e;
        return nullptr;
    }
    // Leaves out the end entry, as the working block does before a commit. The check on a
    // committed list adds STYLE_END_SIZE.
    int bytes() const
    {
        int n = 0;
        for (const ModelEntry &e : entries)
            n += StyleValueSizeTable[e.entry.type];
        return n;
    }
};

TEST_F(StyleListTest, RandomBuilderOperationsAgreeWithAMap)
{
    HeapDebugMoveAll = 1;
    // The seed is fixed and the numbers are cut down with %, not with a library distribution, so
    // the sequence is the same on every platform and a failing step can be repeated.
    std::mt19937 rng(20261213);
    std::vector<Atom> atoms;
    for (const char *t : {"serif", "url(a)", "\"x\"", "mono"})
        atoms.push_back(Atom_Intern(t, (int32_t)strlen(t), 0));
    constexpr int kSlots = 12;
    StylePropertyList *slots[kSlots] = {};
    ModelList model[kSlots];
    // A few ids of each kind and residue so that lists repeat and collide.
    const int ids[] = {3, 35, 67, 99, 1, 24, 33, 83, 41, 74, 95, 23, 6, 2, 101};

    for (int step = 0; step < 3000; step++) {
        int s = (int)(rng() % kSlots);
        // An emptied slot becomes null and its mask goes with it, while the model saved for that
        // slot may still have old bits. The model is therefore used only if the slot holds a list,
        // and otherwise starts blank.
        ModelList next = slots[s] ? model[s] : ModelList{};
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &store, &slots[s], nullptr, STYLE_ORIGIN_LEVEL2));
        int ops = 1 + (int)(rng() % 4);
        for (int op = 0; op < ops; op++) {
            int id = ids[rng() % (sizeof ids / sizeof ids[0])];
            // The property's own type is used each time, so an entry is never set again with
            // another size. That leaves the lock as the one expected reason for a null result.
            int type = Style_PropertyInfo(id)->initial_type;
            ModelEntry *have = next.find(id);
            bool locked = have && (have->entry.flags & STYLE_FLAG_LOCKED);
            switch (rng() % 4) {
            case 0:
            case 1: {  // set, sometimes locked
                // About one setting in nine makes a locked entry, and the others have flags 0 or
                // 1.
                int flags = rng() % 9 == 0 ? STYLE_FLAG_LOCKED : (int)(rng() % 2);
                StyleEntry *e = Style_Set(&b, id, type, flags, CSS_KW_NO_KEYWORD);
                ASSERT_EQ(locked, e == nullptr);
                if (!e)
                    break;
                // The model starts from zeros, and the stored entry is later compared byte by
                // byte. This holds only if Style_Set also clears whatever the test does not write.
                StyleEntry want = {};
                want.id = (uint8_t)id;
                want.type = (uint8_t)type;
                want.flags = (uint8_t)(flags | STYLE_ORIGIN_LEVEL2);
                want.keyword = CSS_KW_NO_KEYWORD;
                if (type == STYLE_TYPE_TEXT || type == STYLE_TYPE_URL) {
                    e->text = want.text = atoms[rng() % atoms.size()];
                } else if (type == STYLE_TYPE_PAIR || type == STYLE_TYPE_RECT) {
                    e->values[1] = want.values[1] = (int32_t)(rng() % 3);
                    e->side_flags[0] = want.side_flags[0] = 8;
                } else if (type != STYLE_TYPE_KEYWORD) {
                    // Values stay within 0 to 2 so that different slots often arrive at equal
                    // lists. A keyword entry gets no value and stays zero in both.
                    e->number = want.number = (int32_t)(rng() % 3);
                }
                if (have) {
                    have->entry = want;
                } else {
                    next.entries.push_back({want});
                    next.mask |= 1u << (id % 32);
                }
                break;
            }
            case 2: {  // OR bits into a bits entry (only the bits properties)
                if (type != STYLE_TYPE_BITS)
                    break;
                uint32_t bits = 1u << (rng() % 3);
                StyleEntry *e = Style_SetBits(&b, id, bits);
                ASSERT_EQ(locked, e == nullptr);
                if (!e)
                    break;
                StyleEntry want = {};
                want.id = (uint8_t)id;
                want.type = STYLE_TYPE_BITS;
                // Only the origin is expected, so the flag 1 that an earlier setting may have left
                // on the entry is gone once bits are added.
                want.flags = STYLE_ORIGIN_LEVEL2;
                want.keyword = CSS_KW_NO_KEYWORD;
                want.bits = (have ? have->entry.bits : 0) | bits;
                if (have) {
                    have->entry = want;
                } else {
                    next.entries.push_back({want});
                    next.mask |= 1u << (id % 32);
                }
                break;
            }
            default: {  // remove through a merge from an empty source
                StyleReader none;
                Style_OpenContext(&none, nullptr, &store);
                // Locks do not hold here: this kind of merge removes a locked entry too, so the
                // model erases it without looking at the locked flag. The mask is left as it is.
                Style_MergeProperty(&b, id, &none);
                for (size_t i = 0; i < next.entries.size(); i++)
                    if (next.entries[i].entry.id == id)
                        next.entries.erase(next.entries.begin() + (long)i);
                break;
            }
            }
            // Checked after every operation, so a wrong size is caught at the step that caused it
            // and not at the commit.
            ASSERT_EQ(next.bytes(), (int)b.work->used);
        }
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
        model[s] = next;
        if (next.entries.empty()) {
            ASSERT_EQ(nullptr, slots[s]);
            continue;
        }
        // Contents and mask.
        StylePropertyList *list = slots[s];
        ASSERT_NE(nullptr, list);
        ASSERT_EQ(next.mask, list->mask);
        StyleEntry *e = StyleList_First(list);
        for (const ModelEntry &m : next.entries) {
            // Compares id, type, flags, keyword and value in one go, and the walk also proves the
            // order, since both sides advance together.
            ASSERT_EQ(0, std::memcmp(e, &m.entry, StyleValueSizeTable[m.entry.type])) << step;
            e = StyleEntry_Next(e);
        }
        ASSERT_EQ(STYLE_ID_END, e->id);
        ASSERT_EQ((uint32_t)next.bytes() + STYLE_END_SIZE, list->used);
        if (step % 50 == 0) {
            // Sharing: equal models share one list; counts are the slots held.
            std::map<StylePropertyList *, uint32_t> holders;
            for (int i = 0; i < kSlots; i++) {
                if (slots[i])
                    holders[slots[i]]++;
                for (int j = 0; j < kSlots; j++) {
                    if (slots[i] && slots[j]) {
                        // Works in both directions: equal models must share a list, and different
                        // models must not.
                        ASSERT_EQ(model[i] == model[j], slots[i] == slots[j]) << i << " " << j;
                    }
                }
            }
            for (auto [l, n] : holders)
                ASSERT_EQ(n, l->count);
            // The store must hold exactly the lists that some slot refers to, so a list left
            // behind after its last release would show up here.
            ASSERT_EQ((int)holders.size(), store.list_count);
        }
    }
    for (StylePropertyList *&slot : slots)
        StyleRef_Release(&slot, &store);
    EXPECT_EQ(0, store.list_count);
    // Some commits must have found an existing list. Without this the run could pass although no
    // list was ever shared.
    EXPECT_GT(store.interned_existing, 0);
    for (Atom a : atoms)
        Atom_AddRef(a, -1);
}

}  // namespace
