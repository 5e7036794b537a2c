// bookmark_page.cpp: the bookmark page of the open-item sheet.
#include "shell/features/bookmark_page.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>

#include <memory>

#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/document_ops.h"
#include "shell/app/style_presets.h"
#include "shell/features/bookmark_dialogs.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/features/open_item_sheets_context.h"

// A label of exactly BOOKMARK_LABEL_LIMIT characters stays whole; one character more and it is cut
// to BOOKMARK_LABEL_CUT characters, with three dots added.
QString BookmarkPage_MenuLabel(const QString &label)
{
    if (label.size() > BOOKMARK_LABEL_LIMIT)
        return label.left(BOOKMARK_LABEL_CUT) + QStringLiteral("...");
    return label;
}

// Applies the style bound to a bookmark: the "info" companion gives a preset name, which is looked
// up in a newly loaded list, and the preset found goes to the applyPreset hook. False when there
// is no binding, the name is empty or no such preset loads. Open ignores the result, so a bookmark
// without a style still opens.
bool BookmarkPage_ApplyStyle(const QString &itemPath)
{
    QString name;
    if (!ReadStyleInfo(GetThumbnailCompanionPath(itemPath, false, QStringLiteral("info")), &name) || name.isEmpty())
        return false;
    CStylePresetList list;
    list.Load();
    const int index = list.FindByName(name);
    if (index < 0)
        return false;
    CStylePreset preset;
    if (!preset.Load(index))
        return false;
    if (OpenItem_Context().applyPreset)
        OpenItem_Context().applyPreset(preset);
    return true;
}

// ---------------------------------------------------------------- tree

CBookmarkTreeCtrl::CBookmarkTreeCtrl(CBookmark *page, QWidget *parent) : CDirTreeCtrl(parent), page_(page) {}

// The second button, Cancel, is the default, so a stray Enter does not confirm the deletion.
int CBookmarkTreeCtrl::ConfirmDelete()
{
    return TreeMessageBox(this, STR_BOOKMARK_DELETE, STR_BOOKMARK_DELETE_CAPTION,
                          TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2);
}

// *newPath is set even when the dialog was cancelled, so the result has to be looked at first.
// Going from folder "a" to folder "b" turns 1 into BOOKMARK_REPLACED; a new name within "a" stays
// 1.
int CBookmarkTreeCtrl::RenameFile(const QString &path, QString *newPath)
{
    CBookmarkEditDialog dialog(path, this);
    int result = dialog.DoModal();
    *newPath = dialog.ResultItemPath();
    // Moved to another folder: the item leaves this one, which is read again.
    if (result == 1 && GetFolderPart(*newPath) != GetFolderPart(path))
        result = BOOKMARK_REPLACED;
    activateWindow();
    setFocus();
    return result;
}

