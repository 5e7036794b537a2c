// style_geometry_test.cpp: the geometry solvers, with expectations worked
// out by hand from CSS 2.1: positioned axes (10.3.7 / 10.6.4), the
// min/max constraint table of replaced elements (10.4), blocks in the flow
// (10.3.3) with the engine's presentational alignment, edge shrinking for
// narrow screens and the height modes.
#include <gtest/gtest.h>

#include "engine/style/style_geometry.h"

namespace {

// Checks the geometry solvers on plain numbers, without a layout view. Each test runs a table of
// rows: px and percent turn the numbers into style values, a solver changes its record in place,
// and out turns the results back into numbers to compare with the row. A and N stand for auto and
// for no maximum in the tables. The rows are independent, since each builds a new record or copies
// its input.
constexpr int32_t A = -1;  // "auto" in the tables below

StyleValue px(int32_t v)
{
    // As -1 is the mark for auto, a length of -1 pixel cannot be written in the tables; other
    // negative lengths can.
    return v == A ? StyleValue{CSS_KW_AUTO, -1, STYLE_UNIT_PX} : StyleValue{CSS_KW_NO_KEYWORD, v, STYLE_UNIT_PX};
}

StyleValue percent(int32_t thousandths)
{
    // The value is in thousandths of a percent, so 50000 is 50%.
    return {CSS_KW_NO_KEYWORD, thousandths, STYLE_UNIT_PERCENT | STYLE_PART_FIXED};
}

int32_t out(const StyleValue &v)
{
    // An auto value and a plain value of -1 both read as A, so a row that expects A accepts
    // either, as in the rows with an unknown size.
    return v.keyword == CSS_KW_AUTO ? A : v.value;
}

// ---- Box_SolveAxis ----

struct AxisCase {
    const char *name;
    // The content widths matter only in rows where the size is found by shrink-to-fit; a preferred
    // width of -1 means it is not known.
    int32_t containing, min_content, preferred;
    int32_t in[5];   // start margin, end margin, size, start offset, end offset (A: auto)
    // In the same order as the input. Where nothing is unknown or held at 0, the five add up to
    // the containing size, for example 10 + 20 + 300 + 100 + 570 = 1000.
    int32_t want[5];
};

TEST(SolveAxis, EachCombinationOfAutoValues)
{
    // Shrink-to-fit takes the preferred size within the room: with margins of 30 and a preferred
    // 2000 it is 970, but a minimum of 1200 is kept and the end offset goes to -200. When two
    // values share an odd rest, the end side gets the extra pixel: 399 splits into 199 and 200.
    // Where the start side would turn negative it stays 0.
    const AxisCase cases[] = {
        // Offsets and size all auto: start 0, shrink-to-fit, end takes the rest.
        {"all auto", 1000, 50, 200, {10, 20, A, A, A}, {10, 20, 200, 0, 770}},
        {"all auto, wide content", 1000, 50, 2000, {10, 20, A, A, A}, {10, 20, 970, 0, 0}},
        {"all auto, minimum wider", 1000, 1200, 1500, {0, 0, A, A, A}, {0, 0, 1200, 0, -200}},
        {"all auto, auto margins 0", 1000, 50, 200, {A, A, A, A, A}, {0, 0, 200, 0, 800}},
        {"all auto, size unknown", 1000, 50, -1, {0, 0, A, A, A}, {0, 0, A, 0, A}},
        // None auto: the margins take the rest.
        {"both margins auto", 1000, 0, 0, {A, A, 300, 100, 200}, {200, 200, 300, 100, 200}},
        {"both margins auto, odd", 1000, 0, 0, {A, A, 300, 100, 201}, {199, 200, 300, 100, 201}},
        {"both margins auto, negative", 1000, 0, 0, {A, A, 600, 500, 100}, {0, -200, 600, 500, 100}},
        {"start margin auto", 1000, 0, 0, {A, 30, 300, 100, 200}, {370, 30, 300, 100, 200}},
        {"end margin auto", 1000, 0, 0, {30, A, 300, 100, 200}, {30, 370, 300, 100, 200}},
        {"over-constrained: end offset gives way", 1000, 0, 0, {10, 20, 300, 100, 200}, {10, 20, 300, 100, 570}},
        // Some auto: auto margins are 0, then one rule per combination.
        {"start and size auto", 1000, 50, 200, {A, 0, A, A, 100}, {0, 0, 200, 700, 100}},
        {"start and end auto", 1000, 0, 0, {0, 0, 300, A, A}, {0, 0, 300, 350, 350}},
        {"start and end auto, odd", 1000, 0, 0, {0, 0, 301, A, A}, {0, 0, 301, 349, 350}},
        {"start and end auto, too wide", 1000, 0, 0, {0, 0, 1200, A, A}, {0, 0, 1200, 0, 0}},
        {"size and end auto", 1000, 50, 200, {0, 0, A, 100, A}, {0, 0, 200, 100, 700}},
        {"size and end auto, margins", 1000, 50, 2000, {A, 40, A, 100, A}, {0, 40, 860, 100, 0}},
        {"only start auto", 1000, 0, 0, {0, 0, 300, A, 100}, {0, 0, 300, 600, 100}},
        {"only size auto", 1000, 0, 0, {10, 10, A, 100, 200}, {10, 10, 680, 100, 200}},
        {"only size auto, none left", 1000, 0, 0, {0, 0, A, 600, 600}, {0, 0, 0, 600, 600}},
        {"left and width give right", 1000, 0, 0, {0, 0, 300, 100, A}, {0, 0, 300, 100, 600}},
        {"only end auto, none left", 1000, 0, 0, {0, 0, 300, 800, A}, {0, 0, 300, 800, 0}},
        {"start and size auto, size unknown", 1000, 0, -1, {0, 0, A, A, 100}, {0, 0, A, A, 100}},
    };
    for (const AxisCase &c : cases) {
        SCOPED_TRACE(c.name);
        AxisRecord axis = {px(c.in[0]), px(c.in[1]), px(c.in[2]), px(c.in[3]), px(c.in[4]), 0};
        // The first argument is the room to fill and the second the base for percentages. They are
        // equal here, as these rows contain no percentages.
        Box_SolveAxis(c.containing, c.containing, c.min_content, c.preferred, &axis);
        int32_t got[5] = {out(axis.start_margin), out(axis.end_margin), out(axis.size), out(axis.start_offset),
                          out(axis.end_offset)};
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(c.want[i], got[i]) << "value " << i;
        // The flag reports that a percentage was seen, so it must still be 0 after each of these
        // rows.
        EXPECT_EQ(0, axis.percent);
    }
}

TEST(SolveAxis, PercentagesResolveAgainstTheBase)
{
    // left 10% and width 50% of an 800-pixel base, in 1000 pixels.
    AxisRecord a = {px(0), px(0), percent(50000), percent(10000), px(A), 0};
    // Base and room are kept apart: 50% and 10% of 800 give 400 and 80, but the end offset is what
    // is left of 1000, which is 520.
    Box_SolveAxis(1000, 800, 0, 0, &a);
    EXPECT_EQ(1, a.percent);
    EXPECT_EQ(400, out(a.size));
    EXPECT_EQ(80, out(a.start_offset));
    EXPECT_EQ(520, out(a.end_offset));

    // Against an unknown base a percentage size is auto and a margin 0.
    AxisRecord b = {percent(5000), px(0), percent(50000), px(10), px(A), 0};
    Box_SolveAxis(1000, -1, 0, 300, &b);
    // The flag is set even though the percentages could not be resolved.
    EXPECT_EQ(1, b.percent);
    EXPECT_EQ(0, out(b.start_margin));
    // The auto size becomes the preferred 300, and the end offset then takes 1000 - 10 - 300 =
    // 690.
    EXPECT_EQ(300, out(b.size));
    EXPECT_EQ(690, out(b.end_offset));
}

// ---- ReplacedSize_Resolve ----

struct ReplacedCase {
    const char *name;
    // A width or height of A is derived from the intrinsic size; a minimum of 0 and a maximum of N
    // do not limit.
    int32_t width, height, min_width, max_width, min_height, max_height;
    int32_t want_width, want_height;
};

constexpr int32_t N = GEOMETRY_NONE;

ReplacedSize replaced(const ReplacedCase &c, int32_t iw, int32_t ih, int32_t ratio)
{
    ReplacedSize r = {};
    r.width = c.width, r.height = c.height;
    r.min_width = c.min_width, r.max_width = c.max_width;
    r.min_height = c.min_height, r.max_height = c.max_height;
    r.intrinsic_width = iw, r.intrinsic_height = ih;
    // The containing block is unknown, which does no harm here because the sizes in the tables are
    // already pixels.
    r.containing_width = r.containing_height = -1;
    r.has_ratio = ratio;
    return r;
}

TEST(ReplacedSize, ConstraintTableRowsFromAnIntrinsic100By50)
{
    // When both sides are too big, the stricter limit decides: 60/100 is less than 40/50, so the
    // result is 60 by 30. When both are too small, the larger factor decides: 100/50 is more than
    // 150/100, giving 200 by 100. A given side is limited before the ratio is applied, so a height
    // of 100 cut to 70 gives a width of 140.
    const ReplacedCase cases[] = {
        {"no violation", A, A, 0, N, 0, N, 100, 50},
        {"w > max-width", A, A, 0, 60, 0, N, 60, 30},
        {"w > max-width, min-height wins", A, A, 0, 60, 40, N, 60, 40},
        {"w < min-width", A, A, 200, N, 0, N, 200, 100},
        {"w < min-width, max-height wins", A, A, 200, N, 0, 80, 200, 80},
        {"h > max-height", A, A, 0, N, 0, 25, 50, 25},
        {"h > max-height, min-width wins", A, A, 70, N, 0, 25, 70, 25},
        {"h < min-height", A, A, 0, N, 80, N, 160, 80},
        {"h < min-height, max-width wins", A, A, 0, 120, 80, N, 120, 80},
        {"both too big, width ratio smaller", A, A, 0, 60, 0, 40, 60, 30},
        {"both too big, height ratio smaller", A, A, 0, 80, 0, 20, 40, 20},
        {"both too small, width ratio smaller", A, A, 150, N, 100, N, 200, 100},
        {"both too small, height ratio smaller", A, A, 300, N, 60, N, 300, 150},
        {"w < min-width and h > max-height", A, A, 150, N, 0, 40, 150, 40},
        {"w > max-width and h < min-height", A, A, 0, 80, 60, N, 80, 60},
        {"a maximum below its minimum is raised", A, A, 200, 100, 0, N, 200, 100},
        // One or both sizes given.
        {"only width auto", A, 100, 0, N, 0, N, 200, 100},
        {"only width auto, clamped", A, 100, 0, 150, 0, N, 150, 100},
        {"only width auto, height clamped first", A, 100, 0, N, 0, 70, 140, 70},
        {"only height auto", 50, A, 0, N, 0, N, 50, 25},
        {"only height auto, width clamped first", 300, A, 0, 120, 0, N, 120, 60},
        {"both given, each clamped", 500, 10, 0, 300, 20, N, 300, 20},
    };
    for (const ReplacedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ReplacedSize r = replaced(c, 100, 50, 1);
        ReplacedSize_Resolve(&r);
        EXPECT_EQ(c.want_width, r.width);
        EXPECT_EQ(c.want_height, r.height);
    }
}

TEST(ReplacedSize, WithoutRatioAutoSizesTakeTheIntrinsicOnes)
{
    // Without a ratio, limiting one side leaves the other alone: the width drops to 60 while the
    // height rises to 80.
    const ReplacedCase cases[] = {
        {"intrinsic", A, A, 0, N, 0, N, 100, 50},
        {"each clamped alone", A, A, 0, 60, 80, N, 60, 80},
        {"given width, intrinsic height", 30, A, 0, N, 0, N, 30, 50},
    };
    for (const ReplacedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ReplacedSize r = replaced(c, 100, 50, 0);
        ReplacedSize_Resolve(&r);
        EXPECT_EQ(c.want_width, r.width);
        EXPECT_EQ(c.want_height, r.height);
    }
    // A ratio claimed over a zero intrinsic height is no ratio; an unknown
    // size stays unknown.
    ReplacedCase c = {"zero height", A, A, 0, 60, 0, N, 0, 0};
    // The ratio flag is set, but with a height of 0 there is nothing to divide by. The width is
    // limited to 60 on its own and the height stays 0.
    ReplacedSize r = replaced(c, 100, 0, 1);
    ReplacedSize_Resolve(&r);
    EXPECT_EQ(60, r.width);
    EXPECT_EQ(0, r.height);
    r = replaced(c, -1, -1, 0);
    ReplacedSize_Resolve(&r);
    // An unknown size is not treated as a number below its minimum, so it is not raised to 0.
    EXPECT_EQ(-1, r.width);
    EXPECT_EQ(-1, r.height);
}

TEST(ReplacedSize, LengthZoom)
{
    // The factor is in 256ths: 10 * 512 / 256 = 20.
    EXPECT_EQ(20, Length_Zoom(10, STYLE_UNIT_PX, 512));
    EXPECT_EQ(5, Length_Zoom(10, STYLE_UNIT_PX, 128));
    EXPECT_EQ(1, Length_Zoom(1, STYLE_UNIT_PX, 100));  // rounds to 0, kept at 1
    // A percentage is not zoomed itself, since what it is taken from already may be.
    EXPECT_EQ(50000, Length_Zoom(50000, STYLE_UNIT_PERCENT | STYLE_PART_FIXED, 512));
    // The floor of one pixel is for lengths that were not 0 to begin with.
    EXPECT_EQ(0, Length_Zoom(0, STYLE_UNIT_PX, 512));
    // Negative lengths pass through unchanged, even at double size.
    EXPECT_EQ(-4, Length_Zoom(-4, STYLE_UNIT_PX, 512));
}

// ---- Box_ShrinkEdges ----

struct ShrinkCase {
    const char *name;
    // The room for edges is available less content, but at most limit.
    int32_t available, content, limit;
    // With keep set, the result is the width left beside the edges; without it the content width
    // comes back as given. The other flag drops paddings and margins altogether when the edges do
    // not fit.
    int keep, drop_inner;
    HorizontalEdges in, want;
    // The width the content ends up with.
    int32_t want_result;
};

TEST(ShrinkEdges, BordersFirstThenPaddingsThenMargins)
{
    // Larger than the room in any row, so that only the rows with a smaller limit test it.
    const int32_t big = 100000;
    // Borders are served first, then paddings, then margins, and the group that no longer fits
    // shares the rest in proportion. In the second row, 100 less 20 and 40 leaves 40 for margins
    // of 20 and 60, giving 10 and 30. With a room of 10 for borders of 1 and 20, the left share
    // rounds to 0 but is kept at 1, and the right one gets 9.
    const ShrinkCase cases[] = {
        {"edges fit", 300, 200, big, 1, 0, {{10, 10}, {20, 20}, {20, 20}}, {{10, 10}, {20, 20}, {20, 20}}, 200},
        {"margins share the rest", 300, 200, big, 1, 0, {{10, 10}, {20, 20}, {20, 60}},
         {{10, 10}, {20, 20}, {10, 30}}, 200},
        {"paddings share, margins 0", 250, 200, big, 1, 0, {{10, 10}, {20, 40}, {20, 60}},
         {{10, 10}, {10, 20}, {0, 0}}, 200},
        {"content not kept when narrower", 300, 200, 50, 0, 0, {{10, 10}, {20, 40}, {20, 60}},
         {{10, 10}, {10, 20}, {0, 0}}, 200},
        {"content kept takes the rest", 300, 200, 50, 1, 0, {{10, 10}, {20, 40}, {20, 60}},
         {{10, 10}, {10, 20}, {0, 0}}, 250},
        {"borders share", 208, 200, big, 1, 0, {{10, 30}, {5, 5}, {5, 5}}, {{2, 6}, {0, 0}, {0, 0}}, 200},
        {"no room, two borders keep a pixel each", 200, 250, big, 1, 0, {{3, 5}, {5, 5}, {0, 0}},
         {{1, 1}, {0, 0}, {0, 0}}, 198},
        {"no room, one border keeps a pixel", 200, 250, big, 1, 0, {{0, 5}, {5, 5}, {0, 0}},
         {{0, 1}, {0, 0}, {0, 0}}, 199},
        {"the left border keeps a pixel", 210, 200, big, 1, 0, {{1, 20}, {0, 0}, {0, 0}}, {{1, 9}, {0, 0}, {0, 0}},
         200},
        {"limit bounds the room", 300, 200, 30, 1, 0, {{10, 10}, {20, 20}, {0, 0}}, {{10, 10}, {5, 5}, {0, 0}}, 270},
        {"setting drops paddings and margins", 300, 200, big, 1, 1, {{10, 10}, {20, 20}, {20, 60}},
         {{10, 10}, {0, 0}, {0, 0}}, 280},
        {"setting with edges that fit", 300, 200, big, 1, 1, {{10, 10}, {20, 20}, {20, 20}},
         {{10, 10}, {20, 20}, {20, 20}}, 200},
    };
    for (const ShrinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The edges are shrunk in place, so the solver works on a copy of the row.
        HorizontalEdges e = c.in;
        EXPECT_EQ(c.want_result, Box_ShrinkEdges(c.available, c.keep, c.content, c.limit, c.drop_inner, &e));
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(c.want.borders[i], e.borders[i]) << "border " << i;
            EXPECT_EQ(c.want.paddings[i], e.paddings[i]) << "padding " << i;
            EXPECT_EQ(c.want.margins[i], e.margins[i]) << "margin " << i;
        }
    }
}

