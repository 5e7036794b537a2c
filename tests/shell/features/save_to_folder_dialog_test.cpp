// save_to_folder_dialog_test.cpp: the save-to-folder dialog on documents
// served by nginx on loopback (fetched with curl), driven through its
// widgets; the saved files are compared with the served ones by cmp.
#include "shell/features/save_to_folder_dialog.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/features/file_utils.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "shell/tree_dialogs.h"
#include "support/command_output.h"
#include "support/nginx.h"
#include "support/shell_quote.h"

namespace {

// Real pictures made by PIL, and a page.
const char kMakeFiles[] = R"(
import os, sys
from PIL import Image
root = sys.argv[1]
Image.new('RGB', (8, 6), (200, 30, 40)).save(os.path.join(root, 'photo.jpeg'), 'JPEG')
Image.new('RGB', (5, 5), (10, 200, 40)).save(os.path.join(root, 'x.gif'), 'PNG')
with open(os.path.join(root, 'index.html'), 'wb') as f:
    f.write(b'<!doctype html><title>t</title><p>hello</p>\n')
)";

// A document fetched with curl; written whole through QSaveFile.
class CurlSource : public SaveToFolderSource {
public:
    // Fetches once, so that what is offered and what is written are the same bytes. With -f curl
    // prints no body for an HTTP error, which leaves bytes_ empty; the first test asserts on that
    // before it opens a dialog.
    explicit CurlSource(const std::string &url) : url_(url)
    {
        bytes_ = CommandOutput("curl -sf " + ShellQuote(url));
    }
    QString Url() override { return QString::fromStdString(url_); }
    // Goes by the content, not by the URL: the page gives an empty array, while x.gif gives its
    // bytes and is recognised as the PNG it really is.
    QByteArray ImageBytes() override
    {
        QByteArray b = QByteArray::fromStdString(bytes_);
        return ImageTypeOfBytes(b).isEmpty() ? QByteArray() : b;
    }
    // Counts the call before trying, so failed writes are included. QSaveFile replaces the
    // destination only in commit(); if the open or the write fails, commit() is skipped and an
    // existing file stays as it was.
    bool Write(const QString &path) override
    {
        ++writes;
        QSaveFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes_.data(), (qint64)bytes_.size()) == (qint64)bytes_.size() &&
               f.commit();
    }
    std::string bytes_;
    int writes = 0;

private:
    std::string url_;
};

// Has to be called before exec(), whose event loop runs the timer. act receives the open dialog
// and must get it closed, or the test stays inside exec().
void WhenShown(std::function<void(CSaveToFolderDialog *)> act)
{
    QTimer::singleShot(0, [act] {
        ASSERT_TRUE(RunUntil([] { return dynamic_cast<CSaveToFolderDialog *>(QApplication::activeModalWidget()); }));
        act(dynamic_cast<CSaveToFolderDialog *>(QApplication::activeModalWidget()));
    });
}

// Returns once the dialog has handled the command, so isVisible() can be read right after it.
void PressMenuBar(QDialog *d, int command)
{
    auto *bar = d->findChild<CDialogMenuBar *>();
    ASSERT_TRUE(bar);
    bar->Button(command)->trigger();
    // The bar posts its command: handled before going on.
    QCoreApplication::sendPostedEvents(d);
}

class SaveToFolderTest : public ::testing::Test {
protected:
    SaveToFolderTest() { TestApp(); }
    void SetUp() override
    {
        // A skip leaves SetUp at once, but TearDown still runs, so Nginx_Stop then gets a server
        // that was not started.
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(home.isValid());
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        docs = GetMyDocumentsFolder();
        ASSERT_TRUE(QDir().mkpath(docs + "/saved"));
        ASSERT_TRUE(Nginx_Start(&server));
        CommandOutput("/usr/bin/python3 -c " + ShellQuote(kMakeFiles) + " " + ShellQuote(server.root));
        // The exit status of the script is not asked for above, so one of its pictures is looked
        // for instead; a Python without PIL stops the test here.
        ASSERT_TRUE(QFileInfo(QString::fromStdString(server.root + "/x.gif")).isFile());
        CShellImageList::Create();
        // The remembered folder is shared by all dialogs of the process and would carry over from
        // the test before.
        CFolderViewState::ResetAll();
        asked.clear();
        answers.clear();
        AnswerTreeBoxes(&asked, &answers);
    }
    void TearDown() override
    {
        Nginx_Stop(&server);
        SetTreeMessageBox(nullptr);
        CShellImageList::Destroy();
    }
    // cmp exits with 0 only for identical files, so a missing file counts as different. The
    // initial -1 keeps the answer false if no status is filled in.
    bool SameBytes(const QString &saved, const std::string &served)
    {
        int status = -1;
        CommandOutput("cmp -s " + ShellQuote(saved.toStdString()) + " " + ShellQuote(server.root + "/" + served),
                      &status);
        return status == 0;
    }
    QTemporaryDir home;
    QString docs;
    NginxServer server;
    std::vector<int> answers;
    std::vector<QString> asked;
};

