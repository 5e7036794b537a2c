// helper_candidates_test.cpp: the helper-application candidates from a
// fixture classes root and desktop MIME data, and the plug-in list from
// libraries built here (gcc) whose version section is compiled by windres
// and added with objcopy.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "settings/helper_candidates.h"
#include "shell/features/file_utils.h"
#include "shell/host/mime_table.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Takes the version resource (type 16) out of a compiled resource file.
const char kResExtract[] = R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
p = 0
while p + 12 <= len(d):
    size, head = struct.unpack_from('<II', d, p)
    if d[p + 8:p + 10] == b'\xff\xff' and struct.unpack_from('<H', d, p + 10)[0] == 16:
        open(sys.argv[2], 'wb').write(d[p + head:p + head + size])
        sys.exit(0)
    p = (p + head + size + 3) & ~3
sys.exit(1)
)";

// A library that would say so if it were ever loaded.
const char kLibrary[] = R"(
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void loaded(void)
{
    const char *path = getenv("QV_PLUGIN_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (f) { fputs("loaded\n", f); fclose(f); }
}
)";

// Points the XDG search paths at folders under the test's home, so the desktop data comes from
// files a test writes itself. It also builds plug-in libraries whose version texts a test picks,
// and gives them a log file that shows whether one was ever loaded.
class HelperCandidatesTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        const QString d = home_.path();
        env_ = {{"XDG_DATA_HOME", d + "/xdata"}, {"XDG_DATA_DIRS", d + "/xsys"}, {"XDG_CONFIG_HOME", d + "/xconfig"},
                {"XDG_CONFIG_DIRS", d + "/xsysconfig"}};
        for (const auto &e : env_)
            qputenv(e.first.toUtf8().constData(), e.second.toUtf8());
        log_ = d + "/loads.log";
        qputenv("QV_PLUGIN_LOG", QFile::encodeName(log_));
    }
    void TearDown() override
    {
        // The variables are removed, not set back to earlier values, so a later test that needs
        // one must set it itself.
        for (const auto &e : env_)
            qunsetenv(e.first.toUtf8().constData());
        qunsetenv("QV_PLUGIN_LOG");
        SettingsTest::TearDown();
    }
    // Returns void because the ASSERT macros need it. A failed open ends Write only; the calling
    // test goes on with the failure recorded.
    static void Write(const QString &path, const QByteArray &data, bool executable = false)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        // Only the handler script asks for this; sources and data files keep the default mode.
        if (executable)
            chmod(QFile::encodeName(path).constData(), 0755);
    }
    static void SetClasses(const QString &path, const QString &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CLASSES_ROOT, path, &key));
        // The value name is empty, so the text becomes the key's default value, which is where a
        // class root keeps an extension's class, a class's title and a command line.
        ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, QString(), value));
        RegCloseKey(key);
    }
    static void Run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        // Waits without a time limit. A program that could not be started also makes this false,
        // so a missing build tool shows up by name.
        ASSERT_TRUE(p.waitForFinished(-1)) << program.toStdString();
        ASSERT_EQ(0, p.exitCode()) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    }
    // A library at `so` whose version texts are `strings` ("Name=text").
    void Library(const QString &so, const QStringList &strings)
    {
        // The intermediate files go into the home folder under the library's base name:
        // "Plugins/full.so" gives "full.c", "full.rc", "full.res" and "full.ver" there, which
        // keeps them out of the scanned folder. Two libraries with the same base name would share
        // these files.
        const QString base = home_.path() + "/" + QFileInfo(so).completeBaseName();
        Write(base + ".c", kLibrary);
        Write(home_.path() + "/extract.py", kResExtract);
        QDir().mkpath(QFileInfo(so).absolutePath());
        Run("gcc", {"-shared", "-fPIC", "-o", so, base + ".c"});
        QString rc = "1 VERSIONINFO\nFILEVERSION 1,0,0,0\nBEGIN\nBLOCK \"StringFileInfo\"\nBEGIN\nBLOCK \"040904e4\"\nBEGIN\n";
        // Splits at the first '=' only, so a text may hold further ones: "ProductName=Full Viewer"
        // becomes VALUE "ProductName", "Full Viewer". The text goes between the quotes as it is,
        // so it must not contain a quote or a backslash.
        for (const QString &s : strings)
            rc += "VALUE \"" + s.section('=', 0, 0) + "\", \"" + s.section('=', 1) + "\"\n";
        rc += "END\nEND\nEND\n";
        Write(base + ".rc", rc.toUtf8());
        // The output has to be in the "res" format, because extract.py walks that format's records
        // to find the version resource.
        Run("x86_64-w64-mingw32-windres", {"-O", "res", "-i", base + ".rc", "-o", base + ".res"});
        // The script exits with 1 when it finds no version resource, and Run turns that into a
        // test failure.
        Run("/usr/bin/python3", {home_.path() + "/extract.py", base + ".res", base + ".ver"});
        // With a single file name objcopy rewrites the library in place, so this must come after
        // gcc has made it and after the ".ver" file exists.
        Run("objcopy", {"--add-section", ".qvversion=" + base + ".ver", "--set-section-flags", ".qvversion=readonly", so});
    }
    // Names and values of the variables set in SetUp; TearDown walks the same list to remove them.
    std::vector<std::pair<QString, QString>> env_;
    // The file that a library's constructor appends to. As long as it does not exist, no library
    // built here has been loaded with the variable set.
    QString log_;
};

