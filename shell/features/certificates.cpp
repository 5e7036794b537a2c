// certificates.cpp: the security page, the certificate list of one class,
// the import dialog and its password and confirmation dialogs.
#include "shell/features/certificates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <memory>
#include <vector>
#include <string.h>

#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/pem.h"
#include "engine/tls/pki/pkcs12.h"
#include "engine/tls/ssl_client.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/features/cert_dialogs.h"
#include "shell/features/cert_text.h"
#include "shell/features/file_select_dialog.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/input_panel.h"

// Shows the certificates of the engine's store by class, lets the user view, trust, delete and
// import them, and edits the protocol switches of the preferences. ShowSecurityPage runs the page,
// which lists the store once and lends that list to the class list and import dialogs; an import
// dialog made from a path gets and frees a list of its own. An import goes from the dialog's OnOK
// to the PEM, single certificate or bundle function, which asks for confirmation before anything
// is stored and then reports a result code. Trust travels as a three-bit mask between check boxes
// and store.
QString ImportFailureText(int32_t code)
{
    switch (code) {
    case CERT_IMPORT_NO_DATA: return QStringLiteral("The file does not hold a certificate that can be read.");
    case CERT_IMPORT_NO_PEM: return QStringLiteral("The file holds no certificate between BEGIN and END lines.");
    case CERT_IMPORT_CANCELLED: return QStringLiteral("The import was cancelled.");
    case PKCS12_NO_MEMORY: return QStringLiteral("There was not enough memory.");
    case PKCS12_UNSUPPORTED: return QStringLiteral("The file's format is not supported.");
    case PKCS12_UNKNOWN_ALGORITHM: return QStringLiteral("The file is protected with an algorithm that is not supported.");
    case PKCS12_NO_MATCHING_CERTIFICATE: return QStringLiteral("The file's key belongs to none of its certificates.");
    case PKCS12_UNDECODABLE:
        return QStringLiteral("The file is not in the chosen format (a certificate bundle is PKCS#7, "
                              "a PKCS#12 file holds a key).");
    case PKCS12_STORE_FULL:
    case CERT_STORE_FULL: return QStringLiteral("The certificate store is full.");
    case PKCS12_STORE_REFUSED: return QStringLiteral("The certificate store refused the certificate.");
    case PKCS12_ALREADY_STORED:
    case CERT_STORE_DUPLICATE: return QStringLiteral("The certificate is in the store already and was kept as it was.");
    case PKCS12_NO_CERTIFICATE: return QStringLiteral("The file holds no certificate.");
    case PKCS12_NO_KEY: return QStringLiteral("The file holds no private key.");
    // A wrong password shows itself as bad padding, odd parameters or a failed MAC, just as a
    // damaged file does. The codes cannot tell the two apart, so the text names both.
    case PKCS12_BAD_PADDING:
    case PKCS12_BAD_PARAMETERS:
    case PKCS12_MAC_MISMATCH: return QStringLiteral("The password is wrong or the file is damaged.");
    case PKCS12_UNKNOWN_CERT_BAG: return QStringLiteral("The file holds a kind of certificate that is not supported.");
    case CERT_STORE_UNREADABLE: return QStringLiteral("The certificate could not be read.");
    // A code without a text is shown as its number, so a new code still gives the user something
    // to report.
    default: return QStringLiteral("Error %1.").arg(code);
    }
}