// ---- Box_ResolveHorizontal ----

struct HorizontalCase {
    const char *name;
    int32_t containing, alignment, default_align;
    // The fourth number is the sum of borders and paddings on both sides; the last is a flag for a
    // width that includes them.
    int32_t margin_left, width, margin_right, borders_paddings, border_box;
    int32_t want_left, want_width, want_right;
    // The return value: 1 when the width was auto and had to be worked out.
    int want_auto;
};

TEST(ResolveHorizontal, BlockWidthsInTheFlow)
{
    const int32_t L = CSS_KW_LEFT;
    // A presentational alignment overrides the given margins: 501 - 300 = 201 is split into 100
    // and 101, and the margins of 10 are lost. Without one, the default alignment decides where
    // the rest goes, and justify moves nothing. Margins that centre do not go below 0 when the box
    // is too wide, but a right margin that takes the rest may, as in 500 - 600 = -100.
    const HorizontalCase cases[] = {
        {"presentational centre", 500, ALIGN_ALT_CENTER, L, 0, 300, 0, 0, 0, 100, 300, 100, 0},
        {"presentational right", 500, ALIGN_ALT_RIGHT, L, 0, 300, 0, 0, 0, 200, 300, 0, 0},
        {"presentational left", 500, ALIGN_ALT_LEFT, CSS_KW_RIGHT, 0, 300, 0, 0, 0, 0, 300, 200, 0},
        {"centre odd with given margins", 501, ALIGN_ALT_CENTER, L, 10, 300, 10, 0, 0, 100, 300, 101, 0},
        {"defaults left", 500, CSS_KW_CENTER, L, 0, 300, 0, 0, 0, 0, 300, 200, 0},
        {"defaults right", 500, CSS_KW_LEFT, CSS_KW_RIGHT, 0, 300, 0, 0, 0, 200, 300, 0, 0},
        {"defaults center", 500, CSS_KW_LEFT, CSS_KW_CENTER, 0, 300, 0, 0, 0, 100, 300, 100, 0},
        {"defaults justify: nothing", 500, CSS_KW_LEFT, CSS_KW_JUSTIFY, 0, 300, 0, 0, 0, 0, 300, 0, 0},
        {"too wide: right margin negative", 500, ALIGN_ALT_RIGHT, L, 0, 600, 0, 0, 0, 0, 600, -100, 0},
        {"width and margin-left auto", 500, L, L, A, A, 0, 0, 0, 0, 500, 0, 1},
        {"width auto less edges", 500, L, L, 10, A, 20, 40, 0, 10, 430, 20, 1},
        {"both margins auto centre", 500, L, L, A, 300, A, 0, 0, 100, 300, 100, 0},
        {"both margins auto, odd", 501, L, L, A, 300, A, 0, 0, 100, 300, 101, 0},
        {"both margins auto, too wide", 500, L, L, A, 600, A, 0, 0, 0, 600, 0, 0},
        {"left margin auto", 500, L, L, A, 300, 50, 0, 0, 150, 300, 50, 0},
        {"right margin auto", 500, L, L, 50, 300, A, 20, 0, 50, 300, 130, 0},
        {"border-box width", 500, L, L, 0, 300, 0, 40, 1, 0, 260, 200, 0},
        {"border-box auto width", 500, L, L, 0, A, 0, 40, 1, 0, 460, 0, 1},
        {"negative width becomes 0", 100, L, L, 80, A, 80, 0, 0, 80, 0, 80, 1},
    };
    for (const HorizontalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // With the border-box flag the edges come out of the given width, 300 - 40 = 260, and the
        // right margin is still 500 - 300 = 200.
        HorizontalBox b = {px(c.margin_left), px(c.width), px(c.margin_right), c.borders_paddings, c.border_box};
        EXPECT_EQ(c.want_auto, Box_ResolveHorizontal(c.containing, c.alignment, c.default_align, &b));
        EXPECT_EQ(c.want_left, out(b.margin_left));
        EXPECT_EQ(c.want_width, out(b.width));
        EXPECT_EQ(c.want_right, out(b.margin_right));
    }
}

