// meta_directives.cpp: the directives a page gives in META elements
// (http-equiv refresh, expiry and caching, cookies; robots) and the HTTP
// refresh header. A refresh is only recorded on the frame's page view
// (URL, delay; the finishing step starts its clock); the page view's step
// loads it when the delay has passed.
#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/page_view.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/header_values.h"
#include "engine/net/http_handler.h"
#include "engine/net/loader.h"
#include "engine/viewer/viewer.h"

namespace {

// Date_Parse's mode for HTTP dates.
constexpr int kHttpDate = 2 | DATE_PARSE_UTC;

// The NUL character is not blank here, as callers work with explicit lengths rather than
// terminated strings.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The page makers' state starts with their run.
DocumentViewer *viewer_of(PageMakerRun *run) { return (DocumentViewer *)(void *)run; }

// Null when the run has no frame, so callers must test the result before recording anything on it.
PageView *page_view_of(PageMakerRun *run) { return run->frame ? &run->frame->page_view : nullptr; }

// Null unless the frame, its document load, the load's job and the job's stream are all reachable.
// A non-null result therefore also proves that run->frame and its document_load exist.
LoadStream *response_of(PageMakerRun *run)
{
    LoadHandle *load = run->frame ? run->frame->document_load : nullptr;
    return load && load->job ? load->job->stream : nullptr;
}

// An engine setting's number (0 without an engine).
int32_t setting(PageMakerRun *run, int32_t field)
{
    EngineContext *ctx = run->frame && run->frame->frame_class ? run->frame->frame_class->context : nullptr;
    return ctx ? ctx->settings[field].number : 0;
}

// A DateTime with both parts zero stands for "no time known" in this code.
bool is_zero(const DateTime &t) { return t.days == 0 && t.ms == 0; }

// The response's "Date:" header as a time: 1, or 0 when absent or unreadable.
int response_date(PageMakerRun *run, const LoadStream *stream, DateTime *out)
{
    // The span is an offset and a length within the stream's header text, so it means something
    // only together with that block while it is locked.
    HeaderSpan span = {};
    LoadHandle *load = run->frame ? run->frame->document_load : nullptr;
    if (!load || !stream || !stream->header_text || !Loader_GetResponseHeader(load, "Date", -1, &span))
        return 0;
    const char *text = (const char *)Heap_Lock(stream->header_text);
    int ok = text ? Date_Parse(text + span.offset, (size_t)span.length, kHttpDate, out) : 0;
    if (text)
        Heap_Unlock(stream->header_text);
    return ok;
}

// t moved by a 64-bit number of seconds (in 32-bit steps).
void add_seconds(DateTime *t, int64_t seconds)
{
    // Date_AddSeconds takes a 32-bit count, so a larger one is applied in pieces. For
    // 5,000,000,000 seconds the loop adds 2,147,483,647 twice and the last call adds the remaining
    // 705,032,706.
    while (seconds > INT32_MAX) {
        Date_AddSeconds(t, INT32_MAX);
        seconds -= INT32_MAX;
    }
    while (seconds < INT32_MIN) {
        Date_AddSeconds(t, INT32_MIN);
        seconds -= INT32_MIN;
    }
    Date_AddSeconds(t, (int32_t)seconds);
}

// Whether the comma-separated list holds the word (trimmed, any case).
bool lists_word(const char *text, int32_t length, const char *word)
{
    int32_t n = Str_Length(word);
    int32_t start = 0;
    // The loop runs one past the last character so that the final item, which has no comma after
    // it, is tested too. In "index, nofollow" (length 15) the comma at 5 closes "index"; i = 15
    // closes the item starting at 6, and trimming moves its start to 7.
    for (int32_t i = 0; i <= length; i++) {
        if (i < length && text[i] != ',')
            continue;
        int32_t a = start, b = i;
        while (a < b && is_blank(text[a]))
            a++;
        while (b > a && is_blank(text[b - 1]))
            b--;
        if (Str_EqualNoCase(text + a, b - a, word, n))
            return true;
        start = i + 1;
    }
    return false;
}

// Records a parsed refresh value: the run's refresh slot, when its record
// has one, or Meta_ScheduleRefresh.
int record_refresh(PageMakerRun *run, const char *text, int32_t length)
{
    // A delay below zero means no refresh, the same convention that page_view->refresh_delay is
    // tested with.
    int32_t delay = -1;
    const char *url = nullptr;
    int32_t url_length = 0;
    if (!Meta_ParseRefresh(text, length, &delay, &url, &url_length))
        return 1;   // not a refresh: ignored
    if (run->handlers && run->handlers->refresh)
        return run->handlers->refresh(viewer_of(run), url, url_length, delay);
    return Meta_ScheduleRefresh(run, url, url_length, delay);
}

}  // namespace

