// certificates.h: the user's view of the engine's certificate store: the
// security page (protocol switches, one list per certificate class, the
// import), the list of one class with its trust switches, and the import
// of a DER certificate, a certificate bundle or a PKCS#12 file.
//
// An import shows what it is about to add (subject, issuer, SHA-256
// fingerprint) and adds a DER certificate with no trust bit unless the
// user ticks one; an existing entry is never replaced. The PKCS#12
// password lives only in the password edit and in one buffer, both
// wiped once the import has it.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "shell/app/dialog_kit.h"
#include "shell/features/cert_dialogs.h"

class CBrowserPref;
class CQVListCtrl;
struct CertList;

enum : int {
    DLG_CERT_MANAGER = 256,
    DLG_CERT_IMPORT = 291,
    DLG_CERT_PASSWORD = 292,
    DLG_CERT_CONFIRM = 294,
    DLG_SECURITY_PAGE = 345,
    CERT_MENU_BAR = 334,
    IDC_CERT_LIST = 1723,
    IDC_CERT_VIEW = 1732,
    IDC_CERT_DELETE = 1735,
    IDC_CERT_TRUST_1 = 1738,
    IDC_CERT_TRUST_2 = 1741,
    IDC_CERT_TRUST_4 = 1750,
    IDC_IMPORT_PATH = 1259,
    IDC_IMPORT_BROWSE = 1256,
    IDC_IMPORT_TYPE = 1973,
    IDC_PASSWORD_EDIT = 1263,
    IDC_CONFIRM_DETAILS = 1990,
    IDC_CONFIRM_WARNING = 1991,
    IDC_SSL_BIT0 = 1774,
    IDC_SSL_BIT1 = 1780,
    IDC_SSL_BIT2 = 1789,
    IDC_LIST_ROOT = 1765,
    IDC_LIST_CA = 1759,
    IDC_LIST_SERVER = 1753,
    IDC_LIST_CLIENT = 1744,
    IDC_SECURITY_IMPORT = 1760,
    IDC_SECURITY_PROTOCOL = 1791,         // the protocol of the page shown
    CERT_TYPE_DER = 0,
    CERT_TYPE_BUNDLE = 1,
    CERT_TYPE_PKCS12 = 2,
    CERT_IMPORT_CANCELLED = -10011,
    CERT_IMPORT_NO_DATA = -1,
    CERT_IMPORT_NO_PEM = -10030,          // PEM text without a certificate block
    CERT_IMPORT_PEM_LIMIT = 64,           // certificates one PEM file may bring
    STR_CERT_IMPORTED = 45359,
    STR_CERT_IMPORT_FAILED = 45360,
    STR_CERT_IMPORT_CAPTION = 45358,
    STR_CERT_KEPT = 45356,
    STR_CERT_CANNOT_OPEN = 45044,
    STR_CERT_FILE_PATTERNS = 45407,
    CERT_BOX_ICONINFORMATION = 0x40,
    CERT_BOX_ICONSTOP = 0x10,
    CERT_IMPORT_FILE_LIMIT = 1 << 24,   // bytes of a certificate file that are read
};

// The type for an extension (its first three characters, any case): 0
// "der"; 1 "p7c", "p7s", "cer"; 2 "p12", "pfx"; else -1.
int FindCertificateFileType(const QString &extension);

// A message box of the certificate dialogs (text, caption, icon style).
void Cert_MessageBox(QWidget *parent, const QString &text, const QString &caption, int style);

class CCertPasswordDialog : public CCertFloatingDialog {
public:
    explicit CCertPasswordDialog(QWidget *parent = nullptr);
    ~CCertPasswordDialog() override;
    // The entered text as UTF-8; the edit is cleared when it is taken.
    QByteArray TakePassword();

protected:
    void done(int result) override;

private:
    QByteArray password_;
};

// What an import is about to add, for the user to confirm.
class CCertConfirmDialog : public CCertFloatingDialog {
public:
    // `details`: one block per certificate; `trust`: show the trust boxes;
    // `downloaded`: the file came from the network (a warning line).
    CCertConfirmDialog(const QString &details, bool trust, bool downloaded, QWidget *parent = nullptr);
    bool OnInitDialog() override;
    // Trust bits 1, 2 and 4 that were ticked.
    uint32_t TrustBits() const { return bits_; }

protected:
    void done(int result) override;

private:
    QString details_;
    bool trust_, downloaded_;
    uint32_t bits_ = 0;
};

