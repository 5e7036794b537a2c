// dialog_kit_test.cpp: pages and sheets, the page menu, floating dialogs
// and property sheets, driven through their real widgets.
#include <QCheckBox>
#include <QPushButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

#include "port/shell_model.h"
#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/host/input_panel.h"
#include "shell/test_app.h"
#include "tests/shell/host/qt_wait.h"

namespace {

// The ops below are captureless lambdas, so the state they share with the tests has to be global.
// flags is what the panel reports; writes keeps every value set through the ops, in order, so a
// test can tell one write from several.
struct FakePanel {
    uint32_t flags = 0;
    std::vector<uint32_t> writes;
};
FakePanel panel;
// A write takes effect at once: the next read reports the new flags, with a height of 80 while the
// shown bit is set and 0 otherwise. Tests that assign panel.flags directly change what is read
// without adding to writes.
const InputPanelOps PanelOps = {
    [] { return true; },
    [](uint32_t *flags, int32_t *height) {
        *flags = panel.flags;
        *height = panel.flags & INPUT_PANEL_SHOWN ? 80 : 0;
        return true;
    },
    [](uint32_t flags) {
        panel.writes.push_back(flags);
        panel.flags = flags;
    },
};

// A page that logs what the sheet asks of it.
class LogPage : public MDialog {
public:
    // All pages of a test write to the same log, so the order of its entries also shows the order
    // of calls between pages. The log must outlive the page.
    LogPage(int index, QStringList *log, int template_id = 183) : MDialog(template_id), index_(index), log_(log) {}
    bool OnApply() override
    {
        *log_ << QStringLiteral("apply %1").arg(index_);
        return true;
    }
    // This and the two overrides below log first and then forward, so the entry stands even if the
    // base call refuses or has effects of its own. OnApply differs: it does not call the base and
    // always agrees.
    void PostCancelToParent() override
    {
        *log_ << QStringLiteral("cancel %1").arg(index_);
        MDialog::PostCancelToParent();
    }
    bool OnSetActive() override
    {
        *log_ << QStringLiteral("active %1").arg(index_);
        return MDialog::OnSetActive();
    }
    bool OnKillActive() override
    {
        *log_ << QStringLiteral("leave %1").arg(index_);
        return MDialog::OnKillActive();
    }
    // Returns a copy of rows, so a test fills rows before the page becomes current.
    std::vector<KitMenuRow> MenuTable() override { return rows; }
    int GetTitleStringId() override { return title_id; }
    std::vector<KitMenuRow> rows;
    int title_id = 0;

private:
    int index_;
    QStringList *log_;
};

// The pages are owned here and not by the sheets. Each sheet is a local of its test and is gone
// before pages_ is cleared or the fixture is destroyed; keep that order, since the sheet holds raw
// pointers.
class DialogKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // Reset before the ops are installed, so that neither flags nor writes carry over from the
        // previous test.
        panel = FakePanel();
        InputPanel_SetOps(&PanelOps);
        InputPanel_SetAllowed(true);
        Resources_SetScreen({96, 240, 320});
        // With -1 no model is forced, and Port_ShellModel goes by the screen size it is given.
        Port_SetShellModel(-1);
    }
    void TearDown() override
    {
        // Frames and owners are locals of the test bodies and no longer exist here, so the kit
        // must let go of the pointer before the next test.
        Kit_SetMainWindow(nullptr, false);
        InputPanel_SetOps(nullptr);
        Resources_SetScreen({0, 0, 0});
        Port_SetShellModel(-1);
        // A window still showing would take focus or activation from later tests, so it fails the
        // test that left it.
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "a window was left open: " << w->metaObject()->className();
    }
    // Pages of the sheet; `bad` lists indexes whose template does not exist.
    void MakePages(int count, std::vector<int> bad = {})
    {
        // Pages are appended and numbered from 0. A test that makes pages more than once clears
        // pages_ first, or pages_[i] would still be a page of the earlier round.
        for (int i = 0; i < count; i++) {
            bool fails = std::find(bad.begin(), bad.end(), i) != bad.end();
            pages_.push_back(std::make_unique<LogPage>(i, &log_, fails ? 9999 : 183));
        }
    }
    template <class Sheet> void AddPages(Sheet *sheet)
    {
        for (auto &p : pages_)
            sheet->AddPage(p.get());
    }
    // Runs `steps` once the sheet's loop runs; the sheet's end code.
    static int RunWith(MSmartSheet *sheet, std::function<void()> steps)
    {
        // The timer is queued before DoModal blocks, so the steps run inside the sheet's own loop.
        // They may capture the caller's locals by reference because this call does not return
        // until the sheet has ended. The steps must therefore end the sheet themselves, usually
        // with OnCommand(KIT_IDCANCEL).
        QTimer::singleShot(0, sheet, std::move(steps));
        return sheet->DoModal();
    }

    QStringList log_;
    std::vector<std::unique_ptr<LogPage>> pages_;
};

