// standalone_page_view.h: a page view set up without a frame, over the
// layout's registry and a context that knows the HTML element names.
//
// Derived fixtures call PageView_Init themselves where they want a set-up
// view; TearDown unloads it wholly and puts the assembled records back.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/markup/html_vocabulary.h"
#include "support/test_host.h"

class StandalonePageViewTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Tests replace single slots; TearDown puts the assembled records back.
        saved_interaction_ = InteractionLater;
        saved_stand_ins_ = LayoutStandIns;
        // The registry's host record: a context with the HTML element names.
        ctx_ = (EngineContext *)calloc(1, sizeof(EngineContext));
        NamespaceRegistry_Init(&ctx_->registries.namespaces);
        DocumentTypeRecord html = {};
        html.type = DOCTYPE_HTML;
        html.element_lookup = Html_LookupElement;
        html.attribute_lookup = Html_LookupAttribute;
        ASSERT_NE(nullptr, NamespaceRegistry_Register(&ctx_->registries.namespaces, &html));
        ASSERT_EQ(1, PageModuleRegistry_Init(&registry_, (intptr_t)ctx_));
        PageView_Attach(&view_, nullptr, &registry_);
    }
    void TearDown() override
    {
        PageView_Unload(&view_, VIEW_UNLOAD_ALL);
        PageModuleRegistry_Term(&registry_);
        free(ctx_);
        LayoutStandIns = saved_stand_ins_;
        InteractionLater = saved_interaction_;
        EngineTest::TearDown();
    }
    EngineContext *ctx_ = nullptr;
    PageModuleRegistry registry_;
    PageView view_;
    InteractionCalls saved_interaction_;
    LayoutStandInsRecord saved_stand_ins_;
};
