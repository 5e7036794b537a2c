// http_handler.h: the http: and https: scheme handler of the loader.
//
// One NetContext (the engine's network record) holds the handler's
// operation record, which the host binds to scheme ids 0 and 1, the
// HttpLibrary, the handler's settings and the hooks through which the user
// interface is asked. For every LoadJob of those schemes the loader makes
// an HttpJob (HttpHandler_Create) and steps it in each tick: the job asks
// the cache decisions whether the cache answers, opens an HttpStream with
// the headers only it adds (referrer, cookies, identity coding, validation
// and range headers), pumps the stream, writes the body into the job's
// LoadStream and hands the response headers to the response handling of
// http_response.h (status, validation answers, challenges, redirects).
//
// A job finishes normally, finishes early with an error code in its
// LoadJob, or asks the loader to restart the LoadJob (a redirect, or the
// same URL again after an authentication challenge).
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/status.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_library.h"
#include "engine/net/loader.h"

struct HttpJob;
struct NetContext;
struct MediaTypeRegistry;
struct SchemeRegistry;

// ---------------------------------------------------------------- error codes

// Job error codes of the handler and the response handling (the transport's
// and the stream's codes pass through unchanged).
enum : int32_t {
    HTTP_LOAD_BODY_TOO_BIG = ST_HTTP_BODY_TOO_BIG,
    HTTP_LOAD_HEADER_TOO_BIG = ST_HTTP_HEADER_TOO_BIG,
    HTTP_LOAD_REDIRECT_READ_ON = ST_HTTP_REDIRECT_READ_ON,    // redirect hook: read the 3xx on (not an error)
    HTTP_LOAD_REDIRECT_REFUSED = ST_HTTP_REDIRECT_REFUSED,
    HTTP_LOAD_BAD_REDIRECT = ST_HTTP_BAD_REDIRECT,
    HTTP_LOAD_CHALLENGE_READ_ON = ST_HTTP_CHALLENGE_READ_ON,  // prompt hook: read the 401/407 on (not an error)
    HTTP_LOAD_BAD_CHALLENGE = ST_HTTP_BAD_CHALLENGE,
    HTTP_LOAD_NO_CHALLENGE = ST_HTTP_NO_CHALLENGE,
    HTTP_LOAD_UNKNOWN_AUTH = ST_HTTP_UNKNOWN_AUTH,
    HTTP_LOAD_EXPIRED = ST_HTTP_EXPIRED,
    HTTP_LOAD_NOT_CACHED = ST_HTTP_NOT_CACHED,
    HTTP_LOAD_RESPONSE_TIMEOUT = ST_HTTP_RESPONSE_TIMEOUT,
    HTTP_LOAD_REQUEST_TIMEOUT = ST_HTTP_REQUEST_TIMEOUT,
    HTTP_LOAD_REDIRECT_SCHEME = ST_HTTP_BAD_REDIRECT,  // a redirect from http(s) to another scheme
    HTTP_LOAD_AUTH_LIMIT = ST_AUTH_RETRIES,
    HTTP_LOAD_REDIRECT_LIMIT = ST_REDIRECTS,
};

// ---------------------------------------------------------------- NetContext

// NetContext flags.
enum : uint32_t {
    NET_PIPELINE = 0x1,          // passed to Http_BuildRequestHeaders (requests may pipeline)
    NET_LARGE_READS = 0x2,       // read as much as the LoadStream offers, not the read chunk
    NET_CACHE_HTTPS = 0x4,       // https responses may be served from the cache
    NET_ASK_REDIRECT = 0x8,      // ask before following a redirect
    NET_ASK_CREDENTIALS = 0x10,  // ask the user for credentials
    NET_REDUCE_REFERRER = 0x20,  // settings bit; every referrer is reduced anyway (Url_RefererFor)
    NET_KEEP_AUTH = 0x40,        // keep authentication answers across redirects; store
                                 // incomplete coded bodies
    NET_DEFAULT_FLAGS = 0x3,
};

