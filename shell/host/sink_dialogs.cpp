// sink_dialogs.cpp: confirmations (cookies, automatic posts, redirects,
// posting again, scripts, closing a window, plug-ins) and the script
// dialogs.
#include <QUrl>

#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_string.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

namespace {

// Shared by the cookie and post excerpts. Both apply it to a QString, so it counts UTF-16 units,
// and a character outside the basic plane uses up two of the 100.
const int kExcerptLength = 100;

// The cookie as shown: cut to 100 characters and "....." from 100 on.
QString cookie_excerpt(const QString &cookie)
{
    return cookie.size() >= kExcerptLength ? cookie.left(kExcerptLength) + QStringLiteral(".....") : cookie;
}

// The body's first 100 characters and "....", or nothing when it cannot be
// read or is empty.
QString post_excerpt(HeapHandle body)
{
    // A request without a body still gets its question; the excerpt after "PostData : " is then
    // just empty.
    if (!body)
        return QString();
    HeapHandle data = nullptr;
    int32_t length = 0;
    if (PostBody_Serialize(body, &data, &length) != 0 || !data)
        return QString();
    QString text;
    if (length > 0) {
        // Four bytes a character at most: enough bytes for 100 characters.
        int32_t take = length < 4 * kExcerptLength ? length : 4 * kExcerptLength;
        // A body of 1000 bytes is decoded from its first 400 only, one of 50 bytes from all 50.
        // The dots follow even when nothing was cut, so "a=1" shows as "a=1....". The decoded text
        // is a copy, so it outlives the unlock below.
        text = QString::fromUtf8((const char *)Heap_Lock(data), take).left(kExcerptLength) + QStringLiteral("....");
        Heap_Unlock(data);
    }
    // The serialized block belongs to this function, and it is freed for a length of 0 too, where
    // no text was taken from it.
    Heap_FreeHandleAndBlock(data);
    return text;
}

// Expects `scheme` in lower case and with its colon, since only the URL's side is lowered. The
// colon keeps the two schemes apart: the first five characters of an https address are "https",
// which differs from "http:".
bool scheme_is(const QByteArray &url, const char *scheme)
{
    return url.left((qsizetype)std::strlen(scheme)).toLower() == QByteArray(scheme);
}

// scheme://host[:port] of the frame's document, or an empty text.
QString page_origin(const DocumentFrame *frame)
{
    // The address hangs off the document's load job, so a frame that has no document or whose load
    // has no job yields an empty text.
    if (!frame || !frame->document_load || !frame->document_load->job)
        return QString();
    QUrl url(Sink_AtomText(frame->document_load->job->url));
    QString origin = url.scheme() + QStringLiteral("://") + url.host();
    // QUrl gives -1 when the address names no port, so a default port is left out, while an
    // explicit 8080 appends ":8080". Path, query and user name never reach the text.
    return url.port() >= 0 ? origin + QLatin1Char(':') + QString::number(url.port()) : origin;
}

}  // namespace

// Returns the raw button rather than a yes or no; OnSetCookie turns it into the request's answer.
int CBrowserHostSink::ConfirmSetCookie(const QString &url, const QString &cookie)
{
    QString text = Resources_String(45081) + QStringLiteral("URL : ") + url + QStringLiteral("\nCookie : ") +
                   cookie_excerpt(cookie);
    // Hold and Release must stay paired around the box, with no return between them, or the pump
    // would remain limited to layout passes. The text is composed before the hold.
    Hold();
    int button = Frame()->ShowMessageBox(text, Resources_String(45194), BOX_YESNO);
    Release();
    return button;
}

void CBrowserHostSink::OnSetCookie(EngineRequest *r, RequestAnswer *a)
{
    int button = ConfirmSetCookie(Sink_AtomText(Request_CookieArgs(r)->url), Sink_Text(Request_CookieArgs(r)->text));
    // Anything but an explicit yes, including a box closed in another way, refuses the cookie.
    a->answer = button == BOX_IDYES ? 1 : 0;
    Request_Complete(context_, r, a);
}