// The caller deletes the menu. Its first row shows the selected item's label and stays empty and
// disabled when nothing is selected.
QMenu *CBookmarkTreeCtrl::BuildBookmarkMenu()
{
    auto *menu = new QMenu(this);
    QAction *label = menu->addAction(QString());
    label->setData(ID_TREE_LABEL);
    label->setEnabled(false);
    menu->addSeparator();
    // The command is captured by value, because the loop variable is gone by the time an action is
    // triggered.
    for (int command : {ID_TREE_RENAME, ID_TREE_DELETE, ID_TREE_MOVE}) {
        QAction *action = menu->addAction(Resources_String(command));
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    menu->addSeparator();
    QAction *cruise = menu->addAction(Resources_String(ID_TREE_AUTO_CRUISE));
    cruise->setData(ID_TREE_AUTO_CRUISE);
    connect(cruise, &QAction::triggered, this, [this] { OnBookmarkCommand(ID_TREE_AUTO_CRUISE); });
    if (Item item = SelectedItem()) {
        label->setText(BookmarkPage_MenuLabel(LabelOf(item)));
        label->setEnabled(true);
        // A folder holds no URL that could be handed to the cruise list.
        if (KindOf(item) == DIR_ITEM_FOLDER)
            cruise->setEnabled(false);
    }
    return menu;
}

void CBookmarkTreeCtrl::contextMenuEvent(QContextMenuEvent *event)
{
    if (!contextMenuEnabled)
        return;
    // The row under the pointer is selected first, since the menu and its commands work on the
    // selection. A click beside the rows keeps the current one.
    if (QTreeWidgetItem *item = itemAt(event->pos())) {
        setCurrentItem(item);
        setFocus();
    }
    // The tree is the menu's parent, so without this owner each popup would pile up until the tree
    // is destroyed. exec returns only after the menu has closed.
    std::unique_ptr<QMenu> menu(BuildBookmarkMenu());
    menu->exec(event->globalPos());
}

void CBookmarkTreeCtrl::OnBookmarkCommand(int command)
{
    if (command != ID_TREE_AUTO_CRUISE)
        return;
    // OnPageCommand comes here too, without the context menu's disabled row, so the selection is
    // checked again.
    Item item = SelectedItem();
    if (!item || item == TopItem() || KindOf(item) == DIR_ITEM_FOLDER)
        return;
    const QString path = GetItemFullPath(item);
    QString url;
    if (ReadInternetShortcut(path, &url) && OpenItem_Context().addAutoCruise)
        OpenItem_Context().addAutoCruise(GetFileTitle(path), url);
    activateWindow();
    setFocus();
}

// ---------------------------------------------------------------- page

CBookmark::CBookmark() : MDialog(DLG_BOOKMARK_PAGE) {}

// One path shared by all instances of the page for as long as the program runs; empty until a page
// is first set up.
QString &CBookmark::Remembered()
{
    static QString path;
    return path;
}

bool CBookmark::OnInitDialog()
{
    small_screen_ = IsSmallScreen(Kit_Screen());
    tree_ = new CBookmarkTreeCtrl(this, this);
    SetControlId(tree_, IDC_BOOKMARK_PAGE_TREE);
    // A double click is left to itemActivated, connected below, which opens the bookmark.
    tree_->setExpandsOnDoubleClick(false);
    tree_->SetFilter(QStringLiteral("*.url"));
    tree_->SetRoot(GetFavoritesFolder());
    QString &memory = Remembered();
    if (memory.isEmpty())
        memory = GetFavoritesFolder();
    tree_->SelectPath(memory);
    connect(tree_, &QTreeWidget::itemActivated, this, [this] { OpenInPlace(); });
    // The sheet gives the page the focus: the tree takes it.
    setFocusProxy(tree_);
    tree_->setFocus();
    resize(size());
    // Resizing to the size it already has need not bring an event, so the handler is called
    // directly to lay out the tree just made.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
    return true;
}

bool CBookmark::IsActivePage() { return OpenItem_IsActivePage(this); }

int CBookmark::SelectionClass() const { return OpenItem_TreeSelection(tree_); }

// With nothing selected the path remembered earlier is kept.
void CBookmark::SaveMemory()
{
    if (tree_)
        if (CDirTreeBase::Item item = tree_->SelectedItem())
            Remembered() = tree_->GetItemFullPath(item);
}

// False when nothing is selected or the shortcut cannot be read, which includes a folder, as the
// reader takes regular files only. The style is applied before the page is opened.
bool CBookmark::Open(bool newTab)
{
    CDirTreeBase::Item item = tree_ ? tree_->SelectedItem() : nullptr;
    if (!item)
        return false;
    const QString path = tree_->GetItemFullPath(item);
    QString url;
    if (!ReadInternetShortcut(path, &url))
        return false;
    BookmarkPage_ApplyStyle(path);
    if (CDocumentSite *site = OpenItem_Site()) {
        if (newTab)
            OpenUrlInNewTab(site, url);
        else
            OpenUrlInActiveTab(site, url);
    }
    SaveMemory();
    opened_ = true;
    return true;
}

// Returns true even when Open fails.
bool CBookmark::OnApply()
{
    // A bookmark opened by a double tap or from the menu is not opened again.
    if (!opened_ && PageCreated() && IsActivePage())
        Open(false);
    return true;
}

void CBookmark::OpenInPlace()
{
    OpenItem_ChooseItem(this, tree_, [this] { return Open(false); });
}

// OK is posted only after a successful open. By then opened_ is set, so OnApply does not open the
// bookmark a second time.
void CBookmark::OpenInNewTab()
{
    if (Open(true))
        PostOkToParent();
}

void CBookmark::AddCurrentPage()
{
    CDirTreeBase::Item item = tree_ ? tree_->SelectedItem() : nullptr;
    if (!item)
        return;
    const QString path = tree_->GetItemFullPath(item);
    const bool folder = QFileInfo(path).isDir();
    const QString target = OpenItem_FolderOf(path);
    QString title, url, display;
    // Without a page to describe, the dialog starts with blank fields.
    if (!OpenItem_Site() || !GetCurrentPageInfo(OpenItem_Site(), &title, &url, &display))
        title.clear(), url.clear(), display.clear();
    CBookmarkEditDialog dialog(target, title, url, display, this);
    if (dialog.DoModal() != 1)
        return;
    // The dialog's path comes without the extension: "News" becomes "News.url".
    OpenItem_ShowNewItem(tree_, item, folder, dialog.ResultItemPath() + QStringLiteral(".url"));
}

// True means that the command is one of this page's, even if it found nothing to act on.
bool CBookmark::OnPageCommand(int command)
{
    if (!tree_)
        return false;
    switch (command) {
    case ID_OPEN_NEW_TAB: OpenInNewTab(); return true;
    case ID_ADD_CURRENT: AddCurrentPage(); return true;
    case ID_ADD_AUTO_CRUISE: tree_->OnBookmarkCommand(ID_TREE_AUTO_CRUISE); return true;
    case ID_NEW_FOLDER: tree_->NewFolder(); return true;
    case ID_RENAME: tree_->OnCommand(ID_TREE_RENAME); return true;
    case ID_DELETE: tree_->OnCommand(ID_TREE_DELETE); return true;
    case ID_MOVE: tree_->OnCommand(ID_TREE_MOVE); return true;
    default: return false;
    }
}

void CBookmark::OnPageMenuPopup(QMenu *menu)
{
    // Each class allows more: 0 none of these commands, 1 a new folder and adding the current
    // page, 2 also rename, delete and move, 3 also opening in a new tab and the cruise list.
    const int kind = SelectionClass();
    OpenItem_ForEachMenuItem(menu, [kind](QAction *action) {
        switch (action->data().toInt()) {
        case ID_NEW_FOLDER:
        case ID_ADD_CURRENT: action->setEnabled(kind != 0); break;
        case ID_OPEN_NEW_TAB:
        case ID_ADD_AUTO_CRUISE: action->setEnabled(kind == 3); break;
        case ID_RENAME:
        case ID_DELETE:
        case ID_MOVE: action->setEnabled(kind >= 2); break;
        default: break;
        }
    });
}

// The first number is the nesting level: rows with 1 belong to the edit popup above them. Some
// rows use a tree command's id as their text id, as BuildBookmarkMenu does.
std::vector<KitMenuRow> CBookmark::MenuTable()
{
    return {{0, ID_OPEN_NEW_TAB, STR_OPEN_NEW_TAB, 0},
            {0, ID_ADD_CURRENT, STR_ADD_CURRENT, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR},
            {0, 0, STR_EDIT_MENU, KIT_MENU_POPUP},
            {1, ID_NEW_FOLDER, STR_NEW_FOLDER_ITEM, 0},
            {1, 0, 0, KIT_MENU_SEPARATOR},
            {1, ID_RENAME, ID_TREE_RENAME, 0},
            {1, ID_DELETE, ID_TREE_DELETE, 0},
            {1, ID_MOVE, ID_TREE_MOVE, 0},
            {1, 0, 0, KIT_MENU_SEPARATOR},
            {1, ID_ADD_AUTO_CRUISE, ID_TREE_AUTO_CRUISE, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR}};
}

void CBookmark::PostCancelToParent()
{
    // Cancelling also remembers the selection, saved before the base class passes the cancel on.
    SaveMemory();
    MDialog::PostCancelToParent();
}

void CBookmark::resizeEvent(QResizeEvent *event)
{
    MDialog::resizeEvent(event);
    // A resize can arrive before OnInitDialog has made the tree.
    if (!tree_)
        return;
    const int m = small_screen_ ? 5 : 10;
    // At margin 10 a page 300 wide gives a tree 280 wide; a page 15 wide would give -5, which is
    // raised to 0.
    tree_->setGeometry(m, m, std::max(0, width() - 2 * m), std::max(0, height() - 2 * m));
}
