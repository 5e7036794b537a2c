// http_response.cpp: the http handler's reading of a response's status and headers.
//
// HttpHandler_HandleResponse runs once per job (HJ_HANDLED), when the
// stream has parsed the header block: it settles a validation from the
// cache (304 drains and serves the cached copy, 206 joins the cached
// part), copies the header text, certificates and freshness into the
// LoadStream, notes byte ranges, and hands challenges (401, 407 through a
// proxy) and redirects (301, 302, 303, 307, 308) to their handlers. Those may
// end the job, set it up for a restart (HJ_REDIRECT, HJ_RETRY, with the
// body drained under HJ_DISCARD) or make it wait for the user
// (HJ_WAIT_REDIRECT, HJ_WAIT_CREDENTIALS) with the connection's idle clock
// paused; the continuations at the end resume it.
//
// Divisions: helpers; the response; challenges; redirects; continuations.
#include "engine/net/http_response.h"

#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/net/header_values.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_stream.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"
#include "engine/tls/pki/cert_list.h"

// ---------------------------------------------------------------- helpers

static HttpStream *lock_stream(HeapHandle stream) { return (HttpStream *)Heap_Lock(stream); }

static int16_t response_status(HeapHandle stream)
{
    int16_t status = lock_stream(stream)->status;
    Heap_Unlock(stream);
    return status;
}

static void free_text(HandleString *text)
{
    if (*text)
        Heap_FreeHandleAndBlock(*text);
    *text = nullptr;
}

// Pauses the idle clock of the job's connection while the user answers.
static void pause_idle_clock(HttpJob *hj)
{
    HttpStream *s = lock_stream(hj->stream);
    ConnPool *pool = &s->library->pool;
    if (s->slot >= 0 && (pool->flags & POOL_READY) && !pool->slots[s->slot].paused) {
        pool->slots[s->slot].paused = 1;
        pool->slots[s->slot].pause_time = GetTickCount();
    }
    Heap_Unlock(hj->stream);
}

static void resume_idle_clock(HttpJob *hj)
{
    if (hj->stream)
        HttpStream_ResumeTimer(hj->stream);
}

// A header's value in the LoadStream's copy of the header text, which the
// caller holds locked (text): 1 with the value's place, from `from` on.
static int find_header(HttpJob *hj, int32_t index, int32_t from, int32_t *offset, int32_t *length)
{
    return HttpStream_GetResponseHeader(hj->stream, index, from, offset, length);
}

static void trim(const char **text, int32_t *length)
{
    Str_Trim(text, length);
}

// Copies the response's header text, certificates and time into the
// LoadStream. 1, or 0 out of memory or refused by the certificate check.
static int keep_response_facts(HttpJob *hj)
{
    LoadJob *job = hj->job;
    LoadStream *ls = job->stream;
    HttpStream *s = lock_stream(hj->stream);
    HandleString copy = nullptr;
    if (s->response_text) {
        const char *text = (const char *)Heap_Lock(s->response_text);
        copy = HStr_Create(text, s->response_text_length);
        Heap_Unlock(s->response_text);
    }
    int had_text = s->response_text != nullptr;
    Heap_Unlock(hj->stream);
    if (had_text && !copy)
        return 0;
    free_text(&ls->header_text);
    ls->header_text = copy;
    // The server's chain of a secure connection goes with the response (and
    // into its cache entry); none over plain http or a proxy's tunnel reply.
    CertList_Free(ls->certificates);
    ls->certificates = HttpStream_GetServerCertificates(hj->stream);
    ls->tls_version = ls->certificates ? HttpStream_GetTlsVersion(hj->stream) : 0;
    Date_Now(&ls->time);
    NetCertificateHook *check = &hj->net->certificate_check;
    if (check->function) {
        int verdict = check->function(check->context, hj, hj->stream, ls);
        if (verdict < 0) {
            HttpJob_FailLoad(hj, verdict);
            return 0;
        }
    }
    return 1;
}

// Freshness of the response headers into the LoadStream. 1, or 0 out of memory.
static int evaluate_freshness(HttpJob *hj, CacheControlInfo *info)
{
    LoadStream *ls = hj->job->stream;
    *info = CacheControlInfo{};
    info->expected = -1;
    info->size_hint = -1;
    if (!ls->header_text)
        return 1;
    int32_t length = Http_HeaderTextLength(ls->header_text);
    const char *text = (const char *)Heap_Lock(ls->header_text);
    int status = Loader_EvaluateFreshness(info, text, length, &ls->time,
                                          hj->net->default_freshness, hj->job->loader->flags);
    Heap_Unlock(ls->header_text);
    return status == 0;
}

