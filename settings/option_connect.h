// option_connect.h: the Connection page (dialling, requests, the active
// user-agent set) with its proxy, no-proxy-hosts and user-agent dialogs.
//
// The user-agent dialog changes only the record: the sets reach the store
// with the sheet's OK, like every other value, and not after a Cancel.
#pragma once

#include "settings/option_general.h"

// Each dialog hands its DLG_ number to CBrowserFloatingDialog, and the IDC_ numbers name controls;
// the last three enumerators are limits and a default, not ids. The page moves values through
// LoadControls and SaveControls, which receive the record as a parameter, while the dialogs fill
// themselves in OnInitDialog and finish in accept. Commands arrive as integers, in OnPageCommand
// for the page and OnCommand for the two proxy dialogs.
enum : int {
    DLG_PROXY = 436,
    DLG_NO_PROXY = 242,
    DLG_USER_AGENT = 278,
    IDC_CONNECT_AUTO_DIAL = 1080,
    IDC_CONNECT_DIAL_DIALOG = 1078,
    IDC_CONNECT_UA_LIST = 1399,
    IDC_CONNECT_REFERER = 1438,
    IDC_CONNECT_UTF8_URL = 1369,
    IDC_CONNECT_WML = 1366,
    IDC_CONNECT_PROXY = 2032,
    IDC_CONNECT_UA_EDIT = 1945,
    IDC_PROXY_AUTOMATIC = 1900,
    IDC_PROXY_USE = 1135,
    IDC_PROXY_HOST = 1141,
    IDC_PROXY_PORT = 1147,
    IDC_PROXY_EXCEPTIONS = 1870,
    IDC_NO_PROXY_USE = 1672,
    IDC_NO_PROXY_HOSTS = 1015,
    IDC_UA_NAME = 1951,
    IDC_UA_STRING = 1927,
    IDC_UA_CODE_NAME = 1051,
    IDC_UA_APP_NAME = 1243,
    IDC_UA_APP_VERSION = 1036,
    IDC_UA_LANGUAGE = 1063,
    IDC_UA_PLATFORM = 1075,
    UA_SHORT_FIELD_LIMIT = 64,
    USER_AGENT_SETS = 8,
    PROXY_DEFAULT_PORT = 8080,
};

// Overrides accept but not reject, so a Cancel runs the base class's code.
class CBrowserOptionProxyDialog : public CBrowserFloatingDialog {
public:
    CBrowserOptionProxyDialog() : CBrowserFloatingDialog(DLG_PROXY) {}
    bool OnInitDialog() override;
    void UpdateEnabling();

protected:
    void OnCommand(int command) override;
    void accept() override;
};

class CBrowserOptionNoProxyDialog : public CBrowserFloatingDialog {
public:
    CBrowserOptionNoProxyDialog() : CBrowserFloatingDialog(DLG_NO_PROXY) {}
    bool OnInitDialog() override;

protected:
    void OnCommand(int command) override;
    void accept() override;
};

class CBrowserOptionUserAgentDialog : public CBrowserFloatingDialog {
public:
    // The index is fixed at construction and has no setter, so editing another set takes another
    // dialog object.
    explicit CBrowserOptionUserAgentDialog(int index) : CBrowserFloatingDialog(DLG_USER_AGENT), index_(index) {}
    bool OnInitDialog() override;

protected:
    void accept() override;

private:
    int index_;
    bool initialised_ = false;
};

// The template argument is the page's position; General uses 0 and Helper 4.
class CBrowserOptionConnect : public COptionPageAt<3> {
protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;
    bool OnPageCommand(int command) override;
    bool event(QEvent *event) override;

private:
    void FillUserAgents(const CBrowserPref &pref, int select);
};