// ---- MSmartSheet

TEST_F(DialogKitTest, OkInsideAPageEndsTheSheet)
{
    MakePages(2);
    MSmartSheet sheet;
    AddPages(&sheet);
    bool page_visible_at_end = false;
    int result = RunWith(&sheet, [&] {
        auto *ok = Kit_ItemAs<QPushButton>(pages_[0].get(), KIT_IDOK);
        ASSERT_TRUE(ok);
        ok->click();
        // click() is synchronous, so this reads the page after OK has been handled but before
        // DoModal returns.
        page_visible_at_end = pages_[0]->isVisible();
    });
    EXPECT_EQ(KIT_IDOK, result);
    EXPECT_TRUE(page_visible_at_end) << "the page itself did not end";
    // There is no "leave 0": ending with OK applies the page without calling its OnKillActive.
    EXPECT_EQ(QStringList({"active 0", "apply 0"}), log_);
}

// Pages are created when first selected. Of four pages only 0 and 2 are ever shown, so only those
// two may be asked to apply or cancel, lowest index first.
TEST_F(DialogKitTest, ApplyAndCancelReachCreatedPagesInOrder)
{
    struct Case {
        int end;   // KIT_IDOK or KIT_IDCANCEL
        QStringList tail;
    } cases[] = {
        {KIT_IDOK, {"apply 0", "apply 2"}},
        {KIT_IDCANCEL, {"cancel 0", "cancel 2"}},
    };
    for (const Case &c : cases) {
        pages_.clear();
        log_.clear();
        MakePages(4);
        MSmartSheet sheet;
        AddPages(&sheet);
        int result = RunWith(&sheet, [&] {
            EXPECT_TRUE(sheet.SelectPage(pages_[2].get()));
            // Drops what the start and the switch to page 2 logged, leaving only the entries of
            // the ending to compare.
            log_.clear();
            sheet.OnCommand(c.end);
        });
        EXPECT_EQ(c.end, result);
        EXPECT_EQ(c.tail, log_) << c.end;
        EXPECT_FALSE(pages_[1]->PageCreated());
    }
}

TEST_F(DialogKitTest, PageMenuListsTenPagesAndChecksTheCurrent)
{
    MakePages(12);
    CBrowserPropertySheet sheet;
    AddPages(&sheet);
    int result = RunWith(&sheet, [&] {
        // The pointer is kept across the page switch below: the sheet updates this same menu, so
        // reading its actions again shows the new state.
        QMenu *menu = sheet.MenuBar()->SubMenu(MENU_BAR_PAGES_BUTTON);
        ASSERT_TRUE(menu);
        int items = 0;
        for (QAction *a : menu->actions()) {
            int id = a->data().toInt();
            // Page items have the ids MENU_PAGE_FIRST to MENU_PAGE_FIRST + 9, so with 12 pages the
            // last two get no item. Other entries of the menu are skipped.
            if (id >= MENU_PAGE_FIRST && id < MENU_PAGE_FIRST + 10) {
                items++;
                // Compares two truths: page 0 is current, so its item must be checked and the
                // other nine must not.
                EXPECT_EQ(id == MENU_PAGE_FIRST, a->isChecked()) << id;
                EXPECT_EQ(QStringLiteral("Script prompt"), a->text());
            }
        }
        EXPECT_EQ(10, items);
        // The item of page 3 switches to it.
        for (QAction *a : menu->actions())
            if (a->data().toInt() == MENU_PAGE_FIRST + 3)
                a->trigger();
        // The switch need not be finished when trigger() returns, so events are processed until it
        // is.
        ASSERT_TRUE(RunUntil([&] { return sheet.CurrentPage() == 3; }));
        for (QAction *a : menu->actions())
            if (a->data().toInt() >= MENU_PAGE_FIRST && a->data().toInt() < MENU_PAGE_FIRST + 10)
                EXPECT_EQ(a->data().toInt() == MENU_PAGE_FIRST + 3, a->isChecked());
        sheet.OnCommand(KIT_IDCANCEL);
    });
    EXPECT_EQ(KIT_IDCANCEL, result);
}

