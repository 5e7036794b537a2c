// settings_view_test.cpp: the View and page-contents pages driven through
// the real sheet on the offscreen platform; the store read back by Python's
// sqlite3 and the flags word as a fake browser receives it.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

#include "port/profile.h"
#include "resources/dialogs.h"
#include "settings/option_view.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Drives one page at a time: a test writes values to the store, opens the page by its menu
// command, works the controls by their ids and reads the store back after the run.
class SettingsViewTest : public SettingsTest {
protected:
    void TearDown() override
    {
        // The default locale belongs to the whole process, and ContentsPageTable changes it;
        // without this reset later tests would run under the language of its last row.
        QLocale::setDefault(QLocale::c());
        SettingsTest::TearDown();
    }
    // Runs the sheet on page `index`; `drive` returns whether to end with OK.
    void Run(int index, std::function<bool(CBrowserSettingSheet &, CBrowserOptionPage &)> drive)
    {
        CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
            EXPECT_TRUE(sheet.OnInitDialog());
            // The page is reached by its menu command, as a user would reach it. Index 1 is the
            // View page and 2 the page-contents page.
            sheet.OnCommand(MENU_PAGE_FIRST + index);
            EXPECT_EQ(index, sheet.CurrentPage());
            const bool ok = drive(sheet, *sheet.OptionPage(index));
            // The sheet has to be ended here, and the returned code must agree with the way it
            // ended, because no modal loop does either.
            ok ? sheet.OnOK() : sheet.OnCancel();
            return ok ? (int)KIT_IDOK : (int)KIT_IDCANCEL;
        }));
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
    }
    // Writes only the named values. Others keep what an earlier case saved, so a row has to name
    // every stored value its result depends on.
    static void Store(const std::map<QString, int> &values)
    {
        for (const auto &[name, value] : values)
            ASSERT_TRUE(WriteProfileInt("BrowserPref", name, value));
    }
    // Whether the store holds each value.
    static void ExpectStored(const std::map<QString, int> &values, const char *what)
    {
        // The added line break lets the first value of the section match the same pattern as the
        // rest, and keeps a name from matching the tail of a longer one.
        const QString stored = "\n" + SectionValues("BrowserPref");
        for (const auto &[name, value] : values)
            EXPECT_TRUE(stored.contains(QString("\n%1=4:%2\n").arg(name).arg(value)) ||
                        stored.contains(QString("\n%1=4:%2\n").arg(name).arg((uint32_t)value)))
                << what << ": " << name.toStdString() << " " << value << "\n" << stored.toStdString();
    }
};

