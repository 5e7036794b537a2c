// plugins_engine_test.cpp: the plug-in list over the engine's own plug-in
// registry. The built-in MNG plug-in is listed from the registry; a
// library (the test plug-in, which logs every call) registers without
// running; the list's switches enable and disable its types in the
// registry the page's objects look plug-ins up in; an instance the engine
// starts loads the library through StartPlugin, gets the engine's own
// function table, and the library is shut down after the instance goes.
#include "shell/features/plugins.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "port/profile.h"
#include "port/registry.h"
#include "shell/test_app.h"
#include "support/core_host.h"
#include "support/plugin_driver.h"
#include "support/plugin_loader.h"

namespace {

class PluginsEngineTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        TestApp();
        ASSERT_TRUE(dir_.isValid());
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(dir_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        log_ = dir_.path() + "/calls.log";
        setenv("QV_PLUGIN_LOG", QFile::encodeName(log_).constData(), 1);
        // The library in a folder only this user writes.
        const QString folder = dir_.path() + "/Plugins";
        QDir().mkpath(folder);
        chmod(QFile::encodeName(folder).constData(), 0755);
        library_ = folder + "/libqvtestplugin.so";
        ASSERT_TRUE(QFile::copy(QString::fromStdString(PluginLoader_TestPluginPath()), library_));
        chmod(QFile::encodeName(library_).constData(), 0755);
    }
    void TearDown() override
    {
        PluginDriver_DestroyAll(&ctx);
        Registry_Close();
        unsetenv("QV_PLUGIN_LOG");
        CoreTest::TearDown();
    }
    QStringList Log()
    {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    int32_t Finds(const char *type) { return PluginDriver_Finds(&ctx, type); }
    void *Start(const char *type) { return PluginDriver_Start(&ctx, type, 20, 10); }

    QTemporaryDir dir_;
    QString log_, library_;
};

TEST_F(PluginsEngineTest, TheListIsTheEnginesRegistry)
{
    QStringList boxes;
    CEnginePlugins host(&ctx, [&](const QString &text, const QString &caption) { boxes << text + " / " + caption; });
    // The built-in plug-in, as the registry lists it.
    ASSERT_EQ(1, host.Count());
    ASSERT_NE(nullptr, host.At(0));
    EXPECT_EQ("MNG plugin", host.At(0)->name);
    EXPECT_EQ("video/x-mng", host.At(0)->mimeTypes);
    EXPECT_EQ("mng", host.At(0)->extensions);
    EXPECT_TRUE(host.At(0)->path.isEmpty());
    EXPECT_EQ(nullptr, host.At(1));

    PluginDescriptor d;
    d.name = "Quorvel Test";
    d.description = "A test viewer";
    d.mimeTypes = "application/x-qvtest|application/x-qvtest2";
    d.extensions = "qvt|qv2";
    d.fileOpenNames = "Test files|More test files";
    d.start = StartPlugin;
    d.stop = StopPlugin;
    d.path = library_;
    ASSERT_TRUE(host.Register(d));
    ASSERT_EQ(2, host.Count());
    EXPECT_EQ(library_, host.At(1)->path);
    EXPECT_TRUE(Log().isEmpty()) << "registering ran the library";
    EXPECT_EQ(2, Finds("application/x-qvtest2"));
    EXPECT_EQ(PluginDriver_BrowserFunctions(&ctx), reinterpret_cast<const void *>(host.NetscapeFuncs()));

    // First sighting: both switches off, so the registry finds neither.
    CPluginList list;
    BuildPluginList(&list, &host);
    ASSERT_EQ(2u, list.records.size());
    EXPECT_EQ("Quorvel Test", list.records[1]->name);
    EXPECT_TRUE(list.records[0]->builtIn);
    for (const auto &r : list.records)
        EXPECT_FALSE(r->enabled) << r->name.toStdString();
    EXPECT_EQ(0, Finds("application/x-qvtest"));
    EXPECT_EQ(0, Finds("application/x-qvtest2"));
    EXPECT_EQ(0, Finds("video/x-mng"));
    list.records[0]->SetEnabled(true);
    list.records[1]->SetEnabled(true);
    EXPECT_EQ(1, Finds("video/x-mng"));
    EXPECT_EQ(2, Finds("application/x-qvtest"));
    EXPECT_EQ(2, Finds("application/x-qvtest2"));

    // An instance loads the library (the engine's own table), a second
    // shares it, and the library is shut down after the last goes.
    void *a = Start("application/x-qvtest");
    void *b = Start("application/x-qvtest2");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(PluginDriver_Started(a));
    EXPECT_TRUE(PluginDriver_Started(b));
    PluginDriver_Destroy(&ctx, a);
    PluginDriver_Destroy(&ctx, b);
    QStringList want{"GetEntryPoints",
                     QString("Initialize size=%1 version=9").arg(PluginDriver_BrowserFunctionsSize(&ctx)),
                     "New type=application/x-qvtest mode=1 argc=1",
                     "SetWindow w=20 h=10",
                     "New type=application/x-qvtest mode=1 argc=1",
                     "SetWindow w=20 h=10",
                     "Destroy",
                     "Destroy",
                     "Shutdown"};
    EXPECT_EQ(want, Log());
    EXPECT_TRUE(boxes.isEmpty());

    // Switched off again: the registry no longer finds it.
    list.records[1]->SetEnabled(false);
    EXPECT_EQ(0, Finds("application/x-qvtest"));
}

TEST_F(PluginsEngineTest, ALibraryThatDoesNotStartFailsItsInstanceWithTheBox)
{
    QStringList boxes;
    CEnginePlugins host(&ctx, [&](const QString &text, const QString &caption) { boxes << text + " / " + caption; });
    PluginDescriptor d;
    d.name = "Missing";
    d.description = "gone";
    d.mimeTypes = "application/x-missing";
    d.extensions = "mis";
    d.fileOpenNames = "Missing files";
    d.path = dir_.path() + "/Plugins/missing.so";
    ASSERT_TRUE(host.Register(d));
    void *i = Start("application/x-missing");
    ASSERT_NE(nullptr, i);
    EXPECT_TRUE(PluginDriver_Failed(i));
    EXPECT_EQ(1, boxes.size());
}

}  // namespace