TEST_F(DialogKitTest, ChoosingTheCurrentPageAgainChangesNothing)
{
    MakePages(3);
    MSmartSheet sheet;
    AddPages(&sheet);
    RunWith(&sheet, [&] {
        // MENU_PAGE_FIRST + n as a command selects page n. The first call really switches; the
        // second must log neither "leave 1" nor "active 1".
        sheet.OnCommand(MENU_PAGE_FIRST + 1);
        log_.clear();
        sheet.OnCommand(MENU_PAGE_FIRST + 1);
        EXPECT_TRUE(log_.isEmpty()) << log_.join(",").toStdString();
        EXPECT_EQ(1, sheet.CurrentPage());
        sheet.OnCommand(KIT_IDCANCEL);
    });
}

// The Escape key stands for Back here. In a focused line edit it deletes one character; elsewhere
// it cancels the sheet.
TEST_F(DialogKitTest, BackInATextFieldIsABackspace)
{
    MakePages(1);
    MSmartSheet sheet;
    AddPages(&sheet);
    QString text;
    bool visible = false;
    int result = RunWith(&sheet, [&] {
        auto *edit = Kit_ItemAs<QLineEdit>(pages_[0].get(), 1234);
        ASSERT_TRUE(edit);
        sheet.activateWindow();
        edit->setFocus();
        // setText leaves the cursor at the end, so one backspace turns "abc" into "ab".
        edit->setText(QStringLiteral("abc"));
        // Window activation can arrive late, and the meaning of the key depends on the focus, so
        // the key is sent only once the edit really has it.
        ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == edit; }));
        QTest::keyClick(edit, Qt::Key_Escape);
        // Both values are taken now because the second Escape ends the sheet.
        text = edit->text();
        visible = sheet.isVisible();
        // Outside a text field, Back leaves the sheet.
        auto *check = Kit_ItemAs<QCheckBox>(pages_[0].get(), 1630);
        check->setFocus();
        QTest::keyClick(check, Qt::Key_Escape);
    });
    EXPECT_EQ(QStringLiteral("ab"), text);
    EXPECT_TRUE(visible);
    EXPECT_EQ(KIT_IDCANCEL, result);
}

// A control that takes every key, as the bookmark wall does.
class KeyTaker : public QWidget {
public:
    explicit KeyTaker(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

protected:
    // An accepted key event does not travel on to the parent widgets. The sheet can therefore not
    // wait for Escape to bubble up to it; it has to catch the key before or apart from the
    // control.
    void keyPressEvent(QKeyEvent *event) override { event->accept(); }
};

TEST_F(DialogKitTest, BackLeavesTheSheetWhicheverControlHasTheFocus)
{
    // These are functions rather than widgets because the page's controls exist only once the
    // sheet has started. The page, as parent, owns the KeyTaker.
    const std::function<QWidget *(QWidget *page)> controls[] = {
        [](QWidget *page) { return Kit_Item(page, 1630); },   // a check box
        [](QWidget *page) { return new KeyTaker(page); },
    };
    for (const auto &control : controls) {
        pages_.clear();
        log_.clear();
        MakePages(1);
        MSmartSheet sheet;
        AddPages(&sheet);
        bool left = false;
        const int result = RunWith(&sheet, [&] {
            QWidget *focus = control(pages_[0].get());
            ASSERT_TRUE(focus);
            // A child added to a page that is already visible starts hidden, and a hidden widget
            // cannot take the focus.
            focus->show();
            sheet.activateWindow();
            focus->setFocus();
            ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == focus; }));
            QTest::keyClick(focus, Qt::Key_Escape);
            left = !sheet.isVisible();
            if (!left)
                sheet.OnCommand(KIT_IDCANCEL);   // ends the run all the same
        });
        EXPECT_TRUE(left);
        EXPECT_EQ(KIT_IDCANCEL, result);
        // A single "cancel 0" shows that Back goes the way of Cancel and is handled once, not by
        // both control and sheet.
        EXPECT_EQ(QStringList({"active 0", "cancel 0"}), log_);
    }
}

