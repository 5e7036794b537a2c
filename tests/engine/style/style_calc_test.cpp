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
        EXPECT_EQ(1, StyleCalc_Run(&s_.view, r)) << block;
        return r;
    }
    void Rerun(LayoutRecord *r, const std::string &block)
    {
        LayoutStandIn_Declare(&s_, r, block);
        EXPECT_EQ(1, StyleCalc_Run(&s_.view, r)) << block;
    }
    void SetColor(LayoutRecord *r, int32_t id, uint32_t color)
    {
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &s_.page.store, &r->style.declared, nullptr, STYLE_ORIGIN_LEVEL2));
        StyleEntry *e = Style_Set(&b, id, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL, CSS_KW_NO_KEYWORD);
        ASSERT_NE(nullptr, e);
        e->color = color;
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
    }
    const ComputedRecord *Rec(const LayoutBox *box, uint32_t kind)
    {
        return ComputedRecord_Get(&s_.view, box->records[kind], kind);
    }
    LayoutStandIn s_;
    LayoutRecord *root_ = nullptr;
};

TEST_F(StyleCalcTest, EqualGeometrySharesOneRecord)
{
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
    EXPECT_EQ(2u, shared->count);
    // Another indent: a record of its own.
    Rerun(b, "text-indent: 9px");
    ASSERT_NE(nullptr, b->box->records[COMPUTED_BLOCK_GEOMETRY]);
    EXPECT_NE(shared, b->box->records[COMPUTED_BLOCK_GEOMETRY]);
    EXPECT_EQ(9, b->box->records[COMPUTED_BLOCK_GEOMETRY]->block.text_indent);
    EXPECT_EQ(1u, shared->count);
}

TEST_F(StyleCalcTest, ATextRunWithDefaultStyleHoldsNoRecord)
{
    LayoutRecord *first = Run(root_, CODE_INLINE, "");
    ASSERT_NE(nullptr, first->box->records[COMPUTED_INLINE]);
    ASSERT_NE(nullptr, first->box->records[COMPUTED_INLINE_DECORATION]);
    // The layout context's defaults become what such a run computes.
    for (uint32_t kind : {COMPUTED_INLINE, COMPUTED_INLINE_DECORATION}) {
        ComputedRecord d = *first->box->records[kind];
        d.link = nullptr;
        d.count = d.hash = 0;
        s_.context.defaults[kind] = d;
    }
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
    EXPECT_EQ(3u, p->box->decoration & 7);
    EXPECT_EQ(kRed, p->box->line0_color);
    EXPECT_EQ(kRed, Rec(p->box, COMPUTED_INLINE_DECORATION)->inline_decoration.line_colors[0]);
    const struct {
        const char *style;
        bool decoration_color;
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
        LayoutRecord *span = LayoutStandIn_Add(&s_, p, CODE_INLINE, c.style);
        if (c.decoration_color)
            SetColor(span, STYLE_ID_DECORATION_COLOR, kGreen);
        ASSERT_EQ(1, StyleCalc_Run(&s_.view, span));
        const InlineDecoration &d = Rec(span->box, COMPUTED_INLINE_DECORATION)->inline_decoration;
        EXPECT_EQ(c.line0, span->box->line0_color) << c.style;
        EXPECT_EQ(c.line1, d.line_colors[0]) << c.style;
        EXPECT_EQ(c.line2, d.line_colors[1]) << c.style;
        EXPECT_NE(0u, span->box->decoration & 3) << c.style;
    }
    // A float does not take the paragraph's lines over; a table does.
    LayoutRecord *text_of_float = LayoutStandIn_Add(&s_, p, CODE_FLOAT, "float: left");
    EXPECT_EQ(1, StyleCalc_Run(&s_.view, text_of_float));
    EXPECT_EQ(0u, text_of_float->box->decoration);
}

