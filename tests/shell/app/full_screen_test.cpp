// full_screen_test.cpp: how full screen is left and comes back around
// menus, soft keys, activation, dialogs and the input panel, on the real
// main frame.
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/app/page_dialogs.h"
#include "shell/host/input_panel.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

namespace {

// Stands in for the input panel: the ops below read and write these flags, so a test sees what the
// shell last set. SetUp replaces it with a fresh one for each test.
struct FakePanel {
    uint32_t flags = 0;
};
FakePanel panel;
// The entries are positional, so their order has to follow InputPanelOps. The height is worked out
// from the flags: 80 while INPUT_PANEL_SHOWN is set, 0 otherwise.
const InputPanelOps PanelOps = {
    [] { return true; },
    [](uint32_t *flags, int32_t *height) {
        *flags = panel.flags;
        *height = panel.flags & INPUT_PANEL_SHOWN ? 80 : 0;
        return true;
    },
    [](uint32_t flags) { panel.flags = flags; },
};

// Searches the frame's child actions and returns the first checkable one whose data holds the
// command id, or null when none matches.
QAction *Item(CMainFrame *f, int command)
{
    for (QAction *a : f->findChildren<QAction *>())
        if (a->isCheckable() && a->data().toInt() == command)
            return a;
    return nullptr;
}

class FullScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before any widget is built, and the fake panel has
        // to be in place before the frame is constructed.
        TestApp();
        panel = FakePanel();
        InputPanel_SetOps(&PanelOps);
        InputPanel_SetAllowed(true);
        FrameScreen screen;
        frame = std::make_unique<CMainFrame>(&pref, screen, FrameServices{});
        item = Item(frame.get(), CMD_FULL_SCREEN_FRAME);
        // A fatal failure here makes gtest skip the test body, so the tests can use item
        // unchecked.
        ASSERT_TRUE(item);
    }
    void TearDown() override
    {
        // The frame goes first, so its destructor still runs against the fake panel ops.
        frame.reset();
        InputPanel_SetOps(nullptr);
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
    }
    // Lets posted commands run.
    void Settle() { QCoreApplication::processEvents(); }

    // The frame is given this object's address, so it is declared first and outlives the frame.
    CBrowserPref pref;
    std::unique_ptr<CMainFrame> frame;
    // Owned by the frame, and dangling once TearDown resets it.
    QAction *item = nullptr;
};

