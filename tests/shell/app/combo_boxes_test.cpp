// combo_boxes_test.cpp: the bar boxes driven with QTest keys on Qt's
// offscreen platform: completion from the history, commits, keys, the
// address Go makes, and the auto-cruise box's remembered selection.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/app/browser_pref.h"
#include "shell/app/combo_boxes.h"
#include "shell/app/main_frame.h"
#include "shell/test_app.h"

namespace {

TEST(GoAddress, HttpInFrontWhereTheTextLacksSchemeSlashes)
{
    const struct {
        const char *typed, *url;
    } cases[] = {
        {"example.org", "http://example.org"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"127.0.0.1:8080/page.html", "http://127.0.0.1:8080/page.html"},
        {"about:blank", "http://about:blank"},
        {"mailto:a@b.example", "http://mailto:a@b.example"},
        {"data:text/plain,hi", "http://data:text/plain,hi"},
        {"javascript:void(0)", "http://javascript:void(0)"},
        {"http://h/p", "http://h/p"},
        {"ftp://h/p", "ftp://h/p"},
        {"x://y", "x://y"},
        {"a b://c", "a b://c"},         // "://" anywhere
        {"host", "http://host"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.url, Url_WithDefaultScheme(QString::fromUtf8(c.typed)).toStdString()) << c.typed;
}

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        pref_.SetDefaults();
        pref_.UseAutoCompletion = 1;
        FrameScreen screen;
        screen.width = 480, screen.height = 640;
        FrameServices services;
        services.features = &features_;
        services.message_box = [](QWidget *, const QString &, const QString &, int) { return IDOK; };
        frame_ = std::make_unique<CMainFrame>(&pref_, screen, services);
        frame_->ApplyBarVisibility();
        frame_->ShowSearchBar(true);
        frame_->ShowFindBar(true);
        frame_->show();
    }
    void TearDown() override { frame_.reset(); }

    // The history, newest first.
    void Remember(CMruStringList &history, const QStringList &newest_first)
    {
        history.RemoveAll();
        for (int i = newest_first.size() - 1; i >= 0; i--)
            history.Add(newest_first[i]);
    }
    static QStringList Items(QComboBox *box)
    {
        QStringList items;
        for (int i = 0; i < box->count(); i++)
            items << box->itemText(i);
        return items;
    }
    static bool Open(CMRUComboBox *box) { return box->DroppedDown(); }
    // Keys go to the box, as on a screen: the box is its edit's focus proxy
    // and hands the keys on.
    static void Type(CMRUComboBox *box, const char *keys) { QTest::keyClicks(box, QString::fromUtf8(keys)); }
    static void Press(CMRUComboBox *box, Qt::Key key) { QTest::keyClick(box, key); }
    static void Settle() { QCoreApplication::processEvents(); }

    QTemporaryDir home_;
    CBrowserPref pref_;
    FrameFeatures features_;
    std::unique_ptr<CMainFrame> frame_;
};

// Typing offers the earlier entries that begin with the text, newest
// first; a letter matching nothing closes the list and keeps the text;
// Backspace never opens it, a further letter does.
TEST_F(BoxTest, CompletionFollowsTheTypedText)
{
    CBrowserURLComboBox *box = frame_->AddressBox();
    Remember(frame_->AddressHistory(), {"apple.example", "zoo.example", "ant.example", "axe.example"});
    box->setFocus();
    Type(box, "a");
    EXPECT_TRUE(Open(box));
    EXPECT_EQ(QStringList({"apple.example", "ant.example", "axe.example"}), Items(box));
    EXPECT_EQ("a", box->currentText());
    Type(box, "n");
    EXPECT_TRUE(Open(box));
    EXPECT_EQ(QStringList({"ant.example"}), Items(box));
    Type(box, "q");
    EXPECT_FALSE(Open(box));
    EXPECT_EQ("anq", box->currentText());
    Press(box, Qt::Key_Backspace);
    EXPECT_EQ("an", box->currentText());
    EXPECT_FALSE(Open(box)) << "Backspace opened the list";
    EXPECT_EQ(CMRUComboBox::DELETING, box->State());
    Type(box, "t");
    EXPECT_TRUE(Open(box));
    EXPECT_EQ(QStringList({"ant.example"}), Items(box));

    // The find box completes the same way from the find history.
    CBrowserSearchTextComboBox *find = frame_->FindBox();
    Remember(frame_->FindHistory(), {"beta", "gamma", "bravo"});
    find->setFocus();
    Type(find, "b");
    EXPECT_TRUE(Open(find));
    EXPECT_EQ(QStringList({"beta", "bravo"}), Items(find));
    Type(find, "x");
    EXPECT_FALSE(Open(find));
    EXPECT_EQ("bx", find->currentText());
}

