// vertical_align_test.cpp: the vertical offset of inline boxes against a
// Python reference written from the formula table of vertical-align codes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/layout/inline_metrics.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// Checks the baseline shift computed for an inline box from its own metrics and its parent's.
// Record builds the zeroed formats that each test fills in. One test replays cases printed by a
// Python script, one feeds in values at the int32_t limits, and the last goes through the hook,
// which works on whole computed records instead of bare formats. The result is read back from the
// box's baseline_shift, the same field that holds the parent's position on input.
InlineFormat Record(int32_t line_height, int32_t ascent, int32_t descent, int32_t top)
{
    InlineFormat f = {};
    f.line_height = line_height;
    f.ascent = ascent;
    f.descent = descent;
    f.baseline_shift = top;
    return f;
}

TEST(VerticalAlign, EveryCodeOverAGridEqualsTheReference)
{
    int status = -1;
    std::vector<std::string> lines =
        CommandLines("python3 " + TestPaths_Source() + "/tests/tools/vertical_align_ref.py", &status);
    ASSERT_EQ(0, status);
    // With no output the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        std::istringstream in(line);
        int32_t v, l, a, d, s, lp, ap, dp, yp, want;
        ASSERT_TRUE(in >> v >> l >> a >> d >> s >> lp >> ap >> dp >> yp >> want) << line;
        InlineFormat parent = Record(lp, ap, dp, yp);
        // 12345 is a marker: a code that leaves the shift unwritten shows up as a mismatch.
        InlineFormat box = Record(l, a, d, 12345);
        box.vertical_align = (uint32_t)v;
        box.vertical_align_value = s;
        InlineLayout_VerticalAlign(&parent, &box);
        EXPECT_EQ(want, box.baseline_shift) << line;
    }
}

// Records from outside may hold any numbers: the sums do not wrap.
TEST(VerticalAlign, ExtremeRecordsStayWithinRange)
{
    // The parent's line_height - ascent - descent is 6442450943 here, far beyond int32_t, so the
    // expected shift is the upper limit.
    InlineFormat parent = Record(INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX);
    InlineFormat box = Record(INT32_MIN, INT32_MAX, INT32_MAX, 0);
    box.vertical_align = VALIGN_LENGTH;
    box.vertical_align_value = INT32_MIN;
    InlineLayout_VerticalAlign(&parent, &box);
    EXPECT_EQ(INT32_MAX, box.baseline_shift);
    // The mirror case: the same difference is -6442450942, and the lower limit is expected.
    InlineFormat low = Record(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN);
    InlineFormat tall = Record(INT32_MAX, INT32_MAX, INT32_MAX, 0);
    tall.vertical_align = VALIGN_BASELINE;
    InlineLayout_VerticalAlign(&low, &tall);
    EXPECT_EQ(INT32_MIN, tall.baseline_shift);
}

// The style services' hook reads the parent box's record, or the
// context's default record for a box without a parent.
TEST(VerticalAlign, HookTakesTheParentOrTheDefaultRecord)
{
    LayoutStyleContext context;
    LayoutStyleContext_Init(&context);
    // A reference, so the values below land in the context itself, where the call without a parent
    // looks for them.
    InlineFormat &d = context.defaults[COMPUTED_INLINE].inline_format;
    d.line_height = 20;
    d.ascent = 12;
    d.descent = 4;
    d.baseline_shift = -14;
    LayoutStyleView view = {};
    view.context = &context;

    ComputedRecord parent_record, record;
    ComputedRecord_Default(COMPUTED_INLINE, &parent_record);
    parent_record.inline_format = Record(30, 20, 6, 5);
    LayoutBox parent = {};
    parent.records[COMPUTED_INLINE] = &parent_record;
    LayoutBox box = {};
    ComputedRecord_Default(COMPUTED_INLINE, &record);
    record.inline_format = Record(10, 8, 2, 0);
    // Must follow the assignment above, which replaces the whole format and zeroes vertical_align.
    record.inline_format.vertical_align = VALIGN_TEXT_TOP;

    InlineLayout_VerticalAlignHook(&view, &box, &parent, &record);
    // Top plus half the parent's leading: 5 + 4 / 2 = 7.
    EXPECT_EQ(5 + (30 - 20 - 6) / 2, record.inline_format.baseline_shift);
    InlineLayout_VerticalAlignHook(&view, &box, nullptr, &record);
    // The record still holds 7 from the first call; the result is -14 + 4 / 2 = -12, so the old
    // shift is replaced, not added to.
    EXPECT_EQ(-14 + (20 - 12 - 4) / 2, record.inline_format.baseline_shift);
}

}  // namespace
