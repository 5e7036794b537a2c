// box_tree_fixture.h: a test fixture over a real layout view's box tree,
// with the style side of the layout stand-in (store, fonts, settings) so
// that records get computed styles from CSS declaration text.
//
// The fixture makes element boxes by hand where a test needs a parent of
// some kind (MakeBlock); it does not stand in for the box builders.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "support/box_dump.h"
#include "support/box_tree_checks.h"
#include "support/layout_stand_in.h"
#include "support/test_host.h"

class BoxTreeTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(LayoutStandIn_Init(&s_));
        std::memset(&vp_, 0, sizeof vp_);
        vp_.layout.viewport = &vp_;
        view_ = &vp_.layout;
        NewTree();
    }
    // A fresh box tree in the view, styled through the stand-in.
    void NewTree()
    {
        ASSERT_EQ(1, LayoutView_Init(view_));
        tree_ = Layout_Tree(view_);
        tree_->style.style = s_.view.style;
        tree_->style.settings = s_.view.settings;
        tree_->style.context = s_.view.context;
        tree_->style.services = s_.view.services;
        tree_->style.services_context = s_.view.services_context;
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        if (view_)
            LayoutView_Release(view_);
        LayoutStandIn_Free(&s_);
        EngineTest::TearDown();
    }
    // An element record under parent (null: the record root) before
    // reference, its declared style from css, its style computed.
    RecordNode *Element(RecordNode *parent, const std::string &css, RecordNode *reference = nullptr)
    {
        RecordNode *record = nullptr;
        LayoutNode *under = parent ? Box_AsNode(parent) : tree_->root;
        EXPECT_EQ(1, Layout_AttachStyle(view_, under, Box_AsNode(reference), nullptr, &record));
        LayoutStandIn_Declare(&s_, &record->record, css);
        EXPECT_EQ(1, parent ? Style_ComputeNode(&tree_->style.style, &record->record.style)
                            : Style_ComputeRoot(&tree_->style.style, &record->record.style));
        return record;
    }
    // The root element's record and box.
    RecordNode *Root(const std::string &css = "")
    {
        tree_->root_record = Element(nullptr, css);
        EXPECT_EQ(tree_->root_record, Box_EnsureRootBlock(view_));
        return tree_->root_record;
    }
    LayoutElementBox *RootBox() { return (LayoutElementBox *)Box_NodeOf(tree_->root_record->record.box); }
    // An element box of code for record under parent before reference,
    // with its inline root; the record gets record code and box.
    LayoutElementBox *MakeBlock(RecordNode *record, LayoutNode *parent, LayoutNode *reference = nullptr,
                                uint32_t code = CONSTRUCT_BLOCK, int32_t record_code = RECORD_CODE_BLOCK)
    {
        LayoutElementBox *box = Box_NewElementBox(view_, parent, reference, code);
        EXPECT_NE(nullptr, box);
        box->box.record = &record->record;
        EXPECT_NE(nullptr, Box_NewInlineRoot(view_, box));
        record->record.code = record_code;
        record->record.box = &box->box;
        return box;
    }
    std::string Dump(LayoutNode *node = nullptr) { return BoxDump(view_, node); }

    LayoutStandIn s_;
    Viewport vp_;
    LayoutView *view_ = nullptr;
    LayoutTree *tree_ = nullptr;
};
