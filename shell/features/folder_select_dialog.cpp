// folder_select_dialog.cpp: the location box, the remembered views, the
// folder-select dialog and the list control.
#include "shell/features/folder_select_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/features/file_utils.h"

// Holds the parts that the file and folder dialogs share, and the folder dialog itself. The
// location box turns its current entry into a path, which becomes the root of a folder tree. One
// remembered view per kind of dialog lasts for the program run: Restore applies it to a dialog
// whose boxes are already filled, and Save writes it back. Boxes are changed from code with their
// signals blocked, so that handlers answer the user's choices. The list control with check marks
// at the end stands apart from this.
void SetControlId(QWidget *control, int id) { control->setObjectName(QStringLiteral("ctl_%1").arg(id)); }

// ---------------------------------------------------------------------------
// CLocationComboBox

CLocationComboBox::CLocationComboBox(QWidget *parent) : QComboBox(parent)
{
    // Qt sends activated for a user's choice even when the entry stays the same, so the listeners
    // compare the index with their last one.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { OnActivated(index); });
}

// Entry 0 is a label for the documents folder; entries from 1 on are card mount points whose text
// is the path itself. The other methods of the box rely on this order.
void CLocationComboBox::FillLocations()
{
    QSignalBlocker quiet(this);
    clear();
    addItem(Resources_String(STR_DOCUMENTS_LOCATION));
    if (severalLocations) {
        QStringList cards;
        if (ListStorageCards(&cards))
            for (const QString &card : cards)
                addItem(card);
    }
    setCurrentIndex(0);
}

QString CLocationComboBox::GetLocationPath() const
{
    if (severalLocations && currentIndex() > 0)
        return currentText();
    return GetMyDocumentsFolder();
}

// Unlike GetLocationPath, this gives the label of entry 0 as it is shown, not the folder behind
// it.
QString CLocationComboBox::GetLocationLabel() const
{
    if (severalLocations && currentIndex() >= 0)
        return currentText();
    return GetDrivesFolder();
}

bool CLocationComboBox::SelectLocation(const QString &path)
{
    if (path.isEmpty())
        return false;
    int index = findText(path, Qt::MatchExactly);
    // Rules out both "not found" (-1) and the label at entry 0. The documents path therefore gives
    // false and leaves the current entry alone.
    if (index < 1)
        return false;
    QSignalBlocker quiet(this);
    setCurrentIndex(index);
    return true;
}

void CLocationComboBox::showPopup()
{
    if (severalLocations) {
        // Cards put in or taken out meanwhile show.
        QString before = currentIndex() > 0 ? currentText() : QString();
        FillLocations();
        // Refilling went back to entry 0. The card is found again by text because its index may
        // have moved: entry 2 becomes entry 1 when the card before it is gone.
        if (!before.isEmpty())
            SelectLocation(before);
    }
    QComboBox::showPopup();
}

void CLocationComboBox::OnActivated(int index)
{
    if (!severalLocations)
        return;
    // A card taken out while the box was open falls back to entry 0.
    if (index > 0 && !QFileInfo(itemText(index)).isDir()) {
        QSignalBlocker quiet(this);
        setCurrentIndex(0);
        index = 0;
    }
    if (onLocationChanged)
        onLocationChanged(index);
}

// ---------------------------------------------------------------------------
// CFolderViewState

CFolderViewState &CFolderViewState::Of(Kind kind)
{
    static CFolderViewState fileSelect(FILE_SELECT), filePage(FILE_PAGE), saveToFolder(SAVE_TO_FOLDER);
    return kind == FILE_SELECT ? fileSelect : kind == FILE_PAGE ? filePage : saveToFolder;
}

// An empty field means that nothing is remembered; the next Restore fills it from the dialog.
void CFolderViewState::ResetAll()
{
    for (Kind k : {FILE_SELECT, FILE_PAGE, SAVE_TO_FOLDER}) {
        CFolderViewState &s = Of(k);
        s.path.clear();
        s.location.clear();
        s.filter.clear();
    }
}