// Asked only for a POST with a body that sends again what was sent
// (history navigation, kept records, reload).
void CBrowserHostSink::OnAutomaticPost(EngineRequest *r, RequestAnswer *a)
{
    const HttpJob *job = Request_PostArgs(r)->job;
    HeapHandle body = Request_PostArgs(r)->body;
    // The request's own body wins; the one kept by the underlying job is used only when the
    // request carries none.
    if (!body && job && job->job)
        body = job->job->body;
    // Together the two masks are 0x3C000, and one of those four bits is enough. A GET, a POST
    // without a body or a POST with none of the bits set is answered 1 below without a box.
    bool ask = job && job->method == METHOD_POST && body && (job->request_flags & (0xC000u | 0x30000u));
    if (!ask) {
        a->answer = 1;
    } else {
        QString text = QStringLiteral("Do you want to post automatically ?\nURL : ") +
                       Sink_AtomText(Request_PostArgs(r)->url) + QStringLiteral("\nPostData : ") +
                       post_excerpt(body);
        Hold();
        int button = Frame()->ShowMessageBox(text, QStringLiteral("Automatic post"), BOX_YESNO);
        Release();
        a->answer = button == BOX_IDYES ? 1 : 0;
    }
    Request_Complete(context_, r, a);
}

// Asks only when the scheme changes between http and https and the active tab's security agrees
// with the old scheme. Returns 1 to follow the redirect and 0 to refuse, unlike the cookie and
// post workers, which return the button.
int CBrowserHostSink::ConfirmRedirect(const QByteArray &old_url, const QByteArray &new_url)
{
    CSinkFrame *frame = Frame();
    int tab = frame->ActiveTabIndex();
    // With no active tab there is no security state to compare, so the redirect goes through just
    // as it does with the preference off.
    if (tab < 0 || !Pref(HostPref::ConfirmAtProtocolChange))
        return 1;
    // Stays 0 when no question applies. Going from http to https in a tab not yet secure picks
    // 45353, from https to http in a secure tab 45354; http to http, or http to https in a tab
    // already secure, leaves it 0.
    int text = 0;
    if (scheme_is(new_url, "https:") && scheme_is(old_url, "http:") && !frame->TabSecure(tab))
        text = 45353;
    else if (scheme_is(new_url, "http:") && scheme_is(old_url, "https:") && frame->TabSecure(tab))
        text = 45354;
    if (!text)
        return 1;
    Hold();
    int button = frame->ShowMessageBox(Resources_String(text), Resources_String(45089),
                                       BOX_YESNO | BOX_ICONEXCLAMATION);
    Release();
    return button == BOX_IDYES ? 1 : 0;
}

void CBrowserHostSink::OnRedirect(EngineRequest *r, RequestAnswer *a)
{
    a->answer = ConfirmRedirect(Sink_AtomBytes(Request_RedirectArgs(r)->old_url),
                                Sink_AtomBytes(Request_RedirectArgs(r)->new_url));
    Request_Complete(context_, r, a);
}

int CBrowserHostSink::ConfirmPostResend(const QString &url, HeapHandle body)
{
    QString text = Resources_String(45082) + QStringLiteral("URL : ") + url + QStringLiteral("\nPostData : ") +
                   post_excerpt(body);
    Hold();
    int button = Frame()->ShowMessageBox(text, Resources_String(45199), BOX_YESNO);
    Release();
    return button;
}

