// http_handler.cpp: the http: and https: scheme handler: jobs, requests and the pump.
//
// An HttpJob runs through these states (HJ_*), one loader step at a time:
//   created: 0 running (fetch or validate), 1 finished from the cache, 3 failed
//   0/4 running: the first step asks the pre-request hook and opens the
//       stream (HttpHandler_Start); every step pumps it (pump_stream):
//       sending (stream states below 14), status and headers (14 to 17,
//       handed once to the response handling), body (18 and 19)
//   2 waiting: a hook asked the user
//   7 queued: no stream is free (the limit of open streams); parked in the
//       loader until a stream closes (the stream queue below)
//   1 / 3 / 6: the step closes the stream (HttpJob_Finish) and reports
//       finished, failed or restart (redirect target or same-URL retry)
// Invariants: a job holds at most one stream, and net->open_streams counts
// the jobs that hold one; the validation texts exist only under
// HJ_VALIDATING; the LoadJob outlives the HttpJob (the loader frees the
// instance before the job).
//
// Divisions: helpers; the credential services;
// Net_Init; creation; starting a request; the pump; finishing; the loader's
// other slots.
#include "engine/net/http_handler.h"

#include <cassert>

#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/net/cache_decisions.h"
#include "engine/net/header_values.h"
#include "engine/net/http_response.h"
#include "engine/net/http_stream.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"

// ---------------------------------------------------------------- helpers

static HttpStream *lock_stream(HeapHandle stream) { return (HttpStream *)Heap_Lock(stream); }

// A stream's 64-bit byte count for the job's 32-bit fields: -1 (unknown)
// stays, counts above 2^31-1 are held there.
static int32_t count32(int64_t count) { return count > 0x7fffffff ? 0x7fffffff : (int32_t)count; }

static int32_t stream_state(HeapHandle stream)
{
    int32_t state = lock_stream(stream)->state;
    Heap_Unlock(stream);
    return state;
}

void HttpJob_FailLoad(HttpJob *hj, int32_t code)
{
    LoadJob *job = hj->job;
    job->flags |= JOB_FAILED;
    if (job->error == 0)
        job->error = code;
}

static void fail(HttpJob *hj, int32_t code)
{
    HttpJob_FailLoad(hj, code);
    hj->state = HJ_FAILED;
}

static void free_text(HandleString *text)
{
    if (*text)
        Heap_FreeHandleAndBlock(*text);
    *text = nullptr;
}

static uint32_t cache_mode(const HttpJob *hj) { return hj->request_flags & REQUEST_CACHE_MODE; }

static int url_is_https(Atom url)
{
    return Str_StartsWithNoCase(Atom_Text(url), Atom_Length(url), "https:", 6);
}

// ---------------------------------------------------------------- services

// Challenges are answered through the credential cache.
static const HttpAuthServices kAuthServices = { HttpJob_CreateAuthAnswer, HttpJob_ApplyAuthAnswer };

// ---------------------------------------------------------------- NetContext

static int query_nothing(int32_t *out)
{
    *out = 0;
    return 0;
}
static void reserved_nothing(void *) {}

int Net_Init(NetContext *net, MediaTypeRegistry *media_types, SchemeRegistry *schemes)
{
    *net = NetContext{};
    SchemeHandlerOps *ops = &net->ops;
    ops->create = HttpHandler_Create;
    ops->free = HttpHandler_Free;
    ops->step = HttpHandler_Step;
    ops->cancel = HttpHandler_Cancel;
    ops->data_notice = HttpHandler_DataNotice;
    ops->reserved = reserved_nothing;
    ops->query = query_nothing;
    ops->idle_notice = HttpHandler_FlushCacheIndex;
    ops->media_types = media_types;
    ops->schemes = schemes;
    ops->pump = HttpHandler_Pump;
    net->media_types = media_types;
    net->schemes = schemes;
    net->read_chunk = NET_READ_CHUNK;
    net->connection_mode = NET_CONNECTION_MODE;
    net->request_line_mode = NET_REQUEST_LINE_MODE;
    net->flags = NET_DEFAULT_FLAGS;
    net->default_freshness = -1;
    net->concurrency_limit = -1;
    net->cache_ops = HttpHandler_CacheOps;
    net->check_cache = HttpHandler_CheckCache;
    net->auth = kAuthServices;
    net->extra_headers = HStr_Create(nullptr, 0);
    if (!net->extra_headers)
        return 0;
    int cache_started = Cache_Init(&net->cache);
    if (!cache_started || !Http_InitLibrary(&net->library)) {
        if (cache_started)
            Cache_Free(&net->cache);
        free_text(&net->extra_headers);
        return 0;
    }
    return 1;
}