enum : int32_t {
    NET_READ_CHUNK = 2048,           // bytes read per step without NET_LARGE_READS
    NET_CONNECTION_MODE = 2,         // HTTP/1.1 requests
    NET_REQUEST_LINE_MODE = 6,       // secure-connection options handed to the stream
    HJ_READ_FIRST = 0x10000,         // bytes a body step first asks room for with NET_LARGE_READS
    HJ_READ_MOST = 0x100000,         // ... doubling up to this while steps fill their room
    NET_MAX_OPEN_STREAMS = 16,       // most jobs with an open stream whatever the limit: the pool's slots
};

// Hooks, each {function, context}; a null function is no hook. Pointers
// handed to a hook are valid for the call only; a hook that asks the user
// only posts an engine request and returns.

// Before the first request of a job: 0 go on, -2 the user is asked (the job
// waits for HttpJob_AnswerPreRequest), anything else refuses (-185).
struct NetPreRequestHook {
    int (*function)(void *context, HttpJob *job, Atom url, int32_t method, HeapHandle post_body);
    void *context;
};
// Before following a redirect (with NET_ASK_REDIRECT): 0 asked (the job
// waits for HttpJob_ContinueAfterPrompt or HttpJob_RefuseRedirect), -178
// read the 3xx response on, anything else fails the job with that code.
struct NetRedirectHook {
    int (*function)(void *context, HttpJob *job, int32_t status, uint32_t request_class,
                    int32_t method, Atom url, Atom new_url);
    void *context;
};
// A challenge to answer (with NET_ASK_CREDENTIALS): 0 asked (the job waits
// for HttpJob_AnswerAuth), -181 read the 401/407 response on, anything else
// fails the job with that code. side 0 server, 1 proxy; scheme 0 Basic, 1
// Digest; the parameter text follows the scheme word.
struct NetCredentialPromptHook {
    int (*function)(void *context, HttpJob *job, int32_t side, int32_t scheme,
                    const char *params, int32_t params_length, const char *realm,
                    int32_t realm_length, Atom url, Atom proxy_host, int32_t proxy_port);
    void *context;
};
// After a response was handled: its answer replaces the step result.
struct NetResponseObserver {
    int (*function)(void *context, HttpJob *job, int result);
    void *context;
};
// When a job is freed.
struct NetJobClosedHook {
    void (*function)(void *context, HttpJob *job);
    void *context;
};
// Stored credentials for a URL (a server's, or a proxy's URL): 0 with the
// scheme and the credentials in *record (texts the hook makes: the cache
// keeps the user name and password, the handler frees the rest), -5 none
// (the cache forgets what covers the URL), anything else fails the job.
struct NetCredentialProvider {
    int (*function)(void *context, Atom url, int32_t *scheme_out, HttpCredentialsRecord *record);
    void *context;
};
// The certificate check of an https response: called once the headers
// arrived, with the stream (its connection's certificate chain) and the
// LoadStream, which takes the chain it should keep. 0 go on; a negative
// code fails the job with that code. No hook: nothing is kept.
struct NetCertificateHook {
    int (*function)(void *context, HttpJob *job, HeapHandle stream, LoadStream *load_stream);
    void *context;
};

// The cache-check operation: whether a job is answered from the cache, as
// HttpHandler_CheckCache (cache_decisions.h) decides, which it is at start;
// other code may put its own rules in its place. A negative answer fails
// the job's start.
typedef int (*NetCacheCheckFn)(NetContext *net, HttpJob *job, Atom url, int32_t method,
                               HeapHandle body, uint32_t cache_mode, uint32_t options,
                               uint32_t *kind_out, int32_t *id_out);

