// dialog_kit.cpp: templates, pages, sheets, floating dialogs.
#include "shell/app/dialog_kit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>

#include "port/shell_model.h"
#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/host/input_panel.h"

// ---------------------------------------------------------------- helpers

QEvent::Type KitCommandEvent::EventType()
{
    // registerEventType() hands out a new number on each call, so the static keeps the first one
    // for the whole run. Senders and the event() handlers then compare the same type.
    static const QEvent::Type type = (QEvent::Type)QEvent::registerEventType();
    return type;
}

namespace {

// QPointer turns null when the window is destroyed, so Kit_MainWindow() then answers null instead
// of a dangling pointer.
QPointer<QWidget> g_test_window;
bool g_test_full_screen = false;

// This name is the link between a template id and its Qt widget: Kit_BuildTemplate() writes it and
// Kit_Item() searches for it. Id 7 becomes "ctl_7", so a renamed control can no longer be found by
// id.
QString item_name(int id) { return QStringLiteral("ctl_%1").arg(id); }

// Queues the command, so it runs from the event loop after the sender's own handler has returned;
// that matters because a command may end the dialog. Qt's queue owns the event and deletes it. A
// null receiver drops the command.
void post_command(QObject *to, int command)
{
    if (to)
        QCoreApplication::postEvent(to, new KitCommandEvent(command));
}

}  // namespace

const KitFrameHooks *g_frame_hooks = nullptr;

QWidget *Kit_MainWindow()
{
    if (g_frame_hooks)
        return g_frame_hooks->main_window();
    return g_test_window;
}

bool Kit_FrameFullScreen()
{
    if (g_frame_hooks)
        return g_frame_hooks->full_screen();
    // The flag counts only while the test window still exists.
    return g_test_window && g_test_full_screen;
}

// Only the pointer is kept, so the struct must live until another one, or null, is set.
void Kit_SetFrameHooks(const KitFrameHooks *hooks) { g_frame_hooks = hooks; }

void Kit_SetMainWindow(QWidget *window, bool full_screen)
{
    g_test_window = window;
    g_test_full_screen = full_screen;
}

FrameScreen Kit_Screen()
{
    if (g_frame_hooks)
        return g_frame_hooks->screen();
    return Frame_CurrentScreen();
}

int Kit_ShellModel(const FrameScreen &screen) { return Port_ShellModel(screen.width, screen.height); }

QWidget *Kit_Item(const QWidget *dialog, int id)
{
    // findChild() searches nested widgets too, so asking a sheet for an id can also reach a
    // control inside one of its pages.
    return dialog ? dialog->findChild<QWidget *>(item_name(id)) : nullptr;
}

