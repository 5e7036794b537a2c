// settings_choosers_test.cpp: the shared choosers in the settings
// program's ways: the style-sheet browse, plain moves without bookmark
// companions, the move over an existing entry that keeps both when it
// fails, and CEditOnCombo's keys.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

#include "settings/settings_choosers.h"
#include "shell/features/dir_tree.h"
#include "shell/features/file_select_dialog.h"
#include "shell/features/file_utils.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Creates the parent folders and replaces old contents, so a test can call it again to reset a
// file between cases. The file is closed when f goes out of scope.
void Write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A file that cannot be opened reads as "(none)", so a case table can tell a missing file from an
// empty one.
QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// Stands in for the question where to move an entry. The target must be set before Move() is
// called; the argument passed in is ignored.
class MoveTree : public CFileListTreeCtrl {
public:
    QString ChooseMoveTarget(const QString &) override { return target; }
    QString target;
};

// Fails the way a rename call does, with -1 and errno set, and touches neither file. What is on
// disk afterwards is therefore the tree code's own doing.
int FailingRenamer(const QByteArray &, const QByteArray &, unsigned)
{
    errno = EIO;
    return -1;
}

// Runs the shared trees and dialogs with the settings program's variants installed and with
// message boxes answered by the test.
class SettingsChoosersTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // Created before a test makes its trees and destroyed in TearDown, when the trees, being
        // locals of the test bodies, are already gone.
        CShellImageList::Create();
        Settings_InstallChooserVariants();
        // The answer is read at the moment of the call, so a test changes the reply by assigning
        // the member, without installing the box again.
        Settings_SetMessageBox([this](QWidget *, const QString &text, const QString &, int) {
            asked << text;
            return answer;
        });
    }
    void TearDown() override
    {
        // These hooks are set through free functions and outlast the fixture object, so they are
        // cleared here before the next test starts.
        SetTreeEntryMover(nullptr);
        SetTreeMessageBox(nullptr);
        SetEntryRenamer(nullptr);
        CShellImageList::Destroy();
        SettingsTest::TearDown();
    }
    // Selects `path` in the tree.
    static bool Select(CDirTreeBase *tree, const QString &path, int kind)
    {
        // Opens the way to the entry, then looks for it below its parent. If the parent or the
        // entry is not in the tree the result is false and the selection is left alone.
        tree->ExpandPath(path);
        CDirTreeBase::Item parent = tree->FindItemByPath(path.left(path.lastIndexOf('/')));
        if (!parent)
            return false;
        tree->Expand(parent);
        // The name keeps its extension: for "/a/page.url" the child sought is "page.url". The kind
        // tells a file from a folder of the same name.
        CDirTreeBase::Item item = tree->FindChild(parent, path.mid(path.lastIndexOf('/') + 1), kind);
        if (item)
            tree->SelectItem(item);
        return item != nullptr;
    }
    // Texts of the message boxes, in the order they were shown.
    QStringList asked;
    int answer = TREE_IDOK;
};

TEST_F(SettingsChoosersTest, StyleSheetBrowseListsFoldersAndStyleSheets)
{
    const QString docs = GetMyDocumentsFolder();
    Write(docs + "/styles/site.css", "p {}");
    Write(docs + "/styles/page.htm", "<p>");
    Write(docs + "/styles/notes.txt", "x");
    Write(docs + "/styles/Old/keep.css", "p {}");
    // Whatever filter is passed in, even an empty one, the chooser must settle on "*.css" and lock
    // the filter box.
    for (const char *filter : {"*.css", "*.txt", "*.htm;*.html", ""}) {
        const QString initial = docs + "/styles/site.css";
        std::unique_ptr<CFileSelectDialog> dialog(Settings_MakeStyleSheetChooser(initial, filter, nullptr));
        EXPECT_EQ("*.css", dialog->CurrentFilter()) << filter;
        EXPECT_FALSE(dialog->FilterBox()->isEnabled()) << filter;
        EXPECT_EQ(initial, dialog->PathEdit()->text()) << filter;
        EXPECT_EQ(initial, dialog->GetPath()) << filter;
        CDirTreeBase *tree = dialog->Tree();
        // The dialog is never run here, so the test gives the tree its root and the filter that
        // the dialog reports.
        tree->SetRoot(docs);
        tree->SetFilter(dialog->CurrentFilter());
        ASSERT_TRUE(tree->ExpandPath(docs + "/styles/"));
        CDirTreeBase::Item styles = tree->FindItemByPath(docs + "/styles");
        ASSERT_TRUE(styles);
        tree->Expand(styles);
        QStringList children;
        // Each child becomes its kind followed by its label, "0site" for the file site.css and
        // "1Old" for the folder. page.htm and notes.txt must not appear.
        for (int i = 0; i < tree->ChildCount(styles); i++)
            children << QString::number(tree->KindOf(tree->ChildAt(styles, i))) + tree->LabelOf(tree->ChildAt(styles, i));
        children.sort();
        EXPECT_EQ((QStringList{"0site", "1Old"}), children) << filter;
    }
}

