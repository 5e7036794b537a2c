// dir_tree_test.cpp: the folder tree's lazy reading over both the tree
// control and the window-less tree, checked against Python's os.scandir;
// the folder commands on temporary trees with find's listing afterwards;
// the shared icon list.
#include "shell/features/dir_tree.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "resources/resources.h"
#include "shell/features/file_utils.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "shell/tree_dialogs.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

// Each file's content is its own path below the root, so a test can read a file after a rename and
// tell which one it was. The odd names have a purpose: D.URL checks that filters ignore case, and
// .hidden.url that dot files are shown.
const char kMakeTree[] = R"(
import os, sys
root = sys.argv[1]
for d in ['empty', 'onlyfiles', 'mixed/Sub', 'mixed/zeta', 'grow', 'Work/inner']:
    os.makedirs(os.path.join(root, d))
for f in ['onlyfiles/x.txt', 'mixed/a.url', 'mixed/b.htm', 'mixed/c.html', 'mixed/D.URL', 'mixed/.hidden.url',
          'mixed/Sub/s.url', 'grow/old.txt', 'Work/w.txt', 'Work/inner/i.txt']:
    with open(os.path.join(root, f), 'wb') as fh:
        fh.write(f.encode())
)";

// The children a folder shows under a filter: "F label" or "f label", sorted
// as the tree sorts (case-folded, then as written).
const char kListing[] = R"(
import fnmatch, os, sys
folder, pattern = sys.argv[1], sys.argv[2]
pattern = pattern.split(';')[0]
rows = []
for e in os.scandir(folder):
    if e.is_dir():
        rows.append((e.name, 'F ' + e.name))
    elif pattern and (pattern == '*.*' or fnmatch.fnmatchcase(e.name.lower(), pattern.lower())):
        if pattern == '*.*':
            label = e.name
        else:
            label = e.name.rsplit('.', 1)[0] if '.' in e.name else e.name
        rows.append((label, 'f ' + label))
rows.sort(key=lambda r: (r[0].casefold(), r[0]))
print(''.join(r[1] + '\n' for r in rows), end='')
)";

// Changing into the folder first makes the paths start with "./", free of the temporary folder's
// name, so a listing can be compared with a literal. LC_ALL=C sorts by bytes whatever the user's
// locale, which puts D.URL and Sub before a.url.
std::string FindListing(const QString &dir)
{
    return CommandOutput("cd " + ShellQuote(dir.toStdString()) + " && find . | LC_ALL=C sort");
}

// Writes one line per direct child, in the tree's own order and in the format kListing prints. One
// string comparison against Oracle() thus checks kinds, labels and order together. Deeper levels
// are not included.
std::string Children(CDirTreeBase *tree, CDirTreeBase::Item item)
{
    std::string out;
    for (int i = 0; i < tree->ChildCount(item); ++i) {
        CDirTreeBase::Item c = tree->ChildAt(item, i);
        out += (tree->KindOf(c) == DIR_ITEM_FOLDER ? "F " : "f ") + tree->LabelOf(c).toStdString() + "\n";
    }
    return out;
}

using TreeFactory = std::function<std::unique_ptr<CDirTreeBase>()>;

