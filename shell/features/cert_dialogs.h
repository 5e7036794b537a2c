// cert_dialogs.h: the certificate detail dialog (one certificate or a
// chain, its fields in a list) and the client-certificate choice.
//
// Both only read the certificates they are given; neither owns them.
// The detail dialog holds the engine's requests for exactly its modal run.
#pragma once

#include <QString>

#include "shell/app/dialog_kit.h"

class QTreeWidget;
class CQVListCtrl;
class CBrowserHostBase;
struct Certificate;
struct CertList;
struct CertListSet;

enum : int {
    DLG_CERT_DETAIL = 163,
    DLG_CERT_CHOICE = 255,
    IDC_CERT_CHAIN_TREE = 1720,
    IDC_CERT_FIELDS = 1723,
    IDC_CERT_CHOICE_LIST = 1729,
    IDC_CERT_CHOICE_VIEW = 1726,
    CERT_FIELD_ROWS = 11,
    STR_CERT_COL_NAME = 45292,
    STR_CERT_FIELD = 45416,
    STR_CERT_VALUE = 45417,
    STR_CERT_ROW_VERSION = 45418,
    STR_CERT_ROW_ISSUER = 45421,
    STR_CERT_ROW_SUBJECT = 45424,
    STR_CERT_ROW_BASIC = 45425,
    STR_CERT_ROW_KEY_USAGE = 45426,
    STR_CERT_ROW_EXT_USAGE = 45427,
};

// The host whose engine requests the certificate dialogs hold (and whose
// engine's store they list): the one set here, else the main frame's.
void Cert_SetHost(CBrowserHostBase *host);
CBrowserHostBase *Cert_Host();

// Replaces a list placeholder of a built template by a report list of
// the same place and id.
CQVListCtrl *Cert_ReportList(QWidget *dialog, int id);

// A floating dialog whose menu bar's OK and Cancel end it.
class CCertFloatingDialog : public CBrowserFloatingDialog {
public:
    using CBrowserFloatingDialog::CBrowserFloatingDialog;

protected:
    void OnCommand(int command) override
    {
        if (command == KIT_IDOK)
            accept();
        else if (command == KIT_IDCANCEL)
            reject();
    }
};

class CCertificateDetailDialog : public CCertFloatingDialog {
public:
    // Exactly one of `cert` and `chain` is given. `cert_list`, when given,
    // is the list `cert` was read from: its store holds the certificate's
    // key part, whose nickname then labels the certificate.
    CCertificateDetailDialog(Certificate *cert, CertList *chain, QWidget *parent = nullptr,
                             CertList *cert_list = nullptr);
    // Holds the engine's requests, runs the dialog, releases them.
    int DoModal() override;
    bool OnInitDialog() override;

    static void FillChainTree(QTreeWidget *tree, CertList *chain, Certificate *cert, CertList *cert_list = nullptr);
    static void InitFieldList(CQVListCtrl *list);
    static void FillFields(CQVListCtrl *list, const Certificate *cert);

private:
    Certificate *cert_;
    CertList *chain_;
    CertList *cert_list_;   // the list cert_ came from, or null
};

// The modal run of the detail dialog.
int ShowCertificateDialog(CCertificateDetailDialog *dialog);

class CCertificateChoiceDialog : public CCertFloatingDialog {
public:
    explicit CCertificateChoiceDialog(const CertListSet *set, QWidget *parent = nullptr);
    bool OnInitDialog() override;
    static void FillList(CQVListCtrl *list, const CertListSet *set);
    void OnView();
    // The chosen chain's index in the set, -1 before the dialog ends.
    int chosen = -1;

protected:
    void OnCommand(int command) override;
    void done(int result) override;

private:
    const CertListSet *set_;
};

// Runs the choice dialog: its end code (KIT_IDOK with `chosen` set).
int RunListDialog(CCertificateChoiceDialog *dialog);
