// window_fetch.cpp: loads a page into a window and notes its requests (see
// window_fetch.h).
#include "support/window_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "engine/base/atoms.h"
#include "engine/core/background_window.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/session_history.h"
#include "engine/core/wap_registration.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/net/tls_glue.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/ssl_client.h"
#include "engine/viewer/wml_process.h"
#include "engine/viewer/wml_process_frame.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/recording_builder.h"

namespace {

// Takes an integer so that Describe can pass pointer arguments through one cast. A null atom gives
// "-", which keeps the field visible in the line.
std::string AtomString(intptr_t value)
{
    Atom a = (Atom)value;
    return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : std::string("-");
}

// Reads the handle as zero-terminated text and copies it before the lock is released. A null
// handle gives "-".
std::string HandleText(intptr_t value)
{
    HandleString h = (HandleString)value;
    if (!h)
        return "-";
    std::string text((const char *)Heap_Lock(h));
    Heap_Unlock(h);
    return text;
}

// The common names of a certificate's subject, joined by "/"; "?" when
// the entry cannot be read.
std::string SubjectName(CertList *list, int32_t index)
{
    Certificate *cert = nullptr;
    if (CertList_GetCertificate(list, index, &cert) != 0 || !cert)
        return "?";
    std::string name;
    NameCursor cursor = cert->subject;
    // When there is no common name to open, the result stays empty, which sets such a certificate
    // apart from an unreadable one.
    if (CertName_Open(&cursor, DER_ATTRIBUTE_COMMON_NAME)) {
        const uint8_t *value;
        // A negative length ends the walk. The value is taken by pointer and length, and a name of
        // length 0 is still accepted.
        for (int32_t n; (n = CertName_Next(&cursor, &value)) >= 0;)
            name += (name.empty() ? "" : "/") + std::string((const char *)value, (size_t)n);
    }
    // Released after the loop because the cursor and the values it returns come from this
    // certificate.
    CertList_ReleaseCertificate(list, cert);
    return name;
}

std::string Hex(uintptr_t value)
{
    // The longest 64-bit value needs 2 characters for "0x", 16 digits and the terminator, 19 in
    // all, so 24 is enough.
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", (unsigned long)value);
    return text;
}

// The top frame is recognised by its pointer. Other frames that are not null all read "child",
// however deeply they are nested.
std::string FrameName(const BrowserWindow *window, intptr_t frame)
{
    return frame == (intptr_t)window->top_frame ? "top" : frame ? "child" : "none";
}

// "kind N" and the request's main arguments.
std::string Describe(const BrowserWindow *window, const EngineRequest *r)
{
    // The wording is more than a log: WindowFinished and LoadAsked search these lines for exact
    // text, so a change to the prefix, the spacing or the state field must be made there too.
    std::string line = "kind " + std::to_string(r->kind);
    auto add = [&](const char *name, const std::string &value) { line += std::string(" ") + name + "=" + value; };
    auto number = [&](const char *name, intptr_t value) { add(name, std::to_string((long long)value)); };
    auto word = [](const void *p) { return (intptr_t)p; };
    switch (r->kind) {
    case REQUEST_LOAD: {
        const RequestLoadArgs *l = Request_LoadArgs(r);
        add("frame", FrameName(window, word(l->frame)));
        add("url", AtomString(word(l->request.url)));
        break;
    }
    case REQUEST_COOKIE_CONFIRM:
        add("url", AtomString(word(Request_CookieArgs(r)->url)));
        add("cookie", HandleText(word(Request_CookieArgs(r)->text)));
        break;
    case REQUEST_REDIRECT_CONFIRM:
        number("status", Request_RedirectArgs(r)->status);
        add("from", AtomString(word(Request_RedirectArgs(r)->old_url)));
        add("to", AtomString(word(Request_RedirectArgs(r)->new_url)));
        break;
    case REQUEST_AUTHENTICATION:
        number("side", Request_AuthArgs(r)->side);
        number("scheme", Request_AuthArgs(r)->scheme);
        add("realm", HandleText(word(Request_AuthArgs(r)->realm)));
        add("url", AtomString(word(Request_AuthArgs(r)->url)));
        break;
    case REQUEST_SERVER_CERT: {
        CertList *chain = Request_ServerCertArgs(r)->chain;
        add("flags", Hex((uintptr_t)Request_ServerCertArgs(r)->flags));
        number("chain", CertList_Length(chain));
        // Index 0 is taken as the leaf, so the line names the first certificate and gives just the
        // count for the rest of the chain.
        add("leaf", SubjectName(chain, 0));
        break;
    }
    case REQUEST_CLIENT_CERT: {
        const CertListSet *set = Request_ClientCertArgs(r)->offered;
        int32_t count = CertListSet_Length(set);
        number("chains", count);
        // Fields are labelled by position, so two offered chains read "chains=2 chain0=...
        // chain1=...", each with the subject of its first certificate.
        for (int32_t i = 0; i < count; i++)
            add(("chain" + std::to_string(i)).c_str(), SubjectName(CertListSet_Get(i, set), 0));
        break;
    }
    case REQUEST_ERROR:
        number("code", Request_ErrorArgs(r)->code);
        add("url", AtomString(word(Request_ErrorArgs(r)->url)));
        break;
    case REQUEST_FRAME_REPORT:
        add("frame", FrameName(window, word(Request_FrameReportArgs(r)->frame)));
        add("url", AtomString(word(Request_FrameReportArgs(r)->url)));
        number("state", Request_FrameReportArgs(r)->state);
        break;
    case REQUEST_FRAME_STATE:
    case REQUEST_FOCUS_STATE:
        add("frame", FrameName(window, word(Request_FrameStateArgs(r)->frame)));
        number("state", Request_FrameStateArgs(r)->state);
        break;
    case REQUEST_WINDOW_STATE:
        number("state", Request_WindowArgs(r)->value);
        break;
    case REQUEST_PROGRESS: {
        const int32_t *p = Request_ProgressArgs(r)->progress;
        number("completion", p[PROGRESS_COMPLETION]);
        number("received", p[PROGRESS_RECEIVED_BYTES]);
        number("percent", p[PROGRESS_PERCENT]);
        break;
    }
    case REQUEST_XML_ERROR:
        number("line", Request_XmlErrorArgs(r)->line);
        number("column", Request_XmlErrorArgs(r)->column);
        add("message", HandleText(word(Request_XmlErrorArgs(r)->message)));
        break;
    case REQUEST_WML_NOTICE:
        number("sub", r->sub_kind);
        // The two texts are read for sub kinds 2 and 3 alone; other notices show just their sub
        // kind.
        if (r->sub_kind == 2 || r->sub_kind == 3) {
            add("a", HandleText(word(Request_WmlArgs(r)->texts[0])));
            add("b", HandleText(word(Request_WmlArgs(r)->texts[1])));
        }
        break;
    case REQUEST_INPUT_FORMAT_ERROR:
        add("format", HandleText(word(Request_InputFormatArgs(r)->format)));
        add("value", HandleText(word(Request_InputFormatArgs(r)->value)));
        break;
    case REQUEST_LOAD_ERROR:
        number("status", Request_LoadErrorArgs(r)->status);
        number("reason", Request_LoadErrorArgs(r)->reason);
        add("url", AtomString(word(Request_LoadErrorArgs(r)->url)));
        break;
    // Kinds without a case of their own are still recorded, as a bare "kind N".
    default:
        break;
    }
    return line;
}

// The answer of a user who says yes.
void Answer(EngineContext *ctx, EngineRequest *r, const WindowFetchOptions &options)
{
    RequestAnswer answer = {};
    // The default is filled in first, so a kind not handled in the switch is completed with the
    // engine's own default answer.
    Request_DefaultAnswer(&answer, r);
    switch (r->kind) {
    case REQUEST_LOAD:
    case REQUEST_HISTORY_LOAD:
    case REQUEST_COOKIE_CONFIRM:
    case REQUEST_AUTO_POST:
    case REQUEST_REDIRECT_CONFIRM:
    case REQUEST_RESEND_POST:
    case REQUEST_SCRIPT_PERMISSION:
    case REQUEST_SCRIPT_CONFIRM:
    case REQUEST_SCRIPT_HTTP:
        answer.answer = 1;
        break;
    case REQUEST_SERVER_CERT:
        answer.answer = options.refuse_certs ? 0 : 1;
        break;
    case REQUEST_CLIENT_CERT:
        // The index is stored even when it is negative, but the answer is then 0, which declines
        // to choose a certificate.
        RequestAnswer_ClientCert(&answer, r)->index = options.client_cert;
        answer.answer = options.client_cert >= 0 ? 1 : 0;
        break;
    case REQUEST_AUTHENTICATION:
        answer.answer = options.has_user ? 1 : 0;
        // The credentials are borrowed pointers into options, which stays alive through the
        // Request_Complete call below.
        if (options.has_user) {
            RequestAnswer_Credentials(&answer, r)->user = options.user.c_str();
            RequestAnswer_Credentials(&answer, r)->password = options.password.c_str();
        }
        break;
    default:
        break;
    }
    (void)Request_Complete(ctx, r, &answer);
}

bool WindowFinished(const std::vector<std::string> &lines, size_t from)
{
    // The search starts at `from` so that the finish line of an earlier page is not taken for this
    // one. The line must match in full: "kind 26 state=1" does not count.
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i] == "kind 26 state=2")
            return true;
    return false;
}