// A sheet without a title of its own goes by its current page's; one that
// sets its own keeps it across page switches.
TEST_F(DialogKitTest, SheetTitleFollowsThePageUnlessItsOwn)
{
    struct Case {
        QString own;   // set after the start; empty: none
        QStringList titles;   // at the start, then on pages 1 and 0
    } cases[] = {
        {QString(), {"Page memos", "History", "Page memos"}},
        {QStringLiteral("Settings"), {"Settings", "Settings", "Settings"}},
    };
    for (const Case &c : cases) {
        pages_.clear();
        MakePages(2);
        // The ids are set before the sheet starts, so the title at the start already comes from
        // page 0: 45536 reads "Page memos" and 45537 "History".
        pages_[0]->title_id = 45536;
        pages_[1]->title_id = 45537;
        CBrowserPropertySheet sheet;
        AddPages(&sheet);
        QStringList titles;
        RunWith(&sheet, [&] {
            if (!c.own.isEmpty())
                sheet.setWindowTitle(c.own);
            titles << sheet.windowTitle();
            sheet.OnCommand(MENU_PAGE_FIRST + 1);
            titles << sheet.windowTitle();
            sheet.OnCommand(MENU_PAGE_FIRST);
            titles << sheet.windowTitle();
            sheet.OnCommand(KIT_IDCANCEL);
        });
        EXPECT_EQ(c.titles.join(", ").toStdString(), titles.join(", ").toStdString()) << c.own.toStdString();
    }
}

TEST_F(DialogKitTest, ResizeWithTheInputPanelUpLeavesPagesAlone)
{
    MakePages(1);
    MSmartSheet sheet;
    AddPages(&sheet);
    RunWith(&sheet, [&] {
        QSize before = pages_[0]->size();
        // Set directly, with no notice to the sheet, so the sheet has to ask for the panel's state
        // when it is resized.
        panel.flags = INPUT_PANEL_SHOWN;
        sheet.resize(before.width() + 40, before.height() + 30);
        EXPECT_EQ(before, pages_[0]->size()) << "panel up";
        panel.flags = 0;
        // The size differs from the one before, since Qt sends no resize event for an unchanged
        // size. With the panel down the page takes the sheet's full size again.
        sheet.resize(before.width() + 20, before.height() + 10);
        EXPECT_EQ(QSize(before.width() + 20, before.height() + 10), pages_[0]->size()) << "panel down";
        sheet.OnCommand(KIT_IDCANCEL);
    });
}

TEST_F(DialogKitTest, FailedPageCreation)
{
    {   // a later page that cannot be made refuses the switch
        MakePages(2, {1});
        MSmartSheet sheet;
        AddPages(&sheet);
        RunWith(&sheet, [&] {
            // Page 1 has template 9999, which does not exist. The switch must fail before page 0
            // is hidden or loses its place as current page.
            EXPECT_FALSE(sheet.SelectPage(pages_[1].get()));
            EXPECT_EQ(0, sheet.CurrentPage());
            EXPECT_TRUE(pages_[0]->isVisible());
            sheet.OnCommand(KIT_IDCANCEL);
        });
    }
    pages_.clear();
    {   // the first page's failure keeps the sheet from opening
        MakePages(2, {0});
        MSmartSheet sheet;
        AddPages(&sheet);
        bool ran = false;
        // Should the sheet open after all, this ends it, so that DoModal returns and the test can
        // report the failure.
        QTimer::singleShot(0, &sheet, [&] { ran = true; sheet.OnCommand(KIT_IDCANCEL); });
        EXPECT_EQ(-1, sheet.DoModal());
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_FALSE(pages_[1]->PageCreated());
        // Lets the queued timer fire while the sheet it refers to still exists.
        QCoreApplication::processEvents();
    }
    pages_.clear();
    {   // the property sheet ends with -1
        MakePages(1, {0});
        CBrowserPropertySheet sheet;
        AddPages(&sheet);
        EXPECT_EQ(-1, sheet.DoModal());
        EXPECT_EQ(nullptr, sheet.MenuBar());
    }
}

