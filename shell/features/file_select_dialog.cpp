// file_select_dialog.cpp: the file-selection dialog.
#include "shell/features/file_select_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QVBoxLayout>

#include "shell/app/dialog_kit.h"
#include "shell/features/file_utils.h"

// Lets the user pick or type a file path. The location and filter boxes decide what the tree
// shows: both lead to Rebuild, which asks CurrentFilter for the pattern and reloads the tree. A
// chosen file goes into the path box, and accept reads its result from there, so typed and picked
// paths end the same way. The constructor fills both boxes before Restore puts back the remembered
// view, and connects their handlers afterwards. An accepted path and a cancel both save the view.
CFileSelectDialog::CFileSelectDialog(const QString &initialPath, const QString &filterList, QWidget *parent)
    : QDialog(parent), filter_list_(filterList), filter_text_(filterList)
{
    (void)initialPath;
    auto *layout = new QVBoxLayout(this);
    location_ = new CLocationComboBox(this);
    SetControlId(location_, IDC_LOCATION_BOX);
    filter_box_ = new QComboBox(this);
    SetControlId(filter_box_, IDC_FILTER_BOX);
    tree_ = new CFileListTreeCtrl(this);
    SetControlId(tree_, IDC_FILE_TREE);
    tree_->setExpandsOnDoubleClick(false);
    edit_ = new QLineEdit(this);
    SetControlId(edit_, IDC_FILE_PATH_EDIT);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(location_);
    layout->addWidget(filter_box_);
    layout->addWidget(tree_);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFileSelectDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFileSelectDialog::reject);

    edit_->setText(result_);
    location_->FillLocations();
    FillFilters();
    if (filter_list_.isEmpty())
        tree_->SetFilter(CurrentFilter());
    CFolderViewState::Of(CFolderViewState::FILE_SELECT).Restore(this);
    if (!filter_list_.isEmpty()) {
        QSignalBlocker quiet(filter_box_);
        // Restore may have left the box on a pattern of an earlier dialog. With "*.jpg;*.gif" the
        // box shows "*.jpg", but the tree gets the whole list, which stays in force until another
        // entry is chosen.
        filter_box_->setCurrentIndex(0);
        if (!filter_list_.contains(u';'))
            filter_box_->setEnabled(false);
        tree_->SetFilter(filter_list_);
    }
    // Taken after Restore, so that choosing the entry already shown does not reload the tree.
    last_location_ = location_->currentIndex();
    last_filter_ = filter_box_->currentIndex();
    location_->onLocationChanged = [this](int index) {
        if (index != last_location_) {
            Rebuild();
            last_location_ = index;
        }
    };
    connect(filter_box_, qOverload<int>(&QComboBox::activated), this, [this](int index) { OnFilterChosen(index); });
    connect(tree_, &QTreeWidget::itemActivated, this, [this] { OnItemChosen(); });
    tree_->setFocus();
    if (CDialogMenuBar::Create(this, CHOOSER_MENU_BAR))
        buttons->hide();
}

void CFileSelectDialog::FillFilters()
{
    QSignalBlocker quiet(filter_box_);
    filter_box_->clear();
    QStringList patterns;
    if (filter_list_.isEmpty())
        GetDefaultFileFilters(&patterns);
    else
        patterns = filter_list_.split(u';', Qt::SkipEmptyParts);
    filter_box_->addItems(patterns);
    filter_box_->setCurrentIndex(0);
}

// filter_text_ wins over the box; the box counts only while the default patterns are in use and
// nothing has been chosen. Restore can leave the box without a current entry, hence the "*.*"
// fallback.
QString CFileSelectDialog::CurrentFilter()
{
    QString filter = filter_text_;
    if (filter.isEmpty())
        filter = filter_box_->currentIndex() >= 0 ? filter_box_->currentText() : QStringLiteral("*.*");
    tree_->hideExtension = filter != u"*.*";
    return filter;
}

void CFileSelectDialog::Rebuild()
{
    QString filter = CurrentFilter();
    tree_->Reload(location_->GetLocationPath(), filter);
}

void CFileSelectDialog::OnFilterChosen(int index)
{
    if (index == last_filter_ || index < 0)
        return;
    // Must be set before Rebuild, because CurrentFilter prefers this text to the box.
    filter_text_ = filter_box_->itemText(index);
    Rebuild();
    last_filter_ = index;
}

void CFileSelectDialog::OnItemChosen()
{
    CDirTreeBase::Item item = tree_->SelectedItem();
    if (!item)
        return;
    QString path = tree_->GetItemFullPath(item);
    // A folder leaves the last chosen file in place.
    if (QFileInfo(path).isDir())
        return;
    result_ = path;
    edit_->setText(path);
}

void CFileSelectDialog::accept()
{
    // A typed path may hold folders, but no NUL and no "." or ".." as the
    // file's own name.
    QString text = edit_->text();
    QString name = GetFileNamePart(text);
    int message = text.contains(QChar(0)) ? STR_BAD_NAME_CHARS : (name == u"." || name == u"..") ? STR_DOT_NAME : 0;
    // A refused name keeps the dialog open, with neither view nor result stored. "/a/.." is
    // refused; "/a/../b.txt" passes, as only the last part is compared.
    if (message) {
        TreeMessageBox(this, message, STR_NAME_CAPTION, TREE_MB_OK | TREE_MB_ICONEXCLAMATION);
        return;
    }
    CFolderViewState::Of(CFolderViewState::FILE_SELECT).Save(this);
    result_ = text;
    QDialog::accept();
}

void CFileSelectDialog::reject()
{
    CFolderViewState::Of(CFolderViewState::FILE_SELECT).Save(this);
    QDialog::reject();
}

bool CFileSelectDialog::event(QEvent *event)
{
    return Kit_AcceptOrReject(this, event) || QDialog::event(event);
}

// Sets the path box too, since accept returns that box's text.
void CFileSelectDialog::SetResultPath(const QString &path)
{
    result_ = path;
    edit_->setText(path);
}
