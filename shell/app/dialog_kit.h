// dialog_kit.h: dialogs built from the library's templates, dialog pages
// and the sheets that hold them, floating dialogs and property sheets.
//
// A page (MDialog) never ends itself: its OK and Cancel go to the sheet
// that holds it as posted commands. A sheet (MSmartSheet) creates its
// pages when they are first shown, sends apply (1124) or cancel (1125) to
// every created page in order when it ends, and lists the first ten pages
// in the page menu of its menu bar. A floating dialog covers the screen in
// full screen and is centred over its owner otherwise.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include <cstdint>
#include <vector>

#include "shell/app/frame_layout.h"

// Messages of the kit.
enum : int {
    KIT_MSG_INERT = 1123,    // what a page's own OK or Cancel becomes
    KIT_MSG_APPLY = 1124,
    KIT_MSG_CANCEL = 1125,
    KIT_IDOK = 1,
    KIT_IDCANCEL = 2,
    KIT_MENU_POPUP = 0x10,
    KIT_MENU_SEPARATOR = 0x800,
    KIT_MAX_MENU_DEPTH = 8,
    SHEET_TEMPLATE = 336,
    SHEET_MENU_BAR = 338,
    SMALL_MENU_BAR = 231,
    INIT_DONE_BUTTON = 0x01,
    INIT_FULL_SCREEN = 0x04,
    INIT_INPUT_PANEL_DOWN = 0x08,
    INIT_EMPTY_MENU = 0x20,
    INIT_FULL_SCREEN_NO_MENU = 0x10,
    SHELL_TOP_BAR = 26,      // the shell's top bar at 96 DPI
};

// A command posted to a dialog (its WM_COMMAND).
class KitCommandEvent : public QEvent {
public:
    static QEvent::Type EventType();
    explicit KitCommandEvent(int command) : QEvent(EventType()), command_(command) {}
    int Command() const { return command_; }

private:
    int command_;
};

// For a plain dialog's event(): a kit command event is taken, OK accepting
// and Cancel rejecting the dialog; true when the event was one.
bool Kit_AcceptOrReject(QDialog *dialog, QEvent *event);

// One row of a page's menu table, 16 bytes as stored.
struct KitMenuRow {
    int32_t level;
    int32_t command;
    int32_t string_id;
    int32_t flags;   // KIT_MENU_POPUP, KIT_MENU_SEPARATOR or 0
};
static_assert(sizeof(KitMenuRow) == 16, "menu rows are 16 bytes");

// Inserts the rows of `level` from `rows[*index]` on into `menu` from
// position `position`; pop-ups take the following deeper rows. Stops at a
// row of a lower level. False when a pop-up cannot be filled (too deep).
bool Kit_InsertMenuTable(QMenu *menu, const KitMenuRow *rows, int count, int *index, int level, int position);

// The child control of a dialog with that id, or null.
QWidget *Kit_Item(const QWidget *dialog, int id);
template <class T> T *Kit_ItemAs(const QWidget *dialog, int id) { return qobject_cast<T *>(Kit_Item(dialog, id)); }
// Builds the controls of template `id` into `dialog`, scaled for the
// screen; the caption becomes the window title. False for an unknown id.
bool Kit_BuildTemplate(QWidget *dialog, int id, const FrameScreen &screen);
// The screen the dialogs are laid out for.
FrameScreen Kit_Screen();
// The shell model for that screen (port/shell_model.h).
int Kit_ShellModel(const FrameScreen &screen);

// A dialog's menu bar (resources 231, 338): its buttons along the bottom,
// button 229 with its pop-up menu. A button's command is posted to the
// dialog; a menu item's too. The bar follows its dialog's size, and a
// dialog laid out by a layout keeps the bar's height free at its bottom,
// so the bar never covers the dialog's own text and controls.
class CDialogMenuBar : public QToolBar {
public:
    static CDialogMenuBar *Create(QWidget *dialog, int resource);
    QMenu *SubMenu(int button);
    QAction *Button(int command);
    // The height the bar takes at the bottom of its dialog.
    int BarHeight() const;
    void Place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit CDialogMenuBar(QWidget *dialog) : QToolBar(dialog) {}
};

class MDialog : public QDialog {
public:
    MDialog(int template_id, QWidget *parent = nullptr);

    int TemplateId() const { return template_id_; }
    // The page's window: built from its template as a child of `parent`,
    // then OnInitDialog. False (and nothing left) on failure.
    bool CreatePage(QWidget *parent);
    bool PageCreated() const { return created_; }
    void DestroyPage();
    // The kit's messages: apply and cancel.
    int SendKitMessage(int message);