bool Kit_BuildTemplate(QWidget *dialog, int id, const FrameScreen &s)
{
    DialogTemplate t;
    if (!Resources_Dialog(id, &t))
        return false;
    if (!t.caption.isEmpty())
        dialog->setWindowTitle(t.caption);
    // Template sizes are in design units; Sx() and Sy() scale them for the given screen, here and
    // for each control below.
    dialog->resize(Sx(s, t.width), Sy(s, t.height));
    for (const DialogControl &c : t.controls) {
        QWidget *w = nullptr;
        switch (c.kind) {
        case DialogControlKind::Text: {
            auto *label = new QLabel(dialog);
            // Texts may come from pages: never read as markup.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setText(c.text);
            w = label;
            break;
        }
        case DialogControlKind::Edit:
        case DialogControlKind::Password: {
            auto *edit = new QLineEdit(c.text, dialog);
            if (c.kind == DialogControlKind::Password)
                edit->setEchoMode(QLineEdit::Password);
            w = edit;
            break;
        }
        case DialogControlKind::ReadOnlyEdit: {
            auto *edit = new QPlainTextEdit(dialog);
            edit->setReadOnly(true);
            // The text wraps at the box's width: a horizontal bar would
            // only come and go while the box is laid out.
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->setPlainText(c.text);
            w = edit;
            break;
        }
        case DialogControlKind::Combo: {
            auto *combo = new QComboBox(dialog);
            combo->setEditable(true);
            combo->setEditText(c.text);
            w = combo;
            break;
        }
        case DialogControlKind::DropList:
            w = new QComboBox(dialog);
            break;
        case DialogControlKind::List: {
            auto *list = new QListWidget(dialog);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            w = list;
            break;
        }
        case DialogControlKind::Check:
        case DialogControlKind::Radio:
        case DialogControlKind::Button: {
            // The casts give the branches of the conditional one common type, so the shared code
            // below can treat the three kinds alike.
            QAbstractButton *button = c.kind == DialogControlKind::Check   ? (QAbstractButton *)new QCheckBox(c.text, dialog)
                                      : c.kind == DialogControlKind::Radio ? (QAbstractButton *)new QRadioButton(c.text, dialog)
                                                                           : new QPushButton(c.text, dialog);
            if (auto *radio = qobject_cast<QRadioButton *>(button))
                radio->setAutoExclusive(false);   // the dialog checks its radio buttons itself
            // Copied by value because `c` refers into the local template, which is gone by the
            // time the button is clicked.
            int command = c.id;
            // The dialog is the connection's context object, so the lambda cannot run once the
            // dialog is destroyed. accept() and reject() are virtual: in a page they post the
            // command to the sheet, in a sheet they run OnOK() or OnCancel(), and a plain QDialog
            // simply closes.
            QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, command] {
                auto *d = qobject_cast<QDialog *>(dialog);
                if (d && command == KIT_IDOK)
                    d->accept();
                else if (d && command == KIT_IDCANCEL)
                    d->reject();
                else if (command > 0) {
                    // Sent rather than posted, so the dialog handles it before this returns and
                    // the event may live on the stack.
                    KitCommandEvent event(command);
                    QCoreApplication::sendEvent(dialog, &event);
                }
            });
            // The default push button is the one Enter presses in a QDialog.
            if (c.id == KIT_IDOK)
                if (auto *push = qobject_cast<QPushButton *>(button))
                    push->setDefault(true);
            w = button;
            break;
        }
        case DialogControlKind::Picture:
            w = new QLabel(dialog);
            break;
        case DialogControlKind::Progress:
            w = new QProgressBar(dialog);
            break;
        }
        // Controls with an id of 0 or below stay unnamed, so Kit_Item() cannot find them.
        if (c.id > 0)
            w->setObjectName(item_name(c.id));
        w->setGeometry(Sx(s, c.x), Sy(s, c.y), Sx(s, c.width), Sy(s, c.height));
    }
    return true;
}

// Recursive walk over a flat table; `*index` is shared by all levels, so a row is consumed once.
// With levels 0, 0 (pop-up), 1, 1, 0 the outer call takes rows 0 and 1, the inner call takes rows
// 2 and 3 and stops at row 4 without consuming it, and the outer call goes on with row 4.
bool Kit_InsertMenuTable(QMenu *menu, const KitMenuRow *rows, int count, int *index, int level, int position)
{
    while (*index < count) {
        const KitMenuRow &row = rows[*index];
        if (row.level < level)
            return true;
        (*index)++;
        if (row.level > level)
            continue;   // a deeper row without its pop-up
        // The list is read again for each row because the last insertion changed it. With position
        // 0 in a menu holding only A, the first row goes before A; position 1 is then A again, so
        // the rows keep their table order above it. Past the end, `before` is null and the row is
        // appended.
        QList<QAction *> actions = menu->actions();
        QAction *before = position < actions.size() ? actions[position] : nullptr;
        QString text = Resources_String(row.string_id);
        if (row.flags & KIT_MENU_POPUP) {
            // Limits the recursion: with a maximum depth of 8, a pop-up on level 6 may still be
            // filled, one on level 7 is refused.
            if (level + 1 >= KIT_MAX_MENU_DEPTH)
                return false;
            auto *sub = new QMenu(text, menu);
            if (!Kit_InsertMenuTable(sub, rows, count, index, level + 1, 0)) {
                // The sub-menu is not yet inserted, so deleting it leaves no trace of it; rows
                // inserted earlier stay in `menu`.
                delete sub;
                return false;
            }
            menu->insertMenu(before, sub);
        } else if (row.flags & KIT_MENU_SEPARATOR) {
            menu->insertSeparator(before);
        } else {
            auto *action = new QAction(text, menu);
            // The action carries its command as data, which the menu's triggered handler in
            // CDialogMenuBar::Create() reads back.
            action->setData(row.command);
            menu->insertAction(before, action);
        }
        position++;
    }
    return true;
}

