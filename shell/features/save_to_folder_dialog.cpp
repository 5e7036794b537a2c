// save_to_folder_dialog.cpp: the save-to-folder dialog and its sources.
#include "shell/features/save_to_folder_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/app/document_ops.h"
#include "shell/features/file_utils.h"
#include "shell/host/input_panel.h"

// Lets the person store a page or a held resource in a chosen folder. A SaveToFolderSource
// supplies a URL, some leading bytes and the write itself; the bytes are matched against picture
// signatures, and ProposeSaveName combines the result with the URL to give a name and an
// extension. The dialog shows the extension beside the name box, where it cannot be edited, and
// accept joins folder, name and extension and calls the source's Write. SaveToFolderDialog chooses
// between the two sources and runs the dialog modally.
QString ImageTypeOfBytes(const QByteArray &bytes)
{
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("gif");
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\x8AMNG\r\n\x1A\n"))
        return QStringLiteral("mng");
    // Two letters are the weakest signature here, so ordinary text starting with "BM" is also
    // taken for a bitmap. Input shorter than a signature does not match it.
    if (bytes.startsWith("BM"))
        return QStringLiteral("bmp");
    return QString();
}

namespace {

bool SafeExtension(const QString &ext)
{
    if (ext.isEmpty() || ext.size() > SAVE_EXTENSION_LIMIT)
        return false;
    // Compared with explicit ASCII ranges, since the Unicode letter tests would also let through
    // letters of other scripts.
    for (QChar c : ext)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    return true;
}

}  // namespace

void ProposeSaveName(const QString &url, const QString &imageType, QString *name, QString *extension)
{
    name->clear();
    extension->clear();
    // The last segment of the encoded path, decoded afterwards: an encoded
    // "/" stays inside the segment (and then fails the extension check).
    QString path = QUrl(url).path(QUrl::FullyEncoded);
    QString segment = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toUtf8());
    // The last dot divides the name: "a.tar.gz" gives "a.tar" and "gz". Without a dot the whole
    // segment is the name, and a path ending in "/" gives an empty name.
    int dot = (int)segment.lastIndexOf(u'.');
    QString ext = dot >= 0 ? segment.mid(dot + 1) : QString();
    *name = dot >= 0 ? segment.left(dot) : segment;
    // A refused extension is dropped, but the name has already been cut at the dot.
    if (SafeExtension(ext))
        *extension = u'.' + ext;
    if (imageType.isEmpty())
        return;
    // The picture's real type wins over the URL: "photo.php" with JPEG bytes is offered as "photo"
    // and ".jpg". Case is ignored in the comparison, so ".PNG" on a PNG picture stays as it is
    // written. JPEG needs its own branch because several extensions are in use for it.
    QString lower = ext.toLower();
    if (imageType == u"jpeg") {
        if (lower != u"jpg" && lower != u"jpeg" && lower != u"jpe")
            *extension = QStringLiteral(".jpg");
    } else if (lower != imageType) {
        *extension = u'.' + imageType;
    }
}

// ---------------------------------------------------------------------------
// CSaveToFolderDialog

CSaveToFolderDialog::CSaveToFolderDialog(SaveToFolderSource *source, QWidget *parent)
    : QDialog(parent), source_(source)
{
    setObjectName(QStringLiteral("dlg_%1").arg(DLG_SAVE_TO_FOLDER));
    setWindowTitle(Resources_String(STR_SAVE_CAPTION));
    auto *layout = new QVBoxLayout(this);
    location_ = new CLocationComboBox(this);
    SetControlId(location_, IDC_LOCATION_BOX);
    tree_ = new CDirTreeCtrl(this);
    SetControlId(tree_, IDC_SAVE_TREE);
    auto *name_row = new QHBoxLayout;
    edit_ = new QLineEdit(this);
    SetControlId(edit_, IDC_NAME_EDIT);
    edit_->setMaxLength(NAME_ENTRY_TEXT_LIMIT);
    extension_label_ = new QLabel(this);
    SetControlId(extension_label_, IDC_SAVE_EXTENSION);
    name_row->addWidget(edit_);
    name_row->addWidget(extension_label_);
    auto *new_folder = new QPushButton(Resources_String(STR_NEW_FOLDER_NAME), this);
    SetControlId(new_folder, IDC_NEW_FOLDER);
    // Return confirms the dialog (keyPressEvent), never the new-folder prompt.
    new_folder->setAutoDefault(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(location_);
    layout->addWidget(tree_);
    layout->addLayout(name_row);
    layout->addWidget(new_folder);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSaveToFolderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSaveToFolderDialog::reject);
    connect(new_folder, &QPushButton::clicked, this, [this] { tree_->NewFolder(); });
    edit_->installEventFilter(this);
    tree_->installEventFilter(this);

    QString name;
    // Without a source the name and the extension stay empty, and accept later ends in the
    // write-failed message.
    if (source_)
        ProposeSaveName(source_->Url(), ImageTypeOfBytes(source_->ImageBytes()), &name, &extension_);

    StartLocationFolders(location_, tree_);
    CFolderViewState::Of(CFolderViewState::SAVE_TO_FOLDER).Restore(this);
    FollowLocationChoice(location_, tree_);
    edit_->setText(name);
    extension_label_->setText(extension_);
    // The focus starts in the tree, so the input panel is not called up until the person moves to
    // the name box.
    tree_->setFocus();
    if (CDialogMenuBar::Create(this, CHOOSER_MENU_BAR))
        buttons->hide();
}

CSaveToFolderDialog::~CSaveToFolderDialog() { ShowInputPanel(0); }

void CSaveToFolderDialog::ViewRebuild() { ShowLocationFolders(location_, tree_); }

