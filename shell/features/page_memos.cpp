// page_memos.cpp: the memo pages and the memo name dialog.
#include "shell/features/page_memos.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/document_ops.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/features/open_item_sheets_context.h"

namespace {

// Stores web pages as .mht files in a folder tree and opens them again. One page browses the saved
// memos and opens, renames, moves or deletes them; another saves the active page under a typed
// name; a modal dialog asks for the name when a memo is renamed or saved from the browsing page.
// Both pages fill their location box and tree through the helpers below and come back to a
// remembered place, kept in static records that outlive the page objects. Their controls exist
// only after OnInitDialog, so several methods test the tree pointer first.
const QString kMemoExtension = QStringLiteral(".mht");


// Shows the location the box has chosen in the tree.
void show_location(CLocationComboBox *location, CDirTreeCtrl *tree, QString *root)
{
    *root = location->GetLocationPath();
    tree->DeleteAllItems();
    tree->SetFilter(QStringLiteral("*.mht"));
    tree->SetRoot(*root);
}

// Fills a memo page's location box and tree, back at the remembered
// location and item.
void start_view(MemoViewMemory &memory, CLocationComboBox *location, CDirTreeCtrl *tree, QString *root,
                int *last_location)
{
    location->FillLocations();
    show_location(location, tree, root);
    // On first use the record is empty and takes the root just shown, so the comparison below
    // finds no difference and the tree is not filled a second time.
    if (memory.path.isEmpty())
        memory.path = *root;
    if (memory.location.isEmpty())
        memory.location = *root;
    // When the box does not accept the remembered location, the tree keeps the default root. The
    // item is selected only after this step, because show_location deletes all items and a
    // selection made earlier would be lost with them.
    if (memory.location != *root && location->SelectLocation(memory.location))
        show_location(location, tree, root);
    tree->SelectPath(memory.path);
    *last_location = location->currentIndex();
}

// The location box chose `index`: the tree shows it, unless it already does.
void reroot_view(int index, CLocationComboBox *location, CDirTreeCtrl *tree, QString *root, int *last_location)
{
    // Choosing the same location again must not reach show_location, which would throw away the
    // selection and the open folders.
    if (index == *last_location)
        return;
    *last_location = index;
    show_location(location, tree, root);
}

void save_view(MemoViewMemory &memory, CDirTreeCtrl *tree, const QString &root)
{
    // Path and location are written together or not at all, so the record describes one view; with
    // nothing selected the earlier one stays.
    if (CDirTreeBase::Item item = tree->SelectedItem()) {
        memory.path = tree->GetItemFullPath(item);
        memory.location = root;
    }
}

// `kind` is the answer of OpenItem_TreeSelection. A new folder or a save needs some selection,
// renaming, deleting and moving leave out the tree's top (1), and opening needs a file (3). For a
// folder (2), only opening in a new tab is disabled.
void enable_tree_items(QMenu *menu, int kind)
{
    OpenItem_ForEachMenuItem(menu, [kind](QAction *action) {
        switch (action->data().toInt()) {
        case ID_MEMO_NEW_FOLDER:
        case ID_MEMO_SAVE_HERE: action->setEnabled(kind != 0); break;
        case ID_MEMO_OPEN_NEW_TAB: action->setEnabled(kind == 3); break;
        case ID_MEMO_RENAME:
        case ID_MEMO_DELETE:
        case ID_MEMO_MOVE: action->setEnabled(kind >= 2); break;
        default: break;
        }
    });
}


}  // namespace

// ---------------------------------------------------------------- name dialog

CPagememoNameDialog::CPagememoNameDialog(const QString &path, int mode, QWidget *parent)
    : QDialog(parent ? parent : Kit_MainWindow()), path_(path), mode_(mode)
{
}

