// external_apps_test.cpp: handing files to the desktop's applications over a
// fixture of desktop data (globs2, mimeapps.list, desktop entries) and the
// registry store's classes root: the lookup agrees with xdg-mime on the same
// fixture, the decision follows the extension table and the person's list,
// executable types are refused, and a handler receives an awkward file name
// as one argument.
#include "shell/features/external_apps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "port/registry.h"
#include "shell/features/desktop_files.h"
#include "shell/host/host_registrations.h"
#include "shell/test_app.h"

namespace {

// Creates the parent folders and replaces any earlier content. The permissions are set after
// closing, and give the owner alone the right to run the file.
void Write(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Each test gets its own home, registry store and desktop data in a temporary folder. The data has
// a personal and a system layer that disagree in places, so the tests can see which layer wins and
// which entries are passed over.
class ExternalAppsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir_.isValid());
        // The store is closed before QV_HOME changes, so that one opened for another home is not
        // carried into this test.
        Registry_Close();
        const QString d = dir_.path();
        setenv("QV_HOME", QFile::encodeName(d + "/home").constData(), 1);
        QDir().mkpath(d + "/home");
        env_ = {{"XDG_DATA_HOME", d + "/data"},       {"XDG_DATA_DIRS", d + "/sys"},
                {"XDG_CONFIG_HOME", d + "/config"},   {"XDG_CONFIG_DIRS", d + "/sysconfig"}};
        for (const auto &e : env_)
            qputenv(e.first.toUtf8().constData(), e.second.toUtf8());
        handler_ = d + "/bin/stub-handler";
        // The stub handler writes its argument vector, one argument a line,
        // to a file, and moves it into place when done.
        Write(handler_, "#!/bin/sh\nout=\"$0.args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n", true);
        // .pdf is also listed in the system's globs, there as text/plain, which shows that the
        // home's entry is taken first.
        Write(d + "/data/mime/globs2", "# weight:type:glob\n50:application/pdf:*.pdf\n50:text/html:*.html\n"
                                      "50:application/x-shellscript:*.sh\n50:application/x-nothing:*.nop\n");
        Write(d + "/sys/mime/globs2", "50:application/msword:*.doc\n10:text/plain:*.pdf\n");
        // The fixed option before %f lets the tests check that arguments written in the entry are
        // kept, in order, ahead of the file name.
        Write(d + "/data/applications/stub.desktop",
              "[Desktop Entry]\nType=Application\nName=Stub Viewer\nExec=" + handler_.toUtf8() + " --open %f\n");
        // The entry itself is well formed but its program does not exist, so a type that has only
        // this handler must count as having none.
        Write(d + "/sys/applications/nostub.desktop",
              "[Desktop Entry]\nType=Application\nName=Gone\nExec=/nonexistent/program %u\n");
        // For PDF the added association names the entry without a program while the default names
        // the stub, so a right answer shows that the default goes first.
        Write(d + "/config/mimeapps.list",
              "[Added Associations]\napplication/pdf=nostub.desktop;\n[Default Applications]\n"
              "application/pdf=stub.desktop;\ntext/html=stub.desktop\napplication/x-shellscript=stub.desktop;\n"
              "application/x-nothing=nostub.desktop;\n");
        // The first entry in the Word list has no desktop file, so the lookup must go on to the
        // second.
        Write(d + "/sys/applications/mimeapps.list",
              "[Default Applications]\napplication/msword=missing.desktop;stub.desktop;\n");
        BuildHostMimeTable(&table_);
    }
    void TearDown() override
    {
        Registry_Close();
        for (const auto &e : env_)
            qunsetenv(e.first.toUtf8().constData());
    }

    // xdg-mime's answer on the fixture.
    QString XdgMime(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these variables set, xdg-mime would hand the question to the running desktop's own
        // tools. Without them it uses its generic lookup, which reads the fixture's folders.
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DESKTOP_SESSION");
        env.remove("KDE_FULL_SESSION");
        env.remove("GNOME_DESKTOP_SESSION_ID");
        for (const auto &e : env_)
            env.insert(e.first, e.second);
        p.setProcessEnvironment(env);
        p.start("xdg-mime", QStringList{"query"} + args);
        EXPECT_TRUE(p.waitForFinished(-1));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    static void SetClasses(const QString &path, const QString &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CLASSES_ROOT, path, &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, QString(), value));
        RegCloseKey(key);
    }

    QTemporaryDir dir_;
    QList<QPair<QString, QString>> env_;
    QString handler_;
    QStringList table_;
};