TEST_F(FullScreenTest, Transitions)
{
    CMainFrame *f = frame.get();
    // One row of the table: an action and the state expected once its posted commands have run.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool full;          // full screen after it (posted commands run)
        bool checked;       // item 32945
        // Decides whether hiding the panel restores full screen. It stays true after "dialog
        // leaves", so "panel hidden" turns full screen on again; after "command off at last" it is
        // false, and the last row stays off.
        bool before_panel;
    };
    // Each row starts from the state the previous one left, so rows can't be reordered or dropped
    // alone.
    std::vector<Step> steps = {
        {"leave when off", [&] { EXPECT_FALSE(f->LeaveFullScreen()); }, false, false, false},
        {"command on", [&] { f->OnCommand(CMD_FULL_SCREEN_FRAME); }, true, true, true},
        {"command off", [&] { f->OnCommand(CMD_FULL_SCREEN_FRAME); }, false, false, false},
        {"command on again", [&] { f->OnCommand(CMD_FULL_SCREEN_FRAME); }, true, true, true},
        // A dialog leaves full screen; hiding the panel brings it back.
        {"dialog leaves", [&] { EXPECT_TRUE(f->LeaveFullScreen()); }, false, false, true},
        {"panel shown", [&] { ShowInputPanel(1); }, false, false, true},
        {"panel hidden", [&] { ShowInputPanel(0); }, true, true, true},
        {"panel shown in full screen", [&] { ShowInputPanel(1); }, false, false, true},
        {"panel hidden again", [&] { ShowInputPanel(0); }, true, true, true},
        // A menu opened in full screen: off for it, back after, nothing re-sent.
        {"menu opens",
         [&] {
             // popup() returns at once, unlike exec(), so the check below runs with the menu open.
             // The word is -1 for a menu opened without a soft key, and the key's own code
             // otherwise.
             f->FrameMenu()->popup(QPoint(0, 0));
             EXPECT_EQ(-1, f->SoftKeyWord());
         },
         false, true, false},
        {"menu closes",
         [&] {
             f->FrameMenu()->hide();
             EXPECT_EQ(0, f->SoftKeyWord());
         },
         true, true, true},
        // Switching programs and back.
        {"deactivated", [&] { f->OnActivation(false); }, false, true, false},
        {"activated", [&] { f->OnActivation(true); }, true, true, true},
        // A soft key leaves full screen for its menu; another one within
        // half a second after that menu closed is not taken over.
        {"soft key F2",
         [&] {
             f->OnSoftKey(0x71);
             EXPECT_TRUE(f->SoftKeyGuard());
             EXPECT_EQ(0x71, f->SoftKeyWord());
             EXPECT_TRUE(f->FrameMenu()->isVisible()) << "the key's menu opens";
         },
         false, true, false},
        {"its menu closes", [&] { f->FrameMenu()->hide(); }, true, true, true},
        {"soft key within the guard",
         [&] {
             // The guard must still be up here, so nothing slow may come between this row and the
             // one that closes the menu.
             EXPECT_TRUE(f->SoftKeyGuard());
             f->OnSoftKey(0x70);
             EXPECT_FALSE(f->FrameMenu()->isVisible());
         },
         true, true, true},
        {"guard cleared", [&] { ASSERT_TRUE(RunUntil([&] { return !f->SoftKeyGuard(); })); }, true, true, true},
        {"soft key F1 after the guard", [&] { f->OnSoftKey(0x70); }, false, true, false},
        {"its menu closes too", [&] { f->FrameMenu()->hide(); }, true, true, true},
        {"command off at last", [&] { f->OnCommand(CMD_FULL_SCREEN_FRAME); }, false, false, false},
        {"deactivated while off", [&] { f->OnActivation(false); }, false, false, false},
        {"activated while off", [&] { f->OnActivation(true); }, false, false, false},
        {"panel hidden while off (command turned it off)", [&] { ShowInputPanel(1), ShowInputPanel(0); }, false, false,
         false},
    };
    for (const Step &s : steps) {
        // Expectations inside the action see the state before posted commands run; those below see
        // it afterwards. An ASSERT in an action leaves only that lambda, and the loop goes on.
        s.act();
        Settle();
        EXPECT_EQ(s.full, f->FullScreen()) << s.what;
        EXPECT_EQ(s.checked, item->isChecked()) << s.what;
        EXPECT_EQ(s.before_panel, f->FullScreenBeforePanel()) << s.what;
        // isHidden() reports the menu bar's own hidden state, whereas isVisible() would also
        // depend on the frame being shown.
        EXPECT_EQ(s.full, f->MenuBar()->isHidden()) << s.what;
    }
}

// A soft key with the guard down in full screen leaves it; outside full
// screen the key is not taken.
TEST_F(FullScreenTest, SoftKeyOutsideFullScreenIsNotTaken)
{
    frame->OnSoftKey(0x70);
    EXPECT_FALSE(frame->SoftKeyGuard());
    EXPECT_EQ(0, frame->SoftKeyWord());
    EXPECT_FALSE(frame->FrameMenu()->isVisible());
}

// The script dialogs leave full screen when they end.
TEST_F(FullScreenTest, PageDialogsLeaveFullScreen)
{
    // The command toggles, so each round relies on the previous dialog having left full screen.
    for (int kind : {0, 1, 2}) {
        frame->OnCommand(CMD_FULL_SCREEN_FRAME);
        ASSERT_TRUE(frame->FullScreen());
        // Queued before the dialog opens, because the call below blocks in its modal loop; the
        // timer fires inside that loop, and accept() lets the call return.
        QTimer::singleShot(0, [] {
            ASSERT_TRUE(RunUntil([] { return QApplication::activeModalWidget() != nullptr; }));
            auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            EXPECT_EQ(QRect(0, 0, 240, 320), d->geometry()) << "covers the screen";
            d->accept();
        });
        bool checked = false;
        QString text;
        if (kind == 0)
            ShowScriptAlertDialog(QStringLiteral("m"), &checked);
        else if (kind == 1)
            ShowConfirmDialog(QStringLiteral("m"), &checked);
        else
            ShowScriptPromptDialog(QStringLiteral("m"), &text, &checked);
        // No events are processed in between, so full screen must already be off when the dialog
        // function returns.
        EXPECT_FALSE(frame->FullScreen()) << kind;
    }
}

}  // namespace
