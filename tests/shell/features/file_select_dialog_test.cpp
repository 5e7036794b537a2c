// file_select_dialog_test.cpp: the file-selection dialog driven through its
// widgets on a tree in the documents folder made by a Python script.
#include "shell/features/file_select_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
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
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

// Drives CFileSelectDialog through its own widgets on a small folder tree that a Python script
// makes under the documents folder. WhenShown queues the user's steps before exec() blocks, and
// those steps select, double-click or type and then end the dialog through its menu bar. The tests
// then look at the exit code, the chosen path and the CFolderViewState entry for FILE_SELECT,
// which outlives a dialog and seeds the next one. That shared state is reset before each test.
const char kMakeTree[] = R"(
import os, sys
root = sys.argv[1]
for d in ['mixed/Sub', 'other']:
    os.makedirs(os.path.join(root, d), exist_ok=True)
for f in ['mixed/a.url', 'mixed/b.htm', 'other/o.url']:
    with open(os.path.join(root, f), 'wb') as fh:
        fh.write(f.encode())
)";

// Must be called before exec(): the zero timer fires inside the dialog's own event loop, where
// RunUntil waits for a modal widget of type T. The callback is captured by copy because this
// function has returned by then, while whatever the callback itself refers to must live until
// exec() ends.
template <class T> void WhenShown(std::function<void(T *)> act)
{
    QTimer::singleShot(0, [act] {
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<T *>(QApplication::activeModalWidget()) != nullptr; }));
        act(dynamic_cast<T *>(QApplication::activeModalWidget()));
    });
}

// Double-clicks the item of `path` as the user would.
void DoubleClickPath(CDirTreeCtrl *tree, const QString &path)
{
    CDirTreeBase::Item item = tree->SelectPath(path);
    ASSERT_TRUE(item) << path.toStdString();
    QTreeWidgetItem *w = CDirTreeCtrl::ItemOf(item);
    // visualItemRect gives a usable rectangle only for an item in view, so the scroll comes first.
    // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and not
    // to the tree.
    tree->scrollToItem(w);
    QPoint at = tree->visualItemRect(w).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// Triggers the bar's action for a command, which is how these tests end a dialog that would
// otherwise keep exec() blocked.
void PressMenuBar(QDialog *d, int command)
{
    auto *bar = d->findChild<CDialogMenuBar *>();
    ASSERT_TRUE(bar);
    bar->Button(command)->trigger();
}

class FileSelectTest : public ::testing::Test {
protected:
    FileSelectTest() { TestApp(); }
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Set before the documents folder is asked for; the script then builds its tree in
        // whatever folder that call returns.
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        docs = GetMyDocumentsFolder();
        ASSERT_FALSE(docs.isEmpty());
        CommandOutput("/usr/bin/python3 -c " + ShellQuote(kMakeTree) + " " + ShellQuote(docs.toStdString()));
        // The script's output is dropped, so this check is what stops the test when the tree was
        // not made.
        ASSERT_TRUE(QFileInfo(docs + "/mixed/a.url").isFile());
        CShellImageList::Create();
        CFolderViewState::ResetAll();
    }
    void TearDown() override { CShellImageList::Destroy(); }
    QTemporaryDir home;
    QString docs;
};

TEST_F(FileSelectTest, ChosenFileKeepsItsExtensionAndFoldersLeaveTheEdit)
{
    QString shownAfterFolder, shownAfterFile, label;
    WhenShown<CFileSelectDialog>([&](CFileSelectDialog *d) {
        EXPECT_TRUE(d->FilterBox()->isEnabled());
        EXPECT_EQ("*.url", d->FilterBox()->currentText());
        DoubleClickPath(d->Tree(), docs + "/mixed/Sub");
        // A double-click on a folder must leave the edit empty, while one on a file puts in its
        // full path. The tree shows "a" for a.url, yet the edit and GetPath keep "a.url".
        shownAfterFolder = d->PathEdit()->text();
        DoubleClickPath(d->Tree(), docs + "/mixed/a.url");
        label = d->Tree()->currentItem()->text(0);
        shownAfterFile = d->PathEdit()->text();
        PressMenuBar(d, KIT_IDOK);
    });
    CFileSelectDialog dialog(QString(), "*.url;*.*");
    EXPECT_EQ(QDialog::Accepted, dialog.exec());
    EXPECT_EQ("", shownAfterFolder);
    EXPECT_EQ("a", label);
    EXPECT_EQ(docs + "/mixed/a.url", shownAfterFile);
    EXPECT_EQ(docs + "/mixed/a.url", dialog.GetPath());
}