    virtual void PostOkToParent();
    virtual void PostCancelToParent();
    virtual bool OnKillActive();
    virtual bool OnSetActive();
    virtual bool UpdateData(bool save);
    virtual bool OnApply();
    virtual void OnReset();
    virtual bool OnPageCommand(int command);
    virtual int GetTitleStringId();
    virtual void OnPageMenuPopup(QMenu *menu);
    // The page's own menu items, inserted above the page items.
    virtual std::vector<KitMenuRow> MenuTable() { return {}; }

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void DoDataExchange(bool save) { (void)save; }
    // The class library's OK and Cancel: a page hands them to its sheet.
    void accept() override { PostOkToParent(); }
    void reject() override { PostCancelToParent(); }
    void keyPressEvent(QKeyEvent *event) override;

private:
    void PostToOwner(int command);
    int template_id_;
    bool created_ = false;
};

class CSmartSheet : public QDialog {
public:
    using QDialog::QDialog;
    ~CSmartSheet() override;
};

class MSmartSheet : public CSmartSheet {
public:
    explicit MSmartSheet(int template_id = SHEET_TEMPLATE, QWidget *parent = nullptr);
    ~MSmartSheet() override;

    void AddPage(MDialog *page) { pages_.push_back(page); }
    int PageCount() const { return (int)pages_.size(); }
    MDialog *Page(int i) const { return i >= 0 && i < PageCount() ? pages_[i] : nullptr; }
    int CurrentPage() const { return current_; }
    int FirstPage() const { return first_; }
    bool Initialised() const { return initialised_; }
    QSize PageSize() const { return client_; }
    int InitFlags() const { return init_flags_; }
    CDialogMenuBar *MenuBar() const { return menu_bar_; }

    // Runs the sheet: -1 when it cannot start, else IDOK or IDCANCEL.
    virtual int DoModal();
    // Starts the sheet without running it (what DoModal does first).
    virtual bool OnInitDialog();
    bool SelectPage(MDialog *page);
    void BuildPageMenu();
    void CheckPage(int index, bool rebuild);
    // Page i's title: its title string, else its window's text.
    QString PageTitle(int index);
    virtual void OnOK();
    virtual void OnCancel();
    void EndSheet(int result);
    // A command as the sheet's WM_COMMAND.
    void OnCommand(int command);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    // The size the pages get: the sheet less its menu bar.
    QSize ClientSize() const;
    void SetMenuBar(CDialogMenuBar *bar);
    int template_id_;
    bool started_ = false;

private:
    bool CreatePageAt(int index);
    void PlacePage(MDialog *page);
    void ShowPageTitle();
    bool initialised_ = false;
    CDialogMenuBar *menu_bar_ = nullptr;
    std::vector<MDialog *> pages_;
    int current_ = -1;
    int first_ = -1;
    QSize client_;
    int init_flags_ = 0;
    QString page_title_;   // the title the sheet took from its page
    bool ended_ = false;
    int result_ = KIT_IDCANCEL;
};

class CBrowserFloatingDialog : public QDialog {
public:
    CBrowserFloatingDialog(int template_id, QWidget *parent = nullptr);
    // Builds the template, starts the dialog and runs it: -1 when it
    // cannot be built, else the end code.
    virtual int DoModal();
    // Where the shell placed the dialog before it was moved up (full screen).
    QRect ShellRect() const { return shell_rect_; }
    int TemplateId() const { return template_id_; }

    // The common start-up; derived dialogs call it first.
    virtual bool OnInitDialog();
    // Builds the template and runs OnInitDialog without running the dialog.
    bool Start();

protected:
    virtual void DoDataExchange(bool save) { (void)save; }
    void UpdateData(bool save) { DoDataExchange(save); }
    // A control's command (its BN_CLICKED and the like).
    virtual void OnCommand(int command) { (void)command; }
    bool event(QEvent *event) override;
    int template_id_;
    FrameScreen screen_;

private:
    QRect shell_rect_;
    bool built_ = false;
};

class CBrowserPropertySheet : public MSmartSheet {
public:
    explicit CBrowserPropertySheet(QWidget *parent = nullptr);
    ~CBrowserPropertySheet() override;
    bool OnInitDialog() override;
    int DoModal() override;

protected:
    virtual void AddPages() {}
    void paintEvent(QPaintEvent *event) override;
};

// The main window the kit's dialogs belong to (the main frame, else the
// window tests set) and whether it is in full screen.
QWidget *Kit_MainWindow();
bool Kit_FrameFullScreen();
// What the kit asks of the browser's main frame, set while one exists.
// Without them (the settings program, tests) the kit has no main frame:
// a property sheet then leaves the address box alone and reactivates
// nothing when it closes.
struct KitFrameHooks {
    QWidget *(*main_window)();
    bool (*full_screen)();
    FrameScreen (*screen)();
    void (*reset_url_box)();
};
void Kit_SetFrameHooks(const KitFrameHooks *hooks);
// Tests without a main frame name their window and full-screen state.
void Kit_SetMainWindow(QWidget *window, bool full_screen);
