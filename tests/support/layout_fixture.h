// layout_fixture.h: a test fixture over the stand-in layout view: a root
// 500 pixels wide, records added with their style computed, and entries
// that the CSS syntax cannot write (engine-only ids, presentational
// keywords, other origins).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/layout_stand_in.h"
#include "support/test_host.h"

class LayoutStandInTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(LayoutStandIn_Init(&s_));
        root_ = Add(nullptr, CODE_ROOT, "");
        root_->box->width = 500;
    }
    void TearDown() override
    {
        LayoutStandIn_Free(&s_);
        EngineTest::TearDown();
    }
    // A record under parent (null: the root) with its style computed.
    LayoutRecord *Add(LayoutRecord *parent, int32_t code, const std::string &block)
    {
        LayoutRecord *r = LayoutStandIn_Add(&s_, parent, code, block);
        Compute(r);
        return r;
    }
    void Compute(LayoutRecord *r)
    {
        EXPECT_EQ(1, r->style.parent ? Style_ComputeNode(&s_.view.style, &r->style)
                                     : Style_ComputeRoot(&s_.view.style, &r->style));
    }
    void SetKeyword(LayoutRecord *r, int32_t id, int32_t keyword, uint8_t origin = STYLE_ORIGIN_LEVEL2)
    {
        LayoutStandIn_SetKeyword(&s_, r, id, keyword, origin);
        Compute(r);
    }
    // A number entry (pixels or a plain number) in the declared list.
    void SetNumber(LayoutRecord *r, int32_t id, int32_t unit, int32_t value)
    {
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, &s_.page.store, &r->style.declared, nullptr, STYLE_ORIGIN_LEVEL2));
        StyleEntry *e = Style_Set(&b, id, STYLE_TYPE_INTEGER, unit, CSS_KW_NO_KEYWORD);
        ASSERT_NE(nullptr, e);
        e->number = value;
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
        Compute(r);
    }
    const ComputedRecord *Record(LayoutBox *box, uint32_t kind)
    {
        return ComputedRecord_Get(&s_.view, box->records[kind], kind);
    }
    const BlockGeometry &Geometry(LayoutBox *box) { return Record(box, COMPUTED_BLOCK_GEOMETRY)->block; }

    LayoutStandIn s_;
    LayoutRecord *root_ = nullptr;
};