// Builds the controls once. DoModal calls it too, so calling it beforehand to reach the controls
// does not create them twice.
void CPagememoNameDialog::Start()
{
    if (started_)
        return;
    started_ = true;
    setWindowTitle(Resources_String(STR_MEMO_NAME_CAPTION));
    auto *layout = new QVBoxLayout(this);
    edit_ = new QLineEdit(this);
    SetControlId(edit_, IDC_MEMO_NAME);
    edit_->setMaxLength(MEMO_NAME_LIMIT);
    layout->addWidget(edit_);
    edit_->installEventFilter(this);
    QString text;
    // A rename starts from the file's title, a save from the active page's title, or from an empty
    // field when there is none. The field cuts a title longer than MEMO_NAME_LIMIT; forbidden
    // characters are caught only in accept().
    if (mode_ == MEMO_MODE_RENAME)
        text = GetFileTitle(path_);
    else if (OpenItem_Site() && !GetPageTitle(OpenItem_Site(), &text, nullptr))
        text.clear();
    edit_->setText(text);
    menu_bar_ = CDialogMenuBar::Create(this, MEMO_MENU_BAR);
    OpenItem_ShowInputPanel(false);
}

// Returns the code given to End() and not the value of exec(), because callers compare it with
// KIT_IDOK and QDialog has its own result codes.
int CPagememoNameDialog::DoModal()
{
    Start();
    exec();
    return code_;
}

// Accepting and rejecting both leave through here. The menu bar pointer is cleared after the
// delete, so another call would delete nothing, and done() comes last because it ends the exec()
// loop.
void CPagememoNameDialog::End(int result)
{
    code_ = result;
    delete menu_bar_;
    menu_bar_ = nullptr;
    OpenItem_ShowInputPanel(false);
    done(result == KIT_IDOK ? QDialog::Accepted : QDialog::Rejected);
}

// QDialog calls this for the Escape key, so that way out also removes the menu bar and sets the
// end code.
void CPagememoNameDialog::reject() { End(KIT_IDCANCEL); }

// Ends the dialog only after the rename or save has succeeded. A refused name, a cancelled
// question or a failed write returns early, and the dialog stays open with the typed text for
// another try.
void CPagememoNameDialog::accept()
{
    QString name;
    if (!OpenItem_NameCheck(this, edit_->text(), STR_MEMO_NAME_CAPTION, &name))
        return;
    QString newPath;
    if (mode_ == MEMO_MODE_RENAME) {
        newPath = GetFolderPart(path_) + name + kMemoExtension;
        // An unchanged name, or one that differs only in case, stops here. Otherwise the existence
        // test below would find the memo itself and ask whether to replace it.
        if (newPath.compare(path_, Qt::CaseInsensitive) == 0)
            return;
        bool moved;
        if (QFileInfo::exists(newPath)) {
            if (TreeMessageBox(this, STR_MEMO_EXISTS, STR_MEMO_NAME_CAPTION,
                               TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) == TREE_IDCANCEL)
                return;
            // The other memo goes only once this one has taken its place.
            moved = RenameEntry(path_, newPath, true);
        } else {
            moved = MoveBookmarkFile(path_, newPath);
        }
        if (!moved) {
            TreeMessageBox(this, STR_WRITE_FAILED, STR_WRITE_FAILED_CAPTION, TREE_MB_ICONHAND);
            return;
        }
    } else {
        newPath = OpenItem_FolderOf(path_) + u'/' + name + kMemoExtension;
        if (!OpenItem_Site() || !SaveActivePage(OpenItem_Site(), newPath))
            return;
    }
    // The result has no extension: a memo written to /m/new.mht is reported as /m/new. A caller
    // that needs the file adds kMemoExtension, as SaveHere does.
    result_ = GetFolderPart(newPath) + name;
    End(KIT_IDOK);
}

bool CPagememoNameDialog::event(QEvent *event)
{
    return Kit_AcceptOrReject(this, event) || QDialog::event(event);
}

bool CPagememoNameDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_)
        OpenItem_FollowFocus(event);
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- tree

int CPagememoTreeCtrl::ConfirmDelete()
{
    // The second button, Cancel, is the default, so a hasty Enter does not delete the memo.
    return TreeMessageBox(this, STR_MEMO_DELETE, STR_MEMO_DELETE_CAPTION,
                          TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2);
}

