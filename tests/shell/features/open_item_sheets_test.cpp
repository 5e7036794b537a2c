// open_item_sheets_test.cpp: the open-item and add-item sheets driven
// through their widgets under the offscreen platform, against a Favorites
// tree and memo folders made by a Python script under QV_HOME, a recording
// document site and recording hooks; the files are checked afterwards
// (find's listing, the shortcut bytes).
#include "shell/features/open_item_sheets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <functional>
#include <sys/resource.h>

#include "port/profile.h"
#include "port/shell_model.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/document_ops.h"
#include "shell/app/style_presets.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/features/page_capture.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Favorites: News/Daily.url, News/A very long bookmark name.url, Weather.url,
// Broken.url (no header), Huge.url (over the read limit), an unreadable
// folder; memos under the documents folder: memos/First.mht, Second.mht.
const char kMakeTree[] = R"(
import os, sys
fav, docs = sys.argv[1], sys.argv[2]
def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
def url(u):
    return b'[InternetShortcut]\r\nURL=' + u.encode() + b'\r\n'
put(os.path.join(fav, 'News', 'Daily.url'), url('http://daily.example/'))
put(os.path.join(fav, 'Weather.url'), url('http://weather.example/'))
put(os.path.join(fav, 'Broken.url'), b'not a shortcut')
put(os.path.join(fav, 'Huge.url'), url('http://huge.example/' + 'x' * 70000))
os.makedirs(os.path.join(fav, 'Empty'), exist_ok=True)
put(os.path.join(docs, 'memos', 'First.mht'), b'MIME-Version: 1.0\r\n\r\nfirst')
put(os.path.join(docs, 'memos', 'Second.mht'), b'MIME-Version: 1.0\r\n\r\nsecond')
)";

// A document site that records where the active tab was sent and the
// boxes it showed, answering them from a script.
class RecordingSite : public CDocumentSite {
public:
    // There is no engine behind this site: the host and the windows are null although a tab is
    // counted. Pages that ask for the current document find none, which is why adding the current
    // page starts with an empty name and address in these tests.
    CBrowserHost *Host() override { return nullptr; }
    int TabCount() override { return tabs; }
    BrowserWindow *TabWindow(int) override { return nullptr; }
    bool HasActiveTab() override { return tabs > 0; }
    BrowserWindow *ActiveWindow() override { return nullptr; }
    // Reports a started load for whatever address arrives, so the caller goes on as after a
    // successful opening. The test then reads the address from navigated.
    HostLoadStatus NavigateActive(const QByteArray &url) override
    {
        navigated.push_back(QString::fromUtf8(url));
        return HostLoadStatus::Started;
    }
    bool OpenNewTab() override
    {
        // Imitates a limit of five tabs. Starting from 1, four calls succeed and the fifth returns
        // false without counting anything.
        if (tabs >= 5)
            return false;
        tabs++;
        opened_tabs++;
        return true;
    }
    void ClearAddressBox() override {}
    void ResetAddressBox() override {}
    void SetAddressText(const QByteArray *) override {}
    // Keeps the text and drops the caption and the flags. The answer is Cancel unless a test
    // changes box_answer, so a question about replacing a file is declined by default.
    int MessageBox(const QString &text, const QString &, int) override
    {
        boxes.push_back(text);
        return box_answer;
    }
    void Beep() override {}
    void SetWaitCursor(bool) override {}
    QString DisplayUrl(const QByteArray &url) override { return QString::fromUtf8(url); }
    QString DecodeIdnUrl(const QString &url) override { return url; }
    CDownloadDialogs *Dialogs() override { return nullptr; }
    QStringList navigated, boxes;
    // The two counts are separate so that a test can set tabs to reach the limit while opened_tabs
    // still tells how many tabs the code under test opened.
    int tabs = 1, opened_tabs = 0;
    int box_answer = DOC_IDCANCEL;
};

QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives a marker instead of an empty array, so that it is not
    // mistaken for an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QAction *FindAction(QMenu *menu, int command)
{
    // Searches breadth first. Submenus are appended while the vector is being read, so the outer
    // loop goes by index and asks for the size each time; iterators would be invalidated when the
    // vector grows.
    std::vector<QMenu *> menus{menu};
    for (size_t i = 0; i < menus.size(); i++)
        for (QAction *a : menus[i]->actions()) {
            if (a->menu())
                menus.push_back(a->menu());
            // An action without data converts to 0, as a separator would, so separators are
            // skipped before the command is compared.
            if (!a->isSeparator() && a->data().toInt() == command)
                return a;
        }
    return nullptr;
}

// A menu filled from a page's table, as the sheet fills its page menu.
std::unique_ptr<QMenu> PageMenu(MDialog *page)
{
    auto menu = std::make_unique<QMenu>();
    std::vector<KitMenuRow> rows = page->MenuTable();
    int at = 0;
    Kit_InsertMenuTable(menu.get(), rows.data(), (int)rows.size(), &at, 0, 0);
    // Runs after the table has been inserted, since it sets the state of items that must already
    // be there. The state belongs to the selection of that moment, so a test builds a new menu
    // after selecting something else.
    page->OnPageMenuPopup(menu.get());
    return menu;
}

// Runs `steps` on the modal dialog that opens next.
template <class Dialog> void OnNextModal(std::function<void(Dialog *)> steps)
{
    // Call this directly before the code that opens the dialog. The timer looks for the dialog
    // once and does not wait, so an event loop running in between would use it up and fail the
    // type check.
    QTimer::singleShot(0, qApp, [steps] {
        auto *dialog = dynamic_cast<Dialog *>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, dialog);
        steps(dialog);
    });
}

