// wml_controls_test.cpp: WML input settings and starting values, and the
// starting selection of selects, over built decks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/markup/input_format.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_controls.h"
#include "engine/viewer/wml_deck.h"
#include "support/core_host.h"
#include "support/wml_decks.h"

namespace {

// Fixture for tests that build a small deck from markup and query one control in it. element()
// leaves the tree of the latest document in tree, and the engine calls take that tree along with
// the element, so finish with one element before building the next. vars holds the variables that
// selection() passes on.
class WmlControlsTest : public CoreTest {
protected:
    WmlDecks decks;
    WmlVarTable *vars = nullptr;
    // Null until element() first succeeds; a failed build leaves the earlier tree in place.
    DocumentTree *tree = nullptr;
    void SetUp() override
    {
        CoreTest::SetUp();
        // A fatal failure here skips the test body, but gtest still runs TearDown.
        ASSERT_TRUE(decks.Start(&ctx, 0));
        vars = WmlVarTable_New();
        ASSERT_NE(nullptr, vars);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp, so the core host that decks was started on
        // goes last.
        WmlVarTable_Release(vars);
        decks.Stop();
        CoreTest::TearDown();
    }
    // The first element of the id in a card holding the markup.
    void *element(const std::string &markup, int32_t id)
    {
        PageDocument *pd = WmlDecks_Document(&decks, "<wml><card><p>" + markup + "</p></card></wml>");
        // The ASSERT macros need a function returning void, so this one records the failure and
        // hands back null, which callers have to check.
        EXPECT_NE(nullptr, pd) << markup;
        if (!pd)
            return nullptr;
        tree = &pd->tree;
        return WmlDecks_Find(tree, tree->heap.root, id);
    }
    void set(const char *name, const char *value)
    {
        ASSERT_EQ(1, Wml_VarTableSet(vars, name, (int32_t)strlen(name), value, (int32_t)strlen(value)));
    }
    // The starting selection as "1" and "0" per option.
    std::string selection(const std::string &markup)
    {
        void *select = element(markup, WML_SELECT);
        if (!select)
            return "<none>";
        void *options[16];
        int32_t count = Wml_SelectOptions(tree, select, options, 16);
        // The extra entry keeps data() usable when there are no options. The filler 9 is nonzero,
        // so a flag that Wml_SelectDefault failed to write would show as '1' and break a row such
        // as "00".
        std::vector<uint8_t> selected((size_t)count + 1, 9);
        Wml_SelectDefault(tree, select, options, count, vars, selected.data());
        std::string out;
        for (int32_t k = 0; k < count; k++)
            out += selected[(size_t)k] ? '1' : '0';
        return out;
    }
};

TEST_F(WmlControlsTest, InputSettings)
{
    // Guards the "N*" row below: that row is only meaningful while this format is rejected, since
    // it expects no mask and an untouched maxlength of 2.
    ASSERT_EQ(-1, InputFormat_MaxLength("N*", 2));   // a format that is not valid
    // attributes is pasted into the input tag; the rest are the expected settings, where a
    // maxlength of -1 means no limit.
    struct Case {
        const char *attributes;
        int32_t size, maxlength, has_mask, password, required;
    };
    // A size of 0 falls back to 10, like a missing one. A valid mask raises a maxlength that is
    // too short for it: "NNNN" with 2 gives 4, while 6 stays 6 and a missing limit stays -1. A
    // mask makes the field required unless emptyok is "true", and emptyok "false" does so without
    // a mask. The type is matched by case, so "PASSWORD" gives a plain field.
    const Case cases[] = {
        {"", 10, -1, 0, 0, 0},
        {"size=\"0\"", 10, -1, 0, 0, 0},
        {"size=\"5\" maxlength=\"7\"", 5, 7, 0, 0, 0},
        {"format=\"NNNN\" maxlength=\"2\"", 10, 4, 1, 0, 1},
        {"format=\"NNNN\" maxlength=\"6\"", 10, 6, 1, 0, 1},
        {"format=\"NNNN\"", 10, -1, 1, 0, 1},
        {"format=\"N*\" maxlength=\"2\"", 10, 2, 0, 0, 0},
        {"format=\"NNNN\" emptyok=\"true\"", 10, -1, 1, 0, 0},
        {"emptyok=\"false\"", 10, -1, 0, 0, 1},
        {"type=\"password\"", 10, -1, 0, 1, 0},
        {"type=\"PASSWORD\"", 10, -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        void *input = element(std::string("<input name=\"n\" ") + c.attributes + "/>", WML_INPUT);
        ASSERT_NE(nullptr, input) << c.attributes;
        WmlInputSettings s;
        Wml_InputSettings(tree, input, &s);
        EXPECT_EQ(c.size, s.size) << c.attributes;
        EXPECT_EQ(c.maxlength, s.maxlength) << c.attributes;
        EXPECT_EQ(c.has_mask, s.has_mask) << c.attributes;
        EXPECT_EQ(c.password, s.password) << c.attributes;
        EXPECT_EQ(c.required, s.required) << c.attributes;
    }
}

TEST_F(WmlControlsTest, InputValuesAndStartingText)
{
    void *input = element("<input name=\"n\" format=\"NN\" value=\"12\"/>", WML_INPUT);
    ASSERT_NE(nullptr, input);
    EXPECT_EQ(WML_INPUT_OK, Wml_CheckInputValue(tree, input, "34", 2));
    EXPECT_EQ(WML_INPUT_MISMATCH, Wml_CheckInputValue(tree, input, "ab", 2));
    // Empty text has a result of its own, apart from a mismatch, in this field whose mask makes it
    // required.
    EXPECT_EQ(WML_INPUT_EMPTY, Wml_CheckInputValue(tree, input, "", 0));
    // The result tells where the starting text comes from: 1 is the variable's text passed in, 2
    // the value attribute, 0 neither.
    EXPECT_EQ(1, Wml_InputStartingValue(tree, input, "34", 2, WML_TASK_GO, 0));
    EXPECT_EQ(2, Wml_InputStartingValue(tree, input, "ab", 2, WML_TASK_GO, 0));   // not acceptable: the attribute
    EXPECT_EQ(2, Wml_InputStartingValue(tree, input, "", 0, WML_TASK_GO, 0));
    void *password = element("<input name=\"p\" type=\"password\" value=\"v\"/>", WML_INPUT);
    ASSERT_NE(nullptr, password);
    // A password field takes the variable's text on a go, but not when the user goes back, whether
    // by a prev task or by a history step with no task.
    EXPECT_EQ(1, Wml_InputStartingValue(tree, password, "secret", 6, WML_TASK_GO, 0));
    EXPECT_EQ(2, Wml_InputStartingValue(tree, password, "secret", 6, WML_TASK_PREV, 0));
    EXPECT_EQ(2, Wml_InputStartingValue(tree, password, "secret", 6, WML_TASK_NONE, WML_LOAD_STEP_BACK));
    // With no value attribute there is nothing to fall back on once the variable's text is
    // refused, hence 0.
    void *bare = element("<input name=\"p\" type=\"password\"/>", WML_INPUT);
    EXPECT_EQ(0, Wml_InputStartingValue(tree, bare, "secret", 6, WML_TASK_PREV, 0));
}

TEST_F(WmlControlsTest, StartingSelections)
{
    set("iv", "2");
    set("nv", "a");
    set("two", "b;c");
    set("dup", "x");
    set("none", "zz");
    // selected has one character per option, in document order.
    struct Case {
        const char *markup;
        const char *selected;
    };
    // The sources are tried in order. iname wins: iv is "2", so the second option is chosen
    // although nv is "a". Next comes ivalue, which beats name in the third row. An index past the
    // end, 4 of 2, is passed over and value="b" decides. "b;c" selects two options in a multiple
    // select, but a value shared by two options selects only the first. With no match at all, a
    // single select takes its first option and a multiple one takes none.
    const Case cases[] = {
        {"<select name=\"nv\" iname=\"iv\"><option value=\"a\">A</option><option value=\"b\">B</option></select>", "01"},
        {"<select name=\"nv\"><option value=\"b\">B</option><option value=\"a\">A</option></select>", "01"},
        {"<select name=\"nv\" ivalue=\"1\"><option value=\"b\">B</option><option value=\"a\">A</option></select>",
         "10"},
        {"<select name=\"two\" multiple=\"true\"><option value=\"a\">A</option><option value=\"b\">B</option>"
         "<option value=\"c\">C</option></select>",
         "011"},
        {"<select name=\"dup\" multiple=\"true\"><option value=\"x\">1</option><option value=\"x\">2</option></select>",
         "10"},
        {"<select name=\"none\"><option value=\"a\">A</option><option value=\"b\">B</option></select>", "10"},
        {"<select name=\"none\" multiple=\"true\"><option value=\"a\">A</option><option value=\"b\">B</option></select>",
         "00"},
        {"<select ivalue=\"1;3\" multiple=\"true\"><option>1</option><option>2</option><option>3</option></select>",
         "101"},
        {"<select ivalue=\"4\" value=\"b\"><option value=\"a\">1</option><option value=\"b\">2</option></select>",
         "01"},
        {"<select value=\"b\"><optgroup title=\"g\"><option value=\"a\">1</option><option value=\"b\">2</option>"
         "</optgroup></select>",
         "01"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.selected, selection(c.markup)) << c.markup;
}

TEST_F(WmlControlsTest, SelectValueTexts)
{
    // selected is the input, one '1' or '0' per option; values and indexes are the expected texts,
    // joined by semicolons.
    struct Case {
        const char *markup;
        const char *selected;
        const char *values, *indexes;
    };
    // Option B has no value attribute, so it adds nothing to the values but still counts as index
    // 2: "a;c" against "1;2;3". A single select with both flags set reports only the first.
    // Options inside an optgroup count in the same numbering, so the one after the group is 2.
    const Case cases[] = {
        {"<select multiple=\"true\"><option value=\"a\">A</option><option>B</option><option value=\"c\">C</option>"
         "</select>",
         "111", "a;c", "1;2;3"},
        {"<select><option value=\"a\">A</option><option value=\"b\">B</option></select>", "11", "a", "1"},
        {"<select multiple=\"true\"><option value=\"a\">A</option><option value=\"b\">B</option></select>", "00",
         "", ""},
        {"<select multiple=\"true\"><optgroup><option value=\"a\">A</option></optgroup><option value=\"b\">B</option>"
         "</select>",
         "01", "b", "2"},
    };
    for (const Case &c : cases) {
        void *select = element(c.markup, WML_SELECT);
        ASSERT_NE(nullptr, select) << c.markup;
        void *options[16];
        int32_t count = Wml_SelectOptions(tree, select, options, 16);
        // The length of the flag string doubles as the expected option count, and the fatal check
        // keeps the loop below from reading past its end.
        ASSERT_EQ((int32_t)strlen(c.selected), count) << c.markup;
        uint8_t selected[16];
        for (int32_t k = 0; k < count; k++)
            selected[k] = c.selected[k] == '1';
        HandleString values = 0, indexes = 0;
        // On success both handles belong to the caller, which frees them at the end of the round.
        ASSERT_EQ(1, Wml_SelectValueTexts(tree, select, options, count, selected, &values, &indexes));
        // The text is copied by its stored length while the handle is locked. EXPECT does not
        // leave the function on a mismatch, so the unlock still runs.
        EXPECT_EQ(c.values, std::string((const char *)Heap_Lock(values), (size_t)HStr_Length(values))) << c.markup;
        Heap_Unlock(values);
        EXPECT_EQ(c.indexes, std::string((const char *)Heap_Lock(indexes), (size_t)HStr_Length(indexes))) << c.markup;
        Heap_Unlock(indexes);
        Heap_FreeHandleAndBlock(values);
        Heap_FreeHandleAndBlock(indexes);
    }
}

}  // namespace