// Stores the target and delay on the page view, replacing an earlier refresh. Returns 0 only when
// resolving the URL gives -6 or when there is no URL to fall back on; having no frame or no
// document counts as success.
int Meta_ScheduleRefresh(PageMakerRun *run, const char *url, int32_t length, int32_t delay)
{
    PageView *view = page_view_of(run);
    PageDocument *pd = run->document;
    if (!view || !pd)
        return 1;   // no frame to refresh
    Atom target = nullptr;
    if (url && length > 0) {
        int r = Attr_ResolveUrl(Viewer_BaseUrl(viewer_of(run)), url, length, run->tree->charset, run->frame,
                                nullptr, &target, nullptr);
        // Only -6 is passed on as a failure. Any other error drops the given URL, and the page's
        // own URL is used below, as it is when no URL was given.
        if (r == -6)
            return 0;
        if (r != 0)
            target = nullptr;
    }
    if (!target) {
        if (!pd->url)
            return 0;
        // The view keeps a counted reference, so the document's URL needs one of its own here.
        target = pd->url;
        Atom_AddRef(target, 1);
    }
    // The old reference is dropped only after the new one is held. The two may be the same atom,
    // for instance when the page already refreshes to itself.
    if (view->refresh_url)
        Atom_AddRef(view->refresh_url, -1);
    view->refresh_url = target;
    view->refresh_delay = delay;
    // A zero delay also marks the view; other delays leave the flag as it was.
    if (delay == 0)
        view->flags |= VIEW_REFRESH_RELOAD;
    return 1;
}

// Applies one directive to the response stream. A null expiry leaves the expiry alone, and the
// three flags are handled independently of it, so a skipped date does not stop no_cache or
// no_store from being set.
void Meta_ApplyCacheDirective(PageMakerRun *run, const char *name, const DateTime *expiry, int from_max_age,
                              int no_cache, int no_store, int must_revalidate)
{
    LoadStream *stream = response_of(run);
    if (!stream)
        return;
    LoadHandle *load = run->frame->document_load;
    HeaderSpan span = {};
    if (setting(run, SET_HEADER_PRECEDENCE) && Loader_GetResponseHeader(load, name, -1, &span))
        return;   // the response's own header of this name holds
    if (expiry) {
        // A max-age always wins over an Expires date and the first max-age
        // stays; the marks live on the document's load.
        bool skip = (load->flags & LOAD_EXPIRY_FROM_MAX_AGE) ||
                    (!from_max_age && (load->flags & LOAD_EXPIRY_FROM_DATE)) ||
                    (run->handlers->kind == VIEWER_KIND_WML && stream->expiry_kind == EXPIRY_REVALIDATE);
        // Thus an Expires date followed by a max-age ends with the max-age, and in the reverse
        // order the date is ignored. Of two Expires dates the first stays.
        if (!skip) {
            stream->expiry = *expiry;
            stream->expiry_kind = EXPIRY_DATE;
            load->flags |= from_max_age ? LOAD_EXPIRY_FROM_MAX_AGE : LOAD_EXPIRY_FROM_DATE;
        }
    }
    if (no_cache)
        stream->flags |= STREAM_NO_CACHE;
    if (no_store)
        stream->flags |= STREAM_NO_STORE;
    // This comes after the expiry step so that it overrides an EXPIRY_DATE just set. For WML it
    // also makes the skip test above refuse later dates.
    if (must_revalidate && run->handlers->kind == VIEWER_KIND_WML)
        stream->expiry_kind = EXPIRY_REVALIDATE;
}