class OpenItemSheetsTest : public ::testing::Test {
protected:
    OpenItemSheetsTest() { TestApp(); }
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Set before the folders are looked up below, because the favorites and documents folders
        // are derived from it.
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        // The layout depends on the screen, so a size of 240 by 320 is fixed for the tests, the
        // same as that of the stored sheet picture. TearDown puts zeros back.
        Resources_SetScreen({96, 240, 320});
        Port_SetShellModel(-1);
        favorites = GetFavoritesFolder();
        docs = GetMyDocumentsFolder();
        ASSERT_FALSE(favorites.isEmpty());
        ASSERT_FALSE(docs.isEmpty());
        CommandOutput("/usr/bin/python3 -c " + ShellQuote(kMakeTree) + " " + ShellQuote(favorites.toStdString()) +
                      " " + ShellQuote(docs.toStdString()));
        ASSERT_TRUE(QFileInfo(favorites + "/News/Daily.url").isFile());
        CShellImageList::Create();
        // What the pages remember lasts for the whole process. Without clearing it, a sheet could
        // open on an item selected by an earlier test, in a home that no longer exists.
        CBookmark::Remembered().clear();
        CBookmarkAdd::RememberedFolder().clear();
        CPagememo::Remembered() = {};
        CPagememoAdd::Remembered() = {};
        OpenItemContext &context = OpenItem_Context();
        // Begins with a default context, so no hook of an earlier test survives. The hooks set
        // below capture this fixture, which is why TearDown resets the context again.
        context = OpenItemContext();
        context.site = &site;
        context.pref = &pref;
        // Most hooks write into the one trace list, so a test can compare the order between them,
        // for example that a style preset is applied after the requests are held and before they
        // are released.
        context.applyPreset = [this](const CStylePreset &preset) { trace.push_back("preset " + preset.name); };
        context.addAutoCruise = [this](const QString &title, const QString &url) {
            trace.push_back("cruise " + title + " " + url);
        };
        context.holdRequests = [this](bool on) { trace.push_back(on ? "hold" : "release"); };
        context.setLastPage = [this](int page) { last_page = page; };
        context.capturePage = [this] { trace.push_back("capture"); };
        context.removeVisitedUrl = [this](const QString &url) { trace.push_back("unvisit " + url); };
        SetTreeMessageBox([this](QWidget *, const QString &text, const QString &, int) {
            shown.push_back(text);
            // Answers are taken from the front, one for each box. When none are left the box
            // answers OK, so a test needs to script only a refusal or an exact sequence.
            if (answers.empty())
                return (int)TREE_IDOK;
            int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        OpenItem_RunSheet = [this](CBrowserPropertySheet *sheet) {
            // Counted before the sheet runs, so that a count of 0 proves that no sheet was even
            // tried.
            sheet_runs++;
            current = sheet;
            // Queued before DoModal, which does not return until the sheet is closed. Steps that
            // leave the sheet open would therefore hang the test.
            QTimer::singleShot(0, sheet, [this] {
                // Taken out first: the steps may set those of a nested sheet.
                std::function<void()> run = std::move(steps);
                steps = nullptr;
                if (run)
                    run();
            });
            int result = sheet->DoModal();
            // This also happens after a nested sheet, so steps that run one must put their own
            // sheet back into current before they use it again.
            current = nullptr;
            return result;
        };
    }
    void TearDown() override
    {
        SetTreeMessageBox(nullptr);
        OpenItem_RunSheet = [](CBrowserPropertySheet *sheet) { return sheet->DoModal(); };
        OpenItem_Context() = OpenItemContext();
        CShellImageList::Destroy();
        // The captured pictures and the sheet depth are globals. Releasing the one and zeroing the
        // other keeps the next test from starting with a picture or at a raised depth.
        for (CMemoryBitmap &bitmap : g_captureBitmaps)
            bitmap.Release();
        g_sheetDepth = 0;
        Profile_SetRegistryKey(QString(), QString());
        Resources_SetScreen({0, 0, 0});
    }
    // Every file and folder under the data folder, relative, sorted.
    std::string Listing()
    {
        // The C locale makes sort compare bytes, so the order is the same on every machine. Only
        // names are listed: two equal listings show that nothing was created, removed or renamed,
        // not that the contents are the same.
        std::string data = QFile::encodeName(GetInstallDir()).toStdString();
        return CommandOutput("cd " + ShellQuote(data) + " && find . -mindepth 1 | LC_ALL=C sort");
    }
    QString Text(int id) { return Resources_String(id); }
    // Queued, so the command runs after the steps have returned. The lambda reads current at
    // delivery, not at the call, so current must still name the sheet then.
    void Ok() { QMetaObject::invokeMethod(current, [this] { current->OnCommand(KIT_IDOK); }, Qt::QueuedConnection); }
    void Cancel()
    {
        QMetaObject::invokeMethod(current, [this] { current->OnCommand(KIT_IDCANCEL); }, Qt::QueuedConnection);
    }

    QTemporaryDir home;
    QString favorites, docs;
    RecordingSite site;
    CBrowserPref pref;
    QStringList trace, shown;
    std::deque<int> answers;
    // Stays -1 until the setLastPage hook is called, which tells an unset page from page 0.
    int last_page = -1;
    int sheet_runs = 0;
    CBrowserPropertySheet *current = nullptr;
    std::function<void()> steps;
};

// ---------------------------------------------------------------- sheets

TEST_F(OpenItemSheetsTest, PagesOutsideTheRangeShowNothing)
{
    for (int page : {6, -1, 100}) {
        SCOPED_TRACE(page);
        trace.clear();
        EXPECT_FALSE(ShowOpenItemSheet(page));
        EXPECT_EQ(0, sheet_runs);
        // The page is captured before the range is checked, so the capture appears even for a
        // refused page. Hold and release belong to a sheet that runs, and are absent.
        EXPECT_EQ(QStringList{"capture"}, trace);
    }
}

TEST_F(OpenItemSheetsTest, SheetsHoldRequestsAndOkOrCancelDecideTheAnswer)
{
    steps = [this] { Ok(); };
    EXPECT_TRUE(ShowOpenItemSheet(2));
    EXPECT_EQ((QStringList{"capture", "hold", "release"}), trace);
    EXPECT_EQ(2, last_page);
    trace.clear();
    steps = [this] { Cancel(); };
    EXPECT_FALSE(ShowOpenItemSheet(3));
    // The release must follow the hold on Cancel just as on OK, or page requests would stay held
    // after the sheet has gone.
    EXPECT_EQ((QStringList{"capture", "hold", "release"}), trace);
    EXPECT_EQ(3, last_page);
}

// The reopen page: the page something was opened from, else the start page.
TEST_F(OpenItemSheetsTest, ReopenShowsThePageSomethingWasOpenedFrom)
{
    steps = [this] {
        auto *sheet = static_cast<CBrowserOpenItemSheet *>(current);
        // Moves from the starting page 2 to page 0. Since the two differ, the 0 expected at the
        // end can only come from the page the bookmark was opened on.
        sheet->OnCommand(OPEN_ITEM_PAGE_COMMAND_FIRST + 0);
        CBookmark &page = sheet->Bookmarks();
        ASSERT_TRUE(page.PageCreated());
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/Weather.url"));
        Ok();
    };
    EXPECT_TRUE(ShowOpenItemSheet(2));
    EXPECT_EQ(QStringList{"http://weather.example/"}, site.navigated);
    EXPECT_EQ(0, last_page);
    steps = [this] { Cancel(); };
    EXPECT_FALSE(ShowOpenItemSheet(1));
    EXPECT_EQ(1, last_page);
}

TEST_F(OpenItemSheetsTest, AFailedSaveKeepsTheAddSheetOpen)
{
    steps = [this] {
        auto *sheet = static_cast<CAddItemSheet *>(current);
        CBookmarkAdd &page = sheet->AddBookmark();
        ASSERT_TRUE(page.PageCreated());
        page.NameEdit()->setText(" \t ");
        // Called directly and not queued, so that the refusal can be checked on the next line,
        // with the sheet still in the same steps.
        sheet->OnCommand(KIT_IDOK);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(QStringList{Text(STR_EMPTY_NAME)}, shown);
        page.NameEdit()->setText("Saved page");
        Ok();
    };
    EXPECT_TRUE(ShowOpenItemSheet(OPEN_ITEM_ADD_BOOKMARK));
    EXPECT_EQ(QByteArray("[InternetShortcut]\r\nURL=http://\r\n"), FileBytes(favorites + "/Saved page.url"));
}

// Every field of the add page says what it holds, beside it.
TEST_F(OpenItemSheetsTest, AddBookmarkPageNamesItsFields)
{
    steps = [this] {
        CBookmarkAdd &page = static_cast<CAddItemSheet *>(current)->AddBookmark();
        EXPECT_TRUE(page.PageCreated());
        for (QWidget *field : std::initializer_list<QWidget *>{page.NameEdit(), page.UrlEdit(), page.StyleBox()}) {
            QLabel *named = nullptr;
            // A label counts only if it is the field's buddy, is visible and has text that is not
            // blank. It must then end left of the field's left edge and start at the same height.
            for (QLabel *label : page.findChildren<QLabel *>())
                if (field && label->buddy() == field && !label->text().trimmed().isEmpty() && label->isVisible())
                    named = label;
            EXPECT_TRUE(named) << (field ? field->metaObject()->className() : "no field");
            if (named) {
                EXPECT_LE(named->geometry().right(), field->geometry().left());
                EXPECT_EQ(named->geometry().top(), field->geometry().top());
            }
        }
        Cancel();
    };
    EXPECT_FALSE(ShowOpenItemSheet(OPEN_ITEM_ADD_BOOKMARK));
}

// ---------------------------------------------------------------- bookmark page

TEST_F(OpenItemSheetsTest, BookmarkPageMenuFollowsTheSelection)
{
    QFile::setPermissions(favorites + "/Weather.url", QFileDevice::Permissions());
    struct Case {
        const char *what;
        QString path;   // empty: nothing selected
        // item means that something is selected, file that it is a bookmark, and named that it may
        // be renamed, deleted or moved, which the root may not. Broken.url counts as a file: the
        // menu goes by the kind of item, not by whether the shortcut can be read.
        bool item, file, named;
    } cases[] = {
        {"nothing", QString(), false, false, false},
        {"root", favorites, true, false, false},
        {"folder", favorites + "/News", true, false, true},
        {"file", favorites + "/News/Daily.url", true, true, true},
        {"unreadable file", favorites + "/Broken.url", true, true, true},
    };
    steps = [&] {
        auto *sheet = static_cast<CBrowserOpenItemSheet *>(current);
        CBookmark &page = sheet->Bookmarks();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            if (c.path.isEmpty())
                page.Tree()->setCurrentItem(nullptr);
            else
                ASSERT_TRUE(page.Tree()->SelectPath(c.path));
            auto menu = PageMenu(&page);
            EXPECT_EQ(c.item, FindAction(menu.get(), ID_NEW_FOLDER)->isEnabled());
            EXPECT_EQ(c.item, FindAction(menu.get(), ID_ADD_CURRENT)->isEnabled());
            EXPECT_EQ(c.file, FindAction(menu.get(), ID_OPEN_NEW_TAB)->isEnabled());
            EXPECT_EQ(c.file, FindAction(menu.get(), ID_ADD_AUTO_CRUISE)->isEnabled());
            for (int command : {ID_RENAME, ID_DELETE, ID_MOVE})
                EXPECT_EQ(c.named, FindAction(menu.get(), command)->isEnabled()) << command;
        }
        Cancel();
    };
    ShowOpenItemSheet(0);
}

TEST_F(OpenItemSheetsTest, ContextMenuLabelIsCutAfterFifteenCharacters)
{
    struct {
        // Fifteen characters pass unchanged. A sixteenth cuts the label to its first 12 plus three
        // dots, which makes 15 again; an empty label stays empty.
        QString label, shown;
    } cases[] = {
        {"123456789012345", "123456789012345"},
        {"1234567890123456", "123456789012..."},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.shown, BookmarkPage_MenuLabel(c.label)) << c.label.toStdString();
    // The name without its extension has exactly 16 characters, so in the real menu it is the
    // shortest length that gets cut.
    QFile::rename(favorites + "/Weather.url", favorites + "/Sixteen chars ok.url");
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/Sixteen chars ok.url"));
        // The caller owns the menu it gets, hence the unique_ptr. The label is its first entry,
        // and auto-cruise is offered for a bookmark but not for a folder.
        std::unique_ptr<QMenu> menu(page.Tree()->BuildBookmarkMenu());
        EXPECT_EQ("Sixteen char...", menu->actions()[0]->text());
        EXPECT_TRUE(FindAction(menu.get(), ID_TREE_AUTO_CRUISE)->isEnabled());
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/News"));
        menu.reset(page.Tree()->BuildBookmarkMenu());
        EXPECT_EQ("News", menu->actions()[0]->text());
        EXPECT_FALSE(FindAction(menu.get(), ID_TREE_AUTO_CRUISE)->isEnabled());
        Cancel();
    };
    ShowOpenItemSheet(0);
}

