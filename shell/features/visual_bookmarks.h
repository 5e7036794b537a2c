// visual_bookmarks.h: the visual bookmark page: a bar with the page title
// and the list of folder levels, and the picture ring of the shown folder
// (thumbnail_viewer.h) over the shared bookmark tree (bookmark_tree.h).
//
// The page shows the children of the tree's current node's parent. It
// opens bookmarks, enters folders, goes up, and runs the bookmark commands
// (add, edit, delete, move, new folder, add to auto-cruise) through the
// services below, which the program fills with its dialogs and its tabs
// and tests with their own answers.
#pragma once

#include <QComboBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "shell/app/dialog_kit.h"
#include "shell/features/bookmark_tree.h"
#include "shell/features/thumbnail_viewer.h"

class CDialogMenuBar;
class QMenu;

enum : int {
    DLG_VISUAL_BOOKMARKS = 343,
    VB_MENU_BAR = 339,
    VB_CONTEXT_MENU = 340,
    VB_SUB_MENU = 342,
    ID_VB_OPEN_NEW_TAB = 31000,
    ID_VB_ADD = 31001,
    ID_VB_EDIT = 33119,
    ID_VB_DELETE = 32875,
    ID_VB_NEW_FOLDER = 33120,
    ID_VB_AUTO_CRUISE = 45337,
    ID_VB_MOVE = 45298,
    ID_VB_LABEL = 33128,
    ID_VB_MENU_OPEN_NEW_TAB = 45517,
    ID_VB_MENU_ADD = 45518,
    ID_VB_MENU_AUTO_CRUISE = 45520,
    ID_VB_MENU_NEW_FOLDER = 45522,
    ID_VB_MENU_EDIT = 45524,
    ID_VB_MENU_DELETE = 45525,
    ID_VB_MENU_MOVE = 45526,
    ID_VB_MENU_UP = 45527,
    ID_VB_SHOW_MEMOS = 32883,     // the sheet's other pages, from menu 342
    ID_VB_SHOW_HISTORY = 32885,
    ID_VB_SHOW_FILES = 32879,
    STR_VB_UP = 33086,
    DLG_THUMBNAIL_PREVIEW = 101,
    IDC_THUMBNAIL_HEADING = 1195,
    STR_VB_TITLE = 45535,
    STR_VB_ENTRIES = 45528,
    STR_VB_DELETE_BOOKMARK = 45064,
    STR_VB_DELETE_BOOKMARK_CAPTION = 45065,
    VB_MAX_TABS = 5,
    VB_LABEL_LIMIT = 15,      // longer labels are cut in the context menu
    VB_LABEL_CUT = 12,
};

// What the page needs of the program.
struct VisualBookmarkServices {
    // Applies the style preset of this name to the active tab (false when
    // there is no such preset).
    std::function<bool(const QString &presetName)> applyStylePreset;
    // Opens an address in a new tab or the active one.
    std::function<void(const QString &url, bool newTab)> openUrl;
    // The active page's title, address and display address; false: none.
    std::function<bool(QString *title, QString *url, QString *display)> currentPageInfo;
    std::function<int()> tabCount;
    // The bookmark dialog: add mode (folder, title, url, display) or edit
    // mode (the bookmark's path): its result (1 OK, 2 Cancel).
    std::function<int(bool add, const QString &path, const QString &title, const QString &url,
                      const QString &display)>
        editBookmark;
    // The folder chooser of Move: the chosen folder + "/" + the item's name;
    // empty when cancelled.
    std::function<QString(const QString &path, const QString &root, bool allowLocationChange)> chooseMoveTarget;
    // The name dialog: its result (TREE_IDOK ...) and the new path.
    std::function<int(const QString &source, int mode, QString *result)> nameEntry;
    // A message box: the button chosen.
    std::function<int(const QString &text, const QString &caption, int style)> messageBox;
    std::function<void(const QString &title, const QString &url)> addAutoCruiseEntry;
    // Shows a pop-up menu at a screen point: the chosen command, or 0.
    std::function<int(QMenu *menu, const QPoint &at)> runMenu;
};

// The drop-down list of folder levels: closing it gives the focus back,
// and a chosen entry is reported.
class CDirComboBox : public QComboBox {
public:
    explicit CDirComboBox(QWidget *parent = nullptr);
    std::function<void(int selection)> onChosen;
    std::function<void()> onCancelled;