void Net_Term(NetContext *net)
{
    assert(net->open_streams == 0 && "jobs still hold streams");
    Cache_Free(&net->cache);
    Http_FreeLibrary(&net->library);
    free_text(&net->extra_headers);
}

int Net_SetCacheDirectory(NetContext *net, const char *path, int32_t length)
{
    return Cache_SetDirectory(&net->cache, path, length);
}

// ---------------------------------------------------------------- creation

// Binds the cached entry the decisions chose to serve. 1 served; 0 the
// entry cannot be used (check again without a lookup); -1 no job.
static int serve_from_cache(HttpJob *hj, uint32_t kind, int32_t id)
{
    LoadJob *job = hj->job;
    hj->entry_kind = kind;
    hj->entry_id = id;
    int32_t out = 0;
    if (!hj->net->cache_ops.release(hj, 1, &out)) {
        hj->entry_kind = CACHE_ENTRY_NONE;
        return 0;
    }
    uint32_t option = (cache_mode(hj) == CACHE_MODE_ONLY || (hj->request_flags & REQUEST_LOOKUP_OPTIONS));
    int bound = hj->net->cache_ops.store(hj, option, 0);
    if (bound == ST_NOT_FOUND) {
        hj->entry_kind = CACHE_ENTRY_NONE;
        return 0;
    }
    if (bound != 0)
        return -1;
    if (job->url != hj->url) {
        Atom_AddRef(job->url, 1);
        Atom_AddRef(hj->url, -1);
        hj->url = job->url;
    }
    hj->status = (int16_t)(job->stream->header_text
                               ? Http_SplitStatusLine(job->stream->header_text, nullptr, nullptr,
                                                      nullptr, nullptr)
                               : -1);
    hj->flags |= HJ_CACHED;
    hj->state = HJ_FINISHED;
    job->cache_answer = (intptr_t)hj->entry_kind;
    job->status = hj->status;
    job->progress_state = HJ_PHASE_CACHED;
    return 1;
}

// Asks the cache decisions and acts on the answer. 1 when the job can be
// made, 0 when it cannot.
static int consult_cache(HttpJob *hj)
{
    NetContext *net = hj->net;
    LoadJob *job = hj->job;
    uint32_t mode = cache_mode(hj);
    uint32_t options = (hj->request_flags & REQUEST_LOOKUP_OPTIONS) ? 3 : mode == CACHE_MODE_ONLY ? 2 : 0;
    for (;;) {
        uint32_t kind = CACHE_ENTRY_NONE;
        int32_t id = 0;
        int decision = net->check_cache(net, hj, hj->url, hj->method, job->body, mode, options,
                                        &kind, &id);
        if (decision < 0)
            return 0;
        if (decision == 2) {
            int served = serve_from_cache(hj, kind, id);
            if (served < 0)
                return 0;
            if (served > 0)
                return 1;
            options |= 4;
            continue;
        }
        if (decision == 1) {
            int prepared = HttpJob_PrepareValidation(hj, kind, id);
            if (prepared == ST_NOT_FOUND) {
                options |= 4;
                continue;
            }
            if (prepared != 0)
                return 0;
        }
        if (decision == 3) {
            fail(hj, HTTP_LOAD_NOT_CACHED);
            job->cache_answer = 1;
            return 1;
        }
        // Answered from the network: counted as a network job by the loader's
        // tick and the window's load count.
        job->job_state |= JOB_STATE_NETWORK;
        hj->cookie = Http_GetCookieHeader(&net->library, hj->url, url_is_https(hj->url));
        return 1;
    }
}

static void free_job_record(HttpJob *hj)
{
    for (HandleString &text : hj->validation)
        free_text(&text);
    free_text(&hj->cookie);
    if (hj->url)
        Atom_AddRef(hj->url, -1);
    Heap_Free(hj);
}

void *HttpHandler_Create(const SchemeHandlerOps *record, LoadJob *job, uint32_t request_flags)
{
    if (!job->url)
        return nullptr;
    HttpJob *hj = (HttpJob *)Heap_Alloc((int64_t)sizeof(HttpJob));
    if (!hj)
        return nullptr;
    *hj = HttpJob{};
    hj->net = (NetContext *)record;
    hj->start = HJ_START_FIRST;
    hj->status = -1;
    hj->stream_state = -1;
    hj->job = job;
    hj->url = job->url;
    Atom_AddRef(hj->url, 1);
    hj->method = job->method;
    hj->request_flags = request_flags;
    hj->read_size = HJ_READ_FIRST;
    job->job_state &= ~JOB_STATE_NETWORK;   // a restart may be answered from the cache
    if (!consult_cache(hj)) {
        free_job_record(hj);
        return nullptr;
    }
    return hj;
}

// ---------------------------------------------------------------- credentials

