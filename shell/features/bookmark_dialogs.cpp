// bookmark_dialogs.cpp: the add-bookmark page and the bookmark dialog.
#include "shell/features/bookmark_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QVBoxLayout>

#include <utility>

#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/document_ops.h"
#include "shell/app/style_presets.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/bookmark_tree.h"
#include "shell/features/dir_tree.h"
#include "shell/features/dir_walker.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/features/open_item_sheets_context.h"
#include "shell/features/page_capture.h"
#include "shell/features/visual_bookmarks.h"

namespace {

// Strips every closing slash but keeps a lone "/", since the root would otherwise become an empty
// path: "/a/b//" gives "/a/b", "/" stays "/". Callers add exactly one slash again before they
// append a file name.
QString without_trailing_slash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The style binding of a bookmark lives in this companion file. The path can come back empty, so a
// writer has to test it first.
QString info_path(const QString &bookmarkPath)
{
    return GetThumbnailCompanionPath(bookmarkPath, false, QStringLiteral("info"));
}

void write_failed(QWidget *parent)
{
    TreeMessageBox(parent, STR_BOOKMARK_WRITE_FAILED, STR_BOOKMARK_WRITE_FAILED_CAPTION, TREE_MB_ICONHAND);
}

// The overwrite question: true to replace.
bool ask_overwrite(QWidget *parent, int caption)
{
    // The second button is the default one, so a hasty Enter doesn't confirm the overwrite.
    // Whatever answer isn't TREE_IDCANCEL counts as consent.
    return TreeMessageBox(parent, STR_OVERWRITE_BOOKMARK, caption,
                          TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) != TREE_IDCANCEL;
}

void show_preview(QWidget *parent)
{
    CThumbnailDialog dialog(parent);
    dialog.exec();
}

// A field's label (resource string `text`), naming the field to the
// keyboard as its buddy.
QLabel *field_label(QWidget *parent, int text, QWidget *field)
{
    auto *label = new QLabel(Resources_String(text), parent);
    label->setBuddy(field);
    return label;
}

// The limit is set before the text, so it applies to the text passed in as well: QLineEdit cuts
// whatever is longer than BOOKMARK_NAME_LIMIT.
QLineEdit *make_edit(QWidget *parent, int id, const QString &text)
{
    auto *edit = new QLineEdit(parent);
    SetControlId(edit, id);
    edit->setMaxLength(BOOKMARK_NAME_LIMIT);
    edit->setText(text);
    return edit;
}

}  // namespace

// Clears the combo first, so it can be filled again. Preset i sits at entry i + 1 because of the
// "no style" entry; the item data holds the preset index itself, or -1 for no style. WriteStyle
// and StyleEntry rely on this shift by one.
void BookmarkDialogs_FillStyles(QComboBox *combo)
{
    combo->clear();
    combo->addItem(Resources_String(STR_NO_STYLE), -1);
    CStylePresetList list;
    list.Load();
    for (int i = 0; i < list.Count(); i++)
        combo->addItem(list.names[i], i);
}

bool BookmarkDialogs_WriteStyle(const QString &bookmarkPath, int selection)
{
    // Entry 0 and a combo without a current entry (-1) write nothing and count as success.
    if (selection < 1)
        return true;
    // The list is loaded afresh instead of taken from the combo, so the index has to be checked
    // against the present count below.
    CStylePresetList list;
    list.Load();
    // A preset removed since the combo was filled leaves the binding alone.
    if (selection - 1 >= list.Count())
        return true;
    const QString path = info_path(bookmarkPath);
    if (path.isEmpty())
        return false;
    // QSaveFile doesn't create missing folders, so the chain up to the info file has to exist
    // before the open.
    CreateDirectoryChain(path, GetThumbnailFolder());
    // QSaveFile works on a temporary file and replaces the target only on commit, so leaving early
    // keeps an existing binding as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Undoes the shift of the combo: entry 3 is names[2].
    return WriteStyleInfo(list.names[selection - 1], &file);
}

// The reverse of WriteStyle: reads the stored preset name and looks it up by name, so a binding
// survives a reordered list. A name found at index 2 gives entry 3; an unreadable file, an empty
// name or a preset that is gone gives 0.
int BookmarkDialogs_StyleEntry(const QString &bookmarkPath)
{
    QString name;
    if (!ReadStyleInfo(info_path(bookmarkPath), &name) || name.isEmpty())
        return 0;
    CStylePresetList list;
    list.Load();
    int index = list.FindByName(name);
    return index >= 0 ? index + 1 : 0;
}