// Unlike OnAutomaticPost, this asks on every request and takes the body from the request alone,
// without falling back to the job's.
void CBrowserHostSink::OnPostResend(EngineRequest *r, RequestAnswer *a)
{
    int button = ConfirmPostResend(Sink_AtomText(Request_PostArgs(r)->url), Request_PostArgs(r)->body);
    a->answer = button == BOX_IDYES ? 1 : 0;
    Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnScriptPermission(EngineRequest *r, RequestAnswer *a)
{
    Hold();
    int button = Frame()->ShowMessageBox(QStringLiteral("Do you permit the execution of the script?\n"),
                                         QStringLiteral("Script Confirm"), BOX_YESNO);
    Release();
    a->answer = button == BOX_IDYES ? 1 : 0;
    Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnScriptHttpRequest(EngineRequest *r, RequestAnswer *a)
{
    QString text = QStringLiteral("Do you permit the http request by the script? \nURL : ") +
                   Sink_AtomText(Request_ScriptHttpArgs(r)->url);
    Hold();
    int button = Frame()->ShowMessageBox(text, QStringLiteral("JavaScript HttpRequest"), BOX_YESNO);
    Release();
    a->answer = button == BOX_IDYES ? 1 : 0;
    Request_Complete(context_, r, a);
}

// The dialogs of a script name the page that asks.
static QString asking_page(EngineContext *context, DocumentFrame *frame)
{
    Atom url = frame ? Engine_GetWindowUrl(context, frame) : nullptr;
    if (!url)
        return QString();
    QString text = QString::fromUtf8(Sink_AtomBytes(url));
    // Engine_GetWindowUrl hands over a reference, dropped here once the text has been copied out
    // of the atom.
    Atom_AddRef(url, -1);
    return text;
}

int CBrowserHostSink::ShowScriptAlert(DocumentFrame *frame, const QString &message)
{
    // Set before every script dialog, with an empty text when there is no frame or address, so
    // that a dialog does not name the page of an earlier one.
    Presenter()->SetAskingPage(asking_page(context_, frame));
    Hold();
    DialogAnswer answer = Presenter()->ShowScriptAlertDialog(message);
    Release();
    // The dialog's check box counts whatever button closed it, and it is acted on only after the
    // pump has been released.
    StopFrameIfChecked(frame, answer.checked);
    return answer.button;
}

int CBrowserHostSink::ShowScriptConfirm(DocumentFrame *frame, const QString &message)
{
    Presenter()->SetAskingPage(asking_page(context_, frame));
    Hold();
    DialogAnswer answer = Presenter()->ShowConfirmDialog(message);
    Release();
    StopFrameIfChecked(frame, answer.checked);
    return answer.button;
}

int CBrowserHostSink::ShowScriptPrompt(DocumentFrame *frame, const QString &message, const QString &default_text,
                                       QString *entered)
{
    // The dialog edits this local copy, so the caller's default text stays as it was, and an edit
    // that was not confirmed with OK is dropped.
    QString text = default_text;
    Presenter()->SetAskingPage(asking_page(context_, frame));
    Hold();
    DialogAnswer answer = Presenter()->ShowScriptPromptDialog(message, &text);
    Release();
    StopFrameIfChecked(frame, answer.checked);
    *entered = answer.button == BOX_IDOK ? text : QString();
    return answer.button;
}

// An alert has no result to report: the button is discarded and the answer keeps its preset value.
void CBrowserHostSink::OnScriptAlert(EngineRequest *r, RequestAnswer *a)
{
    const RequestScriptDialogArgs *d = Request_ScriptDialogArgs(r);
    (void)ShowScriptAlert(d->frame, Sink_Text(d->texts[0]));
    Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnScriptConfirm(EngineRequest *r, RequestAnswer *a)
{
    const RequestScriptDialogArgs *d = Request_ScriptDialogArgs(r);
    int button = ShowScriptConfirm(d->frame, Sink_Text(d->texts[0]));
    a->answer = button == BOX_IDOK ? 1 : 0;
    Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnScriptPrompt(EngineRequest *r, RequestAnswer *a)
{
    QString entered;
    const RequestScriptDialogArgs *d = Request_ScriptDialogArgs(r);
    int button = ShowScriptPrompt(d->frame, Sink_Text(d->texts[0]), Sink_Text(d->texts[1]), &entered);
    // The engine copies the text while completing; the buffer goes after.
    ConvBufferList buffers;
    // Stays null unless OK was pressed, so a cancelled prompt reaches the engine as answer 0 with
    // a null text.
    char *utf8 = nullptr;
    if (button == BOX_IDOK)
        utf8 = ConvertToUtf8(&buffers, (const char16_t *)entered.utf16());
    a->answer = utf8 ? 1 : 0;
    RequestAnswer_Prompt(a, r)->text = utf8;
    Request_Complete(context_, r, a);
    FreeConvBuffers(&buffers);
}

// Only a result of 1 lets the window close; OnCloseWindow turns every other value into a refusal.
int CBrowserHostSink::ConfirmCloseWindow(BrowserWindow *, DocumentFrame *frame, int32_t mode)
{
    // The last tab is never closed this way: with one tab or none the result is 2, and no question
    // is shown.
    if (Frame()->TabCount() <= 1)
        return 2;
    // The question needs all three: a close by script, the preference, and the host's
    // ask_script_window still at 1. If one is missing, the window closes unasked.
    if (mode == CLOSE_MODE_SCRIPT && Pref(HostPref::ConfirmAtOpenByScript) && State()->ask_script_window == 1) {
        Presenter()->SetAskingPage(asking_page(context_, frame));
        Hold();
        DialogAnswer answer = Presenter()->ShowConfirmDialog(Resources_String(45195));
        Release();
        StopFrameIfChecked(frame, answer.checked);
        return answer.button;
    }
    return 1;
}

// On yes the engine runs the window's unload events and then says the
// window may close (kind 22), which closes its tab: closing it here would
// free the window the completion still works on.
void CBrowserHostSink::OnCloseWindow(EngineRequest *r, RequestAnswer *a)
{
    const RequestCloseWindowArgs *c = Request_CloseWindowArgs(r);
    int result = ConfirmCloseWindow(c->window, c->frame, c->mode);
    a->answer = result == 1 ? 1 : 0;
    Request_Complete(context_, r, a);
    // `a` is read again after completion, so it has to outlive Request_Complete; the request's
    // arguments in `c` are not touched any more by then.
    if (a->answer)
        Frame()->UpdateLoadingIndicator(0);
}

// A plug-in starts only in a tab the user sees, and only after the user
// said yes once for the page, knowing its origin and the media type.
void CBrowserHostSink::OnPluginStart(EngineRequest *r, RequestAnswer *a)
{
    DocumentFrame *frame = Request_PluginStartArgs(r)->frame;
    CSinkFrame *main = Frame();
    int answer = 0;
    // A frame whose window has no tab is refused without a box, and that refusal is not stored, so
    // the question can still come up later.
    if (frame && frame->window && main->TabOfWindow(frame->window) >= 0) {
        bool known = false;
        // An answer holds for one pair of frame and document load. A stored no counts as much as a
        // yes: further plug-ins on the same page view get it without a new box, even for another
        // media type.
        for (const PluginAnswer &p : plugin_answers_)
            if (p.frame == frame && p.document == frame->document_load) {
                answer = p.answer;
                known = true;
            }
        if (!known) {
            QString text = QStringLiteral("The page %1 wants to start a plug-in for %2. Start it?")
                               .arg(page_origin(frame), Sink_Text(Request_PluginStartArgs(r)->texts[0]));
            Hold();
            answer = main->ShowMessageBox(text, QStringLiteral("Plug-in"), BOX_YESNO | BOX_ICONQUESTION) == BOX_IDYES;
            Release();
            // One page view's answers at a time per frame: a new document asks again.
            std::erase_if(plugin_answers_, [&](const PluginAnswer &p) { return p.frame == frame; });
            plugin_answers_.push_back({frame, frame->document_load, answer});
        }
    }
    a->answer = answer;
    Request_Complete(context_, r, a);
}
