// computed_style_test.cpp: computed values: inheritance, "inherit", font
// size and weight against the parent's font, lengths against the node's
// font, zoom and font-size limits, the root and its base font, failures;
// and the typed getters with their fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/style/computed_style.h"
#include "engine/style/css_values.h"
#include "engine/style/style_geometry.h"
#include "engine/style/style_serialize.h"
#include "support/memory_sweep.h"
#include "support/style_page_view.h"
#include "support/style_stand_ins.h"

namespace {

// Runs style text through the real steps: Declare parses a block into a record's declared list,
// Compute, Root or Child turns that into the computed list, and Find, Value and Font read the
// result. The records share one store and one settings object, so a setting changed in a test
// affects the computations after it and leaves computed records as they are. A parent has to be
// computed before its children, which read its values and font.
class ComputedTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        CssConfig_SetDefaults(&config_);
        config_.options |= CSS_CONFIG_STANDARDS;
        ASSERT_TRUE(StylePageView_Init(&view_, &config_));
        view_.parser.level = CSS_LEVEL_AUTHOR;
        StandInLayout_Init(&layout_, &view_.store);
    }
    // Takes things down in the reverse order: the layout uses the view's store, and the
    // declarations go back through the view's parser, so both come before the view, and the view
    // before its configuration.
    void TearDown() override
    {
        StandInLayout_Free(&layout_);
        for (CssDeclaration *list : lists_)
            CssRuleStore_FreeDeclarations(&view_.parser.store, list);
        StylePageView_Free(&view_);
        CssConfig_Free(&config_);
        EngineTest::TearDown();
    }
    // A record whose declared list holds the block's declarations (author
    // origin, important ones with the important origin).
    StyleLayoutRecord *Record(StyleLayoutRecord *parent, const std::string &block)
    {
        // The record is only declared here, not computed. Tests that expect a failure or change
        // the settings first use this and then call the computation themselves.
        StyleLayoutRecord *r = StandInLayout_Add(&layout_, parent);
        Declare(r, block);
        return r;
    }
    // Replaces the record's declared list and leaves its computed list alone until the next
    // computation. It returns void because ASSERT needs that; a failed ASSERT leaves only this
    // function, not the test that called it.
    void Declare(StyleLayoutRecord *r, const std::string &block)
    {
        // Lets go of the list from an earlier call, so that a record can be declared twice, as the
        // zoom test does with its root.
        StyleRef_Release(&r->declared, &view_.store);
        // The parser expects a whole block, so the braces are added here. The string is held in
        // texts_ while the parser reads it through a bare pointer.
        texts_.push_back("{" + block + "}");
        CssParser_SetText(&view_.parser, texts_.back().data(), (int32_t)texts_.back().size(), CHARSET_UTF8);
        CssDeclaration *list = nullptr;
        Css_ParseDeclarationBlock(&view_.parser, &list);
        lists_.push_back(list);
        // Each declaration is inserted at the front, so the entries reach the builder in the
        // reverse of the parsed list's order.
        std::vector<const CssDeclaration *> ordered;
        for (const CssDeclaration *d = list; d; d = d->next)
            ordered.insert(ordered.begin(), d);
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &r->declared, nullptr, STYLE_ORIGIN_LEVEL2));
        // Declarations without a value are left out. The important flag is turned into an origin
        // of its own, by which the entry is ranked from then on.
        for (const CssDeclaration *d : ordered)
            if (d->value)
                Style_CopyEntry(&b, (const StyleEntry *)CssValue_Entry(d->value),
                                d->flags & CSS_DECL_IMPORTANT ? STYLE_ORIGIN_IMPORTANT : STYLE_ORIGIN_LEVEL2);
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
    }
    // The root has its own entry point because it has no parent to inherit from and sets up the
    // base font first.
    void Compute(StyleLayoutRecord *r)
    {
        int ok = r->parent ? Style_ComputeNode(&layout_.view, r) : Style_ComputeRoot(&layout_.view, r);
        ASSERT_EQ(1, ok);
    }
    const StyleEntry *Find(StyleLayoutRecord *r, int32_t id)
    {
        // The reader is opened on the computed list, not the declared one. The entry is for
        // immediate use: computing the record again releases that list.
        StyleReader reader;
        Style_OpenContext(&reader, &r->computed, &view_.store);
        return Style_FindFinal(&reader, id);
    }
    // The computed value as text, "+copied" when marked copied, "-" when absent.
    std::string Value(StyleLayoutRecord *r, int32_t id)
    {
        const StyleEntry *e = Find(r, id);
        if (!e)
            return "-";
        // The text comes back as a heap handle owned by the caller: it is copied into the string
        // first and then freed.
        HandleString text = Css_ValueText(e, 0);
        std::string out = text ? (const char *)text->block : "<null>";
        if (text)
            Heap_FreeHandleAndBlock(text);
        // Tells a fixed-point entry from a whole one, which the digits alone may not: 10% in
        // thousandths and a whole 10% have the same text.
        if (e->type == STYLE_TYPE_FIXED)
            out += " (thousandths)";
        if (e->flags & STYLE_FLAG_COPIED)
            out += " +copied";
        return out;
    }
    // Null both for a record not yet computed and for one whose font could not be had, so tests
    // check it before reading through it.
    const StyleFont *Font(StyleLayoutRecord *r) { return r->computed ? (const StyleFont *)r->computed->font : nullptr; }
    // A root, computed, with the block.
    StyleLayoutRecord *Root(const std::string &block = "")
    {
        // Uses EXPECT instead of ASSERT because it returns a value. The record comes back even
        // after a failed computation.
        StyleLayoutRecord *r = Record(nullptr, block);
        EXPECT_EQ(1, Style_ComputeRoot(&layout_.view, r));
        return r;
    }
    StyleLayoutRecord *Child(StyleLayoutRecord *parent, const std::string &block)
    {
        // The parent must have been computed already. The block is added to the message, since
        // most callers run through a table.
        StyleLayoutRecord *r = Record(parent, block);
        EXPECT_EQ(1, Style_ComputeNode(&layout_.view, r)) << block;
        return r;
    }

    CssConfig config_;
    StylePageView view_;
    StandInLayout layout_;
    // The parsed lists stay here until TearDown frees them; a record's declared list is built from
    // their entries.
    std::vector<CssDeclaration *> lists_;
    std::vector<std::string> texts_;
};

