// box_tree_checks.h: the box tree checks on for one test: the box tree
// edits and box builders check the tree at their entry and exit
// (BoxTreeChecks), and the test fails on the first fault, naming the rule
// and the box.
#pragma once

#include <gtest/gtest.h>

#include "engine/layout/box_tree.h"
#include "support/box_dump.h"

// Call BoxTreeChecks_Begin in a fixture's SetUp and BoxTreeChecks_End in its TearDown.
inline void BoxTreeChecks_Begin()
{
    BoxTreeChecks = 1;
    BoxTreeFirstFault = BoxTreeFault{nullptr, nullptr};
}

inline void BoxTreeChecks_End()
{
    // The box may be gone with its view by now: only its address is shown.
    EXPECT_EQ(nullptr, BoxTreeFirstFault.rule)
        << "box tree check: " << BoxTreeFirstFault.rule << " (box at " << BoxTreeFirstFault.box << ")";
    BoxTreeChecks = 0;
    BoxTreeFirstFault = BoxTreeFault{nullptr, nullptr};
}