namespace {

// Box i stands for bit i, so this array and kTrustBits must keep the same order. The first and
// third box ticked give 1 | 4 = 5.
const int kTrustBoxes[3] = {IDC_CERT_TRUST_1, IDC_CERT_TRUST_2, IDC_CERT_TRUST_4};
const uint32_t kTrustBits[3] = {1, 2, 4};

// Overwrites the bytes before letting the buffer go; explicit_bzero is used because a plain memset
// before a release may be optimised away. data() detaches a shared array first, so the wipe
// reaches the real buffer just when this QByteArray is its sole holder.
void WipeBytes(QByteArray *bytes)
{
    if (!bytes->isEmpty())
        explicit_bzero(bytes->data(), (size_t)bytes->size());
    bytes->clear();
}

// Opens the engine's store and lists it: the list, or null.
CertList *ListStore()
{
    CBrowserHostBase *host = Cert_Host();
    EngineContext *ctx = host ? host->Engine() : nullptr;
    CertList *list = nullptr;
    if (!ctx || Engine_ListCertificates(ctx, &list) != 0)
        return nullptr;
    return list;
}

// Frees a list made by ListStore and closes its store.
void FreeStoreList(CertList *list)
{
    if (!list)
        return;
    // The store is reached through the list, so it has to be fetched before the list is freed, and
    // it is closed last.
    CertStore *store = CertList_Store(list);
    CertList_Free(list);
    if (store)
        CertStore_Close(store);
}

// A single certificate succeeds with any code from 0 up, a bundle with exactly 0. The caller must
// pass the flag that fits the function its code came from, or a success could be shown as a
// failure.
void ShowResult(QWidget *parent, int32_t code, bool bundle)
{
    bool ok = bundle ? code == 0 : code >= 0;
    if (ok)
        Cert_MessageBox(parent, Resources_String(STR_CERT_IMPORTED), Resources_String(STR_CERT_IMPORT_CAPTION),
                        CERT_BOX_ICONINFORMATION);
    else
        Cert_MessageBox(parent, Resources_String(STR_CERT_IMPORT_FAILED) + ImportFailureText(code),
                        Resources_String(STR_CERT_IMPORT_CAPTION), CERT_BOX_ICONSTOP);
}

// Subject, issuer and fingerprint of one certificate.
QString Details(const Certificate *c)
{
    QString subject, issuer;
    CertText_Subject(c, &subject);
    CertText_Issuer(c, &issuer);
    return QStringLiteral("Subject: %1\nIssuer: %2\nSHA-256: %3\n")
        .arg(subject, issuer, CertText_Fingerprint(c->der.bytes, c->der.length));
}

// Runs the question modally. The bits are read after DoModal because the dialog's done() collects
// them; they are filled in on a refusal too, so callers use them just when this returns true. A
// null `bits` suits callers that offer no trust boxes.
bool Confirm(QWidget *parent, const QString &details, bool trust, bool downloaded, uint32_t *bits)
{
    CCertConfirmDialog confirm(details, trust, downloaded, parent);
    int result = confirm.DoModal();
    if (bits)
        *bits = confirm.TrustBits();
    return result == KIT_IDOK;
}

}  // namespace

// Compares the first three letters without regard to case, so "DER" and "der" both match, and
// returns -1 for an unknown extension. A "cer" file counts as a bundle here, not as a single DER
// certificate.
int FindCertificateFileType(const QString &extension)
{
    QString e = extension.left(3).toLower();
    if (e == u"der")
        return CERT_TYPE_DER;
    if (e == u"p7c" || e == u"p7s" || e == u"cer")
        return CERT_TYPE_BUNDLE;
    if (e == u"p12" || e == u"pfx")
        return CERT_TYPE_PKCS12;
    return -1;
}

void Cert_MessageBox(QWidget *parent, const QString &text, const QString &caption, int style)
{
    QMessageBox box(parent);
    // Text past 240 characters is cut, which matters to callers that join several strings.
    box.setText(text.left(240));
    box.setWindowTitle(caption);
    box.setIcon(style == CERT_BOX_ICONINFORMATION ? QMessageBox::Information : QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// ---------------------------------------------------------------- password

CCertPasswordDialog::CCertPasswordDialog(QWidget *parent) : CCertFloatingDialog(DLG_CERT_PASSWORD, parent) {}

// Covers a dialog that goes away before its password was taken.
CCertPasswordDialog::~CCertPasswordDialog() { WipeBytes(&password_); }

// Runs for OK and Cancel alike: an earlier password is wiped, a new one is kept just for OK, and
// the field is emptied in both cases. The text must be read before the field is cleared.
void CCertPasswordDialog::done(int result)
{
    if (auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_PASSWORD_EDIT)) {
        WipeBytes(&password_);
        if (result == KIT_IDOK)
            password_ = edit->text().toUtf8();
        // setText also drops the edit's undo history.
        edit->setText(QString());
    }
    CBrowserFloatingDialog::done(result);
}

QByteArray CCertPasswordDialog::TakePassword()
{
    QByteArray out = password_;
    // Gives `out` a buffer of its own. Without it both arrays would share one, and the wipe would
    // detach password_ and clear a fresh copy, leaving the original bytes as they were. The caller
    // now holds the password and has to wipe it.
    out.detach();
    WipeBytes(&password_);
    return out;
}

// ---------------------------------------------------------------- confirmation

CCertConfirmDialog::CCertConfirmDialog(const QString &details, bool trust, bool downloaded, QWidget *parent)
    : CCertFloatingDialog(DLG_CERT_CONFIRM, parent), details_(details), trust_(trust), downloaded_(downloaded)
{
}

// Fills the built template with the details, the download warning and the trust boxes.
bool CCertConfirmDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (auto *text = Kit_ItemAs<QPlainTextEdit>(this, IDC_CONFIRM_DETAILS))
        text->setPlainText(details_);
    if (auto *warning = Kit_ItemAs<QLabel>(this, IDC_CONFIRM_WARNING))
        warning->setText(downloaded_ ? QStringLiteral("This file was downloaded. Add it only if you know where it "
                                                      "came from.")
                                     : QString());
    for (int id : kTrustBoxes)
        if (auto *box = Kit_ItemAs<QCheckBox>(this, id)) {
            // The boxes start unticked, so trust is granted by a deliberate click. Where trust is
            // not asked for, they are hidden, and done() leaves the mask at 0.
            box->setChecked(false);
            box->setVisible(trust_);
        }
    return true;
}

