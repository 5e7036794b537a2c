// option_connect.cpp: the Connection page and its three dialogs.
#include "settings/option_connect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "settings/settings_app.h"
#include "shell/app/browser_pref.h"

namespace {

// Runs the Connection page and its dialogs for the proxy, the no-proxy hosts and the user-agent
// sets. The page gets a record passed to LoadControls and SaveControls, while the dialogs work on
// the application's live record through record(). Command events reach the page in event(), and
// OnPageCommand opens the proxy or user-agent dialog. Each dialog writes its values in accept(),
// so a nested dialog's changes remain even if the dialog or page that opened it is cancelled.
// User-agent sets go further and are saved as soon as their dialog is accepted.
const int kUserAgentEdits[7] = {IDC_UA_NAME,    IDC_UA_STRING,      IDC_UA_CODE_NAME, IDC_UA_APP_NAME,
                                IDC_UA_APP_VERSION, IDC_UA_LANGUAGE, IDC_UA_PLATFORM};

// Null without an application instance; the dialogs then open with unfilled controls and store
// nothing.
CBrowserPref *record()
{
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    return app ? &app->m_pref : nullptr;
}

QCheckBox *check(QWidget *w, int id) { return Kit_ItemAs<QCheckBox>(w, id); }
QLineEdit *edit(QWidget *w, int id) { return Kit_ItemAs<QLineEdit>(w, id); }

bool checked(QWidget *w, int id)
{
    QCheckBox *box = check(w, id);
    // A missing box reads as unchecked.
    return box && box->isChecked();
}

void set_check(QWidget *w, int id, int value)
{
    // Any non-zero stored value checks the box, not only 1.
    if (QCheckBox *box = check(w, id))
        box->setChecked(value != 0);
}

void enable(QWidget *w, int id, bool on)
{
    if (QWidget *item = Kit_Item(w, id))
        item->setEnabled(on);
}

QString *field(CUserAgentEntry &e, int i)
{
    // The order must match kUserAgentEdits, as one index serves both: 2 is IDC_UA_CODE_NAME there
    // and AppCodeName here. The pointer leads into the entry itself, so it serves for loading and
    // for storing. i has to be 0 to 6.
    QString *fields[7] = {&e.name, &e.UA, &e.AppCodeName, &e.AppName, &e.AppVersion, &e.Language, &e.Platform};
    return fields[i];
}

// The dialogs' menu bar; the dialog's own buttons hide when there is one.
void menu_bar(QWidget *dialog)
{
    if (CDialogMenuBar::Create(dialog, OPTION_DIALOG_MENU_BAR))
        for (int id : {(int)KIT_IDOK, (int)KIT_IDCANCEL})
            if (QWidget *w = Kit_Item(dialog, id))
                w->hide();
}

}  // namespace

// ---------------------------------------------------------------- proxy

bool CBrowserOptionProxyDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (CBrowserPref *pref = record()) {
        set_check(this, IDC_PROXY_AUTOMATIC, pref->ProxyAutomaticSettingEnable);
        set_check(this, IDC_PROXY_USE, pref->UseProxy);
        if (QLineEdit *host = edit(this, IDC_PROXY_HOST))
            host->setText(pref->ProxyHost);
        // A stored port 0 is shown as an empty field.
        if (QLineEdit *port = edit(this, IDC_PROXY_PORT))
            port->setText(pref->ProxyPort ? QString::number(pref->ProxyPort) : QString());
    }
    // Comes after the boxes are set, because the enabling is worked out from their state and not
    // from the record.
    UpdateEnabling();
    menu_bar(this);
    return true;
}

void CBrowserOptionProxyDialog::UpdateEnabling()
{
    const bool automatic = checked(this, IDC_PROXY_AUTOMATIC);
    const bool use = checked(this, IDC_PROXY_USE);
    // The automatic setting greys out the box but leaves its check mark, so the manual choice is
    // back when automatic is switched off.
    enable(this, IDC_PROXY_USE, !automatic);
    // Host and port need both conditions: with automatic on they stay grey even if the proxy box
    // is checked.
    enable(this, IDC_PROXY_HOST, !automatic && use);
    enable(this, IDC_PROXY_PORT, !automatic && use);
    // Depends on the proxy box alone, so with automatic on and the box checked the exceptions can
    // still be opened.
    enable(this, IDC_PROXY_EXCEPTIONS, use);
}

