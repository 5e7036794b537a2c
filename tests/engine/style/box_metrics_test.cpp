// box_metrics_test.cpp: the change level of a change of declared style,
// both ways, with the edges, offsets and outline judged by box metrics;
// and the metrics record filled from a list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/style/layout_style.h"
#include "support/layout_stand_in.h"
#include "support/test_host.h"

namespace {

class BoxMetricsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(LayoutStandIn_Init(&s_));
    }
    void TearDown() override
    {
        LayoutStandIn_Free(&s_);
        EngineTest::TearDown();
    }
    // The record is added to s_ and callers do not free it; the table test adds two for each row
    // and leaves them to TearDown.
    LayoutRecord *Declared(const std::string &block)
    {
        return LayoutStandIn_Add(&s_, nullptr, CODE_BLOCK, block);
    }
    LayoutStandIn s_;
};

TEST_F(BoxMetricsTest, ChangeLevels)
{
    const struct {
        const char *before, *after;
        // Passed straight to the comparison. It decides the case of an absolute box whose left
        // goes from 1px to 2px with no width declared: 0 expects a relayout, 1 only a move, the
        // same answer a declared width of 50px gives.
        int replaced;
        int32_t level;
        // Expected exactly, not as a mask. For the outline, width plus offset decides: 2 + 1 and 3
        // + 0 are both 3, so the extent is the same, while 2 against 3 with no offset is a new
        // extent.
        uint32_t flags;
    } cases[] = {
        {"color: red", "color: blue", 0, CHANGE_REPAINT, 0},
        {"color: red", "color: red", 0, CHANGE_NONE, 0},
        {"", "", 0, CHANGE_NONE, 0},
        {"width: 10px", "width: 20px", 0, CHANGE_RELAYOUT, 0},
        {"margin-left: 1px", "margin-left: 2px", 0, CHANGE_RELAYOUT, 0},
        {"display: block", "display: inline", 0, CHANGE_REBUILD, 0},
        {"float: left", "", 0, CHANGE_REBUILD, 0},
        {"", "position: absolute", 0, CHANGE_REBUILD, 0},
        // A border that is not drawn has no width to change.
        {"border-top-style: none; border-top-width: 2px", "border-top-style: none; border-top-width: 3px", 0,
         CHANGE_REPAINT, 0},
        {"border-top-style: solid; border-top-width: 2px", "border-top-style: solid; border-top-width: 3px", 0,
         CHANGE_RELAYOUT, 0},
        {"border-top-style: solid; border-top-width: 2px", "border-top-style: dotted; border-top-width: 2px", 0,
         CHANGE_REPAINT, 0},
        {"border-top-style: none; border-top-width: 2px", "border-top-style: solid; border-top-width: 2px", 0,
         CHANGE_RELAYOUT, 0},
        {"border-top-style: inherit", "border-top-style: solid", 0, CHANGE_RELAYOUT, 0},
        // Offsets by position.
        {"position: relative; left: 1px", "position: relative; left: 2px", 0, CHANGE_MOVE, 0},
        {"position: absolute; left: 1px", "position: absolute; left: 2px", 0, CHANGE_RELAYOUT, 0},
        {"position: absolute; left: 1px; width: 50px", "position: absolute; left: 2px; width: 50px", 0,
         CHANGE_MOVE, 0},
        {"position: absolute; left: 1px", "position: absolute; left: 2px", 1, CHANGE_MOVE, 0},
        {"position: absolute; left: 1px; right: 1px", "position: absolute; left: 2px; right: 2px; width: 50px",
         0, CHANGE_RELAYOUT, 0},
        {"position: absolute; top: 1px; height: 9px", "position: absolute; top: 5px; height: 9px", 0,
         CHANGE_MOVE, 0},
        {"position: fixed; bottom: 1px", "position: fixed; bottom: 2px", 0, CHANGE_RELAYOUT, 0},
        {"left: 1px", "left: 2px", 0, CHANGE_REPAINT, 0},
        // overflow alone.
        {"overflow: hidden", "overflow: scroll", 0, CHANGE_RELAYOUT, 0},
        {"overflow: visible", "overflow: hidden", 0, CHANGE_REBUILD, 0},
        {"", "overflow: auto", 0, CHANGE_REBUILD, 0},
        // The outline: same extent, or a new one.
        {"outline-style: solid; outline-width: 2px; outline-offset: 1px",
         "outline-style: solid; outline-width: 3px; outline-offset: 0px", 0, CHANGE_REPAINT,
         CHANGE_OUTLINE_SAME_EXTENT},
        {"outline-style: solid; outline-width: 2px", "outline-style: solid; outline-width: 3px", 0,
         CHANGE_REPAINT, CHANGE_OUTLINE_EXTENT},
        {"outline-width: 2px", "outline-style: solid; outline-width: 2px", 0, CHANGE_REPAINT,
         CHANGE_OUTLINE_EXTENT},
        {"outline-style: dotted", "outline-style: solid", 0, CHANGE_REPAINT, 0},
        // Nothing of an undisplayed element matters.
        {"display: none; color: red", "display: none; color: blue; width: 5px; z-index: 3", 0, CHANGE_NONE, 0},
        {"display: none", "display: block", 0, CHANGE_REBUILD, 0},
        {"z-index: 1", "z-index: 2", 0, CHANGE_REPAINT, CHANGE_Z_INDEX},
        {"", "z-index: 2", 0, CHANGE_REPAINT, CHANGE_Z_INDEX},
        // Unset means the initial "separate".
        {"", "border-collapse: collapse", 0, CHANGE_RELAYOUT, 0},
        {"border-collapse: separate", "", 0, CHANGE_NONE, 0},
    };
    for (const auto &c : cases) {
        LayoutRecord *before = Declared(c.before), *after = Declared(c.after);
        // A non-zero start value proves that the comparison writes the flags itself, even in rows
        // that expect 0.
        uint32_t flags = 0xdead;
        int32_t level = Style_CompareChange(&before->style.declared, &after->style.declared, &s_.page.store,
                                            c.replaced, &flags, STYLE_ZOOM_UNIT);
        EXPECT_EQ(c.level, level) << c.before << " -> " << c.after;
        EXPECT_EQ(c.flags, flags) << c.before << " -> " << c.after;
        // Every level but the outline's extent reads the same backwards.
        uint32_t back_flags = 0;
        // Only the level is compared backwards, and with replaced as 0, so rows that set it are
        // left out, as are moves. Taking "float: left" away and adding it must both rebuild.
        if (!c.replaced && c.level != CHANGE_MOVE) {
            EXPECT_EQ(c.level, Style_CompareChange(&after->style.declared, &before->style.declared,
                                                   &s_.page.store, 0, &back_flags, STYLE_ZOOM_UNIT))
                << c.after << " -> " << c.before;
        }
    }
}