bool BookmarkDialogs_PictureAvailable() { return PageCapture_Current()->Dc() != nullptr; }

// ---------------------------------------------------------------- dialog

CBookmarkEditDialog::CBookmarkEditDialog(const QString &folder, const QString &title, const QString &url,
                                         const QString &displayUrl, QWidget *parent)
    : QDialog(parent ? parent : Kit_MainWindow()), mode_(BOOKMARK_ADD_MODE), path_(folder), name_text_(title),
      url_text_(url), display_url_(displayUrl)
{
}

CBookmarkEditDialog::CBookmarkEditDialog(const QString &path, QWidget *parent)
    : QDialog(parent ? parent : Kit_MainWindow()), mode_(BOOKMARK_EDIT_MODE), path_(path)
{
    // The depth goes up before PageCapture_Current() is asked, so the calls below work on the
    // bookmark's own picture and not on the one of the depth beneath.
    PageCapture_RaiseDepth();
    raised_ = true;
    CMemoryBitmap *capture = PageCapture_Current();
    capture->Release();
    const QString picture = GetThumbnailCompanionPath(path, false, QStringLiteral("vbt"));
    // A missing picture is no error. After a failed load the capture is released again, because
    // BookmarkDialogs_PictureAvailable judges by this same object.
    if (!picture.isEmpty() && QFileInfo(picture).isFile() && !capture->LoadImageFile(picture))
        capture->Release();
}

CBookmarkEditDialog::~CBookmarkEditDialog()
{
    // Release must come before LowerDepth: once the depth is down, PageCapture_Current() would be
    // the picture of the depth below. Add mode never raised it and leaves the captures alone.
    if (raised_) {
        PageCapture_Current()->Release();
        PageCapture_LowerDepth();
    }
}

// Only makes and connects the controls; Start puts the values in afterwards. The child widgets
// belong to the dialog, which deletes them.
void CBookmarkEditDialog::Build()
{
    setWindowTitle(Resources_String(STR_BOOKMARK_DIALOG_CAPTION));
    auto *layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    SetControlId(heading_, IDC_BOOKMARK_HEADING);
    name_ = make_edit(this, IDC_BOOKMARK_NAME, QString());
    url_edit_ = make_edit(this, IDC_BOOKMARK_URL, QString());
    // Raised while the edit is still empty, so the address Start sets later isn't cut at the name
    // limit.
    url_edit_->setMaxLength(BOOKMARK_URL_LIMIT);
    folder_edit_ = new QLineEdit(this);
    SetControlId(folder_edit_, IDC_BOOKMARK_FOLDER);
    browse_ = new QPushButton(Resources_String(STR_CHOOSE_FOLDER), this);
    SetControlId(browse_, IDC_BOOKMARK_BROWSE);
    style_ = new QComboBox(this);
    SetControlId(style_, IDC_BOOKMARK_STYLE);
    picture_ = new QCheckBox(Resources_String(STR_SAVE_PICTURE), this);
    SetControlId(picture_, IDC_BOOKMARK_PICTURE);
    preview_ = new QPushButton(Resources_String(STR_SHOW_PICTURE), this);
    SetControlId(preview_, IDC_BOOKMARK_PREVIEW);
    layout->addWidget(heading_);
    // Each field under its label.
    for (auto [text, field] : {std::pair<int, QWidget *>{STR_NAME_FIELD, name_}, {STR_ADDRESS_FIELD, url_edit_},
                               {STR_FOLDER_FIELD, folder_edit_}, {STR_STYLE_FIELD, style_}}) {
        layout->addWidget(field_label(this, text, field));
        layout->addWidget(field);
        if (field == folder_edit_)
            layout->addWidget(browse_);
    }
    layout->addWidget(picture_);
    layout->addWidget(preview_);
    name_->installEventFilter(this);
    url_edit_->installEventFilter(this);
    connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
    // Preview follows the check box on each toggle, including the one that setChecked causes in
    // Start.
    connect(picture_, &QCheckBox::toggled, this, [this](bool on) { preview_->setEnabled(on); });
    connect(preview_, &QPushButton::clicked, this, [this] { show_preview(this); });
}