// The parameter names the tree implementation that MakeTree() builds, so each TEST_P below runs
// against both.
class DirTreeTest : public ::testing::TestWithParam<const char *> {
protected:
    // A base constructor runs before the members of a derived fixture are built.
    // DirTreeCommandTest holds a widget as a member, and Qt needs the application object before
    // any widget, so SetUp() would be too late for this call.
    DirTreeTest() { TestApp(); }
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        // setenv copies the bytes, so the temporary from encodeName may go at the end of the
        // statement.
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        root = home.path() + "/docs";
        CommandOutput("/usr/bin/python3 -c " + ShellQuote(kMakeTree) + " " + ShellQuote(root.toStdString()));
        // The script's output is not looked at, so one of the files it makes is checked instead.
        // Without this a failed script would show up later as puzzling differences in the trees.
        ASSERT_TRUE(QFileInfo(root + "/mixed/a.url").isFile());
        CShellImageList::Create();
        answers.clear();
        asked.clear();
        // Both vectors are passed by pointer and were cleared just before. A test fills answers
        // ahead of a command and afterwards reads in asked which messages were shown, in order.
        AnswerTreeBoxes(&asked, &answers);
    }
    void TearDown() override
    {
        // The message box and the renamer are set through free functions, not on the fixture, so
        // they are reset here to keep one test's choice from reaching the next.
        SetTreeMessageBox(nullptr);
        SetEntryRenamer(nullptr);
        CShellImageList::Destroy();
    }
    // Anything but "control" gives the window-less tree. Only TEST_P bodies may call this: the
    // TEST_F tests of DirTreeCommandTest have no parameter, and GetParam() aborts without one.
    std::unique_ptr<CDirTreeBase> MakeTree()
    {
        if (std::string(GetParam()) == "control")
            return std::make_unique<CFileListTreeCtrl>();
        return std::make_unique<MDirTreeCtrl>();
    }
    // The script keeps only the part of the pattern before the first ";". For "*.htm;*.html" on
    // mixed it lists b, Sub and zeta but not c, because c.html does not match "*.htm". Folders are
    // listed under any pattern and are sorted among the files.
    std::string Oracle(const QString &folder, const QString &pattern)
    {
        return CommandOutput("/usr/bin/python3 -c " + ShellQuote(kListing) + " " + ShellQuote(folder.toStdString()) +
                             " " + ShellQuote(pattern.toStdString()));
    }
    QTemporaryDir home;
    QString root;
    std::vector<int> answers;
    std::vector<QString> asked;
};

TEST_P(DirTreeTest, LazyReadingAgreesWithScandir)
{
    struct Case {
        const char *filter;
        const char *folder;
    };
    // An empty filter shows folders only, so onlyfiles must come out empty under "" but not under
    // "*.*". With "*.url", mixed gives the labels .hidden, a and D, followed by the folders Sub
    // and zeta.
    const Case cases[] = {
        {"*.*", "mixed"}, {"*.url", "mixed"}, {"*.htm;*.html", "mixed"}, {"", "mixed"},
        {"*.*", "onlyfiles"}, {"", "onlyfiles"}, {"*.*", "empty"}, {"*.url", "mixed/Sub"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.folder);
        auto tree = MakeTree();
        tree->SetFilter(c.filter);
        tree->SetRoot(root);
        CDirTreeBase::Item top = tree->TopItem();
        ASSERT_TRUE(top);
        // The top item carries the whole root path as its label, not just the last name.
        EXPECT_EQ(root, tree->LabelOf(top));
        tree->Expand(top);
        // Every folder can be expanded before it was read.
        for (int i = 0; i < tree->ChildCount(top); ++i)
            EXPECT_TRUE(tree->HasChildrenMark(tree->ChildAt(top, i)));
        QString path = root + "/" + c.folder;
        // Only the top has been expanded so far. For mixed/Sub the lookup therefore has to read
        // mixed on its own to reach the second level.
        CDirTreeBase::Item item = tree->FindItemByPath(path);
        ASSERT_TRUE(item);
        EXPECT_EQ(path, tree->GetItemFullPath(item));
        tree->Expand(item);
        std::string expected = Oracle(path, c.filter);
        EXPECT_EQ(expected, Children(tree.get(), item));
        // A folder in which nothing is shown loses its expander.
        EXPECT_EQ(!expected.empty(), tree->HasChildrenMark(item));
        // Rooted at a mount point, every child's path begins with it.
        for (int i = 0; i < tree->ChildCount(item); ++i)
            EXPECT_TRUE(tree->GetItemFullPath(tree->ChildAt(item, i)).startsWith(path + "/"));
    }
}

