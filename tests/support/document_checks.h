// document_checks.h: the document checks on for one test: the tree edits
// and builders check the tree at every step (DocumentChecks), and the test
// fails on the first fault, naming the rule and the node.
#pragma once

#include <gtest/gtest.h>

#include "engine/markup/document_tree.h"

// Call DocumentChecks_Begin in a fixture's SetUp and DocumentChecks_End in its TearDown.
inline void DocumentChecks_Begin()
{
    DocumentChecks = 1;
    DocumentFirstFault = DocumentFault{nullptr, nullptr};
}

inline void DocumentChecks_End()
{
    EXPECT_EQ(nullptr, DocumentFirstFault.rule)
        << "document check: " << DocumentFirstFault.rule << " (node " << DocumentFirstFault.node << ")";
    DocumentChecks = 0;
    DocumentFirstFault = DocumentFault{nullptr, nullptr};
}