// Composed text reaches the list when the composition ends (the edit
// reports no change for it).
TEST_F(BoxTest, CompositionEndRefillsTheAddressList)
{
    CBrowserURLComboBox *box = frame_->AddressBox();
    Remember(frame_->AddressHistory(), {"\u65e5\u672c.example", "zoo.example"});
    QInputMethodEvent start(QStringLiteral("\u306b"), {});
    QCoreApplication::sendEvent(box->lineEdit(), &start);
    EXPECT_TRUE(box->Composing());
    EXPECT_FALSE(Open(box));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u65e5"));
    QCoreApplication::sendEvent(box->lineEdit(), &commit);
    EXPECT_FALSE(box->Composing());
    EXPECT_EQ(QStringLiteral("\u65e5"), box->currentText());
    EXPECT_TRUE(Open(box));
    EXPECT_EQ(QStringList({QStringLiteral("\u65e5\u672c.example")}), Items(box));
    EXPECT_EQ(QStringLiteral("\u65e5"), frame_->TypedAddress());
}

TEST_F(BoxTest, WithoutAutoCompletionOnlyTheButtonListsTheHistory)
{
    pref_.UseAutoCompletion = 0;
    CBrowserURLComboBox *box = frame_->AddressBox();
    Remember(frame_->AddressHistory(), {"apple.example", "zoo.example", "ant.example"});
    box->setFocus();
    Type(box, "a");
    EXPECT_FALSE(Open(box));
    EXPECT_EQ("a", box->currentText());
    box->showPopup();
    EXPECT_TRUE(Open(box));
    EXPECT_EQ(QStringList({"apple.example", "zoo.example", "ant.example"}), Items(box));
    EXPECT_EQ("a", box->currentText()) << "the typed text stays";
}