void HttpResponse_TakeValidatedFreshness(HttpJob *hj)
{
    LoadStream *ls = hj->job->stream;
    CacheControlInfo info{};
    info.expected = -1;
    info.size_hint = -1;
    // The 304's own headers, taken as arriving now.
    DateTime now;
    if (!Date_Now(&now))
        return;
    HttpStream *s = lock_stream(hj->stream);
    int status = -1;
    if (s->response_text) {
        const char *text = (const char *)Heap_Lock(s->response_text);
        status = Loader_EvaluateFreshness(&info, text, s->response_text_length, &now,
                                          hj->net->default_freshness, hj->job->loader->flags);
        Heap_Unlock(s->response_text);
    }
    Heap_Unlock(hj->stream);
    if (status == 0 && info.expiry_kind == EXPIRY_DATE) {
        ls->expiry = info.expiry;
        ls->expiry_kind = EXPIRY_DATE;
        ls->flags &= ~CACHE_FLAG_EXPIRED;
    } else if (status == 0 && info.expiry_kind == EXPIRY_REVALIDATE) {
        ls->expiry_kind = EXPIRY_REVALIDATE;
    }
    CacheControl_Clear(&info);
}

// "Accept-Ranges: bytes".
static int accepts_ranges(HttpJob *hj, const char *text)
{
    int32_t offset = 0, length = 0;
    if (!find_header(hj, HEADER_ACCEPT_RANGES, 0, &offset, &length))
        return 0;
    const char *value = text + offset;
    trim(&value, &length);
    return Str_EqualNoCase(value, length, "bytes", 5);
}

// ---------------------------------------------------------------- the response

// Statuses that succeed with an empty body: 201 and 202 without one, 204,
// 205 (whose body is never delivered) and every answer to HEAD.
static int empty_body_allowed(const HttpJob *hj, int32_t status)
{
    return status == 201 || status == 202 || status == 204 || status == 205 ||
           hj->method == METHOD_HEAD;
}

// Where a 206's part begins ("Content-Range: bytes N-M/T"), -1 unknown.
static int32_t range_start(HttpJob *hj)
{
    int32_t offset = 0, length = 0;
    if (!find_header(hj, HEADER_CONTENT_RANGE, 0, &offset, &length))
        return -1;
    HttpStream *s = lock_stream(hj->stream);
    const char *text = (const char *)Heap_Lock(s->response_text);
    int32_t first = -1, last = -1, total = -1;
    int valid = Http_ParseContentRange(text + offset, length, &first, &last, &total);
    Heap_Unlock(s->response_text);
    Heap_Unlock(hj->stream);
    return valid ? first : -1;
}

// The answer to a validation from the cache. 1 go on to the other
// statuses' handling, 0 settled, -1 the job must end at once. A 206 joins
// the cached part only when its range begins where the part ends.
static int settle_validation(HttpJob *hj, int32_t status)
{
    if (!(hj->flags & HJ_VALIDATING))
        return 1;
    if (status == 304) {
        hj->flags |= HJ_DISCARD;
        hj->job->cache_answer = (intptr_t)hj->entry_kind;
        return 0;
    }
    if (status == 206) {
        hj->flags &= ~HJ_VALIDATING;
        if (hj->net->cache_ops.store(hj, 0, 1) != 0 || range_start(hj) != hj->job->stream->received) {
            HttpJob_FailLoad(hj, HTTP_LOAD_NOT_CACHED);
            return -1;
        }
        hj->joined = hj->job->stream->received;
        hj->flags |= HJ_RANGES;
        return 0;
    }
    return 1;
}

// Any other answer releases the validation; the stale entry goes unless
// the answer is a challenge.
static void drop_validation(HttpJob *hj, int32_t status)
{
    int was_validating = (hj->flags & HJ_VALIDATING) != 0;
    int32_t released = HttpJob_ReleaseValidation(hj);
    if (!was_validating)
        return;
    if (status == 401 || status == 407)
        hj->flags |= HJ_NO_STORE_AUTH;
    else if (released == 1 && !(hj->request_flags & REQUEST_DO_NOT_STORE))
        hj->net->cache_ops.remove(hj);
}

