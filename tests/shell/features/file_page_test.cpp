// file_page_test.cpp: the file page inside a bare sheet, driven through its
// widgets on a tree in the documents folder made by a Python script.
#include "shell/features/file_page.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "port/shell_model.h"
#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/app/document_ops.h"
#include "shell/features/file_utils.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

const char kMakeTree[] = R"(
import os, sys
root = sys.argv[1]
os.makedirs(os.path.join(root, 'pages', 'deeper'), exist_ok=True)
for f in ['pages/note.txt', 'pages/saved.mht', 'pages/p.html']:
    with open(os.path.join(root, f), 'wb') as fh:
        fh.write(f.encode())
)";

// A document site that records where the active tab was sent.
class RecordingSite : public CDocumentSite {
public:
    CBrowserHost *Host() override { return nullptr; }
    int TabCount() override { return 1; }
    BrowserWindow *TabWindow(int) override { return nullptr; }
    bool HasActiveTab() override { return true; }
    BrowserWindow *ActiveWindow() override { return nullptr; }
    HostLoadStatus NavigateActive(const QByteArray &url) override
    {
        navigated.push_back(QString::fromUtf8(url));
        return HostLoadStatus::Started;
    }
    bool OpenNewTab() override { return false; }
    void ClearAddressBox() override {}
    void ResetAddressBox() override {}
    void SetAddressText(const QByteArray *) override {}
    int MessageBox(const QString &, const QString &, int) override { return DOC_IDOK; }
    void Beep() override {}
    void SetWaitCursor(bool) override {}
    QString DisplayUrl(const QByteArray &url) override { return QString::fromUtf8(url); }
    QString DecodeIdnUrl(const QString &url) override { return url; }
    CDownloadDialogs *Dialogs() override { return nullptr; }
    QStringList navigated;
};

void DoubleClickPath(CDirTreeCtrl *tree, const QString &path)
{
    CDirTreeBase::Item item = tree->SelectPath(path);
    ASSERT_TRUE(item) << path.toStdString();
    QTreeWidgetItem *w = CDirTreeCtrl::ItemOf(item);
    tree->scrollToItem(w);
    QPoint at = tree->visualItemRect(w).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

class FilePageTest : public ::testing::Test {
protected:
    FilePageTest() { TestApp(); }
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        Resources_SetScreen({96, 240, 320});
        Port_SetShellModel(-1);
        docs = GetMyDocumentsFolder();
        ASSERT_FALSE(docs.isEmpty());
        CommandOutput("/usr/bin/python3 -c " + ShellQuote(kMakeTree) + " " + ShellQuote(docs.toStdString()));
        ASSERT_TRUE(QFileInfo(docs + "/pages/saved.mht").isFile());
        CShellImageList::Create();
        CFolderViewState::ResetAll();
    }
    void TearDown() override
    {
        CShellImageList::Destroy();
        Resources_SetScreen({0, 0, 0});
    }
    // Runs a sheet holding `page`; `steps` run once it is up. Its end code.
    template <class Sheet = MSmartSheet> int RunSheet(CFilePage *page, std::function<void()> steps)
    {
        Sheet sheet;
        current = &sheet;
        sheet.AddPage(page);
        QTimer::singleShot(0, &sheet, [&] {
            ASSERT_TRUE(page->PageCreated());
            steps();
        });
        int result = sheet.DoModal();
        return result;
    }
    QTemporaryDir home;
    QString docs;
    RecordingSite site;
    MSmartSheet *current = nullptr;
};

TEST_F(FilePageTest, FilterIsHtmlFirstThenTheRememberedOne)
{
    CFilePage first(&site);
    QString shown;
    int result = RunSheet(&first, [&] {
        shown = first.FilterBox()->currentText();
        first.FilterBox()->setFocus();
        QTest::keyClick(first.FilterBox(), Qt::Key_Down);   // "*.htm"
        QTest::keyClick(first.FilterBox(), Qt::Key_Down);   // "*.jpg"
        QTest::keyClick(first.FilterBox(), Qt::Key_Down);   // "*.gif"
        QTest::keyClick(first.FilterBox(), Qt::Key_Down);   // "*.txt"
        first.Tree()->SelectPath(docs + "/pages/note.txt");
        ASSERT_TRUE(first.Tree()->SelectedItem());
        EXPECT_EQ("note", first.Tree()->LabelOf(first.Tree()->SelectedItem()));
        first.SendKitMessage(KIT_MSG_CANCEL);
    });
    EXPECT_EQ(KIT_IDCANCEL, result);
    EXPECT_EQ("*.html", shown);

    CFilePage second(&site);
    QString selected;
    RunSheet(&second, [&] {
        shown = second.FilterBox()->currentText();
        if (CDirTreeBase::Item item = second.Tree()->SelectedItem())
            selected = second.Tree()->GetItemFullPath(item);
        second.SendKitMessage(KIT_MSG_CANCEL);
    });
    EXPECT_EQ("*.txt", shown);
    EXPECT_EQ(docs + "/pages/note.txt", selected);
}

