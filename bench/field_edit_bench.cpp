// field_edit_bench.cpp: placing a page's native edit control, as the
// canvas does after every engine control call (PlaceFieldEdit), beside what
// it costs Qt to move and mask a bare QLineEdit the same way. Each
// benchmark runs with the field still (the usual case: nothing changes)
// and moving by a pixel every call (the control is moved and masked anew).
//
//   build/bench/field_edit_bench
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <string>

#include <benchmark/benchmark.h>

#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/layout_view.h"
#include "engine/widgets/widget_system.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/form_edit_control.h"
#include "shell/host/page_pane.h"
#include "shell/host/stub_main_frame.h"

namespace {

// Qt's application on the offscreen platform, made once.
void StartQt()
{
    static int argc = 1;
    static char name[] = "field_edit_bench";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
}

// A real engine host showing a blank page in a pane, with one text field
// being edited. Made and freed within each benchmark run, while Qt is up.
struct Bench {
    QTemporaryDir dir;
    CBrowserPref pref;
    CStubMainFrame *frame = nullptr;
    CBrowserHost *host = nullptr;
    CPane *pane = nullptr;
    BrowserWindow *window = nullptr;
    WidgetHandle field = nullptr;
    HandleString text = nullptr;
    bool finished = false;

    bool start()
    {
        pref.SetDefaults();
        frame = new CStubMainFrame;
        host = new CBrowserHost(Pref_HostPrefs(&pref));
        if (!host->Init(frame))
            return false;
        frame->SetWake([this] { host->WakeEngine(); });
        EngineContext *ctx = host->Engine();
        pane = new CPane(frame);
        pane->SetEngine(ctx);
        pane->resize(320, 240);
        window = BrowserWindow_Create(&ctx->window_class, ctx, static_cast<CHostDisplayBase *>(pane), nullptr,
                                      nullptr, nullptr, 0);
        if (!window || !pane->AttachEngine(PaneEngine_ForWindow(ctx, window)))
            return false;
        frame->SetActivePane(pane);
        frame->SetActiveEngineWindow(window);
        pane->Scroller().SetActive(true);
        pane->show();
        host->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
            if (r->kind == REQUEST_LOAD)
                answer->answer = 1;
            if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                finished = true;
        });
        host->ResumeEngine();
        QFile page(dir.filePath(QStringLiteral("page.html")));
        if (!page.open(QIODevice::WriteOnly) ||
            page.write("<html><body style='margin:0'><div style='height:2000px'></div></body></html>") <= 0)
            return false;
        page.close();
        if (host->LoadUrl(window, QUrl::fromLocalFile(page.fileName()).toString()) != 1)
            return false;
        QEventLoop loop;
        QTimer give_up;
        give_up.start(60000);
        while (!finished && give_up.isActive())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        return finished && MakeField();
    }

    // A text field of the root view with its native control started.
    bool MakeField()
    {
        auto root = (WidgetHandle)window->top_frame->view_context;
        field = root ? Widget_Create(window->window_view, CLASS_TEXT_FIELD) : nullptr;
        if (!field)
            return false;
        text = HStr_Create("some text", 9);
        ControlDescription d = {};
        d.words[DESCRIBE_TYPE] = CONTROL_TEXT;
        d.words[DESCRIBE_VALUE] = (intptr_t)text;
        d.words[DESCRIBE_CHARSET] = CHARSET_UTF8;
        d.words[DESCRIBE_PARENT] = (intptr_t)root;
        d.words[DESCRIBE_MAX_LENGTH] = -1;
        d.words[DESCRIBE_SIZE] = 10;
        if (Widget_Configure(field, &d) != 1)
            return false;
        auto *w = (Widget *)Heap_Lock(field);
        w->parent = root;
        const WidgetMethods methods = w->widget_class->methods;
        Heap_Unlock(field);
        methods.show(field, 1);
        methods.move(field, 30, 100);
        WidgetProperty size = {{PROPERTY_SIZE, 120, 24}};
        return Widget_SetProperty(field, &size) == 1 && StartFieldEdit(&pane->Scroller(), field);
    }

    ~Bench()
    {
        if (pane)
            pane->Scroller().EndFieldEdit(0);
        if (field)
            Widget_Destroy(field);
        if (text)
            Heap_FreeHandleAndBlock(text);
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
    }
};

// Argument: 0 the field stays still, 1 it moves a pixel every call.
void BM_PlaceFieldEdit(benchmark::State &state)
{
    StartQt();
    Bench bench;
    Bench *b = &bench;
    if (!b->start()) {
        state.SkipWithError("the engine host did not start");
        return;
    }
    const WidgetMethods methods = Widget_Methods(b->field);
    int step = 0;
    for (auto _ : state) {
        if (state.range(0))
            methods.move(b->field, 30 + (step++ & 1), 100);
        benchmark::DoNotOptimize(PlaceFieldEdit(b->field));
    }
}
BENCHMARK(BM_PlaceFieldEdit)->Arg(0)->Arg(1);

// The same geometry and mask calls on a bare QLineEdit.
void BM_QLineEditGeometryAndMask(benchmark::State &state)
{
    StartQt();
    QWidget pane;
    pane.resize(320, 240);
    pane.show();
    QLineEdit edit(&pane);
    edit.show();
    int step = 0;
    for (auto _ : state) {
        int dx = state.range(0) ? (step++ & 1) : 0;
        edit.setGeometry(30 + dx, 100, 120, 24);
        edit.setMask(QRegion(0, 0, 120, 24 - dx));
        edit.raise();
    }
}
BENCHMARK(BM_QLineEditGeometryAndMask)->Arg(0)->Arg(1);

}  // namespace
