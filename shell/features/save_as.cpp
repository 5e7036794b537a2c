// save_as.cpp: the save-as dialog of downloads.
#include "shell/features/save_as.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <utility>

#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/features/dir_walker.h"
#include "shell/features/file_utils.h"
#include "shell/host/input_panel.h"

namespace {

// Asks where a download goes and hands back a target path and, when an old file was in the way,
// the path it was moved to. The dialog fills its controls, restores the view remembered in View(),
// and on confirmation runs its checks in order: name, folder, free space, existing entry. Moving
// the old file aside is the last step that can fail, and the caller's two strings are set after
// it, so a refusal leaves them empty and the dialog open. The free functions carry the rules that
// need no window: size text, name check, free space and set-aside.
FreeSpaceFn &FreeSpaceHook()
{
    static FreeSpaceFn fn;
    return fn;
}

// The remembered view: one for the program run, not stored.
struct SaveAsView {
    QString folder, root;
};
SaveAsView &View()
{
    static SaveAsView view;
    return view;
}

bool EntryExists(const QByteArray &path)
{
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // existing.
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

}  // namespace

void SetSaveAsFreeSpace(FreeSpaceFn fn) { FreeSpaceHook() = std::move(fn); }

int64_t SaveAs_FreeSpace(const QString &path)
{
    if (FreeSpaceHook())
        return FreeSpaceHook()(path);
    struct statvfs st;
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // f_bavail is what an unprivileged process may use, counted in units of f_frsize. Both are
    // widened before multiplying, so the product is not cut to 32 bits.
    return (int64_t)st.f_bavail * (int64_t)st.f_frsize;
}

QString SaveAs_SizeText(int64_t bytes)
{
    const int64_t kKilo = 1024, kMega = kKilo * kKilo, kGiga = kMega * kKilo;
    if (bytes <= 0)
        return Resources_String(STR_SIZE_UNKNOWN);
    if (bytes == 1)
        return QStringLiteral("1 byte");
    QString exact = QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < kKilo)
        return exact;
    // Kilobytes are rounded to the nearest whole number: 1536 bytes give (1536 + 512) / 1024 = 2,
    // shown as "2 KB (1536 bytes)". Megabytes and gigabytes keep one decimal, so 1572864 bytes
    // show as "1.5 MB (1572864 bytes)".
    if (bytes < kMega)
        return QStringLiteral("%1 KB (%2)").arg((bytes + kKilo / 2) / kKilo).arg(exact);
    if (bytes < kGiga)
        return QStringLiteral("%1 MB (%2)").arg((double)bytes / (double)kMega, 0, 'f', 1).arg(exact);
    return QStringLiteral("%1 GB (%2)").arg((double)bytes / (double)kGiga, 0, 'f', 1).arg(exact);
}

int SaveAs_CheckName(const QString &typed)
{
    // Trimmed for the check only. A name of blanks alone becomes empty and " .. " becomes "..", so
    // both are refused, while the caller goes on using the text as typed.
    QString name = TrimBlanks(typed);
    if (name.isEmpty() || name == u"." || name == u"..")
        return STR_SAVE_AS_EMPTY_NAME;
    for (QChar c : name)
        if (c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'<' || c == u'>' ||
            c == u'|' || c == u'"' || c == QChar(0))
            return STR_SAVE_AS_BAD_CHARS;
    return 0;
}

QString SaveAs_SetAside(const QString &target)
{
    QFileInfo info(target);
    QString folder = info.path();
    // The backup stays in the target's own folder, so the move is a plain rename within one
    // directory: "/tmp/a.txt" becomes "/tmp/_a.txt".
    QString plain = folder + QStringLiteral("/_") + info.fileName();
    QByteArray from = QFile::encodeName(target);
    QByteArray to = QFile::encodeName(plain);
    // "_" + name only when nothing has that name: a rename that never
    // replaces, so a file that appears meanwhile is not lost either.
    if (!EntryExists(to)) {
        if (RenameEntry(target, plain, false))
            return plain;
        // Tells the two reasons for a failed rename apart. If the name is still free, the rename
        // itself is impossible and the caller gets an empty path; if an entry has appeared
        // meanwhile, the unique name below is tried.
        if (!EntryExists(to))
            return QString();
    }
    // mkstemp needs the six X at the very end and writes the chosen characters over them in this
    // buffer, so templ holds the real name afterwards.
    QByteArray templ = to + ".XXXXXX";
    int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return QString();
    ::close(fd);
    // The empty file mkstemp made is ours: the rename replaces it.
    if (::rename(from.constData(), templ.constData()) != 0) {
        ::unlink(templ.constData());
        return QString();
    }
    return QFile::decodeName(templ);
}