// Stores credentials the provider hook gives for one side. 0, or a code.
static int provide_credentials(HttpJob *hj, int32_t side, Atom url)
{
    NetContext *net = hj->net;
    HttpCredentialsRecord record{};
    record.kind = side;
    int32_t scheme = 0;
    int answer = net->credential_provider.function(net->credential_provider.context, url, &scheme,
                                                   &record);
    (void)scheme;   // the credential cache keeps the scheme with the challenge it answers
    if (answer == ST_NOT_FOUND)
        return Http_ForgetCredentials(&net->library, url) == 0 ? 0 : ST_NO_MEMORY;
    if (answer != 0)
        return answer;
    int32_t port = -1;
    if (side == 1)
        port = url_is_https(hj->url) ? net->library.proxy_port_https : net->library.proxy_port_http;
    int stored = Http_AddCredentialsRecord(&net->library, side, url, port, &record);
    // The cache keeps the user name and password it took; the other texts are copied.
    if (stored != 0) {
        free_text(&record.user);
        free_text(&record.password);
    }
    free_text(&record.realm);
    free_text(&record.challenge);
    free_text(&record.digest_state);
    return stored == 0 ? 0 : ST_NO_MEMORY;
}

static int prepare_side(HttpJob *hj, int32_t side, Atom url)
{
    LoadJob *job = hj->job;
    AuthAnswer **slot = side == 0 ? &job->server_answer : &job->proxy_answer;
    if (!*slot)
        return hj->net->credential_provider.function ? provide_credentials(hj, side, url) : 0;
    if (!((*slot)->flags & AUTH_ANSWERED))
        return 0;
    int applied = hj->net->auth.apply_answer(hj, *slot);
    AuthAnswer_Free(*slot);
    *slot = nullptr;
    return applied == 0 ? 0 : ST_NO_MEMORY;
}

// The server's side, then the proxy's when requests go through one. 0, or a code.
static int prepare_credentials(HttpJob *hj)
{
    int status = prepare_side(hj, 0, hj->url);
    HttpLibrary *library = &hj->net->library;
    if (status != 0 || !(library->flags & HTTP_USE_PROXY))
        return status;
    Atom proxy = nullptr;
    int found = Http_ProxyUrl(library, url_is_https(hj->url), &proxy);
    if (found == ST_NOT_FOUND)
        return 0;
    if (found != 0)
        return ST_NO_MEMORY;
    status = prepare_side(hj, 1, proxy);
    Atom_AddRef(proxy, -1);
    return status;
}

// ---------------------------------------------------------------- the stream queue
// Jobs beyond the limit of open streams wait in the net's queue, oldest
// first, parked in the loader so that they cost nothing per tick. Each
// stream that closes wakes the next one; a woken job holds its claim on a
// stream until its step opens it (or it goes), so a job that never waited
// cannot overtake the queue.

static int32_t stream_limit(const NetContext *net)
{
    int32_t limit = NET_MAX_OPEN_STREAMS;
    if (net->concurrency_limit >= 0 && net->concurrency_limit < limit)
        limit = net->concurrency_limit;
    return limit;
}

// Wakes queued jobs, oldest first, while streams are free for them.
static void wake_queued(NetContext *net)
{
    HttpJob *hj = net->queue_first;
    for (int32_t i = 0; hj && i < net->queue_woken; i++)
        hj = hj->queue_next;
    for (; hj && net->open_streams + net->queue_woken < stream_limit(net); hj = hj->queue_next) {
        hj->queued = 2;
        net->queue_woken++;
        LoadJob_Wake(hj->job);
    }
}

static void enqueue(HttpJob *hj)
{
    NetContext *net = hj->net;
    hj->queued = 1;
    hj->queue_next = nullptr;
    hj->queue_prev = net->queue_last;
    (net->queue_last ? net->queue_last->queue_next : net->queue_first) = hj;
    net->queue_last = hj;
}

// Takes the job out of the queue; with `wake`, a woken job's claim passes
// to the next one (else to the stream the job opens).
static void dequeue(HttpJob *hj, int wake)
{
    if (!hj->queued)
        return;
    NetContext *net = hj->net;
    (hj->queue_prev ? hj->queue_prev->queue_next : net->queue_first) = hj->queue_next;
    (hj->queue_next ? hj->queue_next->queue_prev : net->queue_last) = hj->queue_prev;
    hj->queue_next = hj->queue_prev = nullptr;
    if (hj->queued == 2)
        net->queue_woken--;
    hj->queued = 0;
    if (wake)
        wake_queued(net);
}

// Whether the job may open its stream now; otherwise it waits in the queue.
static int may_open_stream(HttpJob *hj)
{
    NetContext *net = hj->net;
    if (hj->queued == 2)
        return 1;
    if (!hj->queued && net->queue_first == nullptr &&
        net->open_streams + net->queue_woken < stream_limit(net))
        return 1;
    if (!hj->queued)
        enqueue(hj);
    return 0;
}