// Fetches both attributes and hands them to Meta_HttpEquivText. An element lacking either one is
// ignored and counts as success.
int Meta_HttpEquiv(PageMakerRun *run, void *element)
{
    // The option turns off every http-equiv directive handled here, including refresh, caching and
    // cookies.
    if (run->frame && ((uint32_t)run->frame->settings[WS_OPTIONS_A] & FRAME_OPT_NO_HTTP_EQUIV_SCRIPTS))
        return 1;
    DocumentViewer *v = viewer_of(run);
    const char *equiv = nullptr, *content = nullptr;
    int32_t equiv_length = 0, content_length = 0;
    if (!Viewer_AttributeText(v, element, HTML_AT_HTTP_EQUIV, &equiv, &equiv_length))
        return 1;
    if (!Viewer_AttributeText(v, element, HTML_AT_CONTENT, &content, &content_length)) {
        // Each text obtained is given back by its length on every path, the latest one first.
        Viewer_DoneWithText(v, equiv_length);
        return 1;
    }
    int ok = Meta_HttpEquivText(run, equiv, equiv_length, content, content_length);
    Viewer_DoneWithText(v, content_length);
    Viewer_DoneWithText(v, equiv_length);
    return ok;
}

int Meta_HttpEquivText(PageMakerRun *run, const char *equiv, int32_t equiv_length, const char *content,
                       int32_t content_length)
{
    // Tested again so that the option also holds for a caller that already has the texts and does
    // not come through Meta_HttpEquiv.
    if (run->frame && ((uint32_t)run->frame->settings[WS_OPTIONS_A] & FRAME_OPT_NO_HTTP_EQUIV_SCRIPTS))
        return 1;
    LoadStream *stream = response_of(run);
    DateTime response_time = stream ? stream->time : DateTime{};
    bool has_time = !is_zero(response_time);
    DateTime date = {};
    bool has_date = response_date(run, stream, &date) != 0;
    int ok = 1;
    if (Str_EqualNoCase(equiv, equiv_length, "refresh", 7)) {
        PageView *view = page_view_of(run);
        // A negative delay means nothing is recorded yet, so a refresh already on the view is not
        // replaced by a later element.
        if (view && view->refresh_delay < 0)
            ok = record_refresh(run, content, content_length);
    } else if (Str_EqualNoCase(equiv, equiv_length, "expires", 7)) {
        DateTime parsed = {};
        if (Date_Parse(content, (size_t)content_length, kHttpDate, &parsed)) {
            DateTime expiry = parsed;
            if (has_time && has_date) {
                // The lifetime is measured on the server's clock and then counted from the
                // response's local time, so a wrong clock on either side does not distort it. With
                // Date 12:00, Expires 12:10 and a response time of 12:03, the expiry becomes
                // 12:13. A date not ahead of Date expires at the response time itself.
                int64_t ahead = Date_DiffSeconds(&parsed, &date);
                expiry = response_time;
                add_seconds(&expiry, ahead > 0 ? ahead : 0);
            }
            Meta_ApplyCacheDirective(run, "Expires", &expiry, 0, 0, 0, 0);
        } else if (has_time) {
            Meta_ApplyCacheDirective(run, "Expires", &response_time, 0, 0, 0, 0);   // already expired
        }
    } else if (Str_EqualNoCase(equiv, equiv_length, "pragma", 6) ||
               Str_EqualNoCase(equiv, equiv_length, "cache-control", 13)) {
        // -1 stands for no max-age. In that case a null expiry is passed below and only the flags
        // take effect, while max-age=0 gives an expiry equal to the base time.
        int32_t max_age = -1;
        int no_cache = 0, no_store = 0, must_revalidate = 0;
        Http_ParseCacheControl(content, content_length, &max_age, &no_cache, &no_store, &must_revalidate);
        DateTime expiry = has_time ? response_time : has_date ? date : DateTime{};
        if (max_age >= 0)
            add_seconds(&expiry, max_age);
        // Only the lengths 6 and 13 can reach this branch, so the length is enough to tell the two
        // names apart.
        Meta_ApplyCacheDirective(run, equiv_length == 6 ? "Pragma" : "Cache-Control",
                                 max_age >= 0 ? &expiry : nullptr, 1, no_cache, no_store, must_revalidate);
    } else if (Str_EqualNoCase(equiv, equiv_length, "set-cookie", 10)) {
        EngineContext *ctx = run->frame && run->frame->frame_class ? run->frame->frame_class->context : nullptr;
        // The cookie is filed under the document's URL, so without one it is ignored. Of the
        // results, only -6 is reported as a failure; any other leaves the page going on as normal.
        if (ctx && ctx->net && run->document && run->document->url &&
            Cookie_Accept(&ctx->net->library.cookies, run->document->url, content, content_length) == -6)
            ok = 0;
    }
    return ok;
}

