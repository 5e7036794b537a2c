// sink_frame.h: what the notification sink needs of the world around it.
//
// CSinkFrame is the main frame as the sink sees it: its message box, its
// tabs and the frame operations the load state drives (address box,
// loading indicator, connect button). CSinkPresenter shows the page
// dialogs (alert, confirm, prompt) and the window-choice dialog. CSinkPlatform
// is the platform's share: the default handler for a URL and the
// connection manager with its connecting dialog.
//
// Each has a stand-in here: CRecordingSinkFrame keeps its own tab list and
// records the frame operations, CRecordingPlatform reports a connection
// that is always there, and CMessageBoxPresenter shows the dialogs as
// QMessageBox boxes with the same text, buttons and check box.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct BrowserWindow;
struct CertList;
struct CertListSet;

// Message-box style words and answers (the buttons and icon of a box).
enum : int {
    BOX_OK = 0x0,
    BOX_OKCANCEL = 0x1,
    BOX_YESNO = 0x4,
    BOX_ICONHAND = 0x10,
    BOX_ICONQUESTION = 0x20,
    BOX_ICONEXCLAMATION = 0x30,
    BOX_DEFBUTTON2 = 0x100,   // the second button (No, Cancel) is the default
    BOX_IDOK = 1,
    BOX_IDCANCEL = 2,
    BOX_IDYES = 6,
    BOX_IDNO = 7,
};

// How a tab's page arrived: in the clear, over a verified secure
// connection, or over one whose certificate failed its check and that the
// person accepted anyway.
enum : int { PAGE_NOT_SECURE = 0, PAGE_SECURE = 1, PAGE_SECURE_EXCEPTION = 2 };

// Commands the sink posts to the main frame.
enum : int { SINK_CMD_BACK = 32796, SINK_CMD_FORWARD = 32797 };

class CSinkFrame {
public:
    virtual ~CSinkFrame() = default;
    // A modal box over the frame: the button pressed.
    virtual int ShowMessageBox(const QString &text, const QString &caption, int style) = 0;
    // Tabs, by index in the frame's list.
    virtual int TabCount() = 0;
    virtual BrowserWindow *TabWindow(int index) = 0;
    virtual int ActiveTabIndex() = 0;   // -1 none
    virtual bool TabSecure(int index) = 0;
    virtual void SetTabSecure(int index, bool secure) = 0;
    // The tab's page security (PAGE_*): an exception shows apart from a
    // verified page.
    virtual void SetTabSecurity(int index, int level) { SetTabSecure(index, level != PAGE_NOT_SECURE); }
    // The question about a server certificate that failed its check: the
    // text, Yes and No with No the default, and a way to see `chain`'s
    // certificates. BOX_IDYES or another button.
    virtual int AskServerCertificate(const QString &text, const QString &caption, CertList *chain)
    {
        (void)chain;
        return ShowMessageBox(text, caption, BOX_YESNO | BOX_ICONEXCLAMATION | BOX_DEFBUTTON2);
    }
    // Forgets the tab's remembered document address.
    virtual void ClearTabAddress(int index) = 0;
    virtual void CloseTab(int index) = 0;
    // A load of tab `index` (-1: of a window that is no tab's) started or
    // ended: the tab's caption and the frame's title and buttons follow.
    virtual void TabLoadStarted(int index) = 0;
    virtual void TabLoadEnded(int index) = 0;
    // Words about tab `index`'s page shown on its status until its next
    // load starts (-1: of a window that is no tab's).
    virtual void ShowPageStatus(int index, const QString &text) = 0;
    // A new tab for a window a page opens: its engine window, or null.
    virtual BrowserWindow *OpenTabWindow() = 0;
    // The tab strip selects tab `index`, which becomes the active tab.
    virtual void SelectTab(int index) = 0;
    // The address box shows the active tab's address.
    virtual void UpdateUrlBox() = 0;
    // Frame operations.
    virtual void SetUrlBoxText(const QByteArray &utf8) = 0;
    // Whether the user is in the address box (it has the keyboard focus):
    // what the pages report then leaves the typed text alone.
    virtual bool UrlBoxInUse() = 0;
    virtual bool LoadingAnimationRunning() = 0;
    virtual void StartLoadingAnimation() = 0;
    virtual void UpdateLoadingIndicator(int state) = 0;
    virtual void UpdateConnectButton() = 0;
    virtual void SetPageChanged() = 0;
    virtual void PostCommand(int command) = 0;

    // The index of the tab whose engine window is `window`, or -1.
    int TabOfWindow(const BrowserWindow *window);
};

// One message box as it was shown.
struct ShownBox {
    QString text;
    QString caption;
    int style;
};

