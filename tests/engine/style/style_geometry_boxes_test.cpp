// style_geometry_boxes_test.cpp: the geometry drivers on the stand-in
// layout view: block widths with presentational alignment and width
// limits, percentages, the narrow-screen squeeze with allowances, the list
// marker room, heights and height modes, fitting to the screen, floats,
// positioned boxes, replaced sizes with limits and zoom, and tables.
// Expectations are worked out by hand from CSS 2.1 10.3.3, 10.3.7, 10.4
// and 10.6.
#include <string>

#include "engine/style/style_geometry_boxes.h"
#include "support/layout_fixture.h"

namespace {

// Runs the box geometry drivers from style text to used pixels: a declaration list goes into a
// record, a reader is opened on it, a driver fills the box and its interned geometry, and the test
// reads those back. Block does this in one call, so a test that must first set a flag, an
// allowance or content widths uses Add and calls the driver itself. The settings in s_ are shared
// by the records of a test and act on what is computed after they change. Boxes computed earlier
// keep their results, so one parent can serve a whole table of cases.
class GeometryBoxes : public LayoutStandInTest {
protected:
    // The block's width against containing (the root's 500 pixels by default).
    LayoutRecord *Block(const std::string &block, int32_t containing = 500, LayoutRecord *parent = nullptr)
    {
        // The record hangs below the root unless a parent is given. The containing width is passed
        // separately, so a case can measure against 1000 pixels while the root keeps its 500.
        LayoutRecord *r = Add(parent ? parent : root_, CODE_BLOCK, block);
        StyleReader reader = LayoutStandIn_Reader(&s_, r);
        BoxStyle_ComputeBlockWidth(&s_.view, r, &reader, r->box, containing, -1);
        return r;
    }
    void SetAlign(LayoutBox *box, uint32_t align)
    {
        // Geometry records are interned, so the alignment is changed in a buffer that starts from
        // the box's current record and is then interned back into its slot. Writing to the record
        // in place could change other boxes that share it.
        ComputedRecord buffer;
        ComputedRecord_Init(&s_.view, box->records[COMPUTED_BLOCK_GEOMETRY], &buffer, COMPUTED_BLOCK_GEOMETRY);
        buffer.block.text_align = align;
        ComputedRecord_Intern(&s_.view, &box->records[COMPUTED_BLOCK_GEOMETRY], &buffer);
    }
};

TEST_F(GeometryBoxes, BlockWidthsInTheFlow)
{
    // Where nothing else is said, the right margin takes what is left over. For the percentages
    // row that is 500 - 50 (margin) - 250 (width) - 50 (two paddings of 25) = 150. For the auto
    // width with edges, the width takes the rest instead: 500 - 20 - 14 - 6 = 460.
    struct Case {
        const char *name;
        uint32_t align;  // of the containing block
        const char *block;
        int32_t containing;
        int32_t left, width, right;
    } cases[] = {
        {"presentational centre", ALIGN_ALT_CENTER, "width: 300px; margin: 0", 500, 100, 300, 100},
        {"presentational right", ALIGN_ALT_RIGHT, "width: 300px; margin: 0", 500, 200, 300, 0},
        {"CSS text-align center does not centre", CSS_KW_CENTER, "width: 300px", 500, 0, 300, 200},
        {"width and margin-left auto", CSS_KW_LEFT, "width: auto; margin-left: auto; margin-right: 20px", 500, 0,
         480, 20},
        {"max-width limits, margins recomputed", ALIGN_ALT_CENTER, "width: 600px; max-width: 400px", 1000, 300, 400,
         300},
        {"min-width raises", CSS_KW_LEFT, "width: 100px; min-width: 150px", 500, 0, 150, 350},
        {"auto margins centre", CSS_KW_LEFT, "width: 300px; margin: 0 auto", 500, 100, 300, 100},
        {"percentages of the containing width", CSS_KW_LEFT, "width: 50%; margin-left: 10%; padding: 0 5%", 500, 50,
         250, 150},
        {"borders and paddings beside an auto width", CSS_KW_LEFT,
         "border: 3px solid; padding: 0 7px; margin: 0 10px", 500, 10, 460, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The alignment is read from the containing block, so it must be on the root before Block
        // computes the child.
        SetAlign(root_->box, c.align);
        LayoutRecord *r = Block(c.block, c.containing);
        EXPECT_EQ(c.left, r->box->margins[SIDE_LEFT]);
        EXPECT_EQ(c.width, r->box->width);
        EXPECT_EQ(c.right, r->box->margins[SIDE_RIGHT]);
    }
}

TEST_F(GeometryBoxes, BlockGeometryRecordTakesEdgesAndLimits)
{
    // Percentages here are of the 500-pixel containing width: the 10% paddings give 50 and the 80%
    // limit gives 400. The shorthand sets a left border of 2 pixels, but the later style none
    // makes its used width 0.
    LayoutRecord *r = Block("border: 2px solid; border-left-style: none; padding: 4px 10%; max-width: 80%; "
                            "min-width: 10px; margin-top: auto; margin-bottom: 6px");
    const BlockGeometry &g = Geometry(r->box);
    EXPECT_EQ(2, g.borders[SIDE_TOP]);
    EXPECT_EQ(0, g.borders[SIDE_LEFT]);  // style none
    EXPECT_EQ(50, g.paddings[SIDE_RIGHT]);
    EXPECT_EQ(4, g.paddings[SIDE_BOTTOM]);
    EXPECT_EQ(400, g.max_width);
    EXPECT_EQ(10, g.min_width);
    EXPECT_EQ(0, r->box->margins[SIDE_TOP]);  // auto
    EXPECT_EQ(6, r->box->margins[SIDE_BOTTOM]);
    // An auto height is stored as -1, while a missing maximum has its own marker, COMPUTED_NONE,
    // so the two tests for "not given" differ.
    EXPECT_EQ(-1, g.height);
    EXPECT_EQ(COMPUTED_NONE, g.max_height);
}

TEST_F(GeometryBoxes, BorderBoxCountsEdgesInTheWidth)
{
    // Block would compute the width before the flag could be set, so the record is added by hand
    // and the driver runs after the flag. The limit applies first to the border box, 300 down to
    // 200, and then the edges of 2 * 20 + 2 * 5 = 50 come off.
    LayoutRecord *r = Add(root_, CODE_BLOCK, "width: 300px; padding: 0 20px; border: 5px solid; max-width: 200px");
    r->box->flags |= BOX_BORDER_BOX;
    StyleReader reader = LayoutStandIn_Reader(&s_, r);
    BoxStyle_ComputeBlockWidth(&s_.view, r, &reader, r->box, 500, -1);
    EXPECT_EQ(150, r->box->width);  // the 200-pixel border box less 50 of edges
}

TEST_F(GeometryBoxes, VerticalSqueezeWithAllowances)
{
    s_.settings.narrow = NARROW_VERTICAL;
    // With only the vertical squeeze on, top and bottom edges drop to 0 and the left margin keeps
    // its 30 pixels.
    LayoutRecord *plain = Block("margin-top: 20px; padding-bottom: 8px; margin-left: 30px");
    EXPECT_EQ(0, plain->box->margins[SIDE_TOP]);
    EXPECT_EQ(0, Geometry(plain->box).paddings[SIDE_BOTTOM]);
    EXPECT_EQ(30, plain->box->margins[SIDE_LEFT]);  // the horizontal squeeze is off

    // The allowances are not part of the declaration text. They are added to the record as
    // numbers, and that has to happen before the width is computed.
    LayoutRecord *allowed = Add(root_, CODE_BLOCK, "margin-top: 20px; margin-bottom: 3px");
    SetNumber(allowed, STYLE_ID_MARGIN_TOP_ALLOWANCE, STYLE_UNIT_PX, 5);
    SetNumber(allowed, STYLE_ID_MARGIN_BOTTOM_ALLOWANCE, STYLE_UNIT_PX, 5);
    StyleReader reader = LayoutStandIn_Reader(&s_, allowed);
    BoxStyle_ComputeBlockWidth(&s_.view, allowed, &reader, allowed->box, 500, -1);
    // An allowance is an upper bound on what survives the squeeze: 20 is cut to 5, while 3 is
    // already below 5 and stays.
    EXPECT_EQ(5, allowed->box->margins[SIDE_TOP]);
    EXPECT_EQ(3, allowed->box->margins[SIDE_BOTTOM]);  // below its allowance: kept

    // Arrays without a box have no allowances.
    int32_t margins[4] = {20, 4, -3, 4}, paddings[4] = {1, 2, 3, 4};
    s_.settings.narrow = NARROW_VERTICAL | NARROW_HORIZONTAL;
    // With both directions squeezed and no box to look allowances up for, each of the eight edges
    // becomes 0, including the negative right margin of -3.
    Box_ResolveEdges(&s_.view, &reader, nullptr, margins, paddings, nullptr);
    for (int32_t side = 0; side < 4; side++) {
        EXPECT_EQ(0, margins[side]);
        EXPECT_EQ(0, paddings[side]);
    }
}

TEST_F(GeometryBoxes, ListMarkerRoom)
{
    // The marker room is a lower bound for the left margin, not an addition to it: 10 is raised to
    // 40, while 60 stays 60. An inside marker or list-style-type none needs no room, so the given
    // margin of 10 stands.
    struct Case {
        const char *block;
        int32_t left;
    } cases[] = {
        {"display: list-item; margin-left: 10px", 40},
        {"display: list-item; margin-left: 60px", 60},
        {"display: list-item; list-style-position: inside; margin-left: 10px", 10},
        {"display: list-item; list-style-type: none; margin-left: 10px", 10},
        {"display: list-item; list-style-type: square", 48},  // 3em of the 16-pixel font
        {"margin-left: 10px", 10},
    };
    // Indents are in thousandths of their unit, so 3000 with the em unit is 3em, or 48 pixels at a
    // 16-pixel font. This only affects the square case; the other list items keep the room of 40.
    s_.context.marker_indent[MARKER_INDENT_SQUARE] = MarkerIndent{3000, 1000, STYLE_UNIT_EM};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(c.left, Block(c.block)->box->margins[SIDE_LEFT]);
    }
}

TEST_F(GeometryBoxes, HeightsAndHeightModes)
{
    // The minimum mode moves a height of 100 into the minimum and leaves the height itself auto
    // (-1). In the last row the maximum of 20 lies below the minimum of 50 and is raised to 50, so
    // that max is at least min.
    struct Case {
        const char *name;
        int32_t mode;
        const char *block;
        int32_t height, min, max;
    } cases[] = {
        {"normal", HEIGHT_MODE_NORMAL, "height: 100px; max-height: 300px", 100, 0, 300},
        {"height becomes a minimum", HEIGHT_MODE_MINIMUM, "height: 100px", -1, 100, COMPUTED_NONE},
        {"heights ignored", HEIGHT_MODE_IGNORE, "height: 100px; min-height: 20px", -1, 0, COMPUTED_NONE},
        {"percentage of the parent's height", HEIGHT_MODE_NORMAL, "height: 50%", 100, 0, COMPUTED_NONE},
        {"max below min", HEIGHT_MODE_NORMAL, "min-height: 50px; max-height: 20px", -1, 50, 50},
    };
    // Computed before the loop changes the height mode, so the parent keeps its 200 pixels and the
    // 50% case can resolve to 100.
    LayoutRecord *parent = Block("height: 200px");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode must be in place before Block runs, as it is applied while the geometry record
        // is built.
        s_.settings.height_mode = c.mode;
        LayoutRecord *r = Block(c.block, 500, parent);
        const BlockGeometry &g = Geometry(r->box);
        EXPECT_EQ(c.height, g.height);
        EXPECT_EQ(c.min, g.min_height);
        EXPECT_EQ(c.max, g.max_height);
    }
    // Without percentage heights in the view a percentage height is auto.
    s_.settings.height_mode = HEIGHT_MODE_NORMAL;
    // The parent still has its 200 pixels. Only the view's setting has changed, and that alone
    // turns the 50% from 100 into auto.
    s_.settings.percent_heights = 0;
    EXPECT_EQ(-1, Geometry(Block("height: 50%", 500, parent)->box).height);
}

