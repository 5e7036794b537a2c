// Tests of the check header: the pace that keeps whole-record checks
// linear, and a failed check stopping the program with the record, the
// rule and the place named.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/base/check.h"

namespace {

// The steps after which a paced check walks, over `steps` steps on a record
// of `size` parts.
std::vector<int> DueSteps(int mode, int64_t size, int steps)
{
    CheckPace pace = {0};
    std::vector<int> due;
    for (int step = 1; step <= steps; step++)
        if (CheckPace_Due(&pace, mode, size))
            due.push_back(step);
    return due;
}

TEST(CheckPaceTest, WalksOftenEnoughAndNeverMoreThanTheStepsPayFor)
{
    const struct {
        int mode;
        int64_t size;
        int steps;
        int walks;   // how many walks the steps come to
    } cases[] = {
        {CHECKS_OFF, 1, 100, 0},
        {CHECKS_EVERY_STEP, 1000000, 100, 100},
        {CHECKS_PACED, 1, 100, 100},                        // a small record: every step
        {CHECKS_PACED, CHECK_PACE_CREDIT, 100, 100},
        {CHECKS_PACED, CHECK_PACE_CREDIT * 10, 100, 10},    // every tenth step
        {CHECKS_PACED, CHECK_PACE_CREDIT * 1000, 100, 0},   // not yet paid for
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", size " + std::to_string(c.size));
        std::vector<int> due = DueSteps(c.mode, c.size, c.steps);
        EXPECT_EQ(c.walks, (int)due.size());
        // Walked parts never exceed the credit the steps earned plus one walk.
        if (c.mode == CHECKS_PACED)
            EXPECT_LE((int64_t)due.size() * c.size, (int64_t)c.steps * CHECK_PACE_CREDIT + c.size);
    }
}

// Building a record one part at a time with a paced check after each step
// costs a linear number of visited parts, not a quadratic one.
TEST(CheckPaceTest, GrowingARecordStepByStepVisitsLinearlyManyParts)
{
    for (int64_t n : {1000, 8000, 64000}) {
        CheckPace pace = {0};
        int64_t visited = 0;
        for (int64_t size = 1; size <= n; size++)
            if (CheckPace_Due(&pace, CHECKS_PACED, size))
                visited += size;
        EXPECT_LE(visited, (CHECK_PACE_CREDIT + 1) * n) << n << " parts";
        EXPECT_GE(visited, n) << "the walks kept up with the record";
    }
}

TEST(CheckFailedTest, StopsTheProgramNamingRecordRuleAndPlace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int where = 0;
    EXPECT_DEATH(Check_Failed("widget", "a widget's size is negative", &where),
                 "widget check failed: a widget's size is negative \\(at 0x");
}

}  // namespace
