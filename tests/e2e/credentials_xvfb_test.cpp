// credentials_xvfb_test.cpp: the browser program against a Python server
// on loopback that asks for Basic credentials: the credentials dialog
// shows who asks, the test fills it in with the pointer and keyboard, and
// the server's log shows the Authorization header with those credentials.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "browser_fixture.h"

namespace {

class CredentialsOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dir_.isValid());
        server_.start(QStringLiteral("/usr/bin/python3"),
                      {QString::fromStdString(TestPaths_Source() + "/tests/tools/basic_auth_server.py"),
                       dir_.path() + "/log", QStringLiteral("74")});   // realm "t"
        // The port comes on a line of its own once the server listens.
        while (!server_.canReadLine())
            ASSERT_TRUE(server_.waitForReadyRead(30000)) << "the server did not start";
        port_ = server_.readLine().trimmed().toInt();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished();
        }
        BrowserOnXvfb::TearDown();
    }
    std::string Log()
    {
        QFile f(dir_.path() + "/log");
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // Clicks a point of a window (its own coordinates).
    void ClickAt(const std::string &window, int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }

    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
};

TEST_F(CredentialsOnXvfb, FilledDialogSendsTheCredentials)
{
    StartBrowser();
    WaitSettled();
    TypeAddress("127.0.0.1:" + std::to_string(port_) + "/p.html");
    std::string dialog;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const std::string &w : BrowserWindows())
            if (w != window_ && WindowName(w) == "Log on")
                dialog = w;
        return !dialog.empty();
    })) << "no credentials dialog";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/dialog.png"));
    // The user-name box, the password box and OK where the template puts
    // them (pixels of the 96 DPI screen).
    ClickAt(dialog, 150, 103);
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 erin"));
    ClickAt(dialog, 150, 129);
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 pw9"));
    ClickAt(dialog, 107, 224);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return BrowserWindows().size() == 1; })) << "the dialog stays";
    const std::string sent = "/p.html Basic " + QByteArray("erin:pw9").toBase64().toStdString() + "\n";
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Log().find(sent) != std::string::npos; })) << Log();
    EXPECT_EQ(0u, Log().rfind("/p.html -\n", 0)) << "the first request went without credentials: " << Log();
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return WindowName(window_) == "hello erin - Quorvel Browser"; }))
        << WindowName(window_);
}

}  // namespace
