// option_clear.cpp: the stored-data dialogs, the clear actions and the
// move of the disk cache.
#include "settings/option_clear.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QIntValidator>
#include <QLineEdit>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "settings/settings_app.h"
#include "settings/settings_choosers.h"
#include "shell/app/browser_pref.h"
#include "shell/features/file_utils.h"

namespace {

// Deletes stored browser data, moves the disk cache, and runs the cache, cookie, history and
// past-input dialogs. The dialogs fill their controls from the application's one preference record
// and write them back in accept(). Their clear buttons all lead to Settings_ClearData, which looks
// the action up in kActions, asks the user, and then either messages the running browser or
// deletes the files itself. Clearing takes effect at once and is not undone by a dialog's Cancel.
// MoveCacheFolder reads the new folder from the record, so the record must be updated before it is
// called.
struct ClearAction {
    // code is the CLEAR_ value to match; the other two are the string resources of the question
    // and its caption.
    int code, textId, captionId;
    const char *file;   // in the data folder; null: the cache
};
const ClearAction kActions[] = {
    {CLEAR_CACHE, 45319, 45369, nullptr},     {CLEAR_PAST_INPUT, 45316, 45370, "RE3.his"},
    {CLEAR_COOKIES, 45320, 45194, "RE3.cok"}, {CLEAR_VISITED, 45317, 45204, "RE3.vis"},
    {CLEAR_WEB_DATA, 45318, 45371, "re3_webdata.dat"},
};
// The position is the row in the cache dialog's mode list, so the order must stay in step with the
// strings added in OnInitDialog.
const int kCacheModes[4] = {512, 768, 1024, 1280};
const char kCacheIndex[] = "cache.fat";
const int kConfirmStyle = 0x121;   // OK and Cancel, a question, Cancel first

// Gives the live record, not a copy: what a dialog writes through it is seen by the other dialogs
// at once. Null without an application instance, which callers have to test.
CBrowserPref *record()
{
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    return app ? &app->m_pref : nullptr;
}

// Removes a regular file or a link (the link itself); anything else stays.
bool remove_entry(const QString &path)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    // lstat looks at the link itself where stat would look at its target. Folders and devices fail
    // the test and stay.
    if (lstat(name.constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    return unlink(name.constData()) == 0;
}

// The "*.dcf" names of a folder, sorted (links and files alike).
QStringList cache_files(const QString &folder)
{
    QDir dir(folder);
    // QDir::System is needed for links whose target is gone; QDir leaves them out otherwise.
    return dir.entryList({"*.dcf"}, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString join(const QString &folder, const QString &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

int read_number(QLineEdit *edit, bool *ok = nullptr)
{
    // A missing field, an empty one and one that is not a number all read as 0.
    return edit ? edit->text().trimmed().toInt(ok) : 0;
}

void menu_bar(QWidget *dialog)
{
    // The dialog's own buttons hide only once the menu bar exists, so there is always a way to
    // close the dialog.
    if (CDialogMenuBar::Create(dialog, OPTION_DIALOG_MENU_BAR))
        for (int id : {(int)KIT_IDOK, (int)KIT_IDCANCEL})
            if (QWidget *w = Kit_Item(dialog, id))
                w->hide();
}

}  // namespace

// Collects the target paths first and then removes them one by one. A missing file or a failed
// removal is left out of the result and does not stop the rest; an unknown code removes nothing.
QStringList Settings_DeleteDataFiles(int code, const QString &dataFolder, const QString &cacheFolder)
{
    QStringList removed;
    for (const ClearAction &a : kActions) {
        if (a.code != code)
            continue;
        QStringList targets;
        if (a.file) {
            // A named file belongs to the data folder. The null name of the cache action leads to
            // the other branch, which needs a folder: an empty one would make join() give
            // "/cache.fat".
            targets << join(dataFolder, a.file);
        } else if (!cacheFolder.isEmpty()) {
            targets << join(cacheFolder, kCacheIndex);
            for (const QString &name : cache_files(cacheFolder))
                targets << join(cacheFolder, name);
        }
        for (const QString &path : targets)
            if (remove_entry(path))
                removed << path;
    }
    return removed;
}

void Settings_ClearData(int code)
{
    for (const ClearAction &a : kActions) {
        if (a.code != code)
            continue;
        // Any answer other than OK ends the action before the browser or a file is touched.
        if (ConfirmByResource(a.textId, a.captionId, kConfirmStyle) != KIT_IDOK)
            return;
        if (FindRunningBrowser()) {
            // The browser clears its own store; nothing is deleted here,
            // even when it does not answer.
            Settings_SendToBrowser(UM_CLEAR_BROWSER_DATA, code);
            return;
        }
        CBrowserPref *pref = record();
        // Without a record the cache folder is empty, and clearing the cache then removes nothing;
        // the other actions need only the install folder.
        Settings_DeleteDataFiles(code, GetInstallDir(), pref ? pref->L2CacheDir : QString());
    }
}

QString Settings_CleanCacheFolder(const QString &text)
{
    const QString root = GetDrivesFolder();
    QString path = text;
    // Must come before the split: "a\b" is meant as two components, and the backslash would
    // otherwise be stripped below, giving "ab".
    path.replace('\\', '/');
    QStringList parts;
    SplitPath(path, root, &parts);
    // The root is taken off here because the result starts with it again; kept, it would appear
    // twice.
    if (!parts.isEmpty() && parts.first() == root)
        parts.removeFirst();
    QString result = root.endsWith('/') ? root : root + '/';
    static const QString forbidden = QStringLiteral("\\/:*?<>|\"");
    // Each component is a copy, since the characters are removed in place.
    for (QString part : parts) {
        for (QChar c : forbidden)
            part.remove(c);
        if (part.isEmpty())
            continue;
        result += part + '/';
    }
    if (!QFileInfo(result).isDir())
        result = GetFolderPart(result);
    // The length test keeps a lone "/" from becoming an empty path.
    if (result.size() > 1 && result.endsWith('/'))
        result.chop(1);
    return result;
}

int Settings_NormaliseCacheSize(const QString &typed)
{
    // Text that is not a number converts to 0, and so gives size 0.
    const int64_t number = typed.trimmed().toLongLong();
    const int clamped = (int)std::max<int64_t>(0, std::min<int64_t>(CACHE_SIZE_MAX, number));
    // A multiple of the step needs only the clamp, as both limits are multiples themselves (5120
    // is 40 times 128).
    if (number % CACHE_SIZE_STEP == 0)
        return clamped;
    // Rounds up: 300 gives 299 / 128 = 2, plus 1, times 128 = 384. 9000 is clamped to 5120 first
    // and stays there. For -5 the clamp gives 0, and -1 / 128 truncates to 0, so the result is
    // 128.
    return ((clamped - 1) / CACHE_SIZE_STEP + 1) * CACHE_SIZE_STEP;
}

bool MoveCacheFolder(const QString &oldFolder)
{
    CBrowserPref *pref = record();
    if (!pref)
        return false;
    QString folder = pref->L2CacheDir;
    // The folder is tested again after the attempt to create it, and when it still does not exist
    // the folder part of the path is used.
    if (!QFileInfo(folder).isDir())
        CreateDirectoryChain(folder + '/');
    if (!QFileInfo(folder).isDir())
        folder = GetFolderPart(folder);
    // The comparison below is plain text, so the final separator has to go; oldFolder is expected
    // without one.
    if (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    // Nothing to move. Going on would rename each file onto itself.
    if (folder == oldFolder)
        return true;
    if (FindRunningBrowser()) {
        // The running browser holds the cache open: the new folder starts empty.
        Settings_ShowMessageBox(Resources_String(IDS_CACHE_MOVE_WHILE_RUNNING), Resources_String(IDS_SETTINGS_TITLE), 0x40);
        return false;
    }
    // An old folder that is missing or empty gives no names, and the move then counts as done.
    QStringList names = cache_files(oldFolder);
    if (QFileInfo::exists(join(oldFolder, kCacheIndex)))
        names << kCacheIndex;   // the index goes last
    std::vector<QString> moved;
    for (const QString &name : names) {
        // QFile::rename does not overwrite, so a file of the same name already in the new folder
        // counts as a failed move.
        if (QFile::rename(join(oldFolder, name), join(folder, name))) {
            moved.push_back(name);
            continue;
        }
        // Undoes the renames made so far. If "a.dcf" moved and "b.dcf" fails, "a.dcf" goes back
        // and the index has not left the old folder, so index and entries stay together.
        for (const QString &back : moved)
            QFile::rename(join(folder, back), join(oldFolder, back));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- cache dialog

bool CBrowserOptionCacheDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    CBrowserPref *pref = record();
    if (!pref)
        return true;
    // Kept apart from the field's text, as the starting folder for Browse().
    folder_ = pref->L2CacheDir;
    if (auto *folder = Kit_ItemAs<QLineEdit>(this, IDC_CACHE_FOLDER))
        folder->setText(folder_);
    if (auto *modes = Kit_ItemAs<QComboBox>(this, IDC_CACHE_MODE)) {
        // Row i stands for kCacheModes[i]; a new order here needs the same order there.
        for (int s : {45384, 45386, 45387, 45385})
            modes->addItem(Resources_String(s));
        // A stored mode that is not in the table shows as the first row.
        int index = 0;
        for (int i = 0; i < 4; i++)
            if (kCacheModes[i] == pref->CacheMode)
                index = i;
        modes->setCurrentIndex(index);
        // A chosen mode is the record's at once (the dialog's Cancel keeps it).
        connect(modes, QOverload<int>::of(&QComboBox::activated), this, [](int i) {
            if (CBrowserPref *p = record())
                p->CacheMode = i >= 1 && i <= 3 ? kCacheModes[i] : kCacheModes[0];
        });
    }
    if (auto *size = Kit_ItemAs<QComboBox>(this, IDC_CACHE_SIZE)) {
        // Steps of 128 up to 1024, then of 512 up to the maximum. All are multiples of 128, so
        // NormaliseSize() leaves a picked row as it is.
        for (int v = 0; v <= 1024; v += 128)
            size->addItem(QString::number(v));
        for (int v = 1536; v <= CACHE_SIZE_MAX; v += 512)
            size->addItem(QString::number(v));
        // Enter and the open list's moves go to the combo box.
        if (QLineEdit *edit = CEditOnCombo::Subclass(size)) {
            // Four digits hold the maximum of 5120. Larger input up to 9999 can be typed and is
            // brought down to 5120 when the field is normalised.
            edit->setMaxLength(4);
            edit->setValidator(new QIntValidator(0, 9999, edit));
            edit->installEventFilter(this);
        }
        size->installEventFilter(this);   // the combo box gets the focus for its edit
        // No row is selected, because the stored limit need not be one of them: 1152 is valid but
        // not listed. The text is set on its own.
        size->setCurrentIndex(-1);
        size->setEditText(QString::number(std::max(0, std::min((int)CACHE_SIZE_MAX, pref->CacheLimit))));
    }
    menu_bar(this);
    return true;
}

void CBrowserOptionCacheDialog::NormaliseSize()
{
    auto *size = Kit_ItemAs<QComboBox>(this, IDC_CACHE_SIZE);
    if (!size)
        return;
    const QString typed = size->currentText();
    const QString shown = QString::number(Settings_NormaliseCacheSize(typed));
    // The text is replaced only when it changes, so a valid entry is not disturbed.
    if (shown != typed)
        size->setEditText(shown);
}

bool CBrowserOptionCacheDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Watches both the combo box and its edit, as either can be the one that loses the focus. The
    // event still goes on to the base class below.
    if (event->type() == QEvent::FocusOut) {
        NormaliseSize();
        Settings_ShowInputPanel(false);
    }
    return CBrowserFloatingDialog::eventFilter(watched, event);
}

void CBrowserOptionCacheDialog::OnCommand(int command)
{
    if (command == IDC_CACHE_CLEAR)
        Settings_ClearData(CLEAR_CACHE);
    else if (command == IDC_CACHE_BROWSE)
        Browse();
}

// The chooser starts from the folder last taken in, not from what has been
// typed since; the folder chosen replaces the field's text.
void CBrowserOptionCacheDialog::Browse()
{
    const QString chosen = Settings_BrowseFolder(folder_, this);
    // An empty result means no folder was chosen; the field and folder_ keep their values.
    if (chosen.isEmpty())
        return;
    folder_ = chosen;
    if (auto *folder = Kit_ItemAs<QLineEdit>(this, IDC_CACHE_FOLDER))
        folder->setText(folder_);
}

void CBrowserOptionCacheDialog::accept()
{
    if (CBrowserPref *pref = record()) {
        if (auto *folder = Kit_ItemAs<QLineEdit>(this, IDC_CACHE_FOLDER)) {
            // The cleaned path goes through the field, so what is shown and what is stored agree.
            folder->setText(Settings_CleanCacheFolder(folder->text()));
            pref->L2CacheDir = folder->text();
        }
        // The dialog can be accepted while the size field still has the focus, before the focus
        // loss has normalised it. The number read next relies on this call.
        NormaliseSize();
        if (auto *size = Kit_ItemAs<QComboBox>(this, IDC_CACHE_SIZE)) {
            const int limit = size->currentText().trimmed().toInt();
            // One typed size sets all three limits of the record.
            pref->CacheLimit = pref->L2CacheTotalSize = pref->L2CacheContentSize = limit;
        }
        if (auto *modes = Kit_ItemAs<QComboBox>(this, IDC_CACHE_MODE)) {
            const int i = modes->currentIndex();
            // Without a selected row the stored mode stays.
            if (i >= 0)
                pref->CacheMode = i >= 1 && i <= 3 ? kCacheModes[i] : kCacheModes[0];
        }
    }
    // Ends the dialog with KIT_IDOK, the result a caller tests for.
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- cookie dialog

bool CBrowserOptionCookieDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (auto *modes = Kit_ItemAs<QComboBox>(this, IDC_COOKIE_MODE)) {
        for (int s : {45066, 45067, 45068})
            modes->addItem(Resources_String(s));
        const int mode = record() ? record()->CookieMode : 1;
        // The rows stand for modes 1, 2 and 0 in that order: mode 0 is row 2, mode 2 is row 1.
        // Mode 1, an unknown mode or a missing record gives row 0.
        modes->setCurrentIndex(mode == 0 ? 2 : mode == 2 ? 1 : 0);
    }
    menu_bar(this);
    return true;
}

void CBrowserOptionCookieDialog::OnCommand(int command)
{
    if (command == IDC_COOKIE_CLEAR)
        Settings_ClearData(CLEAR_COOKIES);
}

void CBrowserOptionCookieDialog::accept()
{
    auto *modes = Kit_ItemAs<QComboBox>(this, IDC_COOKIE_MODE);
    if (CBrowserPref *pref = record(); pref && modes && modes->currentIndex() >= 0) {
        // The reverse of the mapping in OnInitDialog; the two must change together.
        const int values[3] = {1, 2, 0};
        pref->CookieMode = values[modes->currentIndex()];
    }
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- history dialog

bool CBrowserOptionHistoryDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (CBrowserPref *pref = record()) {
        if (auto *entries = Kit_ItemAs<QLineEdit>(this, IDC_HISTORY_ENTRIES)) {
            // The length limits match the maxima: three digits for 999, two for 99.
            entries->setMaxLength(3);
            // A stored count above the maximum is shown reduced: 1200 appears as 999, and
            // accepting the dialog stores that.
            entries->setText(QString::number(std::min((int)HISTORY_ENTRIES_MAX, pref->VisitEntries)));
        }
        if (auto *days = Kit_ItemAs<QLineEdit>(this, IDC_HISTORY_DAYS)) {
            days->setMaxLength(2);
            days->setText(QString::number(std::min((int)HISTORY_DAYS_MAX, pref->DaysToExpireVisits)));
        }
    }
    menu_bar(this);
    // No field takes the focus (the input panel stays down) with fSoftkey.
    if (record() && record()->fSoftkey)
        setFocus();
    return true;
}

void CBrowserOptionHistoryDialog::OnCommand(int command)
{
    if (command == IDC_HISTORY_CLEAR)
        Settings_ClearData(CLEAR_VISITED);
}

void CBrowserOptionHistoryDialog::accept()
{
    if (CBrowserPref *pref = record()) {
        // An emptied field reads as 0 and is stored as 0, not as the former value.
        pref->VisitEntries = std::min((int)HISTORY_ENTRIES_MAX, read_number(Kit_ItemAs<QLineEdit>(this, IDC_HISTORY_ENTRIES)));
        pref->DaysToExpireVisits = std::min((int)HISTORY_DAYS_MAX, read_number(Kit_ItemAs<QLineEdit>(this, IDC_HISTORY_DAYS)));
    }
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- past-input dialog

bool CBrowserOptionPastInputDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (auto *use = Kit_ItemAs<QCheckBox>(this, IDC_PAST_INPUT_USE); use && record())
        use->setChecked(record()->UseAutoCompletion != 0);
    if (QWidget *assist = Kit_Item(this, IDC_PAST_INPUT_ASSIST))
        assist->setEnabled(false);
    // The web-data button is greyed out each time the dialog opens.
    if (QWidget *web = Kit_Item(this, IDC_WEB_DATA_CLEAR))
        web->setEnabled(false);
    menu_bar(this);
    return true;
}

void CBrowserOptionPastInputDialog::OnCommand(int command)
{
    if (command == IDC_PAST_INPUT_CLEAR)
        Settings_ClearData(CLEAR_PAST_INPUT);
    else if (command == IDC_WEB_DATA_CLEAR)
        Settings_ClearData(CLEAR_WEB_DATA);
}

void CBrowserOptionPastInputDialog::accept()
{
    if (CBrowserPref *pref = record()) {
        if (auto *use = Kit_ItemAs<QCheckBox>(this, IDC_PAST_INPUT_USE))
            pref->UseAutoCompletion = use->isChecked();
        if (auto *assist = Kit_ItemAs<QCheckBox>(this, IDC_PAST_INPUT_ASSIST))
            pref->UseEditAssist = assist->isChecked();
    }
    QDialog::done(KIT_IDOK);
}
