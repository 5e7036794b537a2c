// settings_helper_test.cpp: the Helper page with its helper edit and mail
// dialogs, driven through the real sheet on the offscreen platform, over a
// fixture classes root and empty desktop data; the store read back by
// Python's sqlite3.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "port/profile.h"
#include "port/registry.h"
#include "resources/dialogs.h"
#include "settings/option_helper.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Drives the Helper page against a class root that SetUp fills, and checks the rows shown, the
// messages raised and the values left in the store. A test writes its starting values, then calls
// Run, which opens the sheet, hands the page to a callback and ends with OK or Cancel by the
// callback's result. Inside that callback, InDialog clicks a button and works on the dialog it
// opens. Message boxes are answered from `answer` and their texts gathered in `shown`, both shared
// by the runs of one test. Store checks of the final state come after Run, since the sheet's OK
// writes there.
class SettingsHelperTest : public SettingsTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the paths below are built from home_.
        SettingsTest::SetUp();
        const QString d = home_.path();
        // Each variable gets a directory of its own under the test's home, such as
        // "/xXDG_DATA_HOME", which is not created here. Desktop entries installed on the machine
        // therefore cannot add programs or types to the lists.
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            qputenv(name, QFile::encodeName(d + "/x" + name));
        // Replaces the message box, so nothing waits for a user: the text is recorded and the
        // current `answer` returned. It is captured through `this`, so a test can change `answer`
        // between two clicks.
        Settings_SetMessageBox([this](QWidget *, const QString &text, const QString &, int) {
            shown << text;
            return answer;
        });
        // A program for ".pdf", ".doc" and ".htm"; ".abc" has none.
        handler_ = d + "/bin/viewer";
        QDir().mkpath(d + "/bin");
        QFile f(handler_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        // A file newly made by QFile has no execute permission, so the mode is set separately to
        // make the script a runnable program.
        chmod(QFile::encodeName(handler_).constData(), 0755);
        SetClasses(".pdf", "PdfFile");
        SetClasses(".doc", "PdfFile");
        SetClasses(".htm", "PdfFile");   // the browser's own type: never listed
        SetClasses("PdfFile", "Document");
        // The quoted path is the program and "%1" the place of the document. The rows expected
        // below show the program as "viewer", the last part of this path, and the type as
        // "Document", the text set on PdfFile.
        SetClasses("PdfFile\\Shell\\Open\\Command", "\"" + handler_ + "\" \"%1\"");
    }
    void TearDown() override
    {
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            qunsetenv(name);
        SettingsTest::TearDown();
    }
    // Creates the key for a path, with levels parted by backslashes, and sets its text under a
    // null value name. A failed ASSERT leaves only this helper, so the caller carries on with the
    // failure recorded.
    static void SetClasses(const QString &path, const QString &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CLASSES_ROOT, path, &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, QString(), value));
        RegCloseKey(key);
    }
    // Runs one whole program pass. The callback given to Services takes the place of the user at
    // the sheet: it initialises it, turns to page 4, lets `drive` work and then calls OnOK or
    // OnCancel. The code it returns has to agree with that call. The page is valid only during
    // `drive`, so results needed later must be copied out.
    void Run(std::function<bool(CBrowserOptionHelper &)> drive)
    {
        CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
            EXPECT_TRUE(sheet.OnInitDialog());
            // The menu command and OptionPage must use the same index, 4, as the cast to the
            // Helper page is not checked at run time.
            sheet.OnCommand(MENU_PAGE_FIRST + 4);
            const bool ok = drive(*static_cast<CBrowserOptionHelper *>(sheet.OptionPage(4)));
            ok ? sheet.OnOK() : sheet.OnCancel();
            return ok ? (int)KIT_IDOK : (int)KIT_IDCANCEL;
        }));
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
    }
    // click() returns only after the dialog has ended, so `work` must close it with accept or
    // reject. The hook holds `work` by reference and is therefore removed before returning. When
    // the button opens no dialog, `work` does not run and nothing fails here; tests that care set
    // an `opened` flag.
    static void InDialog(QWidget *owner, int button, std::function<void(QDialog &)> work)
    {
        Settings_SetDialogShownHook([&](QDialog &d) { work(d); });
        Kit_ItemAs<QPushButton>(owner, button)->click();
        Settings_SetDialogShownHook(nullptr);
    }
    // Joins extension, program and description into one string per row, in display order, so that
    // a single comparison covers both content and sorting.
    static QStringList Rows(CBrowserOptionHelper &page)
    {
        QStringList rows;
        for (int i = 0; i < page.List()->topLevelItemCount(); i++) {
            QTreeWidgetItem *row = page.List()->topLevelItem(i);
            rows << row->text(0) + "|" + row->text(1) + "|" + row->text(2);
        }
        return rows;
    }
    static QString Stored(const char *name)
    {
        for (const QString &line : SectionValues("BrowserPref").split('\n'))
            if (line.startsWith(QString(name) + "="))
                return line.section(':', 1);
        return "<none>";
    }
    QString handler_;
    QStringList shown;
    // Confirming is the default, so a test sets this only where it wants a question refused.
    int answer = KIT_IDOK;
};

