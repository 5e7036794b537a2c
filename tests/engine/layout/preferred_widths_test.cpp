// preferred_widths_test.cpp: the widths of a flow root's content (absolute
// minimum, minimum, maximum, line sum) on small box trees: styled elements
// from the box builders, text measured with the box font (10 pixels a
// character, glyph boxes 10 high), edges as layout's style steps leave them.
#include <gtest/gtest.h>

#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"
#include "support/inline_page.h"
#include "support/test_host.h"
#include "support/box_tree_checks.h"

namespace {

struct Widths {
    int32_t maximum = -1, minimum = -1, sum = -1, absolute = -1;
    bool operator==(const Widths &o) const
    {
        return maximum == o.maximum && minimum == o.minimum && sum == o.sum && absolute == o.absolute;
    }
};
std::ostream &operator<<(std::ostream &out, const Widths &w)
{
    return out << "{max " << w.maximum << ", min " << w.minimum << ", sum " << w.sum << ", abs " << w.absolute << "}";
}

class PreferredWidthsTest : public EngineTest {
protected:
    InlinePage p;
    RecordNode *body = nullptr;
    InlineMetrics metrics_;

    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(InlinePage_Init(&p));
        body = BoxPage_Body(&p.page);
        ASSERT_NE(nullptr, body);
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        InlinePage_Free(&p);
        EngineTest::TearDown();
    }
    LayoutView *view() { return p.view(); }
    LayoutElementBox *BoxOf(RecordNode *record)
    {
        LayoutNode *box = record ? Box_OfRecord(view(), &record->node) : nullptr;
        EXPECT_TRUE(box && Box_Kind(box) == BOX_KIND_ELEMENT);
        return (LayoutElementBox *)box;
    }
    // A left float under parent: its record; its flow root and content box.
    RecordNode *Float(RecordNode *parent, const std::string &css, LayoutBlockFlow **flow, LayoutElementBox **content)
    {
        RecordNode *r = BoxPage_Element(&p.page, parent, "display: block; float: left; " + css);
        EXPECT_NE(nullptr, r);
        // The record's box is the float's placeholder in its line.
        LayoutNode *box = r ? Box_OfRecord(view(), &r->node) : nullptr;
        EXPECT_TRUE(box && Box_Kind(box) == BOX_KIND_FLOAT_PLACEHOLDER);
        *flow = (LayoutBlockFlow *)((LayoutFloatPlaceholder *)box)->flow;
        EXPECT_EQ(BOX_KIND_BLOCK_FLOW, Box_Kind(*flow));
        *content = (LayoutElementBox *)Box_FirstChild(view(), *flow);
        EXPECT_EQ(BOX_KIND_ELEMENT, Box_Kind(*content));
        return r;
    }
    RecordNode *Block(RecordNode *parent, const std::string &css)
    {
        RecordNode *r = BoxPage_Element(&p.page, parent, "display: block; " + css);
        EXPECT_NE(nullptr, r);
        return r;
    }
    // A line container at the end of box with texts; "\n" items are line breaks.
    LayoutNode *Lines(LayoutElementBox *box, const std::vector<std::string> &texts)
    {
        LayoutLineContainer *c = Box_NewLineContainer(view(), &box->node, nullptr);
        EXPECT_NE(nullptr, c);
        InlineMetrics metrics;
        LayoutInlineBox *ib = InlinePage_InlineBox(&p, metrics);
        for (const std::string &t : texts) {
            if (t == "\n")
                InlinePage_LineBreak(&p, &c->node, metrics);
            else
                EXPECT_NE(nullptr, InlinePage_Text(&p, &c->node, ib, t));
        }
        return &c->node;
    }
    Widths Measure(LayoutBlockFlow *flow)
    {
        Widths w;
        EXPECT_EQ(1, Layout_PreferredWidths(view(), flow, &w.maximum, &w.minimum, &w.sum, &w.absolute));
        return w;
    }
};

