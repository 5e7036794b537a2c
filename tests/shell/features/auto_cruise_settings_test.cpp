// auto_cruise_settings_test.cpp: the auto-cruise sheets through their
// controls (offscreen): OK writes the list file (read with
// tests/tools/adm_read.py) and the schedule's ten values (read with
// Python's sqlite3); the reserve and folder rules; URLs the entry page
// takes and refuses; sorting by a column; the schedule without a day; the
// replace question; deleting the kept pages.
#include "shell/features/auto_cruise_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "port/profile.h"
#include "port/registry.h"
#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/host/input_panel.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// Runs the auto-cruise sheets without a person: script() swaps the function that runs a sheet, so
// that a test's steps work the real controls while the sheet's own loop is running. Message boxes
// go to a recorder in the fixture, which answers them from a queue. The results are then read from
// the manager's entries, the list file and the registry, the last two through Python and not
// through the code under test. A script has to be in place before the call that opens the sheet,
// and it ends by closing the sheet, since that call waits for it.
std::string quoted(const QString &s) { return "'" + s.toStdString() + "'"; }

class AutoCruiseSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        manager_ = std::make_unique<CAutoCruiseManager>(home_.filePath("list/re3am.adm"));
        manager_->storageFolder = home_.filePath("psv");
        // A box is kept as text, caption and style joined by bars, so one string comparison covers
        // all three. With no answer queued it is answered OK, and tests without a choice to make
        // can leave answers_ alone.
        AutoCruise_SetMessageBox([this](const QString &text, const QString &caption, int style) {
            boxes_.push_back(text + "|" + caption + "|" + QString::number(style));
            return answers_.empty() ? AC_IDOK : take_answer();
        });
        saved_run_ = AutoCruise_RunSheet;
    }
    void TearDown() override
    {
        // The hooks go first, as they refer to this fixture and to local variables of its test.
        // The manager goes while home_ still exists, because it saves its list when it is
        // destroyed.
        AutoCruise_RunSheet = saved_run_;
        AutoCruise_SetMessageBox(nullptr);
        manager_->Entries().clear();
        manager_.reset();
        Profile_SetRegistryKey(QString(), QString());
        Registry_Close();
    }
    // Takes the oldest answer, so {AC_IDCANCEL, AC_IDOK} cancels the first box and accepts the
    // second. The queue must not be empty; the recorder in SetUp checks that before it calls.
    int take_answer()
    {
        int a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }
    // Sheets run with `steps` once their loop runs.
    void script(std::function<void(CBrowserPropertySheet *)> steps)
    {
        // The zero timer waits for an event loop, here the one inside DoModal, so the steps find
        // the sheet running. With the sheet as its context the call is dropped if the sheet dies
        // first. The steps are copied, but what they capture by reference must live until DoModal
        // returns.
        AutoCruise_RunSheet = [steps](CBrowserPropertySheet *sheet) {
            QTimer::singleShot(0, sheet, [steps, sheet] { steps(sheet); });
            return sheet->DoModal();
        };
    }
    // Key events and not setText, so the edit handles the text as typed input. Selecting
    // everything makes the first key replace the old text; an empty text would send no key and
    // leave it. A missing control fails the test but returns from this helper alone, and the
    // script goes on.
    static void type(QWidget *page, int id, const QString &text)
    {
        auto *edit = Kit_ItemAs<QLineEdit>(page, id);
        ASSERT_TRUE(edit) << id;
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // QAbstractButton covers check boxes and push buttons alike. On a check box this toggles, so a
    // test relies on the state the page starts with, and a disabled button ignores the click.
    static void click(QWidget *page, int id)
    {
        auto *box = Kit_ItemAs<QAbstractButton>(page, id);
        ASSERT_TRUE(box) << id;
        box->click();
    }
    // Pages count from 0 in the sheet's order: in the settings sheet 1 is the file page, 2 the
    // filters, 3 the links and 4 the schedule.
    static void show_page(MSmartSheet *sheet, int index) { sheet->OnCommand(MENU_PAGE_FIRST + index); }

    // A separate reader, so that a mistake shared by the program's own writer and reader cannot
    // hide. Output that is no JSON gives an empty object, whose fields read as 0 or empty.
    QJsonObject list_file()
    {
        int status = -1;
        std::string out = CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/adm_read.py read " +
                                            quoted(manager_->ListPath()),
                                        &status);
        EXPECT_EQ(0, status) << out;
        return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    }
    std::string schedule_values()
    {
        // Closed first, so that the other process opens a database this one no longer holds. Names
        // are lower-cased, and data stored as bytes is read as a little-endian number: 1e 00 00 00
        // prints as 30. An absent value prints as None.
        Registry_Close();
        return CommandOutput(
            "/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
            "v=dict((n.lower(),d if isinstance(d,int) else int.from_bytes(d,'little')) for n,d in c.execute("
            "'select v.name, v.data from key_values v join keys k on v.key=k.id where k.name=?', ('Autocruise',))); "
            "print(' '.join(n+'='+str(v.get(n)) for n in 'isset hour minute dow0 dow1 dow2 dow3 dow4 dow5 dow6'.split()))\" " +
            quoted(Registry_Path()));
    }

    QTemporaryDir home_;
    std::unique_ptr<CAutoCruiseManager> manager_;
    std::vector<QString> boxes_;
    std::vector<int> answers_;
    std::function<int(CBrowserPropertySheet *)> saved_run_;
};