TEST_F(SaveToFolderTest, ProposesNamesAndSavesTheServedBytes)
{
    struct Case {
        const char *served;
        const char *name;
        const char *extension;
    };
    // The extension follows the bytes where the URL disagrees with them: x.gif holds a PNG and is
    // proposed as .png. The .jpeg of the photo suits its content and is kept.
    const Case cases[] = {{"index.html", "index", ".html"}, {"photo.jpeg", "photo", ".jpeg"}, {"x.gif", "x", ".png"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.served);
        CurlSource source(Nginx_Url(&server, std::string("/") + c.served));
        ASSERT_FALSE(source.bytes_.empty());
        QString shownName, shownExtension;
        WhenShown([&](CSaveToFolderDialog *d) {
            shownName = d->NameEdit()->text();
            shownExtension = d->findChild<QLabel *>("ctl_1417")->text();
            ClickPath(d->Tree(), docs + "/saved");
            PressMenuBar(d, KIT_IDOK);
        });
        CSaveToFolderDialog dialog(&source);
        EXPECT_EQ(QDialog::Accepted, dialog.exec());
        EXPECT_EQ(c.name, shownName);
        EXPECT_EQ(c.extension, shownExtension);
        QString saved = docs + "/saved/" + c.name + c.extension;
        EXPECT_EQ(saved, dialog.SavedPath());
        EXPECT_TRUE(SameBytes(saved, c.served));
    }
    // Three saves under new names need no question, so no box may have appeared in any round.
    EXPECT_TRUE(asked.empty());
}

TEST_F(SaveToFolderTest, AsksBeforeReplacingAndRefusesBadNames)
{
    QFile old(docs + "/saved/index.html");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    CurlSource source(Nginx_Url(&server, "/index.html"));
    std::vector<bool> openAfter;
    // The three refusals are acknowledged; the question is cancelled once.
    answers = {TREE_IDOK, TREE_IDOK, TREE_IDOK, TREE_IDCANCEL};
    WhenShown([&](CSaveToFolderDialog *d) {
        ClickPath(d->Tree(), docs + "/saved");
        // Each name meets a different check: a separator, a dot name, an empty one, and "index",
        // which with its extension is the file already there. That uses up the four prepared
        // answers, and the box of the last press, with none left, is answered with OK.
        for (const char *name : {"a/b", "..", "", "index"}) {
            d->NameEdit()->clear();
            QTest::keyClicks(d->NameEdit(), name);
            PressMenuBar(d, KIT_IDOK);
            openAfter.push_back(d->isVisible());
        }
        // Now the question is answered with OK.
        PressMenuBar(d, KIT_IDOK);
    });
    CSaveToFolderDialog dialog(&source);
    EXPECT_EQ(QDialog::Accepted, dialog.exec());
    EXPECT_EQ((std::vector<bool>{true, true, true, true}), openAfter);
    EXPECT_EQ((std::vector<QString>{Resources_String(STR_BAD_NAME_CHARS), Resources_String(STR_DOT_NAME),
                                    Resources_String(STR_EMPTY_NAME), Resources_String(STR_SAVE_EXISTS),
                                    Resources_String(STR_SAVE_EXISTS)}),
              asked);
    // The cancelled question did not reach Write; only the confirmed one did.
    EXPECT_EQ(1, source.writes);
    EXPECT_TRUE(SameBytes(docs + "/saved/index.html", "index.html"));
    // The next save in this run opens at the same folder.
    EXPECT_EQ(docs + "/saved", CFolderViewState::Of(CFolderViewState::SAVE_TO_FOLDER).path);
    CurlSource again(Nginx_Url(&server, "/photo.jpeg"));
    CSaveToFolderDialog second(&again);
    // The second dialog is not executed: the constructor alone already selects the remembered
    // folder.
    ASSERT_TRUE(second.Tree()->SelectedItem());
    EXPECT_EQ(docs + "/saved", second.Tree()->GetItemFullPath(second.Tree()->SelectedItem()));
}

TEST(SaveNameTest, ExtensionsOnlyOfLettersAndDigits)
{
    struct Case {
        const char *url;
        const char *image;
        const char *name;
        const char *extension;
    };
    // A fitting extension is kept as spelled (.JPE for a jpeg); a wrong one gives way to the
    // image's own. The query is cut off and escapes are decoded before the split at the last dot:
    // "f.x/../etc" gives "f.x/." and "/etc", which is dropped for its slash. Ten characters are
    // kept, eleven are dropped. A slash can thus remain in the proposed name; the dialog refuses
    // such a name on OK.
    const Case cases[] = {
        {"http://h/dir/index.html", "", "index", ".html"},
        {"http://h/a/photo.JPE", "jpeg", "photo", ".JPE"},
        {"http://h/a/photo.png", "jpeg", "photo", ".jpg"},
        {"http://h/x.gif?q=1", "png", "x", ".png"},
        {"http://h/f.x%2F..%2Fetc", "", "f.x/.", ""},
        {"http://h/f.%2E%2E", "", "f..", ""},
        {"http://h/f.abcdefghijk", "", "f", ""},
        {"http://h/f.abcdefghij", "", "f", ".abcdefghij"},
        {"http://h/noext", "", "noext", ""},
        {"http://h/", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        QString name, ext;
        ProposeSaveName(c.url, c.image, &name, &ext);
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.extension, ext);
    }
}

}  // namespace
