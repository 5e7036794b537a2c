// wake_launcher_test.cpp: the timed launcher's parsing, waits and start,
// with the system's services faked on a virtual clock; then one run of the
// real program with a fake QVBrowser beside it.
#include "launchers/QVLauncher/wake_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Records the calls with the time of a virtual clock that only the
// launcher's sleeps move. The program file appears at `appearsAt` (never
// when negative).
struct FakeSystem {
    int appearsAt = -1;
    int now = 0;
    QStringList events;

    static bool exists(void *ctx, const char16_t *path)
    {
        auto *self = static_cast<FakeSystem *>(ctx);
        self->events << QString("check %1 at %2").arg(QString::fromUtf16(path)).arg(self->now);
        return self->appearsAt >= 0 && self->now >= self->appearsAt;
    }
    static void sleep(void *ctx, int ms) { static_cast<FakeSystem *>(ctx)->now += ms; }
    static void start(void *ctx, const char16_t *program, const char16_t *argument)
    {
        auto *self = static_cast<FakeSystem *>(ctx);
        self->events << QString("start %1 [%2] at %3")
                            .arg(QString::fromUtf16(program), QString::fromUtf16(argument))
                            .arg(self->now);
    }
    int run(const QString &line, const QString &folder)
    {
        WakeLauncherServices services = {exists, sleep, start, this};
        return WakeLauncher_Run(reinterpret_cast<const char16_t *>(line.utf16()),
                                reinterpret_cast<const char16_t *>(folder.utf16()), services);
    }
};

QStringList checks(const QString &path, int count)
{
    QStringList list;
    for (int i = 0; i < count; i++)
        list << QString("check %1 at %2").arg(path).arg(i * 500);
    return list;
}

TEST(WakeLauncherTest, WaitsForTheProgramThenStartsIt)
{
    // Missing: ten checks 500 ms apart, nothing started.
    FakeSystem missing;
    EXPECT_EQ(0, missing.run("AppRunAtTime", "/opt/qv"));
    EXPECT_EQ(checks("/opt/qv/QVBrowser", 10), missing.events);
    EXPECT_EQ(5000, missing.now);

    // Present: one check, 5,000 ms, the start with the keyword.
    FakeSystem present;
    present.appearsAt = 0;
    EXPECT_EQ(0, present.run("AppRunAtTime", "/opt/qv"));
    EXPECT_EQ(checks("/opt/qv/QVBrowser", 1) << "start /opt/qv/QVBrowser [AppRunAtTime] at 5000", present.events);

    // Appearing during the checks.
    FakeSystem late;
    late.appearsAt = 1000;
    late.run("AppRunAtTime", "/opt/qv");
    EXPECT_EQ(checks("/opt/qv/QVBrowser", 3) << "start /opt/qv/QVBrowser [AppRunAtTime] at 6000", late.events);
}

TEST(WakeLauncherTest, ParsesTheProgramAndTheRestOfTheLine)
{
    struct Case {
        QString line, program, argument;
    };
    const Case cases[] = {
        // Not the keyword: these are program names.
        {"AppRunAtTime ", "AppRunAtTime", ""},
        {"apprunattime", "apprunattime", ""},
        {" AppRunAtTime", "AppRunAtTime", ""},
        // A quoted path with blanks gets the rest, its leading blank kept.
        {"\"/opt/my prog/x\" -a  b ", "/opt/my prog/x", " -a  b "},
        {"\"/opt/my prog/x\"", "/opt/my prog/x", ""},
        {"\"/unterminated path", "/unterminated path", ""},
        {"   /bin/tool  x y", "/bin/tool", " x y"},
        {"/bin/tool", "/bin/tool", ""},
        {"/bin/tool \"q\"", "/bin/tool", "\"q\""},
        {"\t/bin/tool x", "\t/bin/tool", "x"},   // only blanks are skipped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        FakeSystem system;
        system.appearsAt = 0;
        EXPECT_EQ(0, system.run(c.line, "/opt/qv"));
        EXPECT_EQ(QStringList({QString("check %1 at 0").arg(c.program),
                               QString("start %1 [%2] at 5000").arg(c.program, c.argument)}),
                  system.events);
    }
    // No program: nothing is checked.
    for (const char *line : {"", "   ", "\"\"", "\"\" arg"}) {
        FakeSystem system;
        system.appearsAt = 0;
        EXPECT_EQ(0, system.run(line, "/opt/qv"));
        EXPECT_TRUE(system.events.isEmpty()) << line;
    }
}

TEST(WakeLauncherTest, TextsLongerThanTheBuffersStartNothing)
{
    const QString longest = "/" + QString(WAKE_PATH_CHARS - 2, u'p');
    const QString longestArgument(WAKE_ARGUMENT_CHARS - 1, u'a');
    struct Case {
        QString line, folder;
        bool starts;
    };
    const Case cases[] = {
        {longest, "/opt", true},
        {longest + "p", "/opt", false},
        {"\"" + longest + "p\" x", "/opt", false},
        {"/p " + longestArgument, "/opt", true},
        {"/p " + longestArgument + "a", "/opt", false},
        {"/p " + QString(100000, u'a'), "/opt", false},
        {"AppRunAtTime", "/" + QString(WAKE_PATH_CHARS - 12, u'f'), true},
        {"AppRunAtTime", "/" + QString(WAKE_PATH_CHARS - 11, u'f'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.size());
        FakeSystem system;
        system.appearsAt = 0;
        EXPECT_EQ(0, system.run(c.line, c.folder));
        EXPECT_EQ(c.starts ? 2 : 0, system.events.size());
    }
}

TEST(WakeLauncherTest, TheProgramStartsQVBrowserFromItsOwnFolder)
{
    QTemporaryDir tmp;
    QString launcher = tmp.filePath("QVLauncher");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(TestPaths_Programs() + "/QVLauncher"), launcher));
    // The fake browser writes its arguments, one a line, then renames the
    // file into place so that the test never reads half of it.
    QFile fake(tmp.filePath("QVBrowser"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$#\" \"$@\" > \"$d/argv.tmp\"\nmv \"$d/argv.tmp\" \"$d/argv\"\n");
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::string out = CommandOutput(ShellQuote(launcher.toStdString()) + " AppRunAtTime; echo \"exit $?\"");
    EXPECT_EQ("exit 0\n", out);
    // The browser was started before the launcher ended; wait for its file.
    QFile argv(tmp.filePath("argv"));
    for (int i = 0; i < 6000 && !argv.exists(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    EXPECT_EQ("1\nAppRunAtTime\n", argv.readAll().toStdString());
}

}  // namespace
