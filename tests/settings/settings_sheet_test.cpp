// settings_sheet_test.cpp: the settings sheet through its widgets on the
// offscreen platform: its pages and page menu, OK and Cancel as the pages
// see them, the input panel on edit focus, the flags word a fake browser
// receives, and a picture of the General page.
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "resources/dialogs.h"

#include "settings/settings_sheet.h"
#include "support/test_paths.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Each test hands over a function that works the sheet in place of its modal loop, so the function
// itself must end the sheet with OnOK or OnCancel and return the matching KIT_ID value.
// ModalRunEndsThroughThePage is the exception and goes through DoModal.
class SettingsSheetTest : public SettingsTest {
protected:
    // Runs the application with `drive` working the started sheet; the
    // sheet's result is what drive returns.
    void Run(std::function<int(CBrowserSettingSheet &)> drive)
    {
        // The runner calls OnInitDialog before drive, so a drive function gets a sheet that is
        // already set up and must not initialise it again. Capturing drive by reference works
        // because the runner is called within InitInstance, while Run is still on the stack.
        CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
            EXPECT_TRUE(sheet.OnInitDialog());
            return drive(sheet);
        }));
        // InitInstance returns false after a normal run too: the whole sheet run happens inside it
        // and no event loop follows. Checks on the store or the browser belong after ExitInstance.
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
    }
    // Qt gives keyboard focus only to widgets of the active window, so focus tests need this
    // first. The ASSERT leaves only this function when it fails; the calling test goes on.
    static void Activate(QWidget *w)
    {
        w->show();
        w->activateWindow();
        ASSERT_TRUE(RunUntil([w] { return w->isActiveWindow(); }));
    }
};

// Ties three things together for each page index: its template, its caption and its menu command.
// A page that is added or moved needs the same change in both arrays below.
TEST_F(SettingsSheetTest, PagesMenuAndCaption)
{
    Run([](CBrowserSettingSheet &sheet) {
        EXPECT_EQ(Resources_String(131), sheet.windowTitle());
        EXPECT_EQ(SETTINGS_PAGE_COUNT, sheet.PageCount());
        EXPECT_EQ(0, sheet.CurrentPage());
        const int templates[] = {186, 241, 430, 187, 192, 332, 214, 155};
        const int captions[] = {45529, 45530, 45545, 45531, 45532, 45533, 45547, 45534};
        // A failed EXPECT does not stop the test, so the pointer is checked again before it is
        // used; without a menu the list comparison below fails as well.
        QMenu *menu = sheet.MenuBar() ? sheet.MenuBar()->SubMenu(MENU_BAR_PAGES_BUTTON) : nullptr;
        EXPECT_TRUE(menu);
        QStringList entries;
        // The pages menu may hold other commands, so only actions whose number lies in the page
        // range are collected. Number and text are joined into one string, which lets a single
        // comparison check order, numbering and captions.
        if (menu)
            for (QAction *a : menu->actions())
                if (a->data().toInt() >= MENU_PAGE_FIRST && a->data().toInt() < MENU_PAGE_FIRST + MENU_PAGE_COUNT)
                    entries << QString("%1 %2").arg(a->data().toInt()).arg(a->text());
        QStringList expected;
        for (int i = 0; i < SETTINGS_PAGE_COUNT; i++) {
            EXPECT_EQ(templates[i], sheet.OptionPage(i)->TemplateId());
            EXPECT_EQ(captions[i], sheet.OptionPage(i)->GetTitleStringId());
            EXPECT_FALSE(Resources_String(captions[i]).isEmpty());
            expected << QString("%1 %2").arg(MENU_PAGE_FIRST + i).arg(Resources_String(captions[i]));
        }
        EXPECT_EQ(expected, entries);
        EXPECT_EQ(1, sheet.OptionPage(0)->ActiveFlag());
        sheet.OnCancel();
        return (int)KIT_IDCANCEL;
    });
}