// ---------------------------------------------------------------- menu bar

CDialogMenuBar *CDialogMenuBar::Create(QWidget *dialog, int resource)
{
    std::vector<MenuBarButton> buttons = Resources_MenuBar(resource);
    // An unknown or empty resource gives no bar. SetMenuBar() and the page menu code accept that
    // null.
    if (buttons.empty())
        return nullptr;
    auto *bar = new CDialogMenuBar(dialog);
    bar->setObjectName(QStringLiteral("menubar_%1").arg(resource));
    for (const MenuBarButton &b : buttons) {
        QAction *action = bar->addAction(b.text);
        action->setData(b.command);
        if (b.menu.empty()) {
            int command = b.command;
            // Posted, so the tool bar finishes handling the click before the dialog acts on the
            // command and perhaps closes.
            connect(action, &QAction::triggered, dialog, [dialog, command] { post_command(dialog, command); });
            continue;
        }
        auto *menu = new QMenu(bar);
        menu->setObjectName(QStringLiteral("menu_%1").arg(b.command));
        for (const MenuBarItem &item : b.menu) {
            // A zero command marks a separator, so the item's text is not used.
            if (!item.command) {
                menu->addSeparator();
                continue;
            }
            QAction *entry = menu->addAction(item.text);
            entry->setData(item.command);
        }
        connect(menu, &QMenu::triggered, dialog, [dialog](QAction *a) {
            if (a->data().toInt() > 0)
                post_command(dialog, a->data().toInt());
        });
        action->setMenu(menu);
        // InstantPopup opens the menu as soon as the button is pressed. A button with a menu has
        // no command connection of its own; only its items post commands.
        if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action)))
            button->setPopupMode(QToolButton::InstantPopup);
    }
    // Filtering the dialog's events lets the bar follow its size without the dialog having to call
    // Place() itself.
    dialog->installEventFilter(bar);
    bar->Place();
    bar->show();
    return bar;
}

QMenu *CDialogMenuBar::SubMenu(int button)
{
    QAction *action = Button(button);
    return action ? action->menu() : nullptr;
}

QAction *CDialogMenuBar::Button(int command)
{
    for (QAction *a : actions())
        if (a->data().toInt() == command)
            return a;
    return nullptr;
}

int CDialogMenuBar::BarHeight() const { return sizeHint().height(); }

// Along the dialog's bottom edge, over its full width. A dialog whose
// controls a layout places gets the bar's height as the layout's bottom
// margin: the layout then keeps its last control above the bar and grows
// the dialog by that much.
void CDialogMenuBar::Place()
{
    QWidget *dialog = parentWidget();
    int h = BarHeight();
    if (QLayout *layout = dialog->layout()) {
        QMargins margins = layout->contentsMargins();
        // The margin is only ever raised to the bar's height. Place() runs on each resize, so
        // adding to the margin instead would make the dialog grow again and again.
        if (margins.bottom() < h) {
            margins.setBottom(h);
            layout->setContentsMargins(margins);
        }
    }
    // A dialog 320 high with a bar of 40 puts the bar at y 280. In a dialog lower than the bar,
    // the bar starts at 0 instead of above the top edge.
    setGeometry(0, std::max(0, dialog->height() - h), dialog->width(), h);
    raise();
}

