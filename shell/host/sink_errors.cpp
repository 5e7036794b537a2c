// sink_errors.cpp: error reports: failed loads, XML and WML errors, the
// engine's error codes, input-format mismatches and the deferred memory
// report. One error box per page load: the host's latch is set by the
// first and cleared when a window starts a new load.
#include <QStringList>

#include "engine/base/status.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/net/socket.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

namespace {

const char *general_text(int32_t code)
{
    switch (code) {
    // The code stays in front of the words, as for codes without any.
    case ENGINE_ERROR_PAGE_ALLOC: return "error 2: a part of the page could not be made (no memory for it)";
    case ENGINE_ERROR_WINDOW_LIMIT: return "error 3: too many windows and frames are open for another one";
    case 4: return "contents total is too big";
    case ENGINE_ERROR_BAD_ADDRESS: return "bad url";
    case CONTENT_UNHANDLED_ERROR: return Status_Text(CONTENT_UNHANDLED_STATUS);
    case 7: return "HTTPS/HTTP inclusion in HTTP/HTTPS document";
    case 8: return "Input history sizeover";
    case 9: return "There's empty input, input required";
    default: return nullptr;
    }
}

const uint32_t kQuietReadBit = 1u << 21;   // a read failure the user need not see
// The TLS client's codes, which a failed secure connection reports.
const int32_t kTlsFirst = NET_TLS_FIRST, kTlsLast = NET_TLS_LAST;
// A fatal alert the server sent, named by its own code.
const int32_t kAlertFirst = NET_TLS_ALERT_FIRST, kAlertLast = NET_TLS_ALERT_LAST;

// The resource format with each "%s" replaced by the next text, in order
// (the texts are not read as formats themselves).
QString fill_format(const QString &format, const QStringList &texts)
{
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); i++) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() && format[i + 1] == QLatin1Char('s')) {
            if (next < texts.size())
                out += texts[next++];
            i++;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

// The latch goes on before the box shows: the box's own event loop may
// deliver the next report, which must find it set.
void CBrowserHostSink::ErrorBox(const QString &prefix, const QString &text, BrowserWindow *stop)
{
    SinkHostState *s = State();
    if (s->error_box_shown)
        return;
    host_->StopWindow(stop);
    // The stopped loads have ended: the indicator does not turn behind the box.
    Frame()->UpdateLoadingIndicator(0);
    s->error_box_shown = 1;
    Frame()->ShowMessageBox(fill_format(Resources_String(45091), {prefix, text}), Resources_String(45092),
                            BOX_ICONEXCLAMATION);
}

int CBrowserHostSink::ReportLoadError(int32_t status, const QString &, uint32_t detail, BrowserWindow *window,
                                      DocumentFrame *frame)
{
    if (!host_)
        return 1;
    // The text is the status table's; a status that is no load failure
    // shows as unknown. A secure connection that failed keeps the TLS
    // client's own reason, which is a connection error.
    const StatusRow *row = Status_Row(status);
    bool tls = row && ((status <= kTlsLast && status >= kTlsFirst) || (status <= kAlertLast && status >= kAlertFirst));
    if (row && !(row->flags & STATUS_LOAD) && !tls)
        row = nullptr;
    QString text = row ? QString::fromLatin1(row->text) : QStringLiteral("unknown");
    bool connection = row && ((row->flags & STATUS_CONNECTION) || tls);
    if (status == NET_TCP_READ)
        text += QStringLiteral(" (code = %1)").arg(detail, 8, 16, QLatin1Char('0'));
    // Only the window whose own page failed stops; a sub-resource's or
    // another tab's failure leaves the other loads running.
    BrowserWindow *stop = window && frame && window->top_frame == frame ? window : nullptr;
    if (status == NET_TCP_READ && (detail & kQuietReadBit)) {
        if (!State()->error_box_shown)
            host_->StopWindow(stop);
        State()->error_box_shown = 1;
        return 1;
    }
    ErrorBox(connection ? Resources_String(45090) : QString(), text, stop);
    return 1;
}

int CBrowserHostSink::ReportError(int32_t code)
{
    if (code == 0) {
        State()->deferred_memory_error = 1;
        return 1;
    }
    if (code == 1)
        return 1;
    const char *text = general_text(code);
    ErrorBox(QString(), text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code), ActiveWindow());
    return 1;
}

int CBrowserHostSink::ReportWmlError(int32_t sub_kind)
{
    const char *text = sub_kind == 2 ? "WML Access Denied"
                       : sub_kind == 3 ? "WML Invalid variable reference"
                       : sub_kind == 4 ? "WML Infinite loop"
                                       : "WML Unknown";
    ErrorBox(QString(), QString::fromLatin1(text), ActiveWindow());
    return 1;
}

// The title goes in the prefix's place, the detail in the text's.
int CBrowserHostSink::ReportXmlError(const QString &message, int32_t line, int32_t column, const QString &url)
{
    QString detail = QStringLiteral("Error = %1\nURL = %2\nLine = %3, Column = %4")
                         .arg(message, url.isEmpty() ? QStringLiteral("<NO URL>") : url)
                         .arg(line)
                         .arg(column);
    ErrorBox(QStringLiteral("XML SAX Error\n"), detail, ActiveWindow());
    return 1;
}

int CBrowserHostSink::ReportInputFormatError(const QString &format, const QString &value)
{
    Hold();
    Frame()->ShowMessageBox(QStringLiteral("Format = %1\nValue = %2").arg(format, value),
                            QStringLiteral("Invalid Input format"), BOX_ICONHAND);
    Release();
    return 1;
}

int CBrowserHostSink::DeferredReport()
{
    SinkHostState *s = State();
    if (!s->deferred_memory_error || s->loading)
        return 0;
    s->deferred_memory_error = 0;
    StopAllTabs();
    if (!s->error_box_shown) {
        s->error_box_shown = 1;
        Frame()->ShowMessageBox(Resources_String(45093), Resources_String(45094), BOX_ICONHAND);
    }
    return 0;
}

void CBrowserHostSink::ReportScriptStopped(BrowserWindow *window, int32_t status)
{
    Frame()->ShowPageStatus(Frame()->TabOfWindow(window), QString::fromLatin1(Status_Text(status)));
}

void CBrowserHostSink::OnLoadError(EngineRequest *r, RequestAnswer *a)
{
    const RequestLoadErrorArgs *e = Request_LoadErrorArgs(r);
    if (ReportLoadError(e->status, Sink_AtomText(e->url), (uint32_t)e->reason, e->window, e->frame))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnXmlError(EngineRequest *r, RequestAnswer *a)
{
    const RequestXmlErrorArgs *x = Request_XmlErrorArgs(r);
    if (ReportXmlError(Sink_Text(x->message), x->line, x->column, Sink_AtomText(x->url)))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnError(EngineRequest *r, RequestAnswer *a)
{
    const RequestErrorArgs *e = Request_ErrorArgs(r);
    if (e->code == ENGINE_ERROR_BAD_ADDRESS)
        RestorePageAddress(e->window);
    if (ReportError(e->code))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnWmlError(EngineRequest *r, RequestAnswer *a)
{
    if (ReportWmlError(r->sub_kind))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnInputFormatError(EngineRequest *r, RequestAnswer *a)
{
    if (ReportInputFormatError(Sink_Text(Request_InputFormatArgs(r)->format),
                               Sink_Text(Request_InputFormatArgs(r)->value)))
        Request_Complete(context_, r, a);
}