bool CBookmarkEditDialog::Start()
{
    // The dialog is built once. A caller can run Start, change the controls and then call DoModal,
    // which goes through Start again without refilling them.
    if (started_)
        return true;
    started_ = true;
    OpenItem_ShowInputPanel(false);
    Build();
    if (mode_ == BOOKMARK_EDIT_MODE) {
        heading_->setText(Resources_String(STR_EDIT_BOOKMARK_HEADING));
        if (!ReadInternetShortcut(path_, &url_text_)) {
            TreeMessageBox(this, STR_BOOKMARK_UNREADABLE, STR_BOOKMARK_UNREADABLE_CAPTION, TREE_MB_ICONHAND);
            // Replaces the initial KIT_IDCANCEL, so DoModal can tell an unreadable bookmark from a
            // cancelled dialog.
            result_ = BOOKMARK_UNREADABLE;
            return false;
        }
        // Edit mode takes the name from the file, not from the constructor. accept reads
        // name_text_ as the old name to rebuild the path of the existing shortcut.
        name_text_ = GetFileTitle(path_);
        // Without a site there is nothing to decode the host name with, so the address is shown as
        // stored.
        display_url_ = OpenItem_Site() ? OpenItem_Site()->DecodeIdnUrl(url_text_) : url_text_;
    } else {
        heading_->setText(Resources_String(STR_ADD_BOOKMARK_HEADING));
        url_edit_->setEnabled(false);
    }
    name_->setText(name_text_);
    // path_ is a folder in add mode and a shortcut file in edit mode; the test serves both. "/a/b"
    // stays, "/a/b/News.url" becomes "/a/b".
    folder_ = without_trailing_slash(QFileInfo(path_).isDir() ? path_ : GetFolderPart(path_));
    folder_edit_->setText(folder_);
    // With the cursor at the end, a path too long for the edit shows its last folders.
    folder_edit_->setCursorPosition(folder_.size());
    url_edit_->setText(display_url_);
    BookmarkDialogs_FillStyles(style_);
    style_->setCurrentIndex(BookmarkDialogs_StyleEntry(mode_ == BOOKMARK_EDIT_MODE ? path_ : QString()));
    menu_bar_ = CDialogMenuBar::Create(this, BOOKMARK_MENU_BAR);
    picture_->setChecked(OpenItem_PrefSaveThumbnail());
    const bool picture = BookmarkDialogs_PictureAvailable();
    picture_->setEnabled(picture);
    // Has to come after setChecked: its toggle may already have enabled the preview although no
    // picture was taken.
    preview_->setEnabled(picture && picture_->isChecked());
    if (!picture)
        preview_->setEnabled(false);
    return true;
}

int CBookmarkEditDialog::DoModal()
{
    if (!Start())
        return result_;
    // accept or reject may have run between Start and DoModal. Running exec then would show a
    // dialog that is already finished.
    if (ended_)
        return result_;
    exec();
    return result_;
}

// Both accept and reject end here. The detailed outcome goes to result_, which DoModal returns,
// while QDialog itself only learns accepted or rejected. The menu bar is deleted here and its
// pointer cleared, so a second call does no harm.
void CBookmarkEditDialog::End(int result)
{
    result_ = result;
    ended_ = true;
    delete menu_bar_;
    menu_bar_ = nullptr;
    OpenItem_ShowInputPanel(false);
    done(result == KIT_IDCANCEL ? QDialog::Rejected : QDialog::Accepted);
}

// QDialog also sends Escape and the closing of the window through reject, so these get the same
// cleanup as Cancel.
void CBookmarkEditDialog::reject() { End(KIT_IDCANCEL); }

