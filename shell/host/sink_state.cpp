// sink_state.cpp: frame, window and focus state (the address box, the
// loading indicator, the tab's secure flag, the visited list, dial-up on
// network traffic) and the key navigation hook.
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/net/load_request.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

namespace {

// Answers the engine's frame, window and focus state requests by updating the browser frame, and
// turns navigation keys into history commands or focus moves. The request handlers unpack the
// arguments, let the Show functions do the work, and complete the request when those return
// nonzero. The load flags in State() outlive a single call: a start sets loading, a finish clears
// it, and a failed connection leaves a latch that silences further failure boxes until a later
// start resets it.
enum : int32_t { WINDOW_STARTED = 0, WINDOW_NETWORK_BUSY = 1, WINDOW_FINISHED = 2 };

// Values other than 1 and 2, zero included, count as off.
bool key_mode_on(int value) { return value == 1 || value == 2; }

}  // namespace

// Tells whether a frame's state change takes the focus away. A window without a focus frame is
// judged by its top frame. State 3 counts only for that frame itself; state 0 can also count for
// another frame, depending on the origin record.
bool Sink_FocusLeaves(BrowserWindow *window, DocumentFrame *frame, int32_t state, const OriginRecord *origin)
{
    DocumentFrame *f = window->focus_frame ? window->focus_frame : window->top_frame;
    if (state == 3)
        return frame == f;
    if (state != 0)
        return false;
    if (frame == f)
        return true;
    switch (origin->field[0]) {
    case 0: {
        DocumentFrame *d = frame;
        // Climbs from the frame itself to the nearest one with a document load. The focus leaves
        // when there is none, or when that frame has neither bit of 0x210000 set.
        while (d && !d->document_load)
            d = d->parent;
        return !d || !(d->state_flags & 0x210000u);
    }
    case 3: return (origin->word[0] & 0x2000) != 0;
    case 4: {
        int32_t w = origin->word[0];
        return w == 3 || w == 18 || w == 19 || w == 26 || w == 27 || w == 28;
    }
    default: return false;
    }
}

// A load state that arrives while the user types a new address must not
// replace the typed text: Go would then load the old page again.
void CBrowserHostSink::ShowPageAddress(DocumentFrame *top)
{
    if (Frame()->UrlBoxInUse())
        return;
    Atom url = Engine_GetWindowUrl(context_, top);
    if (!url)
        return;
    QByteArray utf8 = Sink_AtomBytes(url);
    // Gives back the reference only after the text has been read from the atom.
    Atom_AddRef(url, -1);
    if (!utf8.isEmpty())
        Frame()->SetUrlBoxText(utf8);
}

void CBrowserHostSink::RestorePageAddress(BrowserWindow *window)
{
    // A background window leaves the box alone, and ShowPageAddress still declines while the user
    // is typing in it.
    if (window && window->top_frame && window == ActiveWindow())
        ShowPageAddress(window->top_frame);
}

// The address box belongs to the active tab: a tab loading behind it (a
// link opened in the background) leaves the box alone.
int CBrowserHostSink::ShowFrameState(BrowserWindow *window, DocumentFrame *frame, int32_t state)
{
    DocumentFrame *top = window ? window->top_frame : nullptr;
    // Frames drawn in another view widget than the top frame's do not touch the address. The
    // result is 1 even so, because the caller completes the request only on nonzero.
    if (!top || !frame || state == 0 || frame->frame_view_widget != top->frame_view_widget)
        return 1;
    if (window != ActiveWindow())
        return 1;
    ShowPageAddress(top);
    return 1;
}