// Most rows open the page and press OK untouched, which shows how a stored value that is not in a
// list is rounded to an entry and saved as that entry. Zoom 110 opens on index 1 and is saved as
// 100. For text sizes the offset counts: 120 opens on index 1 and is saved as 130, but with offset
// 10 it opens on index 2 and is saved as 110, which is that entry's 100 plus 10.
TEST_F(SettingsViewTest, ViewPageTable)
{
    struct Case {
        const char *what;
        std::map<QString, int> stored;
        std::map<int, int> shown;    // list -> index on opening
        std::map<int, int> chosen;   // list -> index chosen
        std::map<QString, int> after;
    } cases[] = {
        {"zoom 110", {{"fZoomPercentage", 110}}, {{1309, 1}}, {}, {{"fZoomPercentage", 100}}},
        {"zoom 25", {{"fZoomPercentage", 25}}, {{1309, 4}}, {}, {{"fZoomPercentage", 25}}},
        {"zoom chosen", {{"fZoomPercentage", 100}}, {}, {{1309, 0}}, {{"fZoomPercentage", 125}}},
        {"text 120", {{"FontSize", 120}, {"FontSizeOffset", 0}}, {{1330, 1}}, {}, {{"FontSize", 130}}},
        {"text 120 offset 10", {{"FontSize", 120}, {"FontSizeOffset", 10}}, {{1330, 2}}, {}, {{"FontSize", 110}}},
        {"text -5", {{"FontSize", -5}, {"FontSizeOffset", 0}}, {{1330, 2}}, {}, {{"FontSize", 100}}},
        {"text chosen", {{"FontSize", 100}, {"FontSizeOffset", 0}}, {}, {{1330, 4}}, {{"FontSize", 59}}},
        {"virtual 480x640", {{"fVirtualSizeWidth", 480}, {"fVirtualSizeHeight", 640}}, {{1310, 0}}, {},
         {{"fVirtualSizeWidth", -1}, {"fVirtualSizeHeight", -1}}},
        {"virtual 800x800", {{"fVirtualSizeWidth", 800}, {"fVirtualSizeHeight", 800}}, {{1310, 2}}, {},
         {{"fVirtualSizeWidth", 800}, {"fVirtualSizeHeight", 800}}},
        {"virtual chosen", {}, {}, {{1310, 4}}, {{"fVirtualSizeWidth", 1024}, {"fVirtualSizeHeight", 1024}}},
        {"bands", {{"TableLayout", 2}, {"FitIntoPane", 0}}, {{1324, 2}}, {}, {{"TableLayout", 2}, {"FitIntoPane", 1}}},
        {"fit", {{"TableLayout", 0}, {"FitIntoPane", 3}}, {{1324, 1}}, {}, {{"TableLayout", 0}, {"FitIntoPane", 1}}},
        {"layout 5", {{"TableLayout", 5}, {"FitIntoPane", 1}}, {{1324, 0}}, {}, {{"TableLayout", 0}, {"FitIntoPane", 0}}},
        {"mode 2 is the fourth string", {{"BrowsingMode", 2}}, {{1325, 2}}, {}, {{"BrowsingMode", 2}}},
        {"mode chosen", {{"BrowsingMode", 0}}, {}, {{1325, 3}}, {{"BrowsingMode", 3}}},
        // Nothing selected keeps the stored mode.
        {"mode 7", {{"BrowsingMode", 7}}, {{1325, -1}}, {}, {{"BrowsingMode", 7}}},
        {"language set", {{"SavedArchLangset", 3}}, {{2016, 3}}, {{2016, 15}}, {{"SavedArchLangset", 15}}},
    };
    for (const Case &c : cases) {
        Store(c.stored);
        Run(1, [&](CBrowserSettingSheet &, CBrowserOptionPage &page) {
            // The opening selection is checked before anything is chosen, so it reflects the
            // stored values alone.
            for (const auto &[id, index] : c.shown) {
                auto *list = Kit_ItemAs<QComboBox>(&page, id);
                EXPECT_TRUE(list) << id;
                if (list)
                    EXPECT_EQ(index, list->currentIndex()) << c.what;
            }
            // Changes are made on the list itself; nothing reaches the store until the sheet ends
            // with OK.
            for (const auto &[id, index] : c.chosen)
                Kit_ItemAs<QComboBox>(&page, id)->setCurrentIndex(index);
            return true;
        });
        ExpectStored(c.after, c.what);
    }
}

// List positions carry meaning, because the page saves by index; a string in the wrong place would
// make the user choose a different value from the one shown.
TEST_F(SettingsViewTest, ViewListsHoldTheirStrings)
{
    Run(1, [&](CBrowserSettingSheet &, CBrowserOptionPage &page) {
        // The last two strings of list 1325 are not in id order: 45312 stands at position 2, which
        // is the entry for BrowsingMode 2 in ViewPageTable.
        struct Case {
            int id;
            std::vector<int> strings;
        } cases[] = {{1325, {45309, 45310, 45312, 45311}},
                     {1324, {45306, 45307, 45308}},
                     {1309, {45355, 45250, 45251, 45252, 45253}},
                     {1330, {45271, 45272, 45273, 45274, 45275}}};
        for (const Case &c : cases) {
            auto *list = Kit_ItemAs<QComboBox>(&page, c.id);
            EXPECT_EQ((int)c.strings.size(), list->count()) << c.id;
            // The loop stops at the shorter of the two lengths, so a wrong count is reported above
            // without reading past the end of the expected strings.
            for (int i = 0; i < list->count() && i < (int)c.strings.size(); i++)
                EXPECT_EQ(Resources_String(c.strings[i]), list->itemText(i)) << c.id;
        }
        auto *sizes = Kit_ItemAs<QComboBox>(&page, 1310);
        EXPECT_EQ(Resources_String(45434), sizes->itemText(0));
        // The first entry comes from a string resource, while this one is plain width x height
        // text.
        EXPECT_EQ("800x1024", sizes->itemText(3));
        auto *sets = Kit_ItemAs<QComboBox>(&page, 2016);
        EXPECT_EQ(16, sets->count());
        for (int i = 0; i < sets->count(); i++)
            EXPECT_FALSE(sets->itemText(i).isEmpty()) << i;
        return false;
    });
}

