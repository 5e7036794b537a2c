// page_render_test.h: the fixture of tests that load pages through a real
// window and frame (support/page_render.h): an engine with a 16 MB main
// block and the network host running.
#pragma once

#include <gtest/gtest.h>

#include "support/net_host.h"
#include "support/test_host.h"
#include "support/box_tree_checks.h"

class PageRenderTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 16 << 20;
        return o;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        NetHost_Start();
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        NetHost_Stop();
        EngineTest::TearDown();
    }
};