// A forced model decides the init flags, whether the sheet fills the shell area, and whether the
// input panel is lowered. OnInitDialog is called directly, so no loop runs and nothing needs
// ending.
TEST_F(DialogKitTest, ShellModelsSizeTheSheet)
{
    struct Case {
        int model;
        int flags;
        bool whole_screen;
    } cases[] = {{2, 0x2D, true}, {3, 0x04, true}, {0, 0, false}};
    for (const Case &c : cases) {
        Port_SetShellModel(c.model);
        // Raised anew for each case, because the case with model 2 lowers it.
        panel.flags = INPUT_PANEL_SHOWN;
        pages_.clear();
        MakePages(1);
        MSmartSheet sheet;
        AddPages(&sheet);
        ASSERT_TRUE(sheet.OnInitDialog());
        EXPECT_EQ(c.flags, sheet.InitFlags()) << c.model;
        // True for model 2 only if the panel went down, and for the others only if it stayed up.
        EXPECT_EQ(c.model == 2, panel.flags == 0) << "the panel goes down with model 2";
        if (c.whole_screen)
            EXPECT_EQ(QRect(0, 26, 240, 268), sheet.geometry()) << c.model;
    }
    // The comma expression first drops the model forced by the last case; only then does the
    // screen size decide, here and in the next line.
    EXPECT_EQ(SHELL_MODEL_DESKTOP, (Port_SetShellModel(-1), Port_ShellModel(1920, 1080)));
    EXPECT_EQ(SHELL_MODEL_TOUCH, Port_ShellModel(320, 240));
}

// A row holds its nesting level, command id, text id and flags. Rows one level deeper than a
// pop-up row belong to that pop-up, up to the next row of a lower level.
TEST_F(DialogKitTest, PageMenuTableInsertion)
{
    // Ids of strings the library has, to see the texts land.
    const KitMenuRow rows[] = {
        {0, 45004, 45004, 0},                    // Cut
        {0, 0, 45005, KIT_MENU_POPUP},           // Copy >
        {1, 45006, 45006, 0},                    //   Paste
        {1, 0, 0, KIT_MENU_SEPARATOR},           //   ----
        {1, 45061, 45061, 0},                    //   Untitled
        {0, 0, 0, KIT_MENU_SEPARATOR},           // ----
        {0, 32796, 32796, 0},                    // Back
    };
    QMenu menu;
    QAction *tail = menu.addAction(QStringLiteral("tail"));
    int index = 0;
    // index is both input and output: it moves past each row used, nested ones included, and so
    // ends at 7.
    ASSERT_TRUE(Kit_InsertMenuTable(&menu, rows, 7, &index, 0, 0));
    EXPECT_EQ(7, index);
    QList<QAction *> a = menu.actions();
    // Four rows of level 0 plus the tail that was there before make five; the three rows of level
    // 1 are in the submenu of Copy. The new items go in front of the tail.
    ASSERT_EQ(5, a.size());
    EXPECT_EQ(QStringLiteral("Cut"), a[0]->text());
    ASSERT_TRUE(a[1]->menu());
    EXPECT_EQ(QStringLiteral("Copy"), a[1]->text());
    QList<QAction *> sub = a[1]->menu()->actions();
    ASSERT_EQ(3, sub.size());
    EXPECT_EQ(45006, sub[0]->data().toInt());
    EXPECT_TRUE(sub[1]->isSeparator());
    EXPECT_EQ(45061, sub[2]->data().toInt());
    EXPECT_TRUE(a[2]->isSeparator());
    EXPECT_EQ(32796, a[3]->data().toInt());
    EXPECT_EQ(tail, a[4]);

    // Pop-ups nested beyond the depth limit fail the insertion.
    std::vector<KitMenuRow> deep;
    // Each row is a pop-up one level below the last, which takes the nesting past the limit.
    for (int level = 0; level < KIT_MAX_MENU_DEPTH + 2; level++)
        deep.push_back({level, 0, 45004, KIT_MENU_POPUP});
    QMenu other;
    index = 0;
    EXPECT_FALSE(Kit_InsertMenuTable(&other, deep.data(), (int)deep.size(), &index, 0, 0));
    // A failed insertion leaves nothing half built in the caller's menu.
    EXPECT_TRUE(other.actions().isEmpty());
}