TEST_F(PreferredWidthsTest, InlineContentGivesTheFourWidths)
{
    struct Case {
        const char *name;
        std::vector<std::string> texts;
        Widths expected;
    } cases[] = {
        {"one line", {"aaa bb cccc"}, {110, 40, 110, 10}},
        {"forced break", {"aaa bb", "\n", "cccc dd"}, {70, 40, 130, 10}},
        {"no opportunity", {"abcdefgh"}, {80, 80, 80, 10}},
        {"two runs, one word", {"abc", "def gh"}, {90, 60, 90, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutBlockFlow *flow;
        LayoutElementBox *content;
        Float(body, "", &flow, &content);
        Lines(content, c.texts);
        EXPECT_EQ(c.expected, Measure(flow));
    }
}

TEST_F(PreferredWidthsTest, SpecifiedWidthPlusOpenEdges)
{
    LayoutBlockFlow *flow;
    LayoutElementBox *content;
    // The edges come from the styles: the blocks' width steps have not run.
    RecordNode *f = Float(body, "margin: 0 6px 0 4px", &flow, &content);
    RecordNode *outer = Block(f, "margin: 0 2px 0 1px; padding: 0 4px 0 3px");
    RecordNode *fixed = Block(outer, "width: 200px; margin: 0 7px 0 5px; padding: 0 2px 0 1px");
    // Its content is wider than its width and is not looked at.
    Lines(BoxOf(fixed), {"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"});
    // Open edges: 4 + 6 of the float's box, 1 + 2 + 3 + 4 of the outer
    // block; the fixed block's own 5 + 7 + 1 + 2.
    int32_t open = 10 + 10, own = 15;
    Widths w = Measure(flow);
    EXPECT_EQ(200 + own + open, w.minimum);
    EXPECT_EQ(200 + own + open, w.maximum);
    // The sum also holds the two open blocks' own (empty) lines.
    EXPECT_EQ(200 + own + open + 10 + open, w.sum);
}

TEST_F(PreferredWidthsTest, FloatContributesThroughItsLineOnly)
{
    LayoutBlockFlow *flow;
    LayoutElementBox *content;
    RecordNode *f = Float(body, "", &flow, &content);
    LayoutBlockFlow *inner_flow;
    LayoutElementBox *inner;
    Float(f, "", &inner_flow, &inner);
    // The inner float's own text is measured with the inner flow, and its
    // widths come in through the line that holds its placeholder; the
    // narrow size it was laid out at before does not count.
    Lines(inner, {"zzzzzzzzzz zzzzzzzzzz"});
    BoxRect rect;
    Box_GetRect(&inner->node, &rect);
    rect.width = 50;
    Box_SetRect(&inner->node, &rect);
    LayoutNode *placeholder_lines = Box_Parent(view(), ((LayoutBlockFlow *)inner_flow)->placeholder);
    ASSERT_NE(nullptr, placeholder_lines);
    ASSERT_EQ(BOX_KIND_LINE_CONTAINER, Box_Kind(placeholder_lines));
    InlineMetrics metrics;
    InlinePage_Text(&p, placeholder_lines, InlinePage_InlineBox(&p, metrics), "ab");
    Widths w = Measure(flow);
    EXPECT_EQ(100, w.minimum) << "the float's widest word is the widest piece";
    EXPECT_EQ(210 + 20, w.maximum) << "the float's widest line beside the text of its line";
    EXPECT_EQ(210 + 20, w.sum);
}

TEST_F(PreferredWidthsTest, TableWrapperWithPixelWidth)
{
    struct Case {
        int32_t fixed;
        int32_t minimum, maximum;
    } cases[] = {{0, 80, 150}, {120, 120, 120}, {60, 80, 80}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixed);
        LayoutBlockFlow *flow;
        LayoutElementBox *content;
        Float(body, "", &flow, &content);
        LayoutTableBox *table = nullptr;
        LayoutElementBox *wrapper = Box_NewAnonTable(view(), &content->node, nullptr, &table);
        ASSERT_NE(nullptr, wrapper);
        ASSERT_NE(nullptr, table);
        TableLayout grid = {};
        grid.absoluteMinimum = 30;
        grid.minimumWidth = 80;
        grid.maximumWidth = 150;
        table->grid = &grid;
        LayoutTable *style = wrapper->box.table ? wrapper->box.table : &table->table;
        style->fixed_width = c.fixed;
        style->border_collapse = TABLE_KW_COLLAPSE;
        Widths w = Measure(flow);
        table->grid = nullptr;
        EXPECT_EQ(c.minimum, w.minimum);
        EXPECT_EQ(c.maximum, w.maximum);
        EXPECT_EQ(30, w.absolute);
    }
}

TEST_F(PreferredWidthsTest, MarkedRootKeepsItsWidthsUntilItsContentChanges)
{
    LayoutBlockFlow *flow;
    LayoutElementBox *content;
    Float(body, "", &flow, &content);
    LayoutNode *lines = Lines(content, {"aaa bb"});
    Widths first = Measure(flow);
    ASSERT_EQ(60, first.maximum);
    // Text changed in place without a dirty mark: an unmarked root measures
    // again...
    auto *run = (LayoutTextRun *)InlinePage_Text(&p, lines, InlinePage_InlineBox(&p, metrics_), " cccccccc");
    ASSERT_NE(nullptr, run);
    auto *text = (LayoutTextBox *)Box_Parent(view(), &run->node);
    EXPECT_EQ(150, Measure(flow).maximum);
    // ... a root the driver marked gives the stored widths back, also when
    // boxes are added outside its content ...
    flow->mode |= FLOW_MEASURED;
    Widths stored = Measure(flow);
    Lines(BoxOf(body), {"elsewhere"});
    run->length = text->length = 4;   // " ccc"
    EXPECT_EQ(stored, Measure(flow));
    // ... until its content changes: a dirty mark ...
    Layout_MarkLineDirty(view(), lines, 0);
    flow->mode |= FLOW_MEASURED;
    EXPECT_EQ(100, Measure(flow).maximum);
    // ... or a box added to it.
    EXPECT_NE(nullptr, InlinePage_Text(&p, lines, InlinePage_InlineBox(&p, metrics_), " dd"));
    EXPECT_EQ(130, Measure(flow).maximum);
    // A relayout of the view measures afresh as well.
    run->length = text->length = 9;   // " cccccccc"
    view()->flags |= LAYOUT_HOST_FLAG;
    EXPECT_EQ(180, Measure(flow).maximum);
    view()->flags &= ~LAYOUT_HOST_FLAG;
}

TEST_F(PreferredWidthsTest, RelayoutAfterAWalkEnteredTheFlowGetsFreshWidths)
{
    // The layout walks mark every flow they enter; that mark says nothing
    // about the widths. A cell's flow measured by one table pass, changed,
    // then entered by the next walk before the table asks again.
    LayoutBlockFlow *flow;
    LayoutElementBox *content;
    Float(body, "", &flow, &content);
    LayoutNode *lines = Lines(content, {"aaa bb"});
    flow->mode |= FLOW_ENTERED | FLOW_MEASURED;
    EXPECT_EQ((Widths{60, 30, 60, 10}), Measure(flow));
    InlineMetrics metrics;
    InlinePage_Text(&p, lines, InlinePage_InlineBox(&p, metrics), " cccc");
    Layout_MarkLineDirty(view(), lines, 0);
    flow->mode |= FLOW_ENTERED | FLOW_MEASURED;
    EXPECT_EQ((Widths{110, 40, 110, 10}), Measure(flow));
    // The table's measure hook gives the same content widths.
    TableContentWidths t;
    ASSERT_EQ(1, Layout_MeasureTableContent(view(), &flow->node, &t));
    EXPECT_EQ(110, t.maximumWidth);
    EXPECT_EQ(40, t.minimumWidth);
    EXPECT_EQ(10, t.absoluteMinimum);
    EXPECT_EQ(-1, t.specifiedWidth);
}

}  // namespace
