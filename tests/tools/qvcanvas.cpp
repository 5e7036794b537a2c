// qvcanvas: renders a page through the real engine host into a page
// canvas on Qt's offscreen platform and writes the canvas as PNG.
//
//   qvcanvas [--size WxH] [--dpi N] [--zoom PERCENT] [--bar-width N]
//            [--tap X,Y] [--drag X1,Y1:X2,Y2] [--key NAME] [--skin builtin|FILE]
//            [--use-skin 0|1] URL OUT.png
//
// --skin hands the form controls a skin at start, as the browser does: the
// built-in one, or a style file; --use-skin 0 keeps them plain all the same.
//
// --bar-width gives the engine's views their scroll-bar thickness (the
// PaneScrollBarWidth preference, 0 in the browser, whose canvas shows bars
// of its own): the root view then shows and draws its own bars.
//
// The page is loaded into an engine window shown in a CPane. Once the
// window reported its load end, the input options run in the order given,
// as the canvas sends them (points in canvas pixels): --tap a pen down, pen
// up and tap; --drag a pen down, moves in steps and a pen up; --key a key
// down, its character where it has one, and a key up (NAME: Enter, Tab,
// Escape, Space, Backspace, Delete, PageUp, PageDown, Home, End, Left, Up,
// Right, Down, or one printable character). Each action, and the writing,
// waits until the engine and the canvas have nothing left to do: no
// event, engine timer or animated scroll pending and no damaged rectangle
// left to paint. Without QV_HOME a temporary home is used, so the
// user's files are never touched. Exit status 0 written, 1 usage, 2 the
// engine could not start, 3 the load did not end within the time limit,
// 4 the image could not be written.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/widgets/widget_system.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/form_style.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_input.h"
#include "shell/host/page_pane.h"
#include "shell/host/pane_scroller.h"
#include "shell/host/stub_main_frame.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qvcanvas [--size WxH] [--dpi N] [--zoom PERCENT] [--bar-width N] [--tap X,Y] "
                         "[--drag X1,Y1:X2,Y2] [--key NAME] [--skin builtin|FILE] [--use-skin 0|1] URL OUT.png\n");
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

enum { POINT_LIMIT = 65535, ACTION_LIMIT = 256, DRAG_STEPS = 8, BAR_WIDTH_LIMIT = 256 };

// One input option.
struct Action {
    enum Kind { TAP, DRAG, KEY } kind;
    int x1, y1, x2, y2;
    int vk;          // virtual-key code of a key, 0 none
    int character;   // the character it types, 0 none
};

// "X,Y" within the point limit.
bool Point(const std::string &text, int *x, int *y)
{
    size_t comma = text.find(',');
    return comma != std::string::npos && Number(text.substr(0, comma).c_str(), 0, POINT_LIMIT, x) &&
           Number(text.substr(comma + 1).c_str(), 0, POINT_LIMIT, y);
}

// The virtual-key code and character of a key name.
bool KeyOf(const char *name, Action *action)
{
    static const struct {
        const char *name;
        int vk, character;
    } keys[] = {
        {"Enter", 13, 13},    {"Tab", 9, 9},        {"Escape", 27, 0}, {"Space", 32, ' '}, {"Backspace", 8, 8},
        {"Delete", 46, 0},    {"PageUp", 33, 0},    {"PageDown", 34, 0}, {"End", 35, 0},   {"Home", 36, 0},
        {"Left", 37, 0},      {"Up", 38, 0},        {"Right", 39, 0},  {"Down", 40, 0},
    };
    for (const auto &k : keys) {
        if (!std::strcmp(name, k.name)) {
            action->vk = k.vk;
            action->character = k.character;
            return true;
        }
    }
    unsigned char c = (unsigned char)name[0];
    if (!c || name[1] || c < 0x21 || c > 0x7e)
        return false;
    // Letters and digits have virtual-key codes (the upper-case letter).
    action->vk = (c >= '0' && c <= '9') ? c : (c >= 'a' && c <= 'z') ? c - 32 : (c >= 'A' && c <= 'Z') ? c : 0;
    action->character = c;
    return true;
}

// Parses one input option's value into actions; false on a bad value.
bool ParseAction(const char *option, const char *value, std::vector<Action> *actions)
{
    Action a{};
    if (!std::strcmp(option, "--tap")) {
        a.kind = Action::TAP;
        if (!Point(value, &a.x1, &a.y1))
            return false;
    } else if (!std::strcmp(option, "--drag")) {
        a.kind = Action::DRAG;
        std::string v(value);
        size_t colon = v.find(':');
        if (colon == std::string::npos || !Point(v.substr(0, colon), &a.x1, &a.y1) ||
            !Point(v.substr(colon + 1), &a.x2, &a.y2))
            return false;
    } else {
        a.kind = Action::KEY;
        if (!KeyOf(value, &a))
            return false;
    }
    if (actions->size() >= ACTION_LIMIT)
        return false;
    actions->push_back(a);
    return true;
}

