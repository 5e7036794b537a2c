// The entry with real second starts: this test program runs itself again
// (the same path, or a copy at another path) as the later start.
#include "shell/app/program_entry.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include "resources/resources.h"
#include "shell/test_app.h"

namespace {

// Records what the entry asks of the application. `during` runs once the
// browser is up (its server open) and quits the loop when it is done.
class FakeApplication : public ProgramApplication {
public:
    bool InitInstance(const QString &commandLine) override
    {
        trace += QStringLiteral("init[%1] ").arg(commandLine);
        if (!initOk)
            return false;
        QTimer::singleShot(0, qApp, [this] {
            if (during)
                during();
            QCoreApplication::quit();
        });
        return true;
    }
    int ExitInstance() override
    {
        trace += QStringLiteral("exit ");
        return 7;
    }
    void DestroyMainWindow() override { trace += QStringLiteral("destroy "); }
    int64_t OnChannelMessage(const ChannelMessage &message) override
    {
        received.append(message);
        return 1;
    }
    bool initOk = true;
    std::function<void()> during;
    QString trace;
    QList<ChannelMessage> received;
};

// The later start: runs the entry with $QV_ENTRY_LINE and exits with its
// result; the stop message and the waits between tries go to stdout.
TEST(ProgramEntryChild, Run)
{
    if (qEnvironmentVariableIsEmpty("QV_ENTRY_CHILD"))
        GTEST_SKIP() << "run by the other tests";
    TestApp();
    FakeApplication app;
    EntryOptions options;
    options.showStop = [](const QString &text) { printf("stop: %s\n", qPrintable(text)); };
    options.waitBeforeRetry = [] { printf("entry wait\n"); };
    const int result = QuorvelWinMain(app, qEnvironmentVariable("QV_ENTRY_LINE"), options);
    printf("entry trace: %s\n", qPrintable(app.trace));
    fflush(stdout);
    // The result as the program's status, without the test's own ending.
    _exit(result & 0xff);
}

struct Child {
    int exitCode = -2;
    QByteArray out, err;
};

// Runs `program` as the later start with `line`, keeping the event loop going.
Child RunChild(const QString &program, const QString &line)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_ENTRY_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QV_ENTRY_LINE"), line);
    process.setProcessEnvironment(env);
    process.start(program, {QStringLiteral("--gtest_filter=ProgramEntryChild.Run")});
    QDeadlineTimer deadline(60000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Child child;
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit)
        child.exitCode = process.exitCode();
    child.out = process.readAllStandardOutput();
    child.err = process.readAllStandardError();
    return child;
}

class ProgramEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        // Each test its own runtime folder, so that tests running at once
        // do not see each other's browser; the later starts inherit it.
        qputenv("QV_HOME", QFile::encodeName(home_.path()));
    }
    QTemporaryDir home_;
};

QByteArray Utf16z(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

TEST_F(ProgramEntry, ASecondStartHandsOverItsLineAndEndsWithZero)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString lines[] = {QStringLiteral("-m mypage.mht"), QString(), QStringLiteral("AppRunAtTime x")};
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        // The lock lasts as long as this process: each round its own folder.
        QTemporaryDir round;
        qputenv("QV_HOME", QFile::encodeName(round.path()));
        FakeApplication app;
        Child child;
        app.during = [&] { child = RunChild(self, line); };
        EXPECT_EQ(QuorvelWinMain(app, QStringLiteral("first")), 7);
        EXPECT_EQ(app.trace, QStringLiteral("init[first] exit "));
        EXPECT_EQ(child.exitCode, 0) << child.out.toStdString();
        EXPECT_FALSE(child.out.contains("init[")); // the later start made no browser
        EXPECT_FALSE(child.out.contains("stop:"));
        ASSERT_EQ(app.received.size(), 1);
        EXPECT_EQ(app.received[0].number, uint32_t(CHANNEL_COPYDATA));
        EXPECT_EQ(app.received[0].data, Utf16z(line));
        EXPECT_TRUE(app.received[0].data.endsWith(QByteArray(2, '\0')));
    }
}