// Committing the first item of the completion list keeps the history's
// order; a later item moves to the front. The history keeps the text as
// typed while Go opens it with "http://".
TEST_F(BoxTest, CommitPromotesALaterItemAndGoKeepsTheTypedText)
{
    CBrowserSearchTextComboBox *find = frame_->FindBox();
    CMruStringList &history = frame_->FindHistory();
    Remember(history, {"zeta", "beta", "gamma", "bravo"});
    find->setFocus();
    Type(find, "b");
    ASSERT_EQ(QStringList({"beta", "bravo"}), Items(find));
    find->view()->setCurrentIndex(find->model()->index(0, 0));   // the first item
    QTest::keyClick(find->view(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(QStringList({"zeta", "beta", "gamma", "bravo"}), history.Entries());
    EXPECT_EQ("beta", find->currentText());

    find->SetText(QString());
    Type(find, "b");
    ASSERT_EQ(QStringList({"beta", "bravo"}), Items(find));
    find->view()->setCurrentIndex(find->model()->index(1, 0));
    QTest::keyClick(find->view(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(QStringList({"bravo", "zeta", "beta", "gamma"}), history.Entries());

    // A new text goes to the front as typed.
    find->SetText(QString());
    Type(find, "new text");
    Press(find, Qt::Key_Return);
    EXPECT_EQ("new text", history.Entries().value(0));
    EXPECT_EQ(CMRUComboBox::TYPING, find->State());

    // Go: the history keeps "example.org"; the box shows the address opened.
    CBrowserURLComboBox *box = frame_->AddressBox();
    frame_->AddressHistory().RemoveAll();
    box->setFocus();
    Type(box, "example.org");
    Press(box, Qt::Key_Return);
    EXPECT_EQ(QStringList({"example.org"}), frame_->AddressHistory().Entries());
    EXPECT_EQ("http://example.org", box->currentText());
}

TEST_F(BoxTest, EnterSearchesOnlyFromTheSearchBoxAndTabIsSwallowed)
{
    frame_->FillSearchEngines({"Zeta", "Alpha"});
    frame_->EngineList()->setCurrentIndex(1);   // "Zeta", the engine of index 0
    CBrowserSearchTextComboBox *search = frame_->SearchText();
    search->setFocus();
    Type(search, "query");
    Press(search, Qt::Key_Return);
    Settle();   // the search command is posted
    EXPECT_TRUE(features_.Trace().contains("Search 0 query")) << features_.Trace().join('|').toStdString();
    EXPECT_EQ("query", frame_->FindHistory().Entries().value(0));

    // Enter in the find box finds the next match (the find text is the
    // box's, the direction forward) and leaves the focus in the box, so
    // that Enter again goes on: no search.
    features_.ClearTrace();
    CBrowserSearchTextComboBox *find = frame_->FindBox();
    find->setFocus();
    Type(find, "found");
    ASSERT_EQ(QString(), frame_->FindText());
    Press(find, Qt::Key_Return);
    Settle();
    EXPECT_EQ("found", frame_->FindHistory().Entries().value(0));
    EXPECT_EQ("found", frame_->FindText());
    EXPECT_EQ(1, frame_->FindFlags() & 1);
    EXPECT_TRUE(find->hasFocus());
    EXPECT_FALSE(features_.Trace().join('|').contains("Search")) << features_.Trace().join('|').toStdString();

    // Tab stays in the box: swallowed, the text unchanged.
    for (CMRUComboBox *box : std::initializer_list<CMRUComboBox *>{frame_->AddressBox(), search, find}) {
        QString before = box->currentText();
        Press(box, Qt::Key_Tab);
        EXPECT_EQ(before, box->currentText());
        EXPECT_TRUE(box->PreTranslateKey(0x09)) << box->Id();
    }
}

TEST_F(BoxTest, EscapeAndBackspaceSetTheirStates)
{
    CBrowserSearchTextComboBox *find = frame_->FindBox();
    const struct {
        Qt::Key key;
        int state;
    } cases[] = {{Qt::Key_Escape, CMRUComboBox::CANCELLED}, {Qt::Key_Backspace, CMRUComboBox::DELETING},
                 {Qt::Key_Delete, CMRUComboBox::DELETING}, {Qt::Key_A, CMRUComboBox::TYPING}};
    for (const auto &c : cases) {
        Press(find, c.key);
        EXPECT_EQ(c.state, find->State()) << c.key;
    }
}

TEST_F(BoxTest, ClipboardMenuItemsFollowTheSelectionAndTheClipboard)
{
    CBrowserURLComboBox *box = frame_->AddressBox();
    box->SetText(QStringLiteral("hello"));
    QApplication::clipboard()->clear();
    box->SetEditSel(5, 5);
    EXPECT_FALSE(box->ClipboardItemEnabled(CMD_CLIP_CUT));
    EXPECT_FALSE(box->ClipboardItemEnabled(CMD_CLIP_COPY));
    EXPECT_TRUE(box->ClipboardItemEnabled(CMD_CLIP_SELECT_ALL));
    box->RunClipboardCommand(CMD_CLIP_SELECT_ALL);
    EXPECT_TRUE(box->ClipboardItemEnabled(CMD_CLIP_COPY));
    box->RunClipboardCommand(CMD_CLIP_COPY);
    EXPECT_EQ("hello", QApplication::clipboard()->text());
    EXPECT_TRUE(box->ClipboardItemEnabled(CMD_CLIP_PASTE));
    box->RunClipboardCommand(CMD_CLIP_CLEAR);
    EXPECT_EQ("", box->currentText());
    box->RunClipboardCommand(CMD_CLIP_PASTE);
    EXPECT_EQ("hello", box->currentText());
}

TEST_F(BoxTest, AutoCruiseBoxReopensOnItsLastSelection)
{
    CAutoCruiseComboBox *box = frame_->AutoCruiseList();
    box->addItems({"one", "two", "three"});
    box->showPopup();
    EXPECT_EQ(0, box->currentIndex());
    box->setCurrentIndex(2);
    box->hidePopup();
    EXPECT_EQ(2, box->SavedSelection());
    box->setCurrentIndex(0);
    box->showPopup();
    EXPECT_EQ(2, box->currentIndex());
    box->hidePopup();
}

}  // namespace
