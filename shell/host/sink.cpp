// sink.cpp: the sink's dispatch, its attachment to the host and the
// adapters that only complete.
#include "shell/host/sink.h"

#include "engine/core/document_frame.h"
#include "shell/host/browser_host.h"
#include "shell/host/sink_frame.h"

// ---------------------------------------------------------------- texts

QString Sink_Text(HeapHandle text)
{
    int32_t n = HStr_Length(text);
    if (!text || n <= 0)
        return QString();
    const char *bytes = (const char *)Heap_Lock(text);
    // The explicit length means no terminator is needed. The conversion copies the text, so it
    // must happen while the handle is locked, and the string stays valid after the unlock.
    QString s = QString::fromUtf8(bytes, n);
    Heap_Unlock(text);
    return s;
}

// Gives the atom's bytes undecoded, for callers that need them exactly as stored; Sink_AtomText
// decodes the same bytes as UTF-8.
QByteArray Sink_AtomBytes(Atom atom)
{
    if (!atom)
        return QByteArray();
    (void)Heap_Lock(atom);
    // This constructor makes its own copy, so the result does not depend on the lock that is
    // released next.
    QByteArray bytes(Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
    return bytes;
}

QString Sink_AtomText(Atom atom) { return QString::fromUtf8(Sink_AtomBytes(atom)); }

// ---------------------------------------------------------------- dispatch

// The operation that answers each kind. Kinds not listed (36 to 38 and
// from 40 on) go by their flags: see Sink_OperationFor.
static const SinkRoute kRoutes[] = {
    {REQUEST_LOAD, &CBrowserHostSink::OnLoadRequest},
    {REQUEST_LOAD_DECISION, &CBrowserHostSink::OnSubLoadDecision},
    {REQUEST_HISTORY_LOAD, &CBrowserHostSink::OnHistoryLoad},
    {REQUEST_COOKIE_CONFIRM, &CBrowserHostSink::OnSetCookie},
    {REQUEST_AUTO_POST, &CBrowserHostSink::OnAutomaticPost},
    {REQUEST_REDIRECT_CONFIRM, &CBrowserHostSink::OnRedirect},
    {REQUEST_RESEND_POST, &CBrowserHostSink::OnPostResend},
    {REQUEST_AUTHENTICATION, &CBrowserHostSink::OnAuthenticate},
    {REQUEST_SERVER_CERT, &CBrowserHostSink::OnServerCertificate},
    {REQUEST_CLIENT_CERT, &CBrowserHostSink::OnClientCertificate},
    {REQUEST_SCRIPT_PERMISSION, &CBrowserHostSink::OnScriptPermission},
    {REQUEST_SCRIPT_ALERT, &CBrowserHostSink::OnScriptAlert},
    {REQUEST_SCRIPT_CONFIRM, &CBrowserHostSink::OnScriptConfirm},
    {REQUEST_SCRIPT_PROMPT, &CBrowserHostSink::OnScriptPrompt},
    {REQUEST_SCRIPT_HTTP, &CBrowserHostSink::OnScriptHttpRequest},
    {REQUEST_OPEN_WINDOW, &CBrowserHostSink::OnOpenWindow},
    {REQUEST_CLOSE_WINDOW, &CBrowserHostSink::OnCloseWindow},
    {REQUEST_PLUGIN_START, &CBrowserHostSink::OnPluginStart},
    {REQUEST_REDISPLAY, &CBrowserHostSink::CompleteRequest},
    {REQUEST_EXTERNAL_START, &CBrowserHostSink::OnExternalContent},
    {REQUEST_EXTERNAL_END, &CBrowserHostSink::CompleteRequest},
    {REQUEST_EXTERNAL_PROGRESS, &CBrowserHostSink::CompleteRequest},
    {REQUEST_WINDOW_CLOSABLE, &CBrowserHostSink::OnWindowMayClose},
    {REQUEST_NET_NOTICE, &CBrowserHostSink::CompleteRequest},
    {REQUEST_FRAME_REPORT, &CBrowserHostSink::CompleteRequest},
    {REQUEST_FRAME_STATE, &CBrowserHostSink::OnFrameState},
    {REQUEST_WINDOW_STATE, &CBrowserHostSink::OnWindowState},
    {REQUEST_FOCUS_STATE, &CBrowserHostSink::OnFocusState},
    {REQUEST_PROGRESS, &CBrowserHostSink::CompleteRequest},
    {REQUEST_LOAD_ERROR, &CBrowserHostSink::OnLoadError},
    {REQUEST_XML_ERROR, &CBrowserHostSink::OnXmlError},
    {REQUEST_WML_NOTICE, &CBrowserHostSink::OnWmlError},
    {REQUEST_ERROR, &CBrowserHostSink::OnError},
    {REQUEST_INPUT_FORMAT_ERROR, &CBrowserHostSink::OnInputFormatError},
    {REQUEST_SYNC_LOAD, &CBrowserHostSink::IgnoreRequest},
    {REQUEST_VIEWER_NOTICE, &CBrowserHostSink::IgnoreRequest},
    {REQUEST_WINDOW_STEP, &CBrowserHostSink::OnWindowStep},
};

const SinkRoute *Sink_Routes(int *count)
{
    *count = (int)(sizeof kRoutes / sizeof kRoutes[0]);
    return kRoutes;
}

// The table is searched first and wins over the flags, so a listed kind gets its operation
// whatever its flags are. Only an unlisted kind reaches the flag tests, and a null result means
// that no operation answers the request.
SinkOperation Sink_OperationFor(int32_t kind, uint32_t flags)
{
    for (const SinkRoute &route : kRoutes)
        if (route.kind == kind)
            return route.operation;
    if (!Request_IsOwnKind(kind))
        return nullptr;
    // The order matters: a request carrying both flags goes to OnDeferredNetworkResult, not to
    // IgnoreRequest.
    if (flags & REQUEST_OWN_FUNCTIONS)
        return &CBrowserHostSink::OnDeferredNetworkResult;
    if (flags & REQUEST_OWNS_BLOCK)
        return &CBrowserHostSink::IgnoreRequest;
    return nullptr;
}

// When no operation is found, the request is neither completed nor answered here.
void CBrowserHostSink::Dispatch(EngineRequest *r, RequestAnswer *a)
{
    if (SinkOperation operation = Sink_OperationFor(r->kind, r->flags))
        (this->*operation)(r, a);
}

// Entry point for the engine's requests. It returns 0 in every case, even when no operation
// answers the kind, so the return value tells nothing about the outcome.
int CBrowserHost::DispatchEngineRequest(RequestListener *listener, EngineRequest *request, RequestAnswer *answer)
{
    // The listener's data must be the CBrowserHost itself, since the cast is unchecked.
    CBrowserHost *host = (CBrowserHost *)listener->data;
    // The observer runs before the sink, so it sees the request and the answer before an operation
    // has changed either.
    if (host->observer_)
        host->observer_(request, answer);
    host->sink_->Dispatch(request, answer);
    return 0;
}

// ---------------------------------------------------------------- attachment

CBrowserHostSinkBase::~CBrowserHostSinkBase() = default;
CBrowserHostSink::~CBrowserHostSink() = default;

// A null host only clears the two pointers. A real one also resets the per-host state and the
// remembered answers, so nothing decided earlier carries over.
void CBrowserHostSink::Attach(CBrowserHost *host)
{
    // Must be set before State() is called below, because State() goes through host_.
    host_ = host;
    context_ = host ? host->EngineRecord() : nullptr;
    if (!host)
        return;
    SinkHostState *s = State();
    s->connection_failure_shown = s->error_box_shown = s->third_latch = 0;
    s->ask_open_file = s->ask_new_window = s->ask_script_window = 1;
    plugin_answers_.clear();
    accepted_chains_.clear();
}

void CBrowserHostSink::Detach() {}

// These accessors ask the host on each call and keep nothing themselves. They use host_ unchecked,
// so a non-null host must have been attached first.
CSinkFrame *CBrowserHostSink::Frame() const { return host_->SinkFrame(); }
CSinkPresenter *CBrowserHostSink::Presenter() const { return host_->Presenter(); }
CSinkPlatform *CBrowserHostSink::Platform() const { return host_->Platform(); }
int CBrowserHostSink::Pref(HostPref which) const { return HostPrefs_Number(host_->Prefs(), which); }
QString CBrowserHostSink::PrefText(HostPrefText which) const { return HostPrefs_Text(host_->Prefs(), which); }
SinkHostState *CBrowserHostSink::State() const { return host_->SinkState(); }

void CBrowserHostSink::Hold() { host_->HoldRequests(); }
void CBrowserHostSink::Release() { host_->ReleaseRequests(); }

BrowserWindow *CBrowserHostSink::ActiveWindow() const
{
    CSinkFrame *frame = Frame();
    return frame->TabWindow(frame->ActiveTabIndex());
}

// The tab count is read once before the loop, so this counts on StopWindow leaving the tab list as
// it is.
void CBrowserHostSink::StopAllTabs()
{
    CSinkFrame *frame = Frame();
    for (int i = 0, n = frame->TabCount(); i < n; i++)
        host_->StopWindow(frame->TabWindow(i));
}

// Stops the frame's tree when the dialog's check box was ticked.
int CBrowserHostSink::StopFrameIfChecked(DocumentFrame *frame, bool checked)
{
    if (checked && frame)
        Frame_FlushTree(frame, 1);
    // Reports the tick itself, not whether anything was stopped: a ticked box with a null frame
    // still gives 1.
    return checked ? 1 : 0;
}

// ---------------------------------------------------------------- adapters that only complete

void CBrowserHostSink::CompleteRequest(EngineRequest *r, RequestAnswer *a) { Request_Complete(context_, r, a); }

// Unlike CompleteRequest, this leaves the request uncompleted. Listing it in the table still
// matters, because a listed kind never reaches the flag tests in Sink_OperationFor.
void CBrowserHostSink::IgnoreRequest(EngineRequest *, RequestAnswer *) {}

// Closes the tab that holds the window. A window found in no tab (a negative index) is left alone,
// but its request is completed all the same.
void CBrowserHostSink::OnWindowMayClose(EngineRequest *r, RequestAnswer *a)
{
    CSinkFrame *frame = Frame();
    int tab = frame->TabOfWindow(Request_WindowArgs(r)->window);
    if (tab >= 0)
        frame->CloseTab(tab);
    CompleteRequest(r, a);
}

// Frames waiting in load phase 2 at step state 3 take the step value and
// go on to state 4; the window then applies them (flag 64).
void CBrowserHostSink::OnWindowStep(EngineRequest *r, RequestAnswer *a)
{
    BrowserWindow *window = Request_WindowArgs(r)->window;
    // A window without a top frame, or whose top frame has no document load, has nothing to
    // advance; the request is then only completed.
    if (window && window->top_frame && window->top_frame->document_load) {
        bool advanced = false;
        Frame_ForEach(window->top_frame, 0, [&](DocumentFrame *f, int entering) {
            // Acting only on entering, and only at state 3, changes a frame at most once per walk.
            // With phase-2 frames at states 3, 3 and 4, the first two take the value and move to
            // 4, while the third keeps the value it had.
            if (entering && f->mode == 2 && f->switch_state == 3) {
                f->requested_mode = Request_WindowArgs(r)->value;
                f->switch_state = 4;
                advanced = true;
            }
        });
        // Set only when at least one frame moved on, and before the request is completed. The OR
        // keeps the window's other flags.
        if (advanced)
            window->state_flags |= WINDOW_MODE_ANSWERED;
    }
    CompleteRequest(r, a);
}