// The cache operations, in slot order (cache_decisions.h fills them). Each
// takes the job first; the engine's cache services call them too.
struct HttpCacheOps {
    // 0: key {URL, method, body} and options to an entry id and kind; 1 found, 0 none.
    int (*lookup)(HttpJob *job, Atom url, int32_t method, HeapHandle body, uint32_t options,
                  int32_t *id_out, uint32_t *kind_out);
    // 1: copies an entry's caching facts (texts lent); 1.
    int (*control)(HttpJob *job, uint32_t kind, int32_t id, CacheControlInfo *out);
    // 2: the caller is done with a copied record.
    void (*control_done)(HttpJob *job, CacheControlInfo *info);
    // 3: changes the use count of the job's entry; *out 1 for a memory or disk entry.
    int (*release)(HttpJob *job, int32_t delta, int32_t *out);
    // 4: binds the job's LoadJob to its entry; 0, -5 gone, other failures.
    int (*store)(HttpJob *job, uint32_t option, int mark);
    // 5: removes the entry for the job's key.
    void (*remove)(HttpJob *job);
    // 6: adds the finished response to the cache when it may be stored.
    void (*store_response)(HttpJob *job);
    // 7: milliseconds to the cache's own next work; 0x7fffffff none.
    int32_t (*next_timeout)(HttpJob *job);
};

// The credential services the handler and the response handling call when
// the user answers a challenge. Net_Init installs HttpJob_CreateAuthAnswer
// and HttpJob_ApplyAuthAnswer, which store answers in the credential cache.
struct HttpAuthServices {
    // Makes, stores and attaches an answer to the LoadJob (replacing that
    // side's earlier one): 1, or 0 on failure.
    int (*create_answer)(HttpJob *job, int32_t scheme, int32_t side, const char *params,
                         int32_t params_length, const char *realm, int32_t realm_length,
                         const char *user, int32_t user_length, const char *password,
                         int32_t password_length, Atom proxy_host, int32_t proxy_port,
                         int keep_user, int keep_password);
    // Stores an answered answer's credentials: 0, -6.
    int (*apply_answer)(HttpJob *job, AuthAnswer *answer);
};

// The engine's network record. Net_Init zeroes and fills it; the host binds
// &net->ops to scheme ids 0 and 1. Lives as long as the engine context.
struct NetContext {
    SchemeHandlerOps ops;            // the loader's slots; the loader hands &ops back to create
    MediaTypeRegistry *media_types;  // given to Net_Init
    SchemeRegistry *schemes;         // resolves redirect targets
    HttpLibrary library;
    int32_t read_chunk;              // bytes per body read, NET_READ_CHUNK
    int16_t connection_mode;         // request version for Http_BuildRequestHeaders, 2
    int16_t spare;
    uint32_t request_line_mode;      // secure-connection options for Http_BuildRequestHeaders, 6
    HandleString extra_headers;      // lines sent with every request (empty at start)
    uint32_t flags;                  // NET_*
    int32_t default_freshness;       // seconds for the freshness evaluation; -1 none
    int32_t concurrency_limit;       // most jobs with an open stream (below NET_MAX_OPEN_STREAMS); -1 none
    int32_t open_streams;            // jobs with an open stream now
    HttpJob *queue_first;            // jobs waiting for a stream, oldest first; the loader parks them
    HttpJob *queue_last;
    int32_t queue_woken;             // the first jobs of the queue woken to open their stream
    NetPreRequestHook pre_request;
    NetRedirectHook redirect;
    NetCredentialPromptHook credential_prompt;
    NetResponseObserver response_observer;
    NetJobClosedHook job_closed;
    NetCredentialProvider credential_provider;
    NetCertificateHook certificate_check;
    HttpCacheOps cache_ops;
    NetCacheCheckFn check_cache;     // HttpHandler_CheckCache at start; WAP and kept pages replace it
    HttpAuthServices auth;
    HttpCache cache;                 // started by Net_Init; must not move (its tables point into it)
};

// ---------------------------------------------------------------- HttpJob