// Whether a load was asked for (kind 0) after `from`; its index in *at.
bool LoadAsked(const std::vector<std::string> &lines, size_t from, size_t *at)
{
    // With position 0, rfind can match at the start of the line alone, which makes this a prefix
    // test. The space after the 0 closes the number. The first match wins, and *at is left
    // unchanged when there is none.
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i].rfind("kind 0 ", 0) == 0) {
            *at = i;
            return true;
        }
    return false;
}

// Card timers that run after the window's loads: each round waits for the
// deck's timer to be done and for what its task loaded (bounded: a chain
// of timed decks ends here).
enum : int { kCardTimerRounds = 8 };

// Unlike AtomString, a null atom gives an empty string here, so a history line without a URL ends
// after its prefix.
std::string AtomText(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : ""; }

// Answers requests and steps the engine until the queue is empty and
// done() holds, or the time is up.
bool RunUntil(EngineContext *ctx, BrowserWindow *window, WindowFetchResult *result,
              const WindowFetchOptions &options, std::chrono::steady_clock::time_point end,
              const std::function<bool()> &done)
{
    // The deadline is shared by many calls, so each one gets what is left of it. If 3200 of 5000
    // ms are used, this run gets 1800; once the deadline has passed it gets 0 rather than a
    // negative time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Each request is described before it is answered, because Answer completes it. done() is
    // evaluated only when no request is pending, so it judges a state in which the recorded lines
    // are up to date.
    return EngineContext_RunUntil(ctx, [&](EngineRequest *r) {
        result->lines.push_back(Describe(window, r));
        Answer(ctx, r, options);
    }, [&] { return RequestQueue_Count(&ctx->requests, QUEUE_PENDING) == 0 && done(); },
        left.count() > 0 ? (int)left.count() : 0);
}

