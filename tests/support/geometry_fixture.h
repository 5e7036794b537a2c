// geometry_fixture.h: a box tree whose geometry a test sets by hand, for
// the position, extent and size-propagation tests (no layout walk).
//
// SetUp makes the root box in the top layer's flow and an active
// viewport of 200 by 150 with no frame; Box, Flow, Layer and Entry add
// boxes, Geometry and Outline give a box its computed records.
#pragma once

#include <functional>
#include <vector>

#include "engine/layout/layout_geometry.h"
#include "support/box_tree_fixture.h"

class GeometryTest : public BoxTreeTest {
public:
    // Open to the scene builders of case tables.
    using BoxTreeTest::tree_;
    using BoxTreeTest::view_;
    using BoxTreeTest::vp_;

    void SetUp() override
    {
        BoxTreeTest::SetUp();
        Root();
        vp_.flags = VP_ACTIVE;
        vp_.view_width = vp_.area_width = 200;
        vp_.view_height = vp_.area_height = 150;
    }
    // A fresh tree with its root box, the viewport kept.
    void Reset()
    {
        ASSERT_NO_FATAL_FAILURE(NewTree());
        Root();
    }
    // The root box at 0, 0, 100 by 100.
    LayoutElementBox *RootBox0()
    {
        LayoutElementBox *root = RootBox();
        BoxRect r{0, 0, 100, 100};
        Box_SetRect(&root->node, &r);
        return root;
    }
    LayoutLayer *Top() { return Layout_TopLayer(view_); }
    LayoutBlockFlow *TopFlow() { return (LayoutBlockFlow *)Top()->box; }
    // An element box under parent at rect.
    LayoutElementBox *Box(LayoutNode *parent, BoxRect rect, uint32_t code = CONSTRUCT_BLOCK, uint32_t flags = 0)
    {
        LayoutElementBox *box = Box_NewElementBox(view_, parent, nullptr, code);
        EXPECT_NE(nullptr, box);
        Box_SetRect(&box->node, &rect);
        box->flags |= flags;
        return box;
    }
    LayoutLineContainer *Lines(LayoutNode *parent, BoxRect rect)
    {
        LayoutLineContainer *c = Box_NewLineContainer(view_, parent, nullptr);
        EXPECT_NE(nullptr, c);
        Box_SetRect(&c->node, &rect);
        return c;
    }
    // A block flow of mode under owner (a layer or entry: it becomes its flow).
    LayoutBlockFlow *Flow(LayoutNode *owner, uint32_t mode, int32_t x = 0, int32_t y = 0)
    {
        LayoutBlockFlow *flow = Box_NewBlockFlow(view_, owner, mode);
        EXPECT_NE(nullptr, flow);
        BoxRect r{x, y, 0, 0};
        Box_SetRect(&flow->node, &r);
        return flow;
    }
    LayoutLayer *Layer() { return Box_NewLayer(view_, Top(), 0, Z_MODE_GIVEN, tree_->root_record, 1); }
    // A layer entry of kind (4, 5 or 6) at the end of the top layer.
    LayoutLayer *Entry(uint32_t kind)
    {
        auto *entry = (LayoutLayer *)Box_NewNode(view_, kind, 0);
        EXPECT_NE(nullptr, entry);
        Box_Insert(view_, &Top()->node, nullptr, &entry->node);
        return entry;
    }
    void Geometry(LayoutElementBox *box, const std::function<void(BlockGeometry &)> &set)
    {
        ComputedRecord buffer;
        ComputedRecord_Init(&tree_->style, box->box.records[COMPUTED_BLOCK_GEOMETRY], &buffer,
                            COMPUTED_BLOCK_GEOMETRY);
        set(buffer.block);
        ComputedRecord_Intern(&tree_->style, &box->box.records[COMPUTED_BLOCK_GEOMETRY], &buffer);
    }
    void Outline(LayoutElementBox *box, int32_t width, int32_t offset)
    {
        ComputedRecord buffer;
        ComputedRecord_Init(&tree_->style, box->box.records[COMPUTED_BLOCK_DECORATION], &buffer,
                            COMPUTED_BLOCK_DECORATION);
        buffer.block_decoration.outline.width = width;
        buffer.block_decoration.outline.offset = offset;
        ComputedRecord_Intern(&tree_->style, &box->box.records[COMPUTED_BLOCK_DECORATION], &buffer);
    }
    // The four sides right, left, bottom, top.
    static std::vector<int32_t> OverflowOf(const OverflowRecord *record)
    {
        int32_t o[OVERFLOW_SIDES];
        Box_Overflow(record, o);
        return {o[0], o[1], o[2], o[3]};
    }
};