TEST_F(FilePageTest, OpeningAFileLoadsItAndClosesTheSheet)
{
    CFilePage page(&site);
    int result = RunSheet(&page, [&] {
        page.FilterBox()->setCurrentIndex(0);   // "*.*"
        Q_EMIT page.FilterBox()->activated(0);
        // A folder toggles and the sheet stays.
        DoubleClickPath(page.Tree(), docs + "/pages/deeper");
        EXPECT_TRUE(site.navigated.isEmpty());
        EXPECT_TRUE(page.isVisible());
        DoubleClickPath(page.Tree(), docs + "/pages/note.txt");
    });
    EXPECT_EQ(KIT_IDOK, result);
    EXPECT_EQ(QStringList{"file://" + docs + "/pages/note.txt"}, site.navigated);
}

TEST_F(FilePageTest, WebArchiveGoesToTheArchiveLoader)
{
    CFilePage page(&site);
    QStringList opened;
    // The page hands the archive's full path to the opener, which sends a
    // ".mht" to the web-archive loader; here the loader has no engine and
    // refuses, so the sheet stays.
    page.openFile = [&](const QString &path) {
        opened << path;
        return OpenLocalFile(&site, path);
    };
    RunSheet(&page, [&] {
        page.FilterBox()->setCurrentIndex(0);
        Q_EMIT page.FilterBox()->activated(0);
        DoubleClickPath(page.Tree(), docs + "/pages/saved.mht");
        EXPECT_TRUE(page.isVisible());
        page.SendKitMessage(KIT_MSG_CANCEL);
    });
    EXPECT_EQ(QStringList{docs + "/pages/saved.mht"}, opened);
    EXPECT_TRUE(site.navigated.isEmpty()) << "an archive is never loaded as a file address";
}

// The page's entries of the sheet's page menu, above the list of pages, as
// text: an entry by its label with "+" or "-" for enabled or greyed, a
// separator as "|", a sub-menu as its label and its entries in braces.
std::string MenuText(QMenu *menu)
{
    std::string out;
    for (QAction *a : menu->actions()) {
        if (a->data().toInt() >= MENU_PAGE_FIRST && a->data().toInt() < MENU_PAGE_FIRST + MENU_PAGE_COUNT)
            break;
        if (!out.empty())
            out += " ";
        if (a->isSeparator())
            out += "|";
        else if (a->menu())
            out += a->text().toStdString() + " { " + MenuText(a->menu()) + " }";
        else
            out += a->text().toStdString() + (a->isEnabled() ? "+" : "-");
    }
    return out;
}

// The folder commands stand in the Edit sub-menu of the browser's sheet,
// New folder set apart from the others; on the top item only New folder is
// enabled.
TEST_F(FilePageTest, FolderCommandsInTheEditSubMenuGreyedOnTheTopItem)
{
    CFilePage page(&site);
    std::string onTop, onChild;
    // The browser's sheet, which carries the page menu.
    RunSheet<CBrowserPropertySheet>(&page, [&] {
        QMenu *menu = current->MenuBar() ? current->MenuBar()->SubMenu(MENU_BAR_PAGES_BUTTON) : nullptr;
        if (!menu) {
            ADD_FAILURE() << "the sheet has no page menu";
            page.SendKitMessage(KIT_MSG_CANCEL);
            return;
        }
        auto read = [&](std::string *into) {
            Q_EMIT menu->aboutToShow();
            *into = MenuText(menu);
        };
        page.Tree()->SelectItem(page.Tree()->TopItem());
        read(&onTop);
        page.Tree()->SelectPath(docs + "/pages");
        read(&onChild);
        page.SendKitMessage(KIT_MSG_CANCEL);
    });
    EXPECT_EQ("Edit { New folder+ | Rename- Delete- Move- } |", onTop);
    EXPECT_EQ("Edit { New folder+ | Rename+ Delete+ Move+ } |", onChild);
}

}  // namespace
