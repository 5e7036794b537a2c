// document_checks.h: the document checks at every step for one test: the
// tree edits and builders check the tree after each edit, feed and step
// (DocumentChecks), not at the default pace, and the first fault stops the
// program naming the rule and the node. The end restores the switch as it was.
#pragma once

#include <gtest/gtest.h>

#include "engine/markup/document_tree.h"

// The switch as it was before Begin.
inline int &DocumentChecksBefore()
{
    static int before = CHECKS_DEFAULT;
    return before;
}

// Call DocumentChecks_Begin in a fixture's SetUp and DocumentChecks_End in its TearDown.
inline void DocumentChecks_Begin()
{
    DocumentChecksBefore() = DocumentChecks;
    DocumentChecks = CHECKS_EVERY_STEP;
    DocumentFirstFault = DocumentFault{nullptr, nullptr};
}

inline void DocumentChecks_End()
{
    EXPECT_EQ(nullptr, DocumentFirstFault.rule)
        << "document check: " << DocumentFirstFault.rule << " (node " << DocumentFirstFault.node << ")";
    DocumentChecks = DocumentChecksBefore();
    DocumentFirstFault = DocumentFault{nullptr, nullptr};
}
