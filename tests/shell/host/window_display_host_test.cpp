// window_display_host_test.cpp: a real engine window on the host's page
// display: made on a page canvas, it takes the canvas's size, loads a page
// from nginx on loopback and takes its fonts from the host's font list.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "engine/base/atoms.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/widgets/view.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/page_fonts.h"
#include "shell/host/browser_host.h"
#include "shell/host/engine_fonts.h"
#include "shell/host/host_display.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/nginx.h"

namespace {

struct PaneRun {
    bool finished = false;
    bool painted = false;
    QImage canvas;
    int32_t view_width = 0, view_height = 0;
    bool bound = false;
};

// Opens an engine window on a shown 200 x 120 pane of a real host, loads
// the page from nginx and waits for the load to end and the canvas to be
// painted; then runs check on the window (when given).
PaneRun RunOnPane(const char *page, const std::function<void(BrowserWindow *, CPane &)> &check = nullptr)
{
    PaneRun run;
    TestApp();
    NginxServer server;
    EXPECT_TRUE(Nginx_Start(&server));
    EXPECT_TRUE(Nginx_WriteFile(&server, "p.html", page));
    CBrowserPref pref;
    pref.SetDefaults();
    {
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        EXPECT_TRUE(host.Init(&frame));
        frame.SetWake([&] { host.WakeEngine(); });
        EngineContext *ctx = host.Engine();
        EXPECT_NE(nullptr, ctx->window_class.displays[0]);
        CPane pane(&frame);
        pane.SetEngine(ctx);
        pane.resize(200, 120);
        pane.show();
        BrowserWindow *window = BrowserWindow_Create(&ctx->window_class, ctx, static_cast<CHostDisplayBase *>(&pane),
                                                     nullptr, nullptr, nullptr, 0);
        EXPECT_NE(nullptr, window);
        if (window && pane.AttachEngine(PaneEngine_ForWindow(ctx, window))) {
            frame.SetActivePane(&pane);
            frame.SetActiveEngineWindow(window);
            pane.Scroller().SetActive(true);
            int finished = 0;
            host.SetRequestObserver([&](EngineRequest *r, RequestAnswer *answer) {
                if (r->kind == REQUEST_LOAD)
                    answer->answer = 1;
                if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                    finished++;
            });
            host.ResumeEngine();
            std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/p.html";
            EXPECT_EQ(1, host.LoadUrl(window, QString::fromStdString(url)));
            run.finished = RunUntil([&] { return finished > 0; });
            // The parse and the layout go on in slices after the bytes have
            // all arrived: the page is painted once it has settled.
            run.painted = run.finished && RunUntil([&] {
                DocumentFrame *top = window->top_frame;
                return top && top->viewport.layout.root_box && !(top->viewport.flags & VP_REFLOW_UNFINISHED) &&
                       !(host.Pump()->state & PUMP_ARMED) && pane.Scroller().DirtyList().empty();
            });
            // The root view draws into the pane, shows the top frame and
            // has the pane's size.
            void *root = window->top_frame->view_context;
            run.bound = View_Frame((WidgetHandle)root) == window->top_frame;
            window->display_record->get_view_size(root, &run.view_width, &run.view_height);
            if (run.painted) {
                pane.Scroller().Update();
                run.canvas = pane.grab().toImage().convertToFormat(QImage::Format_RGB888);
            }
            if (run.finished && check)
                check(window, pane);
            host.SetRequestObserver(nullptr);
            pane.DetachEngine();
        }
        if (window)
            BrowserWindow_Close(window);
        host.Term();
    }
    Pane_FreeZoomBuffer();
    PageSurface_Free();
    Nginx_Stop(&server);
    return run;
}

const char kColouredPage[] = "<html><body style=\"margin:0;background:#00ff00\">"
                             "<div style=\"width:40px;height:30px;background:#0000ff\"></div>"
                             "</body></html>";
const char kBoxesPage[] = "<html><body style=\"margin:0\"><div style=\"height:60px;background:#00ff00\">"
                          "<div style=\"width:40px;height:30px;background:#0000ff\"></div>"
                          "</div></body></html>";

TEST(WindowDisplayHost, WindowOnThePaneLoadsAPage)
{
    PaneRun run = RunOnPane(kColouredPage);
    EXPECT_TRUE(run.bound);
    EXPECT_EQ(200, run.view_width);
    EXPECT_EQ(120, run.view_height);
    EXPECT_TRUE(run.finished) << "the load never finished";
    EXPECT_TRUE(run.painted) << "the canvas kept areas to paint";
}

// The page view of the loaded page takes its fonts from the host's font
// list: the default font, a family asked for by name in the page's charset
// (the face and size reach the host's create font), and text measured
// through the host with the face's own widths.
TEST(WindowDisplayHost, PageFontsComeFromTheHostFontList)
{
    bool checked = false;
    PaneRun run = RunOnPane(kColouredPage, [&](BrowserWindow *window, CPane &) {
        PageView *view = window->top_frame ? window->top_frame->documents.view : nullptr;
        ASSERT_NE(nullptr, view);
        ASSERT_NE(nullptr, view->default_font);
        auto *default_font = static_cast<HostFont *>(view->default_font->font);
        EXPECT_EQ(QStringLiteral("DejaVu Sans"), default_font->font.family());   // the preferred face

        struct Case {
            const char *families;
            int32_t size;
            const char *face;
        } cases[] = {
            {"DejaVu Serif", 20, "DejaVu Serif"},
            {"nothing, \"DejaVu Sans Mono\"", 13, "DejaVu Sans Mono"},
            {"no such face", 15, "DejaVu Sans"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.families);
            Atom family = Atom_Intern(c.families, (int32_t)std::strlen(c.families), 0);
            ASSERT_NE(nullptr, family);
            FontDescription d = {c.size, 0, 4, 0, 0, 3};
            FontRecord *record = PageView_GetFont(view, family, &d, 0, CHARSET_UTF8);
            Atom_AddRef(family, -1);
            ASSERT_NE(nullptr, record);
            auto *font = static_cast<HostFont *>(record->font);
            EXPECT_EQ(QString(c.face), font->font.family());
            EXPECT_EQ(c.size, font->font.pixelSize());
            EXPECT_GT(record->metrics[FONT_ASCENT], 0);
            MeasureState state;
            MeasureState_Init(&state, CHARSET_UTF8);
            const char text[] = "Quorvel wide";
            int32_t width = PageView_MeasureText(view, record, text, (int32_t)sizeof text - 1, CHARSET_UTF8, &state);
            EXPECT_GT(width, 0);
            EXPECT_EQ(QFontMetrics(font->font, PageSurface()->Image()).horizontalAdvance(QString(text)), width);
        }
        checked = true;
    });
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(checked);
}

// A page's paint ends with the window record's widget drawing, after which
// the pane puts its native edit controls in place again: through the
// window record, and after the scroller paints a damaged area.
TEST(WindowDisplayHost, WidgetPaintPlacesTheEditControls)
{
    int placed = -1;
    PaneRun run = RunOnPane(kColouredPage, [&](BrowserWindow *window, CPane &pane) {
        placed = 0;
        pane.Hooks().place_edits = [&] { placed++; };
        DisplayRecord *d = window->display_record;
        void *view = window->top_frame->view_context;
        ASSERT_TRUE(d && d->paint_widgets && d->begin_paint && d->end_paint);
        // The top frame's view paints through the window record (its root
        // view has the pane's size, so the paint is not empty).
        Rect all = {0, 0, 200, 120};
        DisplayGc gc = d->begin_paint(view, &all);
        ASSERT_NE(nullptr, gc);
        d->paint_widgets(view, gc);
        d->end_paint(view, gc);
        EXPECT_EQ(1, placed);
        // The scroller's own paint (Engine_PaintFrame of a damaged area)
        // places them again too.
        placed = 0;
        ViewRect damage = {0, 0, 50, 50};
        ASSERT_EQ(1, Viewport_InvalidateRect(window->top_frame, &damage));
        Viewport_FlushRepaint(window->top_frame);
        EXPECT_TRUE(RunUntil([&] { return pane.Scroller().DirtyList().empty(); }));
        EXPECT_GE(placed, 1);
        pane.Hooks().place_edits = nullptr;
    });
    EXPECT_TRUE(run.finished);
    EXPECT_GE(placed, 1);
}

// The boxes' colours reach the canvas; below them the page stays white.
// The green is a block's, not the body's: the body's background belongs to
// the canvas, which is not what this test is about.
TEST(WindowDisplayHost, CanvasShowsThePageColours)
{
    PaneRun run = RunOnPane(kBoxesPage);
    ASSERT_TRUE(run.painted);
    ASSERT_GE(run.canvas.width(), 200);
    ASSERT_GE(run.canvas.height(), 120);
    const struct {
        int x, y;
        QRgb colour;
    } cases[] = {
        {10, 10, qRgb(0, 0, 255)},    {39, 29, qRgb(0, 0, 255)},          // inside the blue box
        {40, 10, qRgb(0, 255, 0)},    {10, 30, qRgb(0, 255, 0)},          // the green block around it
        {199, 59, qRgb(0, 255, 0)},   {100, 60, qRgb(255, 255, 255)},     // below the block
        {10, 119, qRgb(255, 255, 255)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.colour, run.canvas.pixel(c.x, c.y)) << "at " << c.x << "," << c.y;
}

// Damage the engine reports comes back painted: the surface is scribbled
// over, one rectangle of the frame invalidated, and only that rectangle
// shows the page again once the dirty list is empty.
TEST(WindowDisplayHost, InvalidatedRectIsPaintedAgain)
{
    QImage after;
    bool repainted = false;
    PaneRun run = RunOnPane(kBoxesPage, [&](BrowserWindow *window, CPane &pane) {
        CPageSurface *surface = PageSurface();
        ASSERT_NE(nullptr, surface->Dc());
        surface->Dc()->fillRect(QRect(0, 0, surface->Width(), surface->Height()), QColor(255, 0, 0));
        ViewRect damage = {0, 0, 50, 50};
        ASSERT_EQ(1, Viewport_InvalidateRect(window->top_frame, &damage));
        EXPECT_FALSE(pane.Scroller().DirtyList().empty());
        Viewport_FlushRepaint(window->top_frame);
        repainted = RunUntil([&] { return pane.Scroller().DirtyList().empty(); });
        pane.Scroller().Update();
        after = pane.grab().toImage().convertToFormat(QImage::Format_RGB888);
    });
    ASSERT_TRUE(run.painted);
    ASSERT_TRUE(repainted);
    ASSERT_GE(after.width(), 200);
    const struct {
        int x, y;
        QRgb colour;
    } cases[] = {
        {10, 10, qRgb(0, 0, 255)},   {45, 10, qRgb(0, 255, 0)},   {49, 49, qRgb(0, 255, 0)},   // repainted
        {50, 10, qRgb(255, 0, 0)},   {10, 50, qRgb(255, 0, 0)},   {150, 100, qRgb(255, 0, 0)},   // untouched
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.colour, after.pixel(c.x, c.y)) << "at " << c.x << "," << c.y;
}

// Bold text reaches the canvas in the bold face: each line's ink is as
// wide as Qt draws the same text in DejaVu Sans of the line's weight, and
// the bold lines are wider than the regular one.
TEST(WindowDisplayHost, BoldTextIsDrawnInTheBoldFace)
{
    const char page[] = "<html><body style=\"margin:0;font:20px 'DejaVu Sans'\">"
                        "<div style=\"height:30px\">WWWWW</div>"
                        "<div style=\"height:30px\"><b>WWWWW</b></div>"
                        "<h1 style=\"margin:0;height:30px;font-size:20px\">WWWWW</h1>"
                        "</body></html>";
    PaneRun run = RunOnPane(page);
    ASSERT_TRUE(run.painted);
    ASSERT_GE(run.canvas.width(), 200);
    // Left and right ends of the dark pixels in rows [top, top + 30).
    auto ink = [](const QImage &image, int top) {
        int left = image.width(), right = -1;
        for (int y = top; y < top + 30 && y < image.height(); y++)
            for (int x = 0; x < image.width(); x++)
                if (qGray(image.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right < left ? 0 : right - left + 1;
    };
    auto drawn_by_qt = [&](bool bold) {
        QImage image(200, 30, QImage::Format_RGB888);
        image.fill(Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(20);
        font.setBold(bold);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(0, 22, QStringLiteral("WWWWW"));
        painter.end();
        return ink(image, 0);
    };
    const struct {
        const char *line;
        int top;
        bool bold;
    } cases[] = {{"plain", 0, false}, {"b", 30, true}, {"h1", 60, true}};
    int plain = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        int width = ink(run.canvas, c.top);
        EXPECT_NEAR(drawn_by_qt(c.bold), width, 1);
        if (!c.bold)
            plain = width;
        else
            EXPECT_GT(width, plain + 5);
    }
}

// The pane's canvas after a resize to w x h: the engine lays the shown
// page out again in it, and paints it.
QImage ResizedCanvas(CPane &pane, int w, int h)
{
    pane.resize(w, h);
    EXPECT_TRUE(RunUntil([&] { return !pane.ScrollBarsDue() && pane.Scroller().DirtyList().empty(); }));
    pane.Scroller().Update();
    return pane.grab().toImage().convertToFormat(QImage::Format_RGB888);
}

// A resize of the pane lays the shown page out again at the new width: a
// right-floated box stays at the right edge as the pane narrows and widens.
TEST(WindowDisplayHost, ResizeLaysTheShownPageOutAgain)
{
    const char page[] = "<html><body style=\"margin:0\">"
                        "<div style=\"float:right;width:20px;height:20px;background:#ff0000\"></div>"
                        "</body></html>";
    bool checked = false;
    PaneRun run = RunOnPane(page, [&](BrowserWindow *window, CPane &pane) {
        for (int width : {150, 260}) {
            SCOPED_TRACE(width);
            QImage canvas = ResizedCanvas(pane, width, 120);
            ASSERT_EQ(width, canvas.width());
            EXPECT_EQ(qRgb(255, 0, 0), canvas.pixel(width - 1, 10));
            EXPECT_EQ(qRgb(255, 0, 0), canvas.pixel(width - 20, 10));
            EXPECT_EQ(qRgb(255, 255, 255), canvas.pixel(width - 21, 10));
            EXPECT_EQ(width, window->top_frame->viewport.view_width);
        }
        checked = true;
    });
    EXPECT_TRUE(run.painted);
    EXPECT_TRUE(checked);
}

// A page wider than the pane gets a horizontal bar, a taller one a
// vertical bar, each as the engine lays the page out; the view is the
// pane less the bars, and each bar spans the page. A page whose overflow
// is hidden gets none, one whose overflow scrolls both.
TEST(WindowDisplayHost, PagesLargerThanThePaneGetScrollBars)
{
    const struct {
        const char *what, *body_style, *block_style;
        bool horizontal, vertical;
        int32_t width, height;   // the content
    } cases[] = {
        {"wide", "", "width:600px;height:20px", true, false, 600, 20},
        {"tall", "", "height:900px", false, true, 0, 900},
        {"hidden", "overflow:hidden", "width:600px;height:900px", false, false, 0, 0},
        {"scroll", "overflow:scroll", "height:20px", true, true, 0, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string page = std::string("<html><body style=\"margin:0;") + c.body_style + "\"><div style=\"" +
                           c.block_style + ";background:#00ff00\"></div></body></html>";
        bool checked = false;
        PaneRun run = RunOnPane(page.c_str(), [&](BrowserWindow *window, CPane &pane) {
            auto settled = [&] {
                return !pane.ScrollBarsDue() && !pane.Bar(false)->isHidden() == c.horizontal &&
                       !pane.Bar(true)->isHidden() == c.vertical;
            };
            ASSERT_TRUE(RunUntil(settled)) << "bars " << !pane.Bar(false)->isHidden() << " "
                                           << !pane.Bar(true)->isHidden();
            int t = pane.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &pane);
            QRect client(0, 0, 200 - (c.vertical ? t : 0), 120 - (c.horizontal ? t : 0));
            EXPECT_EQ(client, pane.ClientRect());
            const Viewport &vp = window->top_frame->viewport;
            EXPECT_EQ(client.width(), vp.view_width);
            EXPECT_EQ(client.height(), vp.view_height);
            if (c.horizontal) {
                EXPECT_EQ(std::max(0, c.width - client.width()), pane.Bar(false)->maximum());
                EXPECT_EQ(client.width(), pane.Bar(false)->pageStep());
            }
            if (c.vertical) {
                EXPECT_EQ(std::max(0, c.height - client.height()), pane.Bar(true)->maximum());
                EXPECT_EQ(client.height(), pane.Bar(true)->pageStep());
            }
            checked = true;
        });
        EXPECT_TRUE(run.painted);
        EXPECT_TRUE(checked);
    }
}

}  // namespace