// OK at once reaches only the page that was shown; a page left and shown
// again keeps what was set in it.
TEST_F(SettingsSheetTest, OkReachesShownPagesAndPagesKeepTheirControls)
{
    Run([](CBrowserSettingSheet &sheet) {
        sheet.OnOK();
        for (int i = 0; i < SETTINGS_PAGE_COUNT; i++)
            EXPECT_EQ(i == 0 ? 1 : 0, sheet.OptionPage(i)->okCount) << i;
        return (int)KIT_IDOK;
    });
    Run([](CBrowserSettingSheet &sheet) {
        // Page commands count from MENU_PAGE_FIRST, so this one shows page 3. The switch clears
        // the active flag of page 0 and sets that of page 3.
        sheet.OnCommand(MENU_PAGE_FIRST + 3);
        EXPECT_EQ(3, sheet.CurrentPage());
        EXPECT_EQ(0, sheet.OptionPage(0)->ActiveFlag());
        EXPECT_EQ(1, sheet.OptionPage(3)->ActiveFlag());
        // A control the test adds to page 3 shows whether the page widget survives being left: it
        // must still be checked after the trip to page 6 and back.
        auto *box = new QCheckBox("x", sheet.OptionPage(3));
        box->setChecked(true);
        sheet.OnCommand(MENU_PAGE_FIRST + 6);
        sheet.OnCommand(MENU_PAGE_FIRST + 3);
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(0, sheet.OptionPage(6)->ActiveFlag());
        sheet.OnOK();
        // Page 3 was shown twice but its okCount is still 1: OK reaches a page once, however often
        // it was visited. Page 6 counts although it is no longer the current page.
        for (int i = 0; i < SETTINGS_PAGE_COUNT; i++)
            EXPECT_EQ(i == 0 || i == 3 || i == 6 ? 1 : 0, sheet.OptionPage(i)->okCount) << i;
        return (int)KIT_IDOK;
    });
}

// Checks that fSoftkey decides only whether focus on an edit raises the panel; lowering it happens
// with either setting.
TEST_F(SettingsSheetTest, InputPanelOnEditFocus)
{
    struct Case {
        int softkey;
        bool raisedOnFocus;
    } cases[] = {{0, false}, {1, true}};
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "fSoftkey", c.softkey));
        // The recorder is shared between cases, so it starts afresh here; flags left by the
        // previous case would otherwise pass for a raise in this one.
        Panel() = RecordingPanel();
        Run([&](CBrowserSettingSheet &sheet) {
            CBrowserOptionPage *page = sheet.OptionPage(0);
            auto *edit = new QLineEdit(page);
            auto *box = new QCheckBox("x", page);
            edit->show();
            box->show();
            // The sheet must be active before setFocus, otherwise hasFocus would not become true
            // and the wait below would run out.
            Activate(&sheet);
            edit->setFocus();
            EXPECT_TRUE(RunUntil([&] { return edit->hasFocus(); }));
            EXPECT_EQ(c.raisedOnFocus, (Panel().flags & INPUT_PANEL_SHOWN) != 0) << c.softkey;
            // Leaving the edit lowers a panel that is up, whatever fSoftkey says.
            Panel().flags = INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED;
            box->setFocus();
            EXPECT_TRUE(RunUntil([&] { return box->hasFocus(); }));
            EXPECT_EQ(0u, Panel().flags & INPUT_PANEL_SHOWN) << c.softkey;
            // Closing the sheet with the panel up leaves it down.
            Panel().flags = INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED;
            sheet.OnCancel();
            return (int)KIT_IDCANCEL;
        });
        EXPECT_EQ(0u, Panel().flags & INPUT_PANEL_SHOWN) << c.softkey;
    }
}