bool CDialogMenuBar::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: it still goes on to the dialog.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        Place();
    return QToolBar::eventFilter(watched, event);
}

// ---------------------------------------------------------------- MDialog

MDialog::MDialog(int template_id, QWidget *parent) : QDialog(parent), template_id_(template_id) {}

bool MDialog::CreatePage(QWidget *parent)
{
    if (created_)
        return true;
    // Qt::Widget drops the dialog's window flags, so the page becomes a child inside the sheet
    // instead of a window of its own. setParent() also leaves it hidden until it is shown
    // explicitly.
    setParent(parent, Qt::Widget);
    // The order matters: OnInitDialog() may look up controls, so the template comes first, and
    // DoDataExchange(false) fills the controls only after that. created_ is set last, so until
    // then the page ignores kit messages.
    if (!Kit_BuildTemplate(this, template_id_, Kit_Screen()) || !OnInitDialog()) {
        DestroyPage();
        return false;
    }
    DoDataExchange(false);
    created_ = true;
    return true;
}

void MDialog::DestroyPage()
{
    // Only the controls are deleted; the page object stays, and with created_ cleared CreatePage()
    // can build it again. This also clears up after a start that failed halfway.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        delete child;
    hide();
    created_ = false;
}

int MDialog::SendKitMessage(int message)
{
    // A page that was never shown has no controls to read, so it ignores the message. The sheet
    // can therefore send to its whole list without checking.
    if (!created_)
        return 0;
    if (message == KIT_MSG_APPLY)
        return OnApply() ? 1 : 0;
    if (message == KIT_MSG_CANCEL) {
        PostCancelToParent();
        return 1;
    }
    return 0;
}

// The parent is the sheet once CreatePage() has run; without a parent the command is dropped.
void MDialog::PostToOwner(int command) { post_command(parentWidget(), command); }
void MDialog::PostOkToParent() { PostToOwner(KIT_IDOK); }
void MDialog::PostCancelToParent() { PostToOwner(KIT_IDCANCEL); }
bool MDialog::OnKillActive() { return UpdateData(true); }

bool MDialog::OnSetActive()
{
    update();
    return true;
}

bool MDialog::UpdateData(bool save)
{
    DoDataExchange(save);
    return true;
}

bool MDialog::OnApply()
{
    PostOkToParent();
    return true;
}

void MDialog::OnReset() { PostCancelToParent(); }
bool MDialog::OnPageCommand(int) { return false; }
int MDialog::GetTitleStringId() { return 0; }
void MDialog::OnPageMenuPopup(QMenu *) {}

// Back and Enter belong to the sheet: a page passes Escape on.
void MDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------- sheets

CSmartSheet::~CSmartSheet() = default;

MSmartSheet::MSmartSheet(int template_id, QWidget *parent) : CSmartSheet(parent), template_id_(template_id) {}

MSmartSheet::~MSmartSheet()
{
    qApp->removeEventFilter(this);
    // CreatePage() made the pages children of the sheet, and Qt would delete them with it. Taking
    // them out here leaves them to their makers. The list holds plain pointers, so the pages must
    // still exist when the sheet is destroyed.
    for (MDialog *page : pages_)
        if (page && page->parentWidget() == this)
            page->setParent(nullptr);   // the pages belong to whoever made them
}

QSize MSmartSheet::ClientSize() const
{
    int bar = menu_bar_ ? menu_bar_->BarHeight() : 0;
    return QSize(width(), std::max(0, height() - bar));
}

void MSmartSheet::SetMenuBar(CDialogMenuBar *bar)
{
    menu_bar_ = bar;
    client_ = ClientSize();
    // The shown page, also before the sheet itself is shown.
    for (MDialog *page : pages_)
        if (page->PageCreated() && !page->isHidden())
            page->resize(client_);
    if (QMenu *menu = bar ? bar->SubMenu(MENU_BAR_PAGES_BUTTON) : nullptr)
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            if (MDialog *page = Page(current_))
                page->OnPageMenuPopup(menu);
        });
}

