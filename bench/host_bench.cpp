// host_bench.cpp: pages through the real engine host (Qt timers, socket
// notifiers, the resolver thread) from nginx on loopback, beside curl
// fetching the same files from the same server; and zero-delay pump
// steps per second through Qt's timers.
//
//   BM_HostPage1MB / BM_CurlPage1MB        one 1 MB page per iteration
//   BM_Host200Files / BM_Curl200Files      200 small pages (2 KB) per iteration
//   BM_PumpZeroDelaySteps                  one wake, one timer, one step per item
#include <QEventLoop>
#include <QTimer>

#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/background_window.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/stub_main_frame.h"
#include "qt_bench.h"
#include "support/nginx.h"
#include "support/recording_builder.h"

namespace {

const int kSmallFiles = 200;

struct Bench {
    NginxServer server;
    CBrowserPref pref;
    CStubMainFrame *frame = nullptr;
    CBrowserHost *host = nullptr;
    RecordingBuilder recorder;
    BrowserWindow *window = nullptr;
    bool finished = false;
    int serial = 0;

    bool start()
    {
        if (!Nginx_Start(&server))
            return false;
        std::string big;
        while (big.size() < (1 << 20))
            big += "<p>a line of text in a large page, long enough to matter.</p>\n";
        Nginx_WriteFile(&server, "big.html", big);
        for (int i = 0; i < kSmallFiles; i++)
            Nginx_WriteFile(&server, "s" + std::to_string(i) + ".html", std::string(2048, 'a' + i % 26));
        pref.SetDefaults();
        pref.TankMainTankKB = 20480;
        frame = new CStubMainFrame;
        host = new CBrowserHost(Pref_HostPrefs(&pref));
        if (!host->Init(frame))
            return false;
        frame->SetWake([this] { host->WakeEngine(); });
        EngineContext *ctx = host->Engine();
        if (!BackgroundDisplay_Acquire(ctx) || !RecordingBuilder_Register(&recorder, ctx))
            return false;
        window = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr,
                                      BACKGROUND_DISPLAY_INDEX);
        host->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
            if (r->kind == REQUEST_LOAD)
                answer->answer = 1;
            if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                finished = true;
        });
        host->ResumeEngine();
        return window != nullptr;
    }

    // At exit: the engine stops, then nginx (which would outlive the program).
    ~Bench()
    {
        if (window)
            BrowserWindow_Close(window);
        if (host && host->Engine() && host->Engine()->background_displays)
            BackgroundDisplay_Release(host->Engine());
        if (host)
            host->Term();
        Nginx_Stop(&server);
    }

    // Loads one page (a fresh query, so no cache answers) and waits for its end.
    bool load(const std::string &path)
    {
        finished = false;
        std::string url = Nginx_Url(&server, path) + "?n=" + std::to_string(serial++);
        if (!host->LoadUrl(window, QString::fromStdString(url)))
            return false;
        QEventLoop loop;
        while (!finished)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        recorder.documents.clear();
        return true;
    }
};

Bench *bench() { return QtBench_Started<Bench>("host_bench"); }

void BM_HostPage1MB(benchmark::State &state)
{
    Bench *b = bench();
    for (auto _ : state)
        if (!b->load("/big.html"))
            state.SkipWithError("load refused");
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_HostPage1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlPage1MB(benchmark::State &state)
{
    QtBench_Curl(state, &bench()->server, {"/big.html"});
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_CurlPage1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Host200Files(benchmark::State &state)
{
    Bench *b = bench();
    for (auto _ : state)
        for (int i = 0; i < kSmallFiles; i++)
            if (!b->load("/s" + std::to_string(i) + ".html"))
                state.SkipWithError("load refused");
    state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
BENCHMARK(BM_Host200Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl200Files(benchmark::State &state)
{
    std::vector<std::string> paths;
    for (int i = 0; i < kSmallFiles; i++)
        paths.push_back("/s" + std::to_string(i) + ".html");
    QtBench_Curl(state, &bench()->server, paths);
    state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
BENCHMARK(BM_Curl200Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PumpZeroDelaySteps(benchmark::State &state)
{
    Bench *b = bench();
    EnginePump *pump = b->host->Pump();
    QEventLoop loop;
    for (auto _ : state) {
        b->host->WakeEngine();
        while (pump->state & PUMP_ARMED)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpZeroDelaySteps)->UseRealTime();

}  // namespace
