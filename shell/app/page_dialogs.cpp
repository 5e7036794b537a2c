// page_dialogs.cpp: script dialogs, the credentials dialog and their presenter.
#include "shell/app/page_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QUrl>

#include "resources/dialogs.h"
#include "shell/app/main_frame.h"
#include "shell/app/small_dialogs.h"
#include "shell/host/input_panel.h"

QString PageOrigin(const QString &address)
{
    QUrl url(address);
    if (!url.isValid() || url.scheme().isEmpty())
        return QString();
    if (url.host().isEmpty())
        return url.scheme() + QLatin1Char(':');
    QString origin = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    if (url.port() >= 0)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

QString PageCaption(int template_id, const QString &origin)
{
    DialogTemplate t;
    Resources_Dialog(template_id, &t);
    if (origin.isEmpty())
        return t.caption;
    return t.caption.isEmpty() ? origin : t.caption + QStringLiteral(" - ") + origin;
}

QString Dialog_CrLf(const QString &message)
{
    QString out = message;
    out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return out;
}

namespace {

// A label shows CR LF as one line break.
void set_message(QWidget *dialog, const QString &message)
{
    if (auto *label = Kit_ItemAs<QLabel>(dialog, IDC_MESSAGE)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
}

bool box_state(QWidget *dialog, int id)
{
    auto *box = Kit_ItemAs<QCheckBox>(dialog, id);
    return box && box->isChecked();
}

void set_box(QWidget *dialog, int id, bool on)
{
    if (auto *box = Kit_ItemAs<QCheckBox>(dialog, id))
        box->setChecked(on);
}

void leave_full_screen()
{
    if (CMainFrame *frame = CMainFrame::Main())
        frame->LeaveFullScreen();
}

}  // namespace

// ---------------------------------------------------------------- alert and confirm

CScriptAlertDialog::CScriptAlertDialog(const QString &message, const QString &caption, QWidget *parent)
    : CScriptAlertDialog(PAGE_DLG_ALERT, IDC_ALERT_CHECK, message, caption, parent)
{
}

CScriptAlertDialog::CScriptAlertDialog(int template_id, int check_id, const QString &message, const QString &caption,
                                       QWidget *parent)
    : CBrowserFloatingDialog(template_id, parent), message_(Dialog_CrLf(message)), caption_(caption), check_id_(check_id)
{
}

bool CScriptAlertDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (!caption_.isEmpty())
        setWindowTitle(caption_);
    return true;
}

void CScriptAlertDialog::DoDataExchange(bool save)
{
    if (save) {
        check_ = box_state(this, check_id_);
        return;
    }
    set_message(this, message_);
    set_box(this, check_id_, check_);
}

void CScriptAlertDialog::accept()
{
    check_ = box_state(this, check_id_);
    done(KIT_IDOK);
}

// A cancelled dialog never reports its box as ticked.
void CScriptAlertDialog::reject()
{
    UpdateData(true);
    done(KIT_IDCANCEL);
    check_ = false;
}

CConfirmDialog::CConfirmDialog(const QString &message, const QString &caption, QWidget *parent)
    : CScriptAlertDialog(PAGE_DLG_CONFIRM, IDC_CONFIRM_CHECK, message, caption, parent)
{
}

void CConfirmDialog::accept()
{
    UpdateData(true);
    done(KIT_IDOK);
}

// ---------------------------------------------------------------- prompt

CScriptPromptDialog::CScriptPromptDialog(const QString &message, const QString &text, const QString &caption,
                                         QWidget *parent)
    : CBrowserFloatingDialog(PAGE_DLG_PROMPT, parent), message_(Dialog_CrLf(message)), text_(text), caption_(caption)
{
}

bool CScriptPromptDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (!caption_.isEmpty())
        setWindowTitle(caption_);
    if (QWidget *edit = Kit_Item(this, IDC_PROMPT_EDIT))
        edit->installEventFilter(this);
    return true;
}

void CScriptPromptDialog::DoDataExchange(bool save)
{
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_PROMPT_EDIT);
    if (save) {
        text_ = edit ? edit->text() : QString();
        check_ = box_state(this, IDC_PROMPT_CHECK);
        return;
    }
    set_message(this, message_);
    if (edit)
        edit->setText(text_);
    set_box(this, IDC_PROMPT_CHECK, check_);
}

