// window_layout_bench.cpp: the layout refresh after a text-size change on
// the generated paragraph page (20,000 paragraphs, 400 tables), shown in a
// real engine window in a CPane on the offscreen platform, served by
// nginx; beside the page's first layout by qvrender --full and a headless
// Chromium screenshot of the same file, in the same run.
//
//   build-release/bench/window_layout_bench
//
//   BM_RefreshAfterTextSize   one text-size change (150 % and back to 100 %
//                             alternately) until the page is laid out again;
//                             wall time, the pump running in this process
//   BM_FirstLayoutQvrender    qvrender --full of the file (CPU seconds)
//   BM_ChromiumScreenshot     Chromium's screenshot of the file (CPU seconds)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_request.h"
#include "engine/core/viewport.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/stub_main_frame.h"
#include "paragraph_page.h"
#include "qt_bench.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "timed_command.h"

namespace {

// One engine session with its page server. The pointers start as null because start() can give up
// at several points, and the destructor then has to release just what was made. The callbacks
// capture this, so the object must stay at its address.
struct Bench {
    NginxServer server;
    CBrowserPref pref;
    CStubMainFrame *frame = nullptr;
    CBrowserHost *host = nullptr;
    CPane *pane = nullptr;
    BrowserWindow *window = nullptr;
    int finished = 0;
    int32_t first_height = 0;

    // Runs the Qt event loop in this thread until done() holds. The limit is tested only between
    // rounds of events, so a long handler can overrun it; the last done() call still accepts a
    // condition met in the final round. The default limit is ten minutes.
    bool RunUntil(const std::function<bool()> &done, int limit_ms = 600000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < limit_ms)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }
    // Laid out, nothing left to lay out, the pump idle.
    bool Settled()
    {
        // Reads window and host without a null test, so it may be called only once start() has
        // created both. The top frame is fetched anew on each call and may be null.
        DocumentFrame *top = window->top_frame;
        return top && top->viewport.layout.root_box && !(top->viewport.flags & VP_REFLOW_UNFINISHED) &&
               !(host->Pump()->state & PUMP_ARMED);
    }
    bool start()
    {
        if (!Nginx_Start(&server) || !Nginx_WriteFile(&server, "page.html", ParagraphPage()))
            return false;
        // Defaults come first, since they would overwrite the value set after them, and both steps
        // precede the host, which is built from these preferences.
        pref.SetDefaults();
        pref.TankMainTankKB = 65536;
        frame = new CStubMainFrame;
        host = new CBrowserHost(Pref_HostPrefs(&pref));
        if (!host->Init(frame))
            return false;
        frame->SetWake([this] { host->WakeEngine(); });
        EngineContext *ctx = host->Engine();
        pane = new CPane(frame);
        pane->SetEngine(ctx);
        pane->resize(240, 320);
        pane->Scroller().SetDpi(96, 96);
        // The window takes the pane as its display, so the pane must exist first; AttachEngine
        // then links the pane back to the finished window.
        window = BrowserWindow_Create(&ctx->window_class, ctx, static_cast<CHostDisplayBase *>(pane), nullptr,
                                      nullptr, nullptr, 0);
        if (!window || !pane->AttachEngine(PaneEngine_ForWindow(ctx, window)))
            return false;
        frame->SetActivePane(pane);
        frame->SetActiveEngineWindow(window);
        pane->Scroller().SetActive(true);
        pane->show();
        // Installed before the engine resumes and the page is requested, so the load's own
        // requests reach it. It answers load requests with 1 and counts window-state requests
        // whose value is 2, which start() waits for.
        host->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
            if (r->kind == REQUEST_LOAD)
                answer->answer = 1;
            if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                finished++;
        });
        host->ResumeEngine();
        if (host->LoadUrl(window, QString::fromStdString(Nginx_Url(&server, "/page.html"))) != 1)
            return false;
        // The count rules out a settled state from before the load was reported; Settled() rules
        // out a report that comes while layout work is still left.
        if (!RunUntil([this] { return finished > 0 && Settled(); }))
            return false;
        first_height = window->top_frame->viewport.content_height;
        return first_height > 0;
    }
    // Teardown runs from the users to what they use: the observer goes first because it calls into
    // this object, the pane lets go of the window before that is closed, and the host ends after
    // its window. The deletes accept null after a partial start.
    ~Bench()
    {
        if (host)
            host->SetRequestObserver(nullptr);
        if (pane)
            pane->DetachEngine();
        if (window)
            BrowserWindow_Close(window);
        if (host)
            host->Term();
        delete pane;
        delete host;
        delete frame;
        Nginx_Stop(&server);
    }
};

// Each pass must change the page height, because the wait looks for a new height. The sizes
// therefore alternate, 150, 100, 150, 100 over the four iterations; asking for the same size twice
// could leave the height as it was and run into the time limit.
void BM_RefreshAfterTextSize(benchmark::State &state)
{
    Bench *b = QtBench_Started<Bench>("window_layout_bench");
    bool larger = true;
    for (auto _ : state) {
        int32_t before = b->window->top_frame->viewport.content_height;
        auto start = std::chrono::steady_clock::now();
        b->host->SetTextSize(b->window, larger ? 150 : 100, 1);
        // Settled() alone could still be true from the previous layout right after the size
        // change, so the height must differ from the one read before the call as well.
        bool done = b->RunUntil([&] {
            DocumentFrame *top = b->window->top_frame;
            return top && top->viewport.content_height != before && b->Settled();
        });
        auto end = std::chrono::steady_clock::now();
        if (!done) {
            state.SkipWithError("the page was not laid out again");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        larger = !larger;
    }
    state.counters["first_height"] = b->first_height;
}
BENCHMARK(BM_RefreshAfterTextSize)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// The static local makes the page path once, on first use, and both outside commands then work on
// the same file.
const std::string &PagePath()
{
    static std::string path = ParagraphPagePath("qv_window_layout_bench_page.html");
    return path;
}

void BM_FirstLayoutQvrender(benchmark::State &state)
{
    TimedCommand(state,
                 TestPaths_Tools() + "/qvrender --full --timeout 3600 " + ShellQuote(PagePath()) +
                     " /tmp/qv_window_layout_bench_qvrender.png",
                 CommandTime::Cpu);
}
BENCHMARK(BM_FirstLayoutQvrender)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChromiumScreenshot(benchmark::State &state)
{
    // The scheme is joined to the path before quoting, so the shell passes the whole address as
    // one argument.
    TimedChromiumScreenshot(state, ShellQuote("file://" + PagePath()), "/tmp/qv_window_layout_bench_chromium.png",
                            CommandTime::Cpu);
}
BENCHMARK(BM_ChromiumScreenshot)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
