// folder_select_dialog_test.cpp: the location box over an injected volume
// list, the folder-select dialog driven through its widgets (also as the
// tree's Move command), the remembered views and the list control.
#include "shell/features/folder_select_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/features/file_utils.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "shell/tree_dialogs.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

// Drives the location box, the folder chooser and the list control with key presses, clicks and
// menu actions, then checks paths, selections and files on disk. The fixture builds a small tree
// in a temporary home and installs FakeMounts as the volume lister, so a test changes the offered
// locations by assigning g_mounts and filling the box again. A modal dialog blocks its caller, so
// WhenShown has to queue the clicks before the dialog runs, and the queued code ends it through
// PressMenuBar.
QList<StorageMount> g_mounts;
QList<StorageMount> FakeMounts() { return g_mounts; }

const char kMakeTree[] = R"(
import os, sys
root = sys.argv[1]
for d in ['a/b', 'x', 'card1/photos', 'card2']:
    os.makedirs(os.path.join(root, d))
with open(os.path.join(root, 'x', 'y.url'), 'wb') as f:
    f.write(b'[InternetShortcut]\nURL=http://example.org/\n')
)";

// Acts on the next modal dialog of type T once it is up.
template <class T> void WhenShown(std::function<void(T *)> act)
{
    // The zero timer waits for an event loop, which here is the one the modal dialog starts, so
    // this must be called before exec or Move. If no T becomes the active modal widget in time,
    // the assertion leaves the lambda and act is not called.
    QTimer::singleShot(0, [act] {
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<T *>(QApplication::activeModalWidget()) != nullptr; }));
        act(dynamic_cast<T *>(QApplication::activeModalWidget()));
    });
}

// Ends the dialog through its own command action instead of a direct accept or reject, so the
// bar's wiring is tested too. A failed assertion returns from this helper only; the caller carries
// on.
void PressMenuBar(QDialog *d, int command)
{
    auto *bar = d->findChild<CDialogMenuBar *>();
    ASSERT_TRUE(bar);
    QAction *a = bar->Button(command);
    ASSERT_TRUE(a);
    a->trigger();
}

class FolderSelectTest : public ::testing::Test {
protected:
    FolderSelectTest() { TestApp(); }
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        root = home.path() + "/t";
        CommandOutput("/usr/bin/python3 -c " + ShellQuote(kMakeTree) + " " + ShellQuote(root.toStdString()));
        // The script writes y.url last, so its presence shows that the whole tree was made.
        ASSERT_TRUE(QFileInfo(root + "/x/y.url").isFile());
        // The list is global and would carry the volumes of an earlier test over.
        g_mounts.clear();
        SetStorageMountLister(FakeMounts);
        CShellImageList::Create();
        CFolderViewState::ResetAll();
    }
    void TearDown() override
    {
        // The lister, the image lists and the tree's message box are process-wide, so they are
        // reset for whichever test runs next.
        SetStorageMountLister(nullptr);
        CShellImageList::Destroy();
        SetTreeMessageBox(nullptr);
    }
    QTemporaryDir home;
    QString root;
};

TEST_F(FolderSelectTest, LocationBoxListsTheCards)
{
    CLocationComboBox box;
    int told = 0;
    box.onLocationChanged = [&](int) { ++told; };
    box.FillLocations();
    ASSERT_EQ(1, box.count());
    EXPECT_EQ(Resources_String(STR_DOCUMENTS_LOCATION), box.itemText(0));
    EXPECT_EQ(GetMyDocumentsFolder(), box.GetLocationPath());
    EXPECT_FALSE(GetMyDocumentsFolder().isEmpty());

    // The mount flagged false is left out: documents plus two cards give 3 entries, with card1 at
    // index 1 and card2 at index 2.
    g_mounts = {{"/", false}, {root + "/card1", true}, {root + "/card2", true}};
    box.FillLocations();
    ASSERT_EQ(3, box.count());
    EXPECT_EQ(root + "/card1", box.itemText(1));
    EXPECT_TRUE(box.SelectLocation(root + "/card2"));
    EXPECT_EQ(root + "/card2", box.GetLocationPath());
    // An unknown path returns false and leaves the earlier choice, index 2, in place.
    EXPECT_FALSE(box.SelectLocation(root + "/card3"));
    EXPECT_EQ(2, box.currentIndex());

    // The user picks card 2 after it was taken out: entry 0 instead.
    box.setCurrentIndex(1);
    ASSERT_TRUE(QDir(root + "/card2").removeRecursively());
    box.show();
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(0, box.currentIndex());
    EXPECT_EQ(GetMyDocumentsFolder(), box.GetLocationPath());
    // One call so far: filling the box, SelectLocation and setCurrentIndex did not tell the owner,
    // only the key press did.
    EXPECT_EQ(1, told);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(1, box.currentIndex());
    EXPECT_EQ(2, told);
}

