// served_data_test.h: page tests whose pages and images come over http
// from tests/data, served by Python's http.server on loopback for the
// whole suite.
#pragma once

#include <string>

#include "support/net_host.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

class ServedDataPageTest : public PageRenderTest {
protected:
    inline static LoopbackServer server;
    static void SetUpTestSuite()
    {
        LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                       TestPaths_Data()});
    }
    static void TearDownTestSuite() { LoopbackServer_Stop(&server); }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        ASSERT_GT(server.port, 0) << "http.server did not start";
    }
    // Loads tests/data/path; false, with the test failed, when it did not.
    bool LoadServed(PageRender *r, const std::string &path, const PageRenderOptions &options = PageRenderOptions())
    {
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/" + path;
        bool ok = PageRender_Load(r, url, options);
        EXPECT_TRUE(ok) << path << ": " << r->error;
        return ok;
    }
};
