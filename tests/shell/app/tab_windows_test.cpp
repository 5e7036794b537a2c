// Tabs of the main frame with the real engine host on Qt's offscreen
// platform: the five-tab limit, the preferences a new tab's window takes,
// and what closing a tab does, in order.
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/window_options.h"
#include "shell/test_app.h"

namespace {

// Engine windows as they are destroyed: whether their tab's scroller was
// still attached then.
struct DestroyLog {
    std::vector<BrowserWindow *> windows;
    std::vector<bool> scroller_attached;
    std::function<CPane *(BrowserWindow *)> pane_of;
};
DestroyLog *g_destroyed = nullptr;

void note_destroy(BrowserWindow *window)
{
    if (!g_destroyed)
        return;
    CPane *pane = g_destroyed->pane_of ? g_destroyed->pane_of(window) : nullptr;
    g_destroyed->windows.push_back(window);
    g_destroyed->scroller_attached.push_back(pane && pane->Scroller().Attached());
}

int CountWindows(BrowserWindowClass *window_class)
{
    int n = 0;
    if (BrowserWindow *first = window_class->ring)
        for (BrowserWindow *w = first; w; w = w->ring_next == first ? nullptr : w->ring_next)
            n++;
    return n;
}

}  // namespace

class TabWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        AppServices s;
        s.screen.width = 240, s.screen.height = 320, s.screen.dpi_x = s.screen.dpi_y = 96;
        s.frame.message_box = [](QWidget *, const QString &, const QString &, int) { return IDOK; };
        app_ = std::make_unique<CQuorvel3App>(s);
        ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
        frame_ = app_->MainFrame();
        ctx_ = app_->Host()->Engine();
        ASSERT_NE(nullptr, ctx_);
        ASSERT_EQ(1, frame_->TabCount());
    }
    void TearDown() override
    {
        g_destroyed = nullptr;
        if (ctx_) {
            ctx_->window_class.destroy_hook = nullptr;
            ctx_->window_class2.destroy_hook = nullptr;
        }
        if (app_)
            app_->ExitInstance();
        app_.reset();
        Pane_FreeZoomBuffer();
        PageSurface_Free();
    }
    CBrowserTab *Open(bool primary) { return primary ? frame_->OpenNewTab() : frame_->CreateTab(); }

    QTemporaryDir home_;
    std::unique_ptr<CQuorvel3App> app_;
    CMainFrame *frame_ = nullptr;
    EngineContext *ctx_ = nullptr;
};

// A sixth tab is refused before anything is made, by either way of making one.
TEST_F(TabWindowsTest, SixthTabIsRefusedWithNothingMade)
{
    for (int i = 0; frame_->TabCount() < 5; i++)
        ASSERT_NE(nullptr, Open(i % 2 == 0));
    EXPECT_EQ(2, CountWindows(&ctx_->window_class2));
    for (bool primary : {true, false}) {
        int widgets = (int)frame_->findChildren<QWidget *>().size();
        int windows = CountWindows(&ctx_->window_class) + CountWindows(&ctx_->window_class2);
        int strip = frame_->TabStrip()->count();
        EXPECT_EQ(nullptr, Open(primary));
        EXPECT_EQ(5, frame_->TabCount());
        EXPECT_EQ(strip, frame_->TabStrip()->count());
        EXPECT_EQ(widgets, (int)frame_->findChildren<QWidget *>().size());
        EXPECT_EQ(windows, CountWindows(&ctx_->window_class) + CountWindows(&ctx_->window_class2));
        EXPECT_EQ(4, frame_->ActiveTabIndex());
    }
}