// Steps 4 to 8 of the handling; 1 go on, 0 the job ends.
static int interpret(HttpJob *hj, int32_t status)
{
    LoadJob *job = hj->job;
    job->stream->flags |= STREAM_BODY_INCOMPLETE;
    HttpStream *s = lock_stream(hj->stream);
    if (s->flags & HS_CONTENT_CODED)
        hj->flags |= HJ_CODED;
    Heap_Unlock(hj->stream);
    if (!keep_response_facts(hj))
        return 0;
    CacheControlInfo info;
    if (!evaluate_freshness(hj, &info))
        return 0;
    Loader_ApplyCacheControl(job, &info);
    CacheControl_Clear(&info);
    if (job->stream->header_text) {
        const char *text = (const char *)Heap_Lock(job->stream->header_text);
        if (accepts_ranges(hj, text))
            hj->flags |= HJ_RANGES;
        else
            hj->flags &= ~HJ_RANGES;
        Heap_Unlock(job->stream->header_text);
    }
    if (!HttpHandler_HandleChallenge(hj) || !HttpHandler_HandleRedirect(hj))
        return 0;
    if (status == 205)
        hj->flags |= HJ_DISCARD;
    return 1;
}

int HttpHandler_HandleResponse(HttpJob *hj, int result)
{
    if (hj->flags & HJ_HANDLED)
        return result;
    HttpStream *s = lock_stream(hj->stream);
    int has_headers = (s->flags & HS_RESPONSE_HEADERS_DONE) != 0;
    Heap_Unlock(hj->stream);
    if (!has_headers)
        return result;
    LoadJob *job = hj->job;
    int32_t status = response_status(hj->stream);
    hj->status = (int16_t)status;
    job->status = status;
    if (empty_body_allowed(hj, status))
        job->job_state |= JOB_STATE_NO_STATUS_CHECK;
    int go_on = settle_validation(hj, status);
    if (go_on < 0)
        return HJ_FAILED;
    // A 304 or 206 to a validation keeps the cached headers and facts.
    if (go_on > 0) {
        drop_validation(hj, status);
        if (!interpret(hj, status))
            result = HJ_FAILED;
    }
    hj->flags |= HJ_HANDLED;
    NetResponseObserver *observer = &hj->net->response_observer;
    if (observer->function)
        result = observer->function(observer->context, hj, result);
    return result;
}

// ---------------------------------------------------------------- challenges

// The challenge of a 401 or 407 the job can answer: its scheme (0 Basic, 1
// Digest) and parameter text as places in text. -183 no challenge header,
// -184 none of a known scheme, else 0.
static int pick_challenge(HttpJob *hj, const char *text, int32_t index, int32_t *scheme,
                          const char **params, int32_t *params_length)
{
    int32_t from = 0, offset = 0, length = 0;
    int any = 0;
    while (find_header(hj, index, from, &offset, &length)) {
        any = 1;
        from = offset + length;
        const char *value = text + offset;
        int32_t value_length = length;
        trim(&value, &value_length);
        int32_t word = 0;
        if (Str_StartsWithNoCase(value, value_length, "Basic", 5)) {
            *scheme = AUTH_SCHEME_BASIC;
            word = 5;
        } else if (Str_StartsWithNoCase(value, value_length, "Digest", 6)) {
            *scheme = AUTH_SCHEME_DIGEST;
            word = 6;
        } else {
            continue;
        }
        *params = value + word;
        *params_length = value_length - word;
        trim(params, params_length);
        // A Digest challenge without a nonce cannot be answered.
        AuthRange nonce;
        if (*scheme == AUTH_SCHEME_DIGEST && !Auth_GetParam(*params, *params_length, "nonce=", &nonce))
            continue;
        return 0;
    }
    return any ? HTTP_LOAD_UNKNOWN_AUTH : HTTP_LOAD_NO_CHALLENGE;
}

// Fills the job's unanswered answer of a side with the challenge. 1, or 0
// out of memory.
static int fill_answer(AuthAnswer *answer, int32_t scheme, const char *params, int32_t params_length,
                       const char *realm, int32_t realm_length, Atom proxy_host)
{
    HandleString challenge = HStr_Create(params, params_length);
    HandleString realm_text = HStr_Create(realm, realm_length);
    if (!challenge || !realm_text) {
        free_text(&challenge);
        free_text(&realm_text);
        return 0;
    }
    free_text(&answer->texts[0]);
    free_text(&answer->texts[1]);
    answer->texts[0] = challenge;
    answer->texts[1] = realm_text;
    if (answer->atom)
        Atom_AddRef(answer->atom, -1);
    answer->atom = proxy_host;
    if (proxy_host)
        Atom_AddRef(proxy_host, 1);
    answer->scheme = scheme;
    answer->flags |= AUTH_ANSWERED;
    return 1;
}