// Opening by a double tap loads once and applies the bound style; the
// sheet's OK that follows does not open it a second time.
TEST_F(OpenItemSheetsTest, DoubleTapOpensOnceWithItsStyle)
{
    CStylePreset preset;
    preset.name = "Large";
    ASSERT_TRUE(preset.Save(0));
    // The binding counts presets from 1: the preset saved at index 0 is bound as 1, which matches
    // its place in the style box, where entry 0 comes before the presets.
    ASSERT_TRUE(BookmarkDialogs_WriteStyle(favorites + "/News/Daily.url", 1));
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        auto *item = page.Tree()->SelectPath(favorites + "/News/Daily.url");
        ASSERT_TRUE(item);
        // Sends the signal that a double tap causes. It is the last step and no Ok() follows,
        // because opening the bookmark closes the sheet by itself.
        Q_EMIT page.Tree()->itemActivated(CDirTreeCtrl::ItemOf(item), 0);
    };
    EXPECT_TRUE(ShowOpenItemSheet(0));
    EXPECT_EQ(QStringList{"http://daily.example/"}, site.navigated);
    EXPECT_EQ((QStringList{"capture", "hold", "preset Large", "release"}), trace);
    // A new tab from the menu: once too.
    site.navigated.clear();
    steps = [&] {
        auto *sheet = static_cast<CBrowserOpenItemSheet *>(current);
        ASSERT_TRUE(sheet->Bookmarks().Tree()->SelectPath(favorites + "/Weather.url"));
        // The command of the page's menu is given to the sheet, which passes it on to the page
        // shown. One address and one new tab afterwards show that closing the sheet did not open
        // the bookmark again.
        sheet->OnCommand(ID_OPEN_NEW_TAB);
    };
    EXPECT_TRUE(ShowOpenItemSheet(0));
    EXPECT_EQ(QStringList{"http://weather.example/"}, site.navigated);
    EXPECT_EQ(1, site.opened_tabs);
}

TEST_F(OpenItemSheetsTest, BadShortcutsOpenNothingAndThePageStaysUsable)
{
    std::string before = Listing();
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        // One file lacks the shortcut header, the other has an address of more than 70000
        // characters. Each is tried by activation and by the new-tab command, and the sheet must
        // stay up after both.
        for (const char *name : {"/Broken.url", "/Huge.url"}) {
            auto *item = page.Tree()->SelectPath(favorites + name);
            ASSERT_TRUE(item) << name;
            Q_EMIT page.Tree()->itemActivated(CDirTreeCtrl::ItemOf(item), 0);
            page.OnPageCommand(ID_OPEN_NEW_TAB);
            EXPECT_TRUE(current->isVisible());
        }
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/Weather.url"));
        Ok();
    };
    EXPECT_TRUE(ShowOpenItemSheet(0));
    EXPECT_EQ(QStringList{"http://weather.example/"}, site.navigated);
    // No tab was opened for either bad file, so the shortcut is read and refused before a new tab
    // is made for it.
    EXPECT_EQ(0, site.opened_tabs);
    EXPECT_EQ(before, Listing());
}

TEST_F(OpenItemSheetsTest, AddCurrentPageGoesIntoTheSelectedFilesFolder)
{
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/News/Daily.url"));
        OnNextModal<CBookmarkEditDialog>([this](CBookmarkEditDialog *dialog) {
            // No page loaded: empty name and address.
            EXPECT_EQ("", dialog->NameEdit()->text());
            EXPECT_EQ("", dialog->UrlEdit()->text());
            EXPECT_EQ(favorites + "/News", dialog->FolderEdit()->text());
            // The blanks and the tab around the name are trimmed before the file is named, so the
            // result is Mine.url.
            dialog->NameEdit()->setText("  Mine\t");
            dialog->accept();
        });
        // Returns only when the dialog has closed, so the new item and its selection can be
        // checked straight after.
        page.OnPageCommand(ID_ADD_CURRENT);
        auto *selected = page.Tree()->SelectedItem();
        ASSERT_TRUE(selected);
        EXPECT_EQ(favorites + "/News/Mine.url", page.Tree()->GetItemFullPath(selected));
        Cancel();
    };
    ShowOpenItemSheet(0);
    EXPECT_EQ(QByteArray("[InternetShortcut]\r\nURL=http://\r\n"), FileBytes(favorites + "/News/Mine.url"));
}

// What a person reads in a shown dialog: the menu bar along the bottom edge
// over nothing of the dialog's own, and every field and box named by words.
void ExpectBarBelowNamedFields(QDialog *dialog)
{
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    auto *bar = dialog->findChild<CDialogMenuBar *>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(dialog->rect().bottom(), bar->geometry().bottom());
    EXPECT_EQ(dialog->width(), bar->width());
    // Only direct children are examined. Their geometry is in the dialog's coordinates, as the
    // bar's is, and the inner parts of a compound widget such as a combo box have no label of
    // their own.
    for (QWidget *child : dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child == bar || !child->isVisible())
            continue;
        EXPECT_FALSE(child->geometry().intersects(bar->geometry())) << child->metaObject()->className();
        // A button is named by its own text and a label counts as words in itself. Anything else
        // needs a label with text whose buddy it is.
        bool named = false;
        if (auto *button = qobject_cast<QAbstractButton *>(child))
            named = !button->text().trimmed().isEmpty();
        else if (qobject_cast<QLabel *>(child))
            named = true;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            named |= label->buddy() == child && !label->text().trimmed().isEmpty();
        EXPECT_TRUE(named) << child->metaObject()->className() << " has no words";
    }
}

// The bookmark dialog in both modes, as the bookmark page's add and rename
// commands run it.
TEST_F(OpenItemSheetsTest, BookmarkDialogNamesItsFieldsAboveItsBar)
{
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/Weather.url"));
        OnNextModal<CBookmarkEditDialog>([](CBookmarkEditDialog *dialog) {
            ExpectBarBelowNamedFields(dialog);
            dialog->reject();
        });
        page.OnPageCommand(ID_ADD_CURRENT);
        Cancel();
    };
    ShowOpenItemSheet(0);
    // Given a single bookmark file the dialog edits that file. It runs here without a sheet around
    // it, so DoModal returns the dialog's own answer.
    CBookmarkEditDialog edit(favorites + "/Weather.url");
    OnNextModal<CBookmarkEditDialog>([](CBookmarkEditDialog *dialog) {
        ExpectBarBelowNamedFields(dialog);
        dialog->reject();
    });
    EXPECT_EQ(KIT_IDCANCEL, edit.DoModal());
}

TEST_F(OpenItemSheetsTest, SelectionIsRememberedForTheRun)
{
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/News/Daily.url"));
        Cancel();
    };
    ShowOpenItemSheet(0);
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "reopened");
        // Clearing the static memory has the effect of a restart, since the selection is not
        // stored on disk. The page then opens on the root, the favorites folder.
        if (restart)
            CBookmark::Remembered().clear();
        QString selected;
        steps = [&] {
            CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
            selected = page.Tree()->GetItemFullPath(page.Tree()->SelectedItem());
            Cancel();
        };
        ShowOpenItemSheet(0);
        EXPECT_EQ(restart ? favorites : favorites + "/News/Daily.url", selected);
    }
}

// The rename prompt of the tree runs the edit dialog one picture depth up.
TEST_F(OpenItemSheetsTest, EditDialogRaisesThePictureDepthWhileItRuns)
{
    int depth_inside = -1;
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/Weather.url"));
        OnNextModal<CBookmarkEditDialog>([&](CBookmarkEditDialog *dialog) {
            // Read while the dialog is up. The variable starts at -1, so a dialog that never
            // opened would not pass for depth 0 or 1.
            depth_inside = g_sheetDepth;
            dialog->NameEdit()->setText("Forecast");
            dialog->accept();
        });
        page.OnPageCommand(ID_RENAME);
        EXPECT_EQ(0, g_sheetDepth);
        EXPECT_EQ("Forecast", page.Tree()->LabelOf(page.Tree()->SelectedItem()));
        // Into another folder through the folder field: the item leaves the root.
        ASSERT_TRUE(page.Tree()->SelectPath(favorites + "/Forecast.url"));
        OnNextModal<CBookmarkEditDialog>([&](CBookmarkEditDialog *dialog) {
            // The folder is typed with a trailing slash, and the file still ends up as
            // News/Forecast.url.
            dialog->FolderEdit()->setText(favorites + "/News/");
            dialog->accept();
        });
        page.OnPageCommand(ID_RENAME);
        EXPECT_FALSE(page.Tree()->FindChild(page.Tree()->TopItem(), "Forecast", DIR_ITEM_FILE));
        Cancel();
    };
    ShowOpenItemSheet(0);
    EXPECT_EQ(1, depth_inside);
    EXPECT_EQ(0, g_sheetDepth);
    EXPECT_FALSE(QFileInfo::exists(favorites + "/Weather.url"));
    EXPECT_FALSE(QFileInfo::exists(favorites + "/Forecast.url"));
    // The bookmark went through a rename and a move, and its address must have come along
    // unchanged both times.
    EXPECT_EQ(QByteArray("[InternetShortcut]\r\nURL=http://weather.example/\r\n"),
              FileBytes(favorites + "/News/Forecast.url"));
}