bool MSmartSheet::CreatePageAt(int index)
{
    // Unchecked access: callers must pass an index within the list.
    MDialog *page = pages_[index];
    if (page->PageCreated())
        return true;
    if (!page->CreatePage(this))
        return false;
    page->hide();
    return true;
}

void MSmartSheet::PlacePage(MDialog *page)
{
    page->setGeometry(0, 0, client_.width(), client_.height());
    page->show();
}

bool MSmartSheet::OnInitDialog()
{
    initialised_ = false;
    FrameScreen screen = Kit_Screen();
    if (!Kit_BuildTemplate(this, template_id_, screen))
        return false;
    initialised_ = true;
    started_ = true;
    int model = Kit_ShellModel(screen);
    // The touch model gives 0x01 + 0x04 + 0x08 + 0x20 = 0x2D, the keys model 0x04, other models 0.
    init_flags_ = model == SHELL_MODEL_TOUCH  ? INIT_DONE_BUTTON | INIT_FULL_SCREEN | INIT_INPUT_PANEL_DOWN | INIT_EMPTY_MENU
                  : model == SHELL_MODEL_KEYS ? INIT_FULL_SCREEN
                                              : 0;
    if (init_flags_ & INIT_INPUT_PANEL_DOWN)
        ShowInputPanel(0);
    if (init_flags_ & INIT_FULL_SCREEN) {
        EdgeRect work = GetFullScreenRect(screen, false);
        setGeometry(work.left, work.top, work.Width(), work.Height());
    }
    // A sheet shows its first page, or page 0 when none was chosen.
    int first = first_ >= 0 && first_ < PageCount() ? first_ : PageCount() > 0 ? 0 : -1;
    client_ = ClientSize();
    if (first >= 0) {
        if (!CreatePageAt(first)) {
            for (MDialog *page : pages_)
                if (page->PageCreated())
                    page->DestroyPage();
            started_ = false;
            return false;
        }
        current_ = first;
        PlacePage(pages_[first]);
        pages_[first]->setFocus();
        pages_[first]->OnSetActive();
        pages_[first]->setEnabled(true);
        ShowPageTitle();
    }
    menu_bar_ = nullptr;
    return true;
}

int MSmartSheet::DoModal()
{
    // Reset before OnInitDialog(), because the start-up may itself call EndSheet(); the sheet then
    // returns that result without entering exec().
    ended_ = false;
    result_ = -1;
    if (!OnInitDialog())
        return result_;
    if (!ended_) {
        // Installed on the application so that eventFilter() sees Escape before the focused
        // control does, and only while the sheet runs.
        qApp->installEventFilter(this);
        result_ = exec();
        qApp->removeEventFilter(this);
    }
    // The controls are gone once DoModal() returns, so a page has to store what the caller needs
    // before that, for example in OnApply().
    for (MDialog *page : pages_)
        if (page->PageCreated())
            page->DestroyPage();
    started_ = false;
    return result_;
}

void MSmartSheet::EndSheet(int result)
{
    result_ = result;
    // Set before done(), so an OK or Cancel that arrives later finds the sheet ended and does
    // nothing.
    ended_ = true;
    done(result);
}

bool MSmartSheet::SelectPage(MDialog *page)
{
    int index = -1;
    for (int i = 0; i < PageCount(); i++)
        if (pages_[i] == page)
            index = i;
    // Before the start this only records the choice for OnInitDialog(). A page that is not in the
    // list records -1, which means page 0.
    if (!started_) {
        first_ = index;
        return true;
    }
    // The new page is created before the old one is touched, so a failure leaves the old page
    // shown and active.
    if (index < 0 || !CreatePageAt(index))
        return false;
    if (MDialog *old = Page(current_); old && old != page) {
        // OnKillActive() saves the old page's data by default and must run before the page is
        // hidden; its result does not stop the switch.
        old->OnKillActive();
        old->setEnabled(false);
        old->hide();
    }
    current_ = index;
    CheckPage(index, true);
    PlacePage(page);
    page->setEnabled(true);
    page->OnSetActive();
    page->setFocus();
    ShowPageTitle();
    // A page created just now is a newer sibling than the bar and would be stacked above it.
    if (menu_bar_)
        menu_bar_->raise();
    return true;
}

