// image_prune_page_test.cpp: an image element moved to another image by
// the page's script, in a real window over nginx: the frame's steps prune
// the use it left, so the first image keeps no use while the page lives.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/atoms.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/page_view_ops.h"
#include "support/http_fetch.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

// A 1x1 GIF.
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";
const char kPage[] = "<html><body onload=\"document.images[0].src = '/b.gif'\"><img src=/a.gif><p>page</p>"
                     "</body></html>\n";

// Owns the nginx server and the rendered page for one test, and reads use counts straight from the
// live page view's resource list.
class ImagePrunePageTest : public PageRenderTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 64u << 20;
        // The page moves its image in an onload handler, so without scripts the image would keep
        // /a.gif.
        o.scripts = true;
        return o;
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        if (!Nginx_Available() || !Nginx_Start(&server))
            GTEST_SKIP() << "nginx is not available";
    }
    void TearDown() override
    {
        // Runs after a skipped SetUp too, hence the pid check below. The page closes while its
        // server is still up.
        PageRender_Close(&render);
        if (server.pid > 0)
            Nginx_Stop(&server);
        PageRenderTest::TearDown();
    }
    // The uses of the view's image whose URL ends in path; -1 when it has none.
    int Uses(const std::string &path)
    {
        PageView *view = &PageRender_Frame(&render)->page_view;
        for (auto *r = (ViewResource *)PageList_First(view, view->resources); r;
             r = (ViewResource *)PageList_Next(view, r)) {
            std::string url = r->url ? std::string(Atom_Text(r->url), (size_t)Atom_Length(r->url)) : "";
            // The size test must come first: for a URL shorter than path the unsigned subtraction
            // would wrap. A 20-character URL and "/a.gif" compare from position 14.
            if (r->current_kind != RESOURCE_IMAGE || url.size() < path.size() ||
                url.compare(url.size() - path.size(), path.size(), path) != 0)
                continue;
            int n = 0;
            for (ImageUse *u = ImageResource_FirstUse(view, r); u; u = ImageUse_Next(view, u))
                n++;
            // Only the first match is counted. 0 means the resource is still listed but no use is
            // left, unlike -1.
            return n;
        }
        return -1;
    }
    NginxServer server;
    PageRender render;
};

TEST_F(ImagePrunePageTest, TheUseAnElementLeftIsPrunedByTheFrameStep)
{
    ASSERT_TRUE(Nginx_WriteFile(&server, "/page.html", kPage));
    // The explicit length keeps the GIF's inner zero bytes, where a plain C string would end after
    // 7 characters; the - 1 drops the terminator.
    for (const char *path : {"/a.gif", "/b.gif"})
        ASSERT_TRUE(Nginx_WriteFile(&server, path, std::string(kGif, sizeof kGif - 1)));
    ASSERT_TRUE(PageRender_Load(&render, Nginx_Url(&server, "/page.html"), PageRenderOptions())) << render.error;
    EngineContext *ctx = PageRender_Context(&render);
    // Before the script runs /b.gif has no resource and counts -1, so the wait cannot end early.
    // /a.gif must reach exactly 0: a resource gone from the list would give -1 and fail.
    EXPECT_TRUE(EngineContext_RunUntil(
        ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(ctx, r); },
        [&] { return Uses("/b.gif") == 1 && Uses("/a.gif") == 0; }, 20000))
        << "a.gif has " << Uses("/a.gif") << " uses, b.gif " << Uses("/b.gif");
}

}  // namespace