// ---- Height modes ----

TEST(HeightMode, ModesSoftenHeights)
{
    struct Case {
        const char *name;
        int32_t mode;
        // Matters only in the asked mode, which acts like the minimum mode when this is 1 and like
        // the normal mode when it is 0.
        int asks;
        // Height, minimum and maximum. The minimum mode takes the larger of height and minimum as
        // the new minimum, 150 for 100 and 150, and drops the maximum, even when no height was
        // given.
        HeightRange in, want;
    } cases[] = {
        {"normal keeps", HEIGHT_MODE_NORMAL, 0, {100, 10, 300}, {100, 10, 300}},
        {"ignore", HEIGHT_MODE_IGNORE, 0, {100, 10, 300}, {A, 0, N}},
        {"ignore, nothing given", HEIGHT_MODE_IGNORE, 0, {A, 0, N}, {A, 0, N}},
        {"minimum: height 100", HEIGHT_MODE_MINIMUM, 0, {100, 0, N}, {A, 100, N}},
        {"minimum: larger minimum kept", HEIGHT_MODE_MINIMUM, 0, {100, 150, 400}, {A, 150, N}},
        {"minimum: only a maximum", HEIGHT_MODE_MINIMUM, 0, {A, 0, 300}, {A, 0, N}},
        {"asked, not asking", HEIGHT_MODE_ASKED, 0, {100, 0, 300}, {100, 0, 300}},
        {"asked and asking", HEIGHT_MODE_ASKED, 1, {100, 0, 300}, {A, 100, N}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is applied in place, so the row's input is copied first.
        HeightRange r = c.in;
        Box_ApplyHeightMode(c.mode, c.asks, &r);
        EXPECT_EQ(c.want.height, r.height);
        EXPECT_EQ(c.want.min_height, r.min_height);
        EXPECT_EQ(c.want.max_height, r.max_height);
    }
}

}  // namespace
