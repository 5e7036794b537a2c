// key_navigation_test.cpp: the navigation keys of a real engine window.
// A real engine host shows a page of links in a CPane (offscreen); Tab and
// Shift+Tab walk the links in order, the arrows go through the engine's
// key navigation hook to the host's arrow record (two-dimensional,
// scrolling first, by 90 percent of the view), and Page Up and Home scroll
// the pane, after which an arrow focuses a link that shows.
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
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/sink_frame.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/document_order.h"
#include "support/interaction_stand_ins.h"

namespace {

// Links down a long page, each 20 pixels high: a and b side by side at
// the top, c and d further down, e near the end.
std::string Link(const char *id, int x, int y)
{
    return std::string("<a id=") + id + " href='#" + id + "' style='position:absolute;display:block;left:" +
           std::to_string(x) + "px;top:" + std::to_string(y) + "px;width:60px;height:20px'>" + id + "</a>";
}
const std::string kPage = "<html><body style='margin:0;background:white'><div style='position:relative;height:3000px'>" +
                          Link("a", 20, 20) + Link("b", 120, 20) + Link("c", 20, 400) + Link("d", 20, 800) +
                          Link("e", 20, 2900) + "</div></body></html>";

class KeyNavigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        pref.SetDefaults();
        frame_ = new CStubMainFrame;
        CStubMainFrame &frame = *frame_;
        host = new CBrowserHost(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host->Init(&frame));
        frame.SetWake([this] { host->WakeEngine(); });
        ctx = host->Engine();
        ASSERT_NE(nullptr, ctx->window_class.displays[0]);
        // Links get their focus items from the test stand-in of element
        // handling; the frames take its layout operations.
        InteractionStandIns_Install();
        ctx->frame_class.layout_ops = FrameClass_DefaultLayoutOps;
        pane = new CPane(&frame);
        pane->SetEngine(ctx);
        pane->resize(320, 240);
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
            if (r->kind == REQUEST_WINDOW_STATE && r->arg[WINDOW_STATE_ARG_STATE] == 2)
                finished++;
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
    // Runs the event loop until the condition holds (60 s at most).
    bool RunUntil(const std::function<bool()> &done, int limit_ms = 60000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < limit_ms)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }
    bool Write(const char *name, const char *text)
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        qint64 length = (qint64)std::strlen(text);
        return file.open(QIODevice::WriteOnly) && file.write(text, length) == length;
    }
    bool LoadPage()
    {
        if (!Write("page.html", kPage.c_str()))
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


TEST_F(KeyNavigation, TabArrowsPageUpAndHomeMoveTheFocus)
{
    ASSERT_TRUE(LoadPage());
    DocumentFrame *top = window->top_frame;
    auto *doc = &top->documents.current->tree;
    auto name = [&](void *item) -> std::string {
        for (const char *id : {"a", "b", "c", "d", "e"}) {
            auto *element = (ElementNode *)DocumentOrder_ElementById(doc, id);
            if (element && FocusItem_Find(&top->page_view, (RecordNode *)element->layout) == item)
                return id;
        }
        return item ? "?" : "-";
    };
    pane->setFocus();
    // The arrows and Tab move the focus while the key is handled; Page Up
    // and Home scroll the pane on its next turn: each press waits until
    // the page shows what it expects (or the wait gives up).
    // The arrows' record scrolls by the preference's share of the pane.
    pref.ScrollMoveAmountPercentage = 90;
    host->UpdateViewScale();
    const int32_t step = Viewport_GetHeight(&top->viewport) * 90 / 100;
    ASSERT_GT(step, 20);
    const int32_t page = Viewport_GetHeight(&top->viewport);
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier;
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *focus;        // afterwards, "-": none
        int32_t scroll_y;
    } presses[] = {
        {"tab: the first link", Qt::Key_Tab, none, "a", 0},
        {"tab: the next in order", Qt::Key_Tab, none, "b", 0},
        {"shift tab: back", Qt::Key_Tab, shift, "a", 0},
        // The arrows scroll first; the focus follows the link that shows.
        {"down: c shows after one step", Qt::Key_Down, none, "c", step},
        {"down: nothing shows, the focus goes", Qt::Key_Down, none, "-", 2 * step},
        {"down: d shows", Qt::Key_Down, none, "d", 3 * step},
        // Page Up scrolls the pane by its height; the focus stays.
        {"page up", Qt::Key_PageUp, none, "d", 3 * step - page},
        {"up: the link that shows looking up", Qt::Key_Up, none, "c", 3 * step - page - step},
        {"down: that link still shows", Qt::Key_Down, none, "c", 3 * step - page},
        // Home scrolls to the top; the next arrow takes a link there.
        {"home", Qt::Key_Home, none, "c", 0},
        {"left at the left edge: the first link that shows", Qt::Key_Left, none, "a", 0},
        {"right at the right edge: the last link that shows", Qt::Key_Right, none, "b", 0},
    };
    for (const auto &p : presses) {
        SCOPED_TRACE(p.what);
        QTest::keyClick(pane, p.key, p.modifiers);
        host->WakeEngine();
        (void)RunUntil([&] { return name(top->focus_element) == p.focus && top->viewport.scroll_y == p.scroll_y; });
        EXPECT_EQ(p.focus, name(top->focus_element));
        EXPECT_EQ(p.scroll_y, top->viewport.scroll_y);
    }
}

}  // namespace