// Checks which extensions are offered, in what order, and with which application name and class.
// Candidates from the classes root come before the one from the desktop data.
TEST_F(HelperCandidatesTest, Candidates)
{
    const QString d = home_.path();
    const QString handler = d + "/bin/viewer";
    Write(handler, "#!/bin/sh\nexit 0\n", true);
    // The classes root (its names ignore case, as the platform's do): a
    // key written in upper case, one without a class, one whose class has
    // no command, and internal types in other cases.
    SetClasses(".PDF", "PdfFile");
    SetClasses("PdfFile", "PDF document");
    SetClasses("PdfFile\\Shell\\Open\\Command", "\"" + handler + "\" \"%1\"");
    SetClasses(".noclass", "");
    SetClasses(".nocommand", "Lonely");
    SetClasses(".HTM", "PdfFile");
    SetClasses(".Png", "PdfFile");
    SetClasses(".zip", "PdfFile");
    SetClasses("NotAnExtension", "PdfFile");
    // The desktop's MIME data adds ".odt".
    Write(d + "/xsys/mime/globs2", "50:application/vnd.oasis.opendocument.text:*.odt\n50:text/x-a:*.[ch]\n");
    // ".odt" takes three files that agree: globs2 ties the pattern to a MIME type, mimeapps.list
    // names writer.desktop as that type's default, and this entry supplies the name and the
    // program. The pattern "*.[ch]" is no plain extension and yields no candidate.
    Write(d + "/xdata/applications/writer.desktop",
          "[Desktop Entry]\nType=Application\nName=Writer\nExec=" + handler.toUtf8() + " %f\n");
    Write(d + "/xconfig/mimeapps.list", "[Default Applications]\napplication/vnd.oasis.opendocument.text=writer.desktop\n");
    QStringList table;
    // Built once, after the data files are written, and shared by the cases below.
    BuildHostMimeTable(&table);

    // The registered text lists extensions that are already taken, each closed by a colon. With
    // ".zip:.PDF:" both class candidates drop out and only ".odt" is left.
    struct Case {
        const char *registered;
        QStringList expected;
    } cases[] = {
        {"", {".PDF", ".zip", ".odt"}},
        {".pdf:", {".PDF", ".zip", ".odt"}},   // the chosen ones compare with case
        {".zip:.PDF:", {".odt"}},
        {".zi:.odt:", {".PDF", ".zip"}},      // a whole entry only
    };
    for (const Case &c : cases) {
        std::vector<HelperCandidate> found;
        const int count = ListHelperApplicationCandidates(table, c.registered, &found);
        QStringList extensions;
        for (const HelperCandidate &h : found)
            extensions << h.extension;
        EXPECT_EQ(c.expected, extensions) << c.registered;
        // The returned count must agree with the list that was filled.
        EXPECT_EQ((int)found.size(), count);
        for (const HelperCandidate &h : found) {
            // The desktop entry's name, or the class's program file.
            EXPECT_EQ(h.extension == ".odt" ? "Writer" : "viewer", h.applicationName) << h.extension.toStdString();
            EXPECT_EQ(h.extension == ".odt" ? "writer.desktop" : "PdfFile", h.progId);
        }
    }
}

