// served_page_test.h: the fixture of tests that serve a page from nginx,
// load it through a real window and frame (support/page_render.h) and
// then change it as a script would.
//
//   class MyTest : public ServedPageTest {};
//   TEST_F(MyTest, X) { Serve("/a.html", "<p id=p>x"); Load("/a.html"); El("p"); }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

class ServedPageTest : public PageRenderTest {
protected:
    inline static NginxServer server;
    inline static bool served = false;
    std::unique_ptr<PageRender> live_;
    DocumentFrame *frame_ = nullptr;

    static void SetUpTestSuite() { served = Nginx_Available() && Nginx_Start(&server, ""); }
    static void TearDownTestSuite()
    {
        if (served)
            Nginx_Stop(&server);
        served = false;
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        if (!served)
            GTEST_SKIP() << "nginx is not available";
    }
    void TearDown() override
    {
        if (live_)
            PageRender_Close(live_.get());
        live_.reset();
        PageRenderTest::TearDown();
    }
    // Options of a 400 by 300 view with a long timeout.
    static PageRenderOptions ViewOptions()
    {
        PageRenderOptions o;
        o.width = 400;
        o.height = 300;
        o.timeout_ms = 60000;
        return o;
    }
    void Serve(const std::string &path, const std::string &bytes)
    {
        ASSERT_TRUE(Nginx_WriteFile(&server, path, bytes)) << path;
    }
    // Loads the served path; the frame is frame_ afterwards.
    void Load(const std::string &path, const PageRenderOptions &options = ViewOptions())
    {
        live_ = std::make_unique<PageRender>();
        ASSERT_TRUE(PageRender_Load(live_.get(), Nginx_Url(&server, path), options)) << live_->error;
        frame_ = PageRender_Frame(live_.get());
    }
    PageDocument *Doc() { return frame_->documents.current; }
    DocumentViewer *Viewer() { return Viewer_OfFrame(frame_); }
    void *El(const std::string &id)
    {
        void *e = InteractionStandIns_ElementById(&Doc()->tree, id.c_str());
        EXPECT_NE(nullptr, e) << id;
        return e;
    }
};