// *newPath is written whatever the end code is, so it means a new name only when KIT_IDOK is
// returned. It comes without the .mht extension.
int CPagememoTreeCtrl::RenameFile(const QString &path, QString *newPath)
{
    CPagememoNameDialog dialog(path, MEMO_MODE_RENAME, this);
    const int result = dialog.DoModal();
    *newPath = dialog.ResultItemPath();
    return result;
}

// ---------------------------------------------------------------- memo page

CPagememo::CPagememo() : MDialog(DLG_MEMO_PAGE) {}

// The record lives for the whole process, so a page object made later starts where this one left
// off. The add page has a record of its own, and the two places do not affect each other.
MemoViewMemory &CPagememo::Remembered()
{
    static MemoViewMemory memory;
    return memory;
}

bool CPagememo::OnInitDialog()
{
    small_screen_ = IsSmallScreen(Kit_Screen());
    location_ = new CLocationComboBox(this);
    SetControlId(location_, IDC_MEMO_LOCATION);
    tree_ = new CPagememoTreeCtrl(this);
    SetControlId(tree_, IDC_MEMO_TREE);
    // Activating a folder already opens or closes it through OpenItem_ChooseItem; with the tree's
    // own double-click handling left on, it would toggle twice.
    tree_->setExpandsOnDoubleClick(false);
    start_view(Remembered(), location_, tree_, &root_, &last_location_);
    // Set after start_view, so that filling the box and restoring its location there do not call
    // Reroot.
    location_->onLocationChanged = [this](int index) { Reroot(index); };
    connect(tree_, &QTreeWidget::itemActivated, this, [this] { OpenInPlace(); });
    // The sheet gives the page the focus: the tree takes it.
    setFocusProxy(tree_);
    tree_->setFocus();
    // resizeEvent places nothing while the tree is null, so the new controls get their first
    // layout from this direct call.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
    return true;
}

void CPagememo::Reroot(int index) { reroot_view(index, location_, tree_, &root_, &last_location_); }

bool CPagememo::IsActivePage() { return OpenItem_IsActivePage(this); }

void CPagememo::SaveMemory()
{
    if (tree_)
        save_view(Remembered(), tree_, root_);
}

// Opens the selected memo file in the active tab, or in a new one. Selection and folder are tested
// before the tab is made, so choosing a folder does not leave an empty tab behind. Only a success
// saves the place and sets opened_, which OnApply relies on.
bool CPagememo::Open(bool newTab)
{
    CDirTreeBase::Item item = tree_ ? tree_->SelectedItem() : nullptr;
    CDocumentSite *site = OpenItem_Site();
    if (!item || !site)
        return false;
    const QString path = tree_->GetItemFullPath(item);
    if (QFileInfo(path).isDir())
        return false;
    if (newTab)
        OpenUrlInNewTab(site, QString());
    if (!OpenSavedPage(site, path))
        return false;
    SaveMemory();
    opened_ = true;
    return true;
}

void CPagememo::OpenInPlace()
{
    // For a folder Open answers false, and that makes OpenItem_ChooseItem open or close the item
    // and leave the sheet up.
    OpenItem_ChooseItem(this, tree_, [this] { return Open(false); });
}

void CPagememo::OpenInNewTab()
{
    if (OpenItem_TreeSelection(tree_) == 3 && Open(true))
        PostOkToParent();
}

// The active-page test keeps an OK given on another page of the sheet from opening the memo
// selected here. The answer is true even when Open fails, for example on a folder.
bool CPagememo::OnApply()
{
    // A memo already opened by a double tap or the menu is not opened again.
    if (!opened_ && PageCreated() && IsActivePage())
        Open(false);
    return true;
}

void CPagememo::SaveHere()
{
    CDirTreeBase::Item item = tree_ ? tree_->SelectedItem() : nullptr;
    if (!item)
        return;
    const QString path = tree_->GetItemFullPath(item);
    const bool folder = QFileInfo(path).isDir();
    CPagememoNameDialog dialog(OpenItem_FolderOf(path), MEMO_MODE_SAVE, this);
    if (dialog.DoModal() != KIT_IDOK)
        return;
    // `folder` tells whether the item itself or the folder around it must be read again.
    OpenItem_ShowNewItem(tree_, item, folder, dialog.ResultItemPath() + kMemoExtension);
}

