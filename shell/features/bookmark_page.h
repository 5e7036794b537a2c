// bookmark_page.h: the bookmark page of the open-item sheet: the bookmark
// folders and files under Favorites as a tree, opened in the active tab or
// a new tab, added to, renamed, deleted and moved.
#pragma once

#include <QString>

#include "shell/app/dialog_kit.h"
#include "shell/features/dir_tree.h"

class CBookmark;

enum : int {
    DLG_BOOKMARK_PAGE = 261,
    IDC_BOOKMARK_PAGE_TREE = 1798,
    IDC_BOOKMARK_NEW_FOLDER = 1804,
    IDC_BOOKMARK_ADD_CURRENT = 1807,
    ID_OPEN_NEW_TAB = 45517,
    ID_ADD_CURRENT = 45518,
    ID_ADD_AUTO_CRUISE = 45520,
    ID_NEW_FOLDER = 45522,
    ID_RENAME = 45524,
    ID_DELETE = 45525,
    ID_MOVE = 45526,
    ID_TREE_AUTO_CRUISE = 45337,
    ID_TREE_LABEL = 33128,
    STR_OPEN_NEW_TAB = 45509,
    STR_ADD_CURRENT = 45510,
    STR_EDIT_MENU = 45511,
    STR_NEW_FOLDER_ITEM = 45512,
    STR_BOOKMARK_DELETE = 45064,
    STR_BOOKMARK_DELETE_CAPTION = 45065,
    STR_BOOKMARKS_TITLE = 45535,
    BOOKMARK_LABEL_LIMIT = 15,
    BOOKMARK_LABEL_CUT = 12,
};

// The context menu's first entry for an item label: labels longer than 15
// characters are cut to 12 followed by "...".
QString BookmarkPage_MenuLabel(const QString &label);
// Applies the style binding of the bookmark (or its folder) when it names
// a preset: whether one was applied.
bool BookmarkPage_ApplyStyle(const QString &itemPath);

class CBookmarkTreeCtrl : public CDirTreeCtrl {
public:
    explicit CBookmarkTreeCtrl(CBookmark *page, QWidget *parent = nullptr);
    int ConfirmDelete() override;
    int RenameFile(const QString &path, QString *newPath) override;
    // The tree's own menu for the selected item; the caller owns it.
    QMenu *BuildBookmarkMenu();
    void OnBookmarkCommand(int command);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    CBookmark *page_;
};

class CBookmark : public MDialog {
public:
    CBookmark();
    CBookmarkTreeCtrl *Tree() const { return tree_; }
    bool Opened() const { return opened_; }
    void ClearOpened() { opened_ = false; }

    // The sheet's OK: opens the selected bookmark unless already opened.
    bool OnApply() override;
    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return STR_BOOKMARKS_TITLE; }
    void OnPageMenuPopup(QMenu *menu) override;
    std::vector<KitMenuRow> MenuTable() override;
    void PostCancelToParent() override;

    // Double tap or Enter on the tree.
    void OpenInPlace();
    void OpenInNewTab();
    void AddCurrentPage();
    // The selected item's class: 0 none, 1 the root, 2 a folder, 3 a file.
    int SelectionClass() const;

    // The path remembered for the program run (empty at start).
    static QString &Remembered();

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool IsActivePage();
    // Applies the style, loads the address (a new tab when asked): false
    // when the shortcut cannot be read.
    bool Open(bool newTab);
    void SaveMemory();
    bool opened_ = false;
    CBookmarkTreeCtrl *tree_ = nullptr;
    bool small_screen_ = false;
};
