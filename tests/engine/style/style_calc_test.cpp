// style_calc_test.cpp: the style calculations per box kind, run through
// the dispatch by record code against the layout stand-in: shared records,
// text colours and decoration lines, outlines, list markers, replaced
// content and what it is told, background binding and its failure.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/style/layout_style.h"
#include "support/layout_stand_in.h"
#include "support/test_host.h"

namespace {

class StyleCalcTest : public EngineTest {
protected:
    // The root is calculated before any child exists, because children depend on what it came to:
    // its effective background and its width of 500, to which their percentages refer. A fatal
    // failure here makes gtest skip the test body, so tests use root_ without checking it.
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(LayoutStandIn_Init(&s_));
        root_ = LayoutStandIn_Add(&s_, nullptr, CODE_ROOT, "");
        ASSERT_EQ(1, StyleCalc_Run(&s_.view, root_));
    }
    void TearDown() override
    {
        LayoutStandIn_Free(&s_);
        EngineTest::TearDown();
    }
    // A record under parent, its style calculated.
    LayoutRecord *Run(LayoutRecord *parent, int32_t code, const std::string &block)
    {
        LayoutRecord *r = LayoutStandIn_Add(&s_, parent, code, block);
        // A fatal ASSERT returns without a value, so it compiles only in functions returning void.
        // This one returns the record, hence EXPECT: a failed run is reported with its style text
        // and the test goes on.
        EXPECT_EQ(1, StyleCalc_Run(&s_.view, r)) << block;
        return r;
    }
    void Rerun(LayoutRecord *r, const std::string &block)
    {
        // The record and its box stay the same and only the declared style changes. The second run
        // therefore meets the shared records, images and flags left by the first, which is what
        // the release and reset checks need.
        LayoutStandIn_Declare(&s_, r, block);
        EXPECT_EQ(1, StyleCalc_Run(&s_.view, r)) << block;
    }
    // Puts a colour straight into the record's declared list through a builder, without going
    // through style text. It has to be called between adding the record and running it, since the
    // calculation reads the declared list.
    void SetColor(LayoutRecord *r, int32_t id, uint32_t color)
    {
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &s_.page.store, &r->style.declared, nullptr, STYLE_ORIGIN_LEVEL2));
        StyleEntry *e = Style_Set(&b, id, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL, CSS_KW_NO_KEYWORD);
        ASSERT_NE(nullptr, e);
        // Style_Set only makes the entry as a literal colour without a keyword; the value itself
        // is filled in here and has to be there before the commit.
        e->color = color;
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
    }
    const ComputedRecord *Rec(const LayoutBox *box, uint32_t kind)
    {
        // The kind selects both the slot in the box and the way the record is looked up, so the
        // caller must read the member belonging to that same kind, such as inline_format for
        // COMPUTED_INLINE.
        return ComputedRecord_Get(&s_.view, box->records[kind], kind);
    }
    // Tests hold bare pointers to records, boxes and image uses that come from here. They never
    // free them; LayoutStandIn_Free in TearDown ends their life.
    LayoutStandIn s_;
    LayoutRecord *root_ = nullptr;
};

TEST_F(StyleCalcTest, EqualGeometrySharesOneRecord)
{
    // The indent sets these two blocks apart from the root, so the record they share has exactly
    // two users and the count can be checked as a plain number.
    LayoutRecord *a = Run(root_, CODE_BLOCK, "text-indent: 5px");
    LayoutRecord *b = Run(root_, CODE_BLOCK, "text-indent: 5px");
    ComputedRecord *shared = a->box->records[COMPUTED_BLOCK_GEOMETRY];
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(shared, b->box->records[COMPUTED_BLOCK_GEOMETRY]);
    EXPECT_EQ(2u, shared->count);
    EXPECT_EQ(5, shared->block.text_indent);
    // Unchanged style: the same record, the same count.
    ASSERT_EQ(1, StyleCalc_Run(&s_.view, a));
    EXPECT_EQ(shared, a->box->records[COMPUTED_BLOCK_GEOMETRY]);
    // A run that took the record again without giving up its earlier hold would leave 3 here.
    EXPECT_EQ(2u, shared->count);
    // Another indent: a record of its own.
    Rerun(b, "text-indent: 9px");
    ASSERT_NE(nullptr, b->box->records[COMPUTED_BLOCK_GEOMETRY]);
    EXPECT_NE(shared, b->box->records[COMPUTED_BLOCK_GEOMETRY]);
    EXPECT_EQ(9, b->box->records[COMPUTED_BLOCK_GEOMETRY]->block.text_indent);
    // Leaving the shared record lowers its count from 2 to 1; a still uses it, so its contents
    // must not have been changed in place to 9.
    EXPECT_EQ(1u, shared->count);
}