TEST_F(DialogKitTest, PageMenuCarriesTheCurrentPagesItems)
{
    MakePages(2);
    // Only page 1 has items of its own. While it is current they come first, so the page list
    // starts at index 2; on page 0 it starts at index 0.
    pages_[1]->rows = {{0, 45004, 45004, 0}, {0, 0, 0, KIT_MENU_SEPARATOR}};
    CBrowserPropertySheet sheet;
    AddPages(&sheet);
    RunWith(&sheet, [&] {
        QMenu *menu = sheet.MenuBar()->SubMenu(MENU_BAR_PAGES_BUTTON);
        EXPECT_EQ(MENU_PAGE_FIRST, menu->actions().first()->data().toInt());
        sheet.OnCommand(MENU_PAGE_FIRST + 1);
        EXPECT_EQ(45004, menu->actions()[0]->data().toInt());
        EXPECT_TRUE(menu->actions()[1]->isSeparator());
        EXPECT_EQ(MENU_PAGE_FIRST, menu->actions()[2]->data().toInt());
        sheet.OnCommand(MENU_PAGE_FIRST);
        EXPECT_EQ(MENU_PAGE_FIRST, menu->actions().first()->data().toInt()) << "page 1's items are gone";
        sheet.OnCommand(KIT_IDCANCEL);
    });
}

// ---- CBrowserPropertySheet

TEST_F(DialogKitTest, PropertySheetGivesFocusBackToTheFrame)
{
    for (bool with_bar : {false, true}) {
        QWidget frame;
        frame.setFocusPolicy(Qt::StrongFocus);
        frame.setGeometry(0, 26, 240, 268);
        frame.show();
        Kit_SetMainWindow(&frame, false);
        pages_.clear();
        MakePages(1);
        auto sheet = std::make_unique<CBrowserPropertySheet>();
        AddPages(sheet.get());
        // A QPointer turns null when its object is deleted, which shows below that the bar went
        // with the sheet.
        QPointer<CDialogMenuBar> bar;
        if (with_bar) {
            ASSERT_TRUE(sheet->OnInitDialog());
            bar = sheet->MenuBar();
            ASSERT_TRUE(bar);
            sheet->show();
            auto *edit = Kit_ItemAs<QLineEdit>(pages_[0].get(), 1234);
            sheet->activateWindow();
            edit->setFocus();
        }
        panel.flags = INPUT_PANEL_SHOWN;
        // Forgets writes made while the sheet was set up, so the single 0 expected below can only
        // come from its destruction.
        panel.writes.clear();
        sheet.reset();
        EXPECT_EQ(std::vector<uint32_t>({0}), panel.writes) << with_bar;
        EXPECT_TRUE(bar.isNull());
        EXPECT_TRUE(RunUntil([&] { return QApplication::focusWidget() == &frame; })) << with_bar;
        frame.hide();
    }
}

// ---- CBrowserFloatingDialog