TEST_F(OpenItemSheetsTest, AutoCruiseTakesTheBookmarksNameAndAddress)
{
    steps = [&] {
        CBookmark &page = static_cast<CBrowserOpenItemSheet *>(current)->Bookmarks();
        for (const char *path : {"/News", "/Broken.url", "/News/Daily.url"}) {
            ASSERT_TRUE(page.Tree()->SelectPath(favorites + path));
            page.OnPageCommand(ID_ADD_AUTO_CRUISE);
        }
        Cancel();
    };
    ShowOpenItemSheet(0);
    // Three selections give one entry: the folder and the shortcut without a header are passed
    // over without a hook call, and the bookmark supplies its name without the extension.
    EXPECT_EQ((QStringList{"capture", "hold", "cruise Daily http://daily.example/", "release"}), trace);
}

// ---------------------------------------------------------------- add and edit

TEST_F(OpenItemSheetsTest, NamesAreCheckedBeforeAnythingIsWritten)
{
    // Typed text goes into the field as it stands and is trimmed before it is checked: a space,
    // two dots and a space become the bare two dots and are refused, while Trimmed loses its
    // blanks and is accepted. Leading dots alone are no reason to refuse, as the last case shows.
    struct Case {
        QString typed;
        int refusal;      // 0: accepted
        QString file;     // the file written when accepted
    } cases[] = {
        {" \t  ", STR_EMPTY_NAME, {}},
        {"", STR_EMPTY_NAME, {}},
        {"a/b", STR_BAD_NAME_CHARS, {}},
        {"what?", STR_BAD_NAME_CHARS, {}},
        {"pipe|", STR_BAD_NAME_CHARS, {}},
        {".", STR_BAD_NAME_CHARS, {}},
        {" .. ", STR_BAD_NAME_CHARS, {}},
        {"\t Trimmed  ", 0, "Trimmed.url"},
        {"...dots", 0, "...dots.url"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        shown.clear();
        std::string before = Listing();
        CBookmarkEditDialog dialog(favorites, "t", "http://a.example/", "http://a.example/");
        // Start fills the dialog without a modal loop, so the fields can be set and accept called
        // in sequence, with no timer.
        ASSERT_TRUE(dialog.Start());
        dialog.NameEdit()->setText(c.typed);
        dialog.accept();
        if (c.refusal) {
            EXPECT_EQ(QStringList{Text(c.refusal)}, shown);
            EXPECT_EQ(before, Listing());
            EXPECT_EQ(QString(), dialog.ResultItemPath());
        } else {
            EXPECT_TRUE(shown.isEmpty());
            EXPECT_TRUE(QFileInfo(favorites + "/" + c.file).isFile());
        }
        // The shared check, given the trimmed text, must agree with what the dialog did, with 0
        // for an accepted name.
        EXPECT_EQ(c.refusal, OpenItem_CheckName(TrimBlanks(c.typed)));
    }
}

TEST_F(OpenItemSheetsTest, AddingOverAnExistingBookmarkAsksFirst)
{
    // Cancel is tried first: it has to leave the original address in the file, which could not be
    // seen any more once OK had replaced it.
    for (int answer : {TREE_IDCANCEL, TREE_IDOK}) {
        SCOPED_TRACE(answer);
        shown.clear();
        answers = {answer};
        CBookmarkEditDialog dialog(favorites, "Weather", "http://new.example/", "http://new.example/");
        ASSERT_TRUE(dialog.Start());
        dialog.accept();
        EXPECT_EQ(QStringList{Text(STR_OVERWRITE_BOOKMARK)}, shown);
        EXPECT_EQ(answer == TREE_IDOK ? "[InternetShortcut]\r\nURL=http://new.example/\r\n"
                                      : "[InternetShortcut]\r\nURL=http://weather.example/\r\n",
                  FileBytes(favorites + "/Weather.url"));
    }
}

TEST_F(OpenItemSheetsTest, RenamingInTheEditDialog)
{
    // Letter case only: no question, the file takes the new name.
    {
        CBookmarkEditDialog dialog(favorites + "/Weather.url");
        ASSERT_TRUE(dialog.Start());
        EXPECT_EQ("Weather", dialog.NameEdit()->text());
        dialog.NameEdit()->setText("WEATHER");
        dialog.accept();
        EXPECT_TRUE(shown.isEmpty());
        EXPECT_EQ(1, dialog.result() == QDialog::Accepted ? 1 : 0);
        // On a file system that keeps letter case apart the two spellings are different files, so
        // the new one must exist and the old one must be gone; a copy would pass the first check
        // only.
        EXPECT_TRUE(QFileInfo(favorites + "/WEATHER.url").isFile());
        EXPECT_FALSE(QFileInfo(favorites + "/Weather.url").exists());
    }
    // Onto another bookmark: asked; on OK that one is replaced and -1 is the answer.
    QFile::copy(favorites + "/News/Daily.url", favorites + "/Other.url");
    int result = 0;
    // Continues with the file renamed in the block above, so the two halves of this test cannot
    // change places.
    CBookmarkEditDialog dialog(favorites + "/WEATHER.url");
    OnNextModal<CBookmarkEditDialog>([](CBookmarkEditDialog *d) {
        d->NameEdit()->setText("Other");
        d->accept();
    });
    result = dialog.DoModal();
    EXPECT_EQ(QStringList{Text(STR_OVERWRITE_BOOKMARK)}, shown);
    // This answer differs from a plain OK, so the caller learns that a file belonging to another
    // bookmark was overwritten.
    EXPECT_EQ(BOOKMARK_REPLACED, result);
    // The result path leaves out the .url extension, unlike the paths used for the files.
    EXPECT_EQ(favorites + "/Other", dialog.ResultItemPath());
    EXPECT_EQ(QByteArray("[InternetShortcut]\r\nURL=http://weather.example/\r\n"), FileBytes(favorites + "/Other.url"));
    EXPECT_FALSE(QFileInfo::exists(favorites + "/WEATHER.url"));
}

// The edit dialog stores the address its field holds: a long one (here
// 400 characters, as search and shop addresses are) stays whole.
TEST_F(OpenItemSheetsTest, ALongAddressSurvivesTheEditDialog)
{
    // The part up to and including the equals sign has 27 characters, and 27 + 373 = 400. The
    // check below catches a change to either number.
    const QByteArray url = "http://shop.example/find?q=" + QByteArray(373, 'x');
    ASSERT_EQ(400, url.size());
    QFile file(favorites + "/Long.url");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[InternetShortcut]\r\nURL=" + url + "\r\n");
    file.close();
    CBookmarkEditDialog dialog(favorites + "/Long.url");
    ASSERT_TRUE(dialog.Start());
    EXPECT_EQ(QString::fromLatin1(url), dialog.UrlEdit()->text());
    dialog.NameEdit()->setText("Longer");
    dialog.accept();
    EXPECT_EQ("[InternetShortcut]\r\nURL=" + url + "\r\n", FileBytes(favorites + "/Longer.url"));
}

TEST_F(OpenItemSheetsTest, StyleEntryZeroKeepsTheEarlierBinding)
{
    CStylePreset preset;
    preset.name = "Small";
    ASSERT_TRUE(preset.Save(0));
    ASSERT_TRUE(BookmarkDialogs_WriteStyle(favorites + "/Weather.url", 1));
    const QString info = GetThumbnailCompanionPath(favorites + "/Weather.url", false, "info");
    QByteArray bound = FileBytes(info);
    // Without this check a missing file would equal a missing file later, and the comparison would
    // pass with no binding at all.
    ASSERT_NE(QByteArray("<missing>"), bound);
    CBookmarkEditDialog dialog(favorites + "/Weather.url");
    ASSERT_TRUE(dialog.Start());
    EXPECT_EQ(1, dialog.StyleBox()->currentIndex());
    // Entry 0 stands for no choice of style. The address is changed as well, so that accepting
    // really rewrites the bookmark while the binding file must keep its bytes.
    dialog.StyleBox()->setCurrentIndex(0);
    dialog.UrlEdit()->setText("http://changed.example/");
    dialog.accept();
    EXPECT_EQ(bound, FileBytes(info));
    EXPECT_EQ(QByteArray("[InternetShortcut]\r\nURL=http://changed.example/\r\n"), FileBytes(favorites + "/Weather.url"));
}

TEST_F(OpenItemSheetsTest, WithoutAPictureNoneIsOfferedOrWritten)
{
    pref.VisualBookmarkSaveThumbnail = 1;
    std::string before = Listing();
    CBookmarkEditDialog dialog(favorites, "Pictureless", "http://p.example/", "http://p.example/");
    ASSERT_TRUE(dialog.Start());
    // The box shows the preference, which is on, but cannot be changed because no picture was
    // captured. Accepting must then write the bookmark alone, despite the tick.
    EXPECT_TRUE(dialog.PictureBox()->isChecked());
    EXPECT_FALSE(dialog.PictureBox()->isEnabled());
    EXPECT_FALSE(dialog.PreviewButton()->isEnabled());
    dialog.accept();
    EXPECT_TRUE(QFileInfo(favorites + "/Pictureless.url").isFile());
    EXPECT_FALSE(QFileInfo::exists(GetThumbnailCompanionPath(favorites + "/Pictureless.url", false, "vbt")));
}

// A rewrite that fails (the file size limit stops every write) leaves the
// bookmark as it was, byte for byte, and the dialog open.
TEST_F(OpenItemSheetsTest, AFailedEditKeepsTheOldBookmark)
{
    const QString path = favorites + "/Weather.url";
    const QByteArray before = FileBytes(path);
    CBookmarkEditDialog dialog(path);
    ASSERT_TRUE(dialog.Start());
    dialog.NameEdit()->setText("Renamed");
    dialog.UrlEdit()->setText("http://renamed.example/" + QString(200, u'r'));
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Exceeding the file size limit raises this signal, whose default action ends the process.
    // Ignored, it lets the write return an error that the dialog can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    // Eight bytes are fewer than the shortcut's header line, so the file cannot be completed. The
    // hard limit is kept as it was; once lowered, an ordinary process could not raise it again.
    struct rlimit limit = {8, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    dialog.accept();
    // The limit holds for the whole process, so it is lifted before anything else, such as test
    // output, is written.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(QStringList{Text(STR_BOOKMARK_WRITE_FAILED)}, shown);
    EXPECT_EQ(before, FileBytes(path));
    EXPECT_FALSE(QFileInfo::exists(favorites + "/Renamed.url"));
    EXPECT_EQ(QString(), dialog.ResultItemPath());
}

TEST_F(OpenItemSheetsTest, AnUnreadableBookmarkEndsTheEditDialogWithZero)
{
    CBookmarkEditDialog dialog(favorites + "/Broken.url");
    // No steps are queued to close a dialog: DoModal has to report the bad file and return by
    // itself.
    EXPECT_EQ(BOOKMARK_UNREADABLE, dialog.DoModal());
    EXPECT_EQ(QStringList{Text(STR_BOOKMARK_UNREADABLE)}, shown);
}

// ---------------------------------------------------------------- page memos

TEST_F(OpenItemSheetsTest, MemoRenameToOwnNameInOtherCaseDoesNothing)
{
    const QString first = docs + "/memos/First.mht";
    std::string before = Listing();
    CPagememoNameDialog dialog(first, MEMO_MODE_RENAME);
    dialog.Start();
    EXPECT_EQ("First", dialog.Edit()->text());
    // This differs from the bookmark dialog, where a change of letter case alone does rename the
    // file. Here the listing must stay the same and no result path is set.
    dialog.Edit()->setText("FIRST");
    dialog.accept();
    EXPECT_EQ(before, Listing());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(QString(), dialog.ResultItemPath());
}

// Fails in the way a system call does, with errno set and -1 returned, and leaves the disk alone.
// Installed through SetEntryRenamer, it makes a move fail after the question has been answered.
int FailingRename(const QByteArray &, const QByteArray &, unsigned)
{
    errno = EIO;
    return -1;
}

// Renaming onto another memo asks; a move that fails leaves both memos and
// says so; one that works replaces the other memo.
TEST_F(OpenItemSheetsTest, MemoRenameOntoAnotherMemo)
{
    const QString first = docs + "/memos/First.mht", second = docs + "/memos/Second.mht";
    const QByteArray firstBytes = FileBytes(first), secondBytes = FileBytes(second);
    // The failing round comes first because the successful one removes First.mht, which both
    // rounds start from.
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "failing move" : "move");
        shown.clear();
        SetEntryRenamer(fail ? FailingRename : nullptr);
        CPagememoNameDialog dialog(first, MEMO_MODE_RENAME);
        dialog.Start();
        dialog.Edit()->setText("Second");
        dialog.accept();
        // The renamer is process-wide, so it is reset before the checks and not left to the end of
        // the round.
        SetEntryRenamer(nullptr);
        if (fail) {
            EXPECT_EQ((QStringList{Text(STR_MEMO_EXISTS), Text(STR_WRITE_FAILED)}), shown);
            EXPECT_EQ(firstBytes, FileBytes(first));
            EXPECT_EQ(secondBytes, FileBytes(second));
            EXPECT_EQ(QString(), dialog.ResultItemPath());
        } else {
            EXPECT_EQ(QStringList{Text(STR_MEMO_EXISTS)}, shown);
            EXPECT_FALSE(QFileInfo::exists(first));
            EXPECT_EQ(firstBytes, FileBytes(second));
            EXPECT_EQ(docs + "/memos/Second", dialog.ResultItemPath());
        }
    }
}