TEST_F(SettingsHelperTest, ListShowsAssociatedTypesAndOkRewritesThem)
{
    // The stored text is split at colons, and a missing last colon, as in ".pdf:.doc", loses no
    // entry. Entries without a program are dropped, the rest sorted and each written back with a
    // colon after it. With only empty entries, "::", the value is absent after OK.
    struct Case {
        const char *stored;
        QStringList rows;
        const char *after;
    } cases[] = {
        {".abc:.pdf:", {".pdf|viewer|Document"}, ".pdf:"},
        {".pdf:.doc", {".doc|viewer|Document", ".pdf|viewer|Document"}, ".doc:.pdf:"},
        {".htm:.pdf:", {".pdf|viewer|Document"}, ".pdf:"},   // the browser's own type
        {"::", {}, "<none>"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteProfileString("BrowserPref", "RegisteredExtAssocs", c.stored));
        Run([&](CBrowserOptionHelper &page) {
            EXPECT_EQ(c.rows, Rows(page)) << c.stored;
            EXPECT_FALSE(Kit_Item(&page, IDC_HELPER_PLUGINS)->isVisible());
            return true;
        });
        EXPECT_EQ(QString(c.after), Stored("RegisteredExtAssocs")) << c.stored;
    }
}

TEST_F(SettingsHelperTest, AddAndRemove)
{
    // With ".pdf" already registered, ".doc" is the one candidate left for the dialog to offer.
    ASSERT_TRUE(WriteProfileString("BrowserPref", "RegisteredExtAssocs", ".pdf:"));
    Run([&](CBrowserOptionHelper &page) {
        InDialog(&page, IDC_HELPER_ADD, [&](QDialog &d) {
            auto *list = Kit_ItemAs<QComboBox>(&d, IDC_HELPER_EDIT_EXTENSIONS);
            EXPECT_EQ(QStringList{".doc"}, QStringList({list->itemText(0)}));
            EXPECT_EQ(1, list->count());
            d.accept();
        });
        EXPECT_EQ((QStringList{".doc|viewer|Document", ".pdf|viewer|Document"}), Rows(page));
        // No row chosen: the message, nothing removed.
        page.List()->clearSelection();
        // Clearing the selection does not clear the current item, so both are reset to leave
        // Remove without a row.
        page.List()->setCurrentItem(nullptr);
        Kit_ItemAs<QPushButton>(&page, IDC_HELPER_REMOVE)->click();
        EXPECT_EQ(QStringList{Resources_String(45244)}, shown);
        // The question refused keeps the row; accepted removes it.
        page.List()->setCurrentItem(page.List()->topLevelItem(1));
        // Row 1 is ".pdf", as the list is sorted. Remove asks through the replaced message box, so
        // `answer` has to be set before the click.
        answer = KIT_IDCANCEL;
        Kit_ItemAs<QPushButton>(&page, IDC_HELPER_REMOVE)->click();
        EXPECT_EQ(2, page.List()->topLevelItemCount());
        answer = KIT_IDOK;
        page.List()->setCurrentItem(page.List()->topLevelItem(1));
        Kit_ItemAs<QPushButton>(&page, IDC_HELPER_REMOVE)->click();
        EXPECT_EQ(QStringList{".doc|viewer|Document"}, Rows(page));
        return true;
    });
    EXPECT_EQ(".doc:", Stored("RegisteredExtAssocs"));
    // Both candidates are now registered, so Add has nothing to offer and shows a message instead
    // of the dialog.
    ASSERT_TRUE(WriteProfileString("BrowserPref", "RegisteredExtAssocs", ".pdf:.doc:"));
    shown.clear();
    // Taken after the write above, so the comparison at the end covers only what the cancelled run
    // does.
    const QString before = StoreRows();
    Run([&](CBrowserOptionHelper &page) {
        bool opened = false;
        InDialog(&page, IDC_HELPER_ADD, [&](QDialog &d) {
            opened = true;
            d.reject();
        });
        EXPECT_FALSE(opened);
        EXPECT_EQ(QStringList{Resources_String(45338)}, shown);
        // Makes a real change on the page before Cancel; without it, an unchanged store would
        // prove little.
        Kit_ItemAs<QCheckBox>(&page, IDC_HELPER_PHONE)->click();
        return false;
    });
    EXPECT_EQ(before, StoreRows());
}

