// The association commands: the six of them, their desktop Exec values
// read back by a POSIX shell, hostile file names reaching a real
// program and the browser's start as one argument, and the registering
// order with the file manager told when the state changed.
#include "shell/app/file_associations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include "shell/app/start_command.h"
#include "shell/test_app.h"

namespace {

// What python3 prints for a script and arguments, started without a shell.
QByteArray Python(const QString &script, const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

QStringList JsonList(const QByteArray &json)
{
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        out.push_back(v.toString());
    return out;
}

const QString kProgram = QStringLiteral("/opt/Quorvel \"3\"/$HOME/`id`/100%/b\\in/QVBrowser");

TEST(FileAssociations, TheSixCommands)
{
    struct Row {
        bool protocol;
        const char *name, *class_name, *content_type;
        int icon;
        QStringList arguments;
    } rows[] = {
        {false, ".html", "htmlfile_quorvel3", "", 224, {"%u"}},
        {false, ".htm", "htmlfile_quorvel3", "", 224, {"%u"}},
        {false, ".url", "urlfile_quorvel3", "", 225, {"-u", "%f"}},
        {false, ".mht", "mhtfile_quorvel3", "message/rfc822", 224, {"-m", "%f"}},
        {true, "http", "", "", 225, {"%u"}},
        {true, "https", "", "", 225, {"%u"}},
    };
    QList<FileAssociation> all = FileAssociations_For(kProgram);
    ASSERT_EQ(6, all.size());
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(rows[i].name);
        const FileAssociation &a = all[i];
        EXPECT_EQ(rows[i].protocol, a.protocol);
        EXPECT_EQ(QString(rows[i].name), a.name);
        EXPECT_EQ(QString(rows[i].class_name), a.class_name);
        EXPECT_EQ(QString(rows[i].content_type), a.content_type);
        EXPECT_EQ(rows[i].icon, a.icon_id);
        EXPECT_EQ(QStringList{kProgram} + rows[i].arguments, a.command);
    }
    EXPECT_EQ(kProgram + ",-225", FileAssociation_IconText(kProgram, 225));
}

// The Exec value splits into the vector again: a POSIX shell reads double
// quotes as the desktop entry rules do ("%%" is the entry's own literal
// percent sign, left to the entry's reader).
TEST(FileAssociations, DesktopExecSplitsIntoTheVector)
{
    TestApp();
    for (const FileAssociation &a : FileAssociations_For(kProgram)) {
        SCOPED_TRACE(a.name.toStdString());
        QString exec = FileAssociation_DesktopExec(a.command);
        EXPECT_TRUE(exec.endsWith(a.command.back() == "%u" ? " %u" : " %f")) << exec.toStdString();
        QProcess sh;
        sh.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' ") + exec});
        ASSERT_TRUE(sh.waitForFinished(-1));
        QStringList read = JsonList(sh.readAllStandardOutput());
        read.replaceInStrings(QStringLiteral("%%"), QStringLiteral("%"));
        EXPECT_EQ(a.command, read);
    }
}

// A file name arrives whole: as one argument of a real program, and as the
// argument of the browser's start (whose command line is the arguments
// joined by blanks).
TEST(FileAssociations, HostileNamesStayOneArgument)
{
    TestApp();
    const QString names[] = {
        "/tmp/a b.url", "/tmp/x; touch /tmp/qv_pwned.url", "/tmp/$(id) `id` \"q\" 'r'.url", "/tmp/%1 %u.url",
        "/tmp/-m.url",
    };
    const QString print_arguments = QStringLiteral("import json, sys\nprint(json.dumps(sys.argv[1:]))");
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const FileAssociation url = FileAssociations_For(QStringLiteral("python3"))[2];
        QStringList argv = FileAssociation_Expand(url.command, name);
        ASSERT_EQ(QStringList({"python3", "-u", name}), argv);
        // The program sees the name as one argument.
        EXPECT_EQ(QStringList({"-u", name}), JsonList(Python(print_arguments, argv.mid(1))));
        StartCommand start = DecideStartCommand(argv.mid(1).join(u' '));
        EXPECT_EQ(StartKind::OpenShortcut, start.kind);
        EXPECT_EQ(name, start.argument);
    }
}

TEST(FileAssociations, RegisteringOrderAndTheFileManager)
{
    struct Case {
        bool register_them, backup;
        QStringList expected;
    } cases[] = {
        {true, false,
         {"type .html", "type .htm", "type .url", "type .mht", "protocol http", "protocol https", "notify"}},
        {true, true, {"type .html", "type .htm", "type .url", "type .mht", "protocol http", "protocol https"}},
        {false, true,
         {"restore .htm", "restore .html", "restore .url", "restore .mht", "restore http", "restore https",
          "notify"}},
        {false, false,
         {"restore .htm", "restore .html", "restore .url", "restore .mht", "restore http", "restore https"}},
    };
    for (const Case &c : cases) {
        QStringList calls;
        AssociationStore store;
        store.protocol_backup_exists = [&](const QString &p) {
            calls.push_back("backup? " + p);
            return c.backup;
        };
        store.register_file_type = [&](const FileAssociation &a, const QString &icon) {
            EXPECT_EQ(FileAssociation_IconText("/p/QVBrowser", a.icon_id), icon);
            calls.push_back("type " + a.name);
        };
        store.register_protocol = [&](const FileAssociation &a, const QString &) {
            calls.push_back("protocol " + a.name);
        };
        store.restore_file_type = [&](const QString &e, const QString &) { calls.push_back("restore " + e); };
        store.restore_protocol = [&](const QString &p) { calls.push_back("restore " + p); };
        store.notify_file_manager = [&] { calls.push_back("notify"); };
        EXPECT_TRUE(RegisterFileAssociations(store, "/p/QVBrowser", c.register_them));
        EXPECT_EQ(QStringList{"backup? http"} + c.expected, calls);
        calls.clear();
        EXPECT_FALSE(RegisterFileAssociations(store, QString(), c.register_them));
        EXPECT_TRUE(calls.isEmpty());
    }
}

}  // namespace