void ListHistory(BrowserWindow *window, WindowFetchResult *result)
{
    SessionHistory *history = &window->history;
    // Follows the newer links from the oldest entry until an id of 0, so the lines come out in
    // visiting order, with a star on the current entry.
    for (int32_t id = history->oldest; id;) {
        HistoryEntry e;
        History_Read(history, id, &e, sizeof e);
        result->history.push_back(std::string(id == history->current ? "history* " : "history ") +
                                  AtomText(e.url));
        // The next id is taken from the copy that History_Read filled, after the URL has been
        // used.
        id = e.newer;
    }
}

// Hands the visit file's bytes (when there is one) to the engine, as the
// user interface does at start.
void LoadVisits(EngineContext *ctx, const std::string &path)
{
    // A missing file reads as zero bytes, and the table is then loaded from an empty image.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)VisitTable_Load(&ctx->visits, (const uint8_t *)bytes.data(), (int64_t)bytes.size());
}

// Writes the table's image as the user interface does at shut-down: size,
// image, then a temporary file flushed and renamed over the old one.
bool SaveVisits(EngineContext *ctx, const std::string &path)
{
    PkdProducer producer;
    ctx->visits.image_producer(&ctx->visits, &producer);
    // The first pass has no buffer and just yields the size. The producer is set up again before
    // the second pass, which must return that same size or nothing is written. A size of 0 skips
    // the second pass and leads to an empty file.
    int64_t size = VisitTable_Save(&producer, nullptr, 0);
    std::string image((size_t)size, '\0');
    ctx->visits.image_producer(&ctx->visits, &producer);
    if (size > 0 && VisitTable_Save(&producer, (uint8_t *)image.data(), size) != size)
        return false;
    // The temporary file lies beside the target, so the rename stays within one directory and
    // replaces the old file in a single step.
    std::string temp = path + ".new";
    // O_TRUNC clears what an interrupted run may have left under this name, and mode 0600 gives a
    // newly created file to its owner alone.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure. The flush comes before the rename, so the final name is not
    // given to data that has yet to reach the disk.
    bool ok = ::write(fd, image.data(), image.size()) == (ssize_t)image.size() && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is closed even after a failed
    // write. The rename runs only if write, flush and close all succeeded; otherwise the old visit
    // file stays as it was.
    ok = ::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// A file that cannot be opened gives an empty string, the same as an empty file. AddOwnCerts
// treats both as failure.
std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts each own certificate with its key into the context's store, as the
// certificate manager does: false when one cannot be read or stored.
bool AddOwnCerts(EngineContext *ctx, const WindowFetchOptions &options)
{
    for (const auto &own : options.own_certs) {
        std::string der = FileBytes(own.first), key = FileBytes(own.second);
        if (der.empty() || key.empty())
            return false;
        // The list is fetched anew for each pair, because the end of every round frees it and
        // closes the store.
        CertList *list = nullptr;
        if (Engine_ListCertificates(ctx, &list) != 0)
            return false;
        // The first path of a pair is the certificate and also serves as the entry's name; the
        // second is its key. The request borrows all three buffers, so der and key must live until
        // CertStore_Add returns.
        StoreAddRequest request = {CERT_PROVIDER_COPY, CERT_CLASS_OWN, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY,
                                   own.first.c_str(), (const uint8_t *)der.data(), (int32_t)der.size(),
                                   (const uint8_t *)key.data(), (int32_t)key.size()};
        int32_t r = CertStore_Add(list, &request, 0);
        // The list and the store are released before the result is looked at, so the failing path
        // needs no cleanup of its own.
        CertList_Free(list);
        CertStore_Close(&ctx->cert_store);
        if (r < 0)
            return false;
    }
    return true;
}

// What the host does when it enables the security questions: the engine's
// posters as the HTTP library's certificate listeners, the relays as the
// TLS client's question callbacks.
void EnableCertQuestions(EngineContext *ctx)
{
    // Without a network layer or a TLS context there is nowhere to attach the questions, and the
    // function leaves everything as it is.
    if (!ctx->net || !ctx->ssl_context)
        return;
    ctx->net->library.on_server_certificate = HttpServerCertHook{Request_PostServerCertVerdict, ctx};
    ctx->net->library.on_client_certificate = HttpClientCertHook{Request_PostClientCertChoice, ctx};
    NetTls_SetQuestions(ctx->ssl_context, &ctx->net->library);
}

}  // namespace