void CCertConfirmDialog::done(int result)
{
    // Starts from 0 so that a second run of the dialog does not keep bits from the first.
    bits_ = 0;
    if (trust_)
        for (int i = 0; i < 3; i++)
            if (auto *box = Kit_ItemAs<QCheckBox>(this, kTrustBoxes[i]); box && box->isChecked())
                bits_ |= kTrustBits[i];
    CBrowserFloatingDialog::done(result);
}

// ---------------------------------------------------------------- imports

int32_t ImportPemCertificates(CCertImportDialog *dialog, CertList *list, const uint8_t *text, int32_t length,
                              bool downloaded)
{
    // One buffer serves each block in turn; ImportDerCertificate is finished with it before the
    // next block is decoded over it.
    std::vector<uint8_t> der(CERT_LIST_MAX_DER);
    int64_t offset = 0;
    int32_t code = CERT_IMPORT_NO_PEM, found = 0;
    // The limit counts decoded certificates, not blocks. `offset` carries the reading position
    // from one call to the next.
    while (found < CERT_IMPORT_PEM_LIMIT) {
        int32_t n = Pem_NextCertificate(text, length, &offset, der.data(), (int32_t)der.size());
        if (n == PEM_NONE_LEFT)
            break;
        if (n < 0)
            continue;   // a block that does not decode is passed over
        found++;
        code = ImportDerCertificate(dialog, list, der.data(), n, downloaded);
        // A refusal ends the whole file, so the user is not asked about the remaining
        // certificates. Those accepted earlier stay in the store.
        if (code == CERT_IMPORT_CANCELLED)
            return code;
    }
    // ImportDerCertificate reports on each certificate itself, so a message is due here just when
    // none was found. The code returned is that of the last certificate, not a summary of them.
    if (!found)
        ShowResult(dialog, code, false);
    return code;
}

int32_t ImportDerCertificate(CCertImportDialog *dialog, CertList *list, const uint8_t *bytes, int32_t length,
                             bool downloaded)
{
    int32_t code = CERT_IMPORT_NO_DATA;
    // Missing bytes skip the parse, and so does a failed Cert_New; both end with
    // CERT_IMPORT_NO_DATA, as does a certificate that cannot be parsed.
    Certificate *c = bytes && length > 0 ? Cert_New(0) : nullptr;
    if (c && Cert_Parse(c, bytes, length) == 0) {
        uint32_t cls;
        // The class is worked out from the certificate: a `ca` of 2 goes to the other class, and
        // for the rest a match of issuer and subject makes a root, a difference an intermediate.
        // The user's answer affects the trust bits, not the class.
        if (c->ca == 2) {
            cls = CERT_CLASS_OTHER;
        } else {
            // Cert_Compare takes a cursor it may move, so it gets a copy.
            NameCursor issuer = c->issuer;
            cls = Cert_Compare(&issuer, c->subject.name, c->subject.length) ? CERT_CLASS_ROOT : CERT_CLASS_INTERMEDIATE;
        }
        uint32_t bits = 0;
        if (!Confirm(dialog, Details(c), true, downloaded, &bits)) {
            // A refusal comes before the check of the list, so it is reported as cancelled even
            // when there is no store.
            code = CERT_IMPORT_CANCELLED;
        } else if (!list) {
            code = CERT_STORE_REFUSED;
        } else {
            // No replacing: an entry already in the store keeps its trust.
            StoreAddRequest r = {CERT_PROVIDER_COPY, cls, bits, nullptr, c->der.bytes, c->der.length, nullptr, 0};
            code = CertStore_Add(list, &r, 0);
        }
    }
    // The add request points into this certificate's DER bytes, so it may be freed only after
    // CertStore_Add has returned.
    if (c)
        Cert_Free(c);
    ShowResult(dialog, code, false);
    return code;
}

