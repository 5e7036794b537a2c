// program_fixture.h: the whole program (app object, main frame and the
// real engine host) started offscreen on a 240 x 320 screen in a fresh
// home folder, for the shell tests that load pages through it.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/engine_request.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

class ProgramFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }

    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        LoadingIndicator_UseManualClock(true);
        Resources_SetScreen({96, 240, 320});
    }
    void TearDown() override
    {
        if (app_) {
            app_->ExitInstance();
            app_.reset();
        }
        Registry_Close();
        Profile_SetRegistryKey(QString(), QString());
        LoadingIndicator_UseManualClock(false);
        Pane_FreeZoomBuffer();
        PageSurface_Free();
        Resources_SetScreen({0, 0, 0});
    }

    // What the program starts with here: the 240 x 320 screen, the default
    // preferences, no other program started, and a host that takes every
    // load, counts the windows that finish and shows each request to
    // Observe.
    AppServices Services()
    {
        AppServices s;
        s.screen.width = 240, s.screen.height = 320, s.screen.dpi_x = s.screen.dpi_y = 96;
        s.make_pref = []() -> std::unique_ptr<CBrowserPref> {
            auto pref = std::make_unique<CBrowserPref>();
            pref->SetDefaults();
            return pref;
        };
        s.start_program = [](const QString &) {};
        s.make_host = [this](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            auto made = std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
            PrepareHost(made.get());
            made->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
                if (r->kind == REQUEST_LOAD)
                    answer->answer = 1;
                Observe(r, answer);
                if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                    finished++;
            });
            return made;
        };
        return s;
    }
    // The host as it is made, before the program starts on it.
    virtual void PrepareHost(CBrowserHost *) {}
    // Each request the host hands to the sink, as it comes.
    virtual void Observe(EngineRequest *, RequestAnswer *) {}

    // Starts the program on `s`: frame and host set.
    void StartProgram(const AppServices &s)
    {
        app_ = std::make_unique<CQuorvel3App>(s);
        ASSERT_TRUE(app_->InitInstance(QString()));
        frame = app_->MainFrame();
        host = static_cast<CBrowserHost *>(app_->Host());
        ASSERT_TRUE(frame && host);
    }

    // Opens the address in the active tab; true once the tab's loads have
    // ended (whatever they showed) and the window reported it finished.
    bool LoadAndSettle(const std::string &url)
    {
        int before = finished;
        frame->OpenUrlInActiveTab(QString::fromStdString(url));
        BrowserWindow *window = frame->GetActiveTab()->window;
        bool started = RunUntil([&] { return window->all_loads > 0; }, 10000);
        return RunUntil([&] { return window->all_loads == 0 && finished > before; }, 60000) && started;
    }

    QTemporaryDir home_;
    std::unique_ptr<CQuorvel3App> app_;
    CMainFrame *frame = nullptr;
    CBrowserHost *host = nullptr;
    int finished = 0;
};
