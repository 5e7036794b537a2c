// option_general.cpp: the General page and its font and start-page dialogs.
#include "settings/option_general.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstring>

#include "port/profile.h"
#include "settings/option_clear.h"
#include "settings/settings_app.h"
#include "shell/app/browser_pref.h"

namespace {

// OnCommand picks between these two by the language of the default locale.
const char kMakerHomeJapanese[] = "http://www.brenholt.co.jp/";
const char kMakerHome[] = "http://www.brenholt.com/";
// The address templates name the place of the site's own name with this
// word; choosing a template selects it, so what is typed next replaces it.
const char kSiteNamePlaceholder[] = "example";
// Pieces joins this, the placeholder and a suffix, and OnPieceChosen uses the two lengths as
// selection offsets: start 11, length 7. Anything put between them in Pieces would shift the
// selection off the placeholder.
const char kTemplateStart[] = "http://www.";

// Gives the application's own record, not a copy, so what a dialog writes through it is seen by
// the page at once. Null when there is no application object, which callers test for.
CBrowserPref *record()
{
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    return app ? &app->m_pref : nullptr;
}

void set_check(QWidget *dialog, int id, int value)
{
    if (auto *box = Kit_ItemAs<QCheckBox>(dialog, id))
        box->setChecked(value != 0);
}

// A missing box returns the fallback, so passing the old value keeps it. A box that exists gives
// exactly 0 or 1: a stored 2 is shown as checked and comes back as 1.
int check_state(QWidget *dialog, int id, int fallback)
{
    auto *box = Kit_ItemAs<QCheckBox>(dialog, id);
    return box ? (box->isChecked() ? 1 : 0) : fallback;
}

// The faces with their own sample text in the Japanese character set.
bool japanese_face(const QString &face)
{
    for (const char *name : {"ＭＳ Ｐゴシック", "ＭＳ ゴシック", "MS UI Gothic"})
        if (face.compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Call this only once a menu bar exists; without one these buttons must stay, as the visible way
// to end the dialog.
void hide_ok_cancel(QWidget *dialog)
{
    for (int id : {(int)KIT_IDOK, (int)KIT_IDCANCEL})
        if (QWidget *w = Kit_Item(dialog, id))
            w->hide();
}

// A function-local static is built on first use, so the hook can be set from any other static
// initialiser.
std::function<void(QDialog &)> &shown_hook()
{
    static std::function<void(QDialog &)> hook;
    return hook;
}

}  // namespace

// An empty function switches the hook off, since Settings_ExecDialog tests it before use.
void Settings_SetDialogShownHook(std::function<void(QDialog &)> hook) { shown_hook() = std::move(hook); }

int Settings_RunDialog(CBrowserFloatingDialog &dialog)
{
    if (!dialog.Start())
        return -1;
    return Settings_ExecDialog(dialog);
}

int Settings_ExecDialog(CBrowserFloatingDialog &dialog)
{
    if (shown_hook()) {
        std::function<void(QDialog &)> hook = shown_hook();
        // Queued, so the call waits for the event loop that exec() starts; a direct call would run
        // before the dialog is shown. The lambda holds its own copy of the hook, so replacing the
        // hook meanwhile does no harm. With the dialog as context object, Qt drops the call if the
        // dialog is destroyed first, and the captured reference is not used.
        QMetaObject::invokeMethod(&dialog, [hook, &dialog] { hook(dialog); }, Qt::QueuedConnection);
    }
    return dialog.exec();
}

// ---------------------------------------------------------------- font dialog

QStringList FontDialog_Faces(const QStringList &families, const std::function<bool(const QString &)> &isFixedPitch,
                             bool proportional, int limit)
{
    QStringList faces;
    for (const QString &family : families) {
        // The limit counts faces kept, not families examined; a limit of 0 gives an empty list.
        if (faces.size() >= limit)
            break;
        // Keeps a family when exactly one of the two is true: a variable-pitch face (false) with
        // proportional true, or a fixed-pitch face (true) with proportional false.
        if (isFixedPitch(family) != proportional)
            faces << family;
    }
    return faces;
}

int FontDialog_MatchFace(const QStringList &faces, const QString &face)
{
    if (faces.isEmpty())
        return -1;
    // With Arial and Courier New in the list, "cour" gives 1 and an unknown name falls through to
    // 0. An empty name is a prefix of everything, so it gives 0 as well.
    for (int i = 0; i < faces.size(); i++)
        if (faces[i].startsWith(face, Qt::CaseInsensitive))
            return i;
    return 0;
}

CBrowserOptionFontDialog::CBrowserOptionFontDialog(QWidget *parent, int *restart)
    : CBrowserFloatingDialog(DLG_FONT, parent), restart_(restart)
{
}

bool CBrowserOptionFontDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    // Each value is kept twice: the working copy follows the controls, the open copy stays as read
    // so that accept can tell whether a restart is needed. Without a record the member defaults
    // remain.
    if (CBrowserPref *pref = record()) {
        face_ = openFace_ = pref->fUseFont;
        proportional_ = openProportional_ = pref->UseProportionalFont != 0;
        clearType_ = openClearType_ = pref->UseClearTypeFont != 0;
    }
    set_check(this, IDC_FONT_PROPORTIONAL, proportional_);
    set_check(this, IDC_FONT_CLEARTYPE, clearType_);
    if (auto *list = Kit_ItemAs<QComboBox>(this, IDC_FONT_LIST)) {
        auto take = [this, list] {
            face_ = list->currentText();
            SelectAndSample();
        };
        // activated fires only for a choice by the user, so the setCurrentIndex calls in
        // SelectAndSample do not lead back here.
        connect(list, QOverload<int>::of(&QComboBox::activated), this, take);
    }
    if (QWidget *sample = Kit_Item(this, IDC_FONT_SAMPLE))
        sample->setEnabled(false);
    // The list must be filled first, because SelectAndSample matches face_ against its entries.
    FillList();
    SelectAndSample();
    bar_ = CDialogMenuBar::Create(this, OPTION_DIALOG_MENU_BAR);
    if (bar_)
        hide_ok_cancel(this);
    // The current face once more, exactly when the list has it.
    if (auto *list = Kit_ItemAs<QComboBox>(this, IDC_FONT_LIST)) {
        int exact = list->findText(face_, Qt::MatchFixedString);
        if (exact >= 0)
            list->setCurrentIndex(exact);
    }
    return true;
}

// Rebuilds the entries for the current proportional_ and leaves the selection open; both callers
// run SelectAndSample straight afterwards to bring face_ and the list back into step.
void CBrowserOptionFontDialog::FillList()
{
    auto *list = Kit_ItemAs<QComboBox>(this, IDC_FONT_LIST);
    if (!list)
        return;
    list->clear();
    // Installed families only: the font system's generic names ("Serif",
    // "Monospace") stand for another family and are left out.
    QStringList families;
    for (const QString &family : QFontDatabase::families())
        if (QFontInfo(QFont(family)).family() == family)
            families << family;
    QStringList faces = FontDialog_Faces(families,
                                         [](const QString &f) { return QFontDatabase::isFixedPitch(f); }, proportional_);
    added_ = (int)faces.size();
    list->addItems(faces);
}

void CBrowserOptionFontDialog::SelectAndSample()
{
    auto *list = Kit_ItemAs<QComboBox>(this, IDC_FONT_LIST);
    if (!list)
        return;
    QStringList faces;
    for (int i = 0; i < list->count(); i++)
        faces << list->itemText(i);
    // face_ takes the text of the entry found, so a face the list does not offer is replaced by
    // the first one. An empty list gives -1, which clears the selection and leaves face_ empty.
    int index = FontDialog_MatchFace(faces, face_);
    list->setCurrentIndex(index);
    face_ = index >= 0 ? faces[index] : QString();
    const bool wide = screen_.width >= 480;
    QString text;
    QFont font(face_);
    // The four-line Japanese sample is set smaller than the two-line one: 36 against 44 pixels
    // from a screen width of 480 up, 18 against 22 below it.
    if (japanese_face(face_)) {
        text = QString::fromUtf8("ABCDEFGHIJ\n0123456789\nあいうえお\nアイウエオ");
        font.setPixelSize(wide ? 36 : 18);
    } else {
        text = QStringLiteral("ABCDEFGHIJ\n0123456789");
        font.setPixelSize(wide ? 44 : 22);
    }
    font.setWeight(QFont::Normal);
    font.setHintingPreference(clearType_ ? QFont::PreferNoHinting : QFont::PreferDefaultHinting);
    font.setStyleStrategy(clearType_ ? QFont::PreferAntialias : QFont::PreferDefault);
    sample_ = font;
    if (QWidget *sample = Kit_Item(this, IDC_FONT_SAMPLE)) {
        sample->setFont(font);
        // Another kind of sample control gets the font but no text.
        if (auto *edit = qobject_cast<QPlainTextEdit *>(sample))
            edit->setPlainText(text);
        sample->setEnabled(false);
        sample->update();
    }
}

void CBrowserOptionFontDialog::OnCommand(int command)
{
    if (command == IDC_FONT_CLEARTYPE || command == IDC_FONT_PROPORTIONAL) {
        clearType_ = check_state(this, IDC_FONT_CLEARTYPE, clearType_);
        proportional_ = check_state(this, IDC_FONT_PROPORTIONAL, proportional_);
        // The pitch switch changes which faces are offered. Turning it off with a variable-pitch
        // face chosen usually leaves no match in the new list, and SelectAndSample then moves to
        // its first face.
        FillList();
        SelectAndSample();
    }
}

void CBrowserOptionFontDialog::accept()
{
    if (CBrowserPref *pref = record()) {
        // A difference in case alone keeps the spelling already in the record.
        if (face_.compare(pref->fUseFont, Qt::CaseInsensitive) != 0)
            pref->fUseFont = face_;
        if ((pref->UseProportionalFont != 0) != proportional_)
            pref->UseProportionalFont = proportional_;
        if ((pref->UseClearTypeFont != 0) != clearType_)
            pref->UseClearTypeFont = clearType_;
    }
    // The flag is only ever raised here, so a restart asked for earlier by something else on the
    // page survives an unchanged OK.
    if (restart_ && (face_ != openFace_ || proportional_ != openProportional_ || clearType_ != openClearType_))
        *restart_ = 1;
    delete bar_;
    bar_ = nullptr;
    QDialog::done(KIT_IDOK);
}

// The record is written only in accept, so there is nothing to undo here.
void CBrowserOptionFontDialog::reject()
{
    delete bar_;
    bar_ = nullptr;
    QDialog::done(KIT_IDCANCEL);
}

// ---------------------------------------------------------------- start page

CBrowserOptionStartPageDialog::CBrowserOptionStartPageDialog(QWidget *parent) : CBrowserFloatingDialog(DLG_START_PAGE, parent)
{
}

// The order is tied to the START_PIECE_ constants: items 0 to 3 are templates, 4 and 5 bare
// schemes, 6 to 10 fragments to append, 11 in all. A piece added or moved means changing those
// constants too.
QStringList CBrowserOptionStartPageDialog::Pieces()
{
    QStringList pieces;
    const char *suffixes[] = {".co.jp", ".ne.jp", ".or.jp", ".com"};
    for (const char *s : suffixes)
        pieces << QLatin1String(kTemplateStart) + QLatin1String(kSiteNamePlaceholder) + QLatin1String(s);
    pieces << "http://" << "file://" << "www.";
    for (const char *s : suffixes)
        pieces << s;
    return pieces;
}

bool CBrowserOptionStartPageDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_START_URL)) {
        edit->setMaxLength(START_URL_LIMIT);
        // A longer stored address is cut to the limit as it is shown, and OK then stores the cut
        // text.
        if (CBrowserPref *pref = record())
            edit->setText(pref->StartPageURL.left(START_URL_LIMIT));
    }
    if (auto *list = Kit_ItemAs<QComboBox>(this, IDC_START_PIECES)) {
        list->clear();
        list->addItems(Pieces());
        list->setCurrentIndex(0);
        connect(list, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { OnPieceChosen(i); });
    }
    bar_ = CDialogMenuBar::Create(this, OPTION_DIALOG_MENU_BAR);
    if (bar_)
        hide_ok_cancel(this);
    return true;
}