// Drives the import record step by step until it yields a final code, stopping to ask for a
// password or for consent. A `kind` of 1 reads PKCS#12, any other value PKCS#7. Each way out of
// the loop reaches the release and the message at the end.
int32_t ImportCertificateBundle(QWidget *parent, int kind, CertList *list, const uint8_t *bytes, int32_t length,
                                bool downloaded)
{
    auto r = std::make_unique<Pkcs12Import>();
    // The record starts zeroed, before the format is chosen, so its flags and counters begin at 0.
    std::memset(r.get(), 0, sizeof *r);
    if (kind == 1)
        Pkcs12Import_UsePkcs12(r.get());
    else
        Pkcs12Import_UsePkcs7(r.get());
    r->store_list = list;
    // This code stands when there is no list, when the record cannot be set up, and when the step
    // bound runs out.
    int32_t code = CERT_IMPORT_NO_DATA;
    if (list && Pkcs12Import_Init(r.get(), bytes, length)) {
        // Each state ends in a few steps; the bound guards a record that
        // would not advance.
        for (int guard = 0; guard < 100000; guard++) {
            if (r->flags & PKCS12_NEED_PASSWORD) {
                CCertPasswordDialog password(parent);
                CBrowserHostBase *host = Cert_Host();
                // The engine's requests are held for exactly the modal run. The release comes
                // before the result is looked at, so cancelling cannot leave them held.
                if (host)
                    host->HoldRequests();
                int result = password.DoModal();
                if (host)
                    host->ReleaseRequests();
                if (result != KIT_IDOK) {
                    code = CERT_IMPORT_CANCELLED;
                    break;
                }
                QByteArray text = password.TakePassword();
                int set = Pkcs12Import_SetPassword(r.get(), (const uint8_t *)text.constData(), (int32_t)text.size());
                // The password is wiped before the outcome is checked, so the failing path drops
                // this copy as well.
                WipeBytes(&text);
                // Clearing the flag keeps the next round from asking again; a later step can set
                // it anew, and then the password dialog returns.
                r->flags &= ~PKCS12_NEED_PASSWORD;
                if (!set) {
                    code = PKCS12_NO_MEMORY;
                    break;
                }
            }
            int32_t s = Pkcs12Import_Step(r.get());
            if (s == PKCS12_CHAIN_REPORT) {
                // Nothing is in the store yet: the user sees what comes.
                QString details;
                for (int32_t i = 0; i < CertList_Length(r->found); i++) {
                    Certificate *c = nullptr;
                    // An entry that cannot be read is left out of the details. Each certificate
                    // fetched is handed back to the list it came from once its text has been
                    // copied.
                    if (CertList_GetCertificate(r->found, i, &c) == 0 && c) {
                        details += Details(c) + u'\n';
                        CertList_ReleaseCertificate(r->found, c);
                    }
                }
                r->flags &= ~PKCS12_CHAIN_CHECKED;
                // No trust boxes are offered for a bundle, so no mask is collected. A refusal
                // leaves the loop, and no further step runs.
                if (!Confirm(parent, details, false, downloaded, nullptr)) {
                    code = CERT_IMPORT_CANCELLED;
                    break;
                }
                continue;
            }
            // Neither code is final. After a request for a password, the flag test at the top of
            // the next round opens the dialog.
            if (s == PKCS12_CONTINUE || s == PKCS12_PASSWORD_NEEDED)
                continue;
            code = s;
            break;
        }
    }
    // The count lives in the record, so it is copied out before the release, and it counts just
    // for an import that finished.
    int32_t kept = code == PKCS12_DONE ? r->kept : 0;
    Pkcs12Import_Release(r.get());
    // Added, but some certificates were in the store already: their
    // entries (and trust) stayed as they were, and the person is told.
    if (kept > 0)
        Cert_MessageBox(parent, Resources_String(STR_CERT_IMPORTED) + u'\n' + Resources_String(STR_CERT_KEPT),
                        Resources_String(STR_CERT_IMPORT_CAPTION), CERT_BOX_ICONINFORMATION);
    else
        ShowResult(parent, code, true);
    return code;
}