// With a memo selected, the add page saves beside it: the existing memo of
// that name is found (the save asks before replacing it).
TEST_F(OpenItemSheetsTest, AddMemoWithAMemoSelectedSavesInItsFolder)
{
    steps = [&] {
        auto *sheet = static_cast<CAddItemSheet *>(current);
        CPagememoAdd &page = sheet->AddMemo();
        ASSERT_TRUE(page.PageCreated());
        ASSERT_TRUE(page.Tree()->SelectPath(docs + "/memos/First.mht"));
        page.NameEdit()->setText("Second");
        sheet->OnCommand(KIT_IDOK);
        // Finding Second.mht proves that the save went to the folder of the selected memo;
        // elsewhere there would have been no file to ask about. The site answers Cancel by
        // default, so nothing is saved and the sheet stays open.
        EXPECT_EQ(QStringList{Text(IDS_FILE_EXISTS)}, site.boxes);
        EXPECT_TRUE(sheet->isVisible());
        Cancel();
    };
    EXPECT_FALSE(ShowOpenItemSheet(OPEN_ITEM_ADD_MEMO));
}

TEST_F(OpenItemSheetsTest, MemoNamesFollowTheBookmarkRule)
{
    for (const char *typed : {"  ", "a:b", ".."}) {
        SCOPED_TRACE(typed);
        shown.clear();
        CPagememoNameDialog dialog(docs + "/memos", MEMO_MODE_SAVE);
        dialog.Start();
        dialog.Edit()->setText(typed);
        dialog.accept();
        EXPECT_EQ(1, shown.size());
        // The refusal comes from the name check, through the tree's message box. The site's boxes
        // belong to the save itself, which must not have begun.
        EXPECT_TRUE(site.boxes.isEmpty());
    }
}

TEST_F(OpenItemSheetsTest, MemoPageMenuFollowsTheSelection)
{
    steps = [&] {
        CPagememo &page = static_cast<CBrowserOpenItemSheet *>(current)->Memos();
        ASSERT_TRUE(page.PageCreated());
        ASSERT_TRUE(page.Tree()->SelectPath(docs + "/memos/First.mht"));
        auto menu = PageMenu(&page);
        for (int command : {ID_MEMO_OPEN_NEW_TAB, ID_MEMO_SAVE_HERE, ID_MEMO_NEW_FOLDER, ID_MEMO_RENAME})
            EXPECT_TRUE(FindAction(menu.get(), command)->isEnabled()) << command;
        // The root can be neither opened nor deleted, but it is a folder, so saving into it stays
        // possible.
        ASSERT_TRUE(page.Tree()->SelectPath(docs));
        menu = PageMenu(&page);
        EXPECT_FALSE(FindAction(menu.get(), ID_MEMO_OPEN_NEW_TAB)->isEnabled());
        EXPECT_FALSE(FindAction(menu.get(), ID_MEMO_DELETE)->isEnabled());
        EXPECT_TRUE(FindAction(menu.get(), ID_MEMO_SAVE_HERE)->isEnabled());
        Cancel();
    };
    ShowOpenItemSheet(1);
}

// ---------------------------------------------------------------- history