// The box greys the input out while ticked.
void CScriptPromptDialog::OnCommand(int command)
{
    if (command != IDC_PROMPT_CHECK)
        return;
    check_ = box_state(this, IDC_PROMPT_CHECK);
    if (QWidget *edit = Kit_Item(this, IDC_PROMPT_EDIT))
        edit->setEnabled(!check_);
}

// The input panel comes with the input field's focus and goes with it.
bool CScriptPromptDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        ShowInputPanel(1);
    else if (event->type() == QEvent::FocusOut)
        ShowInputPanel(0);
    return CBrowserFloatingDialog::eventFilter(watched, event);
}

void CScriptPromptDialog::accept()
{
    UpdateData(true);
    done(KIT_IDOK);
}

void CScriptPromptDialog::reject()
{
    UpdateData(true);
    done(KIT_IDCANCEL);
    check_ = false;
}

// ---------------------------------------------------------------- credentials

CAuthDialog::CAuthDialog(const QString &prompt_text, QWidget *parent)
    : CBrowserFloatingDialog(PAGE_DLG_AUTH, parent), prompt(prompt_text)
{
}

bool CAuthDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner) {
        QRect area = owner->geometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
    for (int id : {IDC_AUTH_USER, IDC_AUTH_PASSWORD})
        if (QWidget *w = Kit_Item(this, id))
            w->installEventFilter(this);
    if (auto *combo = Kit_ItemAs<QComboBox>(this, IDC_AUTH_USER))
        if (combo->lineEdit())
            combo->lineEdit()->installEventFilter(this);
    return true;
}

void CAuthDialog::DoDataExchange(bool save)
{
    auto *text = Kit_ItemAs<QPlainTextEdit>(this, IDC_AUTH_PROMPT);
    auto *name = Kit_ItemAs<QComboBox>(this, IDC_AUTH_USER);
    auto *secret = Kit_ItemAs<QLineEdit>(this, IDC_AUTH_PASSWORD);
    if (save) {
        if (name)
            user = name->currentText();
        if (secret)
            password = secret->text();
        check1 = box_state(this, IDC_AUTH_CHECK1);
        check2 = box_state(this, IDC_AUTH_CHECK2);
        return;
    }
    if (auto *who = Kit_ItemAs<QLabel>(this, IDC_AUTH_ORIGIN)) {
        who->setTextFormat(Qt::PlainText);
        who->setWordWrap(true);
        who->setText(AuthOriginText(origin, secure));
    }
    if (text)
        text->setPlainText(prompt);
    if (name)
        name->setEditText(user);
    if (secret) {
        // Masked: neither seen nor copied out.
        secret->setEchoMode(QLineEdit::Password);
        secret->setText(password);
    }
    set_box(this, IDC_AUTH_CHECK1, check1);
    set_box(this, IDC_AUTH_CHECK2, check2);
}

bool CAuthDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        ShowInputPanel(1);
    else if (event->type() == QEvent::FocusOut)
        ShowInputPanel(0);
    return CBrowserFloatingDialog::eventFilter(watched, event);
}

void CAuthDialog::accept()
{
    UpdateData(true);
    done(KIT_IDOK);
}

QString AuthOriginText(const QString &origin, bool secure)
{
    return origin + (secure ? QStringLiteral(" (secure connection)") : QStringLiteral(" (not secure)"));
}

// ---------------------------------------------------------------- client certificate

CCertificateListDialog::CCertificateListDialog(const QStringList &names, QWidget *parent)
    : CBrowserFloatingDialog(PAGE_DLG_CLIENT_CERT, parent), names_(names)
{
}

bool CCertificateListDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (auto *list = Kit_ItemAs<QListWidget>(this, IDC_CERT_LIST)) {
        for (const QString &name : names_) {
            auto *item = new QListWidgetItem(name, list);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        }
        // The first row starts selected; the user still has to say OK.
        if (list->count() > 0)
            list->setCurrentRow(0);
        list->setFocus();
    }
    return true;
}

