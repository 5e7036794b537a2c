// sink.h: the notification sink, where every engine request is answered.
//
// The engine queues each question for the user (may this page load, store
// this cookie, open this window) and each notice (load failed, window
// finished loading, focus moved) as an EngineRequest; the pump hands it to
// the host's listener, DispatchEngineRequest, which calls the sink
// operation its table names for the request's kind. The adapter operation reads the
// request, asks the user or updates the main frame through a worker, writes
// the answer and completes the request (Request_Complete), all before it
// returns. Modal boxes that must not see a second request meanwhile are
// bracketed by the host's HoldRequests/ReleaseRequests (the pump then runs
// layout passes only).
//
// The operations are declared in a fixed order: the base's adapters in the
// order of the kinds they answer, then its workers, then the operations of
// the sink itself.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/focus.h"
#include "shell/host/host_prefs.h"

class CBrowserHost;
class CSinkFrame;
struct CertList;
struct CertListSet;
class CSinkPresenter;
class CSinkPlatform;

// The sink's state kept in the host.
struct SinkHostState {
    int32_t connection_failure_shown = 0;   // latch: the dial-up failure box was shown
    int32_t error_box_shown = 0;            // latch: one error box per page load
    int32_t third_latch = 0;                // only ever cleared
    int32_t ask_open_file = 1;              // ask before opening a received file
    int32_t ask_new_window = 1;             // ask before a page opens a window
    int32_t ask_script_window = 1;          // ask before a script opens a window
    int32_t loading = 0;                    // a window load runs (states 0 to 2)
    int32_t deferred_memory_error = 0;      // a memory report waits for the loads to end
};

// The fields of the credentials dialog: the texts and its two boxes.
struct CredentialFields {
    QString user;
    QString password;
    bool check = false;   // the dialog's first box (keep the user name)
    bool flag = false;    // the second box, passed through
};

// The text of a certificate question for the flags of a failed chain
// check: the first flag's text in the fixed order (string 45083 when none
// is known), string 45084 after it.
QString Sink_CertificateQuestion(uint32_t flags);
// Every reason of a failed check in words, in the fixed order: the chain's
// first certificate tells expired from not yet valid and a self-signed
// certificate from one of an unknown issuer. Never empty.
QStringList Sink_CertificateReasons(uint32_t flags, CertList *chain);
// The whole question: the server (host:port) it is about, its reasons one
// a line, and string 45084.
QString Sink_ServerCertificateQuestion(const QString &server, uint32_t flags, CertList *chain);
// The security of a page that came with `chain` (PAGE_*): none without a
// chain; an exception when the check found flags on its first certificate
// (a connection with such a chain exists only when someone accepted them).
int Sink_PageSecurity(CertList *chain);
// The display name of a chain's first certificate (its subject's common
// name, else the first of unit, organisation, street, locality, state,
// country), or an empty text.
QString Sink_ChainName(CertList *chain);

// The scheme decision for a load: 1 the engine may load the URL, 0 not.
// `trusted_start`: the user started the load, or a file: document did
// (only such loads may open file: URLs). Questions go through the sink.
class CBrowserHostSink;
int CheckLinkScheme(CBrowserHostSink *sink, DocumentFrame *target, uint32_t flags, const QByteArray &url,
                    bool no_questions, bool trusted_start);