TEST_F(ExternalAppsTest, LookupAgreesWithXdgMime)
{
    const QString pdf = dir_.path() + "/report.PDF";
    // The file gets real PDF content because xdg-mime may judge a file by its bytes as well as its
    // name, and both have to give the same type.
    Write(pdf, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n");
    ExternalAppRecord r;
    ASSERT_TRUE(LookupFileAssociation(".PDF", &r));
    EXPECT_EQ("application/pdf", r.type) << "the home globs come before the system's";
    EXPECT_EQ(XdgMime({"filetype", pdf}), r.type);
    EXPECT_EQ("stub.desktop", r.progId);
    EXPECT_EQ(XdgMime({"default", "application/pdf"}), r.progId);
    EXPECT_EQ("Stub Viewer", r.applicationName);
    // The lookup returns the command already split into arguments but with %f still in place; the
    // file name is put in only when the file is opened.
    EXPECT_EQ((QStringList{handler_, "--open", "%f"}), r.command);

    ASSERT_TRUE(LookupFileAssociation(".doc", &r));
    // xdg-mime only ever tries the first entry of a list; the list's own
    // rule passes over a missing one.
    EXPECT_EQ("stub.desktop", r.progId) << "a listed entry that is missing is passed over";
    const QString html = dir_.path() + "/page.html";
    Write(html, "<!DOCTYPE html>\n<html><head><title>t</title></head><body><p>x</p></body></html>\n");
    ASSERT_TRUE(LookupFileAssociation(".html", &r));
    EXPECT_EQ(XdgMime({"filetype", html}), r.type);
    EXPECT_EQ(XdgMime({"default", "text/html"}), r.progId);
}

TEST_F(ExternalAppsTest, DecisionTable)
{
    // A class in the registry store comes first; one whose command is a document names no program.
    SetClasses(".reg1", "regclass");
    SetClasses("regclass", "Registered Class");
    // No desktop entry gives this class a name, so the name expected in the table below is that of
    // the program file, "stub-handler".
    SetClasses("regclass\\Shell\\Open\\Command", "\"" + handler_ + "\" \"%1\"");
    SetClasses(".lnk1", "docclass");
    SetClasses("docclass\\Shell\\Open\\Command", "notes.txt %1");
    // The paths do not exist, so the decision rests on the name, the switch and the two lists.
    // Each listed extension needs its closing colon, and the extension is taken from the file name
    // alone: the dot in the folder "/d.x" does not count.
    const struct {
        const char *path;
        bool enabled;
        const char *registered;
        bool answer;
        const char *application;
    } cases[] = {
        {"/d/report.PDF", true, ".pdf:", true, "Stub Viewer"},        // the list compares in lower case
        {"/d/report.pdf", false, ".pdf:", false, ""},                  // external applications off
        {"/d/page.HTML", true, ".html:", true, "Stub Viewer"},        // not in the (lower-case) table
        {"/d/page.html", true, ".html:", false, ""},                   // the engine shows it
        {"/d/a.doc", true, ".doc", false, ""},                         // no colon after it
        {"/d/a.doc", true, ".pdf:.doc:", true, "Stub Viewer"},
        {"/d/a.nop", true, ".nop:", false, ""},                        // the handler is no program
        {"/d/run.SH", true, ".sh:", false, ""},                        // a script: never handed on
        {"/d/a.reg1", true, ".reg1:", true, "stub-handler"},
        {"/d/a.lnk1", true, ".lnk1:", false, ""},
        {"/d/a.zzz", true, ".zzz:", false, ""},                        // nothing registered
        {"/d.x/noextension", true, ".x/noextension:", false, ""},
        {"/d/noextension", true, "", false, ""},
    };
    for (const auto &c : cases) {
        // Starts with a leftover value to prove that a refusal also empties the application name.
        QString application = "stale";
        EXPECT_EQ(c.answer, OpenWithExternalApp(table_, c.enabled, c.registered, c.path, &application)) << c.path;
        EXPECT_EQ(QString(c.application), application) << c.path;
    }
    QString prog, description, name;
    ASSERT_TRUE(LookupFileAssociation(".reg1", &prog, &description, &name));
    EXPECT_EQ("regclass", prog);
    EXPECT_EQ("Registered Class", description);
    ASSERT_TRUE(LookupFileAssociation(".lnk1", &prog, &description, &name));
    EXPECT_EQ("", name);
    // The three strings still hold results of the lookup before, so this also checks that a failed
    // lookup clears them.
    EXPECT_FALSE(LookupFileAssociation(".zzz", &prog, &description, &name));
    EXPECT_TRUE(prog.isEmpty() && description.isEmpty() && name.isEmpty());
}

TEST_F(ExternalAppsTest, ExecutableTypesAreRefusedWhateverTheCase)
{
    for (const char *t : {"application/x-desktop", "application/X-ShellScript", "application/x-executable",
                          "application/x-sharedlib", "application/vnd.appimage", "application/java-archive"})
        EXPECT_TRUE(ExternalApp_IsExecutableType(t)) << t;
    EXPECT_FALSE(ExternalApp_IsExecutableType("application/pdf"));
    // The fixture does give shell scripts a working default handler, so only the refusal of
    // executable types can make this open fail.
    const QString script = dir_.path() + "/run.Sh";
    Write(script, "#!/bin/sh\n");
    EXPECT_FALSE(ExternalApp_Open(script));
}

TEST_F(ExternalAppsTest, TheHandlerGetsAnAwkwardNameAsOneArgument)
{
    // The name holds quotes, a command substitution, backticks and separators. Were it passed
    // through a shell, it would be split up or would create a file named "pwned".
    const QString name = dir_.path() + "/it's a \"quoted\" $(touch pwned) `x`;|&.pdf";
    Write(name, "%PDF-1.4\n");
    ASSERT_TRUE(ExternalApp_Open(name));
    const QString out = handler_ + ".args";
    // Opening does not wait for the handler to finish. The stub renames its output into place as
    // its last step, so once the file exists it is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(out); }, 120000));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The stub prints one argument per line, so exactly two lines mean the option and the whole
    // name arrived as one argument each.
    EXPECT_EQ(("--open\n" + name + "\n").toUtf8(), f.readAll());
    EXPECT_FALSE(QFile::exists(dir_.path() + "/pwned"));
    EXPECT_FALSE(QFile::exists("pwned"));
}

// A relative name that starts with "-" reaches the handler as an absolute
// path, never as an option.
TEST_F(ExternalAppsTest, ARelativeNameIsNeverAnOption)
{
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    Write("-rf.pdf", "%PDF-1.4\n");
    const bool opened = ExternalApp_Open("-rf.pdf");
    // The working folder is restored before the result is asserted, because a failed ASSERT leaves
    // the test at once and would leave later tests in the wrong folder.
    QDir::setCurrent(old);
    ASSERT_TRUE(opened);
    const QString out = handler_ + ".args";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(out); }, 120000));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(("--open\n" + dir_.path() + "/-rf.pdf\n").toUtf8(), f.readAll());
}