bool CPagememo::OnPageCommand(int command)
{
    if (!tree_)
        return false;
    switch (command) {
    case ID_MEMO_OPEN_NEW_TAB: OpenInNewTab(); return true;
    case ID_MEMO_SAVE_HERE: SaveHere(); return true;
    case ID_MEMO_NEW_FOLDER: tree_->NewFolder(); return true;
    case ID_MEMO_RENAME: tree_->OnCommand(ID_TREE_RENAME); return true;
    case ID_MEMO_DELETE: tree_->OnCommand(ID_TREE_DELETE); return true;
    case ID_MEMO_MOVE: tree_->OnCommand(ID_TREE_MOVE); return true;
    default: return false;
    }
}

void CPagememo::OnPageMenuPopup(QMenu *menu) { enable_tree_items(menu, OpenItem_TreeSelection(tree_)); }

// Rows with a first number of 1 belong to the popup row before them, so their order matters.
// Rename, delete and move show the tree's own command strings but carry the page's ids, which
// OnPageCommand turns into tree commands.
std::vector<KitMenuRow> CPagememo::MenuTable()
{
    return {{0, ID_MEMO_OPEN_NEW_TAB, 45509, 0},
            {0, ID_MEMO_SAVE_HERE, STR_MEMO_SAVE_HERE, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR},
            {0, 0, 45511, KIT_MENU_POPUP},
            {1, ID_MEMO_NEW_FOLDER, 45512, 0},
            {1, 0, 0, KIT_MENU_SEPARATOR},
            {1, ID_MEMO_RENAME, ID_TREE_RENAME, 0},
            {1, ID_MEMO_DELETE, ID_TREE_DELETE, 0},
            {1, ID_MEMO_MOVE, ID_TREE_MOVE, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR}};
}

void CPagememo::PostCancelToParent()
{
    // Cancelling remembers the place as well, and does so before the sheet is asked to end.
    SaveMemory();
    MDialog::PostCancelToParent();
}

void CPagememo::resizeEvent(QResizeEvent *event)
{
    MDialog::resizeEvent(event);
    if (!tree_)
        return;
    // On a small screen 240 wide and 200 high the margin is 5 and the controls are 230 wide. A box
    // hint of 24 is cut to 20, so the tree starts at 2 x 5 + 20 = 30 and is 165 high. The max
    // calls keep a very small page from giving negative sizes.
    const int m = small_screen_ ? 5 : 10;
    const int w = std::max(0, width() - 2 * m);
    int boxHeight = location_->sizeHint().height();
    if (small_screen_ && boxHeight > 20)
        boxHeight = 20;
    location_->setGeometry(m, m, w, boxHeight);
    const int top = 2 * m + boxHeight;
    tree_->setGeometry(m, top, w, std::max(0, height() - top - m));
}

// ---------------------------------------------------------------- add page

CPagememoAdd::CPagememoAdd() : MDialog(DLG_MEMO_ADD)
{
    // The title is read when the page object is made and put into the field in OnInitDialog.
    // Without a title the field starts empty, and Save refuses it until a name is typed.
    if (CDocumentSite *site = OpenItem_Site())
        if (!GetPageTitle(site, &name_, nullptr))
            name_.clear();
}

MemoViewMemory &CPagememoAdd::Remembered()
{
    static MemoViewMemory memory;
    return memory;
}

bool CPagememoAdd::OnInitDialog()
{
    small_screen_ = IsSmallScreen(Kit_Screen());
    name_edit_ = new QLineEdit(this);
    SetControlId(name_edit_, IDC_MEMO_NAME);
    name_edit_->setMaxLength(MEMO_NAME_LIMIT);
    name_edit_->setText(name_);
    name_edit_->installEventFilter(this);
    location_ = new CLocationComboBox(this);
    SetControlId(location_, IDC_MEMO_LOCATION);
    tree_ = new CPagememoTreeCtrl(this);
    SetControlId(tree_, IDC_MEMO_TREE);
    tree_->setExpandsOnDoubleClick(false);
    tree_->contextMenuEnabled = false;
    start_view(Remembered(), location_, tree_, &root_, &last_location_);
    location_->onLocationChanged = [this](int index) { Reroot(index); };
    // The sheet gives the page the focus: the tree takes it.
    setFocusProxy(tree_);
    tree_->setFocus();
    QResizeEvent event(size(), size());
    resizeEvent(&event);
    return true;
}