// ---------------------------------------------------------------- the request

// The context's extra lines followed by the LoadJob's, or 0 when both are
// empty; *status -6 when the text cannot be made.
static HandleString extra_header_text(HttpJob *hj, int *status)
{
    HandleString own = hj->net->extra_headers, theirs = hj->job->extra_headers;
    int32_t own_length = own ? Str_Length((const char *)Heap_Lock(own)) : 0;
    if (own)
        Heap_Unlock(own);
    if (own_length == 0 && !theirs)
        return nullptr;
    HandleString text = own_length ? HStr_Duplicate(own) : HStr_Create(nullptr, 0);
    int ok = text != nullptr;
    if (ok && theirs) {
        // A copy first: the source must not move while it is appended.
        HandleString copy = HStr_Duplicate(theirs);
        ok = copy != nullptr;
        if (ok) {
            const char *bytes = (const char *)Heap_Lock(copy);
            ok = HStr_Append(text, bytes, Str_Length(bytes));
            Heap_Unlock(copy);
            Heap_FreeHandleAndBlock(copy);
        }
    }
    if (!ok) {
        free_text(&text);
        *status = ST_NO_MEMORY;
    }
    return text;
}

// "Referer:", unless the job forbids it; the loader's policy decides what is sent.
static int set_referrer(HttpJob *hj, HeapHandle stream)
{
    LoadJob *job = hj->job;
    ResourceLoader *loader = job->loader;
    if ((hj->request_flags & REQUEST_NO_REFERER) || !job->referrer || !loader->referrer_policy)
        return 1;
    uint32_t request_class = (hj->request_flags & REQUEST_CLASS_MASK) >> REQUEST_CLASS_SHIFT;
    Atom referrer = loader->referrer_policy(loader, job->url, job->referrer, request_class);
    if (!referrer)
        return 1;
    // Never user information or a fragment, and nothing from an https:
    // page to another scheme, whatever the hook answered.
    Atom reduced = nullptr;
    int status = Url_RefererFor(hj->net->schemes, referrer, job->url, &reduced);
    Atom_AddRef(referrer, -1);
    if (status != 0)
        return 0;
    if (!reduced)
        return 1;
    referrer = reduced;
    int ok = 1;
    if (Atom_Length(referrer) > 0) {
        // The atom's text must stay in place while the stream grows: copy it.
        HandleString text = HStr_Create(Atom_Text(referrer), Atom_Length(referrer));
        ok = text && HttpStream_SetHeaderHStr(stream, HEADER_REFERER, text);
        free_text(&text);
    }
    Atom_AddRef(referrer, -1);
    return ok;
}

// The headers only this handler adds, in order. 1, or 0 out of memory.
static int set_handler_headers(HttpJob *hj, HeapHandle stream)
{
    if (!set_referrer(hj, stream))
        return 0;
    if (!(hj->request_flags & REQUEST_NO_COOKIE) && hj->cookie &&
        !HttpStream_SetHeaderHStr(stream, HEADER_COOKIE, hj->cookie))
        return 0;
    if (hj->request_flags & REQUEST_IDENTITY) {
        if (!HttpStream_SetHeader(stream, HEADER_ACCEPT_ENCODING, "identity", 8))
            return 0;
        lock_stream(stream)->flags |= HS_NO_DECODING;
        Heap_Unlock(stream);
    }
    if (!(hj->flags & HJ_VALIDATING))
        return 1;
    static const int32_t kIndex[HJ_VALIDATION_TEXTS] = {
        HEADER_IF_RANGE, HEADER_RANGE, HEADER_IF_NONE_MATCH, HEADER_IF_MODIFIED_SINCE,
    };
    for (int i = 0; i < HJ_VALIDATION_TEXTS; i++) {
        if (!hj->validation[i])
            continue;
        if (!HttpStream_SetHeaderHStr(stream, kIndex[i], hj->validation[i]))
            return 0;
        free_text(&hj->validation[i]);
    }
    return 1;
}