TEST_F(GeometryBoxes, FitToScreenShrinksEdges)
{
    // Set before the first block and left on for the whole test; each block below is fitted while
    // its width is computed.
    s_.settings.fit_to_screen = 1;
    // 400 + 120 + 20 in 500 (the right margin counts as 0): room 100 for
    // edges, the paddings share it and the margins go.
    LayoutRecord *r = Block("width: 400px; padding: 0 60px; border: 0 solid; margin: 0 20px");
    // The content width is kept and only the edges give way. Each padding gets its share of the
    // room in proportion to its size: 100 * 60 / 120 = 50.
    EXPECT_EQ(400, r->box->width);
    EXPECT_EQ(50, Geometry(r->box).paddings[SIDE_LEFT]);
    EXPECT_EQ(50, Geometry(r->box).paddings[SIDE_RIGHT]);
    EXPECT_EQ(0, r->box->margins[SIDE_LEFT]);

    // 470 + 44 in 500: the borders keep their 4, the paddings share 26,
    // or go with the engine setting that drops them.
    const char *block = "width: 470px; padding: 0 20px; border: 2px solid";
    LayoutRecord *shared = Block(block);
    EXPECT_EQ(13, Geometry(shared->box).paddings[SIDE_LEFT]);
    EXPECT_EQ(470, shared->box->width);
    // Stays on for the remaining blocks. The same declarations now lose their paddings outright,
    // but the borders keep 2 pixels each, since 470 + 4 fits in 500.
    s_.settings.shrink_drops_edges = 1;
    LayoutRecord *dropped = Block(block);
    EXPECT_EQ(0, Geometry(dropped->box).paddings[SIDE_LEFT]);
    EXPECT_EQ(0, Geometry(dropped->box).paddings[SIDE_RIGHT]);
    EXPECT_EQ(2, Geometry(dropped->box).borders[SIDE_LEFT]);
    EXPECT_EQ(470, dropped->box->width);

    // Wider than the container: the width is bounded by what is left.
    LayoutRecord *wide = Block("width: 600px; border: 2px solid");
    // With no room at all, each border that exists keeps one pixel and the width takes 500 - 2 =
    // 498.
    EXPECT_EQ(1, Geometry(wide->box).borders[SIDE_LEFT]);
    EXPECT_EQ(498, wide->box->width);
}

