// qvcanvas: renders a page through the real engine host into a page
// canvas on Qt's offscreen platform and writes the canvas as PNG.
//
//   qvcanvas [--size WxH] [--dpi N] [--zoom PERCENT] URL OUT.png
//
// The page is loaded into an engine window shown in a CPane; the canvas is
// written once the window reported its load end and no damaged rectangle
// waits to be painted. Without QV_HOME a temporary home is used, so the
// user's files are never touched. Exit status 0 written, 1 usage, 2 the
// engine could not start, 3 the load did not end within the time limit,
// 4 the image could not be written.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/stub_main_frame.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qvcanvas [--size WxH] [--dpi N] [--zoom PERCENT] URL OUT.png\n");
    return 1;
}

// A whole decimal number within [low, high].
bool Number(const char *text, int low, int high, int *out)
{
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end || value < low || value > high)
        return false;
    *out = (int)value;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int width = 480, height = 640, dpi = 96, zoom = 100;
    const char *url = nullptr, *out = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--size") && i + 1 < argc) {
            const char *v = argv[++i];
            const char *x = std::strchr(v, 'x');
            if (!x)
                return Usage();
            std::string w(v, (size_t)(x - v));
            if (!Number(w.c_str(), 1, 8192, &width) || !Number(x + 1, 1, 8192, &height))
                return Usage();
        } else if (!std::strcmp(a, "--dpi") && i + 1 < argc) {
            if (!Number(argv[++i], 24, 960, &dpi))
                return Usage();
        } else if (!std::strcmp(a, "--zoom") && i + 1 < argc) {
            if (!Number(argv[++i], 10, 1000, &zoom))
                return Usage();
        } else if (!url) {
            url = a;
        } else if (!out) {
            out = a;
        } else {
            return Usage();
        }
    }
    if (!url || !out)
        return Usage();

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("QV_HOME")) {
        if (!home.isValid())
            return 2;
        qputenv("QV_HOME", home.path().toUtf8());
    }
    QApplication app(argc, argv);

    int status = 0;
    {
        CBrowserPref pref;
        pref.SetDefaults();
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        if (!host.Init(&frame)) {
            std::fprintf(stderr, "qvcanvas: the engine did not start\n");
            return 2;
        }
        frame.SetWake([&] { host.WakeEngine(); });
        EngineContext *ctx = host.Engine();

        // The page's window draws through the host's window display.
        if (!ctx->window_class.displays[0]) {
            std::fprintf(stderr, "qvcanvas: the host has no window display\n");
            host.Term();
            return 2;
        }
        CPane pane(&frame);
        pane.SetEngine(ctx);
        pane.resize(width, height);
        pane.Scroller().SetDpi(dpi, dpi);
        BrowserWindow *window = BrowserWindow_Create(&ctx->window_class, ctx, static_cast<CHostDisplayBase *>(&pane),
                                                     nullptr, nullptr, nullptr, 0);
        if (!window || !pane.AttachEngine(PaneEngine_ForWindow(ctx, window))) {
            std::fprintf(stderr, "qvcanvas: no engine window\n");
            host.Term();
            return 2;
        }
        window->settings[WS_ZOOM] = zoom * 256 / 100;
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
        if (host.LoadUrl(window, QString::fromUtf8(url)) != 1) {
            std::fprintf(stderr, "qvcanvas: the load was refused\n");
            status = 3;
        }
        QElapsedTimer waited;
        waited.start();
        auto done = [&] { return finished > 0 && pane.Scroller().DirtyList().empty(); };
        while (!status && !done() && waited.elapsed() < 60000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (!status && !done()) {
            std::fprintf(stderr, "qvcanvas: the load did not end\n");
            status = 3;
        }
        if (!status) {
            pane.Scroller().Update();
            QImage canvas = pane.grab().toImage().convertToFormat(QImage::Format_RGB888);
            if (!canvas.save(QString::fromLocal8Bit(out), "PNG")) {
                std::fprintf(stderr, "qvcanvas: cannot write %s\n", out);
                status = 4;
            }
        }
        host.SetRequestObserver(nullptr);
        pane.DetachEngine();
        BrowserWindow_Close(window);
        host.Term();
    }
    Pane_FreeZoomBuffer();
    PageSurface_Free();
    return status;
}