TEST_F(DialogKitTest, FloatingDialogPlacement)
{
    struct Case {
        ScreenMetrics screen;
        bool full;
        QRect owner;
        QRect expect;
        // The expected top of the shell area within a full-screen dialog; -1 skips that check.
        int shell_top;
    } cases[] = {
        {{96, 240, 320}, true, {0, 26, 240, 268}, {0, 0, 240, 320}, 26},
        {{192, 480, 640}, true, {0, 52, 480, 536}, {0, 0, 480, 640}, 52},
        {{96, 240, 320}, false, {0, 26, 240, 268}, {5, 85, 230, 150}, -1},
        {{96, 240, 320}, false, {0, 100, 240, 100}, {5, 75, 230, 150}, -1},
        {{192, 480, 640}, false, {0, 52, 480, 536}, {10, 170, 460, 300}, -1},
    };
    for (const Case &c : cases) {
        // Comes before the dialog is made, because its template is scaled by the dpi: 230 x 150 at
        // 96 becomes 460 x 300 at 192.
        Resources_SetScreen(c.screen);
        QWidget owner;
        owner.setGeometry(c.owner);
        Kit_SetMainWindow(&owner, c.full);
        CBrowserFloatingDialog dialog(232);
        ASSERT_TRUE(dialog.Start());
        EXPECT_EQ(c.expect, dialog.geometry()) << c.screen.dpi << c.full;
        if (c.shell_top >= 0) {
            EXPECT_EQ(c.shell_top, dialog.ShellRect().top());
            EXPECT_EQ(dialog.ShellRect().bottom(), dialog.geometry().bottom()) << "same bottom edge";
        }
    }
}

TEST_F(DialogKitTest, TemplatesCarryTheirControlIds)
{
    struct Case {
        int id;
        std::vector<int> controls;
    } cases[] = {
        {100, {1702, 1705}},
        {150, {1027, 1030, 1033, 1042, 1048, 1000}},
        {159, {1177, 1171, 1174, 1879, 1882, 1, 2}},
        {183, {1231, 1234, 1630, 1, 2}},
        {232, {1231, 1639, 1}},
        {233, {1231, 1633, 1, 2}},
        {253, {1708, 1711, 1633, 1636, 1, 2}},
        {254, {1717, 1018, 1039, 1714, 1, 2}},
        {178, {}},
        {336, {}},
    };
    for (const Case &c : cases) {
        QDialog dialog;
        ASSERT_TRUE(Kit_BuildTemplate(&dialog, c.id, Frame_CurrentScreen())) << c.id;
        for (int control : c.controls)
            EXPECT_TRUE(Kit_Item(&dialog, control)) << c.id << " " << control;
    }
    QDialog none;
    EXPECT_FALSE(Kit_BuildTemplate(&none, 9999, Frame_CurrentScreen()));
    // Every template is sound and has an id of its own; the checker finds
    // what is not.
    std::vector<int> ids = Resources_DialogIds();
    // adjacent_find sees only neighbours, so equal ids have to be brought together first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end())) << "a template id twice";
    for (int id : Resources_DialogIds()) {
        DialogTemplate t;
        ASSERT_TRUE(Resources_Dialog(id, &t));
        QString why;
        EXPECT_TRUE(Resources_CheckDialog(t, &why)) << id << " " << why.toStdString();
    }
    // A sound template is copied and then spoiled step by step, to show that the checker refuses
    // each fault.
    DialogTemplate bad;
    ASSERT_TRUE(Resources_Dialog(232, &bad));
    QString why;
    bad.controls.push_back(bad.controls[0]);
    EXPECT_FALSE(Resources_CheckDialog(bad, &why)) << "an id twice";
    // Takes the duplicate out again, so that the next refusal is due to the width alone.
    bad.controls.pop_back();
    bad.controls[0].width = bad.width + 1;
    EXPECT_FALSE(Resources_CheckDialog(bad, &why)) << "too wide";
    bad.width = 0;
    EXPECT_FALSE(Resources_CheckDialog(bad, &why)) << "no size";
    EXPECT_EQ(2u, Resources_MenuBar(338).size());
    EXPECT_EQ(1u, Resources_MenuBar(231).size());
    // An id without a menu bar gives an empty list.
    EXPECT_TRUE(Resources_MenuBar(1).empty());
    EXPECT_FALSE(Resources_Bitmap(179).isNull());
}

}  // namespace