TEST_F(GeometryBoxes, FloatsShrinkToFit)
{
    // Shrink-to-fit is the preferred width, but no more than the room and no less than the
    // minimum. With a margin of 20 and paddings of 20 the room is 460, so a preferred 1000 becomes
    // 460; a minimum of 600 wins over the room of 500. A given width of 30% ignores the content
    // and is 150. Unknown content widths (-1) leave the width unknown.
    struct Case {
        const char *block;
        int32_t minimum, preferred;
        int32_t width;
    } cases[] = {
        {"margin: 0 auto", 50, 200, 200},
        {"margin-left: 20px; padding: 0 10px", 50, 1000, 460},
        {"", 600, 1000, 600},
        {"max-width: 100px", 50, 200, 100},
        {"width: 30%", 50, 200, 150},
        {"", -1, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        LayoutRecord *r = Add(root_, CODE_FLOAT, c.block);
        s_.content_widths[r->box] = {c.minimum, c.preferred};
        StyleReader reader = LayoutStandIn_Reader(&s_, r);
        BoxStyle_ComputeShrinkWidth(&s_.view, r, &reader, r->box, 500, -1);
        EXPECT_EQ(c.width, r->box->width);
        // Auto margins of a float are 0, so "0 auto" does not centre it, and the space left over
        // is not put into the right margin as it is for a block in the flow.
        EXPECT_EQ(0, r->box->margins[SIDE_RIGHT]);
    }
}

TEST_F(GeometryBoxes, PositionedBoxes)
{
    // Positions count from the containing block's outer edge, so its 2-pixel border is added to an
    // offset: left 100 gives x 102. From the right it is 496 - 50 - 100 + 2 = 348. Percentages
    // lose their fraction: 10% of 496 is 49, giving x 51, and 20% is 99. An axis with both offsets
    // and no size fills the gap, 496 - 10 - 20 = 466.
    struct Case {
        const char *block;
        int32_t x, y, width, height;
    } cases[] = {
        // left and width given: right takes the remaining 96; no top or
        // bottom: the static position.
        {"position: absolute; left: 100px; width: 300px", 102, 70, 300, -1},
        {"position: absolute; right: 50px; width: 100px", 348, 70, 100, -1},
        {"position: absolute; left: 10px; right: 20px; top: 10px; bottom: 30px", 12, 12, 466, 356},
        {"position: absolute; left: 10%; width: 20%; top: 25%; height: 50%", 51, 101, 99, 198},
        {"position: absolute; width: 50px; max-width: 40px; left: 0", 2, 70, 40, -1},
        {"position: absolute; top: 5px", 11, 7, 200, -1},
        {"position: absolute; bottom: 6px; height: 90px", 11, 302, 200, 90},
    };
    // The static position is used as it stands, without adding the border: x is 11 in the rows
    // that give neither left nor right.
    s_.static_x = 11;
    s_.static_y = 70;
    // A containing block with 2-pixel borders: content 496 by 396.
    LayoutRecord *cb = Block("border: 2px solid; height: 396px");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        LayoutRecord *r = Add(cb, CODE_POSITIONED, c.block);
        StyleReader reader = LayoutStandIn_Reader(&s_, r);
        // The content box of 496 by 396 is passed in, followed by a minimum and a preferred
        // content width of 20 and 200. The preferred width is what the two rows without a given
        // width end up with.
        BoxStyle_ComputePositionedWidth(&s_.view, r, &reader, r->box, 496, 396, 20, 200);
        EXPECT_EQ(c.width, r->box->width);
        EXPECT_EQ(c.height, Geometry(r->box).height);
        EXPECT_EQ(c.x, r->box->x);
        EXPECT_EQ(c.y, r->box->y);
    }
}