TEST_P(DirTreeTest, FilteredFileGivesItsFullNameBack)
{
    auto tree = MakeTree();
    tree->SetFilter("*.url");
    tree->SetRoot(root);
    tree->Expand(tree->TopItem());
    CDirTreeBase::Item mixed = tree->FindItemByPath(root + "/mixed");
    ASSERT_TRUE(mixed);
    tree->Expand(mixed);
    CDirTreeBase::Item a = tree->FindChild(mixed, "a", DIR_ITEM_FILE);
    ASSERT_TRUE(a);
    // The label is only "a" under this filter, so the path cannot be built from labels alone; the
    // hidden extension has to come back.
    EXPECT_EQ(root + "/mixed/a.url", tree->GetItemFullPath(a));
    // Under "*.*" the same file is labelled with its whole name.
    tree->DeleteAllItems();
    // Only the window-less tree has a node count. For the control the cast gives null and the
    // check is skipped.
    if (auto *memory = dynamic_cast<MDirTreeCtrl *>(tree.get()))
        EXPECT_EQ(0, memory->NodeCount()) << "every node is counted off";
    tree->SetFilter("*.*");
    tree->SetRoot(root);
    // The path names a file, and nothing has been expanded since SetRoot(), so every folder on the
    // way down must be read by this one call.
    ASSERT_TRUE(tree->ExpandPath(root + "/mixed/a.url"));
    mixed = tree->FindItemByPath(root + "/mixed");
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(tree->FindChild(mixed, "a.url", DIR_ITEM_FILE));
    EXPECT_EQ(nullptr, tree->FindChild(mixed, "a", DIR_ITEM_FILE));
}

TEST_P(DirTreeTest, RootedAtTheFileSystemRootPathsBeginWithOneSlash)
{
    auto tree = MakeTree();
    tree->SetFilter("");
    // The root label already ends in a slash, so joining it to a child's name with another one
    // would give "//tmp". The checks below guard that special case.
    tree->SetRoot("/");
    ASSERT_TRUE(tree->ExpandPath(root + "/mixed"));
    CDirTreeBase::Item item = tree->FindItemByPath(root + "/mixed");
    ASSERT_TRUE(item);
    EXPECT_EQ(root + "/mixed", tree->GetItemFullPath(item));
    CDirTreeBase::Item first = tree->ChildAt(tree->TopItem(), 0);
    ASSERT_TRUE(first);
    QString p = tree->GetItemFullPath(first);
    EXPECT_TRUE(p.startsWith("/") && !p.startsWith("//")) << p.toStdString();
    // A path that leads nowhere gives no item.
    EXPECT_EQ(nullptr, tree->FindItemByPath(root + "/missing"));
}

TEST_P(DirTreeTest, ExpandingAgainShowsWhatChangedMeanwhile)
{
    auto tree = MakeTree();
    tree->SetFilter("*.*");
    tree->SetRoot(root);
    tree->Expand(tree->TopItem());
    CDirTreeBase::Item grow = tree->FindItemByPath(root + "/grow");
    ASSERT_TRUE(grow);
    // This first reading is the one that must go stale: the file is swapped on disk while the tree
    // still holds old.txt.
    tree->Expand(grow);
    EXPECT_EQ("f old.txt\n", Children(tree.get(), grow));
    QFile::remove(root + "/grow/old.txt");
    QFile f(root + "/grow/new.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    tree->Collapse(grow);
    // Collapsing keeps what was read.
    EXPECT_EQ("f old.txt\n", Children(tree.get(), grow));
    tree->Expand(grow);
    EXPECT_EQ(Oracle(root + "/grow", "*.*"), Children(tree.get(), grow));
    // The literal is checked as well as the oracle, so the test cannot pass on two equally wrong
    // listings.
    EXPECT_EQ("f new.txt\n", Children(tree.get(), grow));
}

INSTANTIATE_TEST_SUITE_P(BothTrees, DirTreeTest, ::testing::Values("control", "memory"));

// Commands on the tree control, with the name-entry dialog driven by QTest.

// Types `text` into the next name-entry dialog and presses Enter; when
// `then` is given it runs on the still-open dialog afterwards.
void AnswerNameEntry(const QString &text, std::function<void(CNameEntryDialog *)> then = nullptr)
{
    // The command that opens the dialog blocks in a modal loop, so the typing is queued before it
    // and runs inside that loop. RunUntil waits in case the dialog is not up yet. The captures are
    // copies because AnswerNameEntry has returned by the time this runs.
    QTimer::singleShot(0, [text, then] {
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget()); }));
        auto *d = dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget());
        // The dialog opens with a name already filled in; without clearing, the typed text would
        // be added to it.
        d->Edit()->clear();
        QTest::keyClicks(d->Edit(), text);
        QTest::keyClick(d->Edit(), Qt::Key_Return);
        if (then)
            then(d);
    });
}