void CFolderViewState::Restore(FolderViewHost *dialog)
{
    CLocationComboBox *box = dialog->ViewLocationBox();
    QString present = box ? box->GetLocationPath() : QString();
    if (path.isEmpty())
        path = present;
    if (location.isEmpty())
        location = present;
    QComboBox *filters = dialog->ViewFilterBox();
    if (kind_ != SAVE_TO_FOLDER && filters) {
        if (filter.isEmpty())
            filter = dialog->ViewFilter();
        // A saved file-select filter can be a whole list while the box holds single patterns, so
        // "*.jpg;*.gif" is looked up as "*.jpg".
        QString wanted = kind_ == FILE_SELECT ? filter.section(u';', 0, 0) : filter;
        int index = filters->findText(wanted, Qt::MatchExactly);
        QSignalBlocker quiet(filters);
        if (index >= 0) {
            filters->setCurrentIndex(index);
        } else if (kind_ == FILE_SELECT) {
            // The remembered pattern is not among this dialog's entries: no entry is current, but
            // its text still shows.
            filters->setCurrentIndex(-1);
            if (filters->isEditable())
                filters->setEditText(wanted);
            else
                filters->setPlaceholderText(wanted);
        }
    }
    bool found = box && box->SelectLocation(location);
    // SAVE_TO_FOLDER is rebuilt only when a remembered card was selected; the other kinds are
    // rebuilt even if the location stayed, as their filter may differ.
    if (kind_ != SAVE_TO_FOLDER || found)
        dialog->ViewRebuild();
    // Comes after the rebuild, so that the path is looked up in the tree now shown.
    if (CDirTreeBase *tree = dialog->ViewTree())
        tree->SelectPath(path);
}

void CFolderViewState::Save(FolderViewHost *dialog)
{
    CDirTreeBase *tree = dialog->ViewTree();
    CDirTreeBase::Item item = tree ? tree->SelectedItem() : nullptr;
    // A file page without a selection keeps its whole earlier view. The other kinds store an empty
    // path, and the next Restore then starts from the location shown at that time.
    if (kind_ == FILE_PAGE && !item)
        return;
    path = item ? tree->GetItemFullPath(item) : QString();
    if (CLocationComboBox *box = dialog->ViewLocationBox())
        location = box->GetLocationPath();
    if (kind_ != SAVE_TO_FOLDER)
        filter = dialog->ViewFilter();
}

// ---------------------------------------------------------------------------
// CFolderSelectDialog

CFolderSelectDialog::CFolderSelectDialog(const QString &initialPath, const QString &rootPath, bool allowLocationChange,
                                         QWidget *parent)
    : QDialog(parent), allow_change_(allowLocationChange), root_(rootPath), initial_(initialPath), result_(initialPath)
{
    auto *layout = new QVBoxLayout(this);
    location_ = new CLocationComboBox(this);
    SetControlId(location_, IDC_LOCATION_BOX);
    tree_ = new CDirTreeCtrl(this);
    SetControlId(tree_, IDC_FOLDER_TREE);
    new_folder_ = new QPushButton(Resources_String(STR_NEW_FOLDER_NAME), this);
    SetControlId(new_folder_, IDC_NEW_FOLDER);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(location_);
    layout->addWidget(tree_);
    layout->addWidget(new_folder_);
    layout->addWidget(buttons);
    // accept is virtual, so OK runs the override below although the base slot is named.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(new_folder_, &QPushButton::clicked, this, [this] { tree_->NewFolder(); tree_->setFocus(); });

    // Override cursors stack in Qt: each set needs its restore, so nothing between here and the
    // end of the constructor may return early.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Must precede FillLocations, which lists cards only when this is set.
    location_->severalLocations = allow_change_;
    location_->FillLocations();
    location_->setVisible(allow_change_);
    location_->onLocationChanged = [this](int index) { OnLocationChanged(index); };
    tree_->contextMenuEnabled = false;
    tree_->SetRoot(root_);
    tree_->SetFilter(QString());
    tree_->ExpandPath(initial_);
    tree_->setFocus();
    // Selects the folder that holds the initial path: "/docs/page.html" gives "/docs/", then
    // "/docs". For "/page.html" the folder is "/", which is not chopped.
    if (result_.size() > 1) {
        QString folder = GetFolderPart(result_);
        if (folder.size() > 1)
            folder.chop(1);
        if (CDirTreeBase::Item item = tree_->FindItemByPath(folder))
            tree_->SelectItem(item);
    }
    menu_bar_ = CDialogMenuBar::Create(this, CHOOSER_MENU_BAR);
    if (menu_bar_)
        buttons->hide();
    QApplication::restoreOverrideCursor();
}