class CCertImportDialog : public CCertFloatingDialog {
public:
    // Opens the engine's store and lists it; owns the list when that
    // worked. `downloaded`: the file came from the network.
    explicit CCertImportDialog(const QString &path, bool downloaded = true, QWidget *parent = nullptr);
    // Borrows the security page's list.
    CCertImportDialog(CertList *list, QWidget *parent = nullptr);
    ~CCertImportDialog() override;
    bool OnInitDialog() override;
    void SelectTypeFromPath();
    void OnBrowse();
    void OnOK();
    // The code of the last import (0 or more success), or 1 when none ran.
    int32_t LastCode() const { return last_code_; }

protected:
    void OnCommand(int command) override;
    void accept() override { OnOK(); }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString path_;
    int type_ = -1;
    CertList *list_ = nullptr;
    bool owns_list_ = false;
    bool downloaded_ = false;
    int32_t last_code_ = 1;
};

// The reason of a failed import in words (the codes of both imports and
// of the store).
QString ImportFailureText(int32_t code);

// Each ends by showing its result; they return the code. The PEM import
// adds each certificate of the text as a DER one (confirmed, with its
// trust boxes); a text without one fails with CERT_IMPORT_NO_PEM.
int32_t ImportDerCertificate(CCertImportDialog *dialog, CertList *list, const uint8_t *bytes, int32_t length,
                             bool downloaded);
int32_t ImportPemCertificates(CCertImportDialog *dialog, CertList *list, const uint8_t *text, int32_t length,
                              bool downloaded);
int32_t ImportCertificateBundle(QWidget *parent, int kind, CertList *list, const uint8_t *bytes, int32_t length,
                                bool downloaded);

class CCertificateManager : public CCertFloatingDialog {
public:
    CCertificateManager(CertList *list, int cls, QWidget *parent = nullptr);
    ~CCertificateManager() override;
    bool OnInitDialog() override;
    void OnView();
    void OnDelete();
    void OnListClick();
    void OnDestroy();
    CQVListCtrl *List() const;

protected:
    void OnCommand(int command) override;
    void done(int result) override;

private:
    void StoreBoxes(int row);
    int32_t EntryOfRow(int row) const;
    CertList *list_;
    int class_;
    int selected_ = -1;
    bool stored_ = false;
};

// The protocol of the page shown, for the security page: the version its
// connection negotiated (major << 8 | minor), SECURITY_PAGE_NOT_SECURE for
// a page that came over no secure connection, SECURITY_PROTOCOL_UNKNOWN
// for a secure page whose protocol is not known (answered from the cache).
enum : uint32_t { SECURITY_PAGE_NOT_SECURE = 0, SECURITY_PROTOCOL_UNKNOWN = 0xFFFFFFFF };
// "This page: TLS 1.2", or what is known instead.
QString Security_ProtocolText(uint32_t version);

class CBrowserOptionSecurity : public CCertFloatingDialog {
public:
    // `pref`: the record whose SSLVersion the switches edit (in memory);
    // `protocol`: the page's, as Security_ProtocolText takes it.
    explicit CBrowserOptionSecurity(CBrowserPref *pref, QWidget *parent = nullptr,
                                    uint32_t protocol = SECURITY_PAGE_NOT_SECURE);
    ~CBrowserOptionSecurity() override;
    bool OnInitDialog() override;
    void OnOK();
    CertList *List() const { return list_; }

protected:
    void OnCommand(int command) override;
    void accept() override { OnOK(); }

private:
    CBrowserPref *pref_;
    CertList *list_ = nullptr;
    uint32_t protocol_;
};

// Runs the security page over the main frame's preferences, showing the
// protocol of the page shown (as Security_ProtocolText takes it).
void ShowSecurityPage(CBrowserPref *pref, uint32_t protocol = SECURITY_PAGE_NOT_SECURE);
