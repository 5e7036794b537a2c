// engine_pane_fixture.h: a real engine host showing pages in a CPane
// (offscreen), with links given their focus items by the test stand-in of
// element handling. The tests of the page canvas's focus and keys share it.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/sink_frame.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/interaction_stand_ins.h"

class EnginePaneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        pref.SetDefaults();
        frame_ = new CStubMainFrame;
        CStubMainFrame &frame = *frame_;
        host = MakeHost(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host->Init(&frame));
        frame.SetWake([this] { host->WakeEngine(); });
        ctx = host->Engine();
        ASSERT_NE(nullptr, ctx->window_class.displays[0]);
        BeforeWindow();
        // Links get their focus items from the test stand-in of element
        // handling; the frames take its layout operations.
        if (WithStandIns()) {
            InteractionStandIns_Install();
            ctx->frame_class.layout_ops = FrameClass_DefaultLayoutOps;
        }
        pane = new CPane(&frame);
        pane->SetEngine(ctx);
        pane->resize(PaneSize());
        pane->Scroller().SetDpi(96, 96);
        window = BrowserWindow_Create(&ctx->window_class, ctx, static_cast<CHostDisplayBase *>(pane), nullptr,
                                      nullptr, nullptr, 0);
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(pane->AttachEngine(PaneEngine_ForWindow(ctx, window)));
        frame.SetActivePane(pane);
        frame.SetActiveEngineWindow(window);
        // The sink finds the window as its active tab.
        tabs.tabs.push_back({window});
        host->SetSinkFrame(&tabs);
        pane->Scroller().SetActive(true);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
        host->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
            if (r->kind == REQUEST_LOAD)
                answer->answer = 1;
            if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                finished++;
            Observe(r);
        });
        host->ResumeEngine();
    }
    void TearDown() override
    {
        host->SetRequestObserver(nullptr);
        host->SetSinkFrame(nullptr);
        pane->DetachEngine();
        BrowserWindow_Close(window);
        host->Term();
        InteractionStandIns_Remove();
        delete pane;
        delete host;
        delete frame_;
        Pane_FreeZoomBuffer();
        PageSurface_Free();
    }
    // The host to test (a derived one may record its calls).
    virtual CBrowserHost *MakeHost(const HostPrefs &prefs) { return new CBrowserHost(prefs); }
    virtual QSize PaneSize() const { return {320, 240}; }
    // Whether the stand-in of element handling makes the page's links and
    // controls (false: the element layer's own, with real form widgets).
    virtual bool WithStandIns() { return true; }
    // After the host's start, before the window is made (look values).
    virtual void BeforeWindow() {}
    // Every request the host sees, after the fixture's own answers.
    virtual void Observe(EngineRequest *) {}
    // Runs the event loop until the condition holds (limit_ms at most).
    bool RunUntil(const std::function<bool()> &done, int limit_ms = 60000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < limit_ms)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }
    bool Write(const char *name, const std::string &text)
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(text.data(), (qint64)text.size()) == (qint64)text.size();
    }
    // Shows the page and waits until its load has finished.
    bool LoadPage(const std::string &html)
    {
        if (!Write("page.html", html))
            return false;
        int before = finished;
        if (host->LoadUrl(window, QUrl::fromLocalFile(dir.filePath("page.html")).toString()) != 1)
            return false;
        return RunUntil([&] { return finished > before; });
    }

    QTemporaryDir dir;
    CBrowserPref pref;
    CStubMainFrame *frame_ = nullptr;
    CRecordingSinkFrame tabs;
    CBrowserHost *host = nullptr;
    EngineContext *ctx = nullptr;
    CPane *pane = nullptr;
    BrowserWindow *window = nullptr;
    int finished = 0;
};