void CBrowserOptionProxyDialog::OnCommand(int command)
{
    if (command == IDC_PROXY_AUTOMATIC || command == IDC_PROXY_USE) {
        UpdateEnabling();
    } else if (command == IDC_PROXY_EXCEPTIONS) {
        // This dialog stores its own values when accepted; the proxy dialog's Cancel does not take
        // them back.
        CBrowserOptionNoProxyDialog dialog;
        Settings_RunDialog(dialog);
    }
}

void CBrowserOptionProxyDialog::accept()
{
    CBrowserPref *pref = record();
    if (pref) {
        pref->ProxyAutomaticSettingEnable = checked(this, IDC_PROXY_AUTOMATIC);
        // With automatic on, the manual settings in the record are left as they were instead of
        // being overwritten.
        if (!pref->ProxyAutomaticSettingEnable) {
            pref->UseProxy = checked(this, IDC_PROXY_USE);
            // In the same way, switching the proxy off keeps the stored host and port for later
            // use.
            if (pref->UseProxy) {
                if (QLineEdit *host = edit(this, IDC_PROXY_HOST))
                    pref->ProxyHost = host->text();
                if (QLineEdit *port = edit(this, IDC_PROXY_PORT)) {
                    // An empty field means the usual port, never port 0.
                    const QString text = port->text().trimmed();
                    bool number = false;
                    const int value = text.toInt(&number);
                    // "8080" gives 8080, an empty field gives PROXY_DEFAULT_PORT, and text such as
                    // "abc" gives 0, which shows as an empty field next time.
                    pref->ProxyPort = text.isEmpty() ? PROXY_DEFAULT_PORT : number ? value : 0;
                }
            }
        }
    }
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- no-proxy hosts

bool CBrowserOptionNoProxyDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (CBrowserPref *pref = record()) {
        set_check(this, IDC_NO_PROXY_USE, pref->UseNoProxyHosts);
        if (QLineEdit *hosts = edit(this, IDC_NO_PROXY_HOSTS))
            hosts->setText(pref->NoProxyHosts);
    }
    // Reads the box just set above, so the order of the two matters.
    enable(this, IDC_NO_PROXY_HOSTS, checked(this, IDC_NO_PROXY_USE));
    menu_bar(this);
    return true;
}

void CBrowserOptionNoProxyDialog::OnCommand(int command)
{
    if (command == IDC_NO_PROXY_USE)
        enable(this, IDC_NO_PROXY_HOSTS, checked(this, IDC_NO_PROXY_USE));
}

void CBrowserOptionNoProxyDialog::accept()
{
    if (CBrowserPref *pref = record()) {
        pref->UseNoProxyHosts = checked(this, IDC_NO_PROXY_USE);
        // The host list is stored even when its box is unchecked, so it is still there when the
        // box is checked again.
        if (QLineEdit *hosts = edit(this, IDC_NO_PROXY_HOSTS))
            pref->NoProxyHosts = hosts->text();
    }
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- user agent

bool CBrowserOptionUserAgentDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    CBrowserPref *pref = record();
    // An index outside the sets leaves initialised_ unset, and accept() then closes the dialog
    // without storing anything.
    if (!pref || index_ < 0 || index_ >= USER_AGENT_SETS)
        return true;
    // The edited set becomes the record's selected one when the dialog opens, not when it is
    // accepted; accept() finds its target through this value.
    pref->UAIndex = index_;
    for (int i = 0; i < 7; i++) {
        QLineEdit *e = edit(this, kUserAgentEdits[i]);
        if (!e)
            continue;
        // Only these three fields are limited. The limit is set before the text, so a longer
        // stored text is cut when shown.
        if (kUserAgentEdits[i] == IDC_UA_APP_NAME || kUserAgentEdits[i] == IDC_UA_APP_VERSION ||
            kUserAgentEdits[i] == IDC_UA_CODE_NAME)
            e->setMaxLength(UA_SHORT_FIELD_LIMIT);
        e->setText(*field(pref->userAgents[index_], i));
        e->setReadOnly(index_ == 0);   // the built-in set
    }
    initialised_ = true;
    menu_bar(this);
    return true;
}