TEST_F(FileSelectTest, RememberedViewComesBackAndCancelUpdatesIt)
{
    WhenShown<CFileSelectDialog>([&](CFileSelectDialog *d) {
        // Another filter from the list rebuilds the tree and keeps the folder.
        d->Tree()->SelectPath(docs + "/mixed");
        d->FilterBox()->setFocus();
        QTest::keyClick(d->FilterBox(), Qt::Key_Down);   // "*.html"
        EXPECT_EQ("*.html", d->FilterBox()->currentText());
        ASSERT_TRUE(d->Tree()->SelectedItem());
        EXPECT_EQ(docs + "/mixed", d->Tree()->GetItemFullPath(d->Tree()->SelectedItem()));
        PressMenuBar(d, KIT_IDCANCEL);
    });
    CFileSelectDialog first{QString(), QString()};
    EXPECT_EQ(QDialog::Rejected, first.exec());
    // The view is stored although the dialog was cancelled; the second dialog depends on this for
    // its starting folder and filter.
    EXPECT_EQ(docs + "/mixed", CFolderViewState::Of(CFolderViewState::FILE_SELECT).path);
    EXPECT_EQ("*.html", CFolderViewState::Of(CFolderViewState::FILE_SELECT).filter);

    WhenShown<CFileSelectDialog>([&](CFileSelectDialog *d) {
        EXPECT_EQ("*.html", d->FilterBox()->currentText());
        ASSERT_TRUE(d->Tree()->SelectedItem());
        EXPECT_EQ(docs + "/mixed", d->Tree()->GetItemFullPath(d->Tree()->SelectedItem()));
        d->Tree()->SelectPath(docs + "/other");
        PressMenuBar(d, KIT_IDCANCEL);
    });
    CFileSelectDialog second{QString(), QString()};
    second.exec();
    EXPECT_EQ(docs + "/other", CFolderViewState::Of(CFolderViewState::FILE_SELECT).path);
}

TEST_F(FileSelectTest, TypedDotNamesAreRefused)
{
    std::vector<QString> asked;
    // The replacement box records the text and answers at once, so no real box blocks the test. It
    // refers to a local vector and must be removed before that goes out of scope.
    SetTreeMessageBox([&](QWidget *, const QString &text, const QString &, int) {
        asked.push_back(text);
        return (int)TREE_IDOK;
    });
    std::vector<bool> openAfter;
    WhenShown<CFileSelectDialog>([&](CFileSelectDialog *d) {
        for (QString typed : {docs + "/..", docs + "/.", docs + "/mixed/a.url"}) {
            d->PathEdit()->clear();
            QTest::keyClicks(d->PathEdit(), typed);
            PressMenuBar(d, KIT_IDOK);
            // Delivers events still queued for the dialog, so that visibility is read after any
            // posted close has been handled.
            QCoreApplication::sendPostedEvents(d);
            openAfter.push_back(d->isVisible());
        }
    });
    CFileSelectDialog dialog(QString(), "*.*");
    EXPECT_EQ(QDialog::Accepted, dialog.exec());
    SetTreeMessageBox(nullptr);
    // The names ending in "/.." and "/." each raise one message and leave the dialog open; the
    // third path is accepted and closes it.
    EXPECT_EQ((std::vector<bool>{true, true, false}), openAfter);
    EXPECT_EQ((std::vector<QString>{Resources_String(STR_DOT_NAME), Resources_String(STR_DOT_NAME)}), asked);
    EXPECT_EQ(docs + "/mixed/a.url", dialog.GetPath());
}

TEST_F(FileSelectTest, RememberedFilterNotInTheListShowsUnselected)
{
    // A filter missing from the list leaves no row selected, index -1, and its text appears as the
    // placeholder so that it is still visible.
    CFolderViewState::Of(CFolderViewState::FILE_SELECT).filter = "*.cer";
    CFileSelectDialog dialog{QString(), QString()};
    EXPECT_EQ(-1, dialog.FilterBox()->currentIndex());
    EXPECT_EQ("*.cer", dialog.FilterBox()->placeholderText());
}

TEST_F(FileSelectTest, OnePatternDisablesTheFilterBoxAndShowsFullNames)
{
    // A single pattern leaves nothing to choose, and with "*.*" the labels keep their extensions:
    // "b.htm" here, against "a" for a.url under "*.url".
    CFileSelectDialog dialog(QString(), "*.*");
    EXPECT_FALSE(dialog.FilterBox()->isEnabled());
    CDirTreeBase::Item item = dialog.Tree()->SelectPath(docs + "/mixed/b.htm");
    ASSERT_TRUE(item);
    EXPECT_EQ("b.htm", dialog.Tree()->LabelOf(item));
    EXPECT_FALSE(dialog.Tree()->hideExtension);
}

}  // namespace