// Each early return leaves the dialog open with the user's input, so a bad name, a refused
// overwrite or a failed edit can be tried again. End is reached only at the bottom.
void CBookmarkEditDialog::accept()
{
    const QString oldName = name_text_;
    QString name;
    if (!OpenItem_NameCheck(this, name_->text(), STR_BOOKMARK_DIALOG_CAPTION, &name))
        return;
    const QString url = url_edit_->text();
    // Exactly one slash ends the folder, whether the user typed "/a/b" or "/a/b/", so the name can
    // be appended directly.
    const QString folder = without_trailing_slash(folder_edit_ ? folder_edit_->text() : folder_) + u'/';
    const int style = style_->currentIndex();
    int result = 1;
    QString newPath = folder + name + QStringLiteral(".url");
    if (mode_ == BOOKMARK_EDIT_MODE) {
        const QString oldPath = GetFolderPart(path_) + oldName + QStringLiteral(".url");
        // Compared without case, so that renaming "News" to "news" isn't taken for a clash with
        // another bookmark where the file system finds the same file under both names.
        const bool elsewhere = QFileInfo::exists(newPath) && newPath.compare(oldPath, Qt::CaseInsensitive) != 0;
        if (elsewhere) {
            if (!ask_overwrite(this, STR_BOOKMARK_DIALOG_CAPTION))
                return;
            result = BOOKMARK_REPLACED;
        }
        // The shortcut is rewritten in place (a whole new file renamed over
        // the old one), so a failed write leaves the bookmark as it was.
        if (!WriteInternetShortcut(oldPath, url, false)) {
            write_failed(this);
            return;
        }
        // Written under the old path on purpose: the move below takes the companion files along to
        // the new name.
        BookmarkDialogs_WriteStyle(oldPath, style);
        // This comparison does respect case, so a rename that changes only the case still moves
        // the file.
        if (newPath != oldPath) {
            // The bookmark to be replaced is deleted only after the shortcut was rewritten, so a
            // failed write above costs neither of the two.
            if (elsewhere)
                DeletePath(newPath, false);
            // The move carries the picture and the style binding along.
            if (!MoveBookmarkFile(oldPath, newPath)) {
                write_failed(this);
                return;
            }
        }
    } else {
        if (QFileInfo::exists(newPath)) {
            if (!ask_overwrite(this, STR_BOOKMARK_DIALOG_CAPTION))
                return;
            DeletePath(newPath, false);
        }
        // The box can be checked yet disabled, when the preference is on but no picture was taken;
        // then no picture is asked for.
        const bool thumbnail = picture_->isChecked() && picture_->isEnabled();
        // The preference follows the check mark alone, so adding a page without a picture doesn't
        // switch it off.
        OpenItem_SetPrefSaveThumbnail(picture_->isChecked());
        if (!WriteInternetShortcut(newPath, url, thumbnail))
            write_failed(this);
        BookmarkDialogs_WriteStyle(newPath, style);
    }
    // For "/a/News.url" this gives "/a/News".
    result_path_ = QFileInfo(newPath).isDir() ? newPath : GetFolderPart(newPath) + name;
    End(result);
}

void CBookmarkEditDialog::Browse()
{
    const QString text = folder_edit_->text();
    const QString start = QFileInfo(text).isDir() ? folder_ : text;
    CFolderSelectDialog chooser(start, GetFavoritesFolder(), mode_ == BOOKMARK_EDIT_MODE, this);
    // Cancelling the chooser leaves the folder edit untouched.
    if (chooser.exec() != QDialog::Accepted)
        return;
    const QString folder = GetFolderPart(chooser.ResultPath());
    folder_edit_->setText(folder);
    folder_edit_->setCursorPosition(folder.size());
}

bool CBookmarkEditDialog::event(QEvent *event)
{
    // The kit sees each event first; QDialog gets only those it didn't take.
    return Kit_AcceptOrReject(this, event) || QDialog::event(event);
}

bool CBookmarkEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event still goes on to the edit through the base class.
    OpenItem_FollowFocus(event);
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- page

CBookmarkAdd::CBookmarkAdd() : MDialog(DLG_BOOKMARK_ADD)
{
    // When the page info can't be had, all three texts are cleared, so no half-filled set reaches
    // the edits.
    if (CDocumentSite *site = OpenItem_Site())
        if (!GetCurrentPageInfo(site, &title_, &url_, &display_url_))
            title_.clear(), url_.clear(), display_url_.clear();
    // The fallback for Save when no tree item is selected.
    folder_ = GetFavoritesFolder();
}

// One string shared by all instances of the page, returned by reference so that SaveMemory can
// write to it. It lasts until the program ends.
QString &CBookmarkAdd::RememberedFolder()
{
    static QString folder;
    return folder;
}

// Only sets members. OnInitDialog copies them to the edits, so a call after that doesn't change
// what is shown.
void CBookmarkAdd::SetPage(const QString &title, const QString &url, const QString &displayUrl)
{
    title_ = title;
    url_ = url;
    display_url_ = displayUrl;
}