void CBrowserOptionUserAgentDialog::accept()
{
    CBrowserPref *pref = record();
    // Both checks are needed: the fields must have been filled from a set, and the index is used
    // to address the array.
    if (initialised_ && pref && pref->UAIndex >= 0 && pref->UAIndex < USER_AGENT_SETS) {
        CUserAgentEntry &set = pref->userAgents[pref->UAIndex];
        // A field whose control is missing keeps its stored text.
        for (int i = 0; i < 7; i++)
            if (QLineEdit *e = edit(this, kUserAgentEdits[i]))
                *field(set, i) = e->text();
        // Only set 0 is marked as built in; its fields are read-only, so its texts come back as
        // they were loaded.
        set.builtIn = index_ == 0 ? 1 : 0;
        // The sets are stored at once, whatever the sheet ends with.
        pref->SaveUserAgents();
    }
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- page

void CBrowserOptionConnect::FillUserAgents(const CBrowserPref &pref, int select)
{
    // Rebuilds the list with row i for set i, which lets the row number serve as UAIndex
    // elsewhere. Clearing loses the selection, so the caller passes the row to select; one outside
    // the sets selects nothing.
    auto *list = Kit_ItemAs<QComboBox>(this, IDC_CONNECT_UA_LIST);
    if (!list)
        return;
    list->clear();
    for (int i = 0; i < USER_AGENT_SETS; i++)
        list->insertItem(i, pref.userAgents[i].name);
    list->setCurrentIndex(select >= 0 && select < USER_AGENT_SETS ? select : -1);
}

void CBrowserOptionConnect::LoadControls(CBrowserPref &pref)
{
    set_check(this, IDC_CONNECT_AUTO_DIAL, pref.DoAutoDialup);
    set_check(this, IDC_CONNECT_DIAL_DIALOG, pref.DialogOnDial);
    set_check(this, IDC_CONNECT_REFERER, pref.SendReferer);
    set_check(this, IDC_CONNECT_UTF8_URL, pref.UTF8EncodedURL);
    set_check(this, IDC_CONNECT_WML, pref.UseWML);
    FillUserAgents(pref, pref.UAIndex);
}

void CBrowserOptionConnect::SaveControls(CBrowserPref &pref)
{
    pref.DoAutoDialup = checked(this, IDC_CONNECT_AUTO_DIAL);
    pref.DialogOnDial = checked(this, IDC_CONNECT_DIAL_DIALOG);
    // Without the list control the stored index stays; with no row selected it becomes -1, which
    // FillUserAgents shows as no selection.
    if (auto *list = Kit_ItemAs<QComboBox>(this, IDC_CONNECT_UA_LIST))
        pref.UAIndex = list->currentIndex();
    pref.SendReferer = checked(this, IDC_CONNECT_REFERER);
    pref.UTF8EncodedURL = checked(this, IDC_CONNECT_UTF8_URL);
    const int wml = checked(this, IDC_CONNECT_WML);
    // The stored value is brought to 0 or 1 before the comparison, so a stored 2 with the box
    // checked is no change. Only a real change sets m_restart.
    if (wml != (pref.UseWML != 0 ? 1 : 0)) {
        pref.UseWML = wml;
        m_restart = 1;
    }
}

bool CBrowserOptionConnect::event(QEvent *e)
{
    // Command events end here, whether or not OnPageCommand knew the command; all other events go
    // to the base page.
    if (e->type() == KitCommandEvent::EventType()) {
        OnPageCommand(static_cast<KitCommandEvent *>(e)->Command());
        return true;
    }
    return COptionPageAt<3>::event(e);
}

bool CBrowserOptionConnect::OnPageCommand(int command)
{
    if (command == IDC_CONNECT_PROXY) {
        CBrowserOptionProxyDialog dialog;
        Settings_RunDialog(dialog);
        return true;
    }
    if (command == IDC_CONNECT_UA_EDIT) {
        auto *list = Kit_ItemAs<QComboBox>(this, IDC_CONNECT_UA_LIST);
        const int index = list ? list->currentIndex() : -1;
        // With no set selected there is nothing to edit, but the command still counts as handled.
        if (index < 0)
            return true;
        CBrowserOptionUserAgentDialog dialog(index);
        // The set's name may have been edited, so the list is filled again and the same row
        // selected. Any other result leaves the list alone.
        if (Settings_RunDialog(dialog) == KIT_IDOK)
            if (CBrowserPref *pref = record())
                FillUserAgents(*pref, index);
        return true;
    }
    // Tells the caller that the command is not one of this page's buttons.
    return false;
}
