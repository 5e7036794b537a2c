// file_page.cpp: the file page of the open-item sheet.
#include "shell/features/file_page.h"

#include <QComboBox>
#include <QMenu>
#include <QResizeEvent>

#include "shell/app/app_object.h"
#include "shell/app/document_ops.h"
#include "shell/features/file_utils.h"
#include "shell/features/open_item_sheets_context.h"

// Lets the person pick a file in a folder tree whose root comes from a location box and whose
// names pass a filter box. Opening goes through the openFile callback, which by default loads the
// file into the site and fails without one. Success saves the view state and posts OK to the
// parent; cancelling saves the state too. The controls exist only after OnInitDialog, so methods
// that can be called earlier test tree_ or PageCreated() first.
CFilePage::CFilePage(CDocumentSite *site) : MDialog(DLG_FILE_PAGE), site_(site)
{
    openFile = [this](const QString &path) { return site_ && OpenLocalFile(site_, path); };
}

bool CFilePage::OnInitDialog()
{
    location_ = new CLocationComboBox(this);
    SetControlId(location_, IDC_LOCATION_BOX);
    filter_box_ = new QComboBox(this);
    SetControlId(filter_box_, IDC_FILTER_BOX);
    tree_ = new CFileListTreeCtrl(this);
    SetControlId(tree_, IDC_PAGE_TREE);
    // OpenItem expands and collapses items itself; with the tree's own double-click expansion left
    // on, one double click could toggle an item twice.
    tree_->setExpandsOnDoubleClick(false);

    location_->FillLocations();
    QStringList patterns;
    GetDefaultFileFilters(&patterns);
    filter_box_->addItems(patterns);
    filter_box_->setCurrentIndex(FILE_PAGE_DEFAULT_FILTER);
    tree_->SetFilter(CurrentFilter());
    // Restoring needs the filled boxes. The last_ indexes are read after it and the handlers set
    // after that, so the restored choice is the baseline that later changes are compared with.
    CFolderViewState::Of(CFolderViewState::FILE_PAGE).Restore(this);
    last_location_ = location_->currentIndex();
    last_filter_ = filter_box_->currentIndex();
    location_->onLocationChanged = [this](int index) {
        if (index != last_location_) {
            Rebuild();
            last_location_ = index;
        }
    };
    // Qt emits activated even when the current entry is picked again; the comparison avoids a
    // needless reload of the tree.
    connect(filter_box_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index != last_filter_) {
            Rebuild();
            last_filter_ = index;
        }
    });
    connect(tree_, &QTreeWidget::itemActivated, this, [this] { OpenItem(); });
    tree_->setFocus();
    small_screen_ = IsSmallScreen(Kit_Screen());
    Layout();
    return true;
}

// Also sets the tree's hideExtension: extensions show under "*.*" and are hidden under a narrower
// pattern. Without a box or a selection the filter is "*.*".
QString CFilePage::CurrentFilter()
{
    QString filter = filter_box_ && filter_box_->currentIndex() >= 0 ? filter_box_->currentText() : QStringLiteral("*.*");
    if (tree_)
        tree_->hideExtension = filter != u"*.*";
    return filter;
}

void CFilePage::Rebuild()
{
    // Read before the reload, so that hideExtension already fits the new filter when the items are
    // made.
    QString filter = CurrentFilter();
    tree_->Reload(location_->GetLocationPath(), filter);
}

bool CFilePage::IsActivePage() { return OpenItem_IsActivePage(this); }

// True only when openFile took the path. An item it refuses is expanded or collapsed instead, and
// the page stays open.
bool CFilePage::OpenItem()
{
    CDirTreeBase::Item item = tree_ ? tree_->SelectedItem() : nullptr;
    if (!item)
        return false;
    QString path = tree_->GetItemFullPath(item);
    if (openFile && openFile(path)) {
        CFolderViewState::Of(CFolderViewState::FILE_PAGE).Save(this);
        PostOkToParent();
        return true;
    }
    QTreeWidgetItem *w = CDirTreeCtrl::ItemOf(item);
    if (w->isExpanded())
        w->setExpanded(false);
    else
        tree_->Expand(item);
    return false;
}

