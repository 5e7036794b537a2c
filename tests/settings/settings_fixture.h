// settings_fixture.h: what the settings program's tests share: a fresh
// QV_HOME per test, a recording input panel, the registry store read by
// Python's sqlite3, and a fake browser whose instance channel records the
// messages it gets.
#pragma once

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "port/instance_channel.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "settings/settings_app.h"
#include "shell/host/input_panel.h"
#include "shell/test_app.h"
#include "support/python_runner.h"
#include "tests/shell/host/qt_wait.h"

namespace settings_test {

struct RecordingPanel {
    uint32_t flags = 0;
    std::vector<uint32_t> writes;
};
inline RecordingPanel &Panel()
{
    static RecordingPanel panel;
    return panel;
}
inline const InputPanelOps *PanelOps()
{
    static const InputPanelOps ops = {
        [] { return true; },
        [](uint32_t *flags, int32_t *height) {
            *flags = Panel().flags;
            *height = Panel().flags & INPUT_PANEL_SHOWN ? 80 : 0;
            return true;
        },
        [](uint32_t flags) {
            Panel().writes.push_back(flags);
            Panel().flags = flags;
        },
    };
    return &ops;
}

// Runs Python's sqlite3 on the store with `script` (the store's path is
// sys.argv[1]); its standard output.
inline QString Python(const QString &script)
{
    Registry_Close();   // everything written is in the file
    PythonResult result = PythonRunCode(script.toStdString(), {Registry_Path().toStdString()});
    EXPECT_EQ(0, result.status) << result.err;
    return QString::fromStdString(result.out);
}

// Every row of the store, in order.
inline QString StoreRows()
{
    return Python(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for table in ('keys', 'key_values'):
    for row in db.execute('SELECT * FROM %s ORDER BY 1, 2' % table):
        print(table, repr(row))
)");
}

// The values of one key under HKEY_CURRENT_USER\Software\Brenholt\QVB35
// as "name=type:data" lines, sorted by name.
inline QString SectionValues(const QString &section)
{
    return Python(QString(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
at = 2
for name in ('Software\\Brenholt\\QVB35\\%1').split('\\'):
    row = db.execute('SELECT id FROM keys WHERE parent = ? AND name = ?', (at, name)).fetchone()
    if row is None:
        sys.exit(0)
    at = row[0]
for name, kind, data in db.execute('SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name', (at,)):
    print('%s=%d:%s' % (name, kind, data))
)")
                      .arg(section));
}

// A browser's main frame as the settings program sees it: an instance
// server at the browser program's path, on a thread of its own (the
// settings side waits for each answer).
class FakeBrowser : public QThread {
public:
    // `onMessage` runs on the browser's thread before it answers.
    explicit FakeBrowser(const QString &path, std::function<void(const ChannelMessage &)> onMessage = {})
        : path_(path), onMessage_(std::move(onMessage))
    {
        start();
        ready_.acquire();
    }
    ~FakeBrowser() override
    {
        quit();
        wait();
    }
    std::vector<ChannelMessage> Messages()
    {
        QMutexLocker hold(&mutex_);
        return messages_;
    }
    bool opened = false;

protected:
    void run() override
    {
        InstanceServer server([this](const ChannelMessage &m) -> int64_t {
            if (onMessage_)
                onMessage_(m);
            QMutexLocker hold(&mutex_);
            messages_.push_back(m);
            return 1;
        });
        opened = server.Open(path_);
        ready_.release();
        exec();
    }

private:
    QString path_;
    std::function<void(const ChannelMessage &)> onMessage_;
    QSemaphore ready_;
    QMutex mutex_;
    std::vector<ChannelMessage> messages_;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Registry_Close();
        Profile_SetRegistryKey("Brenholt", "QVB35");
        Resources_SetScreen({96, 240, 320});
        Panel() = RecordingPanel();
        InputPanel_SetOps(PanelOps());
        browserPath_ = home_.path() + "/bin/QVBrowser";
        programPath_ = home_.path() + "/bin/QVSetting";
    }
    void TearDown() override
    {
        InputPanel_SetOps(nullptr);
        InputPanel_SetAllowed(false);
        Settings_SetMessageBox(nullptr);
        Registry_Close();
        Resources_SetScreen({0, 0, 0});
    }
    // Services for an in-process run whose sheet `drive` works and ends.
    SettingsServices Services(std::function<int(CBrowserSettingSheet &)> drive)
    {
        SettingsServices s;
        s.programPath = programPath_;
        s.browserPath = browserPath_;
        s.runSheet = std::move(drive);
        return s;
    }
    QTemporaryDir home_;
    QString browserPath_, programPath_;
};

}  // namespace settings_test