class CBrowserHostSinkBase {
public:
    virtual ~CBrowserHostSinkBase();
    virtual void Attach(CBrowserHost *host) = 0;
    virtual void Detach() = 0;
    virtual void OnSetCookie(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnAutomaticPost(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnRedirect(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnPostResend(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnAuthenticate(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnServerCertificate(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnClientCertificate(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnScriptPermission(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnScriptAlert(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnScriptConfirm(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnScriptPrompt(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnScriptHttpRequest(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnOpenWindow(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnCloseWindow(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnPluginStart(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnExternalContent(EngineRequest *r, RequestAnswer *a) = 0;
    // Kinds 18, 20, 21, 23, 24 and 28: complete with the preset answer.
    virtual void CompleteRequest(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnFrameState(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnWindowState(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnFocusState(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnLoadError(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnXmlError(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnError(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnWmlError(EngineRequest *r, RequestAnswer *a) = 0;
    virtual void OnInputFormatError(EngineRequest *r, RequestAnswer *a) = 0;
    // 1 go ahead, 0 do not.
    virtual int AskNavigation(DocumentFrame *target, uint32_t flags, const QString &text, const QString &caption,
                              bool ask, bool no_questions) = 0;
    // AskNavigation on its own copies of the texts.
    virtual int AskNavigationWithTexts(DocumentFrame *target, uint32_t flags, QString text, QString caption,
                                       bool ask, bool no_questions) = 0;
    // CheckLinkScheme after composing a trace text (not kept).
    virtual int TraceAndCheckLoad(DocumentFrame *target, int method, uint32_t flags, bool post_as_data,
                                  const QByteArray &url, bool network, bool no_questions) = 0;
    // The decision on a load request made for `target`.
    virtual int DecideLoad(DocumentFrame *target, const LoadRequest *request, DocumentFrame *requester,
                           bool no_questions) = 0;
    virtual int ReportError(int32_t code) = 0;
    virtual int ReportLoadError(int32_t status, const QString &url, uint32_t detail, BrowserWindow *window,
                                DocumentFrame *frame) = 0;
    virtual int ReportWmlError(int32_t sub_kind) = 0;
    virtual int ReportInputFormatError(const QString &format, const QString &value) = 0;
    virtual int ReportXmlError(const QString &message, int32_t line, int32_t column, const QString &url) = 0;
    virtual int ShowFrameState(BrowserWindow *window, DocumentFrame *frame, int32_t state) = 0;
    virtual int ShowWindowState(BrowserWindow *window, int32_t state) = 0;
    virtual int ChooseWindowTarget(int32_t open_kind, bool *stop) = 0;
    virtual int ConfirmCloseWindow(BrowserWindow *window, DocumentFrame *frame, int32_t mode) = 0;
    virtual int ConfirmPostResend(const QString &url, HeapHandle body) = 0;
    virtual int ShowScriptAlert(DocumentFrame *frame, const QString &message) = 0;
    virtual int ShowScriptConfirm(DocumentFrame *frame, const QString &message) = 0;
    virtual int ShowScriptPrompt(DocumentFrame *frame, const QString &message, const QString &default_text,
                                 QString *entered) = 0;
    // The credentials dialog for `url` and the realm's text, its fields
    // preset from `in` and read back into `out`: BOX_IDOK or another button.
    virtual int AskCredentials(const QString &url, const QString &realm, const CredentialFields &in,
                               CredentialFields *out) = 0;
    virtual int ConfirmSetCookie(const QString &url, const QString &cookie) = 0;
    // The index of the client chain to send, or -1 for none.
    virtual int ChooseClientCertificate(const CertListSet *offered) = 0;
    // 1 accept the server's chain that failed its check with `flags`, 2
    // reject; `server` (host:port) is named in the question.
    virtual int ConfirmServerCertificate(uint32_t flags, CertList *chain, const QString &server) = 0;
    // Received files keep the preset answer for now.
    virtual int HandleExternalContent(EngineRequest *r) = 0;
};

class CBrowserHostSink : public CBrowserHostSinkBase {
public:
    ~CBrowserHostSink() override;
    void Attach(CBrowserHost *host) override;
    void Detach() override;
    void OnSetCookie(EngineRequest *r, RequestAnswer *a) override;
    void OnAutomaticPost(EngineRequest *r, RequestAnswer *a) override;
    void OnRedirect(EngineRequest *r, RequestAnswer *a) override;
    void OnPostResend(EngineRequest *r, RequestAnswer *a) override;
    void OnAuthenticate(EngineRequest *r, RequestAnswer *a) override;
    void OnServerCertificate(EngineRequest *r, RequestAnswer *a) override;
    void OnClientCertificate(EngineRequest *r, RequestAnswer *a) override;
    void OnScriptPermission(EngineRequest *r, RequestAnswer *a) override;
    void OnScriptAlert(EngineRequest *r, RequestAnswer *a) override;
    void OnScriptConfirm(EngineRequest *r, RequestAnswer *a) override;
    void OnScriptPrompt(EngineRequest *r, RequestAnswer *a) override;
    void OnScriptHttpRequest(EngineRequest *r, RequestAnswer *a) override;
    void OnOpenWindow(EngineRequest *r, RequestAnswer *a) override;
    void OnCloseWindow(EngineRequest *r, RequestAnswer *a) override;
    void OnPluginStart(EngineRequest *r, RequestAnswer *a) override;
    void OnExternalContent(EngineRequest *r, RequestAnswer *a) override;
    void CompleteRequest(EngineRequest *r, RequestAnswer *a) override;
    void OnFrameState(EngineRequest *r, RequestAnswer *a) override;
    void OnWindowState(EngineRequest *r, RequestAnswer *a) override;
    void OnFocusState(EngineRequest *r, RequestAnswer *a) override;
    void OnLoadError(EngineRequest *r, RequestAnswer *a) override;
    void OnXmlError(EngineRequest *r, RequestAnswer *a) override;
    void OnError(EngineRequest *r, RequestAnswer *a) override;
    void OnWmlError(EngineRequest *r, RequestAnswer *a) override;
    void OnInputFormatError(EngineRequest *r, RequestAnswer *a) override;
    int AskNavigation(DocumentFrame *target, uint32_t flags, const QString &text, const QString &caption, bool ask,
                      bool no_questions) override;
    int AskNavigationWithTexts(DocumentFrame *target, uint32_t flags, QString text, QString caption, bool ask,
                               bool no_questions) override;
    int TraceAndCheckLoad(DocumentFrame *target, int method, uint32_t flags, bool post_as_data,
                          const QByteArray &url, bool network, bool no_questions) override;
    int DecideLoad(DocumentFrame *target, const LoadRequest *request, DocumentFrame *requester,
                   bool no_questions) override;
    int ReportError(int32_t code) override;
    int ReportLoadError(int32_t status, const QString &url, uint32_t detail, BrowserWindow *window,
                        DocumentFrame *frame) override;
    int ReportWmlError(int32_t sub_kind) override;
    int ReportInputFormatError(const QString &format, const QString &value) override;
    int ReportXmlError(const QString &message, int32_t line, int32_t column, const QString &url) override;
    int ShowFrameState(BrowserWindow *window, DocumentFrame *frame, int32_t state) override;
    int ShowWindowState(BrowserWindow *window, int32_t state) override;
    int ChooseWindowTarget(int32_t open_kind, bool *stop) override;
    int ConfirmCloseWindow(BrowserWindow *window, DocumentFrame *frame, int32_t mode) override;
    int ConfirmPostResend(const QString &url, HeapHandle body) override;
    int ShowScriptAlert(DocumentFrame *frame, const QString &message) override;
    int ShowScriptConfirm(DocumentFrame *frame, const QString &message) override;
    int ShowScriptPrompt(DocumentFrame *frame, const QString &message, const QString &default_text,
                         QString *entered) override;
    int AskCredentials(const QString &url, const QString &realm, const CredentialFields &in,
                       CredentialFields *out) override;
    int ConfirmSetCookie(const QString &url, const QString &cookie) override;
    int ChooseClientCertificate(const CertListSet *offered) override;
    // The same for the server `server` ("host:port"): its answer (a chain
    // or none) is kept for the program run, so each server is asked once,
    // however many chains are offered; a kept chain no longer offered asks
    // again.
    int ChooseClientCertificate(const CertListSet *offered, const QByteArray &server);
    int ConfirmServerCertificate(uint32_t flags, CertList *chain, const QString &server) override;
    int HandleExternalContent(EngineRequest *r) override;
    // The operations of this class.
    virtual void OnLoadRequest(EngineRequest *r, RequestAnswer *a);
    virtual void OnSubLoadDecision(EngineRequest *r, RequestAnswer *a);
    // Requests left to the engine (kinds 34, 35 and those flagged 2 only).
    virtual void IgnoreRequest(EngineRequest *r, RequestAnswer *a);
    virtual void OnHistoryLoad(EngineRequest *r, RequestAnswer *a);
    virtual void OnWindowMayClose(EngineRequest *r, RequestAnswer *a);
    virtual void OnWindowStep(EngineRequest *r, RequestAnswer *a);
    virtual void OnDeferredNetworkResult(EngineRequest *r, RequestAnswer *a);
    // The worker of external content: 1 when the content is to be
    // downloaded (it stays the frame's pending transfer), 0 otherwise.
    int HandleExternalContent(int32_t id, int32_t content_type, const QString &url, const QString &file_name,
                              int64_t size);
    virtual int ConfirmRedirect(const QByteArray &old_url, const QByteArray &new_url);
    // Calls the operation the routing table names for the request (see
    // Sink_OperationFor); nothing when none does.
    void Dispatch(EngineRequest *r, RequestAnswer *a);

    // What the sink works with (valid between Attach and the host's end).
    CBrowserHost *Host() const { return host_; }
    EngineContext *Context() const { return context_; }
    CSinkFrame *Frame() const;
    CSinkPresenter *Presenter() const;
    CSinkPlatform *Platform() const;
    // A preference value, read through the host.
    int Pref(HostPref which) const;
    QString PrefText(HostPrefText which) const;
    SinkHostState *State() const;
    // The answer given to the last load request.
    const RequestAnswer &LastLoadAnswer() const { return last_load_answer_; }

    // The deferred memory report (the pump's before-step hook): 0.
    int DeferredReport();
    // A script of `window`'s page that a fault ended (ST_SCRIPT_*): its
    // tab's status says why; the page goes on.
    void ReportScriptStopped(BrowserWindow *window, int32_t status);
    // The key navigation hook: (window, key code, key flags). Focus moves go
    // to the focus navigator (context, window, navigation record, direction,
    // 0): the engine's Focus_Navigate unless a test sets another.
    void NavigateByKey(BrowserWindow *window, int32_t key, uint32_t key_flags);
    using FocusNavigator = void *(*)(EngineContext *ctx, BrowserWindow *window, const intptr_t *record,
                                     int32_t direction, int32_t zero);
    void SetFocusNavigator(FocusNavigator navigate) { focus_navigator_ = navigate; }

    // Opens a mail link's fields in the mail program (asking first when
    // the preferences say so): 1 started, 0 not.
    int OpenMailLink(const QString &to, const QString &cc, const QString &bcc, const QString &subject,
                     const QString &body);
    // Holds the pump to layout passes around a modal box.
    void Hold();
    void Release();

private:
    // The common error box: nothing while latched; else stops `stop`, lets
    // the loading indicator follow, shows the prefix and text in format
    // 45091 and latches.
    void ErrorBox(const QString &prefix, const QString &text, BrowserWindow *stop);
    // Puts the address of the document the top frame shows into the
    // address box, unless the user is in the box or the address is empty.
    void ShowPageAddress(DocumentFrame *top);
    // After a load of the window was refused: the active tab's address box
    // goes back to the page it shows.
    void RestorePageAddress(BrowserWindow *window);
    void StopAllTabs();
    BrowserWindow *ActiveWindow() const;
    // Background downloads (sink_downloads.cpp): the file of a download
    // (kind 2003) and its end (kind 2005).
    void ChooseDownloadFile(struct DownloadQueue *queue, int32_t id);
    void FinishDownload(struct DownloadQueue *queue, int32_t id);
    int StopFrameIfChecked(DocumentFrame *frame, bool checked);

    EngineContext *context_ = nullptr;
    CBrowserHost *host_ = nullptr;
    RequestAnswer last_load_answer_ = {};
    int remembered_choice_ = 0;   // the window choice the dialog remembered
    FocusNavigator focus_navigator_ = Focus_Navigate;
    // Page views (frame and document load) already asked about plug-ins, with their answer.
    struct PluginAnswer {
        DocumentFrame *frame;
        void *document;
        int answer;
    };
    std::vector<PluginAnswer> plugin_answers_;
    // Server chains the user accepted: the server (host:port), the SHA-256
    // of the first certificate and the flags accepted for it. A later check
    // of the same certificate on the same server with no other flag is
    // accepted without asking; another server, or another certificate, is
    // asked about.
    struct AcceptedChain {
        QString server;
        QByteArray leaf;
        uint32_t flags;
    };
    std::vector<AcceptedChain> accepted_chains_;
    // Client-certificate answers by server: the chosen chain's first
    // certificate, empty when none was sent.
    struct ClientChoice {
        QByteArray server;
        QByteArray leaf;
    };
    std::vector<ClientChoice> client_choices_;
};

// The sink's routing: the operation that answers each request kind, by the
// kind's name. Kinds without a row (36 to 38 and from 40 on) go to
// OnDeferredNetworkResult when flagged REQUEST_OWN_FUNCTIONS, to
// IgnoreRequest when flagged REQUEST_OWNS_BLOCK, and nowhere otherwise.
using SinkOperation = void (CBrowserHostSink::*)(EngineRequest *r, RequestAnswer *a);
struct SinkRoute {
    int32_t kind;               // REQUEST_*
    SinkOperation operation;
};
const SinkRoute *Sink_Routes(int *count);
// The operation for a request of this kind and flags, or null when the
// request is left to the engine.
SinkOperation Sink_OperationFor(int32_t kind, uint32_t flags);

// The focus test of a focus-state request: whether the window's focus
// leaves `frame` (state 0 or 3; the origin record's element kind and flag word).
bool Sink_FocusLeaves(BrowserWindow *window, DocumentFrame *frame, int32_t state, const OriginRecord *origin);

// Texts of a request as QStrings (engine text is UTF-8).
QString Sink_Text(HeapHandle text);
QString Sink_AtomText(Atom atom);
QByteArray Sink_AtomBytes(Atom atom);

// Starts the mail program of the template with the fields: 1 started, 0 not.
int LaunchMailClient(const QString &command_line, const QString &to, const QString &cc, const QString &bcc,
                     const QString &subject, const QString &body);

// The mail program's command line split into its program and argument
// vector, the placeholders expanded inside each argument. False when the
// template gives no program.
bool Mail_BuildCommand(const QString &command_line, const QString &to, const QString &cc, const QString &bcc,
                       const QString &subject, const QString &body, QString *program, QStringList *arguments);