// Opens the job's stream and composes its request. 0, or a code (the
// stream is destroyed again then).
static int start_request(HttpJob *hj)
{
    NetContext *net = hj->net;
    LoadJob *job = hj->job;
    HeapHandle stream = HttpStream_Create(&net->library);
    if (!stream)
        return ST_NO_MEMORY;
    job->progress_state = 1;
    // A load that asks for secure credentials gets no server credentials
    // from the cache over plain http: until the server challenged this load
    // and the question was answered (then they are the answer's).
    int answered = job->auth_count[0] > 0 || (job->server_answer && (job->server_answer->flags & AUTH_ANSWERED));
    if ((hj->request_flags & REQUEST_SECURE_CREDENTIALS) && !url_is_https(hj->url) && !answered) {
        lock_stream(stream)->flags |= HS_NO_CACHED_CREDENTIALS;
        Heap_Unlock(stream);
    }
    int status = 0;
    HandleString extra = extra_header_text(hj, &status);
    uint32_t mode = cache_mode(hj);
    int32_t selector = mode == CACHE_MODE_BYPASS ? HS_CACHE_RELOAD
                       : mode == CACHE_MODE_REVALIDATE ? HS_CACHE_REVALIDATE : HS_CACHE_NONE;
    if (status == 0)
        status = Http_BuildRequestHeaders(stream, hj->method, hj->url, extra, net->connection_mode,
                                          selector, (net->flags & NET_PIPELINE) != 0,
                                          net->request_line_mode);
    free_text(&extra);
    if (status == 0 && !set_handler_headers(hj, stream))
        status = ST_NO_MEMORY;
    if (status == 0 && (hj->method == METHOD_POST || hj->method == METHOD_PUT))
        status = HttpStream_SetPostBody(stream, job->body);
    if (status != 0) {
        HttpStream_Destroy(stream);
        return status;
    }
    hj->stream = stream;
    hj->state = HJ_RUNNING;
    hj->start = stream_state(stream);
    return 0;
}

// The first step of a job: the pre-request hook, the concurrency limit,
// the credentials, the request. Leaves the state 0 when the stream is open.
static void start(HttpJob *hj)
{
    NetContext *net = hj->net;
    if (hj->start == HJ_START_FIRST) {
        hj->start = HJ_START_PENDING;
        if (net->pre_request.function) {
            int answer = net->pre_request.function(net->pre_request.context, hj, hj->url,
                                                   hj->method, hj->job->body);
            if (answer == ST_NOT_YET) {
                hj->flags |= HJ_WAIT_PRE_REQUEST;
                hj->state = HJ_WAIT;
                return;
            }
            if (answer != 0) {
                fail(hj, HTTP_LOAD_EXPIRED);
                return;
            }
        }
    }
    if (!may_open_stream(hj)) {
        hj->state = HJ_QUEUED;
        return;
    }
    dequeue(hj, 0);
    int status = prepare_credentials(hj);
    if (status == 0)
        status = start_request(hj);
    if (status != 0) {
        fail(hj, status);
        wake_queued(net);
        return;
    }
    net->open_streams++;
    HttpStream *s = lock_stream(hj->stream);
    if (s->flags & HS_VIA_PROXY)
        hj->job->stream->flags |= STREAM_VIA_PROXY;
    Heap_Unlock(hj->stream);
}

// ---------------------------------------------------------------- the pump

// The progress phase of a stream state (-1: leave it).
static int32_t progress_phase(int32_t state)
{
    if (state < 8)
        return 1;
    if (state == 8 || state == 9)
        return -1;
    if (state == 10)
        return 2;
    if (state <= 14)
        return 3;
    if (state <= 16)
        return 4;
    if (state <= 18)
        return 5;
    return 6;
}

// Sending states: 0, 4 or 3.
static int pump_send(HttpJob *hj, int32_t *time_left)
{
    int status = HttpStream_SendStep(hj->stream, time_left);
    LoadJob *job = hj->job;
    HttpStream *s = lock_stream(hj->stream);
    job->request_size = s->request_length + (s->body_length > 0 ? s->body_length : 0);
    job->received_bytes = s->delivered > 0 ? count32(s->delivered) : 0;
    int32_t state = s->state, response_status = s->status;
    int has_headers = (s->flags & HS_RESPONSE_HEADERS_DONE) != 0;
    Heap_Unlock(hj->stream);
    if (status == ST_WAITING)
        return HJ_RUNNING_WAIT;
    if (status == ST_NOT_YET || status == 0)
        return HJ_RUNNING;
    HttpJob_FailLoad(hj, status);
    if (state == HS_PROXY_ANSWER) {
        hj->status = (int16_t)(has_headers ? response_status : -1);
        job->status = hj->status;
    }
    return HJ_FAILED;
}

// Status line and headers: read up to the body, then handle them once.
static int pump_headers(HttpJob *hj, int32_t *time_left)
{
    int32_t count = 0;
    int status = HttpStream_ReceiveStep(hj->stream, nullptr, 0, &count, time_left);
    if (status == ST_WAITING || status == ST_NOT_YET)
        return HttpHandler_HandleResponse(hj, status == ST_WAITING ? HJ_RUNNING_WAIT : HJ_RUNNING);
    if (status == 0)
        return HJ_FINISHED;
    HttpJob_FailLoad(hj, status);
    return HJ_FAILED;
}