TEST_F(ComputedTest, InheritedPropertiesAreCopiedAndOthersAreNot)
{
    // One root holds both kinds of property: colour and text indent pass to a child by themselves,
    // the margin only on "inherit".
    StyleLayoutRecord *root = Root("color: red; margin-left: 5px; text-indent: 3px");
    StyleLayoutRecord *child = Child(root, "");
    EXPECT_EQ("red +copied", Value(child, STYLE_ID_COLOR));
    EXPECT_EQ("3px +copied", Value(child, STYLE_ID_TEXT_INDENT));
    EXPECT_EQ("-", Value(child, STYLE_ID_MARGIN_LEFT));
    StyleLayoutRecord *explicit_inherit = Child(root, "margin-left: inherit; color: blue");
    EXPECT_EQ("5px +copied", Value(explicit_inherit, STYLE_ID_MARGIN_LEFT));
    EXPECT_EQ("blue", Value(explicit_inherit, STYLE_ID_COLOR));
    // Without a parent entry "inherit" leaves nothing.
    StyleLayoutRecord *nothing = Child(child, "margin-left: inherit");
    // "inherit" looks at the direct parent only. The root does have a 5px margin, but the child in
    // between has none.
    EXPECT_EQ("-", Value(nothing, STYLE_ID_MARGIN_LEFT));
}

TEST_F(ComputedTest, FontSizesAgainstTheParentsFont)
{
    // A whole result is stored in pixels, as 16 * 1.5 = 24, and any other in thousandths, as 16 *
    // 1.3 = 20.8. A size given by keyword stays a step of the size scale, so larger and smaller
    // move it by one; a pixel size is multiplied instead and cut to whole pixels, 19.98 giving 19.
    const struct {
        const char *parent, *child, *size;
    } cases[] = {
        {"font-size: 16px", "font-size: 1.5em", "24px"},
        {"font-size: 16px", "font-size: 1.3em", "20.800px (thousandths)"},
        {"font-size: 16px", "font-size: 50%", "8px"},
        {"font-size: 15px", "font-size: 50%", "7.500px (thousandths)"},
        {"font-size: 16px", "font-size: 1ex", "8px"},                 // x-height half the size
        {"font-size: 16px", "font-size: 12pt", "16px"},               // 96 dots per inch
        {"font-size: 0px", "font-size: 2em", "0px"},
        {"font-size: medium", "font-size: larger", "large"},          // step -5 to -4
        {"font-size: xx-large", "font-size: larger", "48px"},         // -2 is no step below -2: 32 px * 1.5
        {"font-size: 20px", "font-size: larger", "30px"},
        {"font-size: medium", "font-size: smaller", "small"},
        {"font-size: 30px", "font-size: smaller", "19px"},            // 30 * 666 / 1000
        {"font-size: xx-small", "font-size: smaller", "5px"},         // -8: the ratio from its 9 px
        {"font-size: 16px", "font-size: inherit", "16px +copied"},
        {"font-size: small", "", "small +copied"},
        {"font-size: 1.3em", "font-size: 2em", "41.600px (thousandths)"},  // parent in thousandths, pixel size unknown
    };
    // Each case has a root of its own, whose size is itself computed against the 16px base font:
    // 1.3em there is 20.8px.
    for (const auto &c : cases) {
        StyleLayoutRecord *root = Root(c.parent);
        StyleLayoutRecord *child = Child(root, c.child);
        EXPECT_EQ(c.size, Value(child, STYLE_ID_FONT_SIZE)) << c.parent << " / " << c.child;
    }
}

TEST_F(ComputedTest, EngineSizeStepsOneLargerOrSmallerThanTheParent)
{
    // The results fit a parent step first held between -7 and -1, then moved by one and held there
    // again. With code 183, xx-small at -8 counts as -7 and gives -6, while 48px at -1 stays -1.
    // With code 186, x-small at -7 cannot go lower.
    const struct {
        const char *parent;
        uint8_t code;
        int32_t step;
    } cases[] = {
        {"font-size: xx-small", 183, -6}, {"font-size: x-small", 183, -6}, {"font-size: small", 183, -5},
        {"font-size: xx-large", 183, -1}, {"font-size: 48px", 183, -1},     // 48 px is step -1
        {"font-size: 13px", 183, -5},                                        // 13 px is step -6
        {"font-size: medium", 186, -6}, {"font-size: xx-small", 186, -7}, {"font-size: x-small", 186, -7},
    };
    for (const auto &c : cases) {
        StyleLayoutRecord *root = Root(c.parent);
        // The code is put into the declared list by hand, as an integer without a unit, instead of
        // being parsed from text.
        StyleLayoutRecord *child = StandInLayout_Add(&layout_, root);
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &child->declared, nullptr, STYLE_ORIGIN_LEVEL2));
        ASSERT_NE(nullptr, Style_Set(&b, STYLE_ID_FONT_SIZE, STYLE_TYPE_INTEGER, STYLE_UNIT_NUMBER, c.code));
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
        Compute(child);
        const StyleEntry *e = Find(child, STYLE_ID_FONT_SIZE);
        ASSERT_NE(nullptr, e);
        // The result is a bare step in the number field, not the keyword of a named size, so Value
        // would not show the difference.
        EXPECT_EQ(CSS_KW_NO_KEYWORD, e->keyword);
        EXPECT_EQ(c.step, e->number) << c.parent << " code " << (int)c.code;
    }
}

TEST_F(ComputedTest, FontSizeLimitsApplyToPixelsAndLeaveStepsAlone)
{
    // The settings are read when a record is computed, so the limits are set before the root.
    layout_.settings.min_font_size = 10;
    layout_.settings.max_font_size = 40;
    StyleLayoutRecord *root = Root("font-size: 16px");
    EXPECT_EQ("10px", Value(Child(root, "font-size: 8px"), STYLE_ID_FONT_SIZE));
    // A step is exempt even where its pixels are not: xx-small stands for 9px, below the minimum
    // of 10.
    EXPECT_EQ("xx-small", Value(Child(root, "font-size: xx-small"), STYLE_ID_FONT_SIZE));
    EXPECT_EQ("40px", Value(Child(root, "font-size: 50px"), STYLE_ID_FONT_SIZE));
    EXPECT_EQ("10px", Value(Child(root, "font-size: 0.55em"), STYLE_ID_FONT_SIZE));  // 8.8 px as whole pixels
    EXPECT_EQ("40px", Value(Child(root, "font-size: 2.6em"), STYLE_ID_FONT_SIZE));   // 41.6 px
    // Within the limits the fraction survives; only a size that hits a limit becomes whole pixels.
    EXPECT_EQ("12.800px (thousandths)", Value(Child(root, "font-size: 0.8em"), STYLE_ID_FONT_SIZE));
}

