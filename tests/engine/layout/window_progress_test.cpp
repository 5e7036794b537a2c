// window_progress_test.cpp: the window's progress notices (request kind
// 28), as the engine's steps post them while a page from nginx loads into
// a real window and frame, count the page's own loads beside the document:
// its style sheet, script and image, with their bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "support/http_fetch.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

// A 1x1 GIF.
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";
const char kSheet[] = "p { color: #204080 } /* some bytes */\n";
const char kScript[] = "var seen = 1; /* some bytes */\n";
const char kPage[] = "<html><head><link rel=stylesheet href=/s.css><script src=/s.js></script></head>"
                     "<body><p>page</p><img src=/dot.gif></body></html>\n";

class WindowProgressTest : public PageRenderTest {
protected:
    // The page's script is asked for only where scripts run.
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 64u << 20;
        o.scripts = true;
        return o;
    }
    NginxServer server;
    PageRender render;
    void SetUp() override
    {
        PageRenderTest::SetUp();
        if (!Nginx_Available() || !Nginx_Start(&server))
            GTEST_SKIP() << "nginx is not available";
    }
    void TearDown() override
    {
        PageRender_Close(&render);
        if (server.pid > 0)
            Nginx_Stop(&server);
        PageRenderTest::TearDown();
    }
};

TEST_F(WindowProgressTest, NoticesCountThePagesSheetScriptAndImage)
{
    ASSERT_TRUE(Nginx_WriteFile(&server, "/page.html", kPage));
    ASSERT_TRUE(Nginx_WriteFile(&server, "/s.css", kSheet));
    ASSERT_TRUE(Nginx_WriteFile(&server, "/s.js", kScript));
    ASSERT_TRUE(Nginx_WriteFile(&server, "/dot.gif", std::string(kGif, sizeof kGif - 1)));
    std::vector<std::vector<int32_t>> notices;
    auto take = [&](EngineRequest *r) {
        if (r->kind == REQUEST_PROGRESS) {
            const int32_t *p = Request_ProgressArgs(r)->progress;
            notices.emplace_back(p, p + REQUEST_PROGRESS_WORDS);
        }
    };
    PageRenderOptions options;
    options.prepare_window = [](BrowserWindow *window) { window->context->flags |= CONTEXT_PROGRESS_NOTICES; };
    options.on_request = [&](EngineRequest *r) {
        take(r);
        return false;
    };
    ASSERT_TRUE(PageRender_Load(&render, Nginx_Url(&server, "/page.html"), options)) << render.error;
    auto loads = [](const std::vector<int32_t> &p) { return p[PROGRESS_KNOWN_COUNT] + p[PROGRESS_UNKNOWN_COUNT]; };
    // The notices go on until every load has all its bytes.
    const int64_t bytes = (int64_t)(sizeof kPage - 1) + (sizeof kSheet - 1) + (sizeof kScript - 1) + (sizeof kGif - 1);
    EngineContext *ctx = PageRender_Context(&render);
    EXPECT_TRUE(EngineContext_RunUntil(
        ctx,
        [&](EngineRequest *r) {
            take(r);
            EngineContext_AnswerDefault(ctx, r);
        },
        [&] {
            return !notices.empty() && loads(notices.back()) == 4 &&
                   (int64_t)notices.back()[PROGRESS_RECEIVED_BYTES] >= bytes;
        },
        20000))
        << "the last notice counts " << (notices.empty() ? 0 : loads(notices.back())) << " loads and "
        << (notices.empty() ? 0 : notices.back()[PROGRESS_RECEIVED_BYTES]) << " bytes of " << bytes;
}

}  // namespace