TEST_F(GeometryBoxes, ReplacedSizesFromStyle)
{
    // The intrinsic ratio of 2 to 1 fills in the side that is not given: a height of 50% of 200 is
    // 100, so the width is 200, well above its minimum of 50. A width of 0 is a given size and not
    // auto, so nothing is derived from the height of 20.
    struct Case {
        const char *block;
        int32_t intrinsic_width, intrinsic_height;
        int32_t width, height;
    } cases[] = {
        {"max-width: 60px", 100, 50, 60, 30},
        {"width: 50%", 100, 50, 250, 125},
        {"height: 50%; min-width: 10%", 100, 50, 200, 100},
        {"width: 0; height: 20px", 100, 50, 0, 20},
    };
    LayoutRecord *parent = Block("height: 200px");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        LayoutRecord *r = Add(parent, CODE_IMAGE, c.block);
        StyleReader reader = LayoutStandIn_Reader(&s_, r);
        ReplacedSize size = {};
        size.intrinsic_width = c.intrinsic_width;
        size.intrinsic_height = c.intrinsic_height;
        size.has_ratio = 1;
        // Two steps: the first turns the style into pixels using the record's containing block,
        // the second applies the limits and the ratio. The intrinsic sizes have to be filled in
        // before both.
        ReplacedSize_FromStyleResolved(&s_.view, &reader, r, CONTENT_IMAGE, &size);
        ReplacedSize_Resolve(&size);
        EXPECT_EQ(c.width, size.width);
        EXPECT_EQ(c.height, size.height);
    }
    // Without a containing block a percentage width is the intrinsic one.
    LayoutRecord *r = Add(parent, CODE_IMAGE, "width: 50%; max-height: 10%");
    StyleReader reader = LayoutStandIn_Reader(&s_, r);
    ReplacedSize size = {};
    size.intrinsic_width = 80;
    size.intrinsic_height = 40;
    size.has_ratio = 1;
    // This variant gets no record and so has no containing block to measure. The percentage width
    // falls back to the intrinsic 80, and a percentage maximum height counts as no limit.
    ReplacedSize_FromStyle(&s_.view, &reader, CONTENT_IMAGE, &size);
    EXPECT_EQ(80, size.width);
    EXPECT_EQ(COMPUTED_NONE, size.max_height);
}