void CCertificateListDialog::accept()
{
    auto *list = Kit_ItemAs<QListWidget>(this, IDC_CERT_LIST);
    selection = list && list->currentItem() && list->currentItem()->isSelected() ? list->currentRow() : -1;
    done(KIT_IDOK);
}

// ---------------------------------------------------------------- launchers

int ShowScriptAlertDialog(const QString &message, bool *checked, const QString &caption)
{
    CScriptAlertDialog dialog(message, caption);
    int result = dialog.DoModal();
    *checked = dialog.Checked();
    leave_full_screen();
    return result;
}

int ShowConfirmDialog(const QString &message, bool *checked, const QString &caption)
{
    CConfirmDialog dialog(message, caption);
    int result = dialog.DoModal();
    *checked = dialog.Checked();
    leave_full_screen();
    return result;
}

int ShowScriptPromptDialog(const QString &message, QString *text, bool *checked, const QString &caption)
{
    CScriptPromptDialog dialog(message, *text, caption);
    int result = dialog.DoModal();
    *text = dialog.Text();
    *checked = dialog.Checked();
    leave_full_screen();
    return result;
}

// ---------------------------------------------------------------- presenter

QString CDialogPresenter::TakeCaption(int template_id)
{
    QString caption = origin_.isEmpty() ? QString() : PageCaption(template_id, origin_);
    origin_.clear();
    return caption;
}

static DialogAnswer answer_of(int result, bool checked)
{
    DialogAnswer answer;
    answer.button = result == KIT_IDOK ? BOX_IDOK : BOX_IDCANCEL;
    answer.checked = answer.button == BOX_IDOK && checked;
    return answer;
}

DialogAnswer CDialogPresenter::ShowScriptAlertDialog(const QString &message)
{
    bool checked = false;
    int result = ::ShowScriptAlertDialog(message, &checked, TakeCaption(PAGE_DLG_ALERT));
    return answer_of(result, checked);
}

DialogAnswer CDialogPresenter::ShowConfirmDialog(const QString &message)
{
    bool checked = false;
    int result = ::ShowConfirmDialog(message, &checked, TakeCaption(PAGE_DLG_CONFIRM));
    return answer_of(result, checked);
}

DialogAnswer CDialogPresenter::ShowScriptPromptDialog(const QString &message, QString *text)
{
    bool checked = false;
    int result = ::ShowScriptPromptDialog(message, text, &checked, TakeCaption(PAGE_DLG_PROMPT));
    return answer_of(result, checked);
}

WindowChoiceAnswer CDialogPresenter::RunWindowChoiceDialog(bool script)
{
    origin_.clear();
    CWindowChoiceDialog dialog;
    dialog.stop = dialog.remember = false;
    dialog.choice = 0;
    dialog.script = script;
    int result = dialog.DoModal();
    WindowChoiceAnswer answer;
    answer.button = result == KIT_IDOK ? BOX_IDOK : BOX_IDCANCEL;
    answer.choice = dialog.choice;
    answer.stop = dialog.stop;
    answer.remember = dialog.remember;
    return answer;
}

int CDialogPresenter::RunAuthDialog(AuthQuestion *question)
{
    origin_.clear();
    CAuthDialog dialog(question->prompt);
    dialog.origin = question->origin;
    dialog.secure = question->secure;
    dialog.user = question->user;
    dialog.password = question->password;
    dialog.check1 = question->remember_user;
    dialog.check2 = question->remember_password;
    int result = dialog.DoModal();
    question->user = dialog.user;
    question->password = dialog.password;
    question->remember_user = dialog.check1;
    question->remember_password = dialog.check2;
    return result == KIT_IDOK ? BOX_IDOK : BOX_IDCANCEL;
}

int CDialogPresenter::RunCertificateChoice(const QStringList &names, int *selection)
{
    origin_.clear();
    CCertificateListDialog dialog(names);
    int result = dialog.DoModal();
    *selection = result == KIT_IDOK ? dialog.selection : -1;
    leave_full_screen();
    return result == KIT_IDOK ? BOX_IDOK : BOX_IDCANCEL;
}
