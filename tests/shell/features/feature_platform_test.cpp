// feature_platform_test.cpp: the frame's and the engine host's connection
// operations reach the connection manager and the port's scripted service.
#include "shell/features/feature_platform.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/registry.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/features/bookmark_files.h"
#include "shell/test_app.h"

namespace {

// Checks that connection requests made through the features objects reach a CConnectionManager,
// with its answers scripted by values in the registry. Platform writes such a value under the
// ConnMgr key, and the fixture gives the manager its preferences and a temporary QV_HOME. One test
// drives CConnectionFeatures and CFeaturePlatform side by side on the same manager; the other
// builds a CMainFrame whose factory returns CProgramFeatures and works through the FrameFeatures
// pointer. Both compare Connection_HeldLinks before and after, so a successful connect has to be
// paired with a release.
void Platform(const char *name, uint32_t value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Comm\\ConnMgr\\Platform", &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, name, value));
    RegCloseKey(key);
}

class FeaturePlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        // Closed before QV_HOME changes, and again in TearDown, so that a registry opened under
        // one folder is not carried into a test that uses another.
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        pref_.DoAutoDialup = 0;   // the person's own commands go on regardless
        pref_.ProxyAutomaticSettingEnable = 1;
        manager_.SetPref(&pref_);
    }
    void TearDown() override { Registry_Close(); }
    QTemporaryDir home_;
    CBrowserPref pref_;
    CConnectionManager manager_;
};

TEST_F(FeaturePlatformTest, FrameAndSinkReachTheManager)
{
    QString dialogs;
    auto dialog = [&](int mode) {
        dialogs += QString::number(mode);
        return KIT_IDCANCEL;
    };
    CConnectionFeatures frame(&manager_, dialog);
    CFeaturePlatform sink(&manager_, dialog);
    // The count is not tied to a manager, so the checks compare against this starting value
    // instead of assuming zero.
    const int held = Connection_HeldLinks();
    EXPECT_TRUE(frame.ConnectTestUrl(1));
    EXPECT_TRUE(frame.CheckConnection());
    EXPECT_TRUE(sink.CheckConnection());
    EXPECT_EQ(0, frame.Connect());
    EXPECT_EQ(held + 1, Connection_HeldLinks());
    EXPECT_TRUE(frame.ReleaseConnection());
    EXPECT_EQ(held, Connection_HeldLinks());
    EXPECT_TRUE(sink.Connect());
    sink.Release(1, 0);
    EXPECT_EQ(held, Connection_HeldLinks());
    EXPECT_EQ(BOX_IDCANCEL, sink.RunConnectDialog());
    EXPECT_EQ(KIT_IDCANCEL, frame.ConnectDialog());
    // The callback appends the mode it is given; the sink and the frame each ask once with mode 1,
    // which makes "11" and not a sum.
    EXPECT_EQ("11", dialogs);

    // With all four statuses reporting no path, checks and connects must fail through both
    // objects, and the failed connects must leave no link held.
    Platform("FreePathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
    Platform("PathStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
    Platform("InternetStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
    Platform("WorkStatus", CONNMGR_STATUS_NOPATHTODESTINATION);
    EXPECT_FALSE(frame.CheckConnection());
    EXPECT_FALSE(sink.CheckConnection());
    EXPECT_NE(0, frame.Connect());
    EXPECT_FALSE(sink.Connect());
    EXPECT_EQ(held, Connection_HeldLinks());
}

// The program's frame: its features reach the connection manager and keep
// the frame's own (a search without a running engine opens nothing); its
// downloads go through the features' dialogs.
TEST_F(FeaturePlatformTest, TheProgramsFrameReachesTheManager)
{
    int dialogs = 0;
    FrameServices services;
    services.make_features = [&](CMainFrame *frame) -> std::unique_ptr<FrameFeatures> {
        return std::make_unique<CProgramFeatures>(frame, &manager_, [&](int) {
            dialogs++;
            return KIT_IDCANCEL;
        });
    };
    CMainFrame frame(&pref_, FrameScreen{}, services);
    FrameFeatures *features = frame.Features();
    // The cast shows that the frame kept the object made by the factory above and not some
    // default.
    ASSERT_NE(nullptr, dynamic_cast<CProgramFeatures *>(features));
    const int held = Connection_HeldLinks();
    EXPECT_TRUE(features->CheckConnection());
    EXPECT_EQ(0, features->Connect());
    EXPECT_EQ(held + 1, Connection_HeldLinks());
    EXPECT_TRUE(features->ReleaseConnection());
    EXPECT_EQ(held, Connection_HeldLinks());
    EXPECT_EQ(KIT_IDCANCEL, features->ConnectDialog());
    EXPECT_EQ(1, dialogs);
    int tabs = frame.TabCount();
    features->Search(0, QStringLiteral("x"));
    EXPECT_EQ(tabs, frame.TabCount());
    // Shortcut files given to the frame are read by the bookmarks' reader.
    const QString shortcut = home_.path() + "/Given.url";
    ASSERT_TRUE(WriteInternetShortcut(shortcut, QStringLiteral("example.org/a"), false));
    QString url;
    EXPECT_TRUE(features->ReadInternetShortcut(shortcut, &url));
    EXPECT_EQ(QStringLiteral("http://example.org/a"), url);
    EXPECT_FALSE(features->ReadInternetShortcut(home_.path() + "/Missing.url", &url));
    EXPECT_TRUE(features->Trace().isEmpty());
    // The frame's downloads run the features' save-as and download dialogs.
    EXPECT_NE(nullptr, dynamic_cast<CFeatureDownloadDialogs *>(frame.Documents()->Dialogs()));
}

}  // namespace