void CBrowserOptionStartPageDialog::OnPieceChosen(int index)
{
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_START_URL);
    const QStringList pieces = Pieces();
    // Pieces is built anew, so the index is checked against its present size; -1, a combo box's
    // "no item", is turned away too.
    if (!edit || index < 0 || index >= pieces.size())
        return;
    // Items 0 to 5 replace the whole text, 6 to 10 are added to its end.
    if (index < START_PIECE_FIRST_APPENDED)
        edit->setText(pieces[index]);
    else
        edit->setText(edit->text() + pieces[index]);
    edit->setFocus();
    if (index < START_PIECE_TEMPLATES)
        edit->setSelection((int)std::strlen(kTemplateStart), (int)std::strlen(kSiteNamePlaceholder));
}

void CBrowserOptionStartPageDialog::UseCurrentPage()
{
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_START_URL);
    if (!edit)
        return;
    QString url = QStringLiteral("http://");
    if (FindRunningBrowser()) {
        // The message must go out before the read: the address is picked up from the profile entry
        // afterwards, not from the send itself. With no browser running the field gets the bare
        // scheme.
        Settings_SendToBrowser(UM_SHARE_CURRENT_URL, 0);
        url = GetProfileString("Share", "CurrentURL", QString());
        // An address that already has a scheme stays as it is; an empty entry becomes the bare
        // scheme.
        if (!url.contains("://"))
            url.prepend("http://");
    }
    edit->setText(url);
}