TEST_F(FolderSelectTest, SaveDialogTreeFollowsTheChosenLocation)
{
    g_mounts = {{root + "/card1", true}, {root + "/card2", true}};
    QWidget window;
    auto *box = new CLocationComboBox(&window);
    auto *tree = new CDirTreeCtrl(&window);
    // Starts as false so that the check below shows StartLocationFolders turning it on.
    tree->allowLocationChange = false;
    StartLocationFolders(box, tree);
    ASSERT_EQ(3, box->count());
    EXPECT_TRUE(tree->allowLocationChange);
    ASSERT_TRUE(tree->TopItem());
    EXPECT_EQ(GetMyDocumentsFolder(), tree->GetItemFullPath(tree->TopItem()));
    EXPECT_TRUE(CDirTreeCtrl::ItemOf(tree->TopItem())->isExpanded());
    FollowLocationChoice(box, tree);
    window.show();

    // The user moves to card 1: the tree shows its folders, opened.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(1, box->currentIndex());
    ASSERT_TRUE(tree->TopItem());
    EXPECT_EQ(root + "/card1", tree->GetItemFullPath(tree->TopItem()));
    EXPECT_TRUE(CDirTreeCtrl::ItemOf(tree->TopItem())->isExpanded());
    EXPECT_TRUE(tree->FindItemByPath(root + "/card1/photos"));

    // Choosing the location it shows leaves the tree as it is.
    CDirTreeBase::Item photos = tree->SelectPath(root + "/card1/photos");
    ASSERT_TRUE(photos);
    // Imitates picking entry 1 while it is already current. A tree rooted anew here would have
    // lost the selected photos item.
    Q_EMIT box->activated(1);
    EXPECT_EQ(photos, tree->SelectedItem());

    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(2, box->currentIndex());
    EXPECT_EQ(root + "/card2", tree->GetItemFullPath(tree->TopItem()));
    EXPECT_FALSE(tree->FindItemByPath(root + "/card1/photos"));
}

TEST_F(FolderSelectTest, OneLocationBoxNeverTellsItsOwner)
{
    g_mounts = {{root + "/card1", true}};
    CLocationComboBox box;
    // A card is mounted, yet with this flag off the box keeps one entry, so Down and Up have
    // nowhere to go.
    box.severalLocations = false;
    int told = 0;
    box.onLocationChanged = [&](int) { ++told; };
    box.FillLocations();
    EXPECT_EQ(1, box.count());
    box.show();
    QTest::keyClick(&box, Qt::Key_Down);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(0, told);
    EXPECT_EQ(GetMyDocumentsFolder(), box.GetLocationPath());
}

TEST_F(FolderSelectTest, ChosenFolderTakesTheItemsName)
{
    WhenShown<CFolderSelectDialog>([&](CFolderSelectDialog *d) {
        ClickPath(d->Tree(), root + "/a/b");
        PressMenuBar(d, KIT_IDOK);
    });
    CFolderSelectDialog ok(root + "/x/y.url", root, true);
    EXPECT_EQ(QDialog::Accepted, ok.exec());
    // The last part of the initial path is joined to the chosen folder: x/y.url with a/b chosen
    // gives a/b/y.url.
    EXPECT_EQ(root + "/a/b/y.url", ok.ResultPath());

    WhenShown<CFolderSelectDialog>([&](CFolderSelectDialog *d) {
        ClickPath(d->Tree(), root + "/a/b");
        PressMenuBar(d, KIT_IDCANCEL);
    });
    CFolderSelectDialog cancel(root + "/x/y.url", root, true);
    EXPECT_EQ(QDialog::Rejected, cancel.exec());
    EXPECT_EQ(root + "/x/y.url", cancel.ResultPath());
}