void ShowLocationFolders(CLocationComboBox *box, CDirTreeCtrl *tree)
{
    tree->DeleteAllItems();
    tree->SetFilter(QString());
    tree->SetRoot(box->GetLocationPath());
    tree->Expand(tree->TopItem());
}

void StartLocationFolders(CLocationComboBox *box, CDirTreeCtrl *tree)
{
    // Filled first, because ShowLocationFolders reads the root from the box's current entry.
    box->FillLocations();
    tree->allowLocationChange = true;
    ShowLocationFolders(box, tree);
}

// Call this after the box is filled, as the current index is taken as the one shown. The callback
// keeps plain pointers, so the tree must live as long as the box can call it.
void FollowLocationChoice(CLocationComboBox *box, CDirTreeCtrl *tree)
{
    box->onLocationChanged = [box, tree, last = box->currentIndex()](int index) mutable {
        if (index == last)
            return;
        ShowLocationFolders(box, tree);
        last = index;
    };
}

void CFolderSelectDialog::OnLocationChanged(int index)
{
    if (!allow_change_ || index == last_location_)
        return;
    tree_->DeleteAllItems();
    tree_->SetFilter(QString());
    root_ = location_->GetLocationPath();
    tree_->SetRoot(root_);
    tree_->Expand(tree_->TopItem());
    last_location_ = index;
}

// Joins the chosen folder with the file name of the initial path: "/a/page.html" and "/b" give
// "/b/page.html", and "/" gives "/page.html" without a double slash. An initial path ending in "/"
// has no name, so the folder alone is the result. Without a selection the initial path stays.
void CFolderSelectDialog::accept()
{
    CDirTreeBase::Item item = tree_->SelectedItem();
    QString chosen = item ? tree_->GetItemFullPath(item) : QString();
    if (!chosen.isEmpty()) {
        QString name = GetFileNamePart(initial_);
        result_ = chosen;
        if (!name.isEmpty())
            result_ = (chosen.endsWith(u'/') ? chosen : chosen + u'/') + name;
    }
    QDialog::accept();
}

bool CFolderSelectDialog::event(QEvent *event)
{
    return Kit_AcceptOrReject(this, event) || QDialog::event(event);
}

// ---------------------------------------------------------------------------
// CQVListCtrl

CQVListCtrl::CQVListCtrl(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    header()->setSectionsClickable(true);
    setSortingEnabled(true);
    // Column -1 means no sorting in Qt: rows keep their insertion order until a header is clicked.
    // It must follow setSortingEnabled, which sorts at once.
    sortByColumn(-1, Qt::AscendingOrder);
}

void CQVListCtrl::SetColumns(const QStringList &titles)
{
    // Setting the labels can add columns but not remove them, so the count is set first for a
    // shorter list of titles.
    setColumnCount((int)titles.size());
    setHeaderLabels(titles);
}

int CQVListCtrl::InsertRow(const QStringList &texts, bool checked)
{
    auto *item = new QTreeWidgetItem(texts);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    addTopLevelItem(item);
    // Looked up rather than taken as the last row, because a sort in force may place the item
    // elsewhere. Later inserts or sorts can move it again, so the number should not be kept.
    return indexOfTopLevelItem(item);
}

// topLevelItem gives null for a row out of range, which reads here as empty text, in Checked as
// false, and in SetChecked as nothing to do.
QString CQVListCtrl::Text(int row, int column) const
{
    QTreeWidgetItem *item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

bool CQVListCtrl::Checked(int row) const
{
    QTreeWidgetItem *item = topLevelItem(row);
    return item && item->checkState(0) == Qt::Checked;
}

void CQVListCtrl::SetChecked(int row, bool checked)
{
    if (QTreeWidgetItem *item = topLevelItem(row))
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}