// HttpJob flags.
enum : uint32_t {
    HJ_HANDLED = 0x1,            // the response has been handled
    HJ_DISCARD = 0x2,            // drain the body (from the cache, or only a retry follows)
    HJ_REDIRECT = 0x4,           // restart the LoadJob with its redirect target
    HJ_RETRY = 0x8,              // restart the LoadJob with the same URL
    HJ_WAIT_PRE_REQUEST = 0x10,  // waiting for the pre-request answer
    HJ_WAIT_REDIRECT = 0x20,     // waiting for the redirect answer
    HJ_WAIT_CREDENTIALS = 0x40,  // waiting for the credential answer
    HJ_WAITING = 0x70,
    HJ_VALIDATING = 0x80,        // a conditional or range request from a cache entry (texts held)
    HJ_RANGES = 0x100,           // "Accept-Ranges: bytes"
    HJ_CACHED = 0x200,           // the cache holds this response
    HJ_NO_STORE = 0x1000,        // the response must not be stored
    HJ_NO_STORE_AUTH = 0x2000,   // the same; also set by a 401/407 to a validation
    HJ_CODED = 0x4000,           // the response has a content coding
};

// HttpJob states.
enum : int32_t {
    HJ_RUNNING = 0,
    HJ_FINISHED = 1,             // served from the cache, or the whole response received
    HJ_WAIT = 2,                 // waiting (reported to the loader as waiting)
    HJ_FAILED = 3,               // finished early; the error code is in the LoadJob
    HJ_RUNNING_WAIT = 4,         // running, waiting for a socket notification
    HJ_RESTART = 6,              // the LoadJob must be restarted
    HJ_QUEUED = 7,               // waiting in the net's queue for a stream (parked in the loader)
};

enum : int32_t {
    HJ_START_FIRST = -2,         // start word before the pre-request hook ran
    HJ_START_PENDING = -1,       // the hook ran, the stream is not open yet
};

// Cache entry kinds.
enum : uint32_t {
    CACHE_ENTRY_NONE = 0,
    CACHE_ENTRY_IN_USE = 0x10002,
    CACHE_ENTRY_MEMORY = 0x20002,
    CACHE_ENTRY_DISK = 0x40002,
};

// Validation texts, in order.
enum : int { HJ_IF_RANGE = 0, HJ_RANGE, HJ_IF_NONE_MATCH, HJ_IF_MODIFIED_SINCE, HJ_VALIDATION_TEXTS };

// LoadJob job-state bits kept by this handler across restarts (the loader
// leaves bits above 0x100 alone).
enum : uint32_t {
    JOB_STATE_STALE_RETRIED = 0x10000,  // a stale Digest nonce was retried once
};

// Request-flag fields.
enum : uint32_t {
    REQUEST_CLASS_SHIFT = 12,
    REQUEST_CLASS_MASK = 0xfff000,       // bits 12 to 23
    REQUEST_LOOKUP_OPTIONS = 0xc000,     // bits 14 and 15
    REQUEST_DO_NOT_STORE = 0x10000000,   // bit 28
};

// LoadStream flags written by the handler.
enum : uint32_t {
    STREAM_VIA_PROXY = 0x1,
    STREAM_NOT_REUSABLE = 0x2,           // not reused without a new fetch
    STREAM_BODY_INCOMPLETE = 0x10,
    STREAM_BOUND_BY_VALIDATION = 0x20,   // a 304 or 206 bound the cached entry
};

// AuthAnswer flag: the answer carries the challenge it answers.
enum : uint32_t { AUTH_ANSWERED = 0x1 };

// Progress phases written into the LoadJob.
enum : int32_t { HJ_PHASE_CACHED = 7 };