// ---------------------------------------------------------------------------
// CSaveAsDialog

CSaveAsDialog::CSaveAsDialog(const QString &suggestedName, QString *targetPath, QString *backupPath,
                             const QString &mediaType, int64_t expectedSize, QWidget *parent)
    : QDialog(parent), target_(targetPath), backup_(backupPath), expected_(expectedSize)
{
    // Cleared before anything else, so a cancelled dialog leaves both strings empty. The pointers
    // are kept and written in accept, so the strings must outlive the dialog.
    target_->clear();
    backup_->clear();
    setObjectName(QStringLiteral("dlg_%1").arg(DLG_SAVE_AS));
    setWindowTitle(Resources_String(STR_SAVE_AS_CAPTION));
    ShowInputPanel(0);
    auto *layout = new QVBoxLayout(this);
    location_ = new CLocationComboBox(this);
    SetControlId(location_, IDC_LOCATION_BOX);
    tree_ = new CDirTreeCtrl(this);
    SetControlId(tree_, IDC_SAVE_AS_TREE);
    name_ = new QLineEdit(this);
    SetControlId(name_, IDC_SAVE_AS_NAME);
    name_->setMaxLength(SAVE_AS_NAME_LIMIT);
    auto *size = new QLabel(this);
    SetControlId(size, IDC_SAVE_AS_SIZE);
    auto *type = new QLabel(this);
    SetControlId(type, IDC_SAVE_AS_TYPE);
    auto *new_folder = new QPushButton(Resources_String(STR_NEW_FOLDER_NAME), this);
    SetControlId(new_folder, IDC_NEW_FOLDER);
    // Return confirms the dialog (keyPressEvent), never the new-folder prompt.
    new_folder->setAutoDefault(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(location_);
    layout->addWidget(tree_);
    layout->addWidget(name_);
    // The size and the type, each after the word that says what it is.
    for (auto [word, value] : {std::pair{"Size:", size}, std::pair{"Type:", type}}) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QString::fromLatin1(word), this));
        row->addWidget(value, 1);
        layout->addLayout(row);
    }
    layout->addWidget(new_folder);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSaveAsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSaveAsDialog::reject);
    connect(new_folder, &QPushButton::clicked, this, [this] { tree_->NewFolder(); });
    name_->installEventFilter(this);
    tree_->installEventFilter(this);

    StartLocationFolders(location_, tree_);
    name_->setText(suggestedName.left(SAVE_AS_NAME_LIMIT));
    size->setText(SaveAs_SizeText(expected_));
    type->setText(mediaType);
    // Comes after the location box and tree have been filled, since it selects among what they
    // hold.
    RestoreView();
    // Without a remembered folder the location's root is the folder.
    if (!tree_->SelectedItem() && tree_->TopItem())
        tree_->SelectPath(tree_->GetItemFullPath(tree_->TopItem()));
    FollowLocationChoice(location_, tree_);
    tree_->setFocus();
    // The hidden buttons stay connected; confirming and cancelling then also arrive through
    // event() and keyPressEvent.
    if (CDialogMenuBar::Create(this, CHOOSER_MENU_BAR))
        buttons->hide();
}

// Closing hands the keyboard back to the main window.
CSaveAsDialog::~CSaveAsDialog()
{
    ShowInputPanel(0);
    if (QWidget *main = Kit_MainWindow()) {
        main->activateWindow();
        main->setFocus();
    }
}

void CSaveAsDialog::ResetView() { View() = SaveAsView{}; }

void CSaveAsDialog::ViewRebuild() { ShowLocationFolders(location_, tree_); }

void CSaveAsDialog::RestoreView()
{
    const SaveAsView &view = View();
    // SaveView stores an empty folder when nothing was selected, and such a view is not restored.
    if (view.folder.isEmpty() || view.root.isEmpty())
        return;
    int before = location_->currentIndex();
    if (!location_->SelectLocation(view.root)) {
        // The remembered location is no longer listed, so the first one is taken. Signals are
        // blocked because the rebuild is decided below, once for both ways.
        QSignalBlocker quiet(location_);
        location_->setCurrentIndex(0);
    }
    // The path is compared as well as the index: falling back to index 0 when the box already
    // stood at 0 does not change the index, yet the location differs from the remembered one.
    if (location_->currentIndex() != before || location_->GetLocationPath() != view.root)
        ViewRebuild();
    tree_->SelectPath(view.folder);
}

void CSaveAsDialog::SaveView()
{
    // Called on confirming and on cancelling alike, so the next dialog of this run opens at the
    // folder last looked at.
    CDirTreeBase::Item item = tree_->SelectedItem();
    View().folder = item ? tree_->GetItemFullPath(item) : QString();
    View().root = location_->GetLocationPath();
}