TEST_F(GeometryBoxes, ImageLimitsAndZoom)
{
    ReplacedSize size = {};
    size.width = 800, size.height = 600;
    // The limit scales both sides to keep the ratio: 800 by 600 becomes 400 by 300.
    s_.settings.max_image_width = 400;
    Box_LimitSize(&s_.view, &size);
    EXPECT_EQ(400, size.width);
    EXPECT_EQ(300, size.height);

    // A limit of 0 means no limit, so the image below is bounded by height alone: 300 * 400 / 1000
    // = 120.
    s_.settings.max_image_width = 0;
    s_.settings.max_image_height = -1;  // the view's 400 pixels
    size.width = 300, size.height = 1000;
    Box_LimitSize(&s_.view, &size);
    EXPECT_EQ(120, size.width);
    EXPECT_EQ(400, size.height);

    // The length zoom applies to intrinsic sizes; lengths of the list are
    // zoomed when the style is computed.
    s_.computation.settings.zoom_options = STYLE_ZOOM_LENGTHS;
    // The zoom is a factor in 256ths, so 512 doubles the intrinsic sizes.
    s_.computation.settings.length_zoom = 512;
    size = {};
    size.intrinsic_width = 100, size.intrinsic_height = 50;
    Box_ZoomEdges(&s_.view, &size);
    EXPECT_EQ(200, size.intrinsic_width);
    EXPECT_EQ(100, size.intrinsic_height);
}

TEST_F(GeometryBoxes, FitReplacedNarrowsToTheContainer)
{
    LayoutRecord *r = Add(root_, CODE_IMAGE, "");
    int32_t width = 600, height = 300;
    int32_t margins[4] = {0, -10, 0, 10}, borders[4] = {0, 5, 0, 5}, paddings[4] = {0, 0, 0, 0};
    // The sizes and the edge arrays are changed in place. The arrays run top, right, bottom, left,
    // so the -10 is the right margin and the 10 the left one.
    Box_FitReplaced(&s_.view, r, &width, &height, margins, borders, paddings, 1);
    EXPECT_EQ(0, margins[SIDE_RIGHT]);  // negative margins become 0
    // Wider than the 500 pixels: the margins go, the borders keep a pixel
    // each, the width takes the rest and the document's height follows.
    EXPECT_EQ(0, margins[SIDE_LEFT]);
    EXPECT_EQ(1, borders[SIDE_LEFT]);
    EXPECT_EQ(1, borders[SIDE_RIGHT]);
    EXPECT_EQ(498, width);
    // The height is scaled with the width: 300 * 498 / 600 = 249.
    EXPECT_EQ(249, height);
}

