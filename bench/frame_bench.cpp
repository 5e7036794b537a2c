// frame_bench.cpp: the user's road through the main frame: an address in
// the address box and Go, until the window reports the end of its loads,
// for pages from nginx on loopback; beside curl fetching the same bytes
// from the same server in the same run. The difference is the browser's
// added time.
//
//   BM_FrameGo1MB / BM_CurlPage1MB          one 1 MB page per iteration
//   BM_FrameGo50Images / BM_Curl50Images    a page and its 50 images
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/engine_request.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host.h"
#include "qt_bench.h"
#include "support/nginx.h"

namespace {

const int kImages = 50;

// A 1 x 1 PNG.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                              0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02,
                              0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44,
                              0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01,
                              0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44,
                              0xae, 0x42, 0x60, 0x82};

struct Bench {
    NginxServer server;
    QTemporaryDir home;
    std::unique_ptr<CQuorvel3App> app;
    CMainFrame *frame = nullptr;
    bool finished = false;
    int serial = 0;

    bool start()
    {
        if (!home.isValid() || !Nginx_Start(&server))
            return false;
        setenv("QV_HOME", home.path().toLocal8Bit().constData(), 1);
        std::string big;
        while (big.size() < (1 << 20))
            big += "<p>a line of text in a large page, long enough to matter.</p>\n";
        Nginx_WriteFile(&server, "big.html", big);
        std::string images = "<html><body>";
        for (int i = 0; i < kImages; i++) {
            Nginx_WriteFile(&server, "i" + std::to_string(i) + ".png", std::string((const char *)kPng, sizeof kPng));
            images += "<img src=\"i" + std::to_string(i) + ".png\">";
        }
        Nginx_WriteFile(&server, "images.html", images + "</body></html>");
        AppServices s;
        s.screen.width = 480, s.screen.height = 640;
        // A message box (the error report of the missing default start
        // page, a failed load) would wait for a user: it is written out.
        s.frame.message_box = [](QWidget *, const QString &text, const QString &, int) {
            std::fprintf(stderr, "frame_bench: message box: %s\n", text.toUtf8().constData());
            return IDOK;
        };
        s.make_host = [this](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            auto host = std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
            host->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
                if (r->kind == REQUEST_LOAD)
                    answer->answer = 1;
                if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                    finished = true;
            });
            return host;
        };
        app = std::make_unique<CQuorvel3App>(s);
        if (!app->InitInstance(QString()))
            return false;
        frame = app->MainFrame();
        return frame->GetActiveTab() != nullptr;
    }

    // At exit Qt's own statics are gone: the application ends but its
    // windows are left to the process's end.
    ~Bench()
    {
        if (app)
            app->ExitInstance();
        (void)app.release();
        Nginx_Stop(&server);
    }

    // Types the address (a fresh query, so no cache answers), Go, and waits
    // for the window's loads to end.
    void go(const std::string &path)
    {
        finished = false;
        std::string url = Nginx_Url(&server, path) + "?n=" + std::to_string(serial++);
        frame->AddressBox()->SetText(QString::fromStdString(url));
        frame->OnCommand(CMD_GO_COMMAND);
        QEventLoop loop;
        while (!finished)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
};

Bench *bench() { return QtBench_Started<Bench>("frame_bench"); }

void BM_FrameGo1MB(benchmark::State &state)
{
    Bench *b = bench();
    for (auto _ : state)
        b->go("/big.html");
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_FrameGo1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlPage1MB(benchmark::State &state)
{
    QtBench_Curl(state, &bench()->server, {"/big.html"});
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_CurlPage1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameGo50Images(benchmark::State &state)
{
    Bench *b = bench();
    for (auto _ : state)
        b->go("/images.html");
}
BENCHMARK(BM_FrameGo50Images)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl50Images(benchmark::State &state)
{
    std::vector<std::string> paths = {"/images.html"};
    for (int i = 0; i < kImages; i++)
        paths.push_back("/i" + std::to_string(i) + ".png");
    QtBench_Curl(state, &bench()->server, paths);
}
BENCHMARK(BM_Curl50Images)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
