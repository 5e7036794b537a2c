// box_tree_checks.h: the box tree checks at every step for one test: the
// box tree edits and box builders check the tree at their entry and exit
// (BoxTreeChecks), not at the default pace, and the first fault stops the
// program naming the rule and the box. The end restores the switch as it was.
#pragma once

#include <gtest/gtest.h>

#include "engine/layout/box_tree.h"
#include "support/box_dump.h"

// The switch as it was before Begin.
inline int &BoxTreeChecksBefore()
{
    static int before = CHECKS_DEFAULT;
    return before;
}

// Call BoxTreeChecks_Begin in a fixture's SetUp and BoxTreeChecks_End in its TearDown.
inline void BoxTreeChecks_Begin()
{
    BoxTreeChecksBefore() = BoxTreeChecks;
    BoxTreeChecks = CHECKS_EVERY_STEP;
    BoxTreeFirstFault = BoxTreeFault{nullptr, nullptr};
}

inline void BoxTreeChecks_End()
{
    // The box may be gone with its view by now: only its address is shown.
    EXPECT_EQ(nullptr, BoxTreeFirstFault.rule)
        << "box tree check: " << BoxTreeFirstFault.rule << " (box at " << BoxTreeFirstFault.box << ")";
    BoxTreeChecks = BoxTreeChecksBefore();
    BoxTreeFirstFault = BoxTreeFault{nullptr, nullptr};
}