// The end of a drained body: a 304 to a validation binds the cached entry
// and takes the 304's freshness; otherwise an empty LoadStream is begun
// and ended.
static int drained(HttpJob *hj)
{
    LoadJob *job = hj->job;
    if ((hj->flags & HJ_VALIDATING) && hj->status == 304) {
        hj->flags &= ~HJ_VALIDATING;
        int bound = hj->net->cache_ops.store(hj, 0, 1);
        if (bound == ST_NOT_FOUND) {
            // The entry could not be read and is gone: fetch the URL anew.
            hj->entry_kind = CACHE_ENTRY_NONE;
            hj->entry_id = 0;
            hj->flags |= HJ_RETRY;
            return HttpJob_Restart(hj);
        }
        if (bound != 0) {
            HttpJob_FailLoad(hj, HTTP_LOAD_NOT_CACHED);
            return HJ_FAILED;
        }
        HttpResponse_TakeValidatedFreshness(hj);
        hj->flags |= HJ_CACHED;
        return HttpJob_Restart(hj);
    }
    if (!(job->flags & JOB_STREAM_OPEN))
        LoadStream_Begin(job, 0);
    LoadStream_End(job);
    return HttpJob_Restart(hj);
}

// The end of a delivered body. A 206 that continues a cached part is
// complete when the part and the new bytes make the declared whole.
static int delivered(HttpJob *hj)
{
    LoadJob *job = hj->job;
    if (!(job->flags & JOB_STREAM_OPEN))
        LoadStream_Begin(job, 0);
    LoadStream_End(job);
    HttpStream *s = lock_stream(hj->stream);
    int coded = (s->flags & (HS_GZIP_CODED | HS_DEFLATE_CODED)) != 0;
    int64_t declared = coded ? -1 : s->content_length;
    Heap_Unlock(hj->stream);
    if (declared >= 0)
        declared += hj->joined;
    LoadStream *ls = job->stream;
    if (declared >= 0)
        ls->expected = declared > 0x7fffffff ? -1 : (int32_t)declared;
    if (declared < 0 || declared == ls->received)
        ls->flags &= ~STREAM_BODY_INCOMPLETE;
    return HttpJob_Restart(hj);
}

// Body states with HJ_DISCARD: at most the read chunk per step, dropped.
static int pump_drain(HttpJob *hj, int32_t *time_left)
{
    char scratch[NET_READ_CHUNK];
    int32_t count = 0;
    int32_t room = hj->net->read_chunk < NET_READ_CHUNK ? hj->net->read_chunk : NET_READ_CHUNK;
    int status = HttpStream_ReceiveStep(hj->stream, scratch, room, &count, time_left);
    if (status == ST_WAITING)
        return HJ_RUNNING_WAIT;
    if (status == ST_NOT_YET)
        return HJ_RUNNING;
    if (status == 0)
        return drained(hj);
    HttpJob_FailLoad(hj, status);
    return HJ_FAILED;
}

// Body states: read into the LoadStream's write area. Reads go on within
// the step while bytes keep arriving and the area has room. With
// NET_LARGE_READS the area asked for starts at HJ_READ_FIRST bytes and
// grows up to HJ_READ_MOST while steps fill it.
static int pump_body(HttpJob *hj, int32_t *time_left)
{
    NetContext *net = hj->net;
    LoadJob *job = hj->job;
    if (!(job->flags & JOB_STREAM_OPEN)) {
        int64_t expected = lock_stream(hj->stream)->expected_length;
        Heap_Unlock(hj->stream);
        LoadStream_Begin(job, expected > 0x7fffffff ? -1 : (int32_t)expected);
    }
    int large = (net->flags & NET_LARGE_READS) != 0;
    int32_t wanted = net->read_chunk;
    if (large) {
        // No more room than the announced rest of the body needs.
        HttpStream *s = lock_stream(hj->stream);
        int64_t left = s->expected_length >= 0 && s->delivered >= 0 ? s->expected_length - s->delivered : -1;
        Heap_Unlock(hj->stream);
        wanted = left >= 0 && left < hj->read_size ? (int32_t)(left > 0 ? left : 1) : hj->read_size;
    }
    int32_t room = 0;
    char *area = LoadStream_GetWriteBuffer(job, wanted, &room);
    if (!area) {
        HttpJob_FailLoad(hj, ST_NO_MEMORY);
        LoadStream_End(job);
        return HJ_FAILED;
    }
    if (!large && room > net->read_chunk)
        room = net->read_chunk;
    int32_t got = 0, count = 0;
    int status;
    do {
        count = 0;
        status = HttpStream_ReceiveStep(hj->stream, area + got, room - got, &count, time_left);
        got += count;
    } while (status == ST_NOT_YET && count > 0 && got < room);
    LoadStream_Commit(job, got);
    job->received_bytes += got;
    // While data keeps coming it is read in larger pieces (fewer steps for
    // the same bytes); a trickle gives the room back.
    if (large && got >= room && hj->read_size < HJ_READ_MOST)
        hj->read_size *= 2;
    else if (large && got < room / 4 && hj->read_size > HJ_READ_FIRST)
        hj->read_size /= 2;
    if (status == ST_WAITING)
        return HJ_RUNNING_WAIT;
    if (status == ST_NOT_YET)
        return HJ_RUNNING;
    if (status == 0)
        return delivered(hj);
    HttpJob_FailLoad(hj, status);
    LoadStream_End(job);
    return HJ_FAILED;
}

