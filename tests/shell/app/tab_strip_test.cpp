// tab_strip_test.cpp: the tab strip's close buttons under the pen, the
// frame title and the view modes of shown and hidden tabs.
#include <QTest>

#include <gtest/gtest.h>

#include "shell/app/tab_strip.h"
#include "shell/test_app.h"

namespace {

TEST(TabStrip, CloseButtonClosesOnlyWhenReleasedOnIt)
{
    TestApp();
    CBrowserWindowTab strip;
    for (const char *t : {"a", "b", "c"})
        strip.addTab(QString::fromLatin1(t));
    strip.resize(240, strip.StripHeight());
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    std::vector<int> closed;
    strip.close_requested = [&](int i) { closed.push_back(i); };
    QRect button = strip.CloseButtonRect(1);
    ASSERT_TRUE(strip.tabRect(1).contains(button));
    QPoint in = button.center(), out = strip.tabRect(1).topLeft() + QPoint(2, 2);
    auto move = [&](QPoint p) {
        QMouseEvent e(QEvent::MouseMove, p, strip.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&strip, &e);
    };
    // Pressed, dragged out and released outside: nothing.
    QTest::mousePress(&strip, Qt::LeftButton, {}, in);
    EXPECT_EQ(1, strip.TrackedItem());
    EXPECT_TRUE(strip.TrackedPressed());
    move(out);
    EXPECT_FALSE(strip.TrackedPressed());
    QTest::mouseRelease(&strip, Qt::LeftButton, {}, out);
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(-1, strip.TrackedItem());
    // Dragged out and back in: the tab closes.
    QTest::mousePress(&strip, Qt::LeftButton, {}, in);
    move(out);
    move(in);
    QTest::mouseRelease(&strip, Qt::LeftButton, {}, in);
    EXPECT_EQ(std::vector<int>{1}, closed);
    // A press on the caption selects the item and closes nothing.
    closed.clear();
    QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.tabRect(2).topLeft() + QPoint(3, 3));
    EXPECT_EQ(2, strip.currentIndex());
    EXPECT_TRUE(closed.empty());
}

// Changing a caption or the selection gives the window the selected
// caption's title; selecting by hand sends no selection notice.
TEST(TabStrip, CaptionsAndSelectionGiveTheWindowItsTitle)
{
    TestApp();
    QWidget window;
    auto *strip = new CBrowserWindowTab(&window);
    strip->addTab(QString());
    strip->addTab(QString());
    int notices = 0;
    QObject::connect(strip, &QTabBar::currentChanged, [&notices](int) { notices++; });
    struct Step {
        int item;            // SetItem's index, or -1 for SetCurSel
        const char *text;    // caption, or the index to select
        const char *title;   // the window's title after the step
    } steps[] = {
        {0, "News", "News - Quorvel Browser"},
        {1, "Weather", "News - Quorvel Browser"},   // not the selected item
        {-1, "1", "Weather - Quorvel Browser"},
        {1, "", "Quorvel Browser"},                 // no caption: the application's title alone
        {-1, "0", "News - Quorvel Browser"},
        {5, "Nowhere", "News - Quorvel Browser"},   // no such item
    };
    for (const Step &step : steps) {
        if (step.item >= 0)
            strip->SetItem(step.item, QString::fromUtf8(step.text));
        else
            strip->SetCurSel(QString::fromLatin1(step.text).toInt());
        EXPECT_EQ(QString::fromUtf8(step.title), window.windowTitle()) << step.item << " " << step.text;
    }
    EXPECT_EQ(0, notices);
    // A page's title longer than an item keeps is cut.
    strip->SetItem(0, QString(TAB_TEXT_LIMIT + 100, QLatin1Char('t')));
    EXPECT_EQ(TAB_TEXT_LIMIT, strip->tabText(0).size());
}

TEST(TabStrip, TitleAndViewModes)
{
    TestApp();
    EXPECT_EQ("Quorvel Browser", Frame_Title(QString()));
    EXPECT_EQ("News - Quorvel Browser", Frame_Title("News"));
    struct Case {
        bool shown;
        int fg, bg, bound, width;
        int32_t mode;
    } cases[] = {
        {true, 1, 2, 77, 240, 320},        {true, 1, 2, 77, 480, 640},
        {true, 2, 2, 77, 240, 77},         {true, 3, 2, 77, 240, VIEW_MODE_ALL},
        {true, 0, 2, 77, 240, VIEW_MODE_ALL}, {false, 1, 2, 77, 240, 77},
        {false, 1, 1, 77, 480, 640},       {false, 1, 3, 77, 240, VIEW_MODE_NONE},
        {false, 1, 9, 77, 240, VIEW_MODE_ALL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.mode, Tab_ViewMode(c.shown, c.fg, c.bg, c.bound, c.width))
            << c.shown << " " << c.fg << " " << c.bg << " " << c.width;
}

}  // namespace
