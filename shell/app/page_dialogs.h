// page_dialogs.h: the dialogs a page causes (script alert, confirm and
// prompt, the credentials question) and the presenter that shows them for
// the notification sink.
//
// Everything a page supplies is shown as plain text; the script dialogs
// name the asking page's origin in their caption.
#pragma once

#include <QString>

#include "shell/app/dialog_kit.h"
#include "shell/host/sink_frame.h"

// Control ids of the page dialogs.
enum : int {
    PAGE_DLG_ALERT = 232,
    PAGE_DLG_CONFIRM = 233,
    PAGE_DLG_PROMPT = 183,
    PAGE_DLG_AUTH = 159,
    IDC_MESSAGE = 1231,
    IDC_ALERT_CHECK = 1639,
    IDC_CONFIRM_CHECK = 1633,
    IDC_PROMPT_EDIT = 1234,
    IDC_PROMPT_CHECK = 1630,
    IDC_AUTH_PROMPT = 1177,
    IDC_AUTH_USER = 1171,
    IDC_AUTH_PASSWORD = 1174,
    IDC_AUTH_CHECK1 = 1879,
    IDC_AUTH_CHECK2 = 1882,
    IDC_AUTH_ORIGIN = 1883,
    PAGE_DLG_CLIENT_CERT = 255,
    IDC_CERT_LIST = 1729,
};

// "scheme://host[:port]" of an address (the scheme alone when it has no host).
QString PageOrigin(const QString &address);
// The caption of a template with the origin after it (none: the template's).
QString PageCaption(int template_id, const QString &origin);

// A message as the dialogs store it: every LF becomes CR LF.
QString Dialog_CrLf(const QString &message);

class CScriptAlertDialog : public CBrowserFloatingDialog {
public:
    CScriptAlertDialog(const QString &message, const QString &caption = QString(), QWidget *parent = nullptr);
    bool OnInitDialog() override;
    bool Checked() const { return check_; }
    QString Message() const { return message_; }

protected:
    CScriptAlertDialog(int template_id, int check_id, const QString &message, const QString &caption, QWidget *parent);
    void DoDataExchange(bool save) override;
    void accept() override;
    void reject() override;
    QString message_;
    bool check_ = false;
    QString caption_;
    int check_id_;
};

class CConfirmDialog : public CScriptAlertDialog {
public:
    CConfirmDialog(const QString &message, const QString &caption = QString(), QWidget *parent = nullptr);

protected:
    void accept() override;
};

class CScriptPromptDialog : public CBrowserFloatingDialog {
public:
    CScriptPromptDialog(const QString &message, const QString &text, const QString &caption = QString(),
                        QWidget *parent = nullptr);
    bool OnInitDialog() override;
    QString Text() const { return text_; }
    bool Checked() const { return check_; }

protected:
    void DoDataExchange(bool save) override;
    void OnCommand(int command) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void accept() override;
    void reject() override;

private:
    QString message_;
    QString text_;
    bool check_ = false;
    QString caption_;
};

class CAuthDialog : public CBrowserFloatingDialog {
public:
    explicit CAuthDialog(const QString &prompt, QWidget *parent = nullptr);
    bool OnInitDialog() override;

    QString prompt;
    QString origin;        // scheme://host:port of the server that asks
    bool secure = false;   // whether the connection to it is secure
    QString user;
    QString password;
    bool check1 = false;
    bool check2 = false;

protected:
    void DoDataExchange(bool save) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void accept() override;
};

// The client-certificate choice: a list of the chains' names, the first
// one selected. The chosen row is read when the dialog ends with OK.
class CCertificateListDialog : public CBrowserFloatingDialog {
public:
    explicit CCertificateListDialog(const QStringList &names, QWidget *parent = nullptr);
    bool OnInitDialog() override;
    int selection = -1;

protected:
    void accept() override;

private:
    QStringList names_;
};

// The secure mark and origin line of the credentials dialog.
QString AuthOriginText(const QString &origin, bool secure);

// The launchers: the dialog runs modally, the answers are copied out and
// full screen is left. The result is the dialog's (-1: it could not start).
int ShowScriptAlertDialog(const QString &message, bool *checked, const QString &caption = QString());
int ShowConfirmDialog(const QString &message, bool *checked, const QString &caption = QString());
int ShowScriptPromptDialog(const QString &message, QString *text, bool *checked, const QString &caption = QString());

// The sink's dialogs as the browser shows them.
class CDialogPresenter : public CSinkPresenter {
public:
    void SetAskingPage(const QString &address) override { origin_ = PageOrigin(address); }
    DialogAnswer ShowScriptAlertDialog(const QString &message) override;
    DialogAnswer ShowConfirmDialog(const QString &message) override;
    DialogAnswer ShowScriptPromptDialog(const QString &message, QString *text) override;
    WindowChoiceAnswer RunWindowChoiceDialog(bool script) override;
    int RunAuthDialog(AuthQuestion *question) override;
    int RunCertificateChoice(const QStringList &names, int *selection) override;

private:
    QString TakeCaption(int template_id);
    QString origin_;
};