void MSmartSheet::BuildPageMenu()
{
    QMenu *menu = menu_bar_ ? menu_bar_->SubMenu(MENU_BAR_PAGES_BUTTON) : nullptr;
    if (!menu)
        return;
    // Item MENU_PAGE_FIRST + i stands for page i. With three pages, items 0 to 2 get the page
    // titles and the later ones are removed.
    for (int i = 0; i < MENU_PAGE_COUNT; i++) {
        QAction *item = nullptr;
        for (QAction *a : menu->actions())
            if (a->data().toInt() == MENU_PAGE_FIRST + i)
                item = a;
        if (!item)
            continue;
        MDialog *page = Page(i);
        if (!page) {
            menu->removeAction(item);
            delete item;
            continue;
        }
        item->setText(PageTitle(i));
    }
    CheckPage(current_, true);
    menu_bar_->raise();
}

QString MSmartSheet::PageTitle(int index)
{
    MDialog *page = Page(index);
    if (!page)
        return QString();
    QString title = page->GetTitleStringId() ? Resources_String(page->GetTitleStringId()) : QString();
    if (title.isEmpty()) {
        // Reading the caption needs the built template, so asking for a title can create the page
        // and run its OnInitDialog() long before it is first shown.
        if (!page->PageCreated())
            CreatePageAt(index);
        title = page->windowTitle();
    }
    return title;
}

// A sheet without a title of its own (the browser's sheets) goes by its
// current page's title; one that set its own keeps it.
void MSmartSheet::ShowPageTitle()
{
    // A caption in the sheet's template counts as its own title, since Kit_BuildTemplate() sets it
    // before this is first called.
    if (!windowTitle().isEmpty() && windowTitle() != page_title_)
        return;
    page_title_ = PageTitle(current_);
    setWindowTitle(page_title_);
}

void MSmartSheet::CheckPage(int index, bool rebuild)
{
    QMenu *menu = menu_bar_ ? menu_bar_->SubMenu(MENU_BAR_PAGES_BUTTON) : nullptr;
    if (!menu)
        return;
    for (QAction *a : menu->actions()) {
        int id = a->data().toInt();
        if (id >= MENU_PAGE_FIRST && id < MENU_PAGE_FIRST + MENU_PAGE_COUNT) {
            a->setCheckable(true);
            a->setChecked(id == MENU_PAGE_FIRST + index);
        }
    }
    if (!rebuild)
        return;
    // What stands above the first page item came from the previous page's table and is cleared.
    // Item MENU_PAGE_FIRST is the end mark: without it the loop would empty the whole menu.
    while (!menu->actions().isEmpty() && menu->actions().first()->data().toInt() != MENU_PAGE_FIRST) {
        QAction *top = menu->actions().first();
        menu->removeAction(top);
        delete top;
    }
    if (MDialog *page = Page(index)) {
        std::vector<KitMenuRow> rows = page->MenuTable();
        int at = 0;
        // The first row's level is taken as the base, so a table need not begin at level 0.
        if (!rows.empty())
            Kit_InsertMenuTable(menu, rows.data(), (int)rows.size(), &at, rows[0].level, 0);
    }
}

void MSmartSheet::OnOK()
{
    // By default each page answers apply by posting OK back to the sheet. EndSheet() has already
    // run when that command arrives, so this check keeps it from applying a second time.
    if (!started_ || ended_)
        return;
    for (MDialog *page : pages_)
        page->SendKitMessage(KIT_MSG_APPLY);
    EndSheet(KIT_IDOK);
}