int CFilePage::OpenSelectedItem()
{
    if (!PageCreated() || !IsActivePage() || !tree_->SelectedItem())
        return 1;
    // On success OpenItem has already posted OK, so only the other branch posts it: the parent
    // gets one OK either way.
    if (OpenItem())
        opened_ = true;
    else
        PostOkToParent();
    return 1;
}

bool CFilePage::OnPageCommand(int command)
{
    if (!tree_)
        return false;
    switch (command) {
    case ID_PAGE_NEW_FOLDER: tree_->NewFolder(); return true;
    case ID_PAGE_RENAME: tree_->OnCommand(ID_TREE_RENAME); return true;
    case ID_PAGE_DELETE: tree_->OnCommand(ID_TREE_DELETE); return true;
    case ID_PAGE_MOVE: tree_->OnCommand(ID_TREE_MOVE); return true;
    default: return false;
    }
}

// The folder commands stand in an Edit sub-menu: New folder, a separator,
// then Rename, Delete and Move (labelled as the tree's own commands); a
// separator follows the sub-menu.
std::vector<KitMenuRow> CFilePage::MenuTable()
{
    // The first number is the row's depth: the rows at 1 belong to the popup row above them, and
    // the last row, back at 0, ends the sub-menu.
    return {{0, 0, STR_FILE_PAGE_EDIT_MENU, KIT_MENU_POPUP},
            {1, ID_PAGE_NEW_FOLDER, STR_FILE_PAGE_NEW_FOLDER, 0},
            {1, 0, 0, KIT_MENU_SEPARATOR},
            {1, ID_PAGE_RENAME, ID_TREE_RENAME, 0},
            {1, ID_PAGE_DELETE, ID_TREE_DELETE, 0},
            {1, ID_PAGE_MOVE, ID_TREE_MOVE, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR}};
}

void CFilePage::OnPageMenuPopup(QMenu *menu)
{
    CDirTreeBase::Item item = tree_ ? tree_->SelectedItem() : nullptr;
    OpenItem_ForEachMenuItem(menu, [this, item](QAction *action) {
        int command = action->data().toInt();
        if (command == ID_PAGE_NEW_FOLDER)
            action->setEnabled(item != nullptr);
        else if (command == ID_PAGE_RENAME || command == ID_PAGE_DELETE || command == ID_PAGE_MOVE)
            action->setEnabled(item && item != tree_->TopItem());
    });
}

void CFilePage::PostCancelToParent()
{
    // A page cancelled before its controls were made has no view to save.
    if (tree_)
        CFolderViewState::Of(CFolderViewState::FILE_PAGE).Save(this);
    MDialog::PostCancelToParent();
}

void CFilePage::resizeEvent(QResizeEvent *event)
{
    MDialog::resizeEvent(event);
    Layout();
}

void CFilePage::Layout()
{
    // A resize can arrive before OnInitDialog has made the controls.
    if (!tree_)
        return;
    int margin = small_screen_ ? 5 : 10;
    int width = std::max(0, this->width() - 2 * margin);
    int boxHeight = small_screen_ ? FILE_PAGE_SMALL_BOX_HEIGHT : location_->sizeHint().height();
    location_->setGeometry(margin, margin, width, boxHeight);
    int filterHeight = small_screen_ ? FILE_PAGE_SMALL_BOX_HEIGHT : filter_box_->sizeHint().height();
    filter_box_->setGeometry(margin, margin * 2 + boxHeight, width, filterHeight);
    // Three margins: above each box and above the tree. On a normal 300 by 400 page with boxes 24
    // high, the filter box starts at 44, the tree at 78, and the tree is 400 - 10 - 78 = 312 high.
    int top = margin * 3 + boxHeight + filterHeight;
    tree_->setGeometry(margin, top, width, std::max(0, height() - margin - top));
}