// ---------------------------------------------------------------- import dialog

CCertImportDialog::CCertImportDialog(const QString &path, bool downloaded, QWidget *parent)
    : CCertFloatingDialog(DLG_CERT_IMPORT, parent), path_(path), downloaded_(downloaded)
{
    // This form has no page to borrow a list from, so it opens the store itself. If that fails,
    // the list stays null and the import functions report the failure.
    list_ = ListStore();
    owns_list_ = list_ != nullptr;
}

// The list is borrowed: the caller must keep it until the dialog is gone, and the destructor
// leaves it alone.
CCertImportDialog::CCertImportDialog(CertList *list, QWidget *parent)
    : CCertFloatingDialog(DLG_CERT_IMPORT, parent), list_(list)
{
}

CCertImportDialog::~CCertImportDialog()
{
    // The path field may still have the focus when the dialog ends, so the input panel is put away
    // here too.
    ShowInputPanel(0);
    if (owns_list_)
        FreeStoreList(list_);
}

bool CCertImportDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_IMPORT_PATH);
    auto *types = Kit_ItemAs<QComboBox>(this, IDC_IMPORT_TYPE);
    if (!edit || !types)
        return false;
    // The entries must stand in the order of the CERT_TYPE_ values, because the index is set from
    // such a value and compared with them in OnOK.
    types->addItems({QStringLiteral("DER certificate"), QStringLiteral("Certificate bundle"),
                     QStringLiteral("PKCS#12 file")});
    types->setCurrentIndex(type_);
    edit->setText(path_);
    // The path is set before the signal is connected, so the type has to be chosen here by hand.
    if (!path_.isEmpty())
        SelectTypeFromPath();
    connect(edit, &QLineEdit::textChanged, this, [this] { SelectTypeFromPath(); });
    edit->installEventFilter(this);
    // The buttons are hidden just when the menu bar was made, since its OK and Cancel then replace
    // them. Without the bar they stay, so the dialog can still be ended.
    if (CDialogMenuBar::Create(this, CERT_MENU_BAR)) {
        for (int id : {KIT_IDOK, KIT_IDCANCEL})
            if (QWidget *b = Kit_Item(this, id))
                b->hide();
    }
    return true;
}

// Brings up the input panel while the path field has the focus. The event is passed on to the base
// class, so the field still handles its focus as usual.
bool CCertImportDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        ShowInputPanel(1);
    else if (event->type() == QEvent::FocusOut)
        ShowInputPanel(0);
    return CBrowserFloatingDialog::eventFilter(watched, event);
}

// Runs on each edit of the path. "key.p12" selects the PKCS#12 entry; without a dot, an extension
// or a known type the current choice stays, so typing a path does not reset what the user picked.
void CCertImportDialog::SelectTypeFromPath()
{
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_IMPORT_PATH);
    auto *types = Kit_ItemAs<QComboBox>(this, IDC_IMPORT_TYPE);
    if (!edit || !types)
        return;
    QString text = edit->text();
    int dot = (int)text.lastIndexOf(u'.');
    if (dot < 0)
        return;
    QString extension = text.mid(dot + 1);
    if (extension.isEmpty())
        return;
    int type = FindCertificateFileType(extension);
    if (type >= 0) {
        type_ = type;
        types->setCurrentIndex(type);
    }
}

void CCertImportDialog::OnBrowse()
{
    CFileSelectDialog chooser(QString(), Resources_String(STR_CERT_FILE_PATTERNS), this);
    if (chooser.exec() == QDialog::Accepted && !chooser.GetPath().isEmpty())
        if (auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_IMPORT_PATH))
            edit->setText(chooser.GetPath());
}

void CCertImportDialog::OnCommand(int command)
{
    if (command == IDC_IMPORT_BROWSE)
        OnBrowse();
    else
        CCertFloatingDialog::OnCommand(command);
}