TEST_F(GeometryBoxes, TableWidths)
{
    // Auto margins leave the left margin at 0 here; the table's box is not centred by this driver.
    // An auto width is what the margins leave, 500 - 20 - 30 = 450, and is flagged in width_auto.
    // A minimum of 300 raises the 250 of the 50% width, and the maximum of 80% cuts 600 to 400.
    struct Case {
        const char *block;
        int32_t width, auto_width, height, left;
    } cases[] = {
        {"width: 300px; margin: 0 auto", 300, 0, -1, 0},
        {"width: 50%; min-width: 300px", 300, 0, -1, 0},
        {"margin-left: 20px; margin-right: 30px", 450, 1, -1, 20},
        {"width: 600px; max-width: 80%; height: 50px", 400, 0, 50, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        LayoutRecord *r = Add(root_, CODE_TABLE, c.block);
        StyleReader reader = LayoutStandIn_Reader(&s_, r);
        BoxStyle_ComputeTableWidth(&s_.view, r, &reader, r->box, 500, 500);
        EXPECT_EQ(c.width, r->box->table->width);
        EXPECT_EQ(c.auto_width, r->box->table->width_auto);
        EXPECT_EQ(c.height, r->box->table->height);
        EXPECT_EQ(c.left, r->box->margins[SIDE_LEFT]);
    }
    // A percentage height of a parent with a height; of one without: auto.
    LayoutRecord *parent = Block("height: 200px");
    LayoutRecord *tall = Add(parent, CODE_TABLE, "height: 50%; max-height: 30%");
    StyleReader reader = LayoutStandIn_Reader(&s_, tall);
    BoxStyle_ComputeTableWidth(&s_.view, tall, &reader, tall->box, 500, 500);
    // Both percentages are of the parent's 200 pixels: the height would be 100, but the maximum of
    // 60 wins.
    EXPECT_EQ(60, tall->box->table->height);
    LayoutRecord *loose = Add(root_, CODE_TABLE, "height: 50%");
    reader = LayoutStandIn_Reader(&s_, loose);
    BoxStyle_ComputeTableWidth(&s_.view, loose, &reader, loose->box, 500, 500);
    EXPECT_EQ(-1, loose->box->table->height);
}

TEST_F(GeometryBoxes, ContainingBlocksAndTheirSizes)
{
    // Through a wrapper box the containing block is three levels above it.
    LayoutRecord *a = Block("");
    LayoutRecord *b = Add(a, CODE_BLOCK, "");
    LayoutRecord *c = Add(b, CODE_BLOCK, "");
    LayoutRecord *wrapper = Add(c, CODE_BLOCK, "");
    // Marking the box as a wrapper makes the walk from its children skip past it by three levels:
    // c, b, then a. The wrapper's own containing block is still its direct parent, c.
    wrapper->box->construction = CONSTRUCT_WRAPPER;
    LayoutRecord *inside = Add(wrapper, CODE_BLOCK, "");
    EXPECT_EQ(a->box, Box_ContainingBlock(&s_.view, inside));
    EXPECT_EQ(c->box, Box_ContainingBlock(&s_.view, wrapper));
    // A scroll box's record holds its inner box, three levels below its
    // outer box: its containing block is the one around the outer box, not
    // the outer box itself.
    LayoutRecord *scroll = Add(b, CODE_BLOCK, "");
    // The chain is built first and the boxes are swapped afterwards, so that the inner box really
    // lies three levels below the box that becomes the outer one.
    LayoutRecord *inner = Add(Add(Add(scroll, CODE_BLOCK, ""), CODE_BLOCK, ""), CODE_BLOCK, "");
    inner->box->construction = CONSTRUCT_WRAPPER_2;
    scroll->outer = scroll->box;
    scroll->box = inner->box;
    EXPECT_EQ(b->box, Box_ContainingBlock(&s_.view, scroll));
    // A child of the inner box goes up those three levels and ends at the outer box.
    EXPECT_EQ(scroll->outer, Box_ContainingBlock(&s_.view, Add(inner, CODE_BLOCK, "")));
    // Where the chain links the inner box straight to its outer box (a
    // positioned marquee's here), the walk stops there.
    LayoutRecord *marquee = Add(b, CODE_BLOCK, "");
    marquee->box->construction = CONSTRUCT_OUTER_MARQUEE | 8;
    LayoutRecord *moving = Add(marquee, CODE_BLOCK, "");
    moving->box->construction = CONSTRUCT_WRAPPER;
    // The full three levels from the moving box would lead to a. The outer marquee box ends the
    // walk after one.
    EXPECT_EQ(marquee->box, Box_ContainingBlock(&s_.view, Add(moving, CODE_BLOCK, "")));

    // The root's content height is the view's less its vertical edges.
    root_->box->margins[SIDE_TOP] = root_->box->margins[SIDE_BOTTOM] = 8;
    int32_t width, height;
    LayoutBox *box;
    Box_ContainerContentSize(&s_.view, a, &width, &height, &box);
    EXPECT_EQ(root_->box, box);
    EXPECT_EQ(500, width);
    // The view is 400 pixels high, and the two margins of 8 leave 384.
    EXPECT_EQ(384, height);
    LayoutRecord *edged = Block("width: 300px; border: 2px solid; padding: 3px; height: 50px");
    LayoutRecord *child = Add(edged, CODE_BLOCK, "");
    Box_ContainerContentSize(&s_.view, child, &width, &height, &box);
    EXPECT_EQ(300, width);  // the used width is the content width
    EXPECT_EQ(50, height);
    // Inside a table, a cell measures from its box; row groups, rows and
    // the codes without a box of their own take no size from around them.
    struct Code { int32_t code, width, height; } codes[] = {
        {CODE_CELL, 300, 50}, {CODE_CAPTION, 300, 50}, {CODE_MARQUEE, 300, 50}, {CODE_ROW_GROUP, -1, -1},
        {CODE_ROW, -1, -1}, {0, -1, -1}, {CODE_MARQUEE_INLINE + 1, -1, -1}, {CODE_MAX, -1, -1},
    };
    for (const Code &c : codes) {
        LayoutRecord *r = Add(edged, CODE_BLOCK, "");
        // The record is added as a block, so that it has a box and a place in the tree, and only
        // then gets the code under test.
        r->code = c.code;
        Box_ContainerContentSize(&s_.view, r, &width, &height, &box);
        // The containing box is reported even for the codes that get -1 for both sizes.
        EXPECT_EQ(edged->box, box) << c.code;
        EXPECT_EQ(c.width, width) << c.code;
        EXPECT_EQ(c.height, height) << c.code;
    }

    // Percentage heights: a cell's row height, a chain of boxes filling
    // the view, or nothing when the view does not allow them.
    LayoutRecord *table = Add(root_, CODE_TABLE, "");
    LayoutRecord *cell = Add(table, CODE_CELL, "");
    cell->box->cell->row_height = 77;
    // The last argument is the value returned when no height can be found. It is -5 here so that a
    // fallback cannot be mistaken for the usual -1.
    EXPECT_EQ(77, Box_ContainingHeight(&s_.view, Add(cell, CODE_BLOCK, ""), -5));
    // Both the root and the filler need the flag for the chain to reach the view. The root's
    // margins of 8, set earlier in this test, still count, hence 400 - 16 - 10 = 374.
    root_->box->flags |= BOX_FILL_VIEW;
    LayoutRecord *filler = Block("margin-top: 10px");
    filler->box->flags |= BOX_FILL_VIEW;
    LayoutRecord *in_filler = Add(filler, CODE_BLOCK, "");
    EXPECT_EQ(400 - 16 - 10, Box_ContainingHeight(&s_.view, in_filler, -5));
    // Block a does not carry the flag and has an auto height, so its child gets the fallback.
    EXPECT_EQ(-5, Box_ContainingHeight(&s_.view, Add(a, CODE_BLOCK, ""), -5));
    s_.settings.percent_heights = 0;
    EXPECT_EQ(-5, Box_ContainingHeight(&s_.view, in_filler, -5));
}

TEST_F(GeometryBoxes, PositionedEdgesOfInlineAndReplacedBoxes)
{
    LayoutRecord *cb = Block("border: 2px solid; height: 396px");
    LayoutRecord *r = Add(cb, CODE_IMAGE, "position: absolute; right: 10px; bottom: 5px");
    ComputedRecord buffer;
    // With no record to copy from, the buffer starts from default values; only the used size and
    // the right margin are then filled in.
    ComputedRecord_Init(&s_.view, nullptr, &buffer, COMPUTED_INLINE);
    buffer.inline_format.used_width = 50;
    buffer.inline_format.used_height = 20;
    buffer.inline_format.margins[SIDE_RIGHT] = 4;
    ComputedRecord_Intern(&s_.view, &r->box->records[COMPUTED_INLINE], &buffer);
    StyleReader reader = LayoutStandIn_Reader(&s_, r);
    // Takes the size and margins from the inline record, which must be interned first. The right
    // edge is found from the containing block's width, less the offset and margin, and the used
    // width then gives x = 434.
    BoxStyle_ComputeFinishEdges(&s_.view, r, &reader, r->box, r->box, 496, 396);
    EXPECT_EQ(2 + 496 - 10 - 4 - 50, r->box->x);
    EXPECT_EQ(2 + 396 - 5 - 20, r->box->y);

    // Placed by its bottom while its height is unknown.
    LayoutRecord *p = Add(cb, CODE_POSITIONED, "position: absolute; bottom: 10px; margin-bottom: 3px");
    reader = LayoutStandIn_Reader(&s_, p);
    BoxStyle_ComputePositionedWidth(&s_.view, p, &reader, p->box, 496, 396, 0, 100);
    int32_t y = 0;
    ASSERT_EQ(1, Box_PlaceByBottom(&s_.view, p, &y));
    // The result is the position of the box's lower edge. No height is subtracted, since none is
    // known yet.
    EXPECT_EQ(396 + 2 - 3 - 10, y);
    LayoutRecord *topped = Add(cb, CODE_POSITIONED, "position: absolute; top: 0; bottom: 10px");
    // With top given, the box is placed from above, so the function declines.
    EXPECT_EQ(0, Box_PlaceByBottom(&s_.view, topped, &y));
}

TEST_F(GeometryBoxes, ReplacedEdgesInTheLine)
{
    s_.line_right = 500;
    // Only an image laid out as a block shares out auto margins: 500 - 100 - 4 of padding leaves
    // 396, or 198 on each side. With one auto margin the rest goes there, 500 - 100 - 6 = 394. In
    // a line, auto margins are 0.
    struct Case {
        int32_t code;
        const char *block;
        int32_t left, right;
    } cases[] = {
        {CODE_IMAGE_BLOCK, "margin: 3px auto; padding: 2px", 198, 198},
        {CODE_IMAGE_BLOCK, "margin-left: auto; margin-right: 6px", 394, 6},
        {CODE_IMAGE, "margin: 3px auto; padding: 2px", 0, 0},
        {CODE_IMAGE, "margin: 0 10%", 20, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        LayoutRecord *r = Add(root_, c.code, c.block);
        StyleReader reader = LayoutStandIn_Reader(&s_, r);
        InlineFormat format = ComputedRecord_Get(&s_.view, nullptr, COMPUTED_INLINE)->inline_format;
        format.used_width = 100;
        // Percentage margins are taken from the 200 passed here and not from the line's 500, so
        // 10% is 20.
        StyleCalc_InlineEdgesAligned(&s_.view, r, &reader, &format, 200);
        EXPECT_EQ(c.left, format.margins[SIDE_LEFT]);
        EXPECT_EQ(c.right, format.margins[SIDE_RIGHT]);
    }

    LayoutRecord *image = Add(root_, CODE_IMAGE, "");
    s_.line_right = 321;
    // An image normally gets the room up to the right end of its line. With the narrow image
    // setting it gets the container's 500 pixels instead.
    EXPECT_EQ(321, Box_AvailableWidthForImage(&s_.view, image));
    s_.settings.narrow = NARROW_IMAGES;
    EXPECT_EQ(500, Box_AvailableWidthForImage(&s_.view, image));
}

TEST_F(GeometryBoxes, TableWrappers)
{
    LayoutRecord *floating = Add(root_, CODE_FLOAT_TABLE, "margin: 0 7px; border: 3px solid; padding: 2px");
    LayoutBox *wrapper = LayoutStandIn_AddOuter(&s_, floating);
    // The table's content width comes from measuring, so it has to be set before the wrapper can
    // be sized.
    floating->box->table->measured_width = 120;
    StyleReader reader = LayoutStandIn_Reader(&s_, floating);
    BoxStyle_ComputeTableWrapperWidth(&s_.view, floating, &reader, wrapper, floating->box, 500);
    EXPECT_EQ(120, floating->box->table->width);
    // The wrapper encloses the table with its edges: 120 + 2 * 3 + 2 * 2 = 130. The margins move
    // to the wrapper and are cleared on the table, so they count once.
    EXPECT_EQ(130, wrapper->width);
    EXPECT_EQ(7, wrapper->margins[SIDE_LEFT]);
    EXPECT_EQ(0, floating->box->margins[SIDE_LEFT]);

    LayoutRecord *positioned =
        Add(root_, CODE_POSITIONED_TABLE, "position: absolute; left: 5px; margin-left: 4px; border: 1px solid");
    LayoutStandIn_AddOuter(&s_, positioned);
    positioned->box->table->measured_width = 200;
    ASSERT_EQ(1, StyleCalc_TableBoxWidth(&s_.view, positioned));
    EXPECT_EQ(200, positioned->box->table->width);
    EXPECT_EQ(1, positioned->box->table->borders[SIDE_LEFT]);
    // Unlike the floating table, a positioned one keeps margins and borders on its own box. The
    // outer box has neither and only carries the position.
    EXPECT_EQ(4, positioned->box->margins[SIDE_LEFT]);
    EXPECT_EQ(0, positioned->outer->margins[SIDE_LEFT]);
    EXPECT_EQ(0, Geometry(positioned->outer).borders[SIDE_LEFT]);
    EXPECT_EQ(5, positioned->outer->x);
}

}  // namespace
