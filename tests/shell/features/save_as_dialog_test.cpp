// save_as_dialog_test.cpp: the save-as dialog of downloads driven through
// its widgets: names refused before anything is touched, the free-space
// check with an injected answer, the existing file set aside under a name
// that replaces nothing, and the remembered view.
#include "shell/features/save_as.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/features/file_utils.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "shell/tree_dialogs.h"

namespace {

// Queues act to run against the dialog that the caller opens next. exec() blocks the test in its
// own event loop, so this has to be called before it: the zero timer fires inside that loop, waits
// until the active modal widget is a CSaveAsDialog, and hands it to act. act must leave the dialog
// accepted or rejected, otherwise exec() does not return. Lambdas may capture the test's locals by
// reference because exec() runs while those are still in scope.
void WhenShown(std::function<void(CSaveAsDialog *)> act)
{
    QTimer::singleShot(0, [act] {
        // A failed ASSERT returns from this lambda alone, so act is not called with a null dialog.
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<CSaveAsDialog *>(QApplication::activeModalWidget()); }));
        act(dynamic_cast<CSaveAsDialog *>(QApplication::activeModalWidget()));
    });
}

// Triggers the bar's OK and then delivers the events posted to the dialog, so the command has been
// handled on return. Callers rely on this when they read isVisible() straight afterwards: still
// visible means that OK was refused.
void PressOk(QDialog *d)
{
    auto *bar = d->findChild<CDialogMenuBar *>();
    ASSERT_TRUE(bar);
    bar->Button(KIT_IDOK)->trigger();
    QCoreApplication::sendPostedEvents(d);
}

// Replaces the proposed name by key events rather than setText(), so the text passes through the
// edit's own key handling. Without the clear() the keys would be added to the name already there.
void Type(CSaveAsDialog *d, const QString &name)
{
    d->NameEdit()->clear();
    QTest::keyClicks(d->NameEdit(), name);
}

// Answers "<missing>" for a file that cannot be opened, so that a lost file does not compare equal
// to an empty one.
QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file is closed, and so flushed, when f goes out of scope; the contents can be read back as
// soon as this returns.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class SaveAsDialogTest : public ::testing::Test {
protected:
    SaveAsDialogTest() { TestApp(); }
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Set before GetMyDocumentsFolder() is asked, so that the lookup happens with the
        // temporary home in place.
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        docs = GetMyDocumentsFolder();
        folder = docs + "/saved";
        ASSERT_TRUE(QDir().mkpath(folder + "/deep"));
        CShellImageList::Create();
        // The last folder outlives a dialog object, so without this reset a test would open where
        // the previous one in the same process ended.
        CSaveAsDialog::ResetView();
        // The hook keeps pointers to both vectors: the text of each box is added to asked, and
        // replies come from answers. Tests can therefore clear or refill them between cases
        // without installing the hook again.
        AnswerTreeBoxes(&asked, &answers);
    }
    void TearDown() override
    {
        // The hooks are global and refer to members of this fixture or to locals of a test, so
        // they are taken out before those are destroyed.
        SetTreeMessageBox(nullptr);
        SetSaveAsFreeSpace(nullptr);
        CShellImageList::Destroy();
    }
    // Hidden entries and directories count too, so any stray file left by the dialog changes the
    // list. A new QDir is built for each call, so the folder is read afresh, in name order.
    QStringList Listing() const { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir home;
    QString docs, folder;
    std::vector<int> answers;
    std::vector<QString> asked;
};

