// window_display_host_test.cpp: a real engine window on the host's page
// display: made on a page canvas, it loads a page from nginx on loopback
// and its canvas shows the page's colours.
#include <QImage>

#include <gtest/gtest.h>

#include <string>

#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/widgets/view.h"
#include "shell/app/browser_pref.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/nginx.h"

namespace {

TEST(WindowDisplayHost, WindowOnThePaneShowsThePage)
{
    TestApp();
    NginxServer server;
    ASSERT_TRUE(Nginx_Start(&server));
    ASSERT_TRUE(Nginx_WriteFile(&server, "p.html",
                                "<html><body style=\"margin:0;background:#00ff00\">"
                                "<div style=\"width:40px;height:30px;background:#0000ff\"></div>"
                                "</body></html>"));
    CBrowserPref pref;
    pref.SetDefaults();
    {
        CStubMainFrame frame;
        CBrowserHost host(&pref);
        ASSERT_TRUE(host.Init(&frame));
        frame.SetWake([&] { host.WakeEngine(); });
        EngineContext *ctx = host.Engine();
        ASSERT_NE(nullptr, ctx->window_class.displays[0]);

        CPane pane(&frame);
        pane.SetEngine(ctx);
        pane.resize(200, 120);
        BrowserWindow *window = BrowserWindow_Create(&ctx->window_class, ctx, static_cast<CHostDisplayBase *>(&pane),
                                                     nullptr, nullptr, nullptr, 0);
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(pane.AttachEngine(PaneEngine_ForWindow(ctx, window)));
        // The window's root view draws into the pane and knows its frame.
        EXPECT_EQ(window->top_frame, View_Frame((WidgetHandle)window->top_frame->view_context));
        frame.SetActivePane(&pane);
        frame.SetActiveEngineWindow(window);
        pane.Scroller().SetActive(true);
        pane.show();

        int finished = 0;
        host.SetRequestObserver([&](EngineRequest *r, RequestAnswer *answer) {
            if (r->kind == REQUEST_LOAD)
                answer->answer = 1;
            if (r->kind == REQUEST_WINDOW_STATE && r->arg[WINDOW_STATE_ARG_STATE] == 2)
                finished++;
        });
        host.ResumeEngine();
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/p.html";
        ASSERT_EQ(1, host.LoadUrl(window, QString::fromStdString(url)));
        bool shown = RunUntil([&] { return finished > 0 && pane.Scroller().DirtyList().empty(); });
        EXPECT_TRUE(shown) << "the page never finished painting";
        if (shown) {
            pane.Scroller().Update();
            QImage canvas = pane.grab().toImage().convertToFormat(QImage::Format_RGB888);
            ASSERT_GE(canvas.width(), 100);
            // Inside the blue box, and on the page's green outside it.
            EXPECT_EQ(qRgb(0, 0, 255), canvas.pixel(10, 10));
            EXPECT_EQ(qRgb(0, 255, 0), canvas.pixel(100, 60));
            EXPECT_EQ(qRgb(0, 255, 0), canvas.pixel(45, 10));
        }
        host.SetRequestObserver(nullptr);
        pane.DetachEngine();
        BrowserWindow_Close(window);
        host.Term();
    }
    Pane_FreeZoomBuffer();
    PageSurface_Free();
    Nginx_Stop(&server);
}

}  // namespace