// Replaces the question for a destination with a fixed answer, so Move() can be tested without a
// folder dialog.
class MoveTree : public CFileListTreeCtrl {
public:
    QString ChooseMoveTarget(const QString &) override { return target; }
    // The full new path including the entry's own name, such as root + "/grow/a.url", not just the
    // destination folder.
    QString target;
};

// Selects the item of `path` (a file or folder under the root) in `tree`.
CDirTreeBase::Item Select(CDirTreeBase *tree, const QString &path, int kind)
{
    // The result is ignored on purpose: a missing path shows up below as a null parent or a null
    // item, which callers check with ASSERT_TRUE.
    tree->ExpandPath(path);
    QString folder = path.left(path.lastIndexOf('/'));
    CDirTreeBase::Item parent = tree->FindItemByPath(folder);
    if (!parent)
        return nullptr;
    tree->Expand(parent);
    // The lookup goes by label, so a file's full name is found only while the filter is "*.*", as
    // the command fixture sets it. For ".../mixed/a.url" the parent is ".../mixed" and the label
    // "a.url".
    CDirTreeBase::Item item = tree->FindChild(parent, path.mid(path.lastIndexOf('/') + 1), kind);
    if (item)
        tree->SelectItem(item);
    return item;
}

// Fails the way a system call does, with -1 and errno set, and touches nothing on disk, so any
// change in the listing afterwards comes from the caller.
int FailingRenamer(const QByteArray &, const QByteArray &, unsigned)
{
    errno = EIO;
    return -1;
}

// Its tests use TEST_F, so they run once each, on the tree control only, although the base fixture
// takes a parameter.
class DirTreeCommandTest : public DirTreeTest {
protected:
    void SetUp() override
    {
        // Must come first: it makes the folders and sets root, which SetRoot() needs.
        DirTreeTest::SetUp();
        tree.SetFilter("*.*");
        tree.SetRoot(root);
    }
    // Expected messages are read from the same string resources the commands use, so rewording a
    // message does not break these tests.
    QString Text(int id) { return Resources_String(id); }
    MoveTree tree;
};