// Reads the file and hands it to the import function for its content or the chosen type. The
// dialog then ends with OK whether or not the import worked; last_code_ holds the outcome.
void CCertImportDialog::OnOK()
{
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_IMPORT_PATH);
    auto *types = Kit_ItemAs<QComboBox>(this, IDC_IMPORT_TYPE);
    QString path = edit ? edit->text() : QString();
    // With no path there is nothing to import, and OK simply closes the dialog.
    if (path.isEmpty()) {
        done(KIT_IDOK);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Cert_MessageBox(this, Resources_String(STR_CERT_CANNOT_OPEN), Resources_String(STR_CERT_IMPORT_CAPTION),
                        CERT_BOX_ICONSTOP);
        // The dialog stays open so that the path can be corrected.
        return;
    }
    // One byte past the limit tells a file that is too long.
    QByteArray bytes = file.read((qint64)CERT_IMPORT_FILE_LIMIT + 1);
    file.close();
    int type = types ? types->currentIndex() : -1;
    // Points into `bytes`, which has to live until the import functions have returned.
    const uint8_t *p = (const uint8_t *)bytes.constData();
    int32_t n = bytes.size() > CERT_IMPORT_FILE_LIMIT ? -1 : (int32_t)bytes.size();
    // A file over the limit is passed on as no data, so the import function shows its own failure
    // message and no truncated file is parsed.
    if (n < 0)
        p = nullptr, n = 0;
    // PEM text (certificates between BEGIN and END lines) is read as such
    // whichever type is chosen: each certificate in it is added in turn.
    if (n > 0 && bytes.contains("-----BEGIN "))
        last_code_ = ImportPemCertificates(this, list_, p, n, downloaded_);
    else if (type == CERT_TYPE_DER)
        last_code_ = ImportDerCertificate(this, list_, p, n, downloaded_);
    else if (type == CERT_TYPE_BUNDLE)
        last_code_ = ImportCertificateBundle(this, 0, list_, p, n, downloaded_);
    else if (type == CERT_TYPE_PKCS12)
        last_code_ = ImportCertificateBundle(this, 1, list_, p, n, downloaded_);
    done(KIT_IDOK);
}

// ---------------------------------------------------------------- certificate list

CCertificateManager::CCertificateManager(CertList *list, int cls, QWidget *parent)
    : CCertFloatingDialog(DLG_CERT_MANAGER, parent), list_(list), class_(cls)
{
}

CCertificateManager::~CCertificateManager() = default;

// Gives null until the list exists, so callers test the result.
CQVListCtrl *CCertificateManager::List() const { return dynamic_cast<CQVListCtrl *>(Kit_Item(this, IDC_CERT_LIST)); }

bool CCertificateManager::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    static const char *const captions[] = {"Root CA Certificates", "CA Cert Certificates", "Server Certificates",
                                           "Client Certificates"};
    // class_ indexes the captions, so the range test comes first. Deleting is enabled for these
    // four classes.
    if (class_ >= 0 && class_ <= 3) {
        setWindowTitle(QString::fromLatin1(captions[class_]));
        if (QWidget *b = Kit_Item(this, IDC_CERT_DELETE))
            b->setEnabled(true);
    }
    CQVListCtrl *list = Cert_ReportList(this, IDC_CERT_LIST);
    list->SetColumns({Resources_String(45292), Resources_String(45411), Resources_String(45412),
                      Resources_String(45413), Resources_String(45414)});
    const int widths[] = {220, 600, 600, 400, 400};
    for (int i = 0; i < 5; i++)
        list->setColumnWidth(i, widths[i]);
    int32_t n = list_ ? CertList_Length(list_) : 0;
    for (int32_t i = 0; i < n; i++) {
        // The list holds entries of each class as well as free ones, so rows and entries number
        // differently.
        CertListEntry e;
        if (!CertList_GetEntry(list_, i, &e) || (e.flags & CERT_ENTRY_FREE) ||
            (int)(e.flags & CERT_ENTRY_CLASS_MASK) != class_)
            continue;
        Certificate *c = nullptr;
        if (CertList_GetCertificate(list_, i, &c) != 0 || !c)
            continue;
        QString texts[5];
        CertText_DisplayName(c, &texts[0]);
        CertText_Issuer(c, &texts[1]);
        CertText_Subject(c, &texts[2]);
        CertText_ValidFrom(c, &texts[3]);
        CertText_ValidTo(c, &texts[4]);
        // The texts are copies, so the certificate can go back to the list before the row is
        // built.
        CertList_ReleaseCertificate(list_, c);
        auto *item = new QTreeWidgetItem(list, QStringList{texts[0], texts[1], texts[2], texts[3], texts[4]});
        // The row remembers its entry index. If entries 0 and 2 belong to this class and 1 does
        // not, rows 0 and 1 hold 0 and 2; EntryOfRow reads it back.
        item->setData(0, Qt::UserRole, i);
    }
    // The selection is cleared before the signal is connected, so opening the list does not count
    // as a click and selected_ is not set by it.
    list->setCurrentItem(nullptr);
    list->clearSelection();
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { OnListClick(); });
    CDialogMenuBar::Create(this, SMALL_MENU_BAR);
    raise();
    activateWindow();
    return true;
}

