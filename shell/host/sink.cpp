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
    QString s = QString::fromUtf8(bytes, n);
    Heap_Unlock(text);
    return s;
}

QByteArray Sink_AtomBytes(Atom atom)
{
    if (!atom)
        return QByteArray();
    (void)Heap_Lock(atom);
    QByteArray bytes(Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
    return bytes;
}

QString Sink_AtomText(Atom atom) { return QString::fromUtf8(Sink_AtomBytes(atom)); }

// ---------------------------------------------------------------- dispatch

int SinkSlotForKind(int32_t kind, uint32_t flags)
{
    // Kinds 0 to 39 by their own slot; -2 marks the kinds decided by flags.
    static const int8_t kSlots[REQUEST_KIND_COUNT] = {
        52, 53, 56, 3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 57, 18,
        19, 58, 59, 20, 21, 22, 23, 24, 60, 25, 26, 28, 27, 29, 54, 55, -2, -2, -2, 61,
    };
    if (kind >= 0 && kind < REQUEST_KIND_COUNT && kSlots[kind] != -2)
        return kSlots[kind];
    if (kind < 0)
        return -1;
    if (flags & REQUEST_OWN_FUNCTIONS)
        return SINK_SLOT_DEFERRED;
    if (flags & REQUEST_OWNS_BLOCK)
        return SINK_SLOT_EMPTY_FLAG2;
    return -1;
}

void CBrowserHostSink::CallSlot(int slot, EngineRequest *r, RequestAnswer *a)
{
    switch (slot) {
    case 3: OnSetCookie(r, a); break;
    case 4: OnAutomaticPost(r, a); break;
    case 5: OnRedirect(r, a); break;
    case 6: OnPostResend(r, a); break;
    case 7: OnAuthenticate(r, a); break;
    case 8: OnServerCertificate(r, a); break;
    case 9: OnClientCertificate(r, a); break;
    case 10: OnScriptPermission(r, a); break;
    case 11: OnScriptAlert(r, a); break;
    case 12: OnScriptConfirm(r, a); break;
    case 13: OnScriptPrompt(r, a); break;
    case 14: OnScriptHttpRequest(r, a); break;
    case 15: OnOpenWindow(r, a); break;
    case 16: OnCloseWindow(r, a); break;
    case 17: OnPluginStart(r, a); break;
    case 18: OnExternalContent(r, a); break;
    case 19: case 20: case 21: case 57: case 58: case 60: CompleteRequest(r, a); break;
    case 22: OnFrameState(r, a); break;
    case 23: OnWindowState(r, a); break;
    case 24: OnFocusState(r, a); break;
    case 25: OnLoadError(r, a); break;
    case 26: OnXmlError(r, a); break;
    case 27: OnError(r, a); break;
    case 28: OnWmlError(r, a); break;
    case 29: OnInputFormatError(r, a); break;
    case 52: OnLoadRequest(r, a); break;
    case 53: OnSubLoadDecision(r, a); break;
    case 54: case 55: case SINK_SLOT_EMPTY_FLAG2: IgnoreRequest(r, a); break;
    case 56: OnHistoryLoad(r, a); break;
    case 59: OnWindowMayClose(r, a); break;
    case 61: OnWindowStep(r, a); break;
    case SINK_SLOT_DEFERRED: OnDeferredNetworkResult(r, a); break;
    default: break;
    }
}

int CBrowserHost::DispatchEngineRequest(RequestListener *listener, EngineRequest *request, RequestAnswer *answer)
{
    CBrowserHost *host = (CBrowserHost *)listener->data;
    if (host->observer_)
        host->observer_(request, answer);
    int slot = SinkSlotForKind(request->kind, request->flags);
    if (slot >= 0)
        host->sink_->CallSlot(slot, request, answer);
    return 0;
}

// ---------------------------------------------------------------- attachment

CBrowserHostSinkBase::~CBrowserHostSinkBase() = default;
CBrowserHostSink::~CBrowserHostSink() = default;

void CBrowserHostSink::Attach(CBrowserHost *host)
{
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
    return checked ? 1 : 0;
}

// ---------------------------------------------------------------- adapters that only complete

void CBrowserHostSink::CompleteRequest(EngineRequest *r, RequestAnswer *a) { Request_Complete(context_, r, a); }

void CBrowserHostSink::IgnoreRequest(EngineRequest *, RequestAnswer *) {}

void CBrowserHostSink::OnWindowMayClose(EngineRequest *r, RequestAnswer *a)
{
    CSinkFrame *frame = Frame();
    int tab = frame->TabOfWindow((BrowserWindow *)r->arg[WINDOW_ARG_WINDOW]);
    if (tab >= 0)
        frame->CloseTab(tab);
    CompleteRequest(r, a);
}

// Frames waiting in load phase 2 at step state 3 take the step value and
// go on to state 4; the window then applies them (flag 64).
void CBrowserHostSink::OnWindowStep(EngineRequest *r, RequestAnswer *a)
{
    BrowserWindow *window = (BrowserWindow *)r->arg[WINDOW_ARG_WINDOW];
    if (window && window->top_frame && window->top_frame->document_load) {
        bool advanced = false;
        Frame_ForEach(window->top_frame, 0, [&](DocumentFrame *f, int entering) {
            if (entering && f->mode == 2 && f->switch_state == 3) {
                f->requested_mode = (int32_t)r->arg[1];
                f->switch_state = 4;
                advanced = true;
            }
        });
        if (advanced)
            window->state_flags |= WINDOW_MODE_ANSWERED;
    }
    CompleteRequest(r, a);
}
