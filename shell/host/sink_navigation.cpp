// sink_navigation.cpp: load decisions by scheme, the questions before a
// navigation, and where a window a page opens goes.
#include <QStringList>

#include <algorithm>
#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

namespace {

// Both ask bits (bit 18 and bit 22) lie inside LOAD_PASSED_FLAGS, which covers bits 12 to 23, so
// they survive the masking in DecideLoad. A new bit outside that range would be dropped before
// CheckLinkScheme sees it.
enum : uint32_t {
    LOAD_ASK_CONFIRM = 0x40000,     // ask through the confirmation dialog
    LOAD_ASK_SPECIAL = 0x400000,    // ask with strings 45552/45553
    LOAD_PASSED_FLAGS = 0xFFF000,   // the flag bits a decision looks at
};

// `scheme` must be given in lower case with its colon, since only the URL's side is lowered:
// "HTTPS:" matches "https:". The colon keeps "http:" from matching an https address. Leading
// blanks are not skipped.
bool has_scheme(const QByteArray &url, const char *scheme)
{
    return url.left((qsizetype)std::strlen(scheme)).toLower() == QByteArray(scheme);
}

Atom handle_url(const LoadHandle *handle) { return handle && handle->job ? handle->job->url : nullptr; }

// The user's loads and those a file: document asks for may open file: URLs.
bool trusted_start(const DocumentFrame *requester, const LoadRequest *request)
{
    // A requester settles the matter alone: the request's parent is looked at only when there is
    // none.
    if (requester)
        return has_scheme(Sink_AtomBytes(handle_url(requester->document_load)), "file:");
    if (request && request->parent)
        return has_scheme(Sink_AtomBytes(handle_url(request->parent)), "file:");
    return true;
}

// The field of a parsed mail link, or an empty text.
QString mail_field(const MailtoParams &params, int field) { return Sink_Text(params.field[field]); }

}  // namespace

// Returns 1 when the engine may load `url` in `target`, else 0. A 0 is not always a refusal: mail
// and phone links are handed on from here, and the frame keeps its page. `trusted` is read for
// file: addresses alone.
int CheckLinkScheme(CBrowserHostSink *sink, DocumentFrame *target, uint32_t flags, const QByteArray &url,
                    bool no_questions, bool trusted)
{
    if (has_scheme(url, "mailto:")) {
        if (!sink->Pref(HostPref::UseMailto))
            return 0;
        // Two preferences split the work: with UseMailto off the link is dropped, with UseUserMail
        // off the unparsed URL goes to the platform's handler, and with both on the link is parsed
        // for the user's own mail command.
        if (!sink->Pref(HostPref::UseUserMail)) {
            sink->Platform()->ShellOpen(QString::fromUtf8(url));
            return 0;
        }
        MailtoParams params = {};
        params.flags = MAILTO_REQUIRE_SCHEME | (1u << MAILTO_TO) | (1u << MAILTO_CC) | (1u << MAILTO_BCC) |
                       (1u << MAILTO_SUBJECT) | (1u << MAILTO_BODY);
        if (!Url_ParseMailto(&params, url.constData(), (int32_t)url.size()))
            return 0;
        // Recipients are separated by semicolons from here on: "a,b" becomes "a;b". Only the To
        // field is changed.
        QString to = mail_field(params, MAILTO_TO).replace(QLatin1Char(','), QLatin1Char(';'));
        QString cc = mail_field(params, MAILTO_CC), bcc = mail_field(params, MAILTO_BCC);
        QString subject = mail_field(params, MAILTO_SUBJECT), body = mail_field(params, MAILTO_BODY);
        // Must follow the last mail_field call: the QStrings hold their own text, while the parsed
        // fields are given up here.
        Mailto_FreeParams(&params);
        (void)sink->OpenMailLink(to, cc, bcc, subject, body);
        return 0;
    }
    if (has_scheme(url, "tel:")) {
        if (sink->Pref(HostPref::UsePhoneto))
            sink->Platform()->ShellOpen(QString::fromUtf8(url));
        return 0;
    }
    bool https = has_scheme(url, "https:");
    if (https || has_scheme(url, "http:")) {
        CSinkFrame *frame = sink->Frame();
        int tab = -1;
        // Finds the tab only when `target` is the top frame of its window. A load in a subframe
        // leaves `tab` at -1 and so never raises the protocol question. A null target ends the
        // loop before its first pass.
        for (int i = 0, n = frame->TabCount(); i < n && target; i++) {
            BrowserWindow *window = frame->TabWindow(i);
            if (window && window->top_frame == target)
                tab = i;
        }
        QString text, caption;
        // Asks in both directions: a secure tab going to http: gets text 45354, one that is not
        // secure going to https: gets 45353. With the preference off the load passes at once and
        // LOAD_ASK_SPECIAL is not considered.
        if (tab >= 0 && frame->TabSecure(tab) != https) {
            if (!sink->Pref(HostPref::ConfirmAtProtocolChange))
                return 1;
            text = Resources_String(https ? 45353 : 45354);
            caption = Resources_String((flags & LOAD_ASK_CONFIRM) ? 45086 : 45089);
        } else if (flags & LOAD_ASK_SPECIAL) {
            text = Resources_String(45552);
            caption = Resources_String(45553);
        } else {
            return 1;
        }
        return sink->AskNavigation(target, flags, text, caption, true, no_questions);
    }
    if (has_scheme(url, "file:"))
        return trusted ? 1 : 0;
    if (has_scheme(url, "javascript:") || has_scheme(url, "pict:"))
        return 1;
    // Schemes are allowed by name, so any other one, or an address without a scheme, is refused. A
    // new scheme needs its own branch above.
    return 0;
}

