// file_page_test.h: the fixture of tests that write a page into a file of
// the test's temporary folder and load it through a real window and frame
// (support/page_render.h), or a URL: the page is render, its top frame frame,
// closed after the test.
//
//   class MyTest : public FilePageTest {};
//   TEST_F(MyTest, X) { LoadFile("a.html", "<p id=p>x"); frame->documents.current; }
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/core/document_frame.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"

class FilePageTest : public PageRenderTest {
protected:
    PageRender render;
    DocumentFrame *frame = nullptr;

    void TearDown() override
    {
        PageRender_Close(&render);
        PageRenderTest::TearDown();
    }
    // Loads the URL (or path, PageRender_Url); the frame is frame afterwards.
    void LoadUrl(const std::string &url, const PageRenderOptions &options = {})
    {
        ASSERT_TRUE(PageRender_Load(&render, PageRender_Url(url), options)) << render.error;
        frame = PageRender_Frame(&render);
    }
    // Writes the page as name in the temporary folder and loads it.
    void LoadFile(const std::string &name, const std::string &page, const PageRenderOptions &options = {})
    {
        std::string path = TestHost_TempDir() + "/" + name;
        std::ofstream(path) << page;
        LoadUrl(path, options);
    }
};