void MSmartSheet::OnCancel()
{
    if (!started_ || ended_)
        return;
    for (MDialog *page : pages_)
        page->SendKitMessage(KIT_MSG_CANCEL);
    EndSheet(KIT_IDCANCEL);
}

void MSmartSheet::OnCommand(int command)
{
    // The current page gets the command first and can take even OK or Cancel by returning true.
    if (MDialog *page = Page(current_); page && page->OnPageCommand(command))
        return;
    if (command == KIT_IDOK)
        OnOK();
    else if (command == KIT_IDCANCEL)
        OnCancel();
    else if (command >= MENU_PAGE_FIRST && command < MENU_PAGE_FIRST + MENU_PAGE_COUNT) {
        int index = command - MENU_PAGE_FIRST;
        if (index != current_ && Page(index))
            SelectPage(Page(index));
    } else if (command == MENU_PAGE_INPUT) {
        QWidget *focus = QApplication::focusWidget();
        // A focused QDialog is left out: posting to the sheet itself would bring the same command
        // back here without end.
        if (focus && !qobject_cast<QDialog *>(focus))
            post_command(focus, MENU_PAGE_INPUT);
    }
}

bool Kit_AcceptOrReject(QDialog *dialog, QEvent *event)
{
    if (event->type() != KitCommandEvent::EventType())
        return false;
    int command = static_cast<KitCommandEvent *>(event)->Command();
    if (command == KIT_IDOK)
        dialog->accept();
    else if (command == KIT_IDCANCEL)
        dialog->reject();
    // Other commands are also reported as taken, though nothing is done with them.
    return true;
}

bool MSmartSheet::event(QEvent *event)
{
    if (event->type() == KitCommandEvent::EventType()) {
        OnCommand(static_cast<KitCommandEvent *>(event)->Command());
        return true;
    }
    return CSmartSheet::event(event);
}

// Escape is the Back key: in a text field of the sheet that field's
// backspace, anywhere else in the sheet its Cancel, before any page or
// control (the bookmark wall takes every key) can keep it.
bool MSmartSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        // An application filter sees a key press once for each object it is delivered to. Checking
        // `watched` makes the backspace happen once, at the field itself.
        if (edit && isAncestorOf(edit) && watched == edit) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
            // The replacement keys pass through this filter as well, but they are not Escape and
            // so go on to the field.
            QCoreApplication::sendEvent(edit, &press);
            QCoreApplication::sendEvent(edit, &release);
            return true;
        }
        auto *widget = qobject_cast<QWidget *>(watched);
        // isAncestorOf() holds only within one window, so a separate dialog opened over the sheet
        // keeps its own Escape.
        if (widget && (widget == this || isAncestorOf(widget))) {
            OnCancel();
            return true;
        }
    }
    return CSmartSheet::eventFilter(watched, event);
}

// The pages follow the sheet's size except while the input panel is up
// (it comes and goes with each field; the next size without it counts).
void MSmartSheet::resizeEvent(QResizeEvent *event)
{
    CSmartSheet::resizeEvent(event);
    if (menu_bar_)
        menu_bar_->Place();
    // Before the sheet is on screen, OnInitDialog() and SetMenuBar() size the page themselves.
    if (!isVisible())
        return;
    int32_t panel = 0;
    if (GetInputPanelHeight(&panel))
        return;
    client_ = ClientSize();
    for (MDialog *page : pages_)
        if (page->PageCreated() && page->isVisible())
            page->resize(client_);
}

void MSmartSheet::focusInEvent(QFocusEvent *event)
{
    CSmartSheet::focusInEvent(event);
    // The sheet does not keep the focus: it hands it to the current page.
    if (MDialog *page = Page(current_))
        page->setFocus();
}

// ---------------------------------------------------------------- floating dialog

CBrowserFloatingDialog::CBrowserFloatingDialog(int template_id, QWidget *parent)
    : QDialog(parent ? parent : Kit_MainWindow()), template_id_(template_id), screen_(Kit_Screen())
{
}