// Moves in the settings program take no bookmark companions along; the
// browser's move does.
TEST_F(SettingsChoosersTest, MovesTakeNoCompanions)
{
    const QString favorites = GetFavoritesFolder();
    // With an empty folder name the paths below would start at the file system's root, and the
    // recursive removals would run there.
    ASSERT_FALSE(favorites.isEmpty());
    struct Case {
        bool settings;
        bool companionMoves;
    } cases[] = {{true, false}, {false, true}};
    for (const Case &c : cases) {
        // An empty mover leaves the tree with its default move, the one that takes companions
        // along.
        SetTreeEntryMover(c.settings ? TreeEntryMoverFn(Settings_PlainMove) : TreeEntryMoverFn());
        const QString from = favorites + "/Work", to = favorites + "/Moved";
        // Both rounds use the same names, so what the first one left behind is removed; otherwise
        // the second move would meet an existing target.
        QDir(from).removeRecursively();
        QDir(to).removeRecursively();
        Write(from + "/site.url", "[InternetShortcut]\nURL=http://a.test/\n");
        const QString oldCompanion = GetThumbnailCompanionPath(from, true, "vbt");
        const QString newCompanion = GetThumbnailCompanionPath(to, true, "vbt");
        // QDir takes an empty path as the working directory, which the removal below would then
        // delete.
        ASSERT_FALSE(oldCompanion.isEmpty());
        QDir(oldCompanion).removeRecursively();
        QDir(newCompanion).removeRecursively();
        Write(oldCompanion + "/site.vbt", "picture");
        MoveTree tree;
        tree.SetRoot(favorites);
        ASSERT_TRUE(Select(&tree, from, DIR_ITEM_FOLDER));
        tree.target = to;
        EXPECT_TRUE(tree.Move()) << c.settings;
        EXPECT_TRUE(QFileInfo(to + "/site.url").isFile()) << c.settings;
        EXPECT_FALSE(QFileInfo::exists(from)) << c.settings;
        // The picture must be in exactly one place: under the old companion after a plain move,
        // under the new one after the browser's.
        EXPECT_EQ(c.companionMoves, QFileInfo::exists(newCompanion + "/site.vbt")) << c.settings;
        EXPECT_EQ(!c.companionMoves, QFileInfo::exists(oldCompanion + "/site.vbt")) << c.settings;
    }
}

// Renaming a folder that holds bookmarks renames it alone: its companion
// stays where it was.
TEST_F(SettingsChoosersTest, RenameTakesNoCompanions)
{
    const QString favorites = GetFavoritesFolder();
    const QString from = favorites + "/Work", to = favorites + "/Renamed";
    Write(from + "/site.url", "[InternetShortcut]\nURL=http://a.test/\n");
    const QString oldCompanion = GetThumbnailCompanionPath(from, true, "vbt");
    const QString newCompanion = GetThumbnailCompanionPath(to, true, "vbt");
    Write(oldCompanion + "/site.vbt", "picture");
    MoveTree tree;
    tree.SetRoot(favorites);
    ASSERT_TRUE(Select(&tree, from, DIR_ITEM_FOLDER));
    // Rename() blocks in a modal dialog, so the typing is queued first and runs from the dialog's
    // own event loop.
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget()); }));
        auto *d = dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget());
        // Cleared first, so the new name is just the typed one whatever the field held.
        d->Edit()->clear();
        QTest::keyClicks(d->Edit(), "Renamed");
        QTest::keyClick(d->Edit(), Qt::Key_Return);
    });
    EXPECT_TRUE(tree.Rename());
    EXPECT_TRUE(QFileInfo(to + "/site.url").isFile());
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_TRUE(QFileInfo::exists(oldCompanion + "/site.vbt"));
    // Checks the folder itself: not even an empty companion may appear under the new name.
    EXPECT_FALSE(QFileInfo::exists(newCompanion));
}