// The sheet run modally: a page's own OK (Enter in the page) ends it with
// OK, its Cancel with Cancel; only OK saves and tells the browser.
TEST_F(SettingsSheetTest, ModalRunEndsThroughThePage)
{
    // The fake browser serves both cases and its messages pile up, so each case counts from the
    // number it found at its start.
    FakeBrowser browser(browserPath_);
    ASSERT_TRUE(browser.opened);
    struct Case {
        bool ok;
        int result;
        size_t messages;
    } cases[] = {{true, KIT_IDOK, 2}, {false, KIT_IDCANCEL, 0}};
    for (const Case &c : cases) {
        const size_t before = browser.Messages().size();
        // The services are filled in by hand because Run's runner calls OnInitDialog itself, while
        // here DoModal has to carry the sheet from start to end.
        SettingsServices services;
        services.programPath = programPath_;
        services.browserPath = browserPath_;
        int result = 0;
        services.runSheet = [&](CBrowserSettingSheet &sheet) {
            // The timer is set before DoModal blocks and fires inside its event loop. It then
            // waits until page 0 is active, so the posted OK or Cancel comes from a page that is
            // really shown.
            QTimer::singleShot(0, [&sheet, &c] {
                ASSERT_TRUE(RunUntil([&] { return sheet.OptionPage(0)->ActiveFlag() == 1; }));
                CBrowserOptionPage *page = sheet.OptionPage(0);
                if (c.ok)
                    page->PostOkToParent();
                else
                    page->PostCancelToParent();
            });
            result = sheet.DoModal();
            return result;
        };
        CBrowserSettingApp app(services);
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.messages, browser.Messages().size() - before) << c.ok;
    }
}

// Message boxes show at most 240 characters, over the active window.
TEST_F(SettingsSheetTest, MessageBoxText)
{
    QStringList shown;
    std::vector<QWidget *> owners;
    Settings_SetMessageBox([&](QWidget *owner, const QString &text, const QString &, int) {
        shown << text;
        owners.push_back(owner);
        return 1;
    });
    // The lengths lie around the limit: 239 and 240 characters pass whole, while 241 loses its
    // last one.
    for (int length : {0, 1, 239, 240, 241, 300, 100000}) {
        // The letter depends on the length, for example 240 % 26 = 6 gives 'g' and 241 gives 'h'.
        // Neighbouring texts therefore differ, and a box left from the previous length cannot
        // satisfy the comparison.
        const QString text(length, QChar(u'a' + length % 26));
        EXPECT_EQ(1, Settings_ShowMessageBox(text, "caption", 0x30));
        EXPECT_EQ(text.left(240), shown.last()) << length;
    }
    // No window has been activated up to here, so the box has no owner; once one is active, it
    // becomes the owner.
    EXPECT_EQ(nullptr, owners.back());
    QWidget window;
    Activate(&window);
    ConfirmByResource(131, 131, 0x121);
    EXPECT_EQ(Resources_String(131), shown.last());
    EXPECT_EQ(&window, owners.back());
}

// The word is built from bits: 1 for a restart page, 2 for the helper, 4 for the first display
// flag alone and 8 whenever the second is set. Pages 1 and 5 add nothing, and two restart pages
// still give 1. The last row has everything set and yields 1 + 2 + 8 = 11, since 8 takes the place
// of 4.
TEST_F(SettingsSheetTest, FlagsWordTable)
{
    struct Case {
        std::vector<int> restartPages;
        bool helper, display1, display2;
        int expected;
    } cases[] = {
        {{}, false, false, false, 0},  {{0}, false, false, false, 1}, {{1}, false, false, false, 0},
        {{5}, false, false, false, 0}, {{2, 7}, false, false, false, 1}, {{}, true, false, false, 2},
        {{}, false, true, false, 4},   {{}, false, true, true, 8},    {{}, false, false, true, 8},
        {{4}, true, true, true, 11},
    };
    for (const Case &c : cases) {
        SheetFlags f;
        for (int p : c.restartPages)
            f.restart[p] = true;
        f.helperFlag = c.helper;
        f.displayChanged1 = c.display1;
        f.displayChanged2 = c.display2;
        EXPECT_EQ(c.expected, Settings_FlagsWord(f));
    }
}