TEST_F(StyleCalcTest, EffectiveBackgroundComesFromTheNearestColour)
{
    LayoutRecord *block = Run(root_, CODE_BLOCK, "background-color: #123456");
    LayoutRecord *span = Run(block, CODE_INLINE, "color: red");
    LayoutRecord *inner = Run(span, CODE_INLINE, "background-color: #654321");
    EXPECT_EQ(0xffffffu, Rec(root_->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    EXPECT_EQ(0x123456u, Rec(block->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    EXPECT_EQ(0x123456u, Rec(span->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    EXPECT_EQ(0x654321u, Rec(inner->box, COMPUTED_INLINE_DECORATION)->inline_decoration.effective_background);
    EXPECT_EQ(0x654321u, Rec(inner->box, COMPUTED_INLINE_DECORATION)->inline_decoration.background.color);
}

TEST_F(StyleCalcTest, OutlineStyleAutoIsStoredAsSolid)
{
    const struct {
        int32_t code;
        const char *style;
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
        const ComputedOutline &o = c.code == CODE_BLOCK
                                       ? Rec(r->box, COMPUTED_BLOCK_DECORATION)->block_decoration.outline
                                       : Rec(r->box, COMPUTED_INLINE_DECORATION)->inline_decoration.outline;
        EXPECT_EQ(c.outline_style, o.style) << c.style;
        EXPECT_EQ(c.width, o.width) << c.style;
    }
}

TEST_F(StyleCalcTest, ListMarkers)
{
    s_.image_sizes["disc.png"] = {11, 14};
    const struct {
        const char *style;
        uint32_t flags;
        int32_t width, ascent;
        const char *image;
    } cases[] = {
        {"display: list-item", MARKER_VISIBLE, 7, 9, ""},
        {"display: list-item; list-style-position: inside", MARKER_VISIBLE | MARKER_INSIDE, 7, 9, ""},
        {"display: list-item; list-style-type: none", 0, 7, 9, ""},
        {"display: list-item; list-style-image: url(disc.png)", MARKER_VISIBLE | MARKER_IMAGE, 11, 14, "disc.png"},
        {"display: list-item; list-style-type: none; list-style-position: inside; list-style-image: url(disc.png)",
         MARKER_VISIBLE | MARKER_IMAGE | MARKER_INSIDE, 11, 14, "disc.png"},
    };
    for (const auto &c : cases) {
        LayoutRecord *li = Run(root_, CODE_BLOCK, c.style);
        LayoutListMarker *m = li->box->marker;
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.flags, m->flags) << c.style;
        EXPECT_EQ(c.width, m->width) << c.style;
        EXPECT_EQ(c.ascent, m->ascent) << c.style;
        EXPECT_EQ(std::string(c.image), m->image ? m->image->url : "") << c.style;
        // The marker's line holds the larger ascent and descent.
        const InlineFormat &text = Rec(li->box, COMPUTED_INLINE)->inline_format;
        const InlineFormat &f = ComputedRecord_Get(&s_.view, m->format, COMPUTED_INLINE)->inline_format;
        EXPECT_EQ(std::max(text.ascent, c.ascent), f.ascent) << c.style;
        EXPECT_GE(f.line_height, f.ascent + f.descent);
        EXPECT_EQ(-f.ascent - (f.line_height - f.ascent - f.descent) / 2, f.baseline_shift);
    }
    // A changed image releases the old one.
    LayoutRecord *li = Run(root_, CODE_BLOCK, "display: list-item; list-style-image: url(a.png)");
    StyleImageUse *a = li->box->marker->image;
    ASSERT_NE(nullptr, a);
    Rerun(li, "display: list-item; list-style-image: url(b.png)");
    EXPECT_TRUE(a->released);
    StyleImageUse *b = li->box->marker->image;
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("b.png", b->url);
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
    EXPECT_EQ(block->box, s_.bindings[0].key);
    EXPECT_EQ((uint32_t)CSS_KW_FIXED, s_.bindings[0].attachment);
    const BlockDecoration &d = Rec(block->box, COMPUTED_BLOCK_DECORATION)->block_decoration;
    EXPECT_EQ(s_.bindings[0].use, d.background.image);
    EXPECT_EQ((uint32_t)CSS_KW_FIXED, d.background.attachment);
    EXPECT_TRUE(block->box->flags & BOX_BACKGROUND_IMAGE);
    // "none" releases it.
    Rerun(block, "background-image: none");
    EXPECT_TRUE(s_.bindings[0].use->released);
    EXPECT_EQ(nullptr, Rec(block->box, COMPUTED_BLOCK_DECORATION)->block_decoration.background.image);
    EXPECT_FALSE(block->box->flags & BOX_BACKGROUND_IMAGE);
}

TEST_F(StyleCalcTest, ABackgroundBindingWithoutMemoryFailsTheCalculation)
{
    s_.image_budget = 0;
    const struct {
        int32_t code;
        const char *style;
    } cases[] = {
        {CODE_BLOCK, "background-image: url(x.png)"},
        {CODE_INLINE, "background-image: url(x.png)"},
        {CODE_IMAGE, "background-image: url(x.png)"},
        {CODE_ROOT, "background-image: url(x.png)"},
    };
    for (const auto &c : cases) {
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
        std::vector<std::pair<int32_t, std::vector<int32_t>>> calls;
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
        StandInWidget *w = LayoutStandIn_AddWidget(&s_, r, 100, 20);
        w->answer_width = c.answer_width;
        ASSERT_EQ(1, StyleCalc_Run(&s_.view, r));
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
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{200, 150}}), instance->sizes);
    // A frame with a height of its own keeps the default width.
    LayoutRecord *wrapped = Run(root_, CODE_FRAME_WRAPPED, "height: 40px");
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{300, 40}}), s_.frame_sizes);
    EXPECT_EQ(40, Rec(wrapped->box, COMPUTED_INLINE)->inline_format.used_height);
    // Frames take the default size, scaled by the length zoom.
    s_.computation.settings.zoom_options = STYLE_ZOOM_LENGTHS;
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
        r->box->image = &s_.images.back();
        ASSERT_EQ(1, StyleCalc_Run(&s_.view, r));
        const InlineFormat &f = Rec(r->box, COMPUTED_INLINE)->inline_format;
        EXPECT_EQ(own ? 120 : 250, f.used_width) << own;
        EXPECT_EQ(own ? 80 : 167, f.used_height) << own;
        EXPECT_EQ(own ? 0u : (uint32_t)IMAGE_SIZE_WIDTH, r->box->image_flags);
    }
}

}  // namespace
