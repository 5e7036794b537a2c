// settings_misc_test.cpp: the confirmation, memory and miscellaneous pages
// driven through the real sheet on the offscreen platform; the store read
// back by Python's sqlite3.
#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

#include <map>

#include "port/profile.h"
#include "resources/dialogs.h"
#include "settings/option_misc.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Checks how three option pages turn stored numbers into controls and back, and when a change asks
// for a restart. A test seeds values with Store, lets Run open the sheet at a page index and act
// on it, then compares the result through ExpectStored. Most expectations sit in tables whose rows
// give the starting value, the action and the outcome. Run must finish before the store is
// checked, because the sheet's OK does the writing.
class SettingsMiscTest : public SettingsTest {
protected:
    // Runs the sheet on page `index`; `drive` returns whether to end with
    // OK. The page's restart flag after its OK.
    int Run(int index, std::function<bool(CBrowserOptionPage &)> drive)
    {
        // Stays -1 if the sheet's callback is never reached, which no expected value in the tables
        // equals.
        int restart = -1;
        CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
            EXPECT_TRUE(sheet.OnInitDialog());
            sheet.OnCommand(MENU_PAGE_FIRST + index);
            CBrowserOptionPage &page = *sheet.OptionPage(index);
            const bool ok = drive(page);
            ok ? sheet.OnOK() : sheet.OnCancel();
            // Read after OnOK or OnCancel, so that a flag set while storing is seen, and copied
            // out while the page still exists.
            restart = page.m_restart;
            return ok ? (int)KIT_IDOK : (int)KIT_IDCANCEL;
        }));
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
        return restart;
    }
    // Writes whole numbers into the section read by these pages. A failed ASSERT ends only this
    // helper, not the test that called it.
    static void Store(const std::map<QString, int> &values)
    {
        for (const auto &[name, value] : values)
            ASSERT_TRUE(WriteProfileInt("BrowserPref", name, value));
    }
    static void ExpectStored(const std::map<QString, int> &values, const std::string &what)
    {
        // The added line break lets the first entry match a pattern that begins with one. With a
        // break on both sides, 1024 cannot match within 10240, nor a name match the tail of a
        // longer one.
        const QString stored = "\n" + SectionValues("BrowserPref");
        // Numbers are read back unsigned, hence the cast: a stored -1 is looked for as 4294967295.
        for (const auto &[name, value] : values)
            EXPECT_TRUE(stored.contains(QString("\n%1=4:%2\n").arg(name).arg((uint32_t)value)))
                << what << ": " << name.toStdString() << " " << value;
    }
};

TEST_F(SettingsMiscTest, MainBlockTable)
{
    // The list offers 1 to 10 in units of 1024, and the stored number is divided and brought into
    // that range: 3500 shows "3", 20000 gives 19 and shows "10". OK writes the rounded value, so
    // index 3 becomes 4 * 1024 = 4096. A restart is due when the unit count changes: 1500 to 1024
    // stays at 1 and gives 0, while 20000 to 10240 goes from 19 to 10 and gives 1.
    struct Case {
        int stored;
        QString shown;
        int chosen;   // -1: left
        int after, restart;
    } cases[] = {
        {3072, "3", -1, 3072, 0}, {1500, "1", -1, 1024, 0},  {20000, "10", -1, 10240, 1},
        {0, "1", -1, 1024, 1},    {-9000, "1", -1, 1024, 1}, {3072, "3", 3, 4096, 1},
        {3500, "3", 2, 3072, 0},  {2147483647, "10", -1, 10240, 1},
    };
    for (const Case &c : cases) {
        Store({{"TankMainTankKB", c.stored}});
        const std::string what = std::to_string(c.stored);
        const int restart = Run(6, [&](CBrowserOptionPage &page) {
            auto *list = Kit_ItemAs<QComboBox>(&page, IDC_MEMORY_MAIN_BLOCK);
            EXPECT_EQ(10, list->count());
            EXPECT_EQ(c.shown, list->currentText()) << what;
            if (c.chosen >= 0)
                list->setCurrentIndex(c.chosen);
            return true;
        });
        EXPECT_EQ(c.restart, restart) << what;
        ExpectStored({{"TankMainTankKB", c.after}}, what);
    }
}

TEST_F(SettingsMiscTest, DecodeModes)
{
    // The stored modes are the list positions themselves, so 1 and 3 select those entries and the
    // positions chosen below are what gets written.
    Store({{"ForeGroundDecodeRegionMode", 1}, {"BackGroundDecodeRegionMode", 3}});
    Run(6, [&](CBrowserOptionPage &page) {
        auto *fore = Kit_ItemAs<QComboBox>(&page, IDC_MEMORY_FOREGROUND);
        auto *back = Kit_ItemAs<QComboBox>(&page, IDC_MEMORY_BACKGROUND);
        EXPECT_EQ(Resources_String(45456), fore->currentText());
        EXPECT_EQ(3, fore->count());
        EXPECT_EQ(Resources_String(45457), back->currentText());
        fore->setCurrentIndex(2);
        back->setCurrentIndex(0);
        return true;
    });
    ExpectStored({{"ForeGroundDecodeRegionMode", 2}, {"BackGroundDecodeRegionMode", 0}}, "chosen");
    // Without a selection in one list neither mode is written.
    Store({{"ForeGroundDecodeRegionMode", 7}, {"BackGroundDecodeRegionMode", 1}});
    Run(6, [&](CBrowserOptionPage &page) {
        // The foreground list has three entries, so 7 matches none and nothing is selected.
        EXPECT_EQ(-1, Kit_ItemAs<QComboBox>(&page, IDC_MEMORY_FOREGROUND)->currentIndex());
        // A valid choice in the other list, which must still not be written: the store keeps 1,
        // not 3.
        Kit_ItemAs<QComboBox>(&page, IDC_MEMORY_BACKGROUND)->setCurrentIndex(3);
        return true;
    });
    ExpectStored({{"ForeGroundDecodeRegionMode", 7}, {"BackGroundDecodeRegionMode", 1}}, "none");
}