int CBrowserHostSink::ShowWindowState(BrowserWindow *window, int32_t state)
{
    if (!host_)
        return 1;
    SinkHostState *s = State();
    CSinkFrame *frame = Frame();
    int tab = frame->TabOfWindow(window);
    switch (state) {
    case WINDOW_STARTED:
        s->loading = 1;
        if (tab >= 0)
            frame->SetTabSecurity(tab, PAGE_NOT_SECURE);
        // This test must come before StartLoadingAnimation below, which would make it fail. A load
        // that starts while the animation runs keeps the latches, so one burst of loads does not
        // repeat the failure box.
        if (!frame->LoadingAnimationRunning())
            s->connection_failure_shown = s->error_box_shown = s->third_latch = 0;
        if (last_load_answer_.answer)
            frame->StartLoadingAnimation();
        frame->TabLoadStarted(tab);
        break;
    case WINDOW_NETWORK_BUSY: {
        CSinkPlatform *platform = Platform();
        if (platform->CheckConnection())
            break;
        // The user has already been told, so the tabs are stopped without dialing or showing the
        // box again.
        if (s->connection_failure_shown) {
            StopAllTabs();
            platform->Release(1, 0);
            break;
        }
        if (Pref(HostPref::DoAutoDialup)) {
            // With DialogOnDial off, Connect is tried at once. A cancelled dialog skips Connect
            // and falls through to the failure steps below.
            bool cancelled = Pref(HostPref::DialogOnDial) && !platform->CheckConnection() &&
                             platform->RunConnectDialog() == BOX_IDCANCEL;
            if (!cancelled && platform->Connect()) {
                frame->UpdateConnectButton();
                break;
            }
        }
        StopAllTabs();
        platform->Release(1, 0);
        // Set before the box opens, so a busy notice that arrives while it is up takes the quiet
        // branch above.
        s->connection_failure_shown = 1;
        frame->ShowMessageBox(Resources_String(45088), Resources_String(45089), BOX_ICONEXCLAMATION);
        break;
    }
    case WINDOW_FINISHED:
        s->loading = 0;
        frame->UpdateLoadingIndicator(0);
        if (tab >= 0) {
            DocumentFrame *top = window->top_frame;
            // Without a top frame or document load the chain is null; the tab's mark is still set
            // from it, replacing the one given at the start.
            CertList *chain = top && top->document_load ? LoadHandle_GetSecurityInfo(top->document_load) : nullptr;
            frame->SetTabSecurity(tab, Sink_PageSecurity(chain));
        }
        host_->SaveVisitFile();
        frame->TabLoadEnded(tab);
        break;
    default:
        break;
    }
    return 1;
}

void CBrowserHostSink::OnFrameState(EngineRequest *r, RequestAnswer *a)
{
    const RequestFrameStateArgs *f = Request_FrameStateArgs(r);
    if (ShowFrameState(f->window, f->frame, f->state))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnWindowState(EngineRequest *r, RequestAnswer *a)
{
    if (ShowWindowState(Request_WindowArgs(r)->window, Request_WindowArgs(r)->value))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnFocusState(EngineRequest *r, RequestAnswer *a)
{
    BrowserWindow *window = ActiveWindow();
    DocumentFrame *focused = window ? window->focus_frame : nullptr;
    // Other request kinds, and a window with no focus frame, change nothing, but the request is
    // completed on every path.
    if (focused && r->kind == REQUEST_FOCUS_STATE) {
        const RequestFrameStateArgs *f = Request_FrameStateArgs(r);
        DocumentFrame *frame = f->frame;
        if (Sink_FocusLeaves(f->window ? f->window : window, frame, f->state, &f->origin)) {
            Engine_SetFocusFrame(context_, window, nullptr);
            // The focused element is cleared in the window's focus frame
            // (the engine's entry takes the frame and ignores none).
            if (focused != frame)
                Engine_FocusElement(context_, window, window->focus_frame, nullptr, 0, 0);
        }
    }
    Request_Complete(context_, r, a);
}

void CBrowserHostSink::NavigateByKey(BrowserWindow *window, int32_t key, uint32_t key_flags)
{
    bool pressed = (key_flags & 1) != 0;
    bool by_sides = Pref(HostPref::fFwdBackByRightLeft) != 0;
    // With by_sides on, keys 0x10025 and 0x10027 post back and forward. Keys 0x10026 and 0x10028
    // then take over their modes 2 and 3, provided fKeyMode is 1 or 2; otherwise they keep 0 and
    // 1.
    bool by_links = by_sides && key_mode_on(Pref(HostPref::fKeyMode));
    int mode = -1;
    switch (key) {
    case 0x10009: mode = pressed ? 2 : 3; break;
    case 0x1001B:
        // This key tests bit 31 instead of bit 0 and never reaches the focus navigator.
        if (key_flags & 0x80000000u)
            Engine_FocusParentFrame(context_, window);
        return;
    case 0x10021: mode = pressed ? 0 : -1; break;
    case 0x10022: mode = pressed ? 1 : -1; break;
    case 0x10023: mode = pressed ? 3 : -1; break;
    case 0x10024: mode = pressed ? 2 : -1; break;
    case 0x10025:
        if (by_sides) {
            Frame()->PostCommand(SINK_CMD_BACK);
            return;
        }
        mode = 2;
        break;
    case 0x10026: mode = by_links ? 2 : 0; break;
    case 0x10027:
        if (by_sides) {
            Frame()->PostCommand(SINK_CMD_FORWARD);
            return;
        }
        mode = 3;
        break;
    case 0x10028: mode = by_links ? 3 : 1; break;
    default: return;
    }
    // Mode -1 means nothing to do: key 0x10021 gives 0 with bit 0 set and -1 with it clear. Only
    // key 0x10009 uses focus record 1.
    if (mode >= 0 && focus_navigator_)
        (void)focus_navigator_(context_, window, host_->GetFocusNavRecord(key == 0x10009 ? 1 : 0), mode, 0);
}