// A stale Digest nonce is answered once more with the stored credentials,
// without asking. 1 when the retry is set up.
static int retry_stale(HttpJob *hj, int32_t side, const char *params, int32_t params_length,
                       const char *realm, int32_t realm_length, Atom proxy_host, int32_t port)
{
    LoadJob *job = hj->job;
    if (job->job_state & JOB_STATE_STALE_RETRIED)
        return 0;
    HttpLibrary *library = &hj->net->library;
    HandleString realm_text = HStr_Create(realm, realm_length);
    HandleString user = nullptr, password = nullptr;
    uint32_t keep_user = 0, keep_password = 0;
    int found = realm_text && Http_FindCredentials(library, hj->url, side, proxy_host, port,
                                                   realm_text, &user, &password, &keep_user,
                                                   &keep_password);
    int made = 0;
    if (found) {
        const char *u = (const char *)Heap_Lock(user);
        const char *p = (const char *)Heap_Lock(password);
        made = hj->net->auth.create_answer(hj, 1, side, params, params_length, realm, realm_length,
                                           u, Str_Length(u), p, Str_Length(p), proxy_host, port,
                                           keep_user != 0, keep_password != 0);
        Heap_Unlock(user);
        Heap_Unlock(password);
    }
    free_text(&user);
    free_text(&password);
    free_text(&realm_text);
    if (!made)
        return 0;
    hj->flags |= HJ_DISCARD | HJ_RETRY;
    job->job_state |= JOB_STATE_STALE_RETRIED;
    return 1;
}

// Steps 3 to 7 of a challenge whose scheme, parameters and realm are known.
static int answer_challenge(HttpJob *hj, int32_t side, int32_t scheme, const char *params,
                            int32_t params_length, const char *realm, int32_t realm_length,
                            int stale)
{
    NetContext *net = hj->net;
    LoadJob *job = hj->job;
    Atom proxy_host = nullptr;
    int32_t port = -1;
    if (side == 1) {
        proxy_host = net->library.proxy_host;
        int https = Str_StartsWithNoCase(Atom_Text(hj->url), Atom_Length(hj->url), "https:", 6);
        port = https ? net->library.proxy_port_https : net->library.proxy_port_http;
    }
    AuthAnswer *answer = side == 0 ? job->server_answer : job->proxy_answer;
    if (answer && !(answer->flags & AUTH_ANSWERED)) {
        if (!fill_answer(answer, scheme, params, params_length, realm, realm_length, proxy_host)) {
            HttpJob_FailLoad(hj, ST_NO_MEMORY);
            return 0;
        }
        hj->flags |= HJ_DISCARD | HJ_RETRY;
        return 1;
    }
    if (stale && retry_stale(hj, side, params, params_length, realm, realm_length, proxy_host, port))
        return 1;
    // A user interface that always answers must not loop for ever: the
    // answers of a side per job are bounded whatever the setting says.
    int32_t limit = job->loader->max_auth_retries[side];
    if (limit < 1 || limit > AUTH_ANSWER_LIMIT)
        limit = AUTH_ANSWER_LIMIT;
    job->auth_count[side]++;
    if (job->auth_count[side] > limit) {
        HttpJob_FailLoad(hj, HTTP_LOAD_AUTH_LIMIT);
        return 0;
    }
    NetCredentialPromptHook *prompt = &net->credential_prompt;
    if (!(net->flags & NET_ASK_CREDENTIALS) || !prompt->function)
        return 0;
    int asked = prompt->function(prompt->context, hj, side, scheme, params, params_length, realm,
                                 realm_length, hj->url, proxy_host, port);
    if (asked == HTTP_LOAD_CHALLENGE_READ_ON)
        return 1;
    if (asked != 0) {
        HttpJob_FailLoad(hj, asked);
        return 0;
    }
    hj->flags |= HJ_DISCARD | HJ_RETRY | HJ_WAIT_CREDENTIALS;
    pause_idle_clock(hj);
    return 1;
}