// Runs one whole session in a context of its own: trust, certificates and WAP support are set up
// first, then the URLs are loaded in turn in one window, the history moves are made, and the
// results are collected before everything is torn down. Failures during setup return a result
// whose started flag was not set here. Later trouble shows in load_result, finished and moves, so
// callers should look at those before trusting the lines.
WindowFetchResult WindowFetch_Run(const std::vector<std::string> &urls, const WindowFetchOptions &options)
{
    WindowFetchResult result;
    EngineContext ctx;
    if (!EngineContext_Init(&ctx))
        return result;
    FetchEngine_PushSettings(&ctx);
    // The nonzero result is the failure here, unlike the Init and Register calls in this function,
    // where 0 is.
    if (!options.trust.empty() && Engine_SetTrustPath(&ctx, options.trust.c_str()) != 0) {
        EngineContext_Term(&ctx);
        return result;
    }
    if (!AddOwnCerts(&ctx, options)) {
        EngineContext_Term(&ctx);
        return result;
    }
    EnableCertQuestions(&ctx);
    if (options.wap) {
        Wml_InstallHooks();
        if (!Engine_RegisterWap(&ctx)) {
            // The hooks record is global and outlives the context, so it is emptied by hand when
            // registration fails.
            EngineWmlHooks = EngineWmlHooksRecord{};
            EngineContext_Term(&ctx);
            return result;
        }
    }
    if (!options.visit_file.empty())
        LoadVisits(&ctx, options.visit_file);
    // Declared outside the window block so that it lives until the function returns, after both
    // the window and the context that refer to it are gone.
    RecordingBuilder recorder;
    BrowserWindow *window = nullptr;
    // Each step needs the one before it. If the display or the recorder fails, window stays null,
    // the loads are skipped, and the visit file and the teardown are still handled below.
    if (BackgroundDisplay_Acquire(&ctx) && RecordingBuilder_Register(&recorder, &ctx))
        window = BrowserWindow_Create(&ctx.window_class, &ctx, nullptr, nullptr, nullptr, nullptr,
                                      BACKGROUND_DISPLAY_INDEX);
    if (window) {
        result.started = true;
        // Set before the first load so that progress requests of that load are recorded as well.
        ctx.flags |= CONTEXT_PROGRESS_NOTICES;
        if (ctx.net)
            ctx.net->flags |= NET_ASK_CREDENTIALS;   // this host answers credential questions
        // One deadline covers all URLs, card timers and history moves together; a slow first page
        // leaves less time for the rest.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
        // Both start as success and are only ever lowered, so one bad page marks the whole run.
        // With no URLs they stay 1 and true.
        result.load_result = 1;
        result.finished = true;
        for (const std::string &url : urls) {
            // Marks where this page's lines begin, so that WindowFinished ignores those of the
            // pages before it.
            size_t from = result.lines.size();
            int loaded = Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr);
            result.load_result &= loaded;
            // Nothing asked for: nothing will finish.
            if (!RunUntil(&ctx, window, &result, options, end,
                          [&] { return !loaded || WindowFinished(result.lines, from); }))
                result.finished = false;
            // A timer's task may load another deck with a timer of its own, so the deck is looked
            // up again in every round. The loop ends when no timer is running, or after
            // kCardTimerRounds rounds.
            for (int round = 0; options.wap && loaded && round < kCardTimerRounds; round++) {
                WmlDeck *deck = Wml_FrameDeck(window->top_frame);
                if (!deck || !deck->timer_running)
                    break;
                // Lines from here on belong to this round, and `load` receives the index of the
                // load the timer's task asked for.
                size_t mark = result.lines.size(), load = 0;
                if (!RunUntil(&ctx, window, &result, options, end, [&] {
                        // The pointers are compared first, so the old deck is not read through
                        // once it has been replaced. A different deck in the frame counts as the
                        // timer being done.
                        WmlDeck *d = Wml_FrameDeck(window->top_frame);
                        if (d == deck && d->timer_running)
                            return false;
                        // A timer whose task loads nothing is finished at once. Otherwise the
                        // finish line must come after the load line, which keeps an earlier finish
                        // from ending the wait.
                        return !LoadAsked(result.lines, mark, &load) || WindowFinished(result.lines, load);
                    }))
                    result.finished = false;
            }
        }
        for (int delta : options.go) {
            // The first refused move ends the list, so moves counts the accepted ones: with three
            // deltas and the second refused, it is 1.
            if (!History_Go(&window->history, delta, 1, nullptr))
                break;
            result.moves++;
            DocumentFrame *top = window->top_frame;
            // A history move is judged by the window's state and not by its lines: no navigation
            // under way, no pending entry, no current load in the top frame and no loads left in
            // the window.
            if (!RunUntil(&ctx, window, &result, options, end, [&] {
                    return !(window->history.state & HISTORY_NAVIGATING) && !window->history.pending_entry &&
                           !top->current_load && window->all_loads == 0;
                }))
                result.finished = false;
        }
        // Listed after the moves, so the star marks where they ended, and before the close,
        // because the history is part of the window.
        ListHistory(window, &result);
        // Later documents overwrite earlier ones, so bytes holds the last one recorded for the top
        // frame. Documents of child frames are passed over.
        for (const auto &doc : recorder.documents)
            if (doc->frame == window->top_frame)
                result.bytes = doc->bytes;
        BrowserWindow_Close(window);
    }
    // Outside the window block on purpose of order: pages have been closed by now, and the file is
    // also saved when no window could be made.
    if (!options.visit_file.empty()) {
        result.visits_saved = SaveVisits(&ctx, options.visit_file);
        BrowserVisit r;
        // The index runs until VisitTable_Get returns 0, so no separate count is needed.
        for (int32_t i = 0; VisitTable_Get(&ctx.visits, i, &r); i++)
            result.visits.push_back(AtomString((intptr_t)r.url));
    }
    // The display may have been acquired even though the recorder or the window failed, so the
    // context is asked rather than the window pointer. The release needs a live context and
    // therefore comes before EngineContext_Term.
    if (ctx.background_displays)
        BackgroundDisplay_Release(&ctx);
    EngineContext_Term(&ctx);
    return result;
}