bool CSaveAsDialog::ValidateFileName()
{
    if (int message = SaveAs_CheckName(name_->text())) {
        TreeMessageBox(this, message, STR_SAVE_AS_CAPTION, TREE_MB_OK | TREE_MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

void CSaveAsDialog::accept()
{
    if (!ValidateFileName())
        return;
    // The name as typed: a leading blank is part of it.
    QString name = name_->text();
    CDirTreeBase::Item item = tree_->SelectedItem();
    QString folder = item ? tree_->GetItemFullPath(item) : QString();
    // The directory is tested at this moment, because a folder shown in the tree may have been
    // removed since it was listed.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        TreeMessageBox(this, STR_SAVE_AS_NO_FOLDER, STR_SAVE_AS_NO_FOLDER_CAPTION, TREE_MB_OK | TREE_MB_ICONHAND);
        return;
    }
    // The file system root already ends in a slash, so none is added to it.
    QString target = (folder.endsWith(u'/') ? folder : folder + u'/') + name;
    if (expected_ > 0) {
        int64_t free = SaveAs_FreeSpace(folder);
        // An unknown free space (-1) lets the download go ahead, as does an unknown size above.
        // With 5000000 bytes expected and 4000000 free the save is refused.
        if (free >= 0 && free < expected_) {
            TreeMessageBox(this, STR_SAVE_AS_NO_ROOM, STR_SAVE_AS_CAPTION, TREE_MB_OK | TREE_MB_ICONEXCLAMATION);
            return;
        }
    }
    QString backup;
    if (EntryExists(QFile::encodeName(target))) {
        // isDir follows links, so a link to a folder is refused too and is not set aside.
        if (QFileInfo(target).isDir()) {
            TreeMessageBox(this, STR_SAVE_AS_SET_ASIDE_FAILED, STR_SAVE_AS_SET_ASIDE_CAPTION,
                           TREE_MB_OK | TREE_MB_ICONEXCLAMATION);
            return;
        }
        // The second button, Cancel, is the default, so a hasty Return does not replace the file.
        if (TreeMessageBox(this, STR_SAVE_AS_REPLACE, STR_SAVE_AS_CAPTION,
                           TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) != TREE_IDOK)
            return;
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        backup = SaveAs_SetAside(target);
        // Restored before the result is looked at, so the failure message does not appear under
        // the wait cursor.
        QApplication::restoreOverrideCursor();
        if (backup.isEmpty()) {
            TreeMessageBox(this, STR_SAVE_AS_SET_ASIDE_FAILED, STR_SAVE_AS_SET_ASIDE_CAPTION,
                           TREE_MB_OK | TREE_MB_ICONEXCLAMATION);
            return;
        }
    }
    *target_ = target;
    *backup_ = backup;
    SaveView();
    QDialog::accept();
}

void CSaveAsDialog::reject()
{
    SaveView();
    QDialog::reject();
}

// Return or Enter confirms wherever the focus is (the buttons give way to
// the menu bar); the tree and the name box pass it on (eventFilter).
void CSaveAsDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CSaveAsDialog::event(QEvent *event)
{
    // The menu bar's input command goes on, with its number, to the control
    // of this dialog that has the focus (never back to the dialog itself).
    if (event->type() == KitCommandEvent::EventType() &&
        static_cast<KitCommandEvent *>(event)->Command() == MENU_PAGE_INPUT) {
        QWidget *focus = QApplication::focusWidget();
        // postEvent takes ownership of the new event, hence the heap allocation.
        if (focus && focus != this && isAncestorOf(focus) && !qobject_cast<QDialog *>(focus))
            QCoreApplication::postEvent(focus, new KitCommandEvent(MENU_PAGE_INPUT));
        // The command counts as handled even when no control could take it.
        return true;
    }
    return Kit_AcceptOrReject(this, event) || QDialog::event(event);
}

bool CSaveAsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == name_ || watched == tree_) && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            // Stops the key here. Passed on, it could reach keyPressEvent as well and run accept a
            // second time.
            return true;
        }
        // Back in the name box is its backspace, not the dialog's Cancel.
        if (key == Qt::Key_Escape && watched == name_) {
            // sendEvent runs at once and does not take ownership, so events on the stack will do.
            // The made-up Backspace passes through this filter again, matches none of its keys and
            // goes on to the name box.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
            QCoreApplication::sendEvent(name_, &press);
            QCoreApplication::sendEvent(name_, &release);
            return true;
        }
    }
    // Only a side effect: the event still goes to the base filter, so the name box handles its
    // focus change as usual.
    if (watched == name_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        ShowInputPanel(event->type() == QEvent::FocusIn ? 1 : 0);
    return QDialog::eventFilter(watched, event);
}