int HttpHandler_HandleChallenge(HttpJob *hj)
{
    int32_t status = hj->status;
    HttpStream *s = lock_stream(hj->stream);
    int via_proxy = (s->flags & HS_VIA_PROXY) != 0;
    Heap_Unlock(hj->stream);
    if (status != 401 && !(status == 407 && via_proxy))
        return 1;
    LoadJob *job = hj->job;
    if (!job->stream->header_text) {
        HttpJob_FailLoad(hj, HTTP_LOAD_NO_CHALLENGE);
        return 1;
    }
    int32_t side = status == 401 ? 0 : 1;
    // A copy of the header text: the answer and the hooks may allocate.
    HandleString copy = HStr_Duplicate(job->stream->header_text);
    if (!copy) {
        HttpJob_FailLoad(hj, ST_NO_MEMORY);
        return 0;
    }
    const char *text = (const char *)Heap_Lock(copy);
    int32_t scheme = 0, params_length = 0;
    const char *params = nullptr;
    AuthRange realm;
    int picked = pick_challenge(hj, text, side == 0 ? HEADER_WWW_AUTHENTICATE : HEADER_PROXY_AUTHENTICATE,
                                &scheme, &params, &params_length);
    int result = 1;
    if (picked != HTTP_LOAD_NO_CHALLENGE)
        job->stream->flags |= STREAM_NOT_REUSABLE;
    if (picked != 0) {
        HttpJob_FailLoad(hj, picked);
    } else if (!Auth_GetParam(params, params_length, "realm=", &realm)) {
        HttpJob_FailLoad(hj, HTTP_LOAD_BAD_CHALLENGE);
    } else {
        AuthRange stale;
        int is_stale = scheme == AUTH_SCHEME_DIGEST && Auth_GetParam(params, params_length, "stale=", &stale) &&
                       Str_EqualNoCase(stale.text, stale.length, "true", 4);
        result = answer_challenge(hj, side, scheme, params, params_length, realm.text, realm.length,
                                  is_stale);
    }
    Heap_Unlock(copy);
    Heap_FreeHandleAndBlock(copy);
    return result;
}

// ---------------------------------------------------------------- redirects

// 308 is followed as 307 (RFC 9110 15.4.9): the method and body stay.
static int keeps_method(int32_t status) { return status == 307 || status == 308; }

static int is_redirect(int32_t status)
{
    return status == 301 || status == 302 || status == 303 || keeps_method(status);
}

// 1 when the URL's scheme is http: or https:.
static int is_http_url(const NetContext *net, Atom url)
{
    const char *text = Atom_Text(url);
    const char *colon = (const char *)Mem_FindByte(text, ':', Atom_Length(url));
    if (!colon)
        return 0;
    int32_t id = Url_SchemeId(net->schemes, text, (int32_t)(colon - text) + 1);
    return id == SCHEME_HTTP || id == SCHEME_HTTPS;
}

static void release_body(LoadJob *job)
{
    if (job->body)
        PostBody_Release(job->body);
    job->body = nullptr;
}

// Follows the redirect to url (taken over) without asking.
static void follow(HttpJob *hj, int32_t method, Atom url)
{
    LoadJob *job = hj->job;
    hj->method = method;
    job->method = method;
    if (method != METHOD_POST)
        release_body(job);
    if (job->redirect_target)
        Atom_AddRef(job->redirect_target, -1);
    job->redirect_target = url;
    hj->flags |= HJ_DISCARD | HJ_REDIRECT;
}

// The redirect target of the "Location:" value. 0 with *url, or a load error.
static int resolve_location(HttpJob *hj, Atom *url)
{
    LoadStream *ls = hj->job->stream;
    int32_t offset = 0, length = 0;
    if (!ls->header_text || !find_header(hj, HEADER_LOCATION, 0, &offset, &length))
        return HTTP_LOAD_BAD_REDIRECT;
    HandleString copy = HStr_Duplicate(ls->header_text);
    if (!copy)
        return ST_NO_MEMORY;
    const char *value = (const char *)Heap_Lock(copy) + offset;
    trim(&value, &length);
    int status = HTTP_LOAD_BAD_REDIRECT;
    if (length > 0) {
        status = Url_ResolveText(hj->url, value, length, CHARSET_NONE, CHARSET_NONE,
                                 hj->net->schemes, url, nullptr);
        if (status != 0)
            status = status == ST_NO_MEMORY ? (int)ST_NO_MEMORY : (int)HTTP_LOAD_BAD_REDIRECT;
    }
    Heap_Unlock(copy);
    Heap_FreeHandleAndBlock(copy);
    return status;
}