TEST_F(DirTreeCommandTest, RenameRefusesBadNamesThenTrimsBlanks)
{
    ASSERT_TRUE(Select(&tree, root + "/mixed/Sub", DIR_ITEM_FOLDER));
    std::vector<bool> openAfter;
    // AnswerNameEntry gives one answer per dialog; here six names go into the same open dialog, so
    // the timer is written out.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget()); }));
        auto *d = dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget());
        EXPECT_EQ("Sub", d->Edit()->text());
        for (const char *name : {"SUB", "..", "a:b", "a/b", "", "  Renamed\t "}) {
            d->Edit()->clear();
            QTest::keyClicks(d->Edit(), name);
            QTest::keyClick(d->Edit(), Qt::Key_Return);
            // Still visible right after Enter means the name was refused.
            openAfter.push_back(d->isVisible());
        }
    });
    EXPECT_TRUE(tree.Rename());
    EXPECT_EQ((std::vector<bool>{true, true, true, true, true, false}), openAfter);
    // Six names were tried but only four messages are expected. "SUB", which differs from the old
    // name only in case, is refused without a message, and the last name is accepted.
    EXPECT_EQ((std::vector<QString>{Text(STR_DOT_NAME), Text(STR_BAD_NAME_CHARS), Text(STR_BAD_NAME_CHARS),
                                    Text(STR_EMPTY_NAME)}),
              asked);
    EXPECT_EQ("Renamed", tree.LabelOf(tree.SelectedItem()));
    // The file inside the folder must have moved along with it.
    EXPECT_TRUE(QFileInfo(root + "/mixed/Renamed/s.url").isFile());
    EXPECT_FALSE(QFileInfo::exists(root + "/mixed/Sub"));
}

