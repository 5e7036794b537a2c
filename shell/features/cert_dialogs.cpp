// cert_dialogs.cpp: the certificate detail and choice dialogs.
#include "shell/features/cert_dialogs.h"

#include <QHeaderView>
#include <QListWidget>
#include <QPointer>
#include <QTreeWidget>

#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/certificate.h"
#include "resources/resources.h"
#include "shell/app/main_frame.h"
#include "shell/features/cert_text.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/host/browser_host_base.h"

namespace {

// g_host_set is true only while g_host is non-null, so passing null to Cert_SetHost drops the
// override instead of pinning a null host.
CBrowserHostBase *g_host = nullptr;
bool g_host_set = false;

// The label of a certificate of a list or a choice: its key's nickname
// when it came with one, else its display name.
QString ChainLabel(const Certificate *cert, CertList *list, int32_t index)
{
    CertListEntry e;
    CertStore *store = list ? CertList_Store(list) : nullptr;
    // Without a list the store is null and the && chain stops before the entry is read, so the
    // display name below is used.
    if (store && CertList_GetEntry(list, index, &e) && (e.flags & CERT_ENTRY_FROM_STORE)) {
        StoreEntry entry = {};
        // For an entry flagged as coming from the store, data and length do not describe
        // certificate bytes: they carry the provider and the record id that look up the key's
        // record.
        int32_t provider = (int32_t)e.data, id = e.length;
        if (CertStore_GetRecord(store, provider, id, &entry) == CERT_STORE_OK) {
            QString nickname;
            // The label is a counted byte string read as Latin-1 and capped, so one of 300 bytes
            // gives the first 255 characters. A record without a key gives no nickname.
            if (entry.key && entry.key_length > 0 && entry.label && entry.label_length > 0)
                nickname = QString::fromLatin1((const char *)entry.label, qMin(entry.label_length, 255));
            // fromLatin1 has already copied the text, so the record can go back before either
            // return. It is released only here, where getting it succeeded.
            CertStore_ReleaseRecord(store, provider, id, &entry);
            if (!nickname.isEmpty())
                return nickname;
        }
    }
    QString name;
    CertText_DisplayName(cert, &name);
    return name;
}

}  // namespace

void Cert_SetHost(CBrowserHostBase *host)
{
    g_host = host;
    g_host_set = host != nullptr;
}

// Can return null when no host was set and there is no main frame; ShowCertificateDialog checks
// for that.
CBrowserHostBase *Cert_Host()
{
    if (g_host_set)
        return g_host;
    CMainFrame *frame = CMainFrame::Main();
    return frame ? frame->Host() : nullptr;
}

// Puts a CQVListCtrl in the place of the dialog's control `id` and gives it the same id. A second
// call finds that list by the cast and returns it with its rows intact.
CQVListCtrl *Cert_ReportList(QWidget *dialog, int id)
{
    QWidget *old = Kit_Item(dialog, id);
    if (auto *done = dynamic_cast<CQVListCtrl *>(old))
        return done;
    auto *list = new CQVListCtrl(dialog);
    // FillFields addresses rows by number, so they must stay in the order they were inserted.
    list->setSortingEnabled(false);
    if (old) {
        // The geometry has to be read before the old control is deleted, and the id passes on only
        // after that, so two children never share it.
        list->setGeometry(old->geometry());
        delete old;
    }
    SetControlId(list, id);
    list->show();
    return list;
}

// ---------------------------------------------------------------- detail dialog

CCertificateDetailDialog::CCertificateDetailDialog(Certificate *cert, CertList *chain, QWidget *parent,
                                                   CertList *cert_list)
    : CCertFloatingDialog(DLG_CERT_DETAIL, parent), cert_(cert), chain_(chain), cert_list_(cert_list)
{
}

// Holds the host's requests while the dialog is up. The host is looked up once, so the hold and
// the release reach the same object even if Cert_SetHost runs in between.
int ShowCertificateDialog(CCertificateDetailDialog *dialog)
{
    CBrowserHostBase *host = Cert_Host();
    if (host)
        host->HoldRequests();
    // The qualified name is needed: the class's own DoModal calls this function, so a plain call
    // would recurse without end.
    int result = dialog->CBrowserFloatingDialog::DoModal();
    if (host)
        host->ReleaseRequests();
    return result;
}

int CCertificateDetailDialog::DoModal() { return ShowCertificateDialog(this); }