int64_t Filetime(int year, int month, int day, int hour)
{
    QDateTime local(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
    // A Windows file time counts steps of 100 nanoseconds from 1601. The constant is that count at
    // the start of 1970, and each millisecond adds 10000: one hour after it adds 3600000 * 10000 =
    // 36000000000. UTC keeps the result free of the machine's time zone.
    return 116444736000000000LL + local.toMSecsSinceEpoch() * 10000;
}

VisitLogEntry *Visit(const char *title, const char *url, int64_t when)
{
    // The entry is allocated for AddVisit, and the tests do not delete it afterwards.
    return new VisitLogEntry{QString::fromUtf8(title), QString::fromUtf8(url), when};
}

QStringList Outline(QTreeWidgetItem *item, int depth = 0)
{
    // Each level is indented by two more spaces, so one list of strings shows order and nesting
    // together: day, then host, then page.
    QStringList lines{QString(depth * 2, u' ') + item->text(0)};
    for (int i = 0; i < item->childCount(); i++)
        lines += Outline(item->child(i), depth + 1);
    return lines;
}

using VisitLogPageTest = OpenItemSheetsTest;

// Days newest first by the calendar, whatever the short date looks like;
// pages of a host oldest first.
TEST_F(VisitLogPageTest, DaysNewestFirstInEveryLocale)
{
    for (const char *locale : {"en_US", "de_DE", "ja_JP"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        CHistory page;
        ASSERT_TRUE(page.CreatePage(nullptr));
        CBrowserVisitLogTree *tree = page.Tree();
        // The visits go in out of order, on dates that would betray sorting by text: in en_US,
        // 12/31/23 is the greater string than 1/10/24, so a descending text order would put the
        // older day first.
        ASSERT_TRUE(tree->AddVisit(Visit("Late", "http://a.example/2", Filetime(2024, 2, 9, 18))));
        ASSERT_TRUE(tree->AddVisit(Visit("Old", "http://b.example/", Filetime(2023, 12, 31, 9))));
        ASSERT_TRUE(tree->AddVisit(Visit("Early", "http://a.example/1", Filetime(2024, 2, 9, 8))));
        ASSERT_TRUE(tree->AddVisit(Visit("Mid", "http://c.example/", Filetime(2024, 1, 10, 12))));
        // A file has no host: its group goes by words, a page without a
        // title by its address.
        ASSERT_TRUE(tree->AddVisit(Visit(" ", "file:///home/me/notes.html", Filetime(2024, 1, 10, 13))));
        // Reads the default locale set at the top of the loop, so the expected day labels change
        // together with the tree's.
        auto day = [](int y, int m, int d) { return QLocale().toString(QDate(y, m, d), QLocale::ShortFormat); };
        EXPECT_EQ((QStringList{Text(STR_HISTORY_TOP), "  " + day(2024, 2, 9), "    a.example", "      Early",
                               "      Late", "  " + day(2024, 1, 10), "    c.example", "      Mid",
                               "    " + Text(STR_HISTORY_NO_HOST), "      file:///home/me/notes.html",
                               "  " + day(2023, 12, 31), "    b.example", "      Old"}),
                  Outline(tree->Top()))
            << Outline(tree->Top()).join("\n").toStdString();
        EXPECT_TRUE(tree->Check());
        page.DestroyPage();
    }
    // The default locale is global to the process; left at the last one tried, it would change the
    // dates in later tests.
    QLocale::setDefault(QLocale::c());
}

TEST_F(VisitLogPageTest, DeletingRemovesTheAddressesAndEmptyGroups)
{
    CHistory page;
    ASSERT_TRUE(page.CreatePage(nullptr));
    CBrowserVisitLogTree *tree = page.Tree();
    tree->AddVisit(Visit("A1", "http://a.example/1", Filetime(2024, 2, 9, 8)));
    tree->AddVisit(Visit("A2", "http://a.example/2", Filetime(2024, 2, 9, 9)));
    tree->AddVisit(Visit("B", "http://b.example/", Filetime(2024, 2, 9, 10)));
    tree->AddVisit(Visit(" ", "http://c.example/", Filetime(2024, 2, 8, 10)));
    tree->AddVisit(Visit("D", "http://d.example/", Filetime(2024, 2, 7, 10)));
    QTreeWidgetItem *top = tree->Top();
    // The top item cannot be deleted.
    tree->setCurrentItem(top);
    auto menu = PageMenu(&page);
    EXPECT_FALSE(FindAction(menu.get(), ID_HISTORY_DELETE)->isEnabled());
    EXPECT_FALSE(FindAction(menu.get(), ID_HISTORY_NEW_TAB)->isEnabled());
    // The command is called although its menu entry is disabled: the page must ignore it by
    // itself, without even asking.
    page.OnPageCommand(ID_HISTORY_DELETE);
    EXPECT_TRUE(shown.isEmpty());
    // A page: the title-less one goes by its address; deleting it empties its day.
    QTreeWidgetItem *c = top->child(1)->child(0)->child(0);
    EXPECT_EQ("http://c.example/", c->text(0));
    tree->setCurrentItem(c);
    menu = PageMenu(&page);
    EXPECT_TRUE(FindAction(menu.get(), ID_HISTORY_DELETE)->isEnabled());
    EXPECT_TRUE(FindAction(menu.get(), ID_HISTORY_PROPERTIES)->isEnabled());
    page.OnPageCommand(ID_HISTORY_DELETE);
    EXPECT_EQ(QStringList{Text(STR_HISTORY_DELETE)}, shown);
    // The visit was the only one of its host and its day, so both empty groups go with it and 3
    // days become 2.
    EXPECT_EQ(2, top->childCount());
    // A host group (hosts in descending order), then a day group.
    EXPECT_EQ("b.example", top->child(0)->child(0)->text(0));
    tree->setCurrentItem(top->child(0)->child(1));
    EXPECT_EQ("a.example", tree->currentItem()->text(0));
    page.OnPageCommand(ID_HISTORY_DELETE);
    // Index 1 is now the day of d.example, because the day that stood there before was removed
    // together with its last visit.
    tree->setCurrentItem(top->child(1));
    page.OnPageCommand(ID_HISTORY_DELETE);
    // Deleting a group removes the address of each visit below it, so the a.example group gives
    // two entries, in the order the tree shows them.
    EXPECT_EQ((QStringList{"unvisit http://c.example/", "unvisit http://a.example/1", "unvisit http://a.example/2",
                           "unvisit http://d.example/"}),
              trace);
    EXPECT_EQ(1, top->childCount());
    EXPECT_EQ("B", top->child(0)->child(0)->child(0)->text(0));
    EXPECT_TRUE(tree->Check());
    // Cancel keeps everything.
    answers = {TREE_IDCANCEL};
    tree->setCurrentItem(top->child(0));
    page.OnPageCommand(ID_HISTORY_DELETE);
    EXPECT_EQ(1, top->childCount());
    page.DestroyPage();
}

}  // namespace

namespace {

// The open-item sheet on its bookmark page, one folder and two bookmarks,
// as stored after a review by eye (QV_STORE_PICTURES=1 stores it again).
TEST_F(OpenItemSheetsTest, BookmarkPageLooksAsStored)
{
    // The top item shows the folder's path: a home whose varying part lies
    // beyond what the item can show.
    QTemporaryDir fixed(QStringLiteral("/tmp/qv-open-item-sheet-picture-home-XXXXXX"));
    ASSERT_TRUE(fixed.isValid());
    // Replaces the home chosen by SetUp, so the favorites path has to be read again before it is
    // used.
    setenv("QV_HOME", QFile::encodeName(fixed.path()).constData(), 1);
    favorites = GetFavoritesFolder();
    ASSERT_TRUE(QDir().mkpath(favorites + "/Travel"));
    ASSERT_TRUE(WriteInternetShortcut(favorites + "/Daily news.url", "http://news.example/", false));
    ASSERT_TRUE(WriteInternetShortcut(favorites + "/Weather.url", "http://weather.example/", false));
    QWidget owner;
    // The picture is compared pixel by pixel, so the main window gets a fixed place and size: it
    // starts at 26 and ends at 26 + 268 = 294 of the 320 rows.
    owner.setGeometry(0, 26, 240, 268);
    Kit_SetMainWindow(&owner, false);
    QImage picture;
    steps = [&] {
        // Pending layout and paint events are handled before the picture is taken.
        QApplication::processEvents();
        picture = current->grab().toImage();
        Cancel();
    };
    ShowOpenItemSheet(0);
    // The owner is a local variable, so the kit's pointer to it is cleared before it goes out of
    // scope.
    Kit_SetMainWindow(nullptr, false);
    ASSERT_FALSE(picture.isNull());
    const std::string stored = TestPaths_Source() + "/tests/data/dialogs/open-item-bookmarks-240x320.png";
    if (qEnvironmentVariableIntValue("QV_STORE_PICTURES")) {
        ASSERT_TRUE(picture.save(QString::fromStdString(stored)));
        return;
    }
    const std::string shot = home.path().toStdString() + "/shot.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(shot)));
    int status = -1;
    // ImageMagick's compare prints the number of differing pixels on standard error, hence the
    // redirection. Colours within 10 percent count as equal, and up to 40 pixels may still differ,
    // which leaves room for small differences in drawing.
    std::string said = CommandOutput("compare -metric AE -fuzz 10% " + ShellQuote(shot) + " " + ShellQuote(stored) +
                                         " null: 2>&1",
                                     &status);
    EXPECT_EQ(0, status) << said;
    EXPECT_LE(std::strtol(said.c_str(), nullptr, 10), 40) << said;
}

}  // namespace

namespace {

// A visit bookmarked from the history page: the add sheet above the
// open-item sheet, one picture depth up, with the visit's title and address.
TEST_F(VisitLogPageTest, BookmarkingAVisitOpensTheAddSheetAbove)
{
    int depth_inside = -1;
    steps = [&] {
        auto *sheet = static_cast<CBrowserOpenItemSheet *>(current);
        CHistory &page = sheet->History();
        ASSERT_TRUE(page.PageCreated());
        CBrowserVisitLogTree *tree = page.Tree();
        // There is no engine to supply visits in this fixture, so the test puts one into the tree
        // itself.
        ASSERT_TRUE(tree->AddVisit(Visit("Visited page", "http://visited.example/a", Filetime(2024, 2, 9, 8))));
        QTreeWidgetItem *visit = tree->Top()->child(0)->child(0)->child(0);
        tree->setCurrentItem(visit);
        CBrowserPropertySheet *outer = current;
        // Assigned while the outer steps are running, for the sheet that the bookmark command is
        // about to open. It must be in place before that command, which blocks until the inner
        // sheet has closed.
        steps = [&] {
            depth_inside = g_sheetDepth;
            auto *add = static_cast<CAddItemSheet *>(current);
            // Opened from a visit, the add sheet has the bookmark page alone.
            EXPECT_EQ(1, add->PageCount());
            EXPECT_EQ("Visited page", add->AddBookmark().NameEdit()->text());
            EXPECT_EQ("http://visited.example/a", add->AddBookmark().UrlEdit()->text());
            Ok();
        };
        page.OnPageCommand(ID_HISTORY_BOOKMARK);
        // The runner cleared current when the inner sheet ended, and Cancel needs the outer one.
        current = outer;
        EXPECT_EQ(0, g_sheetDepth);
        Cancel();
    };
    EXPECT_FALSE(ShowOpenItemSheet(2));
    EXPECT_EQ(1, depth_inside);
    // Each sheet holds and releases for itself, the inner pair inside the outer. The capture
    // appears once: opening the add sheet from a visit does not capture the page again.
    EXPECT_EQ((QStringList{"capture", "hold", "hold", "release", "release"}), trace);
    EXPECT_EQ(QByteArray("[InternetShortcut]\r\nURL=http://visited.example/a\r\n"),
              FileBytes(favorites + "/Visited page.url"));
}

}  // namespace

namespace {

// The lister takes no arguments, so the card's path reaches it through this global, which must be
// set before the sheet is opened.
QString g_card;
QList<StorageMount> OneCard() { return {{g_card, true}}; }

// Another location re-roots the memo tree; the same one again changes nothing.
TEST_F(OpenItemSheetsTest, MemoLocationsReRootTheTree)
{
    g_card = home.path() + "/card";
    ASSERT_TRUE(QDir().mkpath(g_card + "/saved"));
    ASSERT_TRUE(WriteInternetShortcut(g_card + "/saved/x.url", "http://x.example/", false));
    QFile::copy(docs + "/memos/First.mht", g_card + "/saved/OnCard.mht");
    // Must come before the sheet, whose location box then has 2 entries: the documents folder and
    // the card.
    SetStorageMountLister(OneCard);
    steps = [&] {
        CPagememo &page = static_cast<CBrowserOpenItemSheet *>(current)->Memos();
        ASSERT_EQ(2, page.LocationBox()->count());
        EXPECT_EQ(docs, page.Tree()->RootPath());
        page.LocationBox()->setCurrentIndex(1);
        // Setting the index from code does not tell the box's owner, so the callback that follows
        // a user's choice is called by hand.
        page.LocationBox()->onLocationChanged(1);
        EXPECT_EQ(g_card, page.Tree()->RootPath());
        // Only memos and folders are listed.
        EXPECT_FALSE(page.Tree()->SelectPath(g_card + "/saved/x.url"));
        ASSERT_TRUE(page.Tree()->SelectPath(g_card + "/saved/OnCard.mht"));
        // Repeats the choice of the current location with an item selected; a tree rooted anew
        // would drop that selection.
        page.LocationBox()->onLocationChanged(1);
        auto *selected = page.Tree()->SelectedItem();
        ASSERT_TRUE(selected);
        EXPECT_EQ(g_card + "/saved/OnCard.mht", page.Tree()->GetItemFullPath(selected));
        Cancel();
    };
    ShowOpenItemSheet(1);
    SetStorageMountLister(nullptr);
    // The location is remembered with the item for the run.
    EXPECT_EQ(g_card, CPagememo::Remembered().location);
    EXPECT_EQ(g_card + "/saved/OnCard.mht", CPagememo::Remembered().path);
}

// A double tap on a visit loads it once and closes the sheet; a group
// toggles; the properties show the visit's title and address.
TEST_F(VisitLogPageTest, OpeningAndPropertiesOfAVisit)
{
    steps = [&] {
        CHistory &page = static_cast<CBrowserOpenItemSheet *>(current)->History();
        CBrowserVisitLogTree *tree = page.Tree();
        ASSERT_TRUE(tree->AddVisit(Visit("Visited", "http://visited.example/", Filetime(2024, 2, 9, 8))));
        QTreeWidgetItem *day = tree->Top()->child(0);
        QTreeWidgetItem *visit = day->child(0)->child(0);
        tree->setCurrentItem(visit);
        OnNextModal<QDialog>([](QDialog *dialog) {
            auto *title = qobject_cast<QLabel *>(Kit_Item(dialog, IDC_VISIT_TITLE));
            auto *url = qobject_cast<QLabel *>(Kit_Item(dialog, IDC_VISIT_URL));
            ASSERT_TRUE(title && url);
            EXPECT_EQ("Visited", title->text());
            EXPECT_EQ("http://visited.example/", url->text());
            dialog->accept();
        });
        page.OnPageCommand(ID_HISTORY_PROPERTIES);
        // The earlier state is noted and compared, so the test does not rely on whether a day
        // starts open or closed.
        const bool expanded = day->isExpanded();
        Q_EMIT tree->itemActivated(day, 0);
        EXPECT_NE(expanded, day->isExpanded());
        EXPECT_TRUE(current->isVisible());
        // Has to be the last step, because opening a visit closes the sheet. Activating the day
        // above only toggled it.
        Q_EMIT tree->itemActivated(visit, 0);
    };
    EXPECT_TRUE(ShowOpenItemSheet(2));
    EXPECT_EQ(QStringList{"http://visited.example/"}, site.navigated);
    EXPECT_EQ(2, last_page);
}

}  // namespace

// ---------------------------------------------------------------- visual bookmark page

namespace {

// With the visual-bookmark preference the sheet's page 0 is the picture
// wall, with its own soft-key bar in place of the sheet's.
class VisualSheetTest : public OpenItemSheetsTest {
protected:
    void SetUp() override
    {
        // The base goes first because it creates the favorites and points the context at pref. The
        // preference is then set before any sheet exists, as the sheet chooses its page 0 by it.
        OpenItemSheetsTest::SetUp();
        pref.VisualBookmark = 1;
        // The bookmark tree is global and background workers may still be using it, so they must
        // be finished before it is cleared.
        WaitForBookmarkWorkers();
        g_BookmarkTree.Clear();
    }
    void TearDown() override
    {
        // The workers are waited for and the tree is emptied before the base takes down the image
        // lists and the context.
        WaitForBookmarkWorkers();
        g_BookmarkTree.Clear();
        OpenItemSheetsTest::TearDown();
    }
    // Usable only from within steps, while current names an open sheet.
    MBookmark &Page() { return static_cast<CBrowserOpenItemSheet *>(current)->VisualBookmarks(); }
    QAction *BarItem(int command)
    {
        CDialogMenuBar *bar = Page().MenuBar();
        if (!bar)
            return nullptr;
        // The command may be a button of the bar itself or an entry of its pop-up menu. The
        // buttons are tried first, then the menu, and null means that neither has it.
        if (QAction *button = bar->Button(command))
            return button;
        return FindAction(bar->SubMenu(VB_SUB_MENU), command);
    }
    // A bar item chosen: its command is posted to the page, which may post
    // on to the sheet.
    void Choose(int command)
    {
        QAction *item = BarItem(command);
        ASSERT_TRUE(item) << command;
        item->trigger();
        // The page's queue is emptied before the sheet's. In the other order a command that the
        // page posts on to the sheet would still be waiting when this returns.
        QCoreApplication::sendPostedEvents(&Page());
        QCoreApplication::sendPostedEvents(current);
    }
    QStringList Titles()
    {
        QStringList titles;
        // Placeholder items fill up the wall and are no bookmarks, so they are left out of the
        // titles. IndexOf keeps counting them, because its result is an index into the viewer.
        for (int i = 0; i < Page().Viewer()->ItemCount(); i++)
            if (Page().Viewer()->Item(i)->kind != RING_ITEM_PLACEHOLDER)
                titles.push_back(Page().Viewer()->Item(i)->title);
        return titles;
    }
    int IndexOf(const QString &title)
    {
        for (int i = 0; i < Page().Viewer()->ItemCount(); i++)
            if (Page().Viewer()->Item(i)->title == title)
                return i;
        return -1;
    }
    void Focus(const QString &title)
    {
        const int index = IndexOf(title);
        ASSERT_GE(index, 0) << title.toStdString();
        // Gives the viewer the index to focus. The bar's commands then act on that item.
        Page().Viewer()->SetItems(index);
    }
    bool MenuEnabled(int command)
    {
        // The entries are enabled or disabled when the menu is about to open, so the signal is
        // sent by hand before the state is read; otherwise it would be that of an earlier focus.
        Q_EMIT Page().MenuBar()->SubMenu(VB_SUB_MENU)->aboutToShow();
        return BarItem(command)->isEnabled();
    }
};

TEST_F(VisualSheetTest, PageZeroWithItsOwnBarAndThePagesBehind)
{
    steps = [&] {
        auto *sheet = static_cast<CBrowserOpenItemSheet *>(current);
        MBookmark &page = Page();
        ASSERT_EQ(&page, sheet->Page(0));
        ASSERT_TRUE(page.PageCreated());
        // With the preference on, the page with the bookmark tree is not created.
        EXPECT_FALSE(sheet->Bookmarks().PageCreated());
        ASSERT_TRUE(page.MenuBar());
        EXPECT_TRUE(page.MenuBar()->isVisible());
        EXPECT_FALSE(sheet->MenuBar()->isVisible());
        EXPECT_EQ(sheet->MenuBar()->geometry(), page.MenuBar()->geometry());
        // The page ends where the bar begins, from the first showing on.
        EXPECT_EQ(sheet->PageSize(), page.size());
        // QRect's bottom is the last row inside the rectangle, so the row below it is one more: a
        // page from row 0 with height 100 has its bottom at 99, and the bar starts at 100.
        EXPECT_EQ(page.MenuBar()->y(), page.geometry().bottom() + 1);
        EXPECT_EQ((QStringList{"Broken", "Empty", "Huge", "News", "Weather"}), Titles());
        // Up is greyed at the top level, and leads there from a folder.
        EXPECT_EQ(Text(STR_VB_UP), BarItem(ID_VB_MENU_UP)->text());
        EXPECT_FALSE(BarItem(ID_VB_MENU_UP)->isEnabled());
        page.OnItemActivated(IndexOf("News"));
        EXPECT_EQ(QStringList{"Daily"}, Titles());
        EXPECT_TRUE(BarItem(ID_VB_MENU_UP)->isEnabled());
        Choose(ID_VB_MENU_UP);
        EXPECT_EQ((QStringList{"Broken", "Empty", "Huge", "News", "Weather"}), Titles());
        // Going up focuses the folder that was just left, not the first item.
        EXPECT_EQ("News", page.Viewer()->Item(page.Viewer()->FocusIndex())->title);
        EXPECT_FALSE(BarItem(ID_VB_MENU_UP)->isEnabled());

        // Menu 342 follows the focused item and the tab count.
        struct MenuCase {
            const char *item;
            int tabs;
            // newTab needs both a bookmark and room for a tab, so it is off at 5 tabs, the limit
            // of the recording site, and off for a folder. cruise needs a bookmark only, and edit
            // applies to folders as well.
            bool newTab, cruise, edit;
        } cases[] = {{"Weather", 1, true, true, true}, {"Weather", 5, false, true, true}, {"News", 1, false, false, true}};
        for (const MenuCase &c : cases) {
            SCOPED_TRACE(c.item);
            site.tabs = c.tabs;
            Focus(c.item);
            EXPECT_EQ(c.newTab, MenuEnabled(ID_VB_OPEN_NEW_TAB));
            EXPECT_EQ(c.cruise, MenuEnabled(ID_VB_AUTO_CRUISE));
            EXPECT_EQ(c.edit, MenuEnabled(ID_VB_DELETE));
        }
        // Back from the limit, so that the new tab at the end of these steps can be opened.
        site.tabs = 1;

        // The history page through menu 342: the sheet's bar comes back
        // with its own left key; page 0 again takes it away.
        Choose(ID_VB_SHOW_HISTORY);
        EXPECT_EQ(2, sheet->CurrentPage());
        EXPECT_TRUE(sheet->MenuBar()->isVisible());
        EXPECT_FALSE(page.MenuBar()->isVisible());
        EXPECT_EQ(Text(STR_OPEN_ITEM_KEY), sheet->MenuBar()->Button(KIT_IDOK)->text());
        sheet->OnCommand(OPEN_ITEM_PAGE_COMMAND_FIRST);
        EXPECT_EQ(0, sheet->CurrentPage());
        EXPECT_TRUE(page.MenuBar()->isVisible());
        EXPECT_FALSE(sheet->MenuBar()->isVisible());

        // Auto-cruise and open in a new tab from the bar's menu.
        Focus("Weather");
        Choose(ID_VB_AUTO_CRUISE);
        // Opening closes the sheet, so it comes last; auto-cruise before it leaves the sheet open.
        Choose(ID_VB_OPEN_NEW_TAB);
    };
    EXPECT_TRUE(ShowOpenItemSheet(0));
    EXPECT_EQ((QStringList{"capture", "hold", "cruise Weather http://weather.example/", "release"}), trace);
    EXPECT_EQ(QStringList{"http://weather.example/"}, site.navigated);
    EXPECT_EQ(1, site.opened_tabs);
    // The history page was shown in between, but the bookmark was opened from page 0, and that is
    // the page kept.
    EXPECT_EQ(0, last_page);
}

// Add and edit run the program's bookmark dialog; opening applies the
// bound style preset before the address loads.
TEST_F(VisualSheetTest, DialogsAndStylesOfTheProgram)
{
    CStylePreset preset;
    preset.name = "Large";
    ASSERT_TRUE(preset.Save(0));
    ASSERT_TRUE(BookmarkDialogs_WriteStyle(favorites + "/News/Daily.url", 1));
    steps = [&] {
        MBookmark &page = Page();
        Focus("Weather");
        OnNextModal<CBookmarkEditDialog>([this](CBookmarkEditDialog *dialog) {
            EXPECT_EQ(favorites, dialog->FolderEdit()->text());
            dialog->NameEdit()->setText("Mine");
            dialog->accept();
        });
        Choose(ID_VB_ADD);
        // The new bookmark appears at once, in its sorted place between Huge and News.
        EXPECT_EQ((QStringList{"Broken", "Empty", "Huge", "Mine", "News", "Weather"}), Titles());
        Focus("Mine");
        const std::string before = Listing();
        OnNextModal<CBookmarkEditDialog>([](CBookmarkEditDialog *dialog) {
            EXPECT_EQ("Mine", dialog->NameEdit()->text());
            dialog->reject();
        });
        Choose(ID_VB_EDIT);
        // The edit dialog was rejected, so no file may have been added, removed or renamed.
        EXPECT_EQ(before, Listing());
        // The add read the folder again: News counts its entries when
        // focused, and enters after that.
        Focus("News");
        page.OnItemActivated(IndexOf("News"));
        ASSERT_EQ(QStringList{"Daily"}, Titles());
        // Opens the bookmark and ends the sheet. The bound preset shows up in the trace between
        // hold and release.
        page.OnItemActivated(IndexOf("Daily"));
    };
    EXPECT_TRUE(ShowOpenItemSheet(0));
    EXPECT_EQ(QByteArray("[InternetShortcut]\r\nURL=http://\r\n"), FileBytes(favorites + "/Mine.url"));
    EXPECT_EQ((QStringList{"capture", "hold", "preset Large", "release"}), trace);
    EXPECT_EQ(QStringList{"http://daily.example/"}, site.navigated);
    EXPECT_EQ(0, site.opened_tabs);
    EXPECT_EQ(0, last_page);
}

// New folder, move, delete and the tap-and-hold menu run the program's
// name dialog, folder chooser, message box and pop-up menu.
TEST_F(VisualSheetTest, FolderCommandsThroughTheProgramsDialogs)
{
    // Read before the move, so that the file found in Trips at the end can be compared byte for
    // byte.
    const QByteArray weather = FileBytes(favorites + "/Weather.url");
    steps = [&] {
        MBookmark &page = Page();
        Focus("Weather");
        OnNextModal<CNameEntryDialog>([](CNameEntryDialog *dialog) {
            dialog->Edit()->setText("Trips");
            dialog->accept();
        });
        Choose(ID_VB_NEW_FOLDER);
        EXPECT_TRUE(QFileInfo(favorites + "/Trips").isDir());
        EXPECT_EQ("Trips", page.Viewer()->Item(page.Viewer()->FocusIndex())->title);

        Focus("Weather");
        OnNextModal<CFolderSelectDialog>([this](CFolderSelectDialog *dialog) {
            ASSERT_TRUE(dialog->Tree()->SelectPath(favorites + "/Trips"));
            dialog->accept();
        });
        Choose(ID_VB_MOVE);
        EXPECT_EQ((QStringList{"Broken", "Empty", "Huge", "News", "Trips"}), Titles());
        // Weather was the last item and has left, so the focus is now on the first one.
        EXPECT_EQ("Broken", page.Viewer()->Item(page.Viewer()->FocusIndex())->title);

        // Delete: Cancel in the box keeps the file, OK deletes it.
        for (QMessageBox::StandardButton button : {QMessageBox::Cancel, QMessageBox::Ok}) {
            Focus("Huge");
            OnNextModal<QMessageBox>([button](QMessageBox *box) {
                EXPECT_TRUE(box->text().startsWith("\"Huge\"\n"));
                box->button(button)->click();
            });
            Choose(ID_VB_DELETE);
            EXPECT_EQ(button == QMessageBox::Cancel, QFileInfo::exists(favorites + "/Huge.url"));
        }

        // Tap-and-hold on an item that is not focused: the pop-up menu's
        // delete acts on it.
        Focus("News");
        const int broken = IndexOf("Broken");
        int position = -1;
        // Translates the item's index into its position on the ring, which is needed to find where
        // it is drawn; the assertion below fails if it is not on the ring.
        for (int p = 0; p < RING_POSITIONS; p++)
            if (page.Viewer()->Ring().IndexAt(p) == broken)
                position = p;
        ASSERT_GE(position, 0);
        // A pop-up menu is not a modal widget, so OnNextModal would not find it; this timer asks
        // for the active pop-up instead.
        QTimer::singleShot(0, qApp, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_NE(nullptr, menu);
            QAction *remove = FindAction(menu, ID_VB_DELETE);
            ASSERT_NE(nullptr, remove);
            // Queued before the Return key, because choosing delete opens the message box and
            // blocks until it is answered.
            OnNextModal<QMessageBox>([](QMessageBox *box) {
                EXPECT_TRUE(box->text().startsWith("\"Broken\"\n"));
                box->button(QMessageBox::Ok)->click();
            });
            menu->setActiveAction(remove);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // Slots are numbered against the direction of the ring: position p is drawn in slot
        // RING_POSITIONS - p. The centre of that slot's rectangle is the point to hold.
        const QPoint at = page.Viewer()->Geometry().slots[RING_POSITIONS - position][0].Rect().center();
        page.Viewer()->OnHold(at.x(), at.y());
        EXPECT_FALSE(QFileInfo::exists(favorites + "/Broken.url"));
        EXPECT_EQ((QStringList{"Empty", "News", "Trips"}), Titles());
        // After a deletion the viewer's focus and the tree's current node must still name the same
        // bookmark, since commands may start from either.
        EXPECT_EQ(page.Viewer()->Item(page.Viewer()->FocusIndex())->node, g_BookmarkTree.Current());
        Cancel();
    };
    EXPECT_FALSE(ShowOpenItemSheet(0));
    EXPECT_EQ(weather, FileBytes(favorites + "/Trips/Weather.url"));
    EXPECT_FALSE(QFileInfo::exists(favorites + "/Weather.url"));
    EXPECT_FALSE(QFileInfo::exists(favorites + "/Huge.url"));
    EXPECT_EQ((QStringList{"capture", "hold", "release"}), trace);
    EXPECT_TRUE(site.navigated.isEmpty());
}

} // namespace