// A move over an existing entry asks first; the answer and the outcome
// decide what is left.
TEST_F(SettingsChoosersTest, MoveOverAnExistingEntry)
{
    const QString root = GetMyDocumentsFolder();
    // In the "failed" case the question is answered with OK, the renamer then returns -1, and a
    // second message reports it. Both files keep their contents, "new" at the source and "old" at
    // the target.
    struct Case {
        const char *what;
        int answer;
        bool renamerFails;
        bool moved;
        QByteArray source, target;   // contents afterwards
        int messages;
    } cases[] = {
        {"declined", TREE_IDCANCEL, false, false, "new", "old", 1},
        {"replaced", TREE_IDOK, false, true, "(none)", "new", 1},
        {"failed", TREE_IDOK, true, false, "new", "old", 2},
    };
    for (const Case &c : cases) {
        // Written anew in each round, since the "replaced" round uses up the source and changes
        // the target.
        Write(root + "/a/page.url", "new");
        Write(root + "/b/page.url", "old");
        asked.clear();
        answer = c.answer;
        SetEntryRenamer(c.renamerFails ? FailingRenamer : nullptr);
        MoveTree tree;
        tree.SetRoot(root);
        ASSERT_TRUE(Select(&tree, root + "/a/page.url", DIR_ITEM_FILE)) << c.what;
        // Kept from before the move, to check afterwards that a move that did not happen left the
        // very same item in place.
        CDirTreeBase::Item item = tree.SelectedItem();
        tree.target = root + "/b/page.url";
        EXPECT_EQ(c.moved, tree.Move()) << c.what;
        EXPECT_EQ(c.source, Read(root + "/a/page.url")) << c.what;
        EXPECT_EQ(c.target, Read(root + "/b/page.url")) << c.what;
        // An ASSERT, because the lines below index into the list.
        ASSERT_EQ(c.messages, asked.size()) << c.what;
        EXPECT_EQ(Resources_String(STR_NAME_EXISTS), asked[0]) << c.what;
        if (c.messages > 1)
            EXPECT_EQ(Resources_String(STR_WRITE_FAILED), asked[1]) << c.what;
        if (!c.moved)   // the item stays in the tree
            EXPECT_EQ(item, tree.FindChild(tree.ParentOf(item), "page.url", DIR_ITEM_FILE)) << c.what;
        QDir(root + "/a").removeRecursively();
        QDir(root + "/b").removeRecursively();
    }
}

// Checks which keys the edit keeps for itself and which go on to the combo box, with the list
// closed and open.
TEST_F(SettingsChoosersTest, EditOnComboKeys)
{
    QWidget window;
    auto *combo = new QComboBox(&window);
    CEditOnCombo *edit = CEditOnCombo::Subclass(combo);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit, combo->lineEdit());
    combo->addItems({"alpha", "beta", "gamma"});
    window.show();
    window.activateWindow();
    // Without an active window the edit would not get the keyboard focus.
    ASSERT_TRUE(RunUntil([&] { return window.isActiveWindow(); }));
    QList<int> reached;   // keys that reached the combo box itself
    // Watches the combo box only, so a key that the edit uses up is not recorded. Returning false
    // lets the event go on to the combo box, which still has to act on it.
    struct Filter : QObject {
        QList<int> *keys;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress)
                *keys << static_cast<QKeyEvent *>(e)->key();
            return false;
        }
    } filter;
    filter.keys = &reached;
    combo->installEventFilter(&filter);

    // With the list closed, Up and Down stop in the edit and the item stays at 0. With it open,
    // Down moves from 0 to 1, while Up at 0 has nowhere to go.
    struct Case {
        const char *what;
        bool listOpen;
        Qt::Key key;
        int indexAfter;   // the combo box's item afterwards
        bool reachesCombo;
    } cases[] = {
        {"enter", false, Qt::Key_Return, 0, true},
        {"down, list closed", false, Qt::Key_Down, 0, false},
        {"up, list closed", false, Qt::Key_Up, 0, false},
        {"down, list open", true, Qt::Key_Down, 1, true},
        {"up, list open", true, Qt::Key_Up, 0, true},
    };
    for (const Case &c : cases) {
        combo->setCurrentIndex(0);
        if (c.listOpen) {
            combo->showPopup();
            ASSERT_TRUE(RunUntil([&] { return combo->view()->isVisible(); })) << c.what;
        }
        // Emptied after the list is up, so only the key sent below counts.
        reached.clear();
        edit->setFocus();
        QTest::keyClick(edit, c.key);
        EXPECT_EQ(c.indexAfter, combo->currentIndex()) << c.what;
        EXPECT_EQ(c.reachesCombo, reached.contains(c.key)) << c.what;
        // Closed and waited for, so that the next case starts from a closed list.
        combo->hidePopup();
        ASSERT_TRUE(RunUntil([&] { return !combo->view()->isVisible(); })) << c.what;
    }
}

}  // namespace