// Shows the chain as one nested branch, starting from its last entry. With three certificates,
// index 2 is the top item, 1 sits under it and 0 is the innermost. `cert` is used only when there
// is no chain.
void CCertificateDetailDialog::FillChainTree(QTreeWidget *tree, CertList *chain, Certificate *cert,
                                             CertList *cert_list)
{
    tree->clear();
    tree->setHeaderHidden(true);
    if (chain) {
        QTreeWidgetItem *parent = nullptr;
        for (int32_t i = CertList_Length(chain) - 1; i >= 0; i--) {
            Certificate *c = nullptr;
            QString label;
            if (CertList_GetCertificate(chain, i, &c) == 0 && c) {
                CertText_DisplayName(c, &label);
                CertList_ReleaseCertificate(chain, c);
            } else {
                // An entry that cannot be read still gets an item, so the certificates after it
                // keep their depth.
                CertText_DisplayName(nullptr, &label);
            }
            auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
            item->setText(0, label);
            item->setData(0, Qt::UserRole, i);
            item->setExpanded(true);
            parent = item;
        }
    } else if (cert) {
        // A certificate that came with its private key goes by the key's
        // nickname.
        auto *item = new QTreeWidgetItem(tree);
        item->setText(0, ChainLabel(cert, cert_list, cert->list_index));
        item->setExpanded(true);
    }
}

// Creates all CERT_FIELD_ROWS rows in advance, because FillFields only writes into existing rows
// and returns at once if there are too few.
void CCertificateDetailDialog::InitFieldList(CQVListCtrl *list)
{
    list->clear();
    list->SetColumns({Resources_String(STR_CERT_FIELD), Resources_String(STR_CERT_VALUE)});
    list->setColumnWidth(0, 220);
    list->setColumnWidth(1, 2000);
    // The order must match the values array in FillFields, which pairs label and value by row
    // number alone.
    static const int labels[] = {45418, 45419, 45420, 45421, 45422, 45423, 45424, 45428};
    for (int row = 0; row < CERT_FIELD_ROWS; row++) {
        auto *item = new QTreeWidgetItem(list);
        if (row < 8)
            item->setText(0, Resources_String(labels[row]));
    }
}

void CCertificateDetailDialog::FillFields(CQVListCtrl *list, const Certificate *cert)
{
    if (!cert || list->topLevelItemCount() < CERT_FIELD_ROWS)
        return;
    QString issuer, from, to, subject;
    CertText_Issuer(cert, &issuer);
    CertText_ValidFrom(cert, &from);
    CertText_ValidTo(cert, &to);
    CertText_Subject(cert, &subject);
    const QString values[8] = {CertText_Version(cert), CertText_SignatureAlgorithm(cert), CertText_Serial(cert),
                               issuer, from, to, subject, CertText_KeyBits(cert)};
    for (int row = 0; row < 8; row++)
        list->topLevelItem(row)->setText(1, values[row]);
    // Optional rows are packed from row 8 without gaps: a certificate with key usage but no basic
    // constraints shows key usage in row 8. Three can be added, up to row 10, so CERT_FIELD_ROWS
    // must be at least 11.
    int row = 8;
    auto put = [&](int label, const QString &value) {
        list->topLevelItem(row)->setText(0, Resources_String(label));
        list->topLevelItem(row)->setText(1, value);
        row++;
    };
    QString text;
    if (cert->ca != 0) {
        CertText_BasicConstraints(cert, &text);
        put(STR_CERT_ROW_BASIC, text);
    }
    if (cert->key_usage) {
        CertText_KeyUsage(cert, &text);
        put(STR_CERT_ROW_KEY_USAGE, text);
    }
    if (cert->extended_key_usage) {
        CertText_ExtendedKeyUsage(cert, &text);
        put(STR_CERT_ROW_EXT_USAGE, text);
    }
    // Blanks the unused rows, so a list filled again keeps nothing from a certificate that had
    // more extensions.
    for (; row < CERT_FIELD_ROWS; row++) {
        list->topLevelItem(row)->setText(0, QString());
        list->topLevelItem(row)->setText(1, QString());
    }
}

bool CCertificateDetailDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    QWidget *placeholder = Kit_Item(this, IDC_CERT_CHAIN_TREE);
    auto *tree = new QTreeWidget(this);
    if (placeholder) {
        tree->setGeometry(placeholder->geometry());
        delete placeholder;
    }
    SetControlId(tree, IDC_CERT_CHAIN_TREE);
    FillChainTree(tree, chain_, cert_, cert_list_);
    CQVListCtrl *list = Cert_ReportList(this, IDC_CERT_FIELDS);
    InitFieldList(list);
    // The fields describe the chain's first certificate, the innermost tree item. If it cannot be
    // read, the labels stay with empty values.
    if (chain_) {
        Certificate *c = nullptr;
        if (CertList_GetCertificate(chain_, 0, &c) == 0 && c) {
            FillFields(list, c);
            CertList_ReleaseCertificate(chain_, c);
        }
    } else {
        FillFields(list, cert_);
    }
    CDialogMenuBar::Create(this, SMALL_MENU_BAR);
    return true;
}