// Returns -1 for a negative row, a row past the end or a missing list, and callers take that as
// nothing chosen.
int32_t CCertificateManager::EntryOfRow(int row) const
{
    CQVListCtrl *list = List();
    QTreeWidgetItem *item = list && row >= 0 ? list->topLevelItem(row) : nullptr;
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

// Writes each box as set or cleared, so removing a tick takes the trust away. The boxes must still
// show this row's state when it is called.
void CCertificateManager::StoreBoxes(int row)
{
    int32_t entry = EntryOfRow(row);
    if (entry < 0)
        return;
    for (int i = 0; i < 3; i++)
        if (auto *box = Kit_ItemAs<QCheckBox>(this, kTrustBoxes[i]))
            CertStore_SetEntryInfo(list_, entry, kTrustBits[i], box->isChecked() ? 1 : 0);
}

void CCertificateManager::OnListClick()
{
    CQVListCtrl *list = List();
    if (!list || list->topLevelItemCount() == 0)
        return;
    QList<QTreeWidgetItem *> chosen = list->selectedItems();
    if (chosen.isEmpty())
        return;
    int row = list->indexOfTopLevelItem(chosen.front());
    // The boxes still show the row that is being left, so they are stored before the new row's
    // bits replace them. The other order would give the old entry the new entry's trust.
    if (selected_ >= 0)
        StoreBoxes(selected_);
    selected_ = row;
    uint32_t info = CertStore_GetEntryInfo(list_, EntryOfRow(row));
    // An info value of 5 ticks the first and third box, since 5 & 1 and 5 & 4 are not 0 while 5 &
    // 2 is.
    for (int i = 0; i < 3; i++)
        if (auto *box = Kit_ItemAs<QCheckBox>(this, kTrustBoxes[i]))
            box->setChecked((info & kTrustBits[i]) != 0);
}

// Stores the boxes of the last chosen row, which no later click would save. stored_ makes a second
// call do nothing.
void CCertificateManager::OnDestroy()
{
    CQVListCtrl *list = List();
    if (!stored_ && list && list->topLevelItemCount() > 0 && selected_ >= 0)
        StoreBoxes(selected_);
    stored_ = true;
}

void CCertificateManager::done(int result)
{
    // Comes before the base class ends the dialog, and for any result, so Cancel keeps the changed
    // trust as well.
    OnDestroy();
    CBrowserFloatingDialog::done(result);
}

void CCertificateManager::OnView()
{
    int32_t entry = EntryOfRow(selected_);
    Certificate *c = nullptr;
    if (entry < 0 || CertList_GetCertificate(list_, entry, &c) != 0 || !c)
        return;
    CCertificateDetailDialog detail(c, nullptr, this, list_);
    ShowCertificateDialog(&detail);
    // The detail dialog reads the certificate without owning it, so it is given back after the
    // modal run.
    CertList_ReleaseCertificate(list_, c);
}

// Deletes from the store first and removes the row just if that worked. The other rows keep the
// entry indexes they got at the start, so a deletion must not renumber the remaining entries.
void CCertificateManager::OnDelete()
{
    int32_t entry = EntryOfRow(selected_);
    if (entry < 0 || CertStore_DeleteEntry(list_, entry) == 0)
        return;
    if (CQVListCtrl *list = List()) {
        // Taking the row out changes the selection. Unblocked, that would call OnListClick while
        // selected_ still holds the old number, and the deleted entry's boxes would be stored on
        // the row that moved up.
        QSignalBlocker quiet(list);
        delete list->takeTopLevelItem(selected_);
        list->clearSelection();
    }
    for (int id : kTrustBoxes)
        if (auto *box = Kit_ItemAs<QCheckBox>(this, id))
            box->setChecked(false);
    // With no row chosen, neither the next click nor closing the dialog stores the cleared boxes.
    selected_ = -1;
}

void CCertificateManager::OnCommand(int command)
{
    if (command == IDC_CERT_VIEW)
        OnView();
    else if (command == IDC_CERT_DELETE)
        OnDelete();
    else
        CCertFloatingDialog::OnCommand(command);
}

// ---------------------------------------------------------------- security page

QString Security_ProtocolText(uint32_t version)
{
    // Three cases are told apart: no secure connection, a protocol with a name, and a secure page
    // whose version is unknown or has no name.
    if (version == SECURITY_PAGE_NOT_SECURE)
        return QStringLiteral("This page: not over a secure connection");
    const char *name = version == SECURITY_PROTOCOL_UNKNOWN ? nullptr : Ssl_VersionName(version);
    return name ? QStringLiteral("This page: %1").arg(QString::fromLatin1(name))
                : QStringLiteral("This page: secure, protocol not known");
}

CBrowserOptionSecurity::CBrowserOptionSecurity(CBrowserPref *pref, QWidget *parent, uint32_t protocol)
    : CCertFloatingDialog(DLG_SECURITY_PAGE, parent), pref_(pref), protocol_(protocol)
{
}

// Frees the list the page opened; the dialogs it was lent to run modally inside OnCommand and are
// gone by then.
CBrowserOptionSecurity::~CBrowserOptionSecurity() { FreeStoreList(list_); }

bool CBrowserOptionSecurity::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    // A second initialisation keeps the list it has, so the store is not opened twice.
    if (!list_)
        list_ = ListStore();
    int bits = pref_ ? pref_->SSLVersion : 0;
    const int boxes[3] = {IDC_SSL_BIT0, IDC_SSL_BIT1, IDC_SSL_BIT2};
    for (int i = 0; i < 3; i++)
        if (auto *box = Kit_ItemAs<QCheckBox>(this, boxes[i]))
            box->setChecked((bits >> i) & 1);
    if (auto *label = Kit_ItemAs<QLabel>(this, IDC_SECURITY_PROTOCOL))
        label->setText(Security_ProtocolText(protocol_));
    if (CDialogMenuBar::Create(this, CERT_MENU_BAR))
        for (int id : {KIT_IDOK, KIT_IDCANCEL})
            if (QWidget *b = Kit_Item(this, id))
                b->hide();
    return true;
}