// Scans real libraries, shows that their descriptions were read without loading them, then tries
// the enable switch on entries with and without a stored value.
TEST_F(HelperCandidatesTest, PluginList)
{
    const QString plugins = GetInstallDir() + "/Plugins";
    const QStringList full{"ProductName=Full Viewer", "FileDescription=Shows full files", "MIMEType=application/x-full",
                           "FileExtents=ful", "FileOpenName=Full files"};
    Library(plugins + "/full.so", full);
    // No "FileExtents": the browser would refuse it, the list keeps it.
    Library(plugins + "/noext.so", QStringList{"ProductName=No Extents", "FileDescription=d",
                                               "MIMEType=application/x-noext", "FileOpenName=No extents"});
    // No "FileOpenName": left out.
    Library(plugins + "/noopen.so", QStringList{"ProductName=No Open", "FileDescription=d", "MIMEType=a/b"});
    // This library lies in the install folder itself, not in "Plugins", and is expected as the
    // last row.
    Library(GetInstallDir() + "/dizaridir.so", QStringList{"ProductName=Dizari", "FileDescription=dz",
                                                          "MIMEType=application/x-dz", "FileOpenName=Dizari files"});
    std::vector<SettingsPluginEntry> list;
    ScanPlugins(&list);
    QStringList rows;
    // Joining the four fields lets one string comparison cover a whole entry.
    for (const SettingsPluginEntry &e : list)
        rows << e.name + "|" + e.description + "|" + e.fileOpenName + "|" + e.mimeType;
    QStringList expected{"MNG plugin|MNG plugin for using internal decoder|MNG image file (*.mng)|video/x-mng"};
    QStringList libraries{"Full Viewer|Shows full files|Full files|application/x-full",
                          "No Extents|d|No extents|application/x-noext"};
    // The order inside the plug-in folder is not part of the test, so both sides are sorted. The
    // first and last rows have fixed places and are compared on their own.
    std::sort(libraries.begin(), libraries.end());
    // Drops the built-in first row and the last one: four rows leave two. If noopen.so were listed
    // there would be three, and the comparison would fail.
    QStringList middle = rows.mid(1, rows.size() - 2);
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(expected.first(), rows.value(0));
    EXPECT_EQ(libraries, middle);
    EXPECT_EQ("Dizari|dz|Dizari files|application/x-dz", rows.value(rows.size() - 1));
    // Described from data: nothing was loaded.
    EXPECT_FALSE(QFile::exists(log_));

    // The enable switch: 0 written for a plug-in never seen, stored values kept.
    ASSERT_TRUE(WriteProfileInt("Plugins", "Full Viewer", 1));
    // The built-in entry has no stored value, so it reads 0 and that 0 is written. "Full Viewer"
    // was stored as 1 and stays so. An entry with an empty name reads 0 and has no row to look
    // for.
    struct Case {
        SettingsPluginEntry entry;
        int expected;
        const char *stored;   // the "Plugins" value afterwards
    } cases[] = {{list[0], 0, "MNG plugin=4:0"}, {{"Full Viewer", "", "", ""}, 1, "Full Viewer=4:1"},
                 {{"", "", "", ""}, 0, nullptr}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, GetPluginEnabled(c.entry)) << c.entry.name.toStdString();
        if (c.stored)
            EXPECT_TRUE(SectionValues("Plugins").contains(c.stored)) << c.stored;
    }
    // Comparing the whole section also catches a row written for the empty name.
    EXPECT_EQ("Full Viewer=4:1\nMNG plugin=4:0\n", SectionValues("Plugins").toStdString());
}

}  // namespace
