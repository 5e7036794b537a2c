// main_frame_sink_test.cpp: the main frame's side of the notification sink.
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>

#include <vector>

#include <gtest/gtest.h>

#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/app/main_frame_sink.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

namespace {

TEST(MainFrameSink, BoxesTabsAndPostedCommands)
{
    TestApp();
    CBrowserPref pref;
    FrameScreen screen;
    screen.width = 240, screen.height = 320, screen.dpi_x = screen.dpi_y = 96;
    std::vector<QString> texts;
    std::vector<int> styles, commands;
    FrameServices services;
    services.message_box = [&](QWidget *, const QString &text, const QString &, int style) {
        texts.push_back(text);
        styles.push_back(style);
        return BOX_IDYES;
    };
    services.app_command = [&](int command) { commands.push_back(command); };
    CMainFrame frame(&pref, screen, services);
    CMainFrameSink sink(&frame);
    // The frame's own box, with its cut at 240 characters.
    EXPECT_EQ(BOX_IDYES, sink.ShowMessageBox(QString(300, 'x'), "c", BOX_YESNO | BOX_ICONEXCLAMATION));
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(240, texts[0].size());
    EXPECT_EQ(MB_YESNO | MB_ICONWARNING, styles[0]);
    // No engine: no tabs, and none opens.
    EXPECT_EQ(0, sink.TabCount());
    EXPECT_EQ(-1, sink.ActiveTabIndex());
    EXPECT_EQ(nullptr, sink.TabWindow(0));
    EXPECT_EQ(nullptr, sink.OpenTabWindow());
    sink.CloseTab(3);   // nothing to close
    // The address box and the loading animation are the frame's own.
    sink.SetUrlBoxText(QByteArray("http://example.test/a"));
    EXPECT_EQ(QStringLiteral("http://example.test/a"), frame.AddressBox()->currentText());
    EXPECT_FALSE(sink.LoadingAnimationRunning());
    sink.StartLoadingAnimation();
    EXPECT_TRUE(sink.LoadingAnimationRunning());
    sink.UpdateLoadingIndicator(0);   // no tab loads: the animation stops
    EXPECT_FALSE(sink.LoadingAnimationRunning());
    // The user is in the address box from its focus-in to its focus-out.
    EXPECT_FALSE(sink.UrlBoxInUse());
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason), out(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(frame.AddressBox()->lineEdit(), &in);
    EXPECT_TRUE(sink.UrlBoxInUse());
    QCoreApplication::sendEvent(frame.AddressBox()->lineEdit(), &out);
    EXPECT_FALSE(sink.UrlBoxInUse());
    // A posted command runs later, from the event loop.
    sink.PostCommand(40001);
    EXPECT_TRUE(commands.empty());
    ASSERT_TRUE(RunUntil([&] { return !commands.empty(); }, 5000));
    EXPECT_EQ(std::vector<int>{40001}, commands);
}

}  // namespace