// One pump of the stream by its state: HJ_RUNNING, HJ_RUNNING_WAIT,
// HJ_FINISHED, HJ_FAILED or HJ_RESTART.
static int pump_stream(HttpJob *hj, int32_t *time_left)
{
    int32_t state = stream_state(hj->stream);
    int result;
    if (state < HS_FIRST_BYTES)
        result = pump_send(hj, time_left);
    else if (state < HS_BODY)
        result = pump_headers(hj, time_left);
    else if (state <= HS_END)
        result = (hj->flags & HJ_DISCARD) ? pump_drain(hj, time_left) : pump_body(hj, time_left);
    else
        result = (hj->flags & HJ_DISCARD) ? drained(hj) : delivered(hj);
    int32_t after = stream_state(hj->stream);
    int32_t phase = progress_phase(after);
    if (phase >= 0 && !(phase == 6 && hj->status == 304))
        hj->job->progress_state = phase;
    hj->stream_state = after;
    hj->start = after;
    int32_t error = hj->job->error;
    if (error == HTTP_LOAD_RESPONSE_TIMEOUT || error == HTTP_LOAD_REQUEST_TIMEOUT)
        result = HJ_FAILED;
    return result;
}

// ---------------------------------------------------------------- step and finish

int HttpJob_Restart(HttpJob *hj)
{
    if (hj->flags & HJ_REDIRECT) {
        HttpJob_ReleaseValidation(hj);
        return HJ_RESTART;
    }
    if (hj->flags & HJ_RETRY) {
        LoadJob *job = hj->job;
        if (job->redirect_target)
            Atom_AddRef(job->redirect_target, -1);
        job->redirect_target = hj->url;
        Atom_AddRef(hj->url, 1);
        hj->flags |= HJ_REDIRECT;
        HttpJob_ReleaseValidation(hj);
        return HJ_RESTART;
    }
    return HJ_FINISHED;
}

int32_t HttpJob_ReleaseValidation(HttpJob *hj)
{
    if (!(hj->flags & HJ_VALIDATING))
        return 0;
    int32_t out = 0;
    hj->net->cache_ops.release(hj, -1, &out);
    hj->flags &= ~HJ_VALIDATING;
    hj->entry_kind = CACHE_ENTRY_NONE;
    hj->entry_id = 0;
    for (HandleString &text : hj->validation)
        free_text(&text);
    free_text(&hj->cookie);
    return out;
}

// A response from the network kept in the cache: a redirected LoadJob
// records where its first URL ended; otherwise its URL is no alias any more.
static void update_redirect_table(HttpJob *hj)
{
    LoadJob *job = hj->job;
    if (!(job->job_state & JOB_STATE_NETWORK) || hj->entry_kind != CACHE_ENTRY_IN_USE)
        return;
    CacheAliasTable *aliases = &hj->net->cache.aliases;
    if (job->first_url && job->first_url != job->url) {
        CacheAlias_Set(aliases, job->url, job->first_url);
        return;
    }
    Atom final_url = nullptr;
    if (int32_t id = CacheAlias_Find(aliases, job->url, &final_url))
        CacheAlias_Remove(aliases, id);
}

int HttpJob_Finish(HttpJob *hj, int cancelled)
{
    LoadJob *job = hj->job;
    job->flags |= JOB_DONE;
    if (cancelled)
        job->flags |= JOB_CANCELLED;
    if (job->flags & JOB_STREAM_OPEN)
        LoadStream_End(job);
    if (hj->stream) {
        HttpStream *s = lock_stream(hj->stream);
        int has_headers = (s->flags & HS_RESPONSE_HEADERS_DONE) != 0;
        hj->bytes_received = s->delivered > 0 ? count32(s->delivered) : 0;
        hj->bytes_sent = s->sent;
        Heap_Unlock(hj->stream);
        if (hj->flags & HJ_WAITING)
            HttpStream_ResumeTimer(hj->stream);
        if (hj->state == HJ_FINISHED && !has_headers)
            job->stream->flags |= STREAM_NOT_REUSABLE;
        HttpStream_Destroy(hj->stream);
        hj->stream = nullptr;
        hj->net->open_streams--;
        hj->net->cache_ops.store_response(hj);
    }
    dequeue(hj, 0);
    wake_queued(hj->net);
    update_redirect_table(hj);
    return hj->state;
}

