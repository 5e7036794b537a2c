// browser_pref_host_test.cpp: the engine host's reads of the preference
// record (Pref_HostPrefs) name the values they say. Each value is stored
// on its own and loaded: the read of that name changes to what the
// record's own read by name gives, and no other read changes. The scroll
// step is written into both scroll-amount values.
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"

namespace {

// Pairs each numeric read with the name its value has in the store and in the record. Entries must
// match one by one, because the test changes the stored value by name and expects the read under
// which to follow. A new entry here is covered without further code.
const struct {
    HostPref which;
    const char *name;
} kNumbers[] = {
    {HostPref::TankMainTankKB, "TankMainTankKB"},
    {HostPref::EnableHeapUsage, "EnableHeapUsage"},
    {HostPref::fSoftkey, "fSoftkey"},
    {HostPref::VisitEntries, "VisitEntries"},
    {HostPref::UseWML, "UseWML"},
    {HostPref::fSmartFrameOperation, "fSmartFrameOperation"},
    {HostPref::ScrollMoveAmountPercentage, "ScrollMoveAmountPercentage"},
    {HostPref::UseClearTypeFont, "UseClearTypeFont"},
    {HostPref::BackGroundNewTab, "BackGroundNewTab"},
    {HostPref::ConfirmAtOpen, "ConfirmAtOpen"},
    {HostPref::ConfirmAtOpenByScript, "ConfirmAtOpenByScript"},
    {HostPref::ConfirmAtProtocolChange, "ConfirmAtProtocolChange"},
    {HostPref::ConfirmAtMailOpen, "ConfirmAtMailOpen"},
    {HostPref::UseMailto, "UseMailto"},
    {HostPref::UseUserMail, "UseUserMail"},
    {HostPref::UsePhoneto, "UsePhoneto"},
    {HostPref::fUnwantedPopup, "fUnwantedPopup"},
    {HostPref::DoAutoDialup, "DoAutoDialup"},
    {HostPref::DialogOnDial, "DialogOnDial"},
    {HostPref::fFwdBackByRightLeft, "fFwdBackByRightLeft"},
    {HostPref::fKeyMode, "fKeyMode"},
};

const struct {
    HostPrefText which;
    const char *name;
} kTexts[] = {
    {HostPrefText::fUseFont, "fUseFont"},
    {HostPrefText::UserMailCommandLine, "UserMailCommandLine"},
};

// Each test gets its own empty home directory, so a value one test stores cannot reach another. A
// failed assertion in SetUp skips the test body, but TearDown still runs.
class BrowserPrefHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        // Comes after QV_HOME is set, so that no store opened under an earlier home stays in use.
        Registry_Close();
        Profile_SetRegistryKey("Brenholt", "QVB35");
        Resources_SetScreen({96, 240, 320});
    }
    void TearDown() override
    {
        Registry_Close();
        Resources_SetScreen({0, 0, 0});
    }
    // Every read the host has, by name.
    std::map<QString, QString> Reads(const HostPrefs &prefs)
    {
        // Keyed by name across both tables, numbers written as text, so one map comparison covers
        // every listed read and a failure prints the names.
        std::map<QString, QString> reads;
        for (const auto &n : kNumbers)
            reads[n.name] = QString::number(HostPrefs_Number(prefs, n.which));
        for (const auto &t : kTexts)
            reads[t.name] = HostPrefs_Text(prefs, t.which);
        return reads;
    }
    QTemporaryDir home_;
};

TEST_F(BrowserPrefHostTest, EachReadNamesItsValue)
{
    CBrowserPref pref;
    pref.Load();
    // Taken once and used across all later loads, so the reads must follow the record as Load
    // changes it. The record has to outlive it.
    HostPrefs prefs = Pref_HostPrefs(&pref);
    const std::map<QString, QString> before = Reads(prefs);
    for (const auto &n : kNumbers) {
        SCOPED_TRACE(n.name);
        int old = HostPrefs_Number(prefs, n.which);
        // A boolean value loads as 0 or 1: its other state; else a new number.
        ASSERT_TRUE(WriteProfileInt("BrowserPref", n.name, old == 0 || old == 1 ? !old : old + 1000));
        pref.Load();
        // Starts again from the first reads each round, so exactly one entry may differ.
        std::map<QString, QString> expected = before;
        int by_name = 0;
        ASSERT_TRUE(pref.IntValue(n.name, &by_name));
        // Without this a value that Load turned back into the old one would pass unnoticed.
        EXPECT_NE(old, by_name);
        expected[n.name] = QString::number(by_name);
        EXPECT_EQ(expected, Reads(prefs));
        // Puts the store back before the next name's Load; otherwise this name would still differ
        // from the first reads in the next round.
        ASSERT_TRUE(WriteProfileInt("BrowserPref", n.name, old));
    }
    for (const auto &t : kTexts) {
        SCOPED_TRACE(t.name);
        QString old = HostPrefs_Text(prefs, t.which);
        ASSERT_TRUE(WriteProfileString("BrowserPref", t.name, old + QStringLiteral(" changed")));
        pref.Load();
        std::map<QString, QString> expected = before;
        // Overwrites the entry in place with the record's own text, which the next line compares
        // with the text that was stored.
        ASSERT_TRUE(pref.TextValue(t.name, &expected[t.name]));
        EXPECT_EQ(old + QStringLiteral(" changed"), expected[t.name]);
        EXPECT_EQ(expected, Reads(prefs));
        ASSERT_TRUE(WriteProfileString("BrowserPref", t.name, old));
    }
    pref.Load();
    EXPECT_EQ(before, Reads(prefs));
}

TEST_F(BrowserPrefHostTest, ScrollStepGoesIntoBothValues)
{
    CBrowserPref pref;
    pref.Load();
    HostPrefs prefs = Pref_HostPrefs(&pref);
    // The setter takes the record pointer kept in the struct as its first argument. 37 is neither
    // default (10 and 90), so a value left unwritten shows.
    prefs.set_scroll_step(prefs.prefs, 37);
    EXPECT_EQ(37, pref.ScrollMoveAmountPercentage);
    EXPECT_EQ(37, pref.ScrollMoveAmountPercentage2);
    EXPECT_EQ(37, HostPrefs_Number(prefs, HostPref::ScrollMoveAmountPercentage));
}

}  // namespace