// One http: or https: fetch of a LoadJob; a fixed heap block made by
// HttpHandler_Create and freed by HttpHandler_Free (the loader's slots).
struct HttpJob {
    NetContext *net;
    int32_t start;               // HJ_START_FIRST, HJ_START_PENDING, then the stream state
    Atom url;                    // one reference (the LoadJob's URL at creation)
    int32_t method;              // METHOD_*
    HeapHandle stream;           // HttpStream, or 0
    int32_t state;               // HJ_RUNNING .. HJ_RESTART
    uint16_t flags;              // HJ_* (16 bits)
    int16_t status;              // -1 before a response
    int32_t stream_state;        // HttpStream state seen at the last step
    LoadJob *job;                // the LoadJob served
    uint32_t request_flags;      // copied from the LoadJob
    uint32_t entry_kind;         // CACHE_ENTRY_*
    int32_t entry_id;
    HandleString validation[HJ_VALIDATION_TEXTS];  // each or 0; held under HJ_VALIDATING
    HandleString cookie;         // the Cookie value built at creation, or 0
    int32_t bytes_received;      // the stream's counts, kept when it is closed
    int32_t bytes_sent;
    int32_t joined;              // body bytes of the cached part a 206 answer continues; 0 none
    int32_t read_size;           // bytes asked of the LoadStream per body step (HJ_READ_*)
    int32_t queued;              // 0 not in the net's queue; 1 waiting there; 2 woken, to open its stream
    HttpJob *queue_next;         // neighbours in the net's queue
    HttpJob *queue_prev;
};

// ---------------------------------------------------------------- operations

// Zeroes the record, fills the operation record, the defaults, the cache
// operations and the credential services of the credential cache, and
// starts the HttpCache and the HttpLibrary. The cache starts with every
// limit 0 and no directory: it keeps nothing until the host gives it a
// directory (Net_SetCacheDirectory) and the settings give it limits
// (Cache_SetLimits on net->cache). 1, or 0 (nothing left held). The host's
// file operations must be in place first (the cache copies them).
[[nodiscard]] int Net_Init(NetContext *net, MediaTypeRegistry *media_types, SchemeRegistry *schemes);
// Frees the cache (its index written), the extra-header text and the
// library; every job must be freed.
void Net_Term(NetContext *net);
// Moves the cache's disk level to a directory (an engine path): the old
// one's index is written, the new one's read. 0, -1, -2 (a disk entry is
// in use) or -6, as Cache_SetDirectory.
[[nodiscard]] int Net_SetCacheDirectory(NetContext *net, const char *path, int32_t length);

// The loader's slots (loader.h: SchemeHandlerOps).
void *HttpHandler_Create(const SchemeHandlerOps *record, LoadJob *job, uint32_t request_flags);
void HttpHandler_Free(void *instance, LoadJob *job);
// One step: HANDLER_BUSY, HANDLER_WAITING (with *delay), HANDLER_FINISHED,
// HANDLER_FAILED or HANDLER_RESTART (the LoadJob's restart bit set).
int HttpHandler_Step(void *instance, LoadJob *job, int32_t *delay);
// Closes the stream and marks the job cancelled.
void HttpHandler_Cancel(void *instance);
// 0: the response is consumed and must not be stored; 1: offer it to the
// cache's disk store.
void HttpHandler_DataNotice(void *instance, int final);
// The loader's pump slot: closes idle connections; milliseconds to the
// pool's next deadline.
int32_t HttpHandler_Pump(const SchemeHandlerOps *record);

// The handler's own step results (HJ_* states) mapped for the loader.
int HttpJob_Finish(HttpJob *job, int cancelled);
// After the body: 6 to restart (redirect or retry), else 1.
int HttpJob_Restart(HttpJob *job);
// Releases a held validation: the release's out word, 0 when none was held.
int32_t HttpJob_ReleaseValidation(HttpJob *job);
// Fails the LoadJob with code (the code stays when one is set already).
void HttpJob_FailLoad(HttpJob *job, int32_t code);

// The engine's answer to the pre-request question.
void HttpJob_AnswerPreRequest(HttpJob *job, int yes);