TEST_F(BoxMetricsTest, FillFromAListWithTheZoom)
{
    LayoutRecord *r = Declared("margin-left: 7px; border-top-style: solid; width: 50%; max-height: 9px; "
                               "color: red; outline-width: 3px");
    BoxMetrics m;
    // Filled with junk so that a slot the list does not mention passes only if the fill wrote its
    // initial value.
    std::memset(&m, 0xab, sizeof m);
    Style_FillBoxMetrics(&m, StyleList_First(r->style.declared), 512);
    // A declared length is expected unscaled: 7px stays 7 at zoom 512, as the 9px of max-height
    // does below.
    EXPECT_EQ(7, m.slots[METRICS_MARGIN + SIDE_LEFT].number);
    EXPECT_EQ(0, m.slots[METRICS_MARGIN + SIDE_TOP].number);
    // The block gives this edge a style but no width, so the number is the initial width, and that
    // one does follow the zoom.
    EXPECT_EQ(8, m.slots[METRICS_BORDER_WIDTH + SIDE_TOP].number);  // 4 pixels at twice the size
    EXPECT_EQ(CSS_KW_SOLID, m.slots[METRICS_BORDER_STYLE + SIDE_TOP].keyword);
    EXPECT_EQ(0, m.slots[METRICS_BORDER_STYLE + SIDE_TOP].word);     // a head only
    EXPECT_EQ(CSS_KW_NONE, m.slots[METRICS_BORDER_STYLE + SIDE_LEFT].keyword);
    // Percentages are held in thousandths, so 50% is 50 * 1000; the unit sits in the flags and
    // needs the mask to be read.
    EXPECT_EQ(50000, m.slots[METRICS_WIDTH].number);
    EXPECT_EQ(STYLE_UNIT_PERCENT, m.slots[METRICS_WIDTH].flags & STYLE_KIND_MASK);
    // Undeclared sizes do not share one initial value: height is auto, but max-width is none.
    EXPECT_EQ(CSS_KW_AUTO, m.slots[METRICS_HEIGHT].keyword);
    EXPECT_EQ(CSS_KW_NONE, m.slots[METRICS_MAX_WIDTH].keyword);
    EXPECT_EQ(9, m.slots[METRICS_MAX_HEIGHT].number);
    EXPECT_EQ(CSS_KW_AUTO, m.slots[METRICS_BOTTOM].keyword);
    EXPECT_EQ((uint32_t)CSS_KW_STATIC, m.position);
    // Declared properties leave no mark here: a fresh fill starts with nothing changed.
    EXPECT_EQ(0u, m.changed);
}

}  // namespace