    void hidePopup() override;
};

// The page title in the bar: centred text in the menu-text colour on the
// button face.
class CTextStatic : public QWidget {
public:
    explicit CTextStatic(const QString &text, QWidget *parent = nullptr);
    QString Text() const { return text_; }
    void SetText(const QString &text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
};

class MBookmark : public MDialog {
public:
    explicit MBookmark(QWidget *parent = nullptr);
    ~MBookmark() override;

    VisualBookmarkServices services;

    // Builds the page as a child of `parent` at `size` without a template
    // (the sheet's page 0 is a plain area): false when a part failed.
    bool Open(QWidget *parent, QSize size);

    // Shows the shown folder's items (reload: read it again first). Holds
    // g_BookmarkTreeLock throughout.
    void Refresh(bool reload);
    void OnItemActivated(int index);
    void OnFocusChanged(int index);
    void FillSecondLine(int index);
    void OnLevelChosen(int selection);
    // The context menu of an item (null for a placeholder); the caller owns it.
    QMenu *BuildContextMenu(int index);
    // Tap-and-hold on an item: its menu; a chosen command runs on that item,
    // then the focused item is current again.
    void OnItemContextMenu(int index, const QPoint &at);
    // A command of the menus; true when handled.
    bool OnCommand(int id);
    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return STR_VB_TITLE; }
    void OnPageMenuPopup(QMenu *menu) override;

    int CreateBookmarkFolder();
    int RenameBookmarkFolder();
    int DeleteBookmarkFolder();
    int MoveBookmarkItem();
    void OpenCurrentBookmark();

    CThumbnailViewer *Viewer() { return &viewer_; }
    CDirComboBox *FolderList() const { return folder_list_; }
    CTextStatic *Label() const { return label_; }
    bool UpEnabled() const { return up_enabled_; }
    int BarHeight() const { return bar_height_; }
    // The page's soft-key bar (Up and menu 342). In a sheet it stands in
    // for the sheet's own bar while the page is the current one.
    CDialogMenuBar *MenuBar() const { return menu_bar_; }
    // A command of the soft-key bar, as the bar posts it.
    void OnBarCommand(int id);
    // Greys the items of menu 342 that do not apply to the current item.
    void UpdateBarMenu();
    // An address was opened from the page (the sheet's reopen page).
    bool Opened() const { return opened_; }
    void ClearOpened() { opened_ = false; }
    bool OnSetActive() override;
    bool OnKillActive() override;
    // Shows the page's bar in place of the sheet's (or gives the sheet's back).
    void ShowMenuBar(bool shown);

protected:
    bool OnInitDialog() override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // Keys pressed in the bar's controls go to the wall.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using Item = CDirTreeBase::Item;
    void relayout(bool force);
    bool make_menu_bar();
    void update_up_button();
    MSmartSheet *sheet() const;
    void load_skin();
    void fill_folder_list(Item shown);
    void focus_viewer();
    bool is_existing_folder(Item node) const;
    QString folder_target(Item node) const;
    int message(const QString &text, int caption, int style);

    CThumbnailViewer viewer_;
    QWidget *bar_ = nullptr;
    QPointer<CTextStatic> label_;
    QPointer<CDirComboBox> folder_list_;
    QPointer<CDialogMenuBar> menu_bar_;
    bool opened_ = false;
    int bar_height_ = 20;
    bool new_tab_ = false;
    bool up_enabled_ = false;
    bool in_refresh_ = false;
    QSize last_size_;
};

// The preview of the page capture in the add-bookmark page.
// Built from template 101 with the OK bar (231); it ends with OK.
class CThumbnailDialog : public QDialog {
public:
    explicit CThumbnailDialog(QWidget *parent = nullptr);
    // The picture rectangle (the capture size), below `anchor` when given.
    QRect PictureRect(const QWidget *anchor) const;
    // The rectangle the picture is drawn in: below the template's text
    // 1195, or centred without it.
    QRect PictureRect() const;
    CDialogMenuBar *MenuBar() const { return menu_bar_; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    CDialogMenuBar *menu_bar_ = nullptr;
};
