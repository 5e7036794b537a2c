// html_wrapper_test.cpp: wrapper documents around images and plug-in content.
//
// The wrapper builder, opened on loads of an image type and
// of a plug-in type, builds its small page at once; the trees print in
// html5lib's form (support/markup_trees.h).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/markup/html_wrapper.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "support/command_output.h"
#include "support/document_checks.h"
#include "support/markup_trees.h"
#include "support/test_host.h"
#include "support/test_paths.h"

#include <unistd.h>

#include <fstream>

namespace {

class WrapperTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        DocumentChecks_Begin();
        ASSERT_EQ(1, EngineContext_Init(&ctx));
        ASSERT_EQ(1, HtmlWrapperBuilder_Init(&wrapper, &ctx, nullptr, &budget));
        settings[0] = (intptr_t)NamespaceRegistry_Vocabulary(&ctx.registries.namespaces, VOCABULARY_UNKNOWN);
        settings[1] = 8;
        pool.settings = settings;
        Holder_Init(&holder, &pool, nullptr);
        type = PageDocType{&wrapper.html.base, nullptr, nullptr, nullptr};
    }
    void TearDown() override
    {
        DocumentChecks_End();
        PageDoc_CloseAll(&holder);
        if (load) {
            LoadHandle_Stop(load);
            LoadHandle_Release(load);
        }
        EngineContext_Term(&ctx);
        MovingHeapTest::TearDown();
    }
    // The tree of the wrapper opened on a load of the type and URL with the body.
    std::string wrap(int32_t media_type, const char *url, const std::string &body)
    {
        PageDoc_CloseAll(&holder);
        if (load) {
            LoadHandle_Stop(load);
            LoadHandle_Release(load);
            load = nullptr;
        }
        Atom u = Atom_Intern(url, (int32_t)strlen(url), 0);
        EXPECT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, u, media_type, -1, 0, &load));
        Atom_AddRef(u, -1);
        if (!load)
            return "(no load)";
        EXPECT_TRUE(LoadHandle_WriteData(load, body.data(), (int32_t)body.size()));
        LoadHandle_EndData(load);
        if (!PageDoc_Open(&holder, load, &type))
            return "(not opened)";
        PageDocument *pd = holder.current;
        // Built at its start: the first step finishes it.
        EXPECT_EQ(1, PageDoc_Step(pd, nullptr));
        EXPECT_TRUE(pd->tree.flags & TREE_COMPLETE);
        return TreePrinter_PrintDocument(&pd->tree, nullptr);
    }
    EngineContext ctx;
    HtmlWrapperBuilder wrapper;
    int32_t budget = -1;
    intptr_t settings[2];
    PageDocPool pool = {};
    DocumentHolder holder;
    PageDocType type;
    LoadHandle *load = nullptr;
};

const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "<script>x()</script><b>not markup</b>";

TEST_F(WrapperTest, AnImageGivesABodyWithOneImgOfItsUrl)
{
    EXPECT_EQ("#document\n| <html>\n"
              "|   <head>\n"
              "|   <body>\n"
              "|     <img>\n"
              "|       src=\"file:///tmp/pictures/a.png\"\n",
              wrap(MEDIA_PNG, "file:///tmp/pictures/a.png", kPngBytes));
    // The URL is the attribute's value as it stands: no character references.
    EXPECT_EQ("#document\n| <html>\n"
              "|   <head>\n"
              "|   <body>\n"
              "|     <img>\n"
              "|       src=\"http://a.test/i.gif?a=1&copy=2&amp;\"\n",
              wrap(MEDIA_GIF, "http://a.test/i.gif?a=1&copy=2&amp;", "GIF89a"));
}

TEST_F(WrapperTest, APluginTypeGivesAnObjectFillingABodyWithoutMargins)
{
    EXPECT_EQ("#document\n| <html>\n"
              "|   <head>\n"
              "|   <body>\n"
              "|     marginheight=\"0\"\n"
              "|     marginwidth=\"0\"\n"
              "|     scroll=\"no\"\n"
              "|     <object>\n"
              "|       data=\"http://a.test/movie.swf\"\n"
              "|       height=\"100%\"\n"
              "|       type=\"application/x-shockwave-flash\"\n"
              "|       width=\"100%\"\n",
              wrap(MEDIA_FLASH, "http://a.test/movie.swf", "FWS\x05<html>"));
}

// A frame that loads an image shows the page a document with that one
// image shows: qvrender's pictures of both are equal, and not blank.
TEST(ImageDocumentTest, AnImageAddressShowsTheImage)
{
    const std::string dir = "/tmp/qv_image_document_" + std::to_string(getpid());
    const std::string tools = TestPaths_Tools();
    ASSERT_EQ(0, system(("mkdir -p " + dir + " && cp " + TestPaths_Data() + "/canvas/img/rgb.png " + dir).c_str()));
    std::ofstream(dir + "/page.html") << "<html><head></head><body><img src=\"rgb.png\"></body></html>";
    std::ofstream(dir + "/empty.html") << "<html><head></head><body></body></html>";
    int status = -1;
    for (const char *name : {"rgb.png", "page.html", "empty.html"}) {
        CommandOutput(tools + "/qvrender " + dir + "/" + name + " " + dir + "/" + name + ".out.png 2>/dev/null", &status);
        ASSERT_EQ(0, status) << name;
    }
    auto differing = [&](const char *a, const char *b) {
        // compare prints the count of differing pixels on standard error.
        std::string out = CommandOutput("compare -metric AE " + dir + "/" + a + ".out.png " + dir + "/" + b +
                                        ".out.png null: 2>&1");
        return out.empty() ? -1L : std::atol(out.c_str());
    };
    EXPECT_EQ(0, differing("rgb.png", "page.html"));
    EXPECT_GT(differing("rgb.png", "empty.html"), 0);
    (void)system(("rm -rf " + dir).c_str());
}

}  // namespace