// The loader's answer for a handler state.
static int loader_result(HttpJob *hj, int32_t *delay, int32_t time_left)
{
    switch (hj->state) {
    case HJ_RUNNING:
        return HANDLER_BUSY;
    case HJ_RUNNING_WAIT:
        *delay = time_left;
        return HANDLER_WAITING;
    case HJ_WAIT:
        hj->state = HJ_RUNNING;
        // Waiting for the user: the answer wakes the engine.
        *delay = LOADER_NO_DEADLINE;
        return HANDLER_WAITING;
    case HJ_QUEUED:
        hj->state = HJ_RUNNING;   // woken: the step opens the stream
        return HANDLER_PARKED;
    case HJ_RESTART:
        hj->job->job_state |= JOB_STATE_RESTART;
        return HANDLER_RESTART;
    case HJ_FINISHED:
        return HANDLER_FINISHED;
    default:
        return HANDLER_FAILED;
    }
}

int HttpHandler_Step(void *instance, LoadJob *, int32_t *delay)
{
    HttpJob *hj = (HttpJob *)instance;
    *delay = LOADER_NO_DEADLINE;
    int32_t time_left = LOADER_NO_DEADLINE;
    if (hj->state == HJ_RUNNING || hj->state == HJ_RUNNING_WAIT) {
        if (hj->flags & HJ_WAITING) {
            hj->state = HJ_WAIT;
        } else {
            if (hj->start < 0)
                start(hj);
            if ((hj->state == HJ_RUNNING || hj->state == HJ_RUNNING_WAIT) && hj->stream)
                hj->state = pump_stream(hj, &time_left);
        }
    }
    if (hj->state != HJ_RUNNING && hj->state != HJ_RUNNING_WAIT && hj->state != HJ_WAIT &&
        hj->state != HJ_QUEUED) {
        HttpJob_Finish(hj, 0);
    }
    if (time_left < 0)
        time_left = 0;
    return loader_result(hj, delay, time_left);
}

// ---------------------------------------------------------------- other slots

void HttpHandler_Cancel(void *instance)
{
    HttpJob *hj = (HttpJob *)instance;
    hj->state = HJ_FAILED;
    HttpJob_Finish(hj, 1);
}

void HttpHandler_DataNotice(void *instance, int final)
{
    HttpJob *hj = (HttpJob *)instance;
    if (!final) {
        hj->flags &= ~HJ_CACHED;
        hj->flags |= HJ_NO_STORE | HJ_NO_STORE_AUTH;
        return;
    }
    if (hj->entry_kind != CACHE_ENTRY_IN_USE || (hj->flags & HJ_CACHED))
        return;
    HttpCache *cache = &hj->net->cache;
    CacheInUseEntry entry;   // the table's record, its key and stream lent
    ListPool_GetData(&cache->in_use.entries, hj->entry_id, &entry);
    if (Cache_OfferToDisk(&cache->disk, &entry.key, entry.stream))
        hj->flags |= HJ_CACHED;
}

void HttpHandler_Free(void *instance, LoadJob *)
{
    HttpJob *hj = (HttpJob *)instance;
    NetContext *net = hj->net;
    if (net->job_closed.function)
        net->job_closed.function(net->job_closed.context, hj);
    HttpJob_ReleaseValidation(hj);
    if (hj->stream)
        HttpJob_Finish(hj, 1);
    dequeue(hj, 1);
    if ((hj->flags & HJ_CACHED) && hj->entry_kind == CACHE_ENTRY_IN_USE)
        Cache_RefreshDiskEntry(&net->cache, hj->entry_id);
    else
        HttpHandler_DataNotice(hj, 1);
    int32_t out = 0;
    int in_use = hj->entry_kind == CACHE_ENTRY_IN_USE;
    if (hj->entry_kind != CACHE_ENTRY_NONE)
        net->cache_ops.release(hj, -1, &out);
    if ((hj->flags & HJ_NO_STORE) && in_use && !(hj->request_flags & REQUEST_DO_NOT_STORE))
        net->cache_ops.remove(hj);
    free_job_record(hj);
}

int32_t HttpHandler_Pump(const SchemeHandlerOps *record)
{
    NetContext *net = (NetContext *)record;
    if (!(net->library.pool.flags & POOL_READY))
        return LOADER_NO_DEADLINE;
    return ConnPool_CheckIdle(&net->library.pool);
}

void HttpJob_AnswerPreRequest(HttpJob *hj, int yes)
{
    hj->flags &= ~HJ_WAIT_PRE_REQUEST;
    if (yes)
        return;
    fail(hj, HTTP_LOAD_EXPIRED);
    HttpJob_ReleaseValidation(hj);
}