bool CBookmarkAdd::OnInitDialog()
{
    tree_ = new CDirTreeCtrl(this);
    SetControlId(tree_, IDC_BOOKMARK_TREE);
    tree_->setExpandsOnDoubleClick(false);
    tree_->SetFilter(QString());
    tree_->SetRoot(GetFavoritesFolder());
    QString &memory = RememberedFolder();
    // On the first use in a run nothing is remembered yet, so the tree opens at the favorites
    // folder.
    if (memory.isEmpty())
        memory = GetFavoritesFolder();
    tree_->SelectPath(memory);
    name_ = make_edit(this, IDC_BOOKMARK_NAME, title_);
    url_edit_ = make_edit(this, IDC_BOOKMARK_URL, display_url_);
    url_edit_->setMaxLength(BOOKMARK_URL_LIMIT);
    url_edit_->setEnabled(false);
    name_label_ = field_label(this, STR_NAME_FIELD, name_);
    url_label_ = field_label(this, STR_ADDRESS_FIELD, url_edit_);
    name_->installEventFilter(this);
    style_ = new QComboBox(this);
    SetControlId(style_, IDC_BOOKMARK_STYLE);
    BookmarkDialogs_FillStyles(style_);
    style_->setCurrentIndex(0);
    style_label_ = field_label(this, STR_STYLE_FIELD, style_);
    SetControlId(style_label_, IDC_BOOKMARK_STYLE_LABEL);
    picture_ = new QCheckBox(this);
    SetControlId(picture_, IDC_BOOKMARK_PICTURE);
    picture_label_ = field_label(this, STR_SAVE_PICTURE, picture_);
    SetControlId(picture_label_, IDC_BOOKMARK_PICTURE_LABEL);
    preview_ = new QPushButton(Resources_String(STR_SHOW_PICTURE), this);
    SetControlId(preview_, IDC_BOOKMARK_PREVIEW);
    connect(picture_, &QCheckBox::toggled, this, [this](bool on) { preview_->setEnabled(on); });
    connect(preview_, &QPushButton::clicked, this, [this] { show_preview(this); });
    picture_->setChecked(OpenItem_PrefSaveThumbnail());
    const bool picture = BookmarkDialogs_PictureAvailable();
    picture_->setEnabled(picture);
    // Set last, because setChecked above may have enabled the preview through the toggled handler
    // even without a picture.
    preview_->setEnabled(picture && picture_->isChecked());
    // The sheet gives the page the focus: the tree takes it.
    setFocusProxy(tree_);
    tree_->setFocus();
    small_screen_ = IsSmallScreen(Kit_Screen());
    // Resizes that came before the tree existed were ignored by Layout, so the first placing is
    // done here.
    Layout();
    return true;
}

bool CBookmarkAdd::IsActivePage() { return OpenItem_IsActivePage(this); }

bool CBookmarkAdd::Save()
{
    // The controls are null until the page is created, and another page of the sheet may be the
    // one to save. PageCreated is tested first for that reason.
    if (!PageCreated() || !IsActivePage())
        return false;
    title_ = name_->text();
    url_ = url_edit_->text();
    if (CDirTreeBase::Item item = tree_->SelectedItem())
        folder_ = tree_->GetItemFullPath(item);
    QString name;
    if (!OpenItem_NameCheck(this, title_, STR_ADD_BOOKMARK_CAPTION, &name))
        return false;
    // Built from the name that the check handed back, not from the raw text in title_.
    const QString path = without_trailing_slash(folder_) + u'/' + name + QStringLiteral(".url");
    if (QFileInfo::exists(path)) {
        if (!ask_overwrite(this, STR_ADD_BOOKMARK_CAPTION))
            return false;
        DeletePath(path, false);
    }
    OpenItem_SetPrefSaveThumbnail(picture_->isChecked());
    // As in the dialog, a checked but disabled box asks for no picture.
    if (!WriteInternetShortcut(path, url_, picture_->isChecked() && picture_->isEnabled()))
        write_failed(this);
    if (!BookmarkDialogs_WriteStyle(path, style_->currentIndex())) {
        write_failed(this);
        return false;
    }
    g_bBookmarksChanged = 1;
    return true;
}