// A new tab's window takes the display preferences; read back through the
// host's getters and the window's words.
TEST_F(TabWindowsTest, NewTabTakesThePreferences)
{
    struct Row {
        int fit, table_layout, font_size, zoom, preliminary, flex, columns;
    } rows[] = {
        {0, 0, 100, 100, 0, 0, 0},
        {1, 2, 150, 75, 1, 1, 1},
        {1, 1, 33, 200, 0, 1, 0},
        {0, 2, 100, 125, 1, 0, 1},
    };
    CBrowserHostBase *host = app_->Host();
    CBrowserPref *pref = frame_->Pref();
    for (const Row &r : rows) {
        for (bool primary : {true, false}) {
            SCOPED_TRACE(testing::Message() << "fit " << r.fit << " table " << r.table_layout << " size "
                                            << r.font_size << " zoom " << r.zoom << " primary " << primary);
            pref->FitIntoPane = r.fit;
            pref->TableLayout = r.table_layout;
            pref->FontSize = r.font_size;
            pref->fZoomPercentage = r.zoom;
            pref->PreliminaryStyle = r.preliminary;
            pref->FlexFrame = r.flex;
            pref->ColumnRendering = r.columns;
            CBrowserTab *tab = Open(primary);
            ASSERT_NE(nullptr, tab);
            BrowserWindow *w = tab->window;
            const int32_t *s = w->settings;
            EXPECT_EQ(r.fit, host->GetWindowOption(w, OPTION_DISPLAY_FLAG));
            EXPECT_EQ(r.table_layout == 2 ? 2 : 0, s[WS_TABLE_MODE]);
            uint32_t flags = (uint32_t)s[WS_DISPLAY_FLAGS];
            EXPECT_EQ(r.table_layout == 2 ? 0x60u : 0u, flags & 0x60);
            EXPECT_EQ(r.table_layout == 2 && r.fit ? 0x80u : 0u, flags & 0x80);
            EXPECT_EQ(Option_FactorToPercent(Option_PercentToFactor(r.font_size)), host->GetTextSize(w));
            EXPECT_EQ(r.zoom, host->GetZoom(w));
            EXPECT_EQ(r.zoom != 100, (s[WS_OPTIONS_A] & OPTION_A_ZOOM) != 0);
            EXPECT_EQ(r.preliminary ? 0x200u : 0u, flags & 0x200);
            EXPECT_EQ(r.flex && FLEX_FRAME_FLAG_ON ? 0x400u : 0u, flags & 0x400);
            EXPECT_EQ(r.columns ? 0x800u : 0u, flags & 0x800);
            if (r.flex) {
                EXPECT_EQ(1, s[WS_FRAME_BITS]);
                EXPECT_EQ(1, s[WS_FRAME_SCROLLING]);
                EXPECT_EQ(0, s[WS_IFRAME_BITS]);
                EXPECT_EQ(0, s[WS_IFRAME_SCROLLING]);
            }
            EXPECT_EQ(r.columns ? 2 : 0, s[WS_HEIGHT_MODE]);
            frame_->CloseTab(frame_->TabCount() - 1);
        }
    }
}

// Closing: the scroller is detached before the engine window goes; the
// tab after the closed one becomes active, the last one's neighbour when
// the last closes; an index out of range does nothing.
TEST_F(TabWindowsTest, ClosingTabsInOrder)
{
    DestroyLog log;
    std::vector<std::pair<BrowserWindow *, CPane *>> panes;
    log.pane_of = [&panes](BrowserWindow *w) -> CPane * {
        for (auto &p : panes)
            if (p.first == w)
                return p.second;
        return nullptr;
    };
    g_destroyed = &log;
    ctx_->window_class.destroy_hook = note_destroy;
    while (frame_->TabCount() < 3)
        ASSERT_NE(nullptr, frame_->OpenNewTab());
    for (int i = 0; i < 3; i++)
        panes.push_back({frame_->Tab(i)->window, frame_->Tab(i)->pane});
    CBrowserTab *first = frame_->Tab(0), *second = frame_->Tab(1);
    // An index equal to the count: nothing.
    frame_->CloseTab(3);
    frame_->CloseTab(-1);
    EXPECT_EQ(3, frame_->TabCount());
    EXPECT_TRUE(log.windows.empty());
    // The last of three: index 1 becomes active.
    frame_->CloseTab(2);
    ASSERT_EQ(std::vector<BrowserWindow *>{panes[2].first}, log.windows);
    EXPECT_EQ(std::vector<bool>{false}, log.scroller_attached);
    EXPECT_EQ(2, frame_->TabCount());
    EXPECT_EQ(1, frame_->ActiveTabIndex());
    EXPECT_EQ(second, frame_->GetActiveTab());
    EXPECT_EQ(1, frame_->TabStrip()->currentIndex());
    // Index 0 of three: the new index 0 becomes active.
    ASSERT_NE(nullptr, frame_->OpenNewTab());
    frame_->SetActiveTab(0);
    frame_->CloseTab(0);
    EXPECT_EQ(2u, log.windows.size());
    EXPECT_EQ(panes[0].first, log.windows[1]);
    EXPECT_FALSE(log.scroller_attached[1]);
    EXPECT_EQ(0, frame_->ActiveTabIndex());
    EXPECT_EQ(second, frame_->GetActiveTab());
    EXPECT_EQ(2, frame_->TabCount());
    (void)first;
}

// Only the shown tab's scroller draws into the one page surface: a new tab
// takes over from the one shown before, and switching hands it back.
TEST_F(TabWindowsTest, OnlyTheShownTabDraws)
{
    auto active_scrollers = [this] {
        std::vector<int> active;
        for (int i = 0; i < frame_->TabCount(); i++)
            if (frame_->Tab(i)->pane->Scroller().Active())
                active.push_back(i);
        return active;
    };
    EXPECT_EQ(std::vector<int>{0}, active_scrollers());
    ASSERT_NE(nullptr, frame_->OpenNewTab());
    ASSERT_NE(nullptr, frame_->CreateTab());
    EXPECT_EQ(std::vector<int>{2}, active_scrollers());
    frame_->SetActiveTab(0);
    EXPECT_EQ(std::vector<int>{0}, active_scrollers());
    EXPECT_TRUE(frame_->Tab(0)->pane->isVisibleTo(frame_));
    EXPECT_FALSE(frame_->Tab(2)->pane->isVisibleTo(frame_));
    frame_->CloseTab(0);
    EXPECT_EQ(std::vector<int>{0}, active_scrollers());
}