TEST_F(StyleCalcTest, ATextRunWithDefaultStyleHoldsNoRecord)
{
    // This first run is there for its results: it shows what an empty inline style computes to
    // before the defaults are replaced by exactly those values.
    LayoutRecord *first = Run(root_, CODE_INLINE, "");
    ASSERT_NE(nullptr, first->box->records[COMPUTED_INLINE]);
    ASSERT_NE(nullptr, first->box->records[COMPUTED_INLINE_DECORATION]);
    // The layout context's defaults become what such a run computes.
    for (uint32_t kind : {COMPUTED_INLINE, COMPUTED_INLINE_DECORATION}) {
        ComputedRecord d = *first->box->records[kind];
        // The link, count and hash belong to the shared storage of a record and not to its style,
        // so the copy that serves as a default must not carry them over.
        d.link = nullptr;
        d.count = d.hash = 0;
        s_.context.defaults[kind] = d;
    }
    // The same empty style on a new box now computes to the defaults just stored, so both slots
    // stay null and no shared record is taken.
    LayoutRecord *run = Run(root_, CODE_INLINE, "");
    EXPECT_EQ(nullptr, run->box->records[COMPUTED_INLINE]);
    EXPECT_EQ(nullptr, run->box->records[COMPUTED_INLINE_DECORATION]);
    // A box that held records keeps shared ones.
    ASSERT_EQ(1, StyleCalc_Run(&s_.view, first));
    EXPECT_NE(nullptr, first->box->records[COMPUTED_INLINE]);
    EXPECT_NE(nullptr, first->box->records[COMPUTED_INLINE_DECORATION]);
}

TEST_F(StyleCalcTest, DecorationLinesOfASpanInAParagraph)
{
    const uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00;
    LayoutRecord *p = Run(root_, CODE_BLOCK, "text-decoration: underline overline; color: #ff0000");
    // The mask keeps the three low bits of the decoration word; underline and overline together
    // make 3.
    EXPECT_EQ(3u, p->box->decoration & 7);
    EXPECT_EQ(kRed, p->box->line0_color);
    EXPECT_EQ(kRed, Rec(p->box, COMPUTED_INLINE_DECORATION)->inline_decoration.line_colors[0]);
    const struct {
        const char *style;
        bool decoration_color;
        // The underline's colour is line0 and sits in the box itself. The overline and the
        // line-through are line1 and line2, from line_colors[0] and [1] of the computed record. In
        // the last case the underline comes from the paragraph and turns green, while overline and
        // line-through are declared by the span and take its blue.
        uint32_t line0, line1, line2;
    } cases[] = {
        // Its own line in its own colour; the overline taken over in the paragraph's.
        {"text-decoration: underline; color: #0000ff", false, kBlue, kRed, STYLE_TRANSPARENT},
        // Taken over in the paragraph's colour.
        {"color: #0000ff", false, kRed, kRed, STYLE_TRANSPARENT},
        // Taken over in the decoration colour; its own in its own colour.
        {"color: #0000ff", true, kGreen, kGreen, STYLE_TRANSPARENT},
        {"color: #0000ff; text-decoration: line-through overline", true, kGreen, kBlue, kBlue},
    };
    for (const auto &c : cases) {
        // The record is added and run in two steps, not through Run, because the decoration colour
        // has to be declared in between.
        LayoutRecord *span = LayoutStandIn_Add(&s_, p, CODE_INLINE, c.style);
        if (c.decoration_color)
            SetColor(span, STYLE_ID_DECORATION_COLOR, kGreen);
        ASSERT_EQ(1, StyleCalc_Run(&s_.view, span));
        const InlineDecoration &d = Rec(span->box, COMPUTED_INLINE_DECORATION)->inline_decoration;
        EXPECT_EQ(c.line0, span->box->line0_color) << c.style;
        EXPECT_EQ(c.line1, d.line_colors[0]) << c.style;
        EXPECT_EQ(c.line2, d.line_colors[1]) << c.style;
        // Whatever the span declares itself, it ends up with at least one of the two lines of the
        // paragraph, so one of the two lowest bits is set in each case.
        EXPECT_NE(0u, span->box->decoration & 3) << c.style;
    }
    // A float does not take the paragraph's lines over; a table does.
    LayoutRecord *text_of_float = LayoutStandIn_Add(&s_, p, CODE_FLOAT, "float: left");
    EXPECT_EQ(1, StyleCalc_Run(&s_.view, text_of_float));
    // The whole word is compared here, without a mask: the float declares no line of its own and
    // must not show any bit from p.
    EXPECT_EQ(0u, text_of_float->box->decoration);
}