int Meta_Robots(PageMakerRun *run, void *element)
{
    DocumentViewer *v = viewer_of(run);
    const char *name = nullptr, *content = nullptr;
    int32_t name_length = 0, content_length = 0;
    if (!Viewer_AttributeText(v, element, HTML_AT_NAME, &name, &name_length))
        return 1;
    // The content is fetched while the name is still held, so it is given back first. Without
    // content there is nothing to apply, but the name must still be given back.
    if (Viewer_AttributeText(v, element, HTML_AT_CONTENT, &content, &content_length)) {
        (void)Meta_NameText(run, name, name_length, content, content_length);
        Viewer_DoneWithText(v, content_length);
    }
    Viewer_DoneWithText(v, name_length);
    return 1;
}

// Acts only on the name "robots", and there only on "nofollow" or "none"; other words in the list
// have no effect. The flag is only ever set here, so a later element cannot undo it.
int Meta_NameText(PageMakerRun *run, const char *name, int32_t name_length, const char *content,
                  int32_t content_length)
{
    PageView *view = page_view_of(run);
    if (view && Str_EqualNoCase(name, name_length, "robots", 6) &&
        (lists_word(content, content_length, "nofollow") || lists_word(content, content_length, "none")))
        view->flags |= VIEW_NO_FOLLOW;
    return 1;
}

// Applies the response's own refresh header through the same parser and the same handler choice as
// the META element. A missing or unparsable header leaves the view unchanged and returns 1.
int Meta_ApplyRefreshHeader(PageMakerRun *run)
{
    PageView *view = page_view_of(run);
    LoadStream *stream = response_of(run);
    if (!view || !stream || !stream->header_text)
        return 1;
    // With the setting on, the header may replace a refresh that is already recorded; with it off,
    // the header counts only if there is none.
    if (view->refresh_delay >= 0 && !setting(run, SET_REFRESH_HEADER_REPLACES))
        return 1;   // a recorded refresh stays
    HeaderSpan span = {};
    if (!Loader_GetResponseHeader(run->frame->document_load, "refresh:", -1, &span))
        return 1;
    const char *text = (const char *)Heap_Lock(stream->header_text);
    if (!text)
        return 1;
    int32_t delay = -1;
    const char *url = nullptr;
    int32_t url_length = 0;
    int ok = 1;
    if (Meta_ParseRefresh(text + span.offset, span.length, &delay, &url, &url_length))
        ok = run->handlers && run->handlers->refresh
                 ? run->handlers->refresh(viewer_of(run), url, url_length, delay)
                 : Meta_ScheduleRefresh(run, url, url_length, delay);
    // Unlocked only after the refresh has been recorded, because url can point into the locked
    // header text.
    Heap_Unlock(stream->header_text);
    return ok;
}

int Viewer_ApplyMeta(DocumentViewer *viewer, void *node)
{
    // Meta_Robots returns 1 on every path, so Meta_HttpEquiv always runs and its result decides: 0
    // reports a failure from there.
    return Meta_Robots(&viewer->run, node) && Meta_HttpEquiv(&viewer->run, node);
}
