// The start's command-line table, row by row, and the shortcut step.
#include "shell/app/start_command.h"

#include <gtest/gtest.h>

namespace {

// Checks how a start's command line becomes a kind and an argument, and what a shortcut start
// turns into after its read succeeds or fails. The first test feeds each Row to
// DecideStartCommand; the second calls ResolveShortcutStart directly with the outcome of a read.
// The unreadable flag stays false for the table rows and is raised by the failed read.
struct Row {
    const char16_t *line;
    StartKind kind;
    const char16_t *argument;
};

TEST(StartCommand, EveryRowOfTheTable)
{
    // The mixed rows fix the precedence: the notification word wins anywhere in the line, even
    // after -m, and a leading dash decides before AppRunAtTime is looked for. Case counts, so -M
    // opens the start page. Leading blanks are dropped, yet a line of just blanks gives an empty
    // address, where an empty line gives the start page.
    const Row rows[] = {
        {u"AppRunToHandleNotification", StartKind::HandleNotification, u""},
        {u"-m x.mht AppRunToHandleNotification", StartKind::HandleNotification, u""},
        {u"  http://a/AppRunToHandleNotificationX", StartKind::HandleNotification, u""},
        {u"", StartKind::StartPage, u""},
        {u"-a", StartKind::AutoCruise, u""},
        {u"   -a whatever", StartKind::AutoCruise, u""},
        {u"-mmypage.mht", StartKind::OpenArchive, u"mypage.mht"},
        {u"-m mypage.mht", StartKind::OpenArchive, u"mypage.mht"},
        {u"-m  -m.mht", StartKind::OpenArchive, u"-m.mht"},
        {u" -m /d/u.mht", StartKind::OpenArchive, u"/d/u.mht"},
        {u"-uuser.url", StartKind::OpenShortcut, u"user.url"},
        {u"-u  under.url", StartKind::OpenShortcut, u"under.url"},
        {u"-x", StartKind::StartPage, u""},
        {u"-", StartKind::StartPage, u""},
        {u"-M big.mht", StartKind::StartPage, u""},
        {u"-AppRunAtTime", StartKind::StartPage, u""}, // the "-" rows come before "AppRunAtTime"
        {u"AppRunAtTime", StartKind::AutoCruise, u""},
        {u"x AppRunAtTime y", StartKind::AutoCruise, u""},
        {u"http://a/", StartKind::Address, u"http://a/"},
        {u" http://a/ b", StartKind::Address, u"http://a/ b"},
        {u"\\My Documents\\a.htm", StartKind::Address, u"\\My Documents\\a.htm"},
        {u"   ", StartKind::Address, u""},
        {u"apprunattime", StartKind::Address, u"apprunattime"},
    };
    for (const Row &row : rows) {
        const QString line = QString::fromUtf16(row.line);
        SCOPED_TRACE(line.toStdString());
        StartCommand got = DecideStartCommand(line);
        EXPECT_EQ(got.kind, row.kind);
        EXPECT_EQ(got.argument, QString::fromUtf16(row.argument));
        EXPECT_FALSE(got.reportUnreadableShortcut);
    }
}

TEST(StartCommand, AnUnreadableShortcutReportsAndOpensTheStartPage)
{
    StartCommand read = ResolveShortcutStart(true, QStringLiteral("http://a/"));
    EXPECT_EQ(read.kind, StartKind::Address);
    EXPECT_EQ(read.argument, QStringLiteral("http://a/"));
    EXPECT_FALSE(read.reportUnreadableShortcut);

    // A failed read still yields a usable start, so the caller gets a page to open along with the
    // flag.
    StartCommand unread = ResolveShortcutStart(false, QString());
    EXPECT_EQ(unread.kind, StartKind::StartPage);
    EXPECT_TRUE(unread.reportUnreadableShortcut);
}

} // namespace