// Runs one action through the canvas's own delivery.
void Run(CPane *pane, const Action &a)
{
    CPaneScroller &s = pane->Scroller();
    auto pen = [&](int32_t kind, int x, int y) {
        QPoint page = s.PagePoint(QPoint(x, y));
        PaneInput_Pen(s.Target(), kind, page.x(), page.y(), kind == PAGE_PEN_MOVE ? GetEngineModifierState() : 0);
    };
    switch (a.kind) {
    case Action::TAP:
        pen(PAGE_PEN_DOWN, a.x1, a.y1);
        pen(PAGE_PEN_UP, a.x1, a.y1);
        pen(PAGE_TAP, a.x1, a.y1);
        break;
    case Action::DRAG:
        pen(PAGE_PEN_DOWN, a.x1, a.y1);
        for (int i = 1; i <= DRAG_STEPS; i++)
            pen(PAGE_PEN_MOVE, a.x1 + (a.x2 - a.x1) * i / DRAG_STEPS, a.y1 + (a.y2 - a.y1) * i / DRAG_STEPS);
        pen(PAGE_PEN_UP, a.x2, a.y2);
        break;
    case Action::KEY:
        if (a.vk)
            Pane_ForwardKeyDown(pane, a.vk);
        if (a.character)
            Pane_ForwardChar(pane, a.character);
        if (a.vk)
            Pane_ForwardKeyUp(pane, a.vk);
        break;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int width = 480, height = 640, dpi = 96, zoom = 100, bar_width = 0;
    const char *url = nullptr, *out = nullptr, *skin = nullptr;
    int use_skin = 1;
    std::vector<Action> actions;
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
        } else if (!std::strcmp(a, "--bar-width") && i + 1 < argc) {
            if (!Number(argv[++i], 0, BAR_WIDTH_LIMIT, &bar_width))
                return Usage();
        } else if (!std::strcmp(a, "--skin") && i + 1 < argc) {
            skin = argv[++i];
        } else if (!std::strcmp(a, "--use-skin") && i + 1 < argc) {
            if (!Number(argv[++i], 0, 1, &use_skin))
                return Usage();
        } else if (!std::strcmp(a, "--zoom") && i + 1 < argc) {
            if (!Number(argv[++i], 10, 1000, &zoom))
                return Usage();
        } else if ((!std::strcmp(a, "--tap") || !std::strcmp(a, "--drag") || !std::strcmp(a, "--key")) &&
                   i + 1 < argc) {
            if (!ParseAction(a, argv[++i], &actions))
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
        FormStyleImages style_images;
        if (skin) {
            pref.UseSkin = use_skin;
            pref.DOVStyleFilePath = std::strcmp(skin, "builtin") ? QString::fromLocal8Bit(skin) : QString();
            if (!FormStyle_Start(&host, pref, &style_images))
                std::fprintf(stderr, "qvcanvas: the skin was not loaded\n");
        }

        // The page's window draws through the host's window display.
        if (!ctx->window_class.displays[0]) {
            std::fprintf(stderr, "qvcanvas: the host has no window display\n");
            host.Term();
            return 2;
        }
        // The views' bar thickness, as the host applies its preference.
        if (ctx->widget_system_slot && *ctx->widget_system_slot) {
            WidgetLook look = {};
            look.values[LOOK_BAR_WIDTH] = bar_width;
            look.set[LOOK_BAR_WIDTH] = 1;
            WidgetSystem_ApplyLook(*ctx->widget_system_slot, &look);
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
            if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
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
        // Settled: no event waits, nothing is left to paint, and neither
        // an engine timer nor an animated scroll runs (their next steps
        // are waited for). False when that did not come within the limit.
        auto settle = [&] {
            QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
            while (waited.elapsed() < 60000) {
                if (dispatcher->processEvents(QEventLoop::AllEvents))
                    continue;
                bool engine_timer = false;
                for (int id = HOST_TIMER_FIRST_ID; id < HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT; id++)
                    engine_timer = engine_timer || frame.TimerActive(id);
                if (!pane.Scroller().DirtyList().empty())
                    pane.Scroller().Update();
                else if (pane.Scroller().KineticRunning() || engine_timer || !pane.Scroller().PageTakesInput())
                    app.processEvents(QEventLoop::WaitForMoreEvents, 100);
                else
                    return true;
            }
            return false;
        };
        // Input runs once the page has settled after its load, each action
        // once the one before has settled; the canvas is written settled.
        for (size_t i = 0; !status && i <= actions.size(); i++) {
            if (!settle()) {
                std::fprintf(stderr, "qvcanvas: the page did not settle\n");
                status = 3;
            } else if (i < actions.size()) {
                Run(&pane, actions[i]);
            }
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