void CBrowserOptionStartPageDialog::OnCommand(int command)
{
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_START_URL);
    if (command == IDC_START_MAKER && edit)
        edit->setText(QLocale().language() == QLocale::Japanese ? kMakerHomeJapanese : kMakerHome);
    else if (command == IDC_START_CURRENT)
        UseCurrentPage();
}

void CBrowserOptionStartPageDialog::accept()
{
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_START_URL);
    // Stored as typed, without trimming, and an empty field stores an empty address.
    if (CBrowserPref *pref = record(); pref && edit)
        pref->StartPageURL = edit->text();
    delete bar_;
    bar_ = nullptr;
    QDialog::done(KIT_IDOK);
}

void CBrowserOptionStartPageDialog::reject()
{
    delete bar_;
    bar_ = nullptr;
    QDialog::done(KIT_IDCANCEL);
}

// ---------------------------------------------------------------- page

CBrowserOptionGeneral::CBrowserOptionGeneral()
{
    // Taken at construction because the cache dialog opens from this page, so the record's folder
    // may differ by the time SaveControls hands the old one to MoveCacheFolder.
    if (CBrowserPref *pref = record())
        oldCacheFolder_ = pref->L2CacheDir;
}

void CBrowserOptionGeneral::LoadControls(CBrowserPref &pref)
{
    set_check(this, IDC_GENERAL_SOFTKEY, pref.fSoftkey);
    set_check(this, IDC_GENERAL_WINDOW_RESIZE, pref.WindowResize);
    set_check(this, IDC_GENERAL_VISUAL_BOOKMARK, pref.VisualBookmark);
    set_check(this, IDC_GENERAL_DEFAULT_BROWSER, pref.UseQuorvelDefault);
}