// Pop-ups other than "ask" disable the two open questions, whose states
// are kept and stored.
TEST_F(SettingsMiscTest, ConfirmationPage)
{
    // A `chosen` of -1 leaves the list alone and so tests the state on opening; the other rows
    // test the change while the page is open. Value 2 is the one that enables the questions.
    struct Case {
        int popups;
        int chosen;
        bool enabled;
    } cases[] = {{2, -1, true}, {2, 0, false}, {2, 1, false}, {0, 2, true}, {1, -1, false}};
    for (const Case &c : cases) {
        Store({{"fUnwantedPopup", c.popups}, {"ConfirmAtOpen", 1}, {"ConfirmAtOpenByScript", 0}, {"ConfirmAtProtocolChange", 1},
               {"ConfirmAtMailOpen", 1}, {"ConfirmAtLaunch", 1}});
        const std::string what = std::to_string(c.popups) + "/" + std::to_string(c.chosen);
        const int restart = Run(5, [&](CBrowserOptionPage &page) {
            auto *list = Kit_ItemAs<QComboBox>(&page, IDC_DIALOG_POPUPS);
            EXPECT_EQ(c.popups, list->currentIndex()) << what;
            if (c.chosen >= 0)
                list->setCurrentIndex(c.chosen);
            EXPECT_EQ(c.enabled, Kit_Item(&page, IDC_DIALOG_AT_OPEN)->isEnabled()) << what;
            EXPECT_EQ(c.enabled, Kit_Item(&page, IDC_DIALOG_AT_OPEN_BY_SCRIPT)->isEnabled()) << what;
            EXPECT_TRUE(Kit_ItemAs<QCheckBox>(&page, IDC_DIALOG_AT_OPEN)->isChecked()) << what;
            // Turns a stored 1 into 0, which shows that OK wrote the page even in the rows where
            // the list is left alone.
            Kit_ItemAs<QCheckBox>(&page, IDC_DIALOG_MAIL_OPEN)->click();
            return true;
        });
        EXPECT_EQ(0, restart);
        ExpectStored({{"fUnwantedPopup", c.chosen >= 0 ? c.chosen : c.popups},
                      {"ConfirmAtOpen", 1},
                      {"ConfirmAtOpenByScript", 0},
                      {"ConfirmAtProtocolChange", 1},
                      {"ConfirmAtMailOpen", 0},
                      {"ConfirmAtLaunch", 1}},
                     what);
    }
}

TEST_F(SettingsMiscTest, MiscPageAndTheMenuStyleRestartRule)
{
    // A stored -1 counts as on: left alone it stays -1, and one click turns it off and stores 0.
    // The restart flag compares the end with the start, so two clicks from 0 give neither a new
    // value nor a restart.
    struct Case {
        int stored;
        int clicks;
        int after, restart;
    } cases[] = {{1, 0, 1, 0}, {1, 1, 0, 1}, {-1, 0, -1, 0}, {-1, 1, 0, 1}, {0, 1, 1, 1}, {0, 2, 0, 0}};
    for (const Case &c : cases) {
        Store({{"WM5Menu", c.stored}, {"fCaseSensitive", 0}, {"UseTab", 1}});
        const std::string what = std::to_string(c.stored) + "x" + std::to_string(c.clicks);
        const int restart = Run(7, [&](CBrowserOptionPage &page) {
            for (int i = 0; i < c.clicks; i++)
                Kit_ItemAs<QCheckBox>(&page, IDC_MISC_MENU_STYLE)->click();
            // These two boxes are changed in every row, including those expecting 0, so they must
            // not ask for a restart themselves.
            Kit_ItemAs<QCheckBox>(&page, IDC_MISC_CASE_SENSITIVE)->click();
            Kit_ItemAs<QCheckBox>(&page, IDC_MISC_TABS)->click();
            return true;
        });
        EXPECT_EQ(c.restart, restart) << what;
        ExpectStored({{"WM5Menu", c.after}, {"fCaseSensitive", 1}, {"UseTab", 0}}, what);
    }
}

TEST_F(SettingsMiscTest, CancelStoresNothing)
{
    // None of these values corresponds to the first list entry or a cleared box, so the changes
    // below would show up if they were stored.
    Store({{"TankMainTankKB", 3072}, {"fUnwantedPopup", 2}, {"WM5Menu", 1}});
    const QString before = StoreRows();
    for (int index : {5, 6, 7}) {
        // Changes whatever lists and boxes the page holds, without naming them. Lists go first,
        // and on page 5 this disables the two open questions, whose click() then has no effect.
        Run(index, [&](CBrowserOptionPage &page) {
            for (QComboBox *list : page.findChildren<QComboBox *>())
                list->setCurrentIndex(0);
            for (QCheckBox *box : page.findChildren<QCheckBox *>())
                box->click();
            return false;
        });
        // The snapshot from before the loop serves all three pages, as none of them may alter the
        // store.
        EXPECT_EQ(before, StoreRows()) << index;
    }
}

}  // namespace
