// plugins_test.cpp: plug-in libraries built here with gcc, each logging its
// loading and every entry point called; their version section is made by
// a small Python writer of the version-resource layout and added with
// objcopy. Discovery registers from the section without running the
// library; starting and stopping follow the entry points' order; the
// "Plugins" switch and unsafe files.
#include "shell/features/plugins.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "port/profile.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/features/feature_platform.h"
#include "shell/host/stub_main_frame.h"
#include "shell/features/file_utils.h"
#include "port/registry.h"
#include "shell/test_app.h"

namespace {

// PLUGIN_NAME and INIT_RESULT come from the -D options that Build passes, so one source yields
// libraries that differ in log name and in what NP_Initialize answers. The constructor and
// destructor log the loader's own work, which shows whether a library was mapped even if no entry
// point was called. Each note opens the log in append mode and closes it again, so a test may
// delete the log between steps and read only what follows.
const char kPluginSource[] = R"(
#include <stdio.h>
#include <stdlib.h>
static void note(const char *what)
{
    const char *path = getenv("QV_PLUGIN_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (f) { fprintf(f, "%s %s\n", PLUGIN_NAME, what); fclose(f); }
}
__attribute__((constructor)) static void loaded(void) { note("load"); }
__attribute__((destructor)) static void unloaded(void) { note("unload"); }
short NP_GetEntryPoints(unsigned short *funcs) { note(*funcs == 60 ? "GetEntryPoints 60" : "GetEntryPoints ?"); return 0; }
short NP_Initialize(void *netscape) { note(netscape ? "Initialize" : "Initialize null"); return INIT_RESULT; }
short NP_Shutdown(void) { note("Shutdown"); return 0; }
)";

// Takes the version resource (type 16) out of a compiled resource file:
// argv[1] the .res file, argv[2] the output.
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
// The engine's plug-in registry, recording.
class RecordingEngine : public PluginEngine {
public:
    // Takes each descriptor without checks, so a false from RegisterPlugin in these tests comes
    // from its own tests of the file and not from the engine.
    bool Register(const PluginDescriptor &record) override
    {
        records.push_back(record);
        return true;
    }
    int Count() const override { return int(records.size()); }
    // An index outside the list gives null. The pointer leads into the vector's storage, so a
    // later Register may leave it dangling; the tests take such pointers only after the last
    // registration.
    PluginDescriptor *At(int index) override { return index >= 0 && index < Count() ? &records[size_t(index)] : nullptr; }
    // Keeps a line of text such as "application/x-qvtest on" instead of switching anything, so the
    // tests can look for the calls.
    void BindType(const QString &type, bool on) override { binds << type + (on ? " on" : " off"); }
    const NPNetscapeFuncs *NetscapeFuncs() override { return &netscape; }
    void ShowError(const QString &text, const QString &caption) override { boxes << text + " / " + caption; }