// ---------------------------------------------------------------- choice dialog

CCertificateChoiceDialog::CCertificateChoiceDialog(const CertListSet *set, QWidget *parent)
    : CCertFloatingDialog(DLG_CERT_CHOICE, parent), set_(set)
{
}

// Adds one row per chain, described by its first certificate; a null set leaves the list empty.
void CCertificateChoiceDialog::FillList(CQVListCtrl *list, const CertListSet *set)
{
    list->clear();
    list->SetColumns({Resources_String(STR_CERT_COL_NAME), Resources_String(STR_CERT_ROW_ISSUER),
                      Resources_String(STR_CERT_ROW_SUBJECT)});
    list->setColumnWidth(0, 220);
    list->setColumnWidth(1, 400);
    list->setColumnWidth(2, 400);
    int32_t count = set ? CertListSet_Length(set) : 0;
    for (int32_t i = 0; i < count; i++) {
        CertList *chain = CertListSet_Get(i, set);
        Certificate *c = nullptr;
        // A skipped chain makes row numbers and set indices differ. If the middle one of three is
        // unreadable, rows 0 and 1 stand for indices 0 and 2, which is why each row stores its
        // index.
        if (!chain || CertList_GetCertificate(chain, 0, &c) != 0 || !c)
            continue;
        QString issuer, subject;
        CertText_Issuer(c, &issuer);
        CertText_Subject(c, &subject);
        // Must come before the release, since the label may be taken from the certificate itself.
        QString name = ChainLabel(c, chain, 0);
        CertList_ReleaseCertificate(chain, c);
        auto *item = new QTreeWidgetItem(list, QStringList{name, issuer, subject});
        item->setData(0, Qt::UserRole, i);
    }
}

bool CCertificateChoiceDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    CQVListCtrl *list = Cert_ReportList(this, IDC_CERT_CHOICE_LIST);
    FillList(list, set_);
    return true;
}

void CCertificateChoiceDialog::OnView()
{
    auto *list = dynamic_cast<CQVListCtrl *>(Kit_Item(this, IDC_CERT_CHOICE_LIST));
    QTreeWidgetItem *item = list ? list->currentItem() : nullptr;
    // An item can be current without being selected, so both are required here and in done().
    if (!item || !item->isSelected())
        return;
    CertList *chain = CertListSet_Get(item->data(0, Qt::UserRole).toInt(), set_);
    if (!chain)
        return;
    // No single certificate is passed, as the chain supplies both the tree and the fields. The
    // dialog can live on the stack because the call returns only after it closes.
    CCertificateDetailDialog detail(nullptr, chain, this);
    ShowCertificateDialog(&detail);
}

void CCertificateChoiceDialog::OnCommand(int command)
{
    if (command == IDC_CERT_CHOICE_VIEW)
        OnView();
    else
        CCertFloatingDialog::OnCommand(command);
}

void CCertificateChoiceDialog::done(int result)
{
    // The selected row's chain is the choice, whichever button ended it.
    auto *list = dynamic_cast<CQVListCtrl *>(Kit_Item(this, IDC_CERT_CHOICE_LIST));
    QTreeWidgetItem *item = list ? list->currentItem() : nullptr;
    // The value is an index into the set, not a row number, or -1 when nothing is selected. It is
    // stored before the base call ends the dialog, so it is ready when exec returns.
    chosen = item && item->isSelected() ? item->data(0, Qt::UserRole).toInt() : -1;
    CBrowserFloatingDialog::done(result);
}

// The list is modal to its own window only (the main window when it has
// no other): other windows of the program keep their input.
int RunListDialog(CCertificateChoiceDialog *dialog)
{
    // Has to be set before the dialog is shown; exec would otherwise make it modal to the whole
    // application.
    dialog->setWindowModality(Qt::WindowModal);
    // -1 tells a dialog that could not start from a rejected one, which Qt reports as 0.
    if (!dialog->Start())
        return -1;
    auto *list = dynamic_cast<CQVListCtrl *>(Kit_Item(dialog, IDC_CERT_CHOICE_LIST));
    if (list) {
        list->setFocus();
        // Preselecting the first row means that closing the dialog without touching the list
        // yields that row's index rather than -1.
        if (list->topLevelItemCount() > 0) {
            list->setCurrentItem(list->topLevelItem(0));
            list->topLevelItem(0)->setSelected(true);
        }
    }
    return dialog->exec();
}