void CBrowserOptionGeneral::SaveControls(CBrowserPref &pref)
{
    // The old value is the fallback, so a switch missing from the page keeps its setting.
    pref.fSoftkey = check_state(this, IDC_GENERAL_SOFTKEY, pref.fSoftkey);
    pref.WindowResize = check_state(this, IDC_GENERAL_WINDOW_RESIZE, pref.WindowResize);
    pref.VisualBookmark = check_state(this, IDC_GENERAL_VISUAL_BOOKMARK, pref.VisualBookmark);
    pref.UseQuorvelDefault = check_state(this, IDC_GENERAL_DEFAULT_BROWSER, pref.UseQuorvelDefault);
    MoveCacheFolder(oldCacheFolder_);
}

bool CBrowserOptionGeneral::event(QEvent *e)
{
    if (e->type() == KitCommandEvent::EventType()) {
        // The result is dropped: every command event counts as handled, even one OnPageCommand
        // does not know.
        OnPageCommand(static_cast<KitCommandEvent *>(e)->Command());
        return true;
    }
    return COptionPageAt<0>::event(e);
}

bool CBrowserOptionGeneral::OnPageCommand(int command)
{
    switch (command) {
    case IDC_GENERAL_FONT:
        RunFontDialog();
        return true;
    case IDC_GENERAL_START_PAGE:
        RunStartPageDialog();
        return true;
    // The braces give each dialog its own scope. It is a stack object with the page as parent, and
    // its destructor at the end of the case takes it off the page's child list before the page
    // could delete it.
    case IDC_GENERAL_CACHE: {
        CBrowserOptionCacheDialog dialog(this);
        Settings_RunDialog(dialog);
        return true;
    }
    case IDC_GENERAL_PAST_INPUT: {
        CBrowserOptionPastInputDialog dialog(this);
        Settings_RunDialog(dialog);
        return true;
    }
    case IDC_GENERAL_COOKIE: {
        CBrowserOptionCookieDialog dialog(this);
        Settings_RunDialog(dialog);
        return true;
    }
    case IDC_GENERAL_HISTORY: {
        CBrowserOptionHistoryDialog dialog(this);
        Settings_RunDialog(dialog);
        return true;
    }
    default:
        return false;
    }
}

void CBrowserOptionGeneral::RunFontDialog()
{
    // The dialog keeps this pointer and sets the flag in its accept; m_restart belongs to the page
    // and outlives the modal run.
    CBrowserOptionFontDialog dialog(this, &m_restart);
    Settings_RunDialog(dialog);
}

void CBrowserOptionGeneral::RunStartPageDialog()
{
    CBrowserOptionStartPageDialog dialog(this);
    Settings_RunDialog(dialog);
}