// What a running browser receives after the sheet ends.
TEST_F(SettingsSheetTest, BrowserGetsTheFlagsWord)
{
    FakeBrowser browser(browserPath_);
    ASSERT_TRUE(browser.opened);
    struct Case {
        const char *what;
        int restartPage;   // -1: none
        bool display;
        bool ok;
        std::vector<int64_t> received;   // UM_PREFERENCES_CHANGED first parameters
    } cases[] = {
        {"ok without changes", -1, false, true, {0}},
        {"restart flag", 3, false, true, {1}},
        {"view page has no restart flag", 1, false, true, {0}},
        {"display change", -1, true, true, {8}},
        {"cancel", 3, true, false, {}},
    };
    // Messages before this index belong to earlier cases; it moves to the end of the list after
    // each run.
    size_t seen = 0;
    for (const Case &c : cases) {
        Run([&](CBrowserSettingSheet &sheet) {
            if (c.restartPage >= 0)
                sheet.OptionPage(c.restartPage)->m_restart = 1;
            // With both display flags set the browser gets 8, not 4 + 8, in line with
            // FlagsWordTable.
            if (c.display)
                CBrowserSettingApp::Instance()->m_displayChanged1 = CBrowserSettingApp::Instance()->m_displayChanged2 = 1;
            if (c.ok)
                sheet.OnOK();
            else
                sheet.OnCancel();
            return c.ok ? (int)KIT_IDOK : (int)KIT_IDCANCEL;
        });
        std::vector<ChannelMessage> messages = browser.Messages();
        std::vector<int64_t> flags;
        for (size_t i = seen; i < messages.size(); i++) {
            // The only other message allowed is the one that brings the browser forward, which
            // accounts for the two messages per OK in ModalRunEndsThroughThePage.
            if (messages[i].number == UM_PREFERENCES_CHANGED) {
                flags.push_back(messages[i].first);
                EXPECT_EQ(0, messages[i].second);
            } else {
                EXPECT_EQ(SETTINGS_CHANNEL_FOREGROUND, messages[i].number) << c.what;
            }
        }
        seen = messages.size();
        // Whole lists are compared, so a word sent twice fails just as a missing one does; for
        // Cancel the list must be empty although both kinds of flag were set.
        EXPECT_EQ(c.received, flags) << c.what;
    }
}

// The restart flag is set so that there is something to tell a browser, and the save must still go
// through when none is found. 321 differs from the default of 100, so the stored value can only
// come from this run.
TEST_F(SettingsSheetTest, WithoutABrowserOkStillSaves)
{
    EXPECT_FALSE(FindRunningBrowser());
    Run([](CBrowserSettingSheet &sheet) {
        CBrowserSettingApp::Instance()->m_pref.VisitEntries = 321;
        sheet.OptionPage(0)->m_restart = 1;
        sheet.OnOK();
        return (int)KIT_IDOK;
    });
    EXPECT_TRUE(SectionValues("BrowserPref").contains("\nVisitEntries=4:321\n"));
}

// The General page at 240 x 320 against the reviewed picture
// (tests/data/settings/sheet_general_240x320.png), compared by
// ImageMagick. QV_WRITE_REFERENCE=1 writes the picture instead.
TEST_F(SettingsSheetTest, GeneralPagePicture)
{
    const QString reference =
        QString::fromStdString(TestPaths_Data()) + "/settings/sheet_general_240x320.png";
    const QString taken = home_.path() + "/sheet.png";
    Run([&](CBrowserSettingSheet &sheet) {
        // The size is fixed because the comparison needs both pictures to have the same
        // dimensions.
        sheet.setFixedSize(240, 320);
        sheet.show();
        EXPECT_TRUE(RunUntil([&] { return sheet.isVisible() && sheet.size() == QSize(240, 320); }));
        EXPECT_TRUE(sheet.grab().save(taken));
        sheet.OnCancel();
        return (int)KIT_IDCANCEL;
    });
    if (qEnvironmentVariableIntValue("QV_WRITE_REFERENCE")) {
        QDir().mkpath(QFileInfo(reference).absolutePath());
        // QFile::copy does not overwrite an existing file, so the old reference has to go first.
        // The comparison below then runs against the fresh copy.
        QFile::remove(reference);
        ASSERT_TRUE(QFile::copy(taken, reference));
    }
    QProcess compare;
    compare.start("compare", {"-metric", "AE", taken, reference, home_.path() + "/diff.png"});
    ASSERT_TRUE(compare.waitForFinished(-1));
    // The AE metric counts differing pixels, and compare ends with 0 only when the pictures match.
    // The streamed text is evaluated only on failure, so on success the error output is still
    // unread for the next line.
    EXPECT_EQ(0, compare.exitCode()) << compare.readAllStandardError().toStdString();
    // The count is the first word of the output; anything after it, such as a normalised value in
    // brackets, is cut off.
    EXPECT_EQ("0", QString::fromUtf8(compare.readAllStandardError()).trimmed().section(' ', 0, 0).toStdString());
}

}  // namespace
