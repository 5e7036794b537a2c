// page_area_test.cpp: the main frame's page area on Qt's offscreen
// platform follows the window's client area, whatever the screen's size:
// when the window is resized, and when a bar around the client shows or
// hides (full screen hides the menu bar).
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

namespace {

TEST(PageArea, FollowsTheClientArea)
{
    TestApp();
    CBrowserPref pref;
    pref.SetDefaults();
    FrameScreen screen;
    screen.width = 480, screen.height = 640, screen.dpi_x = screen.dpi_y = 96;
    CMainFrame frame(&pref, screen, FrameServices{});
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QWidget *client = frame.centralWidget();
    QWidget *view = frame.findChild<QWidget *>(QStringLiteral("view"));
    ASSERT_NE(nullptr, view);
    // The page area: below the rebar, to the client's right and bottom edges.
    auto follows = [&] {
        return client->height() > 0 && view->geometry() == QRect(0, frame.RebarHeight(), client->width(),
                                                                 client->height() - frame.RebarHeight());
    };
    const struct {
        int width, height;
    } sizes[] = {{300, 400}, {480, 600}, {700, 800}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        frame.resize(size.width, size.height);
        EXPECT_TRUE(RunUntil([&] { return frame.width() == size.width && follows(); }, 5000))
            << "view " << view->width() << " x " << view->height() << ", client " << client->width() << " x "
            << client->height();
    }
    // A bar around the client shown or hidden (the menu bar, which full
    // screen hides) changes the client alone; full screen the window too.
    const struct {
        const char *what;
        std::function<void()> act;
        bool menu_hidden;
    } steps[] = {
        {"menu bar hidden", [&] { frame.MenuBar()->hide(); }, true},
        {"menu bar shown", [&] { frame.MenuBar()->show(); }, false},
        {"full screen", [&] { frame.SetFullScreen(true); }, true},
        {"back", [&] { frame.SetFullScreen(false); }, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        int before = client->height();
        step.act();
        EXPECT_TRUE(RunUntil(
            [&] { return frame.MenuBar()->isHidden() == step.menu_hidden && client->height() != before && follows(); },
            5000))
            << "view " << view->width() << " x " << view->height() << ", client " << client->width() << " x "
            << client->height();
    }
}

}  // namespace