TEST_F(ComputedTest, FontWeightsAgainstTheParentsWeight)
{
    // The steps are uneven: bolder takes 400 to 600, but 600 to 700 and 700 to 800, and lighter
    // takes 900 straight to 500. At 900, and for lighter at 500 and 100, the weight stays where it
    // is. Absolute weights ignore the parent.
    const struct {
        const char *parent, *child, *weight;
    } cases[] = {
        {"font-weight: 900", "font-weight: lighter", "500"},
        {"font-weight: 400", "font-weight: bolder", "600"},
        {"font-weight: 900", "font-weight: bolder", "900"},
        {"font-weight: 600", "font-weight: bolder", "700"},
        {"font-weight: 100", "font-weight: lighter", "100"},
        {"font-weight: 300", "font-weight: lighter", "200"},
        {"font-weight: 500", "font-weight: lighter", "500"},
        {"", "font-weight: bold", "700"},
        {"font-weight: bold", "font-weight: normal", "400"},
        {"font-weight: bold", "font-weight: bolder", "800"},
        {"font-weight: bold", "", "700 +copied"},
    };
    for (const auto &c : cases) {
        StyleLayoutRecord *root = Root(c.parent);
        StyleLayoutRecord *child = Child(root, c.child);
        EXPECT_EQ(c.weight, Value(child, STYLE_ID_FONT_WEIGHT)) << c.parent << " / " << c.child;
        ASSERT_NE(nullptr, Font(child));
        // The entry and the font request use the same weight code, so they can be compared
        // directly.
        EXPECT_EQ(Find(child, STYLE_ID_FONT_WEIGHT)->keyword, Font(child)->spec.weight);
    }
}