void CSaveToFolderDialog::accept()
{
    // The trimmed text is both checked and used, so blanks around the name do not end up in the
    // file name.
    QString name = TrimBlanks(edit_->text());
    if (int message = CheckEntryName(name)) {
        TreeMessageBox(this, message, STR_SAVE_CAPTION, TREE_MB_OK | TREE_MB_ICONEXCLAMATION);
        return;
    }
    CDirTreeBase::Item folder = tree_->SelectedItem();
    QString base = folder ? tree_->GetItemFullPath(folder) : QString();
    QString target = (base.endsWith(u'/') ? base : base + u'/') + name + extension_;
    // exists() follows links and is false for a link whose target is gone; the second test makes
    // such a link count as an existing entry too.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (TreeMessageBox(this, STR_SAVE_EXISTS, STR_SAVE_CAPTION,
                           TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) != TREE_IDOK)
            return;
        // The old file is replaced by the write itself (a new file renamed
        // over it), so a failed write leaves it as it was.
    }
    // On failure the dialog stays open with its folder and name, so another place can be tried.
    if (!source_ || !source_->Write(target)) {
        TreeMessageBox(this, STR_WRITE_FAILED, STR_WRITE_FAILED_CAPTION, TREE_MB_OK | TREE_MB_ICONHAND);
        return;
    }
    // Set only after a successful write, so it does not name a file that was not stored.
    saved_ = target;
    CFolderViewState::Of(CFolderViewState::SAVE_TO_FOLDER).Save(this);
    QDialog::accept();
}

void CSaveToFolderDialog::reject()
{
    // The view is kept on cancelling too, as it is after a successful save.
    CFolderViewState::Of(CFolderViewState::SAVE_TO_FOLDER).Save(this);
    QDialog::reject();
}

bool CSaveToFolderDialog::event(QEvent *event)
{
    // The kit's helper sees the event first; QDialog handles it only when the helper answers
    // false.
    return Kit_AcceptOrReject(this, event) || QDialog::event(event);
}

// Return or Enter confirms wherever the focus is (the buttons give way to
// the menu bar); the tree and the name box pass it on (eventFilter).
void CSaveToFolderDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CSaveToFolderDialog::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == edit_ || watched == tree_) && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            // Swallows the key, so one press does not run accept here and again in keyPressEvent.
            return true;
        }
    }
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        ShowInputPanel(event->type() == QEvent::FocusIn ? 1 : 0);
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Sources and the features' command

namespace {

// The first bytes of a load whose type is a picture, for the name's
// extension; empty for any other load.
QByteArray picture_head(LoadHandle *load, int64_t size)
{
    HeapHandle data = load ? LoadHandle_GetData(load) : nullptr;
    if (!data)
        return QByteArray();
    // Takes the smallest of the caller's size, the bytes received so far and 16, so a load still
    // in progress is not read past its end: a size of 5000 with 9 bytes received gives 9. The
    // longest signature tested is 8 bytes, so 16 are enough.
    size = std::min<int64_t>({size, (int64_t)LoadHandle_GetReceivedLength(load), 16});
    if (size <= 0)
        return QByteArray();
    const char *bytes = (const char *)Heap_Lock(data);
    // This constructor copies the bytes, so head does not depend on the block after it is
    // unlocked.
    QByteArray head(bytes, (qsizetype)size);
    Heap_Unlock(data);
    return head;
}

}  // namespace

QString ActiveDocumentSource::Url()
{
    // The call fills three texts at once; the title and the display form are not used.
    QString title, url, display;
    return site_ && GetCurrentPageInfo(site_, &title, &url, &display) ? url : QString();
}

QByteArray ActiveDocumentSource::ImageBytes()
{
    LoadHandle *load = site_ ? ActiveDocumentLoad(site_) : nullptr;
    if (!load)
        return QByteArray();
    // The declared type only decides whether to look at the bytes; the extension comes from the
    // bytes themselves. A page declared as GIF that holds PNG data is offered as ".png", and a
    // page of another type keeps the extension from its URL.
    switch (LoadHandle_GetContentType(load)) {
    case MEDIA_GIF:
    case MEDIA_JPEG:
    case MEDIA_PNG:
    case MEDIA_BMP:
    case MEDIA_MNG:
        return picture_head(load, LoadHandle_GetReceivedLength(load));
    default:
        return QByteArray();
    }
}

bool ActiveDocumentSource::Write(const QString &path) { return site_ && SavePageSource(site_, path); }

QString HeldResourceSource::Url() { return site_ ? site_->held.url : QString(); }

QByteArray HeldResourceSource::ImageBytes()
{
    // No declared type is asked for here. Data without a known signature yields an empty picture
    // type, and the URL's extension is kept.
    return site_ ? picture_head(site_->held.load, site_->held.size) : QByteArray();
}

bool HeldResourceSource::Write(const QString &path) { return site_ && SaveResourceToFile(site_, path); }

void CSaveToFolderFeatures::SaveToFolderDialog(const QString &image_url)
{
    (void)image_url;
    ShowInputPanel(0);
    if (site_)
        site_->ResetAddressBox();
    // Both sources are made before the dialog and on the same stack frame, so they outlive the
    // pointer it keeps. They accept a null site_: the URL and bytes are then empty and Write
    // answers false.
    HeldResourceSource image(site_);
    ActiveDocumentSource page(site_);
    // A held resource takes precedence over the page. The cast gives both branches one type, which
    // the conditional operator needs for two unrelated derived classes.
    CSaveToFolderDialog dialog(site_ && site_->held.load ? (SaveToFolderSource *)&image : &page);
    dialog.exec();
}