// Only an extension with its leading "." is added: a type named without
// one is no candidate, and a text without one in the list (typed, or an
// entry of its own) adds nothing, not even the candidate shown before.
TEST_F(SettingsHelperTest, AnExtensionWithoutADotAddsNothing)
{
    SetClasses("xyz", "PdfFile");   // a program for a type named without "."
    // FIRST accepts the entry preselected by the dialog, TYPED and LISTED replace it with "xyz",
    // and NO_DIALOG expects Add to show only its message.
    enum Pick { FIRST, TYPED, LISTED, NO_DIALOG };
    struct Case {
        const char *what;
        const char *stored;
        QStringList offered;   // the list of the edit dialog
        Pick pick;
        const char *after;
    } cases[] = {
        {"the candidates", ".pdf:", {".doc"}, FIRST, ".doc:.pdf:"},
        {"typed without a dot", ".pdf:", {".doc"}, TYPED, ".pdf:"},
        {"listed without a dot", ".pdf:", {".doc"}, LISTED, ".pdf:"},
        {"none but the one without a dot", ".pdf:.doc:", {}, NO_DIALOG, ".doc:.pdf:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteProfileString("BrowserPref", "RegisteredExtAssocs", c.stored));
        // The fixture lives through the whole loop, so messages of the case before must be
        // dropped.
        shown.clear();
        Run([&](CBrowserOptionHelper &page) {
            bool opened = false;
            InDialog(&page, IDC_HELPER_ADD, [&](QDialog &d) {
                opened = true;
                auto *list = Kit_ItemAs<QComboBox>(&d, IDC_HELPER_EDIT_EXTENSIONS);
                QStringList items;
                for (int i = 0; i < list->count(); i++)
                    items << list->itemText(i);
                EXPECT_EQ(c.offered, items);
                auto *application = Kit_ItemAs<QLabel>(&d, IDC_HELPER_EDIT_APPLICATION);
                EXPECT_EQ("viewer", application->text());
                if (c.pick == TYPED) {
                    // A fixed list takes no free text, so it is made editable before "xyz" is put
                    // in.
                    list->setEditable(true);
                    list->setEditText("xyz");
                } else if (c.pick == LISTED) {
                    // Adding an item does not move the selection of a list that has one, so the
                    // new last entry is chosen explicitly.
                    list->addItem("xyz");
                    list->setCurrentIndex(list->count() - 1);
                }
                // The program label must have followed the change and become empty. If it still
                // showed "viewer", the dialog would be holding on to ".doc".
                if (c.pick != FIRST)
                    EXPECT_EQ("", application->text().toStdString());
                d.accept();
            });
            EXPECT_EQ(c.pick != NO_DIALOG, opened);
            EXPECT_EQ(c.pick == NO_DIALOG ? QStringList{Resources_String(45338)} : QStringList{}, shown);
            return true;
        });
        EXPECT_EQ(c.after, Stored("RegisteredExtAssocs").toStdString());
    }
}

TEST_F(SettingsHelperTest, MailDialogRefusesABlankCommand)
{
    // A command of blanks only, " \t ", makes the click on the user box raise one message and turn
    // the box off again, while the text itself is still stored as typed. An empty command is
    // accepted when the box is not touched.
    struct Case {
        const char *command;
        bool clickUser;   // the user box clicked on (from off)
        bool userAfterClick;
        int storedUser;
        int messages;
    } cases[] = {
        {" \t ", true, false, 0, 1},
        {"mailer -to %to", true, true, 1, 0},
        {"", false, false, 0, 0},
    };
    for (const Case &c : cases) {
        shown.clear();
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseMailto", 1));
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseUserMail", 0));
        ASSERT_TRUE(WriteProfileString("BrowserPref", "UserMailCommandLine", "x"));
        Run([&](CBrowserOptionHelper &page) {
            InDialog(&page, IDC_HELPER_MAIL, [&](QDialog &d) {
                EXPECT_TRUE(Kit_ItemAs<QCheckBox>(&d, IDC_MAIL_USE_MAILTO)->isChecked());
                EXPECT_EQ("x", Kit_ItemAs<QLineEdit>(&d, IDC_MAIL_COMMAND)->text());
                // The text is set before the click because the click is what tests the command.
                Kit_ItemAs<QLineEdit>(&d, IDC_MAIL_COMMAND)->setText(c.command);
                if (c.clickUser)
                    Kit_ItemAs<QCheckBox>(&d, IDC_MAIL_USE_USER)->click();
                EXPECT_EQ(c.userAfterClick, Kit_ItemAs<QCheckBox>(&d, IDC_MAIL_USE_USER)->isChecked()) << c.command;
                d.accept();
            });
            return true;
        });
        EXPECT_EQ(QString::number(c.storedUser), Stored("UseUserMail")) << c.command;
        // A missing value counts as an empty command, so the last case passes whether the store
        // drops the empty text or keeps it.
        EXPECT_EQ(QString(c.command), Stored("UserMailCommandLine") == "<none>" ? QString() : Stored("UserMailCommandLine"))
            << c.command;
        EXPECT_EQ(c.messages, shown.size()) << c.command;
    }
}

static QString Column(QTreeWidget *list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); i++)
        texts << list->topLevelItem(i)->text(column);
    return texts.join(",");
}

