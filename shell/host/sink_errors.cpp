// sink_errors.cpp: error reports: failed loads, XML and WML errors, the
// engine's error codes, input-format mismatches and the deferred memory
// report. One error box per page load: the host's latch is set by the
// first and cleared when a window starts a new load.
#include <QStringList>

#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/net/socket.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

namespace {

struct LoadErrorText {
    int32_t status;
    const char *text;
    bool connection;   // the connection prefix (45090) goes before it
};

// A document of a type no handler shows (an image typed as an address).
const char kTypeNotShown[] = "cannot show this type of file";

const LoadErrorText kLoadErrors[] = {
    {-1, "Generic", false},
    {-6, "No memory", false},
    {-171, "HTTP error", true},
    {NET_NO_SECURE_TRANSPORT, "secure connections are not supported yet", false},
    {-174, "HTTP too many 100 continues", false},
    {-175, "HTTP response header is too big", false},
    {-176, "HTTP request body is too big", false},
    {-177, "HTTP request header is too big", false},
    {-179, "Redirection is canceled", false},
    {-180, "Unknown Redirect format", false},
    {-182, "Unknown Authentication format", false},
    {-183, "No Authentication header", false},
    {-184, "Unknown Authentication type", false},
    {-185, "Content in cache is expired", false},
    {-186, "Content does not exist in cache", false},
    {-187, "HTTP response timeout", false},
    {-188, "HTTP request timeout", false},
    {-189, "SSL write", false},
    {-190, "SSL read", false},
    {-191, "SSL handshake", false},
    {-192, "SSL connect", false},
    {-193, "TCP write", true},
    {-194, "TCP read (code = %1)", true},
    {-195, "TCP connect", true},
    {-196, "TCP open", true},
    {-197, "DNS host is not found", true},
    {-198, "DNS timeout", true},
    {-199, "DNS no server is specified", false},
    {-200, "DNS invalid value is specified", true},
    {-299, "file open error", false},
    {-300, "file open error", false},
    {CONTENT_UNHANDLED_STATUS, kTypeNotShown, false},
    {-597, "too many authentication", false},
    {-598, "too many redirection", false},
    {-599, "no content", false},
    {-600, "content is too big", false},
};

const char *general_text(int32_t code)
{
    switch (code) {
    case 4: return "contents total is too big";
    case ENGINE_ERROR_BAD_ADDRESS: return "bad url";
    case CONTENT_UNHANDLED_ERROR: return kTypeNotShown;
    case 7: return "HTTPS/HTTP inclusion in HTTP/HTTPS document";
    case 8: return "Input history sizeover";
    case 9: return "There's empty input, input required";
    default: return nullptr;
    }
}

const uint32_t kQuietReadBit = 1u << 21;   // a read failure the user need not see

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
    QString text = QStringLiteral("unknown");
    bool connection = false;
    for (const LoadErrorText &e : kLoadErrors)
        if (e.status == status) {
            text = QString::fromLatin1(e.text);
            connection = e.connection;
        }
    if (status >= NET_CERT_REJECTED_FIRST && status <= NET_CERT_REJECTED_LAST) {
        text = QStringLiteral("the server's certificate was refused");
        connection = true;
    }
    if (status == -194)
        text = text.arg(detail, 8, 16, QLatin1Char('0'));
    // Only the window whose own page failed stops; a sub-resource's or
    // another tab's failure leaves the other loads running.
    BrowserWindow *stop = window && frame && window->top_frame == frame ? window : nullptr;
    if (status == -194 && (detail & kQuietReadBit)) {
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

void CBrowserHostSink::OnLoadError(EngineRequest *r, RequestAnswer *a)
{
    if (ReportLoadError((int32_t)r->arg[LOAD_ERROR_ARG_STATUS], Sink_AtomText((Atom)r->arg[LOAD_ERROR_ARG_URL]),
                        (uint32_t)r->arg[LOAD_ERROR_ARG_REASON], (BrowserWindow *)r->arg[LOAD_ERROR_ARG_WINDOW],
                        (DocumentFrame *)r->arg[LOAD_ERROR_ARG_FRAME]))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnXmlError(EngineRequest *r, RequestAnswer *a)
{
    if (ReportXmlError(Sink_Text((HeapHandle)r->arg[XML_ARG_MESSAGE]), (int32_t)r->arg[XML_ARG_LINE],
                       (int32_t)r->arg[XML_ARG_COLUMN], Sink_AtomText((Atom)r->arg[XML_ARG_URL])))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnError(EngineRequest *r, RequestAnswer *a)
{
    if (r->arg[ERROR_ARG_CODE] == ENGINE_ERROR_BAD_ADDRESS)
        RestorePageAddress((BrowserWindow *)r->arg[ERROR_ARG_WINDOW]);
    if (ReportError((int32_t)r->arg[ERROR_ARG_CODE]))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnWmlError(EngineRequest *r, RequestAnswer *a)
{
    if (ReportWmlError(r->sub_kind))
        Request_Complete(context_, r, a);
}

void CBrowserHostSink::OnInputFormatError(EngineRequest *r, RequestAnswer *a)
{
    if (ReportInputFormatError(Sink_Text((HeapHandle)r->arg[FORMAT_ARG_FORMAT]),
                               Sink_Text((HeapHandle)r->arg[FORMAT_ARG_VALUE])))
        Request_Complete(context_, r, a);
}