TEST_F(SaveAsDialogTest, NamesAreCheckedBeforeAnythingIsTouched)
{
    WriteFile(folder + "/data.bin", "old");
    QStringList before = Listing();
    struct Case {
        QString typed;
        int message;   // 0: accepted
    };
    // Blank names and, once trimmed, "." and ".." count as empty: " .. " is refused that way,
    // while "..." is an ordinary name. Separators win over dots, so "../x" is reported for its
    // characters. "data.bin" passes although the file exists, because this check sees only the
    // name and not the folder.
    const Case cases[] = {
        {"   ", STR_SAVE_AS_EMPTY_NAME}, {"\t", STR_SAVE_AS_EMPTY_NAME},  {".", STR_SAVE_AS_EMPTY_NAME},
        {"..", STR_SAVE_AS_EMPTY_NAME},  {" .. ", STR_SAVE_AS_EMPTY_NAME}, {"a:b", STR_SAVE_AS_BAD_CHARS},
        {"a/b", STR_SAVE_AS_BAD_CHARS},  {"../x", STR_SAVE_AS_BAD_CHARS},  {"a\\b", STR_SAVE_AS_BAD_CHARS},
        {"x?", STR_SAVE_AS_BAD_CHARS},   {"\"q\"", STR_SAVE_AS_BAD_CHARS}, {"p|q", STR_SAVE_AS_BAD_CHARS},
        {QString("a") + QChar(0) + "b", STR_SAVE_AS_BAD_CHARS},
        {" lead.bin", 0},                {"...", 0},                        {"data.bin", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.message, SaveAs_CheckName(c.typed)) << c.typed.toStdString();

    // Through the dialog: each refused name leaves it open and the folder as
    // it was; the name with a leading blank goes through as typed.
    std::vector<bool> open_after;
    QString target, backup;
    WhenShown([&](CSaveAsDialog *d) {
        ClickPath(d->Tree(), folder);
        for (const char *name : {"   ", ".", "..", "a:b", "a/b"}) {
            Type(d, name);
            PressOk(d);
            open_after.push_back(d->isVisible());
            EXPECT_EQ(before, Listing()) << name;
        }
        Type(d, " lead.bin");
        PressOk(d);
    });
    CSaveAsDialog dialog("data.bin", &target, &backup, "application/octet-stream", -1);
    EXPECT_EQ(QDialog::Accepted, dialog.exec());
    EXPECT_EQ((std::vector<bool>{true, true, true, true, true}), open_after);
    QString empty = Resources_String(STR_SAVE_AS_EMPTY_NAME), bad = Resources_String(STR_SAVE_AS_BAD_CHARS);
    // One box for each refused name, in the order typed: three empty names, then two with bad
    // characters. The accepted " lead.bin" adds none.
    EXPECT_EQ((std::vector<QString>{empty, empty, empty, bad, bad}), asked);
    EXPECT_EQ(folder + "/ lead.bin", target);
    EXPECT_TRUE(backup.isEmpty());
    // Accepting only fills in target; the dialog itself creates no file there.
    EXPECT_EQ(before, Listing());
}

// Runs the dialog with an injected amount of free space and checks both the outcome and whether
// that amount was asked for at all.
TEST_F(SaveAsDialogTest, AKnownSizeIsComparedWithTheFreeSpace)
{
    struct Case {
        int64_t size;
        int64_t free;
        bool refused;
        bool asked_free;
    };
    // Refusal needs size > free: 1000 against 999 is refused, 1000 against 1000 fits. The
    // 5000000000 case lies beyond 32 bits (4294967295). Sizes 0 and -1 count as unknown, so they
    // pass with 0 bytes free and the hook is not called.
    const Case cases[] = {
        {1000, 999, true, true}, {1000, 1000, false, true}, {5000000000LL, 4999999999LL, true, true},
        {0, 0, false, false},    {-1, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        asked.clear();
        QStringList paths;
        SetSaveAsFreeSpace([&](const QString &path) {
            paths << path;
            return c.free;
        });
        bool open_after = false;
        QString shown;
        WhenShown([&](CSaveAsDialog *d) {
            shown = d->findChild<QLabel *>("ctl_1489")->text();
            ClickPath(d->Tree(), folder);
            PressOk(d);
            // A refused dialog is still open and has to be rejected here, or exec() below would go
            // on waiting. An accepted one has already closed.
            open_after = d->isVisible();
            if (open_after)
                d->reject();
        });
        QString target, backup;
        CSaveAsDialog dialog("big.iso", &target, &backup, QString(), c.size);
        dialog.exec();
        EXPECT_EQ(SaveAs_SizeText(c.size), shown);
        EXPECT_EQ(c.refused, open_after);
        EXPECT_EQ(c.refused ? std::vector<QString>{Resources_String(STR_SAVE_AS_NO_ROOM)} : std::vector<QString>{},
                  asked);
        // The question is put once, and for the chosen folder rather than for the full path of the
        // new file.
        EXPECT_EQ(c.asked_free ? QStringList{folder} : QStringList{}, paths);
        EXPECT_EQ(c.refused ? QString() : folder + "/big.iso", target);
    }
    // The real answer of statvfs for the folder is a size.
    SetSaveAsFreeSpace(nullptr);
    EXPECT_GT(SaveAs_FreeSpace(folder), 0);
}

// The size is said with its unit, and in KB, MB or GB from a kilobyte on.
TEST(SaveAsSizeTextTest, BytesWithTheirUnit)
{
    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB and rounds up to 1024. KB are whole numbers (300368 / 1024 =
    // 293.3 gives 293), while MB and GB keep one decimal (3000000 / 1048576 = 2.86 gives 2.9).
    const std::pair<int64_t, const char *> cases[] = {
        {-1, "Unknown"},
        {0, "Unknown"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB (1024 bytes)"},
        {300368, "293 KB (300368 bytes)"},
        {1048575, "1024 KB (1048575 bytes)"},
        {3000000, "2.9 MB (3000000 bytes)"},
        {5000000000LL, "4.7 GB (5000000000 bytes)"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(QString::fromLatin1(text), SaveAs_SizeText(bytes)) << bytes;
}

// Saves over an existing report.pdf. On OK the old file is renamed with a leading underscore, and
// if that name is taken, something is appended to it; on Cancel nothing moves. In every case the
// bytes are compared as well as the names, so an overwritten file would show.
TEST_F(SaveAsDialogTest, AnExistingFileIsSetAsideUnderANameThatReplacesNothing)
{
    struct Case {
        bool unrelated;      // "_report.pdf" exists already
        int answer;          // to the question
        bool accepted;
    };
    const Case cases[] = {{false, TREE_IDOK, true}, {true, TREE_IDOK, true}, {true, TREE_IDCANCEL, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.unrelated << " " << c.answer);
        // Starts each case from an empty folder, since the backup left by the case before would
        // otherwise occupy "_report.pdf".
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        WriteFile(folder + "/report.pdf", "the old report");
        if (c.unrelated)
            WriteFile(folder + "/_report.pdf", "someone else's file");
        asked.clear();
        answers = {c.answer};
        bool open_after = false;
        WhenShown([&](CSaveAsDialog *d) {
            ClickPath(d->Tree(), folder);
            PressOk(d);
            open_after = d->isVisible();
            if (open_after)
                d->reject();
        });
        QString target, backup;
        // 14 is a known size, so the free-space check runs too, here without an injected answer.
        CSaveAsDialog dialog("report.pdf", &target, &backup, QString(), 14);
        dialog.exec();
        EXPECT_EQ(std::vector<QString>{Resources_String(STR_SAVE_AS_REPLACE)}, asked);
        EXPECT_EQ(!c.accepted, open_after);
        if (c.unrelated)
            EXPECT_EQ(QByteArray("someone else's file"), Bytes(folder + "/_report.pdf"));
        if (!c.accepted) {
            EXPECT_EQ(QByteArray("the old report"), Bytes(folder + "/report.pdf"));
            EXPECT_TRUE(target.isEmpty());
            // The cancelled case has the unrelated file as well: report.pdf and _report.pdf, and
            // no third.
            EXPECT_EQ(2, Listing().size());
            continue;
        }
        EXPECT_EQ(folder + "/report.pdf", target);
        // The old file has been moved away and the new one is not written yet, so the target path
        // is free when the dialog returns.
        EXPECT_FALSE(QFileInfo::exists(target));
        ASSERT_FALSE(backup.isEmpty());
        EXPECT_EQ(folder, QFileInfo(backup).path());
        if (c.unrelated)
            EXPECT_TRUE(QFileInfo(backup).fileName().startsWith("_report.pdf.")) << backup.toStdString();
        else
            EXPECT_EQ(folder + "/_report.pdf", backup);
        EXPECT_EQ(QByteArray("the old report"), Bytes(backup));
        // What remains is the backup alone, or the backup beside the unrelated file.
        EXPECT_EQ(c.unrelated ? 2 : 1, Listing().size()) << Listing().join(' ').toStdString();
    }
}

// The folder selected in the first dialog is selected again in the second, even though the first
// was cancelled. The first object is still alive when the second is built, so the view cannot
// depend on its destructor to be stored.
TEST_F(SaveAsDialogTest, TheSecondOpeningShowsTheLastFolder)
{
    QString first_root, second_selected;
    WhenShown([&](CSaveAsDialog *d) {
        EXPECT_EQ(SAVE_AS_NAME_LIMIT, d->NameEdit()->maxLength());
        first_root = d->Tree()->GetItemFullPath(d->Tree()->TopItem());
        ClickPath(d->Tree(), folder + "/deep");
        d->reject();
    });
    QString target, backup;
    CSaveAsDialog first("a.bin", &target, &backup, QString(), -1);
    EXPECT_EQ(QDialog::Rejected, first.exec());
    EXPECT_EQ(docs, first_root);
    WhenShown([&](CSaveAsDialog *d) {
        CDirTreeBase::Item item = d->Tree()->SelectedItem();
        second_selected = item ? d->Tree()->GetItemFullPath(item) : QString();
        // Only the selection moves to the remembered folder; the location box still shows the
        // documents folder as the root.
        EXPECT_EQ(docs, d->LocationBox()->GetLocationPath());
        // OK without a click in the tree: the target below shows that the restored selection is
        // what gets used.
        PressOk(d);
    });
    CSaveAsDialog second("a.bin", &target, &backup, QString(), -1);
    EXPECT_EQ(QDialog::Accepted, second.exec());
    EXPECT_EQ(folder + "/deep", second_selected);
    EXPECT_EQ(folder + "/deep/a.bin", target);
}

// The first opening in a run: the location's root is the folder, and
// Return in the tree confirms.
TEST_F(SaveAsDialogTest, TheRootIsTheFolderAtFirstAndReturnConfirms)
{
    // Nothing is clicked before Return, so the result is the initial root plus the proposed name.
    // The reject() is reached only if Return did not confirm; it turns a hang into a failed check.
    WhenShown([&](CSaveAsDialog *d) {
        QTest::keyClick(d->Tree(), Qt::Key_Return);
        if (d->isVisible())
            d->reject();
    });
    QString target, backup;
    CSaveAsDialog dialog("b.bin", &target, &backup, QString(), -1);
    EXPECT_EQ(QDialog::Accepted, dialog.exec());
    EXPECT_EQ(docs + "/b.bin", target);
}

// Back in the name box deletes a character and leaves the dialog open;
// in the tree it is the dialog's Cancel.
TEST_F(SaveAsDialogTest, BackInTheNameBoxIsItsBackspace)
{
    bool open_after_back = false;
    QString text_after_back;
    WhenShown([&](CSaveAsDialog *d) {
        Type(d, "abc");
        d->NameEdit()->setFocus();
        // Escape is the key that stands for Back here. In the name box it takes "abc" to "ab"; the
        // same key sent to the tree below cancels the dialog.
        QTest::keyClick(d->NameEdit(), Qt::Key_Escape);
        text_after_back = d->NameEdit()->text();
        open_after_back = d->isVisible();
        QTest::keyClick(d->Tree(), Qt::Key_Escape);
        if (d->isVisible())
            d->reject();
    });
    QString target, backup;
    CSaveAsDialog dialog("b.bin", &target, &backup, QString(), -1);
    EXPECT_EQ(QDialog::Rejected, dialog.exec());
    EXPECT_EQ("ab", text_after_back);
    EXPECT_TRUE(open_after_back);
    EXPECT_TRUE(target.isEmpty());
}

// Records the kit commands an object receives.
class CommandLog : public QObject {
public:
    // Returning false lets the event go on to its receiver. The dialog has to get the command for
    // it to be passed on at all.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == KitCommandEvent::EventType())
            got.push_back({watched, static_cast<KitCommandEvent *>(event)->Command()});
        return false;
    }
    std::vector<std::pair<QObject *, int>> got;
};

// The menu bar's command 33110 reaches the control that has the focus,
// with the same number, and only it; with the focus on the dialog itself
// the command goes nowhere (and does not come back to the dialog).
TEST_F(SaveAsDialogTest, TheInputCommandGoesToTheFocusedControl)
{
    // The values index the controls array below, so both must keep the same order.
    enum Focus { NAME, TREE, LOCATION, DIALOG };
    for (Focus focus : {NAME, TREE, LOCATION, DIALOG}) {
        SCOPED_TRACE(focus);
        std::vector<std::pair<QObject *, int>> got;
        QObject *expected = nullptr;
        QDialog *shown = nullptr;
        WhenShown([&](CSaveAsDialog *d) {
            shown = d;
            QWidget *controls[] = {d->NameEdit(), d->Tree(), d->LocationBox(), d};
            CommandLog log;
            for (QWidget *w : controls)
                w->installEventFilter(&log);
            d->activateWindow();
            controls[focus]->setFocus();
            // focusWidget() answers for the active window only, and activation may take some turns
            // of the event loop, hence the wait before the command is posted.
            EXPECT_TRUE(RunUntil([&] { return QApplication::focusWidget() == controls[focus]; }));
            expected = focus == DIALOG ? nullptr : controls[focus];
            QCoreApplication::postEvent(d, new KitCommandEvent(MENU_PAGE_INPUT));
            // Two rounds of posted events: a command passed on arrives in
            // the first, one sent back to the dialog would show in the second.
            int rounds = 0;
            for (int i = 0; i < 2; i++) {
                // A queued call lines up behind events already posted, so once rounds has gone up,
                // those earlier events have been delivered.
                QMetaObject::invokeMethod(d, [&rounds] { rounds++; }, Qt::QueuedConnection);
                EXPECT_TRUE(RunUntil([&] { return rounds == i + 1; }));
            }
            got = log.got;
            for (QWidget *w : controls)
                w->removeEventFilter(&log);
            d->reject();
        });
        QString target, backup;
        CSaveAsDialog dialog("c.bin", &target, &backup, QString(), -1);
        EXPECT_EQ(QDialog::Rejected, dialog.exec());
        // The dialog sees the command first, then the focused control. With TREE that makes two
        // entries, with DIALOG just one; a second entry for the dialog would mean the command had
        // come back.
        std::vector<std::pair<QObject *, int>> want = {{shown, MENU_PAGE_INPUT}};
        if (expected)
            want.push_back({expected, MENU_PAGE_INPUT});
        EXPECT_EQ(want, got);
        EXPECT_TRUE(target.isEmpty());
    }
}

}  // namespace