// The plug-in switches reach the store with the sheet's OK only; switching
// one on sets the restart flag, off and on again does not.
TEST_F(SettingsHelperTest, PluginSwitchesAreStoredByTheDialog)
{
    // The cancelled sheet still expects "Alpha=4:1": accepting the plug-in dialog writes the
    // switches by itself. The restart flag depends on the end state against the start, so off to
    // on gives 1, while on to off, or two toggles of "MNG plugin" from 0 back to 0, give 0.
    struct Case {
        const char *what;
        std::vector<const char *> toggled;   // rows' names, each toggle once
        bool byEnter;
        bool sheetOk;
        int restart;
        const char *stored;   // "Plugins" values after the run
    } cases[] = {
        {"on, cancelled sheet", {"Alpha"}, false, false, 1, "Alpha=4:1 MNG plugin=4:0 Zeta=4:1"},
        {"on", {"Alpha"}, false, true, 1, "Alpha=4:1 MNG plugin=4:0 Zeta=4:1"},
        {"on by Enter", {"MNG plugin"}, true, true, 1, "Alpha=4:0 MNG plugin=4:1 Zeta=4:1"},
        {"off and on again", {"MNG plugin", "MNG plugin"}, false, true, 0, "Alpha=4:0 MNG plugin=4:0 Zeta=4:1"},
        {"off", {"Zeta"}, false, true, 0, "Alpha=4:0 MNG plugin=4:0 Zeta=4:0"},
    };
    for (const Case &c : cases) {
        // Every case starts from the same three values, as the run before may have stored others.
        for (auto [name, value] : {std::pair{"MNG plugin", 0}, {"Alpha", 0}, {"Zeta", 1}})
            ASSERT_TRUE(WriteProfileInt("Plugins", name, value));
        int restart = -1;
        Run([&](CBrowserOptionHelper &page) {
            // The entries go in before the button is clicked, as the dialog builds its list from
            // them. They are added in reverse name order, so the expected order comes from
            // sorting.
            auto &plugins = CBrowserSettingApp::Instance()->m_plugins;
            plugins.push_back({"Zeta", "Last", "Zeta file (*.zz)", "application/x-zeta"});
            plugins.push_back({"Alpha", "First", "Alpha file (*.aa)", "application/x-alpha"});
            InDialog(&page, IDC_HELPER_PLUGINS, [&](QDialog &d) {
                QTreeWidget *list = static_cast<CBrowserOptionHelperPluginDialog &>(d).List();
                EXPECT_EQ("Alpha,MNG plugin,Zeta", Column(list, 0));
                for (const char *name : c.toggled) {
                    // Rows are found by name because their position depends on the sorting.
                    QTreeWidgetItem *row = list->findItems(name, Qt::MatchExactly).value(0);
                    if (c.byEnter) {
                        // Return acts on the current row, so it must be set before the key is
                        // sent.
                        list->setCurrentItem(row);
                        QTest::keyClick(list, Qt::Key_Return);
                    } else {
                        row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
                    }
                }
                EXPECT_TRUE(d.isVisible()) << c.what;   // Enter did not end the dialog
                d.accept();
            });
            // Read before the sheet ends, so the value is the one left by the plug-in dialog, not
            // by the sheet's OK.
            restart = page.m_restart;
            return c.sheetOk;
        });
        EXPECT_EQ(c.restart, restart) << c.what;
        EXPECT_EQ(QString(c.stored), SectionValues("Plugins").trimmed().replace('\n', ' ')) << c.what;
    }
}