// The dialog opens with the initial path's folder selected, however deep
// it lies below the root (its parents are open, the item still in the tree).
TEST_F(FolderSelectTest, OpensOnTheInitialFolder)
{
    ASSERT_TRUE(QDir().mkpath(root + "/a/b/c/d"));
    // A trailing slash marks the whole path as the folder to select; without one the last part is
    // dropped, so a/b/c.url selects a/b even though no such file exists.
    struct Case {
        QString initial, selected;
    } cases[] = {
        {root + "/a/b/c/d/", root + "/a/b/c/d"},
        {root + "/a/b/c/", root + "/a/b/c"},
        {root + "/a/b/", root + "/a/b"},
        {root + "/a/b/c.url", root + "/a/b"},
        {root + "/x/y.url", root + "/x"},
        {root + "/a/", root + "/a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.initial.toStdString());
        // The dialog is not run: the selection is already made when the constructor returns.
        CFolderSelectDialog dialog(c.initial, root, false);
        CDirTreeBase::Item item = dialog.Tree()->SelectedItem();
        EXPECT_EQ(c.selected.toStdString(), item ? dialog.Tree()->GetItemFullPath(item).toStdString() : "");
        // Selecting again (a second reading of every level) keeps the item.
        CDirTreeBase::Item again = dialog.Tree()->SelectPath(c.selected);
        ASSERT_TRUE(again);
        EXPECT_EQ(again, dialog.Tree()->SelectedItem());
        for (QTreeWidgetItem *up = CDirTreeCtrl::ItemOf(again)->parent(); up; up = up->parent())
            EXPECT_TRUE(up->isExpanded());
    }
}

TEST_F(FolderSelectTest, TreeMoveRunsTheDialog)
{
    CDirTreeCtrl tree;
    tree.SetFilter("*.*");
    tree.SetRoot(root);
    ASSERT_TRUE(tree.SelectPath(root + "/x/y.url"));
    WhenShown<CFolderSelectDialog>([&](CFolderSelectDialog *d) {
        ClickPath(d->Tree(), root + "/a");
        PressMenuBar(d, KIT_IDOK);
    });
    EXPECT_TRUE(tree.Move());
    EXPECT_TRUE(QFileInfo(root + "/a/y.url").isFile());
    EXPECT_FALSE(QFileInfo::exists(root + "/x/y.url"));
    CDirTreeBase::Item x = tree.FindItemByPath(root + "/x");
    ASSERT_TRUE(x);
    // y.url was the only entry of x, so after the move both the child item and the mark that
    // promises children must be gone.
    EXPECT_EQ(0, tree.ChildCount(x));
    EXPECT_FALSE(tree.HasChildrenMark(x));
}

TEST(QVListCtrlTest, ChecksSelectsRowsAndSortsByHeader)
{
    TestApp();
    CQVListCtrl list;
    list.SetColumns({"Name", "Size"});
    list.InsertRow({"b", "2"}, true);
    list.InsertRow({"a", "3"});
    list.InsertRow({"c", "1"});
    list.resize(300, 200);
    list.show();
    ASSERT_EQ(3, list.RowCount());
    QHeaderView *h = list.header();
    // The point lies 5 pixels inside the Size header, at half its height. Sorting by size 1, 2, 3
    // puts c, b, a in rows 0 to 2.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(1) + 5, h->height() / 2));
    EXPECT_EQ("c", list.Text(0, 0));
    EXPECT_EQ("a", list.Text(2, 0));
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(0) + 5, h->height() / 2));
    EXPECT_EQ("a", list.Text(0, 0));
    EXPECT_TRUE(list.Checked(1));   // "b" moved with its check
    list.SetChecked(0, true);
    EXPECT_TRUE(list.Checked(0));
    EXPECT_EQ(QAbstractItemView::SelectRows, list.selectionBehavior());
}

}  // namespace