// Returns 1 to go on, 0 to stay. The order of the tests matters: `no_questions` wins over
// everything, LOAD_ASK_CONFIRM asks even when `ask` is false, and only then does `ask` choose
// between the message box and a silent yes.
int CBrowserHostSink::AskNavigation(DocumentFrame *target, uint32_t flags, const QString &text,
                                    const QString &caption, bool ask, bool no_questions)
{
    if (no_questions)
        return 1;
    if (flags & LOAD_ASK_CONFIRM) {
        DialogAnswer answer = Presenter()->ShowConfirmDialog(text);
        StopFrameIfChecked(target, answer.checked);
        return answer.button == BOX_IDOK ? 1 : 0;
    }
    if (!ask)
        return 1;
    // Hold and Release bracket the modal box and must stay balanced. The button is kept in a
    // local, so no member is needed after Release.
    Hold();
    int button = Frame()->ShowMessageBox(text, caption, BOX_YESNO | BOX_ICONEXCLAMATION);
    Release();
    return button == BOX_IDYES ? 1 : 0;
}

int CBrowserHostSink::AskNavigationWithTexts(DocumentFrame *target, uint32_t flags, QString text, QString caption,
                                             bool ask, bool no_questions)
{
    return AskNavigation(target, flags, text, caption, ask, no_questions);
}

// Who started the load is not known here: file: URLs are refused.
int CBrowserHostSink::TraceAndCheckLoad(DocumentFrame *target, int method, uint32_t flags, bool post_as_data,
                                        const QByteArray &url, bool network, bool no_questions)
{
    QString trace = QStringLiteral("Change Content pane %1, method %2, flag %3, post as data %4, url ")
                        .arg((quintptr)target, 0, 16)
                        .arg(method)
                        .arg(flags)
                        .arg(post_as_data ? 1 : 0) +
                    QString::fromUtf8(url) +
                    (network ? QStringLiteral(", Network connection is required")
                             : QStringLiteral(", No Network connection is required"));
    (void)trace;
    return CheckLinkScheme(this, target, flags, url, no_questions, false);
}

int CBrowserHostSink::DecideLoad(DocumentFrame *target, const LoadRequest *request, DocumentFrame *requester,
                                 bool no_questions)
{
    if (!request)
        return 0;
    // Whether file: is allowed is worked out here, from the requester or the parent load, before
    // the scheme is looked at.
    return CheckLinkScheme(this, target, request->flags & LOAD_PASSED_FLAGS, Sink_AtomBytes(request->url),
                           no_questions, trusted_start(requester, request));
}

// Decides the load, brings the frame into line with the decision, then completes the request. `l`
// points at the request's own arguments, so everything read through it comes before
// Request_Complete.
void CBrowserHostSink::OnLoadRequest(EngineRequest *r, RequestAnswer *a)
{
    const RequestLoadArgs *l = Request_LoadArgs(r);
    DocumentFrame *target = l->frame;
    a->answer = DecideLoad(target, &l->request, l->source, false);
    last_load_answer_ = *a;
    if (a->answer && target) {
        CSinkFrame *frame = Frame();
        int tab = frame->TabOfWindow(target->window);
        if (tab >= 0 && target->window->top_frame == target)
            frame->ClearTabAddress(tab);
    }
    // A refused address leaves the page as it was: so does the address box.
    if (!a->answer && target && target->window && target->window->top_frame == target)
        RestorePageAddress(target->window);
    Request_Complete(context_, r, a);
    Frame()->SetPageChanged();
}