TEST_F(SettingsHelperTest, PluginListSortsByColumn)
{
    Run([&](CBrowserOptionHelper &page) {
        auto &plugins = CBrowserSettingApp::Instance()->m_plugins;
        plugins.push_back({"Zeta", "Last", "A file (*.zz)", "application/x-b"});
        plugins.push_back({"Alpha", "First", "b file (*.aa)", "application/x-a"});
        InDialog(&page, IDC_HELPER_PLUGINS, [&](QDialog &d) {
            QTreeWidget *list = static_cast<CBrowserOptionHelperPluginDialog &>(d).List();
            // The cases build on each other within one open dialog. Column 2 sorts "A file" before
            // "b file", giving Zeta then Alpha; by character code "b" would follow every capital.
            // The same column again reverses the order, and going to column 3 starts ascending
            // once more.
            struct Case {
                int column;
                const char *names;
            } cases[] = {
                {2, "Zeta,Alpha,MNG plugin"},   // ascending, without regard to case
                {2, "MNG plugin,Alpha,Zeta"},   // the second click turns the direction
                {3, "Alpha,Zeta,MNG plugin"},
            };
            for (const Case &c : cases) {
                // Emits the header's signal directly, so the test needs no mouse position.
                Q_EMIT list->header()->sectionClicked(c.column);
                EXPECT_EQ(QString(c.names), Column(list, 0)) << c.column;
            }
            d.reject();
        });
        return false;
    });
}

}  // namespace