// Runs for OK and for Cancel, so a folder merely browsed to is remembered too. Without a tree or a
// selection the earlier folder stays.
void CBookmarkAdd::SaveMemory()
{
    if (tree_)
        if (CDirTreeBase::Item item = tree_->SelectedItem())
            RememberedFolder() = tree_->GetItemFullPath(item);
}

void CBookmarkAdd::PostOkToParent()
{
    // Taken before the base class passes the OK on, while the tree still has its selection.
    SaveMemory();
    MDialog::PostOkToParent();
}

void CBookmarkAdd::PostCancelToParent()
{
    SaveMemory();
    MDialog::PostCancelToParent();
}

bool CBookmarkAdd::OnPageCommand(int command)
{
    switch (command) {
    // Goes the way of the sheet's OK instead of calling Save directly, so the menu command and the
    // OK button share one path.
    case ID_ADD_SAVE: PostOkToParent(); return true;
    case ID_ADD_NEW_FOLDER:
        if (tree_)
            tree_->NewFolder();
        return true;
    default: return false;
    }
}

void CBookmarkAdd::OnPageMenuPopup(QMenu *menu)
{
    // The command id is kept in each action's data. New folder needs a selected item, so it is
    // disabled without a tree or a selection.
    for (QAction *action : menu->actions())
        if (action->data().toInt() == ID_ADD_NEW_FOLDER)
            action->setEnabled(tree_ && tree_->SelectedItem());
}

std::vector<KitMenuRow> CBookmarkAdd::MenuTable()
{
    return {{0, ID_ADD_NEW_FOLDER, STR_NEW_FOLDER_LABEL, 0},
            {0, ID_ADD_SAVE, STR_SAVE_LABEL, 0},
            {0, 0, 0, KIT_MENU_SEPARATOR}};
}

bool CBookmarkAdd::eventFilter(QObject *watched, QEvent *event)
{
    // Only the name edit is followed; the address edit is disabled on this page and takes no
    // focus.
    if (watched == name_)
        OpenItem_FollowFocus(event);
    return MDialog::eventFilter(watched, event);
}

void CBookmarkAdd::resizeEvent(QResizeEvent *event)
{
    MDialog::resizeEvent(event);
    Layout();
}

// Name and address at the top, each after its label, the folder tree
// filling the middle, then the style row, the picture row and the preview
// button at the bottom.
void CBookmarkAdd::Layout()
{
    // tree_ is null until OnInitDialog has run, and a resize may come before that.
    if (!tree_)
        return;
    const int m = small_screen_ ? 5 : 10;
    // Clamped so that a page narrower than its two margins gives no negative width.
    const int w = std::max(0, width() - 2 * m);
    const int row = name_->sizeHint().height();
    name_label_->setGeometry(m, m, w / 3, row);
    // The edit takes w - w / 3 and not 2 * w / 3, so the rounding remainder isn't lost: w = 301
    // gives 100 for the label and 201 for the edit.
    name_->setGeometry(m + w / 3, m, w - w / 3, row);
    url_label_->setGeometry(m, 2 * m + row, w / 3, row);
    url_edit_->setGeometry(m + w / 3, 2 * m + row, w - w / 3, row);
    const int comboHeight = style_->sizeHint().height();
    const int checkHeight = picture_->sizeHint().height();
    // The lower rows are stacked upwards: bottom is the lower edge of the next row and moves up by
    // row height plus margin. With height 400, m = 10, row 24, check 20 and combo 26, the preview
    // starts at 366, the picture row at 336 and the style row at 300, which leaves bottom at 290.
    int bottom = height() - m;
    preview_->setGeometry(m, bottom - row, w, row);
    bottom -= row + m;
    picture_->setGeometry(m, bottom - checkHeight, checkHeight + 2, checkHeight);
    picture_label_->setGeometry(2 * m + checkHeight, bottom - checkHeight, std::max(0, w - checkHeight - m), checkHeight);
    bottom -= checkHeight + m;
    style_label_->setGeometry(m, bottom - comboHeight, w / 3, comboHeight);
    style_->setGeometry(m + w / 3, bottom - comboHeight, w - w / 3, comboHeight);
    bottom -= comboHeight + m;
    // The tree gets what is left between the two groups. With the numbers above top is 30 + 48 =
    // 78 and the tree is 212 high; on a very short page the height is held at 0.
    const int top = 3 * m + 2 * row;
    tree_->setGeometry(m, top, w, std::max(0, bottom - top));
}