bool CBrowserFloatingDialog::Start()
{
    // The controls are built once, so the dialog can run again without a second set;
    // OnInitDialog() and the data exchange are repeated on each start.
    if (!built_) {
        if (!Kit_BuildTemplate(this, template_id_, screen_))
            return false;
        built_ = true;
    }
    if (!OnInitDialog())
        return false;
    DoDataExchange(false);
    return true;
}

bool CBrowserFloatingDialog::event(QEvent *event)
{
    // OK and Cancel come as commands from the menu bar that stands in for
    // the dialog's own buttons: they end the dialog as those buttons do.
    if (event->type() == KitCommandEvent::EventType()) {
        int command = static_cast<KitCommandEvent *>(event)->Command();
        if (command == KIT_IDOK)
            accept();
        else if (command == KIT_IDCANCEL)
            reject();
        else
            OnCommand(command);
        return true;
    }
    return QDialog::event(event);
}

int CBrowserFloatingDialog::DoModal()
{
    if (!Start())
        return -1;
    return exec();
}

bool CBrowserFloatingDialog::OnInitDialog()
{
    ShowInputPanel(0);
    // A widget that still holds the mouse grab would keep taking the mouse events meant for this
    // dialog.
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (Kit_FrameFullScreen()) {
        // The shell's full-screen dialog: the screen below its top bar,
        // then up over the bar, whose place the dialog takes.
        int bar = Sy(screen_, SHELL_TOP_BAR);
        setWindowFlag(Qt::FramelessWindowHint, true);
        shell_rect_ = QRect(0, bar, screen_.width, screen_.height - bar);
        setGeometry(shell_rect_);
        raise();
        activateWindow();
        QRect r = geometry();
        // Only the top edge moves. With a bar of 26 on a screen 640 high, shell_rect_ runs from 26
        // to 639, and the dialog ends up from 0 to 639, the full 640.
        setGeometry(QRect(QPoint(r.left(), r.top() - bar), QPoint(r.right(), r.bottom())));
    } else {
        QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
        QRect area = owner ? owner->geometry() : QRect(0, 0, screen_.width, screen_.height);
        shell_rect_ = geometry();
        // Centres over the owner's window: with its left edge at 100 and a width of 800, a dialog
        // 300 wide goes to 100 + 500 / 2 = 350. Without an owner the screen is used.
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
    return true;
}

// ---------------------------------------------------------------- property sheet

CBrowserPropertySheet::CBrowserPropertySheet(QWidget *parent)
    : MSmartSheet(SHEET_TEMPLATE, parent ? parent : Kit_MainWindow())
{
    if (g_frame_hooks)
        g_frame_hooks->reset_url_box();
}

CBrowserPropertySheet::~CBrowserPropertySheet()
{
    // The bar is a child of the sheet; deleting it here also takes it off the child list, so Qt
    // does not delete it a second time.
    delete MenuBar();
    ShowInputPanel(0);
    if (QWidget *main = Kit_MainWindow()) {
        main->activateWindow();
        main->setFocus();
    }
}

bool CBrowserPropertySheet::OnInitDialog()
{
    if (!MSmartSheet::OnInitDialog()) {
        // Records -1 and marks the sheet as ended, so DoModal() returns -1 without running it.
        EndSheet(-1);
        return false;
    }
    // The bar comes after the base start-up, which resets the bar pointer. SetMenuBar() then
    // shrinks the page already shown, and BuildPageMenu() needs the bar in place.
    SetMenuBar(CDialogMenuBar::Create(this, SHEET_MENU_BAR));
    BuildPageMenu();
    return true;
}

int CBrowserPropertySheet::DoModal() { return MSmartSheet::DoModal(); }

void CBrowserPropertySheet::paintEvent(QPaintEvent *event)
{
    MSmartSheet::paintEvent(event);
    if (MenuBar())
        MenuBar()->raise();
}
