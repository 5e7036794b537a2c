// settings_program_test.cpp: the program's entry: one instance per
// program path (the real program started twice under one QV_HOME, and a
// first instance held before its window exists), and the choice of the
// resource variant.
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <gtest/gtest.h>

#include "settings/settings_sheet.h"
#include "tests/settings/settings_fixture.h"
#include "support/test_paths.h"

namespace {

using namespace settings_test;

class SettingsProgramTest : public SettingsTest {};

TEST_F(SettingsProgramTest, SecondStartRaisesTheFirstAndEnds)
{
    const QString program = QFileInfo(QString::fromStdString(TestPaths_Programs()) + "/QVSetting").canonicalFilePath();
    ASSERT_FALSE(program.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_HOME", home_.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");

    QProcess first;
    first.setProcessEnvironment(env);
    QString log;
    QObject::connect(&first, &QProcess::readyReadStandardError, [&] { log += first.readAllStandardError(); });
    // The first instance's channel appears in the runtime folder once its sheet exists.
    const QString socket = Port_InstanceSocketPath(program);
    ASSERT_FALSE(socket.isEmpty());
    QFileSystemWatcher watcher({QFileInfo(socket).absolutePath()});
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(RunUntil([&] { return QFileInfo::exists(socket) || first.state() == QProcess::NotRunning; }, 300000));
    ASSERT_EQ(QProcess::Running, first.state()) << log.toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(-1));
    EXPECT_EQ(QProcess::NormalExit, second.exitStatus());
    EXPECT_EQ(255, second.exitCode());
    EXPECT_TRUE(RunUntil([&] { return log.contains("a later start raised the sheet"); }, 300000)) << log.toStdString();
    EXPECT_EQ(QProcess::Running, first.state());

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(-1));
}

// A first instance that holds the lock but has no window yet: the later
// start tries three times, waiting between tries, and ends with -1.
TEST_F(SettingsProgramTest, FirstHeldBeforeItsWindowExists)
{
    ASSERT_TRUE(Port_TakeInstanceLock(programPath_));
    int waits = 0;
    bool sheetRan = false;
    SettingsServices services = Services([&](CBrowserSettingSheet &) {
        sheetRan = true;
        return (int)KIT_IDCANCEL;
    });
    services.waitBeforeRetry = [&] { waits++; };
    CBrowserSettingApp app(services);
    EXPECT_EQ(-1, SettingsWinMain(app));
    EXPECT_EQ(2, waits);   // three tries, two waits between them
    EXPECT_FALSE(sheetRan);
}

TEST_F(SettingsProgramTest, ResourceVariant)
{
    struct Case {
        ScreenMetrics screen;
        bool vga, normal;
        ResourceVariant expected;
    } cases[] = {
        {{96, 480, 640}, true, true, ResourceVariant::Normal},
        {{192, 480, 640}, true, true, ResourceVariant::Vga},
        {{192, 640, 480}, true, true, ResourceVariant::Vga},
        {{192, 240, 320}, true, true, ResourceVariant::Normal},   // a small screen never takes VGA
        {{192, 480, 479}, true, true, ResourceVariant::Normal},
        {{97, 480, 480}, true, true, ResourceVariant::Vga},
        {{192, 480, 640}, false, true, ResourceVariant::Normal},  // a missing VGA variant falls back
        {{192, 480, 640}, false, false, ResourceVariant::None},
        {{96, 240, 320}, true, false, ResourceVariant::None},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, Settings_ChooseResourceVariant(c.screen, c.vga, c.normal))
            << c.screen.dpi << " " << c.screen.width << "x" << c.screen.height << " " << c.vga << c.normal;
        // The start takes that variant, or ends silently without one.
        Resources_SetScreen(c.screen);
        bool ran = false;
        bool vga = false;
        SettingsServices services = Services([&](CBrowserSettingSheet &) {
            ran = true;
            vga = Resources_IsVga();
            return (int)KIT_IDCANCEL;
        });
        services.variantPresent = [&](ResourceVariant v) { return v == ResourceVariant::Vga ? c.vga : c.normal; };
        CBrowserSettingApp app(services);
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
        EXPECT_EQ(c.expected != ResourceVariant::None, ran);
        if (ran)
            EXPECT_EQ(c.expected == ResourceVariant::Vga, vga);
    }
}

}  // namespace