// Server credentials stay only with a redirect to the same scheme, host and port.
static void drop_foreign_credentials(HttpJob *hj, Atom target)
{
    LoadJob *job = hj->job;
    if (!job->server_answer)
        return;
    if (Url_Compare(hj->net->schemes, hj->url, Atom_Text(target), Atom_Length(target),
                    URL_CMP_SCHEME | URL_CMP_HOST | URL_CMP_PORT))
        return;
    AuthAnswer_Free(job->server_answer);
    job->server_answer = nullptr;
}

int HttpHandler_HandleRedirect(HttpJob *hj)
{
    int32_t status = hj->status;
    if (!is_redirect(status))
        return 1;
    NetContext *net = hj->net;
    LoadJob *job = hj->job;
    if (!(net->flags & NET_KEEP_AUTH)) {
        AuthAnswer_Free(job->server_answer);
        AuthAnswer_Free(job->proxy_answer);
        job->server_answer = job->proxy_answer = nullptr;
    }
    int32_t offset = 0, length = 0;
    if (!job->stream->header_text || !find_header(hj, HEADER_LOCATION, 0, &offset, &length) ||
        length < 1) {
        HttpJob_FailLoad(hj, HTTP_LOAD_BAD_REDIRECT);
        return 0;
    }
    job->redirect_count++;
    int32_t limit = job->loader->max_redirects;
    if (limit >= 0 && job->redirect_count > limit) {
        HttpJob_FailLoad(hj, HTTP_LOAD_REDIRECT_LIMIT);
        return 0;
    }
    Atom target = nullptr;
    int resolved = resolve_location(hj, &target);
    if (resolved != 0) {
        HttpJob_FailLoad(hj, resolved);
        return 0;
    }
    if (!is_http_url(net, target)) {
        Atom_AddRef(target, -1);
        HttpJob_FailLoad(hj, HTTP_LOAD_REDIRECT_SCHEME);
        return 0;
    }
    drop_foreign_credentials(hj, target);
    NetRedirectHook *hook = &net->redirect;
    if ((net->flags & NET_ASK_REDIRECT) && hook->function) {
        uint32_t request_class = (hj->request_flags & REQUEST_CLASS_MASK) >> REQUEST_CLASS_SHIFT;
        int asked = hook->function(hook->context, hj, status, request_class, hj->method, hj->url,
                                   target);
        Atom_AddRef(target, -1);
        if (asked == HTTP_LOAD_REDIRECT_READ_ON)
            return 1;
        if (asked != 0) {
            HttpJob_FailLoad(hj, asked);
            return 0;
        }
        hj->flags |= HJ_WAIT_REDIRECT;
        pause_idle_clock(hj);
        return 1;
    }
    follow(hj, keeps_method(status) ? hj->method : METHOD_GET, target);
    return 1;
}

// ---------------------------------------------------------------- continuations

void HttpJob_ContinueAfterPrompt(HttpJob *hj, int32_t method, Atom url)
{
    hj->flags &= ~HJ_WAIT_REDIRECT;
    if (url && is_http_url(hj->net, url)) {
        Atom_AddRef(url, 1);
        follow(hj, method, url);
    } else {
        HttpJob_FailLoad(hj, url ? (int32_t)HTTP_LOAD_REDIRECT_SCHEME : (int32_t)ST_NO_MEMORY);
        hj->state = HJ_FAILED;
    }
    resume_idle_clock(hj);
}

void HttpJob_RefuseRedirect(HttpJob *hj)
{
    HttpJob_FailLoad(hj, HTTP_LOAD_REDIRECT_REFUSED);
    hj->flags &= ~HJ_WAIT_REDIRECT;
    hj->state = HJ_FAILED;
    resume_idle_clock(hj);
}

void HttpJob_AnswerAuth(HttpJob *hj, int32_t scheme, int32_t side, const char *params,
                        int32_t params_length, const char *realm, int32_t realm_length,
                        const char *user, int32_t user_length, const char *password,
                        int32_t password_length, Atom proxy_host, int32_t proxy_port,
                        int keep_user, int keep_password)
{
    int made = hj->net->auth.create_answer(hj, scheme, side, params, params_length, realm,
                                           realm_length, user, user_length, password,
                                           password_length, proxy_host, proxy_port, keep_user,
                                           keep_password);
    if (!made) {
        HttpJob_RefuseAuth(hj);
        return;
    }
    hj->flags &= ~HJ_WAIT_CREDENTIALS;
    resume_idle_clock(hj);
}

