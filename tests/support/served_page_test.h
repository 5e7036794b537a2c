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
#include "engine/layout/box_tree.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/style/layout_style.h"
#include "engine/style/style_list.h"
#include "engine/viewer/viewer.h"
#include "support/frame_pages.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

// The nginx server of a whole suite (its tests skip without nginx) and the
// page each test loads into live_ (frame_ its top frame), closed after the
// test. A suite that needs its own server configuration starts the server
// in its own SetUpTestSuite with StartServer(text).
class NginxPageTest : public PageRenderTest {
protected:
    inline static NginxServer server;
    inline static bool served = false;
    std::unique_ptr<PageRender> live_;
    DocumentFrame *frame_ = nullptr;

    // Starts nginx with server_text in its server block (Nginx_Start).
    static void StartServer(const std::string &server_text)
    {
        served = Nginx_Available() && Nginx_Start(&server, server_text);
    }
    static void SetUpTestSuite() { StartServer(""); }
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
        CloseRender();
        live_.reset();
        PageRenderTest::TearDown();
    }
    // Closes the page loaded, if any (a test that closes it before its end).
    void CloseRender()
    {
        if (live_)
            PageRender_Close(live_.get());
    }
    // A new page record in live_ for the next load (the one before is
    // closed); frame_ is cleared until the load sets it.
    PageRender *NewRender()
    {
        live_ = std::make_unique<PageRender>();
        frame_ = nullptr;
        return live_.get();
    }
    void Serve(const std::string &path, const std::string &bytes)
    {
        ASSERT_TRUE(Nginx_WriteFile(&server, path, bytes)) << path;
    }
    // Loads the served path with the options; the frame is frame_ afterwards.
    void LoadServed(const std::string &path, const PageRenderOptions &options)
    {
        PageRender *render = NewRender();
        ASSERT_TRUE(PageRender_Load(render, Nginx_Url(&server, path), options)) << render->error;
        frame_ = PageRender_Frame(render);
    }
    // Serves the page and loads it with every child frame's page
    // (PageRender_LoadFramePages): false when either failed.
    bool LoadFramePages(const std::string &path, const std::string &page, const PageRenderOptions &options = {})
    {
        return Nginx_WriteFile(&server, path, page) &&
               PageRender_LoadFramePages(NewRender(), Nginx_Url(&server, path), options, &frame_);
    }
};

class ServedPageTest : public NginxPageTest {
protected:
    // Options of a 400 by 300 view with a long timeout.
    static PageRenderOptions ViewOptions()
    {
        PageRenderOptions o;
        o.width = 400;
        o.height = 300;
        o.timeout_ms = 60000;
        return o;
    }
    // Loads the served path; the frame is frame_ afterwards.
    void Load(const std::string &path, const PageRenderOptions &options = ViewOptions()) { LoadServed(path, options); }
    PageDocument *Doc() { return frame_->documents.current; }
    DocumentViewer *Viewer() { return Viewer_OfFrame(frame_); }
    void *El(const std::string &id)
    {
        void *e = InteractionStandIns_ElementById(&Doc()->tree, id.c_str());
        EXPECT_NE(nullptr, e) << id;
        return e;
    }
    // Sets the attribute as a script would: Element_SetAttribute's answer.
    int32_t Set(const std::string &id, const std::string &name, const std::string &value)
    {
        return Element_SetAttribute(Doc(), El(id), nullptr, 0, nullptr, 0, name.data(), (int32_t)name.size(),
                                    value.data(), (int32_t)value.size(), nullptr);
    }
    // The attribute's value as the tree holds it; "<absent>" without it.
    std::string Value(const std::string &id, int32_t attribute)
    {
        const char *text = nullptr;
        int32_t n = 0;
        if (!Viewer_AttributeText(Viewer(), El(id), attribute, &text, &n))
            return "<absent>";
        std::string out(text ? text : "", (size_t)n);
        Viewer_DoneWithText(Viewer(), n);
        return out;
    }
    // The colour the element's shown record was given (-1: none).
    int64_t Colour(const std::string &id)
    {
        RecordNode *record = InteractionStandIns_RecordOf(El(id));
        if (!record || !record->record.style.declared)
            return -1;
        StyleReader reader;
        Style_OpenContext(&reader, &record->record.style.declared,
                          Layout_Tree(&frame_->viewport.layout)->style.style.store);
        const StyleEntry *e = Style_FindFinal(&reader, STYLE_ID_COLOR);
        return e ? (int64_t)e->color : -1;
    }
};
