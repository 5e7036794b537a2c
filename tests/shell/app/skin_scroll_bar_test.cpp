// skin_scroll_bar_test.cpp: the wrapping scroll bar: positions wrapped
// into the range, the point mappings, the thumb drawn in two pieces past
// the end, and the pen's scroll codes.
#include <QTest>

#include <gtest/gtest.h>

#include "shell/app/skin_scroll_bar.h"
#include "shell/test_app.h"

namespace {

TEST(SkinScrollBar, WrapsIntoTheRange)
{
    TestApp();
    CSkinScrollBar bar;
    bar.SetRange(0, 100);
    struct Case {
        int in, out;
    } cases[] = {{-10, 90}, {250, 50}, {100, 0}, {0, 0}, {99, 99}, {-100, 0}, {-250, 50}};
    for (const Case &c : cases) {
        bar.WrapIntoRange(c.in);
        EXPECT_EQ(c.out, bar.Position()) << c.in;
    }
    EXPECT_EQ(50, bar.WrapIntoRange(7));
    bar.SetRange(5, 5);
    bar.WrapIntoRange(42);
    EXPECT_EQ(5, bar.Position());
    bar.resize(10, 100);
    EXPECT_TRUE(bar.ThumbPieces().empty());
    int y = 0;
    EXPECT_FALSE(bar.YFromPosition(5, &y));
}

TEST(SkinScrollBar, ThumbPastTheEndIsDrawnInTwoPieces)
{
    TestApp();
    CSkinScrollBar bar;
    bar.resize(10, 100);
    bar.SetRange(0, 100);
    bar.SetThumbLength(30);
    bar.WrapIntoRange(90);
    auto pieces = bar.ThumbPieces();
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(std::make_pair(90, 100), pieces[0]);
    EXPECT_EQ(std::make_pair(0, 20), pieces[1]);
    EXPECT_TRUE(bar.HitThumb(5));
    EXPECT_FALSE(bar.HitThumb(50));
    // A short thumb is at least three pixels (96 DPI) long.
    bar.SetThumbLength(0);
    bar.WrapIntoRange(10);
    EXPECT_EQ(std::make_pair(10, 13), bar.ThumbPieces().at(0));
    int position = 0, y = 0;
    ASSERT_TRUE(bar.PositionFromY(250, &position));
    EXPECT_EQ(100, position);
    ASSERT_TRUE(bar.YFromPosition(-5, &y));
    EXPECT_EQ(0, y);
}

TEST(SkinScrollBar, PenSendsTrackAndPosition)
{
    TestApp();
    CSkinScrollBar bar;
    bar.resize(10, 100);
    bar.SetRange(0, 200);
    bar.SetThumbLength(20);
    bar.WrapIntoRange(0);
    std::vector<std::pair<int, int>> sent;
    bar.on_scroll = [&](int code, int position) { sent.push_back({code, position}); };
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Off the thumb: the position of the point.
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(5, 50));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(5, 50));
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(std::make_pair(4, 100), sent[0]);
    // On the thumb: track from where it is, relative moves, position at the end.
    sent.clear();
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 25), QPointF(5, 25), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&bar, &move);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(5, 30));
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(std::make_pair(5, 0), sent[0]);
    EXPECT_EQ(std::make_pair(5, 40), sent[1]);
    EXPECT_EQ(std::make_pair(4, 50), sent[2]);
}

}  // namespace