void CPagememoAdd::Reroot(int index) { reroot_view(index, location_, tree_, &root_, &last_location_); }

bool CPagememoAdd::IsActivePage() { return OpenItem_IsActivePage(this); }

// Writes the active page as a memo in the chosen folder. False means that nothing was saved: this
// page is not the current one, the name was refused, nothing is selected, there is no site, or the
// write failed. The name is checked first, so a bad one is reported even with no selection.
bool CPagememoAdd::Save()
{
    if (!PageCreated() || !IsActivePage())
        return false;
    QString name;
    if (!OpenItem_NameCheck(this, name_edit_->text(), STR_MEMO_ADD_CAPTION, &name))
        return false;
    CDirTreeBase::Item item = tree_->SelectedItem();
    if (!item || !OpenItem_Site())
        return false;
    // A selected memo file saves beside it, in its folder.
    const QString path = OpenItem_FolderOf(tree_->GetItemFullPath(item)) + u'/' + name + kMemoExtension;
    return SaveActivePage(OpenItem_Site(), path);
}

void CPagememoAdd::SaveMemory()
{
    if (tree_)
        save_view(Remembered(), tree_, root_);
}

// Remembers the place before the sheet is asked to end; it writes no memo, which is the work of
// Save.
void CPagememoAdd::PostOkToParent()
{
    SaveMemory();
    MDialog::PostOkToParent();
}

void CPagememoAdd::PostCancelToParent()
{
    SaveMemory();
    MDialog::PostCancelToParent();
}

bool CPagememoAdd::OnPageCommand(int command)
{
    switch (command) {
    case ID_MEMO_SAVE_HERE: PostOkToParent(); return true;
    case ID_MEMO_NEW_FOLDER:
        if (tree_)
            tree_->NewFolder();
        // The command counts as handled even when there is no tree to add a folder to.
        return true;
    default: return false;
    }
}

void CPagememoAdd::OnPageMenuPopup(QMenu *menu)
{
    // The menu rows of this page have no popup, so walking the top level is enough. A new folder
    // needs a selected item to go into.
    for (QAction *action : menu->actions())
        if (action->data().toInt() == ID_MEMO_NEW_FOLDER)
            action->setEnabled(tree_ && tree_->SelectedItem());
}

std::vector<KitMenuRow> CPagememoAdd::MenuTable()
{
    return {{0, ID_MEMO_NEW_FOLDER, 45512, 0}, {0, ID_MEMO_SAVE_HERE, 45003, 0}, {0, 0, 0, KIT_MENU_SEPARATOR}};
}

bool CPagememoAdd::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == name_edit_)
        OpenItem_FollowFocus(event);
    // The event is only watched and then passed on, so the field still handles its own focus.
    return MDialog::eventFilter(watched, event);
}

void CPagememoAdd::resizeEvent(QResizeEvent *event)
{
    MDialog::resizeEvent(event);
    if (!tree_)
        return;
    // With a margin of 10 and a name field and box each 24 high, the box sits at 2 x 10 + 24 = 44
    // and the tree starts at 3 x 10 + 48 = 78.
    const int m = small_screen_ ? 5 : 10;
    const int w = std::max(0, width() - 2 * m);
    const int row = name_edit_->sizeHint().height();
    name_edit_->setGeometry(m, m, w, row);
    int boxHeight = location_->sizeHint().height();
    location_->setGeometry(m, 2 * m + row, w, boxHeight);
    const int top = 3 * m + row + boxHeight;
    tree_->setGeometry(m, top, w, std::max(0, height() - top - m));
}