TEST(DesktopFiles, ExecLines)
{
    // A file code is replaced by the name even inside a word, as in "--file=%u". %i and %c vanish
    // here, "%%" becomes "%", and a line without a file code gets the name added at the end: "prog
    // %i %c 100%%" gives prog, 100%, F. An open quote or an empty line fails and leaves no
    // arguments.
    const struct {
        const char *exec;
        bool ok;
        QStringList argv;
    } cases[] = {
        {"prog %f", true, {"prog", "F"}},
        {"prog --file=%u -x", true, {"prog", "--file=F", "-x"}},
        {"\"/opt/my prog\" \"a \\\"b\\\"\" %F", true, {"/opt/my prog", "a \"b\"", "F"}},
        {"prog %i %c 100%%", true, {"prog", "100%", "F"}},
        {"prog", true, {"prog", "F"}},
        {"\"prog", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        QStringList argv;
        EXPECT_EQ(c.ok, DesktopFiles_ExecArguments(c.exec, "F", &argv)) << c.exec;
        EXPECT_EQ(c.argv, argv) << c.exec;
    }
    DesktopEntry e;
    // Only the main group counts: the Name in the action group must not replace "A". Keys without
    // the [Desktop Entry] header, as in the last check, make no entry.
    EXPECT_TRUE(DesktopFiles_ParseEntry("# c\n[Desktop Entry]\nName=A\nExec=a %f\nHidden=true\n[Desktop Action x]\nName=B\n", &e));
    EXPECT_EQ("A", e.name);
    EXPECT_TRUE(e.hidden);
    EXPECT_FALSE(DesktopFiles_ParseEntry("Name=A\n", &e));
}

}  // namespace
