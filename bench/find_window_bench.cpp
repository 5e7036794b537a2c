// find_window_bench.cpp: find in a 2 MB page of tables and text through the
// main frame, as a person finds with the find bar: the word in the find
// box and find next, timed until the page has scrolled to the match and
// the canvas has painted all of it (the animation at rest, no damage left).
//
// The page is sections of a heading, a paragraph and a table of ten rows,
// served by nginx on loopback; the word searched for lies once, 80% down.
// QV_FIND_PAGE_MB=N makes the page N MB instead of 2.
// Each iteration starts at the page's top with nothing selected.
//
//   BM_FindFarWord          until the canvas is at rest (the scroll's last
//                           stretch glides over a few 80 ms frames)
//   BM_FindFarWordCommand   the find next command alone: the word found and
//                           selected, the page's jump to it begun
// Counters: bytes of the page per second.
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/layout/selection.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "qt_bench.h"
#include "support/nginx.h"

namespace {

// The page's size: 2 MB, or QV_FIND_PAGE_MB megabytes (1 to 64) to see
// how the times grow with the page.
size_t PageBytes()
{
    const char *mb = std::getenv("QV_FIND_PAGE_MB");
    const long n = mb ? std::strtol(mb, nullptr, 10) : 0;
    return (size_t)(n >= 1 && n <= 64 ? n : 2) << 20;
}
const char kWord[] = "zanzibar";

// Sections until the page holds `bytes`, the word in a paragraph of its
// own after 80% of them.
std::string TablePage(size_t bytes)
{
    std::string page = "<!doctype html><html><head><meta charset=utf-8><title>Catalogue</title></head><body>\n";
    bool placed = false;
    for (int n = 0; page.size() < bytes; n++) {
        if (!placed && page.size() > bytes * 8 / 10) {
            page += std::string("<p>Here lies the ") + kWord + " word, once.</p>\n";
            placed = true;
        }
        page += "<h2>Section " + std::to_string(n) + "</h2>\n<p>Text of section " + std::to_string(n) +
                ": the quick brown fox jumps over the lazy dog while the shop keeps its wares in order.</p>\n"
                "<table border=1>";
        for (int r = 0; r < 10; r++)
            page += "<tr><td>" + std::to_string(n * 10 + r) + "</td><td>Item " + std::to_string(n) + "-" +
                    std::to_string(r) + "</td><td>A sturdy widget of brass and oak</td><td>" + std::to_string(r * 3) +
                    ".0" + std::to_string(r) + "</td></tr>\n";
        page += "</table>\n";
    }
    return page + "</body></html>\n";
}

struct Bench {
    NginxServer server;
    QTemporaryDir home;
    std::unique_ptr<CQuorvel3App> app;
    CMainFrame *frame = nullptr;
    bool finished = false;
    size_t page_bytes = 0;

    bool start()
    {
        if (!home.isValid() || !Nginx_Start(&server))
            return false;
        setenv("QV_HOME", home.path().toLocal8Bit().constData(), 1);
        const std::string page = TablePage(PageBytes());
        page_bytes = page.size();
        Nginx_WriteFile(&server, "tables.html", page);
        AppServices s;
        s.screen.width = 480, s.screen.height = 640;
        s.frame.message_box = [](QWidget *, const QString &text, const QString &, int) {
            std::fprintf(stderr, "find_window_bench: message box: %s\n", text.toUtf8().constData());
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
        if (!frame->GetActiveTab())
            return false;
        frame->AddressBox()->SetText(QString::fromStdString(Nginx_Url(&server, "/tables.html")));
        frame->OnCommand(CMD_GO_COMMAND);
        QEventLoop loop;
        while (!finished)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        frame->FindBox()->SetText(QString::fromLatin1(kWord));
        // The layout may go on after the load's end: the first find that
        // selects the word says it is done.
        for (int i = 0; i < 1000 && !Selected(); i++) {
            Rest();
            frame->OnCommand(CMD_FIND_NEXT);
        }
        return Selected();
    }

    ~Bench()
    {
        if (app)
            app->ExitInstance();
        (void)app.release();
        Nginx_Stop(&server);
    }

    LayoutView *View() { return &frame->GetActiveTab()->window->top_frame->viewport.layout; }
    CPaneScroller &Scroller() { return frame->GetActiveTab()->pane->Scroller(); }
    bool Selected() { return Selection_Get(View()).start.node != nullptr; }

    // Runs the event loop until the canvas is at rest: no animation, no
    // drag hold, nothing left to paint.
    void Rest()
    {
        QEventLoop loop;
        loop.processEvents(QEventLoop::AllEvents);
        while (Scroller().KineticRunning() || Scroller().DragHold() || !Scroller().DirtyList().empty())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }

    // The page's top, nothing selected.
    void Reset()
    {
        LayoutSelection none{};
        Selection_Set(View(), &none, 1);
        (void)Scroller().ScrollBy(0, -(1 << 30), false);
        Rest();
    }
};

Bench *bench() { return QtBench_Started<Bench>("find_window_bench"); }

// Finding the word far down the page: with argument 1 until the page has
// come to rest there (the scroll's glide and the paint included), with 0
// the find command alone.
void BM_FindFarWord(benchmark::State &state)
{
    Bench *b = bench();
    const bool until_rest = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        b->Reset();
        state.ResumeTiming();
        b->frame->OnCommand(CMD_FIND_NEXT);
        if (!until_rest)
            state.PauseTiming();
        b->Rest();
        if (!until_rest)
            state.ResumeTiming();
        if (!b->Selected()) {
            state.SkipWithError("the word was not found");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b->page_bytes);
}
BENCHMARK(BM_FindFarWord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