// A frame of its own tab list that records what it is asked. Message boxes
// are answered by `answer_box` (default: BOX_IDNO for yes/no boxes, else
// BOX_IDOK); tabs are opened by `open_tab` (default: none).
class CRecordingSinkFrame : public CSinkFrame {
public:
    struct Tab {
        BrowserWindow *window = nullptr;
        bool secure = false;
        int security = PAGE_NOT_SECURE;
        bool address_cleared = false;
    };
    int ShowMessageBox(const QString &text, const QString &caption, int style) override;
    int TabCount() override { return (int)tabs.size(); }
    BrowserWindow *TabWindow(int index) override;
    int ActiveTabIndex() override { return active < (int)tabs.size() ? active : -1; }
    bool TabSecure(int index) override;
    void SetTabSecure(int index, bool secure) override;
    void SetTabSecurity(int index, int level) override;
    void ClearTabAddress(int index) override;
    void CloseTab(int index) override;
    void TabLoadStarted(int index) override { calls << QStringLiteral("TabLoadStarted %1").arg(index); }
    void TabLoadEnded(int index) override { calls << QStringLiteral("TabLoadEnded %1").arg(index); }
    void ShowPageStatus(int index, const QString &text) override
    {
        calls << QStringLiteral("ShowPageStatus %1 %2").arg(index).arg(text);
    }
    BrowserWindow *OpenTabWindow() override;
    void SelectTab(int index) override;
    void UpdateUrlBox() override { calls << QStringLiteral("UpdateUrlBox"); }
    void SetUrlBoxText(const QByteArray &utf8) override;
    bool UrlBoxInUse() override { return url_box_in_use; }
    bool LoadingAnimationRunning() override { return animation_running; }
    void StartLoadingAnimation() override;
    void UpdateLoadingIndicator(int state) override;
    void UpdateConnectButton() override { calls << QStringLiteral("UpdateConnectButton"); }
    void SetPageChanged() override { page_changed++; }
    void PostCommand(int command) override { commands.push_back(command); }

    std::vector<Tab> tabs;
    int active = 0;
    bool url_box_in_use = false;
    bool animation_running = false;
    int page_changed = 0;
    QStringList calls;              // frame operations, in order
    std::vector<ShownBox> boxes;    // message boxes, in order
    std::vector<int> commands;      // posted commands
    std::function<int(const ShownBox &)> answer_box;
    std::function<BrowserWindow *()> open_tab;
};

// The answer of a page dialog: the button (BOX_IDOK or BOX_IDCANCEL) and
// whether its check box was ticked (never after Cancel).
struct DialogAnswer {
    int button = BOX_IDCANCEL;
    bool checked = false;
};

// The window-choice dialog's fields: choice 0 new window, 1 current window.
struct WindowChoiceAnswer {
    int button = BOX_IDCANCEL;
    int choice = 0;
    bool stop = false;
    bool remember = false;
};

// The credentials question: the realm's prompt, the fields the user
// fills and the two boxes (remember the name, remember the password).
// `origin` (scheme, host and port) and `secure` tell who asks; they are
// shown apart from the server's own text.
struct AuthQuestion {
    QString origin;
    bool secure = false;
    QString prompt;
    QString user;
    QString password;
    bool remember_user = false;
    bool remember_password = false;
};

class CSinkPresenter {
public:
    virtual ~CSinkPresenter() = default;
    // The address of the page whose script asks next (its origin names
    // the dialog); empty for questions of the browser's own.
    virtual void SetAskingPage(const QString &address) { (void)address; }
    virtual DialogAnswer ShowScriptAlertDialog(const QString &message) = 0;
    virtual DialogAnswer ShowConfirmDialog(const QString &message) = 0;
    // `text` holds the default text and gets what the edit holds at the end.
    virtual DialogAnswer ShowScriptPromptDialog(const QString &message, QString *text) = 0;
    // Dialog 253; `script`: a script opens the window (the stop box applies).
    virtual WindowChoiceAnswer RunWindowChoiceDialog(bool script) = 0;
    // Dialog 159: BOX_IDOK or BOX_IDCANCEL; the fields are read back.
    virtual int RunAuthDialog(AuthQuestion *question)
    {
        (void)question;
        return BOX_IDCANCEL;
    }
    // Dialog 255: the client chains by name, none chosen at first. BOX_IDOK
    // with the chosen row in *selection, or BOX_IDCANCEL.
    virtual int RunCertificateChoice(const QStringList &names, int *selection)
    {
        (void)names;
        *selection = -1;
        return BOX_IDCANCEL;
    }
};

// A stand-in: QMessageBox boxes with the same text, buttons and
// check box (an input dialog for the prompt).
class CMessageBoxPresenter : public CSinkPresenter {
public:
    DialogAnswer ShowScriptAlertDialog(const QString &message) override;
    DialogAnswer ShowConfirmDialog(const QString &message) override;
    DialogAnswer ShowScriptPromptDialog(const QString &message, QString *text) override;
    WindowChoiceAnswer RunWindowChoiceDialog(bool script) override;
};

class CSinkPlatform {
public:
    virtual ~CSinkPlatform() = default;
    // The platform's default handler for the URL.
    virtual void ShellOpen(const QString &url) = 0;
    // The connection manager: a usable connection, connecting, releasing.
    virtual bool CheckConnection() = 0;
    virtual bool Connect() = 0;
    virtual void Release(int a, int b) = 0;
    // The connecting dialog (229): BOX_IDOK or BOX_IDCANCEL.
    virtual int RunConnectDialog() = 0;
    // The engine has started: the program's background work may begin.
    virtual void OnEngineStarted() {}
    // The platform's own client-certificate choice over the offered
    // chains: BOX_IDOK with the chosen chain's index in *selection, or
    // BOX_IDCANCEL; -1 when it has none (the presenter's list is used).
    virtual int ChooseClientCertificate(const CertListSet *offered, int *selection)
    {
        (void)offered;
        *selection = -1;
        return -1;
    }
};

// Records every call; always connected unless told otherwise.
class CRecordingPlatform : public CSinkPlatform {
public:
    void ShellOpen(const QString &url) override { calls << QStringLiteral("ShellOpen ") + url; }
    bool CheckConnection() override;
    bool Connect() override;
    void Release(int a, int b) override;
    int RunConnectDialog() override;

    bool connected = true;
    bool connect_succeeds = true;
    int connect_dialog_answer = BOX_IDOK;
    QStringList calls;
};