void CBrowserOptionSecurity::OnOK()
{
    auto checked = [this](int id) {
        auto *box = Kit_ItemAs<QCheckBox>(this, id);
        return box && box->isChecked() ? 1 : 0;
    };
    // The value is rebuilt from the three boxes alone, so higher bits are not carried over, and a
    // missing box counts as 0.
    if (pref_)
        pref_->SSLVersion = checked(IDC_SSL_BIT0) + 2 * checked(IDC_SSL_BIT1) + 4 * checked(IDC_SSL_BIT2);
    done(KIT_IDOK);
}

void CBrowserOptionSecurity::OnCommand(int command)
{
    // The number is the class the list dialog shows and must match the order of its captions; -1
    // leaves the command to the tests below.
    int cls = command == IDC_LIST_ROOT     ? 0
              : command == IDC_LIST_CA     ? 1
              : command == IDC_LIST_SERVER ? 2
              : command == IDC_LIST_CLIENT ? 3
                                           : -1;
    if (cls >= 0) {
        // The list may be null if the store could not be opened. The class list is then empty, and
        // an import ends in a failure message.
        CCertificateManager manager(list_, cls, this);
        manager.DoModal();
    } else if (command == IDC_SECURITY_IMPORT) {
        CCertImportDialog import(list_, this);
        import.DoModal();
    } else {
        CCertFloatingDialog::OnCommand(command);
    }
}

void ShowSecurityPage(CBrowserPref *pref, uint32_t protocol)
{
    // The page lives for this call alone, so its list and store are released as soon as the dialog
    // ends.
    CBrowserOptionSecurity page(pref, nullptr, protocol);
    page.DoModal();
}