// The longest line the channel carries is handed over; one character more
// is refused by the later start itself, which says why and ends with its
// own status, handing nothing over.
TEST_F(ProgramEntry, ALineTooLongForTheChannelIsRefusedAloud)
{
    const int longest = int(kChannelMaxData / 2 - 1);
    for (int length : {longest, longest + 1}) {
        SCOPED_TRACE(length);
        QTemporaryDir round;
        qputenv("QV_HOME", QFile::encodeName(round.path()));
        FakeApplication app;
        Child child;
        const QString line = QStringLiteral("http://a/") + QString(length - 9, QLatin1Char('x'));
        app.during = [&] { child = RunChild(QCoreApplication::applicationFilePath(), line); };
        QuorvelWinMain(app, QString());
        if (length == longest) {
            EXPECT_EQ(child.exitCode, 0);
            ASSERT_EQ(app.received.size(), 1);
            EXPECT_EQ(app.received[0].data, Utf16z(line));
        } else {
            EXPECT_EQ(child.exitCode, ENTRY_LINE_TOO_LONG);
            EXPECT_TRUE(child.err.contains("too long")) << child.err.toStdString();
            EXPECT_TRUE(app.received.isEmpty());
        }
    }
}

TEST_F(ProgramEntry, AppRunAtTimeAloneShowsTheStopMessageAndForwardsNothing)
{
    FakeApplication app;
    Child child;
    app.during = [&] { child = RunChild(QCoreApplication::applicationFilePath(), QStringLiteral("AppRunAtTime")); };
    QuorvelWinMain(app, QString());
    EXPECT_EQ(child.exitCode, 255);
    EXPECT_TRUE(child.out.contains("stop: " + Resources_String(45373).toUtf8())) << child.out.toStdString();
    ASSERT_FALSE(Resources_String(45373).isEmpty());
    ASSERT_EQ(app.received.size(), 1);
    EXPECT_EQ(app.received[0].number, uint32_t(CHANNEL_FOREGROUND));
    EXPECT_TRUE(app.received[0].data.isEmpty());
}

TEST_F(ProgramEntry, ACopyAtAnotherPathRunsItsOwnBrowser)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString copy = folder.filePath(QStringLiteral("copy_of_test"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    FakeApplication app;
    Child child;
    app.during = [&] { child = RunChild(copy, QStringLiteral("-m a.mht")); };
    QuorvelWinMain(app, QString());
    EXPECT_EQ(child.exitCode, 7) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("init[-m a.mht] exit"));
    EXPECT_TRUE(app.received.isEmpty());
}

TEST_F(ProgramEntry, ALaterStartGivesUpSilentlyWhileTheFirstHasNoFrame)
{
    // This process holds the lock but its frame (and server) never comes.
    ASSERT_TRUE(Port_TakeInstanceLock(QCoreApplication::applicationFilePath()));
    Child child = RunChild(QCoreApplication::applicationFilePath(), QStringLiteral("http://a/"));
    EXPECT_EQ(child.exitCode, 255);
    // Three tries with a wait between each two; no message, no browser.
    EXPECT_EQ(child.out.count("entry wait\n"), 2) << child.out.toStdString();
    EXPECT_FALSE(child.out.contains("stop:"));
    EXPECT_TRUE(child.out.contains("entry trace: \n"));
}

TEST_F(ProgramEntry, AFailedStartDestroysTheWindowAndEndsWithExitInstance)
{
    FakeApplication app;
    app.initOk = false;
    EXPECT_EQ(QuorvelWinMain(app, QStringLiteral("x")), 7);
    EXPECT_EQ(app.trace, QStringLiteral("init[x] destroy exit "));
}

} // namespace