TEST_F(AutoCruiseSettings, OkWritesTheListAndTheSchedule)
{
    // The fifth argument is the included mark: a starts without it, b with it. Ticking row 0 has
    // to set a and leave b alone, so both read 1 in the file.
    manager_->AddOrUpdateEntry("a", "http://a.test/", 1, 0, 0, 0);
    manager_->AddOrUpdateEntry("b", "http://b.test/", 2, 0, 1, 0);
    script([&](CBrowserPropertySheet *s) {
        auto *sheet = static_cast<CAutoCruiseSettingsSheet *>(s);
        // List: tick the first row.
        sheet->list.List()->SetChecked(0, true);
        show_page(sheet, 1);
        // The colon is dropped, so my:pages becomes mypages, and the 5000 typed next is brought
        // down to 2048. Both corrections happen without a message, as the empty boxes_ at the end
        // confirms.
        type(&sheet->file, IDC_AC_FOLDER, home_.filePath("my:pages"));
        type(&sheet->file, IDC_AC_RESERVE, "5000");
        show_page(sheet, 2);
        click(&sheet->filter, IDC_AC_FILTER_1);
        show_page(sheet, 3);
        type(&sheet->link, IDC_AC_DEPTH, "3");
        click(&sheet->link, IDC_AC_LINK_16);
        show_page(sheet, 4);
        click(&sheet->schedulePage, IDC_AC_SCHEDULE_ON);
        // The position in the list is the hour itself, while minutes go in steps of five: position
        // 6 is stored as 30. The days ticked below are the first and the last of the seven, so a
        // shift by one would show.
        Kit_ItemAs<QComboBox>(&sheet->schedulePage, IDC_AC_HOUR)->setCurrentIndex(7);
        Kit_ItemAs<QComboBox>(&sheet->schedulePage, IDC_AC_MINUTE)->setCurrentIndex(6);
        click(&sheet->schedulePage, IDC_AC_DAY_FIRST + 0);
        click(&sheet->schedulePage, IDC_AC_DAY_FIRST + 6);
        sheet->OnCommand(KIT_IDOK);
    });
    AutoCruise_ShowSettings(manager_.get());
    // The manager is still alive here, so the file comes from closing the sheet with OK and not
    // from the manager's save at its end.
    QJsonObject file = list_file();
    EXPECT_EQ(home_.filePath("mypages"), file["storageFolder"].toString());
    EXPECT_TRUE(QFileInfo(home_.filePath("mypages")).isDir());
    EXPECT_EQ(2048, file["reserveKB"].toInt());
    EXPECT_EQ(3, file["defaultDepth"].toInt());
    EXPECT_EQ(1 | 16, file["defaultFlags"].toInt());
    QJsonArray entries = file["entries"].toArray();
    ASSERT_EQ(2, entries.size());
    EXPECT_EQ(1, entries[0].toObject()["included"].toInt());
    EXPECT_EQ(1, entries[1].toObject()["included"].toInt());
    EXPECT_EQ("isset=1 hour=7 minute=30 dow0=1 dow1=0 dow2=0 dow3=0 dow4=0 dow5=0 dow6=1\n", schedule_values());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(AutoCruiseSettings, ReserveFolderAndUrlRules)
{
    // Anything below 1 becomes 512 and not the nearest allowed number: 0 and -5 give 512, while 1
    // stays 1. Larger numbers stop at 2048.
    struct Reserve {
        int in, out;
    } reserves[] = {{0, 512}, {-5, 512}, {1, 1}, {1000, 1000}, {2048, 2048}, {5000, 2048}};
    for (const Reserve &r : reserves)
        EXPECT_EQ(r.out, AutoCruise_ClampReserve(r.in)) << r.in;
    // Forbidden characters are removed, not replaced. In the third row nothing is left between the
    // slashes, and the doubled slash of /a//b folds to /a/b. A slash at the end goes too, and an
    // empty text becomes the root.
    struct Folder {
        const char *in, *out;
    } folders[] = {{"/a/my:pages", "/a/mypages"}, {"/a//b/", "/a/b"}, {"/a/<*?>|\"\\/b", "/a/b"}, {"", "/"}};
    for (const Folder &f : folders)
        EXPECT_EQ(QString(f.out), AutoCruise_CleanFolder(f.in)) << f.in;
    struct Url {
        const char *in;
        bool valid;
        const char *trimmed;
    } urls[] = {{" http://x ", true, "http://x"}, {"\thttps://x/\t", true, "https://x/"}, {"HTTP://x", false, ""},
                {"ftp://x", false, ""}, {"", false, ""}, {"   ", false, ""}, {"http:/x", false, ""}};
    for (const Url &u : urls) {
        QString trimmed;
        EXPECT_EQ(u.valid, AutoCruise_UrlValid(u.in, &trimmed)) << u.in;
        if (u.valid)
            EXPECT_EQ(QString(u.trimmed), trimmed);
    }
}

TEST_F(AutoCruiseSettings, EntrySheetTakesAndRefusesUrls)
{
    struct Case {
        const char *typed;
        bool added;
        const char *stored;
    } cases[] = {{" http://x ", true, "http://x"}, {"HTTP://x", false, ""}, {"ftp://x", false, ""}};
    for (const Case &c : cases) {
        boxes_.clear();
        manager_->Entries().clear();
        bool stayed_open = false;
        script([&](CBrowserPropertySheet *s) {
            auto *sheet = static_cast<CAutoCruiseEntrySheet *>(s);
            type(&sheet->entry, IDC_AC_URL, c.typed);
            // The visibility right after OK tells whether the sheet took the address. A refusal
            // leaves it open, and Cancel then has to close it, or AddAutoCruiseEntry would not
            // return.
            sheet->OnCommand(KIT_IDOK);
            stayed_open = sheet->isVisible();
            if (stayed_open)
                sheet->OnCommand(KIT_IDCANCEL);
        });
        int r = AddAutoCruiseEntry(manager_.get(), "Title", "");
        EXPECT_EQ(c.added ? 1 : 0, r) << c.typed;
        EXPECT_EQ(!c.added, stayed_open) << c.typed;
        if (c.added) {
            ASSERT_EQ(1u, manager_->Entries().size());
            EXPECT_EQ(QString(c.stored), manager_->Entries().front().url);
            EXPECT_TRUE(boxes_.empty());
        } else {
            EXPECT_TRUE(manager_->Entries().empty());
            std::vector<QString> want = {Resources_String(IDS_AC_BAD_URL) + "|" + Resources_String(45340) + "|16"};
            EXPECT_EQ(want, boxes_) << c.typed;
        }
    }
}

TEST_F(AutoCruiseSettings, ReplacingAnEntryAsksAndUpdatesTheOneWithTheSheetsUrl)
{
    // The page's address is in the list; the person answers the question
    // after typing a title and (maybe) another address.
    struct Case {
        int answer;
        const char *typed;   // the URL edit's text, null: left as shown
        int result;
        std::vector<std::string> list;
    } cases[] = {
        {AC_IDCANCEL, "http://b.test/", 0, {"old http://a.test/", "other http://c.test/"}},
        {AC_IDOK, nullptr, 1, {"new http://a.test/", "other http://c.test/"}},
        {AC_IDOK, "http://c.test/", 1, {"old http://a.test/", "new http://c.test/"}},
        {AC_IDOK, "http://b.test/", 1, {"old http://a.test/", "other http://c.test/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "as shown");
        manager_->Entries().clear();
        manager_->AddOrUpdateEntry("old", "http://a.test/", 1, 0, 1, 0);
        manager_->AddOrUpdateEntry("other", "http://c.test/", 1, 0, 1, 0);
        boxes_.clear();
        answers_ = {c.answer};
        QString shown;
        script([&](CBrowserPropertySheet *s) {
            auto *sheet = static_cast<CAutoCruiseEntrySheet *>(s);
            shown = Kit_ItemAs<QLineEdit>(&sheet->entry, IDC_AC_URL)->text();
            type(&sheet->entry, IDC_AC_TITLE, "new");
            if (c.typed)
                type(&sheet->entry, IDC_AC_URL, c.typed);
            sheet->OnCommand(KIT_IDOK);
        });
        // The address passed in is shown (and matched) in its display form.
        AutoCruise_DisplayUrl = [](const QString &url) { return url == "http://xn--a.test/" ? QString("http://a.test/") : url; };
        int r = AddAutoCruiseEntry(manager_.get(), "old", "http://xn--a.test/");
        // The hook is global, so it goes back to handing addresses through before the assertions,
        // which may leave the test early.
        AutoCruise_DisplayUrl = [](const QString &url) { return url; };
        EXPECT_EQ("http://a.test/", shown.toStdString());
        ASSERT_EQ(1u, boxes_.size());
        EXPECT_TRUE(boxes_[0].startsWith(Resources_String(IDS_AC_REPLACE_QUESTION))) << boxes_[0].toStdString();
        std::vector<std::string> list;
        for (const CAutoCruiseEntry &e : manager_->Entries())
            list.push_back((e.title + " " + e.url).toStdString());
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.list, list);
        // The update replaces an entry and adds none, so the saved file must still have two.
        if (c.result)
            EXPECT_EQ(2, list_file()["entries"].toArray().size());
    }
}

TEST_F(AutoCruiseSettings, UrlColumnSortsUpThenDown)
{
    // The capital in C.test tells the kinds of sorting apart: without regard to case the addresses
    // run a, b, C, while by character code C would come first.
    manager_->AddOrUpdateEntry("b", "http://C.test/", 0, 0, 0, 0);
    manager_->AddOrUpdateEntry("c", "http://a.test/", 0, 0, 0, 0);
    manager_->AddOrUpdateEntry("a", "http://b.test/", 0, 0, 0, 0);
    std::vector<std::vector<std::string>> seen;
    script([&](CBrowserPropertySheet *s) {
        auto *sheet = static_cast<CAutoCruiseSettingsSheet *>(s);
        CAutoCruiseListCtrl *list = sheet->list.List();
        auto rows = [&] {
            std::vector<std::string> r;
            for (int i = 0; i < list->RowCount(); i++)
                r.push_back(list->Text(i, 0).toStdString());
            return r;
        };
        // Before a click the rows stand by title, whatever the order of adding. The first click
        // gives c, a, b, which is a.test, b.test, C.test, and the second turns that round.
        seen.push_back(rows());
        QHeaderView *header = list->header();
        for (int i = 0; i < 2; i++) {
            // The URL column lies right of the narrow screen: its header's click.
            Q_EMIT header->sectionClicked(1);
            seen.push_back(rows());
        }
        sheet->OnCommand(KIT_IDCANCEL);
    });
    AutoCruise_ShowSettings(manager_.get());
    std::vector<std::vector<std::string>> want = {{"a", "b", "c"}, {"c", "a", "b"}, {"b", "a", "c"}};
    EXPECT_EQ(want, seen);
}

TEST_F(AutoCruiseSettings, ScheduleWithoutADayWarnsAndCloses)
{
    script([&](CBrowserPropertySheet *s) {
        auto *sheet = static_cast<CAutoCruiseSettingsSheet *>(s);
        show_page(sheet, 4);
        // Switched on with no day ticked. The recorder answers the warning with OK and the sheet
        // closes; the values are written all the same, with isset=1 and zeros for the days.
        click(&sheet->schedulePage, IDC_AC_SCHEDULE_ON);
        sheet->OnCommand(KIT_IDOK);
    });
    AutoCruise_ShowSettings(manager_.get());
    std::vector<QString> want = {Resources_String(IDS_AC_NO_DAY) + "|" + Resources_String(IDS_AC_QUESTION_CAPTION) + "|16"};
    EXPECT_EQ(want, boxes_);
    EXPECT_EQ("isset=1 hour=0 minute=0 dow0=0 dow1=0 dow2=0 dow3=0 dow4=0 dow5=0 dow6=0\n", schedule_values());
}

// The input panel follows the focus of the text fields; the list page's
// Edit and Delete follow the selection.
uint32_t panel_flags = 0;
// Gets 1 when the panel is set to shown and 0 when hidden. It lies outside the fixture because the
// functions in the ops table capture nothing and cannot reach fixture members.
std::vector<int> panel_calls;

TEST_F(AutoCruiseSettings, PanelFollowsTheFieldsAndMenuTheSelection)
{
    // Static, because its address is handed to InputPanel_SetOps and must stay valid until the
    // table is withdrawn below. The setter keeps the flags for the getter to report, so the code
    // under test can tell whether the panel is showing.
    static const InputPanelOps ops = {[] { return true; },
                                      [](uint32_t *flags, int32_t *height) {
                                          *flags = panel_flags;
                                          *height = 80;
                                          return true;
                                      },
                                      [](uint32_t flags) {
                                          panel_flags = flags;
                                          panel_calls.push_back(flags & INPUT_PANEL_SHOWN ? 1 : 0);
                                      }};
    InputPanel_SetOps(&ops);
    InputPanel_SetAllowed(true);
    manager_->AddOrUpdateEntry("a", "http://a.test/", 0, 0, 0, 0);
    std::vector<bool> enabled;
    std::vector<int> seen_calls;
    script([&](CBrowserPropertySheet *s) {
        auto *sheet = static_cast<CAutoCruiseSettingsSheet *>(s);
        QMenu menu;
        std::vector<KitMenuRow> rows = sheet->list.MenuTable();
        int index = 0;
        ASSERT_TRUE(Kit_InsertMenuTable(&menu, rows.data(), (int)rows.size(), &index, 0, 0));
        auto state = [&] {
            sheet->list.OnPageMenuPopup(&menu);
            QMenu *popup = menu.actions().value(0)->menu();
            for (QAction *a : popup->actions())
                enabled.push_back(a->isEnabled());
        };
        state();
        CAutoCruiseListCtrl *list = sheet->list.List();
        list->setCurrentItem(list->topLevelItem(0));
        state();
        show_page(sheet, 1);
        // The page change may have touched the panel already. Hiding it and then dropping the
        // calls so far gives the focus events a known start.
        ShowInputPanel(0);
        panel_calls.clear();
        for (int id : {(int)IDC_AC_FOLDER, (int)IDC_AC_RESERVE, (int)IDC_AC_RESERVE}) {
            // The folder field gives 1 on focus in and 0 on focus out. The two rounds on the
            // reserve find the panel hidden and add nothing, so six events make two calls.
            QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
            QApplication::sendEvent(Kit_Item(&sheet->file, id), &in);
            QApplication::sendEvent(Kit_Item(&sheet->file, id), &out);
        }
        // Copied before Cancel, since closing the sheet may call the panel again.
        seen_calls = panel_calls;
        sheet->OnCommand(KIT_IDCANCEL);
    });
    AutoCruise_ShowSettings(manager_.get());
    panel_calls = seen_calls;
    InputPanel_SetOps(nullptr);
    InputPanel_SetAllowed(false);
    // Add always; Edit and Delete only with a row chosen.
    EXPECT_EQ((std::vector<bool>{true, false, false, true, true, true}), enabled);
    // The folder shows and hides it; the reserve only hides it (when shown).
    EXPECT_EQ((std::vector<int>{1, 0}), panel_calls);
}

// The list page's Edit and Delete, the folder chooser and the spin boxes.
TEST_F(AutoCruiseSettings, ListEditDeleteChooserAndSpins)
{
    manager_->AddOrUpdateEntry("a", "http://a.test/", 1, 0, 1, 0);
    manager_->AddOrUpdateEntry("b", "http://b.test/", 1, 0, 0, 0);
    std::vector<std::string> after;
    QString folder_text, reserve_text, depth_text;
    script([&](CBrowserPropertySheet *s) {
        auto *sheet = static_cast<CAutoCruiseSettingsSheet *>(s);
        CAutoCruiseListCtrl *list = sheet->list.List();
        // Edit the first row in the entry sheet it opens.
        AutoCruise_RunSheet = [](CBrowserPropertySheet *inner) {
            // Edit opens this sheet from inside the outer script, so it runs in a nested loop and
            // must close before OnPageCommand returns. Its link page is number 2, against 3 in the
            // settings sheet. The blanks typed round the address are cut before it is stored.
            QTimer::singleShot(0, inner, [inner] {
                auto *entry = static_cast<CAutoCruiseEntrySheet *>(inner);
                type(&entry->entry, IDC_AC_TITLE, "A2");
                type(&entry->entry, IDC_AC_URL, " https://a2.test/ ");
                entry->OnCommand(MENU_PAGE_FIRST + 2);
                type(&entry->link, IDC_AC_DEPTH, "4");
                entry->OnCommand(KIT_IDOK);
            });
            return inner->DoModal();
        };
        list->setCurrentItem(list->topLevelItem(0));
        EXPECT_TRUE(sheet->list.OnPageCommand(ID_AC_MENU_EDIT));
        // Delete the second row: Cancel keeps it, OK removes it.
        answers_ = {AC_IDCANCEL, AC_IDOK};
        for (int i = 0; i < 2; i++) {
            list->setCurrentItem(list->topLevelItem(1));
            click(&sheet->list, IDC_AC_DELETE);
        }
        // Taken while the settings sheet is open, and that sheet is cancelled later: editing and
        // deleting change the manager's entries at once, without waiting for OK.
        for (const CAutoCruiseEntry &e : manager_->Entries())
            after.push_back((e.title + " " + e.url + " " + QString::number(e.depth)).toStdString());
        show_page(sheet, 1);
        // Replaces the folder dialog and builds its result from its arguments: /chosen1 shows that
        // the root was / and that the starting folder ended in a slash.
        sheet->file.chooseFolder = [](const QString &initial, const QString &root) {
            return root + "chosen" + QString::number(initial.endsWith('/'));
        };
        click(&sheet->file, IDC_AC_CHOOSE_FOLDER);
        folder_text = Kit_ItemAs<QLineEdit>(&sheet->file, IDC_AC_FOLDER)->text();
        // One step of the spin box is worth 128 in the edit, so 5 gives 640.
        Kit_ItemAs<QSpinBox>(&sheet->file, IDC_AC_RESERVE_SPIN)->setValue(5);
        reserve_text = Kit_ItemAs<QLineEdit>(&sheet->file, IDC_AC_RESERVE)->text();
        show_page(sheet, 3);
        auto *depth = Kit_ItemAs<QSpinBox>(&sheet->link, IDC_AC_DEPTH_SPIN);
        depth->setValue(9);   // held to 0..5
        depth_text = Kit_ItemAs<QLineEdit>(&sheet->link, IDC_AC_DEPTH)->text();
        sheet->OnCommand(KIT_IDCANCEL);
    });
    AutoCruise_ShowSettings(manager_.get());
    EXPECT_EQ((std::vector<std::string>{"A2 https://a2.test/ 4"}), after);
    EXPECT_EQ(2u, boxes_.size());
    EXPECT_EQ("/chosen1", folder_text.toStdString());
    EXPECT_EQ("640", reserve_text.toStdString());
    EXPECT_EQ("5", depth_text.toStdString());
}

TEST_F(AutoCruiseSettings, DamagedListIsToldOnceWhenTheSheetOpens)
{
    // Fetched now because the manager is gone after the next line. It has to go before the damaged
    // bytes are written, or its closing save would replace them.
    QString path = manager_->ListPath();
    manager_.reset();   // (saves its own list first)
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray::fromHex("05000000fffeff0161"));   // five entries, the first cut short
    damaged.close();
    manager_ = std::make_unique<CAutoCruiseManager>(home_.filePath("list/re3am.adm"));
    script([](CBrowserPropertySheet *s) { s->OnCommand(KIT_IDCANCEL); });
    AutoCruise_ShowSettings(manager_.get());
    AutoCruise_ShowSettings(manager_.get());
    std::vector<QString> want = {Resources_String(45399).arg(manager_->ListPath() + ".damaged") + "|" +
                                 Resources_String(45340) + "|48"};
    EXPECT_EQ(want, boxes_);
    EXPECT_TRUE(QFile::exists(manager_->ListPath() + ".damaged"));
}

TEST_F(AutoCruiseSettings, DeleteKeptPagesRemovesExactlyTheThree)
{
    QString psv = manager_->storageFolder;
    for (const char *d : {"http/h/x", "https/h", "ftp", "keep"})
        ASSERT_TRUE(QDir().mkpath(psv + "/" + d));
    // Reached from below https through a link. Deleting must remove the link itself and not what
    // it points to, so kept.mht has to survive.
    QString outside = home_.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    for (const char *f : {"re3psc.dat", "http/h/x/p.mht", "https/h/q.mht", "other.dat", "keep/k.mht"}) {
        QFile file(psv + "/" + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile kept(outside + "/kept.mht");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(outside, psv + "/https/h/link"));
    // Cancel comes first, as it must leave the tree whole for the round with OK.
    for (int answer : {AC_IDCANCEL, AC_IDOK}) {
        answers_ = {answer};
        script([&](CBrowserPropertySheet *s) {
            auto *sheet = static_cast<CAutoCruiseSettingsSheet *>(s);
            show_page(sheet, 1);
            click(&sheet->file, IDC_AC_DELETE_PAGES);
            // Cancelling the sheet does not bring the pages back; they went when the question was
            // answered.
            sheet->OnCommand(KIT_IDCANCEL);
        });
        AutoCruise_ShowSettings(manager_.get());
        QStringList left = QDir(psv).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name);
        if (answer == AC_IDCANCEL)
            EXPECT_EQ((QStringList{"ftp", "http", "https", "keep", "other.dat", "re3psc.dat"}), left);
        else
            EXPECT_EQ((QStringList{"ftp", "keep", "other.dat"}), left);
    }
    EXPECT_TRUE(QFile::exists(outside + "/kept.mht"));
    EXPECT_TRUE(QFile::exists(psv + "/keep/k.mht"));
}

} // namespace