void HttpJob_RefuseAuth(HttpJob *hj)
{
    hj->flags &= ~(HJ_DISCARD | HJ_RETRY | HJ_WAIT_CREDENTIALS | HJ_NO_STORE_AUTH);
    resume_idle_clock(hj);
}

// ---------------------------------------------------------------- credential answers

static const char *lock_or_empty(HandleString text)
{
    return text ? (const char *)Heap_Lock(text) : "";
}

static void unlock_if(HandleString text)
{
    if (text)
        Heap_Unlock(text);
}

// Stores an answer's credentials in the credential cache: a server's under
// the job's URL, a proxy's by its host and port. Missing texts count as
// empty. 1, or 0 on failure.
static int store_answer(HttpJob *hj, int32_t side, const AuthAnswer *answer, int32_t proxy_port)
{
    HttpLibrary *library = &hj->net->library;
    Atom proxy_host = answer->atom ? answer->atom : library->proxy_host;
    if (side == 1 && !proxy_host)
        return 0;
    HandleString realm = answer->texts[1];
    HandleString challenge = answer->texts[0];
    HandleString empty = (!realm || !challenge) ? HStr_Create(nullptr, 0) : nullptr;
    if ((!realm || !challenge) && !empty)
        return 0;
    const char *user = lock_or_empty(answer->user);
    const char *password = lock_or_empty(answer->password);
    int stored = Http_SaveCredentials(library, 1, side == 1, answer->scheme, user, Str_Length(user), password,
                                      Str_Length(password), realm ? realm : empty,
                                      challenge ? challenge : empty, hj->url,
                                      side == 1 ? proxy_host : nullptr, side == 1 ? proxy_port : 0,
                                      (answer->flags & AUTH_KEEP_USER) != 0,
                                      (answer->flags & AUTH_KEEP_PASSWORD) != 0);
    unlock_if(answer->user);
    unlock_if(answer->password);
    free_text(&empty);
    return stored;
}

int HttpJob_CreateAuthAnswer(HttpJob *hj, int32_t scheme, int32_t side, const char *params,
                             int32_t params_length, const char *realm, int32_t realm_length,
                             const char *user, int32_t user_length, const char *password,
                             int32_t password_length, Atom proxy_host, int32_t proxy_port,
                             int keep_user, int keep_password)
{
    if ((side == 1 && !proxy_host) || (scheme != AUTH_SCHEME_BASIC && scheme != AUTH_SCHEME_DIGEST))
        return 0;
    // Digest is answered only to a challenge that gave a nonce; never with
    // Basic, which would send the password in the clear.
    AuthRange nonce;
    if (scheme == AUTH_SCHEME_DIGEST && !Auth_GetParam(params, params ? params_length : 0, "nonce=", &nonce))
        return 0;
    AuthAnswer *answer = AuthAnswer_Create();
    if (!answer)
        return 0;
    int made = fill_answer(answer, scheme, params ? params : "", params ? params_length : 0,
                           realm ? realm : "", realm ? realm_length : 0,
                           side == 1 ? proxy_host : nullptr) &&
               AuthAnswer_SetUser(answer, user, user_length, keep_user) &&
               AuthAnswer_SetPassword(answer, password, password_length, keep_password) &&
               store_answer(hj, side, answer, proxy_port);
    if (!made) {
        AuthAnswer_Free(answer);
        return 0;
    }
    AuthAnswer **slot = side == 0 ? &hj->job->server_answer : &hj->job->proxy_answer;
    AuthAnswer_Free(*slot);
    *slot = answer;
    return 1;
}

int HttpJob_ApplyAuthAnswer(HttpJob *hj, AuthAnswer *answer)
{
    int32_t side = answer == hj->job->proxy_answer ? 1 : 0;
    int32_t port = -1;
    if (side == 1) {
        int https = Str_StartsWithNoCase(Atom_Text(hj->url), Atom_Length(hj->url), "https:", 6);
        port = https ? hj->net->library.proxy_port_https : hj->net->library.proxy_port_http;
    }
    return store_answer(hj, side, answer, port) ? 0 : ST_NO_MEMORY;
}