// Opening with bands sets FitIntoPane in the record at once; Cancel
// leaves the store as it was.
TEST_F(SettingsViewTest, BandsFitThePaneAtOnceButCancelSavesNothing)
{
    Store({{"TableLayout", 2}, {"FitIntoPane", 0}});
    const QString before = StoreRows();
    Run(1, [&](CBrowserSettingSheet &, CBrowserOptionPage &) {
        // The record is read while the sheet is still open, before OK or Cancel, so the change
        // from 0 to 1 can only come from opening the page.
        EXPECT_EQ(1, CBrowserSettingApp::Instance()->m_pref.FitIntoPane);
        return false;
    });
    EXPECT_EQ(before, StoreRows());
}

// Each row checks the saved values, the flags word and the style path together. Changes to what a
// page displays give 8, and changes to the user style sheet give 1. Kinsoku set to 1 under a
// language other than Japanese is saved as 0 without a click, and this alone counts as a display
// change.
TEST_F(SettingsViewTest, ContentsPageTable)
{
    FakeBrowser browser(browserPath_);
    ASSERT_TRUE(browser.opened);
    struct Case {
        const char *what;
        QLocale::Language language;
        std::map<QString, int> stored;
        std::vector<int> clicked;
        QString typedPath;   // into 1897 when not empty
        std::map<QString, int> after;
        int flags;
        QString defaultPath;
    } cases[] = {
        {"no change", QLocale::English, {}, {}, {}, {}, 0, ""},
        {"kinsoku outside Japanese", QLocale::German, {{"Kinsoku", 1}}, {}, {}, {{"Kinsoku", 0}}, 8, ""},
        {"kinsoku kept in Japanese", QLocale::Japanese, {{"Kinsoku", 1}}, {}, {}, {{"Kinsoku", 1}}, 0, ""},
        {"kinsoku off in Japanese", QLocale::Japanese, {{"Kinsoku", 1}}, {1144}, {}, {{"Kinsoku", 0}}, 8, ""},
        {"images off", QLocale::English, {}, {1087}, {}, {{"DisplayImage", 0}, {"AnimateImage", 0}}, 8, ""},
        {"scripts off", QLocale::English, {}, {1105}, {}, {{"ScriptInhibitExecute", 1}}, 8, ""},
        {"scripts on", QLocale::English, {{"ScriptInhibitExecute", 1}}, {1105}, {}, {{"ScriptInhibitExecute", 0}}, 8, ""},
        {"css off",
         QLocale::English,
         {},
         {1126},
         {},
         {{"UseCSS", 0}, {"CSSInhibitImport", 1}, {"CSSInhibitLink", 1}, {"CSSInhibitStyleAttr", 1}, {"CSSInhibitStyleTag", 1}},
         8,
         ""},
        {"tables and wrap", QLocale::English, {}, {1132, 1138}, {}, {{"DisplayTable", 0}, {"WordWrap", 0}}, 8, ""},
        {"user style", QLocale::English, {}, {1456}, "/sheets/mine.css", {{"UseCSSUserStyle", 1}}, 1, "/sheets/mine.css"},
        {"user style path only", QLocale::English, {{"UseCSSUserStyle", 1}}, {}, "/sheets/b.css", {{"UseCSSUserStyle", 1}}, 1,
         "/sheets/b.css"},
        {"user style off", QLocale::English, {{"UseCSSUserStyle", 1}}, {1456}, {}, {{"UseCSSUserStyle", 0}}, 1, ""},
    };
    for (const Case &c : cases) {
        // Rows that type a path start from a different one, so the typed text is a real change. In
        // "user style path only" the box stays on, and going from a.css to b.css is enough for a
        // flags word of 1.
        ASSERT_TRUE(WriteProfileString("BrowserPref", "CSSUserStylePath", c.typedPath.isEmpty() ? "" : "/sheets/a.css"));
        // Every row starts from these values, as the previous row has saved its own changes. The
        // row's own values must be written afterwards so that they win.
        Store({{"Kinsoku", 0}, {"DisplayImage", 1}, {"AnimateImage", 1}, {"ScriptInhibitExecute", 0}, {"UseCSS", 1},
               {"DisplayTable", 1}, {"WordWrap", 1}, {"UseCSSUserStyle", 0}});
        Store(c.stored);
        // The language must be in place before the sheet opens, because the outcome for Kinsoku
        // depends on it.
        QLocale::setDefault(QLocale(c.language));
        const size_t seen = browser.Messages().size();
        Run(2, [&](CBrowserSettingSheet &, CBrowserOptionPage &page) {
            // A click toggles, so the result depends on the stored state: box 1105 turns
            // ScriptInhibitExecute from 0 to 1 in one row and from 1 to 0 in the next.
            for (int id : c.clicked)
                Kit_ItemAs<QCheckBox>(&page, id)->click();
            if (!c.typedPath.isEmpty())
                Kit_ItemAs<QLineEdit>(&page, 1897)->setText(c.typedPath);
            return true;
        });
        ExpectStored(c.after, c.what);
        std::vector<ChannelMessage> got = browser.Messages();
        // No row expects -1, so a run that sends no word fails even where 0 is expected.
        int64_t flags = -1;
        for (size_t i = seen; i < got.size(); i++)
            if (got[i].number == UM_PREFERENCES_CHANGED)
                flags = got[i].first;
        EXPECT_EQ(c.flags, flags) << c.what;
        // An empty path is stored as no value.
        EXPECT_EQ(c.defaultPath.isEmpty() ? std::string() : QString("CSSDefaultPath=1:%1").arg(c.defaultPath).toStdString(),
                  SectionValues("BrowserPref").split('\n').filter(QRegularExpression("^CSSDefaultPath=")).value(0).toStdString())
            << c.what;
    }
}