TEST_F(StyleCalcTest, EffectiveBackgroundComesFromTheNearestColour)
{
    // Three nested boxes, of which only the outer and the inner declare a background. The span
    // between them has just a text colour, so it must pass on 0x123456 from the block, and the
    // inner one must override that with 0x654321.
    LayoutRecord *block = Run(root_, CODE_BLOCK, "background-color: #123456");
    LayoutRecord *span = Run(block, CODE_INLINE, "color: red");
    LayoutRecord *inner = Run(span, CODE_INLINE, "background-color: #654321");
    // No colour is declared on the root or above it, so the search ends at white.
    EXPECT_EQ(0xffffffu, Rec(root_->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    EXPECT_EQ(0x123456u, Rec(block->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    EXPECT_EQ(0x123456u, Rec(span->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    EXPECT_EQ(0x654321u, Rec(inner->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    // A colour of the box's own is stored twice: as its background and as the effective one.
    EXPECT_EQ(0x654321u, Rec(inner->box, COMPUTED_INLINE_DECORATION)->inline_decoration.background.color);
}

TEST_F(StyleCalcTest, OutlineStyleAutoIsStoredAsSolid)
{
    const struct {
        int32_t code;
        const char *style;
        // The expected style and width differ from the declared ones in two ways: auto turns into
        // solid, and a style of none brings the width down to 0 although 3px is declared.
        uint32_t outline_style;
        int32_t width;
    } cases[] = {
        {CODE_BLOCK, "outline-style: auto; outline-width: 3px", CSS_KW_SOLID, 3},
        {CODE_BLOCK, "outline-style: dotted; outline-width: 3px; outline-offset: 2px", CSS_KW_DOTTED, 3},
        {CODE_BLOCK, "outline-style: none; outline-width: 3px", CSS_KW_NONE, 0},
        {CODE_INLINE, "outline-style: auto; outline-width: 2px", CSS_KW_SOLID, 2},
    };
    for (const auto &c : cases) {
        LayoutRecord *r = Run(root_, c.code, c.style);
        // Blocks keep the outline in their block decoration record, inline boxes in the inline
        // decoration record. Both branches name objects of one type, so the reference binds to the
        // record itself.
        const ComputedOutline &o = c.code == CODE_BLOCK
                                       ? Rec(r->box, COMPUTED_BLOCK_DECORATION)->block_decoration.outline
                                       : Rec(r->box, COMPUTED_INLINE_DECORATION)->inline_decoration.outline;
        EXPECT_EQ(c.outline_style, o.style) << c.style;
        EXPECT_EQ(c.width, o.width) << c.style;
    }
}

// Where an inline item's baseline lies below its line's base: its
// baseline shift, its half leading and its ascent.
int32_t Baseline(const InlineFormat &k)
{
    // For text the three parts cancel out. With ascent 16, descent 4 and line height 24 the shift
    // is -18, the half leading 2 and the ascent 16, which gives 0. The division drops fractions
    // toward zero, also for a negative leading, so it has to match the one used in the
    // calculation.
    return k.baseline_shift + (k.line_height - k.ascent - k.descent) / 2 + k.ascent;
}

TEST_F(StyleCalcTest, ListMarkers)
{
    // The image's height of 14 is what its marker gets as ascent, and its width of 11 becomes the
    // marker's width.
    s_.image_sizes["disc.png"] = {11, 14};
    const struct {
        const char *style;
        // A marker without an image measures 7 by 9 whatever the font size or line height. Type
        // none clears the flags yet leaves the marker and its size in place, while an image makes
        // the marker visible even when the type is none.
        uint32_t flags;
        int32_t width, ascent;
        const char *image;
    } cases[] = {
        {"display: list-item", MARKER_VISIBLE, 7, 9, ""},
        {"display: list-item; list-style-position: inside", MARKER_VISIBLE | MARKER_INSIDE, 7, 9, ""},
        {"display: list-item; list-style-type: none", 0, 7, 9, ""},
        {"display: list-item; line-height: 40px", MARKER_VISIBLE, 7, 9, ""},
        {"display: list-item; font-size: 30px; line-height: 33px", MARKER_VISIBLE, 7, 9, ""},
        {"display: list-item; list-style-image: url(disc.png)", MARKER_VISIBLE | MARKER_IMAGE, 11, 14, "disc.png"},
        {"display: list-item; list-style-type: none; list-style-position: inside; list-style-image: url(disc.png)",
         MARKER_VISIBLE | MARKER_IMAGE | MARKER_INSIDE, 11, 14, "disc.png"},
    };
    for (const auto &c : cases) {
        LayoutRecord *li = Run(root_, CODE_BLOCK, c.style);
        LayoutListMarker *m = li->box->marker;
        // Without a marker the checks below would read through null, so this one is fatal, also
        // for list-style-type none.
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.flags, m->flags) << c.style;
        EXPECT_EQ(c.width, m->width) << c.style;
        EXPECT_EQ(c.ascent, m->ascent) << c.style;
        EXPECT_EQ(std::string(c.image), m->image ? m->image->url : "") << c.style;
        // The marker's line holds the larger ascent and descent.
        const InlineFormat &text = Rec(li->box, COMPUTED_INLINE)->inline_format;
        const InlineFormat &f = ComputedRecord_Get(&s_.view, m->format, COMPUTED_INLINE)->inline_format;
        // A marker taller than the text raises the ascent of the marker's line, and a smaller one
        // leaves it at the text's. The line height must then still have room for ascent and
        // descent.
        EXPECT_EQ(std::max(text.ascent, c.ascent), f.ascent) << c.style;
        EXPECT_GE(f.line_height, f.ascent + f.descent);
        // ... and stands on the text's baseline: an item's baseline lies its
        // baseline shift, half leading and ascent below the line's base.
        EXPECT_EQ(Baseline(text), Baseline(f)) << c.style;
    }
    // A font whose ascent and descent add up to more than its size (as
    // real fonts' do) keeps the marker on the text's baseline too.
    const char *tall = "display: list-item; font-size: 30px; line-height: 33px";
    // The run makes sure that a font of size 30 is in the cache, because the loop below can only
    // change fonts that are already there.
    LayoutRecord *item = Run(root_, CODE_BLOCK, tall);
    for (StyleFont &font : s_.computation.fonts.cache)
        if (font.size == 30) {
            // Ascent and descent now add up to 36, more than the line height of 33. The leading is
            // -3 and its half is cut to -1, so this item also covers the rounding of a negative
            // leading.
            font.ascent = 27;
            font.descent = 9;
        }
    Rerun(item, tall);
    const InlineFormat &text = Rec(item->box, COMPUTED_INLINE)->inline_format;
    // Proves that the rerun worked with the changed font. If it still used the old ascent, the
    // baseline check below would not cover the case it is meant for.
    ASSERT_EQ(27, text.ascent);
    EXPECT_EQ(Baseline(text),
              Baseline(ComputedRecord_Get(&s_.view, item->box->marker->format, COMPUTED_INLINE)->inline_format));
    // A changed image releases the old one.
    LayoutRecord *li = Run(root_, CODE_BLOCK, "display: list-item; list-style-image: url(a.png)");
    StyleImageUse *a = li->box->marker->image;
    ASSERT_NE(nullptr, a);
    Rerun(li, "display: list-item; list-style-image: url(b.png)");
    EXPECT_TRUE(a->released);
    StyleImageUse *b = li->box->marker->image;
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("b.png", b->url);
    // With no image declared the marker falls back to the plain kind: the use is released, the
    // pointer is cleared and MARKER_IMAGE goes from the flags.
    Rerun(li, "display: list-item");
    EXPECT_TRUE(b->released);
    EXPECT_EQ(nullptr, li->box->marker->image);
    EXPECT_EQ(MARKER_VISIBLE, li->box->marker->flags);
}

TEST_F(StyleCalcTest, BackgroundImagesAreBoundPerBox)
{
    LayoutRecord *block = Run(root_, CODE_BLOCK, "background-image: url(bg.png); background-attachment: fixed");
    ASSERT_EQ(1u, s_.bindings.size());
    EXPECT_EQ("bg.png", s_.bindings[0].url);
    // The box is the key of the binding, which is how a later run on the same box finds the image
    // it has to give up.
    EXPECT_EQ(block->box, s_.bindings[0].key);
    EXPECT_EQ((uint32_t)CSS_KW_FIXED, s_.bindings[0].attachment);
    const BlockDecoration &d = Rec(block->box, COMPUTED_BLOCK_DECORATION)->block_decoration;
    // The computed record holds the same use that the binding handed out, and the attachment is
    // told to the binding as well as kept in the record.
    EXPECT_EQ(s_.bindings[0].use, d.background.image);
    EXPECT_EQ((uint32_t)CSS_KW_FIXED, d.background.attachment);
    EXPECT_TRUE(block->box->flags & BOX_BACKGROUND_IMAGE);
    // "none" releases it.
    Rerun(block, "background-image: none");
    EXPECT_TRUE(s_.bindings[0].use->released);
    EXPECT_EQ(nullptr, Rec(block->box, COMPUTED_BLOCK_DECORATION)->block_decoration.background.image);
    // The flag has to go together with the image pointer, or the box would still claim a
    // background image that it no longer holds.
    EXPECT_FALSE(block->box->flags & BOX_BACKGROUND_IMAGE);
}

TEST_F(StyleCalcTest, ABackgroundBindingWithoutMemoryFailsTheCalculation)
{
    // With a budget of 0 no image use can be made, so each style below that asks for one has to
    // fail.
    s_.image_budget = 0;
    const struct {
        int32_t code;
        const char *style;
    } cases[] = {
        {CODE_BLOCK, "background-image: url(x.png)"},
        {CODE_INLINE, "background-image: url(x.png)"},
        {CODE_IMAGE, "background-image: url(x.png)"},
        {CODE_ROOT, "background-image: url(x.png)"},
        {CODE_BLOCK, "display: list-item; list-style-image: url(m.png)"},
    };
    for (const auto &c : cases) {
        // Run would report a result of 0 as a failure, so the steps are done by hand. A root
        // record takes no parent, which the code of the case decides.
        LayoutRecord *r = LayoutStandIn_Add(&s_, c.code == CODE_ROOT ? nullptr : root_, c.code, c.style);
        EXPECT_EQ(0, StyleCalc_Run(&s_.view, r)) << c.code;
    }
    // With the budget back the same style is bound.
    s_.image_budget = -1;
    Run(root_, CODE_BLOCK, "background-image: url(x.png)");
    EXPECT_EQ(1u, s_.bindings.size());
}

TEST_F(StyleCalcTest, AFormControlIsAskedAndToldItsSize)
{
    const struct {
        const char *style;
        int32_t answer_width;
        // Each expected call is a code with its arguments. Code 17 asks for the size when it has
        // no arguments and sets it when it has two; 22 carries the overflow keyword and 18 the
        // text alignment.
        std::vector<std::pair<int32_t, std::vector<int32_t>>> calls;
        // In the first case the widget has 100 by 20 and the style wants 150 by 30, so the size is
        // set and asked for once more. That last answer decides: a widget that says 140 gets a
        // used width of 140, while the height stays 30.
        int32_t used_width, used_height;
    } cases[] = {
        {"width: 150px; height: 30px; overflow: hidden; text-align: center", -1,
         {{17, {}}, {17, {}}, {17, {150, 30}}, {17, {}}, {22, {CSS_KW_HIDDEN, 0}}, {18, {CSS_KW_CENTER, 0}}},
         150, 30},
        // A widget that keeps a width of its own: that width counts.
        {"width: 150px; height: 30px", 140,
         {{17, {}}, {17, {}}, {17, {150, 30}}, {17, {}}, {22, {CSS_KW_VISIBLE, 0}}, {18, {CSS_KW_LEFT, 0}}},
         140, 30},
        // The size it has already: nothing to set.
        {"", -1, {{17, {}}, {17, {}}, {22, {CSS_KW_VISIBLE, 0}}, {18, {CSS_KW_LEFT, 0}}}, 100, 20},
    };
    for (const auto &c : cases) {
        LayoutRecord *r = LayoutStandIn_Add(&s_, root_, CODE_CONTROL, c.style);
        // The widget must be attached before the run, and its 100 by 20 is what an empty style
        // ends up with. Size and style agree then, so both the setting call and the question after
        // it are left out.
        StandInWidget *w = LayoutStandIn_AddWidget(&s_, r, 100, 20);
        w->answer_width = c.answer_width;
        ASSERT_EQ(1, StyleCalc_Run(&s_.view, r));
        // Comparing whole lists fixes the number and the order of the calls, not just their
        // presence.
        EXPECT_EQ(c.calls, w->calls) << c.style;
        const InlineFormat &f = Rec(r->box, COMPUTED_INLINE)->inline_format;
        EXPECT_EQ(c.used_width, f.used_width) << c.style;
        EXPECT_EQ(c.used_height, f.used_height) << c.style;
    }
}

TEST_F(StyleCalcTest, PluginsAndFramesGetTheirSizes)
{
    LayoutRecord *plugin = LayoutStandIn_Add(&s_, root_, CODE_PLUGIN, "width: 200px");
    StandInPlugin *instance = LayoutStandIn_AddPlugin(&s_, plugin);
    ASSERT_EQ(1, StyleCalc_Run(&s_.view, plugin));
    // The missing height is filled with 150 and does not follow the width: a width of 200 gives
    // 200 by 150, not 200 by 100.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{200, 150}}), instance->sizes);
    // A frame with a height of its own keeps the default width.
    LayoutRecord *wrapped = Run(root_, CODE_FRAME_WRAPPED, "height: 40px");
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{300, 40}}), s_.frame_sizes);
    EXPECT_EQ(40, Rec(wrapped->box, COMPUTED_INLINE)->inline_format.used_height);
    // Frames take the default size, scaled by the length zoom.
    s_.computation.settings.zoom_options = STYLE_ZOOM_LENGTHS;
    // The zoom counts in 256ths, so 384 is a factor of 1.5 and the default 300 by 150 becomes 450
    // by 225.
    s_.computation.settings.length_zoom = 384;
    Run(root_, CODE_FRAME, "");
    EXPECT_EQ((std::pair<int32_t, int32_t>{450, 225}), s_.frame_sizes.back());
}

TEST_F(StyleCalcTest, ImagesInTheirOwnSize)
{
    s_.image_sizes["i.png"] = {120, 80};
    for (int own : {0, 1}) {
        s_.settings.own_size_images = own;
        LayoutRecord *r = LayoutStandIn_Add(&s_, root_, CODE_IMAGE, "width: 50%");
        s_.images.emplace_back();
        s_.images.back().url = "i.png";
        s_.images.back().width = 120;
        s_.images.back().height = 80;
        // The image with its size has to be on the box before the run, as the used size is worked
        // out from it.
        r->box->image = &s_.images.back();
        ASSERT_EQ(1, StyleCalc_Run(&s_.view, r));
        const InlineFormat &f = Rec(r->box, COMPUTED_INLINE)->inline_format;
        // The width is 50% of the root's 500, so 250. The height follows the image's ratio, 250 *
        // 80 / 120 = 166.7, and is rounded to 167. With own_size_images set the declared width has
        // no effect, and the flag for it is missing too.
        EXPECT_EQ(own ? 120 : 250, f.used_width) << own;
        EXPECT_EQ(own ? 80 : 167, f.used_height) << own;
        EXPECT_EQ(own ? 0u : (uint32_t)IMAGE_SIZE_WIDTH, r->box->image_flags);
    }
}

}  // namespace

namespace {

TEST_F(StyleCalcTest, LineHeightsAndBaselines)
{
    // The stand-in's 20-pixel font: ascent 16, descent 4, line height 24.
    const struct {
        const char *style;
        int fixed;
        // A plain number and a percentage multiply the font size: 2 * 20 = 40 and 150% of 20 = 30.
        // With fixed set, the declared 33px is passed over and the font's own 24 is used.
        int32_t line_height;
    } cases[] = {
        {"font-size: 20px", 0, 24},
        {"font-size: 20px; line-height: 2", 0, 40},
        {"font-size: 20px; line-height: 150%", 0, 30},
        {"font-size: 20px; line-height: 33px", 0, 33},
        {"font-size: 20px; line-height: 33px", 1, 24},
    };
    for (const auto &c : cases) {
        s_.settings.fixed_line_height = c.fixed;
        LayoutRecord *r = Run(root_, CODE_BLOCK, c.style);
        const InlineFormat &f = Rec(r->box, COMPUTED_INLINE)->inline_format;
        EXPECT_EQ(c.line_height, f.line_height) << c.style;
        EXPECT_EQ(16, f.ascent);
        EXPECT_EQ(4, f.descent);
        // The shift lifts the line by the ascent and half the leading. For 33px that is -16 - 13 /
        // 2 = -22, with the half cut to 6.
        EXPECT_EQ(-16 - (c.line_height - 20) / 2, f.baseline_shift) << c.style;
        EXPECT_NE(nullptr, f.font);
        EXPECT_EQ((uint32_t)CSS_KW_NORMAL, f.white_space);
    }
}

TEST_F(StyleCalcTest, BlockFlagsAndDecoration)
{
    uint32_t hook_calls = 0;
    static uint32_t *calls;
    // The hook captures nothing, so a static pointer leads it to the counter. The counter is a
    // local of this test, which is why the hook is taken out again below, before the body ends.
    calls = &hook_calls;
    s_.context.visibility = [](LayoutStyleView *, LayoutRecord *, LayoutBox *, const StyleReader *) -> uint32_t {
        ++*calls;
        return CSS_KW_HIDDEN;
    };
    LayoutRecord *r = Run(root_, CODE_BLOCK,
                          "box-sizing: border-box; overflow: hidden; clip: rect(1px, auto, 3px, 4px); "
                          "border-left: 2px solid #00ff00; background-color: #abcdef");
    EXPECT_EQ(BOX_BORDER_BOX | BOX_OVERFLOW | BOX_CLIP, r->box->flags & (BOX_BORDER_BOX | BOX_OVERFLOW | BOX_CLIP));
    const BlockDecoration &d = Rec(r->box, COMPUTED_BLOCK_DECORATION)->block_decoration;
    EXPECT_EQ(1, d.clip[SIDE_TOP]);
    // An auto edge is kept as COMPUTED_NONE, which sets it apart from an edge at 0.
    EXPECT_EQ(COMPUTED_NONE, d.clip[SIDE_RIGHT]);
    EXPECT_EQ(3, d.clip[SIDE_BOTTOM]);
    EXPECT_EQ(4, d.clip[SIDE_LEFT]);
    EXPECT_EQ((uint32_t)CSS_KW_HIDDEN, d.overflow);
    // The style declares no visibility, so hidden can only have come from the hook.
    EXPECT_EQ((uint32_t)CSS_KW_HIDDEN, d.visibility);
    EXPECT_EQ(0x00ff00u, d.border_colors[SIDE_LEFT]);
    EXPECT_EQ((uint32_t)CSS_KW_SOLID, d.border_styles[SIDE_LEFT]);
    EXPECT_EQ(0xabcdefu, d.background.color);
    EXPECT_EQ(2, Rec(r->box, COMPUTED_BLOCK_GEOMETRY)->block.borders[SIDE_LEFT]);
    EXPECT_EQ(0, Rec(r->box, COMPUTED_BLOCK_GEOMETRY)->block.borders[SIDE_TOP]);
    EXPECT_GT(hook_calls, 0u);
    // Back to plain style the flags go.
    s_.context.visibility = nullptr;
    Rerun(r, "");
    // The flags are worked out anew on each run, so those from the earlier style must not survive
    // an empty one.
    EXPECT_EQ(0u, r->box->flags & (BOX_BORDER_BOX | BOX_OVERFLOW | BOX_CLIP | BOX_BACKGROUND_IMAGE));
    EXPECT_EQ(0, Rec(r->box, COMPUTED_BLOCK_DECORATION)->block_decoration.clip[SIDE_TOP]);
    // This edge was COMPUTED_NONE while a clip rectangle with auto was declared. Without any clip
    // each edge checked here is 0, and the missing BOX_CLIP tells the two situations apart.
    EXPECT_EQ(0, Rec(r->box, COMPUTED_BLOCK_DECORATION)->block_decoration.clip[SIDE_RIGHT]);
    // A positioned block clears nothing and takes no border-box flag here.
    LayoutRecord *positioned = Run(root_, CODE_POSITIONED, "position: absolute; clear: both; box-sizing: border-box");
    EXPECT_EQ((uint32_t)CSS_KW_NONE, Rec(positioned->box, COMPUTED_BLOCK_GEOMETRY)->block.clear);
    EXPECT_FALSE(positioned->box->flags & BOX_BORDER_BOX);
    // The counterpart to the positioned block: the same clear on an ordinary block is kept.
    EXPECT_EQ((uint32_t)CSS_KW_BOTH, Rec(Run(root_, CODE_BLOCK, "clear: both")->box, COMPUTED_BLOCK_GEOMETRY)->block.clear);
    // The root takes the view's width.
    EXPECT_EQ(500, root_->box->width);
    // A parent sized by its content learns of a child with an automatic width.
    LayoutRecord *shrink = Run(root_, CODE_FLOAT, "float: left");
    // The option goes onto the parent before its children are run, because it is the child's run
    // that raises the flag in the parent. The child with a fixed width goes first, while the flag
    // is still clear.
    shrink->box->options |= BOX_OPTION_WIDTH_BY_CONTENT;
    Run(shrink, CODE_BLOCK, "width: 20px");
    EXPECT_FALSE(shrink->box->flags & BOX_CHILD_WIDTH_AUTO);
    Run(shrink, CODE_BLOCK, "");
    EXPECT_TRUE(shrink->box->flags & BOX_CHILD_WIDTH_AUTO);
}

TEST_F(StyleCalcTest, InlineEdgesUnderTheNarrowScreenFlags)
{
    const struct {
        uint32_t narrow;
        // NARROW_HORIZONTAL turns the negative left margin into 0 and leaves the top padding
        // alone; NARROW_VERTICAL does the reverse.
        int32_t margin_left, padding_top;
    } cases[] = {
        {0, -5, 3},
        {NARROW_HORIZONTAL, 0, 3},
        {NARROW_VERTICAL, -5, 0},
    };
    for (const auto &c : cases) {
        s_.settings.narrow = c.narrow;
        LayoutRecord *r = Run(root_, CODE_INLINE, "margin-left: -5px; margin-right: 10%; padding-top: 3px");
        ASSERT_EQ(1, StyleCalc_Edges(&s_.view, r));
        const InlineFormat &f = Rec(r->box, COMPUTED_INLINE)->inline_format;
        EXPECT_EQ(c.margin_left, f.margins[SIDE_LEFT]) << c.narrow;
        EXPECT_EQ(0, f.margins[SIDE_RIGHT]);  // a percentage without a base
        EXPECT_EQ(c.padding_top, f.paddings[SIDE_TOP]) << c.narrow;
        ASSERT_EQ(1, StyleCalc_EdgesRelative(&s_.view, r));
        // The record is fetched again and f is not reused, since the second pass may have moved
        // the box to another shared record. The 10% comes to 50 in each case, also under
        // NARROW_HORIZONTAL.
        EXPECT_EQ(50, Rec(r->box, COMPUTED_INLINE)->inline_format.margins[SIDE_RIGHT]);  // of 500
    }
    // Offsets follow the same rule as margins: the percentage is taken of the root's width of 500,
    // the length is used as it is.
    LayoutRecord *moved = Run(root_, CODE_INLINE, "position: relative; left: 10%; top: 7px");
    ASSERT_EQ(1, StyleCalc_EdgesRelative(&s_.view, moved));
    EXPECT_EQ(50, Rec(moved->box, COMPUTED_INLINE)->inline_format.offset_x);
    EXPECT_EQ(7, Rec(moved->box, COMPUTED_INLINE)->inline_format.offset_y);
    EXPECT_TRUE(moved->box->flags & BOX_RELATIVE);
}

TEST_F(StyleCalcTest, AnInlineBlockSizesItsWrapper)
{
    LayoutRecord *r = LayoutStandIn_Add(&s_, root_, CODE_INLINE_BLOCK,
                                        "width: 120px; vertical-align: 50%; border: 1px solid; padding: 3px 4px");
    LayoutStandIn_AddOuter(&s_, r);
    // The steps are called one by one instead of through the dispatch, so that the box can be
    // given its size in between. The style must be computed first, then the block records filled,
    // before the wrapper can add them up.
    ASSERT_EQ(1, Style_ComputeNode(&s_.view.style, &r->style));
    ASSERT_EQ(1, StyleCalc_BlockGeometry(&s_.view, r));
    ASSERT_EQ(1, StyleCalc_BlockWidth(&s_.view, r));  // stores the paddings
    // The size and margins set here take the place of what a layout pass would leave in the box.
    // The wrapper's size is the sum of these and the stored borders and paddings.
    r->box->width = 120;
    r->box->height = 30;
    r->box->margins[SIDE_LEFT] = 5;
    r->box->margins[SIDE_RIGHT] = 6;
    r->box->margins[SIDE_TOP] = 2;
    r->box->margins[SIDE_BOTTOM] = 0;
    ASSERT_EQ(1, StyleCalc_InlineWrapper(&s_.view, r));
    ASSERT_EQ(1, StyleCalc_InlineWrapperSize(&s_.view, r));
    // Content, borders, paddings and margins: 120 + 2 + 8 + 11 across, 30 + 2 + 6 + 2 down.
    const InlineFormat &f = Rec(r->outer, COMPUTED_INLINE)->inline_format;
    EXPECT_EQ(141, f.used_width);
    EXPECT_EQ(40, f.used_height);
    EXPECT_EQ(40, f.line_height);
    // An alignment given as a percentage has no keyword; the resulting length goes into
    // vertical_align_value instead.
    EXPECT_EQ((uint32_t)CSS_KW_NO_KEYWORD, f.vertical_align);
    // Half of the line height of the text around it.
    EXPECT_EQ(Rec(root_->box, COMPUTED_INLINE)->inline_format.line_height / 2, f.vertical_align_value);
}

TEST_F(StyleCalcTest, ReplacedBoxesInAWrapper)
{
    s_.image_sizes["i.png"] = {40, 20};
    LayoutRecord *r = LayoutStandIn_Add(&s_, root_, CODE_IMAGE_WRAPPED,
                                        "clear: both; position: relative; left: 3px; margin-left: 4px");
    LayoutStandIn_AddOuter(&s_, r);
    // Leftover values are planted in the outer box to show that the run resets them, the width to
    // -1 and the margin to 0.
    r->outer->width = 77;
    r->outer->margins[SIDE_TOP] = 9;
    s_.images.emplace_back();
    s_.images.back().width = 40;
    s_.images.back().height = 20;
    r->box->image = &s_.images.back();
    ASSERT_EQ(1, StyleCalc_Run(&s_.view, r));
    EXPECT_EQ(-1, r->outer->width);
    EXPECT_EQ(0, r->outer->margins[SIDE_TOP]);
    // The properties are split between the two boxes: clear and the relative offset go to the
    // outer one, while the used size, the margins and the relative flag belong to the inner one.
    const BlockGeometry &g = Rec(r->outer, COMPUTED_BLOCK_GEOMETRY)->block;
    EXPECT_EQ((uint32_t)CSS_KW_BOTH, g.clear);
    EXPECT_EQ(3, g.offset_x);
    const InlineFormat &f = Rec(r->box, COMPUTED_INLINE)->inline_format;
    EXPECT_EQ(40, f.used_width);
    EXPECT_EQ(20, f.used_height);
    EXPECT_EQ(4, f.margins[SIDE_LEFT]);
    EXPECT_EQ(20, f.line_height);  // no vertical edges
    EXPECT_TRUE(r->box->flags & BOX_RELATIVE);
}

}  // namespace

namespace {

TEST_F(StyleCalcTest, ImagesAreBoundedByTheContextsLimitHook)
{
    // Adds an image of the given size with no declared style, so the used size that comes back is
    // the image's own unless a limit changed it.
    auto image = [this](int32_t width, int32_t height) {
        LayoutRecord *r = LayoutStandIn_Add(&s_, root_, CODE_IMAGE, "");
        s_.images.emplace_back();
        s_.images.back().width = width;
        s_.images.back().height = height;
        r->box->image = &s_.images.back();
        EXPECT_EQ(1, StyleCalc_Run(&s_.view, r));
        const InlineFormat &f = Rec(r->box, COMPUTED_INLINE)->inline_format;
        return std::make_pair(f.used_width, f.used_height);
    };
    s_.settings.max_image_width = 400;
    // 800 is cut to 400 and the height shrinks with it, from 600 to 300, so the ratio is kept. An
    // image 300 wide lies below the limit and keeps its size.
    EXPECT_EQ(std::make_pair(400, 300), image(800, 600));
    EXPECT_EQ(std::make_pair(300, 200), image(300, 200));
    // A hook of the context's own replaces the default limit.
    s_.context.limit_size = [](LayoutStyleView *, ReplacedSize *size) {
        size->width /= 2;
        size->height /= 2;
    };
    EXPECT_EQ(std::make_pair(400, 300), image(800, 600));
}

}  // namespace