    std::vector<PluginDescriptor> records;
    QStringList binds, boxes;
    NPNetscapeFuncs netscape = {sizeof(NPNetscapeFuncs), 27, {}};
};

// Gives each test its own home folder, registry and call log, and the tools to build a real shared
// library with a chosen version section. Build turns the strings from Texts into a resource
// script, compiles it and adds the result to the library; Log reads back what the libraries wrote
// when they were loaded or called.
class PluginsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir_.isValid());
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(dir_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        log_ = dir_.path() + "/calls.log";
        setenv("QV_PLUGIN_LOG", QFile::encodeName(log_).constData(), 1);
        QDir().mkpath(dir_.path() + "/Plugins");
        // Set outright because the mode from mkpath depends on the umask, and a folder others can
        // write to makes RegisterPlugin refuse its libraries.
        chmod(QFile::encodeName(dir_.path() + "/Plugins").constData(), 0755);
        Write(dir_.path() + "/plugin.c", kPluginSource);
        Write(dir_.path() + "/extract.py", kResExtract);
    }
    void TearDown() override
    {
        Registry_Close();
        unsetenv("QV_PLUGIN_LOG");
    }

    static void Write(const QString &path, const QByteArray &data)
    {
        // The ASSERT leaves only this helper when the open fails; the calling test records the
        // failure and goes on.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }

    static QString Run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        // Waits without a time limit. A tool that is not installed makes this false as well, so a
        // missing compiler shows up as a failed expectation naming the program.
        EXPECT_TRUE(p.waitForFinished(-1)) << program.toStdString();
        EXPECT_EQ(0, p.exitCode()) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Builds Plugins/<file>.so with a version section; `init` is what
    // NP_Initialize answers.
    QString Build(const QString &file, const QString &name, int init, const QString &layout, const QString &table,
                  const QStringList &strings)
    {
        const QString so = dir_.path() + "/Plugins/" + file + ".so";
        const QString blob = dir_.path() + "/" + file + ".ver";
        // QProcess starts gcc without a shell, so the quotes inside -DPLUGIN_NAME="good" reach the
        // preprocessor and make the macro a C string literal.
        Run("gcc", {"-shared", "-fPIC", "-o", so, QString("-DPLUGIN_NAME=\"%1\"").arg(name),
                    QString("-DINIT_RESULT=%1").arg(init), dir_.path() + "/plugin.c"});
        // The version resource from a resource script, compiled by windres.
        QString rc = "1 VERSIONINFO\nFILEVERSION 3,5,0,0\nPRODUCTVERSION 3,5,0,0\nBEGIN\n";
        // Each entry is split at its first equals sign: "FileExtents=qvt|qvv" becomes VALUE
        // "FileExtents", "qvt|qvv". The table name is the language and code page key, written in
        // the letter case the caller gave.
        QString string_block = "BLOCK \"StringFileInfo\"\nBEGIN\nBLOCK \"" + table + "\"\nBEGIN\n";
        for (const QString &s : strings)
            string_block += "VALUE \"" + s.section('=', 0, 0) + "\", \"" + s.section('=', 1) + "\"\n";
        string_block += "END\nEND\n";
        const QString var_block = "BLOCK \"VarFileInfo\"\nBEGIN\nVALUE \"Translation\", 0x409, 1252\nEND\n";
        // Only the exact text "strings-first" puts StringFileInfo ahead of VarFileInfo; any other
        // layout gives the reverse order. The last END closes the outer BEGIN of the script.
        rc += (layout == "strings-first" ? string_block + var_block : var_block + string_block) + "END\n";
        Write(dir_.path() + "/" + file + ".rc", rc.toUtf8());
        Run("x86_64-w64-mingw32-windres", {"-O", "res", "-i", dir_.path() + "/" + file + ".rc", "-o",
                                            dir_.path() + "/" + file + ".res"});
        // The .res file wraps the resource in headers; the script writes out only the data of the
        // type 16 entry, which is what the section has to hold.
        Run("/usr/bin/python3", {dir_.path() + "/extract.py", dir_.path() + "/" + file + ".res", blob});
        // With no output name objcopy rewrites the library in place.
        Run("objcopy", {"--add-section", ".qvversion=" + blob, "--set-section-flags", ".qvversion=readonly", so});
        // Comes after the last tool that writes the file, since the mode those leave depends on
        // the umask and a group-writable library would be refused.
        chmod(QFile::encodeName(so).constData(), 0755);
        return so;
    }
    static QStringList Texts(const char *product, bool with_open_name = true)
    {
        QStringList s{QString("ProductName=") + product, "FileDescription=A test viewer", "MIMEType=application/x-qvtest|video/x-qvtest",
                      "FileExtents=qvt|qvv"};
        if (with_open_name)
            s << "FileOpenName=Test files|Test videos";
        return s;
    }
    QStringList Log()
    {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir_;
    QString log_;
};

TEST_F(PluginsTest, DiscoveryStartStopAndSwitches)
{
    // Seven libraries are built and three should register. The table key's letter case may differ,
    // as good and twin show. The others each differ in one point: no FileOpenName, only a 041104b0
    // table, VarFileInfo first, or a lower-case product name key.
    const QString good = Build("good", "good", 0, "strings-first", "040904E4", Texts("Test Viewer"));
    const QString twin = Build("twin", "twin", 0, "strings-first", "040904e4", Texts("Test Viewer"));
    const QString failing = Build("failing", "failing", 1, "strings-first", "040904e4", Texts("Failing Viewer"));
    Build("noname", "noname", 0, "strings-first", "040904e4", Texts("No Open Name", false));
    Build("japanese", "japanese", 0, "strings-first", "041104b0", Texts("Japanese"));
    Build("varfirst", "varfirst", 0, "var-first", "040904e4", Texts("Var First"));
    Build("lowercase", "lowercase", 0, "strings-first", "040904e4",
          QStringList{"productname=Lower"} + Texts("x").mid(1));
    // Checks the build itself, so that an empty call log later cannot come from a library that
    // lacks its entry points.
    EXPECT_TRUE(Run("nm", {"-D", "--defined-only", good}).contains("T NP_Initialize"));
    EXPECT_TRUE(Run("readelf", {"-S", good}).contains(".qvversion"));

    QStringList files;
    ASSERT_TRUE(FindPluginLibraries(dir_.path() + "/Plugins", &files));
    RecordingEngine engine;
    QStringList registered;
    for (const QString &f : files)
        if (RegisterPlugin(&engine, dir_.path() + "/Plugins/" + f))
            registered << f;
    // Sorted so the comparison does not depend on the order in which the folder was listed.
    registered.sort();
    EXPECT_EQ((QStringList{"failing.so", "good.so", "twin.so"}), registered);
    EXPECT_TRUE(Log().isEmpty()) << "discovery ran a library: " << Log().join(", ").toStdString();
    ASSERT_EQ(3, engine.Count());
    PluginDescriptor *g = nullptr;
    for (PluginDescriptor &d : engine.records)
        if (d.path == good)
            g = &d;
    ASSERT_TRUE(g);
    EXPECT_EQ("Test Viewer", g->name);
    EXPECT_EQ("A test viewer", g->description);
    EXPECT_EQ("application/x-qvtest|video/x-qvtest", g->mimeTypes);
    EXPECT_EQ("qvt|qvv", g->extensions);
    EXPECT_EQ("Test files|Test videos", g->fileOpenNames);
    // The size must be filled in at registration: the library compares the first field of the
    // table it is handed with 60 and logs a question mark for anything else.
    EXPECT_EQ(60, g->funcs.size);
    EXPECT_TRUE(g->start == StartPlugin && g->stop == StopPlugin && !g->library);

    // First sighting: "Plugins" = 0, the types stay where they were; the
    // two libraries of one product share the value.
    CPluginList list;
    BuildPluginList(&list, &engine);
    ASSERT_EQ(3u, list.records.size());
    // The default of 99 tells a stored 0 from a value that was never written.
    EXPECT_EQ(0, GetProfileInt("Plugins", "Test Viewer", 99));
    EXPECT_EQ(0, GetProfileInt("Plugins", "Failing Viewer", 99));
    for (const auto &r : list.records)
        EXPECT_FALSE(r->enabled || r->module);
    EXPECT_TRUE(Log().isEmpty());
    // Changes the stored value only; the records already in the list are left alone, and new
    // records are made below to pick it up.
    ASSERT_TRUE(WriteProfileInt("Plugins", "Test Viewer", 1));
    int good_index = -1, twin_index = -1;
    for (int i = 0; i < engine.Count(); i++) {
        if (engine.At(i)->path == good)
            good_index = i;
        if (engine.At(i)->path == twin)
            twin_index = i;
    }
    // Both records hold their libraries now: the log shows the loads.
    CPluginRecord good_again(&engine, good_index), twin_again(&engine, twin_index);
    EXPECT_EQ(good_again.enabled, twin_again.enabled);
    EXPECT_EQ(good_again.name, twin_again.name);
    EXPECT_TRUE(good_again.enabled && good_again.module && twin_again.module);
    EXPECT_TRUE(engine.binds.contains("application/x-qvtest on"));

    // Start and stop, from the log.
    QFile::remove(log_);
    ASSERT_TRUE(StartPlugin(&engine, nullptr, g));
    EXPECT_TRUE(g->library && g->shutdown);
    EXPECT_TRUE(StopPlugin(&engine, nullptr, g));
    EXPECT_FALSE(g->library);
    EXPECT_TRUE(engine.boxes.isEmpty());
    // The enabled record holds the library: loaded once, not unloaded by the stop.
    QStringList calls = Log();
    EXPECT_EQ((QStringList{"good GetEntryPoints 60", "good Initialize", "good Shutdown"}), calls);

    // A failing initialisation shows the box and unloads.
    PluginDescriptor *f = nullptr;
    for (PluginDescriptor &d : engine.records)
        if (d.path == failing)
            f = &d;
    ASSERT_TRUE(f);
    QFile::remove(log_);
    EXPECT_FALSE(StartPlugin(&engine, nullptr, f));
    EXPECT_FALSE(f->library);
    EXPECT_EQ((QStringList{"The plug-in could not be started. / Out of memory"}), engine.boxes);
    // This product is still switched off, so no record holds the library and the start itself
    // loads it. NP_Initialize answers 1, after which the library is unloaded without a call to
    // NP_Shutdown.
    EXPECT_EQ((QStringList{"failing load", "failing GetEntryPoints 60", "failing Initialize", "failing unload"}), Log());
}

// The program's engine host registers the data folder's libraries at
// engine start, after the built-in plug-in, without running them, and
// keeps the list the switches work on.
TEST_F(PluginsTest, TheProgramHostFindsTheDataFoldersLibraries)
{
    const QString built = Build("good", "good", 0, "strings-first", "040904E4", Texts("Test Viewer"));
    const QString folder = dir_.path() + "/data/Plugins";
    ASSERT_TRUE(QDir().mkpath(folder));
    chmod(QFile::encodeName(dir_.path() + "/data").constData(), 0755);
    chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(QFile::copy(built, folder + "/good.so"));
    chmod(QFile::encodeName(folder + "/good.so").constData(), 0755);

    CBrowserPref pref;
    CStubMainFrame frame;
    CProgramHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    const CPluginList *list = host.PluginList();
    ASSERT_EQ(2u, list->records.size());
    EXPECT_TRUE(list->records[0]->builtIn);
    EXPECT_EQ("MNG plugin", list->records[0]->name);
    // The path proves which copy was found: the one built in the other Plugins folder has the same
    // product name but is not listed.
    EXPECT_EQ(folder + "/good.so", list->records[1]->path);
    EXPECT_EQ("Test Viewer", list->records[1]->name);
    EXPECT_EQ(0, GetProfileInt("Plugins", "Test Viewer", 99));
    EXPECT_TRUE(Log().isEmpty()) << "discovery ran a library: " << Log().join(", ").toStdString();
    host.Term();
}

// Changes one permission at a time and restores the file's mode before opening up the folder, so
// each refusal has a single cause.
TEST_F(PluginsTest, UnsafeFilesAreRefused)
{
    const QString so = Build("open", "open", 0, "strings-first", "040904e4", Texts("Open"));
    RecordingEngine engine;
    chmod(QFile::encodeName(so).constData(), 0757);
    EXPECT_FALSE(RegisterPlugin(&engine, so)) << "world-writable";
    chmod(QFile::encodeName(so).constData(), 0775);
    EXPECT_FALSE(RegisterPlugin(&engine, so)) << "group-writable";
    chmod(QFile::encodeName(so).constData(), 0755);
    chmod(QFile::encodeName(dir_.path() + "/Plugins").constData(), 0777);
    EXPECT_FALSE(RegisterPlugin(&engine, so)) << "in a world-writable folder";
    // The folder is still 0777 here. A descriptor made by hand never went through RegisterPlugin,
    // so this shows that StartPlugin checks the file again, and reports the refusal in a box.
    PluginDescriptor d;
    d.path = so;
    EXPECT_FALSE(StartPlugin(&engine, nullptr, &d));
    EXPECT_EQ(1, engine.boxes.size());
    chmod(QFile::encodeName(dir_.path() + "/Plugins").constData(), 0755);
    // The same file is accepted once the modes are back, so the refusals above came from the
    // permissions and not from its contents.
    EXPECT_TRUE(RegisterPlugin(&engine, so));
    EXPECT_TRUE(Log().isEmpty());
}

TEST(VersionValues, Queries)
{
    // A hand-made resource: root, StringFileInfo, table 040904E4, "Name".
    auto block = [](const QString &key, const QByteArray &value, int vlen, int type, const QByteArray &children) {
        // Lays out a block as three 16-bit fields, the UTF-16 key with its terminator, the value
        // and the children, padding to four bytes after key and value. Nested blocks stay aligned
        // because children start on a multiple of four.
        QByteArray k(reinterpret_cast<const char *>(key.utf16()), (key.size() + 1) * 2);
        QByteArray out(6, '\0');
        out += k;
        while (out.size() % 4)
            out += '\0';
        out += value;
        while (out.size() % 4)
            out += '\0';
        out += children;
        // The length is filled in last because it covers the children too. "Name" takes 6 + 10 +
        // 14 bytes, padded to 32; its table is then 56, StringFileInfo 92 and the root 140.
        out[0] = char(out.size() & 0xff);
        out[1] = char(out.size() >> 8);
        // The length of a text value counts characters with the terminator, 7 for "Viewer", while
        // the root's binary value counts bytes. One byte is written, so it must stay below 128 or
        // so here.
        out[2] = char(vlen);
        out[4] = char(type);
        return out;
    };
    const QString v = QStringLiteral("Viewer");
    QByteArray text(reinterpret_cast<const char *>(v.utf16()), (v.size() + 1) * 2);
    QByteArray name = block("Name", text, v.size() + 1, 1, {});
    QByteArray table = block("040904E4", {}, 0, 1, name);
    QByteArray sfi = block("StringFileInfo", {}, 0, 1, table);
    QByteArray root = block("VS_VERSION_INFO", QByteArray(8, 'f'), 8, 0, sfi);
    // The table key matches in either letter case but the string name must match exactly. A query
    // needs its leading backslash, a partial key such as 0409 finds nothing, and a lone backslash
    // gives the root's own 8 bytes.
    const struct {
        const char *query;
        bool found;
        int length;
    } cases[] = {
        {"\\", true, 8},
        {"\\StringFileInfo\\040904e4\\Name", true, 7},
        {"\\StringFileInfo\\040904E4\\Name", true, 7},
        {"\\StringFileInfo\\040904e4\\name", false, 0},
        {"\\StringFileInfo\\041104b0\\Name", false, 0},
        {"StringFileInfo\\040904e4\\Name", false, 0},
        {"\\StringFileInfo\\0409", false, 0},
    };
    for (const auto &c : cases) {
        QByteArray value;
        int length = -1;
        EXPECT_EQ(c.found, QueryVersionValue(root, c.query, &value, &length)) << c.query;
        if (c.found)
            EXPECT_EQ(c.length, length) << c.query;
    }
    // Cut short anywhere: never found past the end.
    for (int cut = 0; cut < root.size(); cut++) {
        QByteArray value;
        int length = 0;
        // The text ends at byte 138 of 140, so even the last two cuts, which lose only padding,
        // must fail.
        EXPECT_FALSE(QueryVersionValue(root.left(cut), "\\StringFileInfo\\040904e4\\Name", &value, &length)) << cut;
    }
}

}  // namespace
