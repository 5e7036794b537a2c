// computed_records_test.cpp: sharing of computed records: no record for a
// default one, one object per equal payload with its reference count,
// release at the last reference, out of memory.
#include <gtest/gtest.h>

#include <vector>

#include "engine/style/layout_style.h"
#include "support/layout_stand_in.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

class ComputedRecordsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(LayoutStandIn_Init(&s_));
    }
    void TearDown() override
    {
        for (ComputedRecord *&slot : slots_)
            ComputedRecord_Release(&s_.view, &slot);
        LayoutStandIn_Free(&s_);
        EngineTest::TearDown();
    }
    // Interns into slot a copy of its record with text-indent set.
    ComputedRecord *Indent(ComputedRecord **slot, int32_t indent)
    {
        ComputedRecord buffer;
        ComputedRecord_Init(&s_.view, *slot, &buffer, COMPUTED_BLOCK_GEOMETRY);
        buffer.block.text_indent = indent;
        return ComputedRecord_Intern(&s_.view, slot, &buffer);
    }
    LayoutStandIn s_;
    ComputedRecord *slots_[4] = {};
};

TEST_F(ComputedRecordsTest, DefaultRecordsCostNothing)
{
    for (uint32_t kind = 0; kind < COMPUTED_KINDS; kind++) {
        ComputedRecord buffer;
        ComputedRecord_Init(&s_.view, nullptr, &buffer, kind);
        EXPECT_EQ(nullptr, ComputedRecord_Intern(&s_.view, &slots_[0], &buffer)) << kind;
        EXPECT_EQ(nullptr, slots_[0]);
    }
    EXPECT_EQ(0, s_.view.records.count);
}

TEST_F(ComputedRecordsTest, EqualPayloadsShareOneCountedRecord)
{
    ComputedRecord *a = Indent(&slots_[0], 12);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1u, a->count);
    EXPECT_EQ(a, Indent(&slots_[1], 12));
    EXPECT_EQ(2u, a->count);
    EXPECT_EQ(1, s_.view.records.count);
    // Interning the same payload again into a slot that holds it changes nothing.
    EXPECT_EQ(a, Indent(&slots_[1], 12));
    EXPECT_EQ(2u, a->count);
    // A change gives the slot a record of its own.
    ComputedRecord *b = Indent(&slots_[1], 13);
    EXPECT_NE(a, b);
    EXPECT_EQ(1u, a->count);
    EXPECT_EQ(1u, b->count);
    EXPECT_EQ(2, s_.view.records.count);
    // Back to the default payload, a slot that held a record keeps a shared one.
    ComputedRecord *c = Indent(&slots_[1], 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, c->block.text_indent);
    EXPECT_EQ(2, s_.view.records.count);  // b was freed with its last reference
    // The same payload in another kind is another record.
    ComputedRecord buffer;
    ComputedRecord_Init(&s_.view, nullptr, &buffer, COMPUTED_CELL_EDGES);
    buffer.cell_edges.vertical_align = CSS_KW_TOP;
    ComputedRecord *cell = ComputedRecord_Intern(&s_.view, &slots_[2], &buffer);
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ((uint32_t)COMPUTED_CELL_EDGES, cell->kind);
    ComputedRecord_Release(&s_.view, &slots_[0]);
    ComputedRecord_Release(&s_.view, &slots_[1]);
    ComputedRecord_Release(&s_.view, &slots_[2]);
    EXPECT_EQ(0, s_.view.records.count);
}

TEST_F(ComputedRecordsTest, TheContextsDefaultDecides)
{
    // A context whose default indents by 12 holds no record for an indent of 12.
    s_.context.defaults[COMPUTED_BLOCK_GEOMETRY].block.text_indent = 12;
    EXPECT_EQ(nullptr, Indent(&slots_[0], 12));
    ComputedRecord buffer;
    ComputedRecord_Init(&s_.view, nullptr, &buffer, COMPUTED_BLOCK_GEOMETRY);
    EXPECT_EQ(12, buffer.block.text_indent);
    EXPECT_NE(nullptr, Indent(&slots_[0], 0));
}

TEST_F(ComputedRecordsTest, OutOfMemoryLeavesTheSlotEmpty)
{
    ComputedRecord *held = Indent(&slots_[0], 5);
    ASSERT_NE(nullptr, held);
    std::vector<ComputedRecord *> kept;
    {
        HeapFiller filler;
        // New records until the node heap has no room left.
        for (int32_t i = 0; i < 100000; i++) {
            ComputedRecord *slot = nullptr;
            if (!Indent(&slot, 100 + i))
                break;
            kept.push_back(slot);
        }
        ASSERT_LT(kept.size(), 100000u);
        // A slot that held a record and cannot get its new one ends empty.
        EXPECT_EQ(nullptr, Indent(&slots_[0], 6));
        EXPECT_EQ(nullptr, slots_[0]);
        // An equal record needs no memory.
        EXPECT_EQ(kept[0], Indent(&slots_[1], 100));
        EXPECT_EQ(2u, kept[0]->count);
    }
    for (ComputedRecord *&slot : kept)
        ComputedRecord_Release(&s_.view, &slot);
}

}  // namespace