TEST_F(DirTreeCommandTest, RenameOntoAnExistingNameReplacesItAfterTheQuestion)
{
    ASSERT_TRUE(Select(&tree, root + "/mixed/a.url", DIR_ITEM_FILE));
    std::string before = FindListing(root);
    // Cancel of the question keeps the dialog open; then the dialog is cancelled.
    answers = {TREE_IDCANCEL};
    // The callback must reject the dialog, because Rename() does not return while it is open.
    AnswerNameEntry("b.htm", [](CNameEntryDialog *d) {
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    EXPECT_FALSE(tree.Rename());
    EXPECT_EQ(before, FindListing(root));
    asked.clear();
    // The single Cancel was meant for the first question, so this time the replacement is expected
    // to go ahead.
    AnswerNameEntry("b.htm");
    EXPECT_TRUE(tree.Rename());
    EXPECT_EQ((std::vector<QString>{Text(STR_NAME_EXISTS)}), asked);
    EXPECT_FALSE(QFileInfo::exists(root + "/mixed/a.url"));
    QFile f(root + "/mixed/b.htm");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The content is the original path of a.url, which proves that b.htm was replaced and not
    // merely left in place.
    EXPECT_EQ("mixed/a.url", f.readAll());
}

TEST_F(DirTreeCommandTest, FailedRenameKeepsBothEntriesAndSaysSo)
{
    ASSERT_TRUE(Select(&tree, root + "/mixed/a.url", DIR_ITEM_FILE));
    std::string before = FindListing(root);
    SetEntryRenamer(FailingRenamer);
    bool stayedOpen = false;
    // Capturing by reference works because Rename() returns only after the dialog has closed, so
    // stayedOpen is still alive when the callback writes to it.
    AnswerNameEntry("b.htm", [&](CNameEntryDialog *d) {
        stayedOpen = d->isVisible();
        d->reject();
    });
    EXPECT_FALSE(tree.Rename());
    EXPECT_TRUE(stayedOpen);
    // The order matters: the question about the existing name comes first, and the failure is
    // reported only after it was agreed to.
    EXPECT_EQ((std::vector<QString>{Text(STR_NAME_EXISTS), Text(STR_WRITE_FAILED)}), asked);
    EXPECT_EQ(before, FindListing(root));
    QFile f(root + "/mixed/b.htm");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ("mixed/b.htm", f.readAll());
}

TEST_F(DirTreeCommandTest, DeleteAsksFirstAndTheEmptiedParentLosesItsExpander)
{
    ASSERT_TRUE(Select(&tree, root + "/Work", DIR_ITEM_FOLDER));
    std::string before = FindListing(root);
    answers = {TREE_IDCANCEL};
    EXPECT_FALSE(tree.Delete());
    EXPECT_EQ((std::vector<QString>{Text(STR_FOLDER_DELETE)}), asked);
    EXPECT_EQ(before, FindListing(root));
    EXPECT_TRUE(tree.Delete());
    EXPECT_FALSE(QFileInfo::exists(root + "/Work"));
    EXPECT_EQ(nullptr, tree.FindChild(tree.TopItem(), "Work", DIR_ITEM_FOLDER));

    asked.clear();
    ASSERT_TRUE(Select(&tree, root + "/onlyfiles/x.txt", DIR_ITEM_FILE));
    // Taken before the deletion, since afterwards the selected item no longer leads to this
    // parent.
    CDirTreeBase::Item parent = tree.ParentOf(tree.SelectedItem());
    EXPECT_TRUE(tree.Delete());
    EXPECT_EQ((std::vector<QString>{Text(STR_FILE_DELETE)}), asked);
    EXPECT_EQ(0, tree.ChildCount(parent));
    EXPECT_FALSE(tree.HasChildrenMark(parent));
    // The whole tree is compared, so a deletion that took too much would show. Only Work with its
    // contents and x.txt are gone; the emptied onlyfiles stays.
    EXPECT_EQ(".\n./empty\n./grow\n./grow/old.txt\n./mixed\n./mixed/.hidden.url\n./mixed/D.URL\n./mixed/Sub\n"
              "./mixed/Sub/s.url\n./mixed/a.url\n./mixed/b.htm\n./mixed/c.html\n./mixed/zeta\n./onlyfiles\n",
              FindListing(root));
}

TEST_F(DirTreeCommandTest, MoveIntoItsOwnSubfolderDoesNothingAndAFailedMoveKeepsTheItem)
{
    std::string before = FindListing(root);
    ASSERT_TRUE(Select(&tree, root + "/Work", DIR_ITEM_FOLDER));
    // The target lies inside the folder being moved, which no rename could carry out.
    tree.target = root + "/Work/inner/Work";
    EXPECT_FALSE(tree.Move());
    EXPECT_EQ(before, FindListing(root));

    // The move fails (no such folder): the item stays and the message shows.
    ASSERT_TRUE(Select(&tree, root + "/mixed/a.url", DIR_ITEM_FILE));
    CDirTreeBase::Item item = tree.SelectedItem();
    tree.target = root + "/missing/a.url";
    EXPECT_FALSE(tree.Move());
    // asked was not cleared after the first move, so this also proves that the refused move into
    // its own subfolder showed no message.
    EXPECT_EQ((std::vector<QString>{Text(STR_WRITE_FAILED)}), asked);
    // Compares the item itself, not just its label: a failed move must not remove the entry and
    // add it again.
    EXPECT_EQ(item, tree.FindChild(tree.ParentOf(item), "a.url", DIR_ITEM_FILE));
    EXPECT_EQ(before, FindListing(root));

    tree.target = root + "/grow/a.url";
    EXPECT_TRUE(tree.Move());
    EXPECT_TRUE(QFileInfo(root + "/grow/a.url").isFile());
    EXPECT_FALSE(QFileInfo::exists(root + "/mixed/a.url"));
    CDirTreeBase::Item grow = tree.FindItemByPath(root + "/grow");
    ASSERT_TRUE(grow);
    EXPECT_TRUE(tree.FindChild(grow, "a.url", DIR_ITEM_FILE));
}

TEST_F(DirTreeCommandTest, NewFolderIsMadeAndSelected)
{
    ASSERT_TRUE(Select(&tree, root + "/empty", DIR_ITEM_FOLDER));
    QString shown;
    // Written out instead of using AnswerNameEntry because the suggested name has to be read
    // before it is cleared.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget()); }));
        auto *d = dynamic_cast<CNameEntryDialog *>(QApplication::activeModalWidget());
        shown = d->Edit()->text();
        d->Edit()->clear();
        QTest::keyClicks(d->Edit(), " Made ");
        QTest::keyClick(d->Edit(), Qt::Key_Return);
    });
    EXPECT_TRUE(tree.NewFolder());
    EXPECT_EQ(Text(STR_NEW_FOLDER_NAME), shown);
    EXPECT_TRUE(QFileInfo(root + "/empty/Made").isDir());
    ASSERT_TRUE(tree.SelectedItem());
    // The blanks around " Made " must be gone from both the folder on disk and the selected item's
    // path.
    EXPECT_EQ(root + "/empty/Made", tree.GetItemFullPath(tree.SelectedItem()));
}