// Images off clears and disables animations; on again shows the record's
// value, not the state before.
TEST_F(SettingsViewTest, AnimationsFollowImages)
{
    for (int animate : {0, 1}) {
        Store({{"DisplayImage", 1}, {"AnimateImage", animate}});
        Run(2, [&](CBrowserSettingSheet &, CBrowserOptionPage &page) {
            auto *images = Kit_ItemAs<QCheckBox>(&page, 1087);
            auto *anim = Kit_ItemAs<QCheckBox>(&page, 1093);
            EXPECT_EQ(animate == 1, anim->isChecked());
            // This click moves the box away from the record, so the two possible sources differ.
            // With 1 stored the box is cleared here, yet it must come back checked once images are
            // on again; with 0 stored it is the other way round.
            anim->click();
            images->click();
            EXPECT_FALSE(anim->isChecked());
            EXPECT_FALSE(anim->isEnabled());
            images->click();
            EXPECT_TRUE(anim->isEnabled());
            EXPECT_EQ(animate == 1, anim->isChecked()) << animate;
            // Ending with Cancel keeps the clicks out of the store.
            return false;
        });
    }
    // With images off at opening, the animation box is clear and disabled although AnimateImage is
    // stored as 1.
    Store({{"DisplayImage", 0}, {"AnimateImage", 1}});
    Run(2, [&](CBrowserSettingSheet &, CBrowserOptionPage &page) {
        EXPECT_FALSE(Kit_ItemAs<QCheckBox>(&page, 1093)->isChecked());
        EXPECT_FALSE(Kit_ItemAs<QCheckBox>(&page, 1093)->isEnabled());
        EXPECT_FALSE(Kit_ItemAs<QLineEdit>(&page, 1897)->isEnabled());
        EXPECT_FALSE(Kit_Item(&page, 1894)->isEnabled());
        // Box 1456 controls both the path edit 1897 and item 1894: they are disabled until it is
        // switched on, and the effect is immediate.
        Kit_ItemAs<QCheckBox>(&page, 1456)->click();
        EXPECT_TRUE(Kit_ItemAs<QLineEdit>(&page, 1897)->isEnabled());
        EXPECT_TRUE(Kit_Item(&page, 1894)->isEnabled());
        return false;
    });
}

}  // namespace