TEST_F(ComputedTest, LengthsAgainstTheNodesFont)
{
    StyleLayoutRecord *root = Root("font-size: 16px");
    // Unlike font sizes, lengths end as whole pixels, rounded to the nearest: 24 * 0.83 = 19.92
    // gives 20, and negative values round alike. The font size is settled before the other
    // lengths, whatever the order in the block. Percentages that depend on the containing box are
    // kept, but a line height's percentage is of the font: 150% of 16 is 24px.
    const struct {
        const char *block;
        int32_t id;
        const char *value;
    } cases[] = {
        {"margin-left: 2em", STYLE_ID_MARGIN_LEFT, "32px"},
        {"font-size: 20px; margin-left: 0.5em", STYLE_ID_MARGIN_LEFT, "10px"},  // the node's own font
        {"margin-left: -1.5em", STYLE_ID_MARGIN_LEFT, "-24px"},
        {"margin-left: 3ex", STYLE_ID_MARGIN_LEFT, "24px"},
        {"margin-left: 12pt", STYLE_ID_MARGIN_LEFT, "16px"},
        {"margin-left: 10%", STYLE_ID_MARGIN_LEFT, "10% (thousandths)"},                     // for layout
        {"line-height: 150%", STYLE_ID_LINE_HEIGHT, "24px"},
        {"line-height: 1.5", STYLE_ID_LINE_HEIGHT, "1.500 (thousandths)"},     // a factor stays
        {"font-size: 1.3em; margin-left: 1em", STYLE_ID_MARGIN_LEFT, "21px"},  // 20.8 px font, in thousandths: rounded
        {"font-size: 1.3em; margin-left: 1ex", STYLE_ID_MARGIN_LEFT, "10px"},  // half its size
        {"background-position: 1em 50%", STYLE_ID_BACKGROUND_POSITION, "16px 50%"},
        {"border-spacing: 1em 2pt", STYLE_ID_BORDER_SPACING, "16px 3px"},  // 2.67 px rounded
        {"font-size: 24px; margin-left: 0.83em", STYLE_ID_MARGIN_LEFT, "20px"},       // 19.92 px
        {"font-size: 24px; margin-left: -0.83em", STYLE_ID_MARGIN_LEFT, "-20px"},
        {"clip: rect(1em, auto, 12pt, 3px)", STYLE_ID_CLIP, "rect(16px, auto, 16px, 3px)"},
        {"z-index: 3", STYLE_ID_Z_INDEX, "3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value, Value(Child(root, c.block), c.id)) << c.block;
}

// Lengths far beyond any page are bounded where they are computed: every
// length to ±STYLE_MAX_LENGTH pixels and every percentage to
// ±STYLE_MAX_PERCENT thousandths, whatever unit they came in; what is no
// length (a z-index, a line-height factor) is left alone, and lengths
// below the bound keep their values.
TEST_F(ComputedTest, HugeLengthsAreBoundedWhereTheyAreComputed)
{
    const std::string max = std::to_string(STYLE_MAX_LENGTH) + "px";
    const std::string min = "-" + max;
    const std::string percent = "16777.216% (thousandths)";
    // The percentage text is written out by hand, so a change of the constant stops the build here
    // instead of failing cases further down.
    static_assert(STYLE_MAX_PERCENT == 16777216, "the percentage text below");
    StyleLayoutRecord *root = Root("font-size: 16px");
    // Cases on both sides of the bound show that it cuts only what exceeds it: 1048575 * 16 =
    // 16777200 is kept, and 16777% is 16777000 thousandths, just under 16777216. Each part of a
    // pair or a clip rectangle is bounded on its own, leaving its neighbours unchanged.
    const struct {
        const char *block;
        int32_t id;
        std::string value;
    } cases[] = {
        {"margin-left: 2147483647px", STYLE_ID_MARGIN_LEFT, max},
        {"margin-left: -2147483647px", STYLE_ID_MARGIN_LEFT, min},
        {"margin-left: 2147483647em", STYLE_ID_MARGIN_LEFT, max},
        {"margin-left: -2147483647ex", STYLE_ID_MARGIN_LEFT, min},
        {"margin-left: 1048576em", STYLE_ID_MARGIN_LEFT, max},        // 16 px x 2^20 is just the bound
        {"margin-left: 1048575em", STYLE_ID_MARGIN_LEFT, "16777200px"},  // below it, kept
        {"width: 2147483647px", STYLE_ID_WIDTH, max},
        {"width: 2147483647%", STYLE_ID_WIDTH, percent},
        {"margin-left: -2147483647%", STYLE_ID_MARGIN_LEFT, "-" + percent},
        {"width: 16777%", STYLE_ID_WIDTH, "16777% (thousandths)"},
        {"border-top-width: 2147483647em", STYLE_ID_BORDER_TOP_WIDTH, max},
        {"padding-bottom: 2147483647px", STYLE_ID_PADDING_BOTTOM, max},
        {"text-indent: -2147483647em", STYLE_ID_TEXT_INDENT, min},
        {"line-height: 2147483647px", STYLE_ID_LINE_HEIGHT, max},
        {"font-size: 2147483647px", STYLE_ID_FONT_SIZE, max},
        {"font-size: 2147483647em", STYLE_ID_FONT_SIZE, max},
        {"border-spacing: 2147483647px 1em", STYLE_ID_BORDER_SPACING, max + " 16px"},
        {"background-position: 2147483647% -2147483647em", STYLE_ID_BACKGROUND_POSITION,
         "16777.216% " + min},
        {"clip: rect(2147483647px, auto, -2147483647em, 3px)", STYLE_ID_CLIP,
         "rect(" + max + ", auto, " + min + ", 3px)"},
        {"z-index: 100000000", STYLE_ID_Z_INDEX, "100000000"},
        {"line-height: 1000000", STYLE_ID_LINE_HEIGHT, "1000000 (thousandths)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value, Value(Child(root, c.block), c.id)) << c.block;

    // Font sizes nested until they pass the bound stop at it, and lengths
    // in ems of the bounded font are bounded again.
    StyleLayoutRecord *big = Child(Child(Child(root, "font-size: 1000em"), "font-size: 1000em"), "font-size: 1000em");
    // The three steps give 16000px, 16000000px and then the bound in place of 16000000000px.
    EXPECT_EQ(max, Value(big, STYLE_ID_FONT_SIZE));
    // The margin stands before the font size in the block and still uses the node's own font.
    EXPECT_EQ(max, Value(Child(big, "margin-top: 2147483647em; font-size: 1em"), STYLE_ID_MARGIN_TOP));
    EXPECT_EQ(min, Value(Child(big, "margin-top: -2147483647ex"), STYLE_ID_MARGIN_TOP));
    EXPECT_EQ(max, Value(Child(big, "line-height: 1000%"), STYLE_ID_LINE_HEIGHT));
    EXPECT_EQ(max, Value(Child(big, "font-size: 200%"), STYLE_ID_FONT_SIZE));
    // An ex is half the size, so 2ex is the parent's size again and meets the bound exactly.
    EXPECT_EQ(max, Value(Child(big, "font-size: 2ex; text-indent: 2pt"), STYLE_ID_FONT_SIZE));

    // A zoom does not carry a length past the bound.
    layout_.settings.zoom_options = STYLE_ZOOM_LENGTHS | STYLE_ZOOM_TEXT;
    // Zooms are in 256ths, so 512 doubles a length.
    layout_.settings.length_zoom = 512;
    layout_.settings.text_zoom = 512;
    // The margin and line height start at the bound and the font size 216px below it, so a single
    // doubling takes each past it.
    StyleLayoutRecord *zoomed = Root("margin-top: 16777216px; font-size: 16777000px; line-height: 16777216px");
    EXPECT_EQ(max, Value(zoomed, STYLE_ID_MARGIN_TOP));
    EXPECT_EQ(max, Value(zoomed, STYLE_ID_FONT_SIZE));
    EXPECT_EQ(max, Value(zoomed, STYLE_ID_LINE_HEIGHT));
}

TEST_F(ComputedTest, ZoomScalesOnceAndNeverACopiedValue)
{
    layout_.settings.zoom_options = STYLE_ZOOM_LENGTHS;
    // Set before the root is computed, since the zoom is applied during the computation: 512 / 256
    // doubles every length the root declares.
    layout_.settings.length_zoom = 512;
    StyleLayoutRecord *root = Root("margin-top: 1px; text-indent: 3px; font-size: 10px");
    EXPECT_EQ("2px", Value(root, STYLE_ID_MARGIN_TOP));
    EXPECT_EQ("6px", Value(root, STYLE_ID_TEXT_INDENT));
    EXPECT_EQ("20px", Value(root, STYLE_ID_FONT_SIZE));
    StyleLayoutRecord *child = Child(root, "margin-bottom: 0px; margin-left: 1em; padding-top: 12pt");
    // An inherited value was zoomed where it was declared. Zooming it again would give 12px here
    // and double at each level of the tree.
    EXPECT_EQ("6px +copied", Value(child, STYLE_ID_TEXT_INDENT));
    EXPECT_EQ("20px +copied", Value(child, STYLE_ID_FONT_SIZE));
    // Zero stays zero; the minimum of one pixel checked below is for lengths that were not zero.
    EXPECT_EQ("0px", Value(child, STYLE_ID_MARGIN_BOTTOM));
    EXPECT_EQ("20px", Value(child, STYLE_ID_MARGIN_LEFT));  // the font is zoomed, its em is not again
    // A point length does not go through the font, so it is zoomed itself: 12pt is 16px, doubled
    // to 32px.
    EXPECT_EQ("32px", Value(child, STYLE_ID_PADDING_TOP));
    // Computing the root again keeps the values its declarations no longer
    // set as they are, and zooms those they set once.
    Declare(root, "text-indent: 4px");
    // With no parent to inherit from, a root computed again takes over its own earlier values and
    // marks them copied, which keeps the zoom off them: the margin stays 2px and does not become
    // 4px.
    ASSERT_EQ(1, Style_ComputeRoot(&layout_.view, root));
    EXPECT_EQ("2px +copied", Value(root, STYLE_ID_MARGIN_TOP));
    EXPECT_EQ("20px +copied", Value(root, STYLE_ID_FONT_SIZE));
    EXPECT_EQ("8px", Value(root, STYLE_ID_TEXT_INDENT));

    // Both zooms: a pixel font size by both in the font step only; a
    // line height by both in the length step; a small length stays 1.
    layout_.settings.zoom_options = STYLE_ZOOM_LENGTHS | STYLE_ZOOM_TEXT;
    // The factors are 512 / 256 = 2 and 384 / 256 = 1.5, so text takes both, 10 * 3 = 30px, and
    // the margin only the first, 1 * 2 = 2px.
    layout_.settings.length_zoom = 512;
    layout_.settings.text_zoom = 384;
    StyleLayoutRecord *both = Root("font-size: 10px; line-height: 10px; margin-top: 1px");
    EXPECT_EQ("30px", Value(both, STYLE_ID_FONT_SIZE));
    EXPECT_EQ("30px", Value(both, STYLE_ID_LINE_HEIGHT));
    EXPECT_EQ("2px", Value(both, STYLE_ID_MARGIN_TOP));
    EXPECT_EQ(30, Font(both)->pixel_size);
    // A quarter zoom would take 1px to nothing; it stays one pixel with its sign, so a thin edge
    // does not vanish.
    layout_.settings.length_zoom = 64;
    layout_.settings.zoom_options = STYLE_ZOOM_LENGTHS;
    StyleLayoutRecord *small = Root("margin-top: 1px; margin-left: -1px");
    EXPECT_EQ("1px", Value(small, STYLE_ID_MARGIN_TOP));
    EXPECT_EQ("-1px", Value(small, STYLE_ID_MARGIN_LEFT));
}

TEST_F(ComputedTest, TheRootTakesTheBaseFontAndNeedsSettings)
{
    // The root has no parent font, so its 2em is taken against the base font that the same call
    // sets up: 2 * 16 = 32px.
    StyleLayoutRecord *root = Root("font-size: 2em; cursor: pointer");
    ASSERT_NE(nullptr, layout_.view.base_font);
    // The base size is held as the step of medium, -5, with its pixels beside it.
    EXPECT_EQ(-5, layout_.view.base_font->spec.size);
    EXPECT_EQ(16, layout_.view.base_font->pixel_size);
    EXPECT_EQ(layout_.view.base_font->host_font, layout_.view.base_host_font);
    EXPECT_EQ("32px", Value(root, STYLE_ID_FONT_SIZE));
    // The cursor is also kept on the record itself, outside the property list.
    EXPECT_EQ(CSS_KW_POINTER, root->cursor);
    EXPECT_EQ(CSS_KW_POINTER, Child(root, "")->cursor);  // inherited
    EXPECT_EQ(CSS_KW_AUTO, Child(root, "cursor: auto")->cursor);

    layout_.view.settings = nullptr;
    StyleLayoutRecord *other = Record(nullptr, "color: red");
    // The root fails before anything is stored, so the record is left without a computed list.
    EXPECT_EQ(0, Style_ComputeRoot(&layout_.view, other));
    EXPECT_EQ(nullptr, other->computed);
}

TEST_F(ComputedTest, EqualStylesShareOneListAndANodeWithoutStyleStillHasItsFont)
{
    // Sharing goes by computed values: 1em of the 16px font and a plain 16px give equal lists, and
    // the store hands out the same one, so comparing pointers is enough.
    StyleLayoutRecord *root = Root("color: red");
    StyleLayoutRecord *a = Child(root, "margin-left: 1em");
    StyleLayoutRecord *b = Child(root, "margin-left: 16px");
    EXPECT_EQ(a->computed, b->computed);
    StyleLayoutRecord *bare = Child(Root(), "");
    // A list without entries is still allocated here, because the font hangs on it.
    ASSERT_NE(nullptr, bare->computed);
    ASSERT_NE(nullptr, Font(bare));
    EXPECT_EQ(-5, Font(bare)->spec.size);
    // A second computation releases the old list first.
    Declare(a, "margin-left: 2px");
    Compute(a);
    // Only the reference held by a is given up; b keeps the list the two had shared.
    EXPECT_NE(a->computed, b->computed);
    EXPECT_EQ("2px", Value(a, STYLE_ID_MARGIN_LEFT));
}

TEST_F(ComputedTest, WithoutAFontTheListIsKeptUnresolved)
{
    StyleLayoutRecord *root = Root("font-size: 20px");
    StyleLayoutRecord *child = Record(root, "font-size: 1.5em; margin-left: 1em");
    // Makes the next font request fail, counted from the requests made so far.
    layout_.fonts.fail_at = layout_.fonts.calls;
    EXPECT_EQ(0, Style_ComputeNode(&layout_.view, child));
    // The font size needs only the parent's font, so it is resolved before the node's own font is
    // asked for: 20 * 1.5 = 30px.
    EXPECT_EQ("30px", Value(child, STYLE_ID_FONT_SIZE));
    // Lengths in ems need the node's font, so they stay as declared when there is none. The call
    // reports failure, but the list can still be read.
    EXPECT_EQ("1em (thousandths)", Value(child, STYLE_ID_MARGIN_LEFT));
    EXPECT_EQ(nullptr, Font(child));
    // The root's base font failing fails the root.
    layout_.fonts.fail_at = layout_.fonts.calls;
    StyleLayoutRecord *other = Record(nullptr, "color: red");
    EXPECT_EQ(0, Style_ComputeRoot(&layout_.view, other));
}

TEST_F(ComputedTest, ComputationSurvivesMemoryShortage)
{
    StyleLayoutRecord *root = Root("font-size: 20px; color: red; text-indent: 2em");
    // The expected list is computed while memory is plentiful and stays alive through the sweep,
    // so its pointer can be compared with the result.
    StyleLayoutRecord *want = Child(root, "margin: 1em 2px; font-size: 1.3em; background-position: 1em 2em");
    StyleLayoutRecord *child = Record(root, "margin: 1em 2px; font-size: 1.3em; background-position: 1em 2em");
    // The same record is computed again after each failure, so an attempt that ran out must leave
    // it fit for another.
    MemorySweep([&] {
        if (!Style_ComputeNode(&layout_.view, child))
            return false;
        // Equal lists are shared, so the same pointer means that no unresolved or missing value is
        // left over from the failed attempts.
        EXPECT_EQ(want->computed, child->computed);
        return true;
    }, 1, false);
}

TEST_F(ComputedTest, FontRequestOfAList)
{
    // The size is in whole pixels, or a negative step, with the exact value beside it in
    // thousandths, 0 where there is no fraction: 20.5px gives 21 and 20500, 20.49px gives 20 and
    // 20490. The weight is a code, 3 for 400 and 6 for 700.
    const struct {
        const char *parent, *block;
        int32_t size, thousandths;
        uint8_t style, variant, weight;
        bool family;
    } cases[] = {
        {"", "", -5, 0, 0, 0, 3, false},
        {"", "font-size: 12px; font-style: italic; font-variant: small-caps; font-weight: 700; font-family: Arial",
         12, 0, 1, 1, 6, true},
        {"font-size: 10px", "font-size: 2.05em; font-style: oblique", 21, 20500, 2, 0, 3, false},  // rounded up
        {"font-size: 10px", "font-size: 2.049em", 20, 20490, 0, 0, 3, false},
        {"", "font-size: x-large; font-style: normal", -3, 0, 0, 0, 3, false},
    };
    for (const auto &c : cases) {
        StyleLayoutRecord *r = Child(Root(c.parent), c.block);
        StyleReader reader;
        Style_OpenContext(&reader, &r->computed, &view_.store);
        // The outputs start with values that no case expects, so one left unwritten shows up.
        Atom family = (Atom)1;
        FontSpec spec;
        int32_t thousandths = -1;
        // The entry returned is the one for the family, null when the list names none; the size
        // comes back through the request.
        const StyleEntry *entry = Style_FontSize(&reader, &family, &spec, &thousandths);
        EXPECT_EQ(c.size, spec.size) << c.block;
        EXPECT_EQ(c.thousandths, thousandths) << c.block;
        EXPECT_EQ(FONT_SPEC_KIND, spec.kind);
        EXPECT_EQ(c.style, spec.style) << c.block;
        EXPECT_EQ(c.variant, spec.variant) << c.block;
        EXPECT_EQ(c.weight, spec.weight) << c.block;
        EXPECT_EQ(c.family, entry != nullptr) << c.block;
        if (c.family) {
            EXPECT_EQ(std::string("Arial"), std::string(Atom_Text(family), Atom_Length(family)));
        } else {
            EXPECT_EQ(nullptr, family);  // the defaults' family: none
        }
    }
}

// ---- typed getters ------------------------------------------------------------

class GetterTest : public ComputedTest {
protected:
    // The reader looks at the computed list of a record that the layout owns, so it stays usable
    // after the return. Each call adds a new root, and earlier readers are not disturbed.
    StyleReader Over(const std::string &block)
    {
        StyleLayoutRecord *r = Root(block);
        StyleReader reader;
        Style_OpenContext(&reader, &r->computed, &view_.store);
        return reader;
    }
    static std::string Text(const StyleValue &v)
    {
        return std::to_string(v.keyword) + " " + std::to_string(v.value) + " " + std::to_string(v.unit);
    }
};

TEST_F(GetterTest, EveryGetterFallsBackOnAnEmptyList)
{
    StyleReader r;
    // A null list is read as an empty one, so what follows comes from the defaults or from the
    // getter's arguments.
    Style_OpenContext(&r, nullptr, &view_.store);
    const StyleDefaults &d = StyleDefaults_BuiltIn;
    StyleValue v;
    EXPECT_EQ(0, Style_GetKeyword(&r, STYLE_ID_DISPLAY, &v));
    EXPECT_EQ(0, Style_GetValue(&r, STYLE_ID_WIDTH, &v));
    EXPECT_EQ(CSS_KW_AUTO, v.keyword);
    // The outputs here and below start with values other than the expected ones, to prove that the
    // getters write them even when nothing is found.
    int32_t keyword = -1;
    uint32_t color = 1;
    EXPECT_EQ(0, Style_GetColor(&r, STYLE_ID_COLOR, &keyword, &color));
    EXPECT_EQ(0u, color);
    EXPECT_EQ(d.color, Style_Color(&r));
    EXPECT_EQ(d.background_color, Style_BackgroundColor(&r));
    for (int32_t axis : {0, 1}) {
        Style_BackgroundPosition(&r, axis, &v);
        EXPECT_EQ(0, v.value);
        EXPECT_EQ(STYLE_UNIT_PERCENT, v.unit & STYLE_KIND_MASK);
    }
    int32_t pixels = -1, factor = 0, divisor = 0;
    // The result tells which outputs count: 1 for pixels, 2 for a factor and its divisor. The
    // second argument is a height in pixels for a list without one, and -1 means there is none to
    // offer.
    EXPECT_EQ(1, Style_LineHeight(&r, 17, &pixels, &factor, &divisor));
    EXPECT_EQ(17, pixels);
    EXPECT_EQ(2, Style_LineHeight(&r, -1, &pixels, &factor, &divisor));
    EXPECT_EQ(d.line_height[0], factor);
    EXPECT_EQ(d.line_height[1], divisor);
    Style_VerticalAlign(&r, &v);
    EXPECT_EQ((int32_t)d.vertical_align, v.keyword);
    EXPECT_EQ(CSS_KW_NO_KEYWORD, Style_VerticalAlignClass(&r));
    Style_Width(&r, &v);
    // -1 stands for auto in widths and heights; a maximum width that is not set is the largest
    // integer, so comparing against it needs no special case.
    EXPECT_EQ(-1, v.value);
    Style_Height(&r, &v);
    EXPECT_EQ(-1, v.value);
    Style_MaxWidth(&r, &v);
    EXPECT_EQ(0x7fffffff, v.value);
    EXPECT_EQ(STYLE_UNIT_PX, v.unit);
    Style_HorizontalOffset(&r, &v);
    EXPECT_EQ(0, v.value);
    Style_VerticalOffset(&r, &v);
    EXPECT_EQ(0, v.value);
    uint32_t colors[4];
    Style_BorderColors(&r, colors);
    for (uint32_t c : colors)
        EXPECT_EQ(d.color, c);
    int32_t styles[4], widths[4];
    Style_BorderStyles(&r, styles);
    for (int32_t s : styles)
        EXPECT_EQ((int32_t)d.border_style, s);
    Style_BorderWidths(&r, 512, widths);
    for (int32_t w : widths)
        EXPECT_EQ(0, w);  // the default style is none
    Style_BorderWidthsForFrame(&r, 0, widths, styles);
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(0, widths[i]);
        EXPECT_EQ((int32_t)d.border_style, styles[i]);
    }
    // The colour passed in is the fallback, with no keyword beside it.
    Style_OutlineColor(&r, 0x123456, &keyword, &color);
    EXPECT_EQ(CSS_KW_NO_KEYWORD, keyword);
    EXPECT_EQ(0x123456u, color);
    EXPECT_EQ(8, Style_OutlineWidth(&r, 512));  // medium 4 at 200 percent
    int32_t h = -1, vv = -1;
    EXPECT_EQ((int32_t)d.border_collapse, Style_BorderSpacing(&r, &h, &vv));
    EXPECT_EQ(0, h);
    EXPECT_EQ(0, vv);
    Style_TextIndent(&r, &v);
    EXPECT_EQ(0, v.value);
    EXPECT_EQ(STYLE_UNIT_PX, v.unit);
    int32_t edges[4] = {1, 1, 1, 1};
    Style_GetEdgeGroup(&r, edges, STYLE_ID_MARGIN_TOP);
    for (int32_t e : edges)
        EXPECT_EQ(0, e);
    StyleOffsets offsets;
    Style_GetOffsets(&r, &offsets, 100, 100);
    EXPECT_EQ(0, offsets.horizontal.value);
    EXPECT_EQ(0, offsets.vertical.value);

    // Another frame's defaults and the border-colour option.
    StyleDefaults mine = d;
    // The getters look up the defaults through the store at each call, so the open reader sees the
    // change at once.
    mine.color = 0x111111;
    mine.border_color = 0x222222;
    mine.border_style = CSS_KW_SOLID;
    view_.store.defaults = &mine;
    EXPECT_EQ(0x111111u, Style_Color(&r));
    Style_BorderColors(&r, colors);
    // Until the option below is set, borders take the foreground colour and the defaults' border
    // colour is ignored.
    EXPECT_EQ(0x111111u, colors[0]);
    view_.store.options |= STYLE_STORE_BORDER_DEFAULTS;
    Style_BorderColors(&r, colors);
    EXPECT_EQ(0x222222u, colors[3]);
    Style_BorderWidths(&r, 512, widths);
    // With solid as the default style the width no longer drops to zero, and the zoom of 512
    // applies to it.
    EXPECT_EQ(8, widths[0]);
    // The changed defaults are a local variable, so the store must stop pointing at them before
    // the test returns.
    view_.store.defaults = &StyleDefaults_BuiltIn;
}

TEST_F(GetterTest, GettersReadTheList)
{
    StyleValue v;
    StyleReader r = Over("color: red; background-color: ButtonFace; border-top-color: #010203; "
                         "border-left-style: solid; border-left-width: 3px; border-top-style: hidden; "
                         "border-top-width: 5px; width: 50%; height: auto; max-width: none; right: 10px; "
                         "top: auto; bottom: 20%; vertical-align: text-top; line-height: 1.5; "
                         "outline-color: invert; border-collapse: collapse; border-spacing: 4px; "
                         "text-indent: 2em; margin: 1px 10% 3px auto; background-position: 10px 50%");
    EXPECT_EQ(0xff0000u, Style_Color(&r));
    const CssColorRow *face = (const CssColorRow *)Css_FindName(CSS_TABLE_SYSTEM_COLOR, "ButtonFace", 10);
    EXPECT_EQ(face->rgb, Style_BackgroundColor(&r));
    uint32_t host[CSS_SYSTEM_COLOR_ROWS] = {};
    // The host's table is indexed by the colour's id and goes before the built-in row. It is local
    // as well, so the pointer is cleared after the check.
    host[face->key.id] = 0x445566;
    view_.store.system_colors = host;
    EXPECT_EQ(0x445566u, Style_BackgroundColor(&r));
    view_.store.system_colors = nullptr;
    EXPECT_EQ(CSS_KW_BASELINE, Style_VerticalAlignClass(&r));
    int32_t pixels = -1, factor = 0, divisor = 0;
    // The list's own factor wins over the 20 pixels offered: 1.5 is 1500 over 1000.
    EXPECT_EQ(2, Style_LineHeight(&r, 20, &pixels, &factor, &divisor));
    EXPECT_EQ(1500, factor);
    EXPECT_EQ(1000, divisor);
    Style_Width(&r, &v);
    EXPECT_EQ(50000, v.value);
    EXPECT_EQ(STYLE_UNIT_PERCENT | STYLE_PART_FIXED, v.unit);
    Style_Height(&r, &v);
    EXPECT_EQ(-1, v.value);
    Style_MaxWidth(&r, &v);
    EXPECT_EQ(0x7fffffff, v.value);
    Style_HorizontalOffset(&r, &v);
    // With no left offset, right counts with its sign turned, since 10px from the right moves the
    // box left. Likewise a top of auto yields to bottom.
    EXPECT_EQ(-10, v.value);
    Style_VerticalOffset(&r, &v);
    EXPECT_EQ(-20000, v.value);
    StyleOffsets offsets;
    Style_GetOffsets(&r, &offsets, 300, 200);
    EXPECT_EQ(-10, offsets.horizontal.value);
    // 20% of the height 200 is 40, again negative because it comes from bottom.
    EXPECT_EQ(-40, offsets.vertical.value);
    Style_GetOffsets(&r, &offsets, 300, -1);
    EXPECT_EQ(-20000, offsets.vertical.value);  // no base: the percentage stays
    uint32_t colors[4];
    Style_BorderColors(&r, colors);
    EXPECT_EQ(0x010203u, colors[0]);
    EXPECT_EQ(0xff0000u, colors[1]);  // the foreground colour
    int32_t widths[4], styles[4];
    Style_BorderWidths(&r, 256, widths);
    EXPECT_EQ(0, widths[0]);  // hidden
    EXPECT_EQ(0, widths[1]);  // none by default
    EXPECT_EQ(3, widths[3]);
    // A side gets a frame only when all the bits of its mask are set. The three values make 46,
    // and 46 & 20 is 4, so the side with mask 20 has none. A style in the list goes before the
    // frame, as on the first and last sides.
    Style_BorderWidthsForFrame(&r, 10 | 34 | 4, widths, styles);
    EXPECT_EQ(0, widths[0]);                 // the list's hidden overrides the frame
    EXPECT_EQ(CSS_KW_HIDDEN, styles[0]);
    EXPECT_EQ(CSS_KW_NONE, styles[1]);       // 20 not named whole
    EXPECT_EQ(1, widths[2]);
    EXPECT_EQ(CSS_KW_INSET, styles[2]);
    EXPECT_EQ(3, widths[3]);
    EXPECT_EQ(CSS_KW_SOLID, styles[3]);
    int32_t keyword;
    uint32_t color;
    Style_OutlineColor(&r, 0xabcdef, &keyword, &color);
    EXPECT_EQ(CSS_KW_INVERT, keyword);
    // Inverting has no colour of its own, so the keyword is returned together with the fallback
    // colour.
    EXPECT_EQ(0xabcdefu, color);
    int32_t h = -1, vv = -1;
    EXPECT_EQ(CSS_KW_COLLAPSE, Style_BorderSpacing(&r, &h, &vv));
    // Collapsed borders have no spacing, whatever the list says: its 4px is ignored.
    EXPECT_EQ(0, h);
    Style_TextIndent(&r, &v);
    EXPECT_EQ(32, v.value);
    int32_t edges[4];
    Style_GetEdgeGroup(&r, edges, STYLE_ID_MARGIN_TOP);
    // Without a base, percentages and auto both read as 0. The call below has one and turns 10% of
    // 200 into 20, while auto stays 0.
    EXPECT_EQ((std::vector<int32_t>{1, 0, 3, 0}), std::vector<int32_t>(edges, edges + 4));
    Style_GetEdgeGroupResolved(&r, edges, 200, STYLE_ID_MARGIN_TOP);
    EXPECT_EQ((std::vector<int32_t>{1, 20, 3, 0}), std::vector<int32_t>(edges, edges + 4));
    Style_BackgroundPosition(&r, 0, &v);
    EXPECT_EQ("207 10 0", Text(v));
    Style_BackgroundPosition(&r, 1, &v);
    EXPECT_EQ(50000, v.value);
    EXPECT_EQ(1, Style_GetKeyword(&r, STYLE_ID_VERTICAL_ALIGN, &v));
    EXPECT_EQ(CSS_KW_TEXT_TOP, v.keyword);

    // The opposite cases: separate borders use their spacing, left wins over right when both are
    // set, and a vertical alignment given as a length has no class.
    StyleReader s = Over("border-collapse: separate; border-spacing: 2px 3px; left: 5px; right: 7px; "
                         "vertical-align: 3px; outline-color: blue; line-height: 12px");
    EXPECT_EQ(CSS_KW_SEPARATE, Style_BorderSpacing(&s, &h, &vv));
    EXPECT_EQ(2, h);
    EXPECT_EQ(3, vv);
    Style_HorizontalOffset(&s, &v);
    EXPECT_EQ(5, v.value);
    EXPECT_EQ(CSS_KW_NO_KEYWORD, Style_VerticalAlignClass(&s));
    Style_VerticalAlign(&s, &v);
    EXPECT_EQ("207 3 0", Text(v));
    Style_OutlineColor(&s, 0xabcdef, &keyword, &color);
    EXPECT_EQ(0x0000ffu, color);
    // A length gives pixels directly, even though no fallback was offered.
    EXPECT_EQ(1, Style_LineHeight(&s, -1, &pixels, &factor, &divisor));
    EXPECT_EQ(12, pixels);
    StyleReader t = Over("vertical-align: middle");
    EXPECT_EQ(CSS_KW_MIDDLE, Style_VerticalAlignClass(&t));
    // Any other keyword gives the defaults' class.
    StylePropertyList *list = nullptr;
    // The list is built by hand to hold a keyword that none of the alignments above use.
    StyleBuilder b;
    ASSERT_EQ(1, StyleBuilder_Begin(&b, &view_.store, &list, nullptr, STYLE_ORIGIN_NODE));
    ASSERT_NE(nullptr, Style_Set(&b, STYLE_ID_VERTICAL_ALIGN, STYLE_TYPE_INTEGER, 0, CSS_KW_AUTO));
    ASSERT_EQ(1, StyleBuilder_Commit(&b));
    StyleReader u;
    Style_OpenContext(&u, &list, &view_.store);
    EXPECT_EQ((int32_t)StyleDefaults_BuiltIn.vertical_align_class, Style_VerticalAlignClass(&u));
    // No record owns this list, so it is released here, while the store still exists.
    StyleRef_Release(&list, &view_.store);
}

// A percentage resolved against a base is a length again: the largest
// percentage of the largest base stays within the length bounds, and so
// does what the geometry helpers resolve.
TEST_F(GetterTest, ResolvedPercentagesStayWithinTheLengthBounds)
{
    StyleReader r = Over("margin: 2147483647% -2147483647% 50% 1px; left: 2147483647%; top: -2147483647%");
    int32_t edges[4];
    // The percentages are already bounded to 16777216 thousandths, but multiplied by this base
    // they need far more than 32 bits. Even 50% of it is past the length bound, while the 1px edge
    // is not touched.
    Style_GetEdgeGroupResolved(&r, edges, INT32_MAX, STYLE_ID_MARGIN_TOP);
    EXPECT_EQ((std::vector<int32_t>{STYLE_MAX_LENGTH, -STYLE_MAX_LENGTH, STYLE_MAX_LENGTH, 1}),
              std::vector<int32_t>(edges, edges + 4));
    Style_GetEdgeGroupResolved(&r, edges, 200, STYLE_ID_MARGIN_TOP);
    EXPECT_EQ(100, edges[2]);
    StyleOffsets offsets;
    Style_GetOffsets(&r, &offsets, STYLE_MAX_LENGTH, STYLE_MAX_LENGTH);
    EXPECT_EQ(STYLE_MAX_LENGTH, offsets.horizontal.value);
    EXPECT_EQ(-STYLE_MAX_LENGTH, offsets.vertical.value);
    // Written directly as keyword, value and unit, to call the helper without a list: the largest
    // percentage, in thousandths.
    const StyleValue huge = {CSS_KW_NO_KEYWORD, STYLE_MAX_PERCENT, STYLE_UNIT_PERCENT | STYLE_PART_FIXED};
    EXPECT_EQ(STYLE_MAX_LENGTH, Geometry_Pixels(&huge, INT32_MAX));
    EXPECT_EQ(-STYLE_MAX_LENGTH, Geometry_Percent(-STYLE_MAX_PERCENT, STYLE_MAX_LENGTH));
    // 150000 thousandths is 150%, and 150% of 200 is 300.
    EXPECT_EQ(300, Geometry_Percent(150000, 200));   // ordinary percentages are as they were
}

}  // namespace