TEST_F(DirTreeCommandTest, EnterTogglesAFolderAndReportsALeaf)
{
    tree.show();
    CDirTreeBase::Item mixed = Select(&tree, root + "/mixed", DIR_ITEM_FOLDER);
    ASSERT_TRUE(mixed);
    // Selecting by path may leave the folder expanded; collapsing it gives the first Enter a known
    // starting state.
    tree.Collapse(mixed);
    tree.SelectItem(mixed);
    int activated = 0;
    QObject::connect(&tree, &QTreeWidget::itemActivated, [&] { ++activated; });
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_TRUE(tree.IsExpanded(mixed));
    EXPECT_EQ(Oracle(root + "/mixed", "*.*"), Children(&tree, mixed));
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_FALSE(tree.IsExpanded(mixed));
    EXPECT_EQ(0, activated);
    // A held key repeats without toggling.
    QTest::keyClick(&tree, Qt::Key_Return);
    // The last argument marks the event as an auto-repeat, which QTest::keyClick does not do. If
    // it toggled, the folder just opened would be closed again.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&tree, &repeat);
    EXPECT_TRUE(tree.IsExpanded(mixed));
    // An empty folder read once has no mark: Enter reports it as a leaf.
    CDirTreeBase::Item empty = Select(&tree, root + "/empty", DIR_ITEM_FOLDER);
    ASSERT_TRUE(empty);
    tree.Expand(empty);
    EXPECT_FALSE(tree.HasChildrenMark(empty));
    tree.SelectItem(empty);
    QTest::keyClick(&tree, Qt::Key_Return);
    // The count covers the whole test, so none of the earlier Enter presses on mixed may have been
    // reported.
    EXPECT_EQ(1, activated);
}

// An icon provider that counts what it is asked.
class CountingProvider : public QAbstractFileIconProvider {
public:
    // The two overloads count separately, which shows whether the list asked for a general icon
    // type or for a particular file.
    QIcon icon(IconType) const override { ++typeCalls; return QIcon(); }
    QIcon icon(const QFileInfo &) const override { ++fileCalls; return QIcon(); }
    // Mutable because the icon() functions they are counted in are const.
    mutable int typeCalls = 0, fileCalls = 0;
};

TEST(ShellImageListTest, AsksTheProviderOncePerIconName)
{
    TestApp();
    CountingProvider provider;
    // The list gets a pointer to the provider, which is declared first and so outlives it.
    CShellImageList list(&provider);
    // These paths need not exist; the second argument says whether the path is a folder.
    int folder = list.GetImageIndex("/x/a", true);
    EXPECT_EQ(folder, list.GetImageIndex("/x/b", true));
    int html = list.GetImageIndex("/x/a.html", false);
    EXPECT_EQ(html, list.GetImageIndex("/y/b.html", false));
    EXPECT_EQ(html, list.GetImageIndex("/y/c.htm", false));   // the same icon name
    int png = list.GetImageIndex("/y/c.png", false);
    EXPECT_NE(html, png);
    EXPECT_NE(folder, html);
    EXPECT_EQ(1, provider.typeCalls);
    // Four file lookups lead to two requests: one shared by the three HTML paths and one for the
    // PNG. With the folder icon that makes the three entries counted below, even though every icon
    // returned is null.
    EXPECT_EQ(2, provider.fileCalls);
    EXPECT_EQ(3, list.Count());
}

}  // namespace