void CBrowserHostSink::OnSubLoadDecision(EngineRequest *r, RequestAnswer *a)
{
    a->answer = 1;
    Request_Complete(context_, r, a);
}

// History loads are granted without a question. The page is marked as changed, but the tab's
// remembered address is left alone.
void CBrowserHostSink::OnHistoryLoad(EngineRequest *r, RequestAnswer *a)
{
    a->answer = 1;
    Request_Complete(context_, r, a);
    Frame()->SetPageChanged();
}

// Two answers come out: opened->load says whether the first load may go ahead, a->answer whether
// there is a frame for it. The load is judged with `no_questions` set, so the scheme check raises
// no navigation question; ChooseWindowTarget then picks the place.
void CBrowserHostSink::OnOpenWindow(EngineRequest *r, RequestAnswer *a)
{
    const RequestOpenWindowArgs *o = Request_OpenWindowArgs(r);
    OpenWindowAnswer *opened = RequestAnswer_OpenWindow(a, r);
    DocumentFrame *target = o->frame;
    int32_t open_kind = o->mode;
    *opened = {nullptr, o->has_load ? DecideLoad(target, &o->request, target, true) : 0};
    a->answer = 0;
    // With the preference at 0 or no requesting frame, neither a frame nor a load is granted. The
    // request still has to be completed on this early way out.
    if (Pref(HostPref::fUnwantedPopup) == 0 || !target) {
        opened->load = 0;
        Request_Complete(context_, r, a);
        return;
    }
    bool stop = false;
    int choice = ChooseWindowTarget(open_kind, &stop);
    if (choice == 0) {
        // Kept in a local because Frame_OpenWindowFor gets a pointer into it; an empty text is
        // passed as null.
        QByteArray features = Sink_Text(o->features).toUtf8();
        opened->frame = Frame_OpenWindowFor(target, o->name, features.isEmpty() ? nullptr : features.constData(),
                                            open_kind);
    } else if (choice == 1) {
        // The top frame is taken even when a subframe asked, so the new page replaces the whole
        // window's page.
        opened->frame = target->window ? target->window->top_frame : nullptr;
    } else {
        opened->load = 0;
    }
    // Taken from the frame itself, so a new window that could not be made answers 0 as well.
    a->answer = opened->frame ? 1 : 0;
    StopFrameIfChecked(target, stop);
    Request_Complete(context_, r, a);
    Frame()->SetPageChanged();
}

// Returns 0 for a new window, 1 for the current one, 2 for none. The dialog runs only when the
// popup preference is 2, the confirm preference for this kind of opening is set and this kind's
// ask switch is still 1.
int CBrowserHostSink::ChooseWindowTarget(int32_t open_kind, bool *stop)
{
    *stop = false;
    SinkHostState *s = State();
    bool script = open_kind == 8;
    int32_t *ask_switch = script ? &s->ask_script_window : &s->ask_new_window;
    bool ask = Pref(HostPref::fUnwantedPopup) == 2 &&
               Pref(script ? HostPref::ConfirmAtOpenByScript : HostPref::ConfirmAtOpen) != 0 && *ask_switch == 1;
    int choice;
    if (ask) {
        Hold();
        WindowChoiceAnswer answer = Presenter()->RunWindowChoiceDialog(script);
        Release();
        // Anything but OK counts as 2 whatever the choice field holds: its default is 0, which
        // would open a new window.
        choice = answer.button == BOX_IDOK ? answer.choice : 2;
        *stop = answer.stop;
        if (answer.remember) {
            remembered_choice_ = choice;
            *ask_switch = 0;
        }
    } else {
        choice = remembered_choice_;
        // Without a usable remembered choice the tab count decides: with 4 tabs a new window, with
        // 5 the current one.
        if (choice != 0 && choice != 1)
            choice = Frame()->TabCount() >= 5 ? 1 : 0;
    }
    // The stop box overrides an OK, but for script windows only. It is applied after the
    // remembered choice is stored, so this 2 is not what gets remembered.
    if (*stop && script)
        choice = 2;
    return choice;
}
