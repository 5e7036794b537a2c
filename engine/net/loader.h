// loader.h: the resource loader's records: loader, scheme handlers, jobs and streams.
//
// The ResourceLoader (one per engine context) turns submitted LoadRequests
// (load_request.h) into LoadJobs, binds each job to the scheme handler of
// its URL's scheme, shares a running GET among equal requests and runs
// every job in the engine's time slices (Loader_Tick). The bytes of a job
// flow through its LoadStream: the scheme handler fills it (begin, write
// area, commit, end) and the engine reads it through LoadHandles.
//
// Records: a LoadJob and a LoadStream are fixed heap blocks (Heap_Alloc),
// reference-counted: a job by its holders (every LoadHandle and LoadRef
// holds one), a stream by the job and whoever else stores it. The stream's
// data buffer is a movable block that readers lock while reading.
//
// Stream protocol of a scheme handler, inside its step:
//     LoadStream_Begin(job, announced length or -1);
//     char *area = LoadStream_GetWriteBuffer(job, wanted, &room);   // locked
//     ... copy up to room bytes ...
//     LoadStream_Commit(job, written);                              // unlocks
//     ...
//     LoadStream_End(job);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/base/hash_table.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"

struct AuthAnswer;
struct CertList;
struct LoadHandle;
struct LoadJob;
struct LoadRequest;
struct MediaTypeRegistry;
struct ResourceLoader;
struct SchemeRegistry;

// ---------------------------------------------------------------- scheme handlers

// Results of a scheme handler's step, read as bits: bit 1 finished (3:
// finished with failure); bit 2 without bit 1 restart; exactly 0 busy;
// exactly 4 waiting.
enum : int {
    HANDLER_BUSY = 0,        // run again at once
    HANDLER_FINISHED = 1,
    HANDLER_RESTART = 2,     // alone: a redirect target or a retry was stored in the job
    HANDLER_FAILED = 3,      // finished with failure (bit 2 = failure)
    HANDLER_WAITING = 4,     // run again after the delay written to *delay
    HANDLER_PARKED = 8,      // nothing to do until LoadJob_Wake is called for the job
};

// The operations at the start of every scheme-handler record, in slot
// order; the handler's own data follow. One record per handler kind,
// filled by the engine context; an instance is made per job. Slots 0 and 2
// must be filled for the loader to use the record (a record without them
// counts as no handler); the other operations may be null (nothing to do).
// Pointers handed to an operation are valid for the call only, except the
// job, which outlives the instance (slot 1 is called before the job goes).
struct SchemeHandlerOps {
    // 0: a handler instance for the job, or null when out of memory.
    void *(*create)(const SchemeHandlerOps *record, LoadJob *job, uint32_t job_flags);
    // 1: frees the instance.
    void (*free)(void *instance, LoadJob *job);
    // 2: one step; HANDLER_* bits, *delay in milliseconds for HANDLER_WAITING.
    int (*step)(void *instance, LoadJob *job, int32_t *delay);
    // 3: the job was cancelled.
    void (*cancel)(void *instance);
    // 4: final 0: a reader consumed data (room in a fixed window); 1: the
    // job finished and its final notice is delivered.
    void (*data_notice)(void *instance, int final);
    // 5: reserved, a no-op in every handler.
    void (*reserved)(void *instance);
    // 6: writes 0 to *out and answers 0.
    int (*query)(int32_t *out);
    // 7: called when no job is active.
    void (*idle_notice)(const SchemeHandlerOps *record);
    MediaTypeRegistry *media_types;   // 8
    SchemeRegistry *schemes;          // 9
    // 10: the handler's own periodic work, run by the loader's tick before
    // any job steps; milliseconds to its next deadline (0x7fffffff none).
    // Only the handler bound to scheme id 0 (http and https) has one; null
    // in the others.
    int32_t (*pump)(const SchemeHandlerOps *record);
};

// One entry of the loader's handler table; scheme id -1 = free entry.
struct SchemeBinding {
    int32_t scheme_id;
    const void *handler;   // the scheme handler's record (SchemeHandlerOps first)
};
enum { LOADER_HANDLER_SLOTS = 8 };

// ---------------------------------------------------------------- loader

// Loader flags.
enum : uint32_t {
    LOADER_NO_COOKIES = 1,        // requests get REQUEST_NO_COOKIE
    LOADER_NO_REFERRER = 2,       // requests get REQUEST_NO_REFERER
    LOADER_ESTIMATE_EXPIRY = 16,  // estimate an expiry from "Last-Modified:"
};

// Through it Loader_Submit obtains jobs (the kept-page hook; otherwise
// Loader_GetOrCreateJob). Answers 0 with *job_out holding one holder, or an error.
struct LoaderSubmitHook {
    void *context;
    int (*function)(void *context, ResourceLoader *loader, LoadRequest *request, LoadJob **job_out);
};

// The referrer to send for a URL (one more reference), or 0.
typedef Atom (*LoaderReferrerFn)(ResourceLoader *loader, Atom url, Atom referrer, uint32_t flags);

// Parameters handed to the loader and the network layer; the engine context
// holds them and the content classifier reads them.
struct LoaderParams {
    void *media_types;           // the context's MediaTypeRegistry
    int32_t *charset_family;     // the context's default charset family
    int32_t word2;               // -1
    int32_t word3;               // 1
    int32_t sizes[6];            // 4096 each
    void *markup_callbacks[2];
    void *host_callbacks[3];     // the host's decisions (content_classifier.h); null: none
};

enum { LOADER_JOB_BUCKETS = 4096 };   // chains stay short with thousands of jobs queued

// The loader; embedded in the engine context, which binds the scheme
// handlers in the table at its head.
struct ResourceLoader {
    SchemeBinding handlers[LOADER_HANDLER_SLOTS];  // scheme id -1 = free
    int32_t default_load_mode;     // default cache mode: 0x400; the engine settings replace it
    uint32_t flags;                // LOADER_*; starts as 16
    IdTree jobs;                   // job tree: node bodies hold a LoadJob pointer
    int32_t list_head;             // node whose children are the jobs in order
    int32_t finished_marker;       // first finished job's node; 0 when none has finished
    int32_t priority_count;        // active jobs with the priority bit
    int32_t pending_notices;       // finished jobs whose final data notice is still due
    void *owner;                   // the engine context that embeds the loader, or null
    MediaTypeRegistry *media_types;
    SchemeRegistry *schemes;
    int32_t max_redirects;         // 30; read by the HTTP handler
    int32_t max_auth_retries[2];   // servers, proxies; -1 = no limit
    const LoaderParams *classifier_params;  // the context's loader parameter block, or null
    LoadHandle *default_handle;    // runs the classifier over a job
    LoaderSubmitHook submit_hook;  // function null: none
    LoaderReferrerFn referrer_policy;
    HashTable job_table;           // key {URL, method, body}; elements are job-tree node ids
    uint32_t job_buckets[LOADER_JOB_BUCKETS];
    LoadJob *ready_first;          // the ready list: active jobs a pass steps, in order; null empty
    LoadJob *ready_last;
    int32_t ready_count;
    int32_t woken;                 // a job became ready since the last tick: run again at once
};

// ---------------------------------------------------------------- jobs

// Job flags (low bits; the request flags above bit 4 follow, load_request.h).
enum : uint32_t {
    JOB_DONE = 0x1,
    JOB_FAILED = 0x2,
    JOB_CANCELLED = 0x4,
    JOB_HAS_DATA = 0x8,
    JOB_TYPE_KNOWN = 0x10,
    JOB_STREAM_OPEN = 0x80,
    JOB_OWN_BITS = 0x1f,          // cleared from the request flags when a job is made
};

// Job state word.
enum : uint32_t {
    JOB_STATE_NETWORK = 0x1,      // counted as a network job
    JOB_STATE_PRIORITY = 0x10,
    JOB_STATE_PROGRESS = 0x20,    // counted in the window's progress record
    JOB_STATE_IN_TABLE = 0x40,
    JOB_STATE_RESTART = 0x80,     // restart pending
    JOB_STATE_NO_STATUS_CHECK = 0x100,
};

struct LoadStream;

// One fetch. Made by the loader, reference-counted by its holders; freed
// when the last holder releases it.
struct LoadJob {
    ResourceLoader *loader;       // owner
    int32_t node;                 // job-tree node, 0 when not queued
    uint32_t flags;               // JOB_* and the request flags above bit 4
    uint32_t bucket_link;         // next job (node id) in its hash bucket, 0 ends
    uint16_t holders;             // handles and references that hold the job
    uint16_t stopped_holders;     // holders that have stopped it
    uint16_t redirect_count;      // counted by the HTTP handler
    uint16_t auth_count[2];       // servers, proxies; counted by the HTTP handler
    int32_t method;               // HTTP method number, 1 (GET) by default
    Atom url;                     // current URL (after redirects)
    Atom referrer;                // or 0
    HeapHandle body;              // PostBody, or 0
    Atom redirect_target;         // stored by the handler with a redirect, or 0
    Atom first_url;               // the URL before the first redirect, or 0
    HandleString extra_headers;   // request header lines, or 0
    const SchemeHandlerOps *handler;  // 0 for jobs without a scheme handler
    void *instance;               // the handler's instance, or 0
    intptr_t cache_answer;        // 0 from the network; the cache entry that answered; 1 none (cache only)
    uint32_t job_state;           // JOB_STATE_*
    int32_t request_size;         // header block plus body length, set by the HTTP handler
    int32_t received_bytes;       // bytes received so far from the connection
    int32_t progress_state;       // phase reported by the handler, -1 none
    int32_t status;               // protocol status code, -1 none
    int32_t error;                // 0, or a negative error code
    LoadStream *stream;           // one reference
    int32_t window;               // fixed buffer size for streaming readers; -1 whole body kept
    int32_t consumed;             // bytes dropped from the front of the buffer by readers
    AuthAnswer *server_answer;    // taken from the request, or 0
    AuthAnswer *proxy_answer;
    int32_t schedule;             // JOB_SCHEDULE_*: where the queued job stands
    LoadJob *ready_next;          // neighbours in the loader's ready list, null at its ends
    LoadJob *ready_prev;
};

// Where a queued job stands. Only ready jobs are stepped: a job whose
// handler answered HANDLER_PARKED waits outside the ready list until it is
// woken (LoadJob_Wake) or cancelled, so that a pass costs the jobs that
// have something to do, not every job queued.
enum : int32_t {
    JOB_SCHEDULE_PARKED = 0,      // active, not stepped until woken (also: not queued)
    JOB_SCHEDULE_READY = 1,       // active, in the ready list
    JOB_SCHEDULE_FINISHED = 2,    // behind the finished marker
};

// ---------------------------------------------------------------- streams

// Stream flags.
enum : uint32_t {
    STREAM_NO_CACHE = 0x2,
    STREAM_NO_STORE = 0x4,
    STREAM_CACHE_FACTS = 0x1ff,   // the bits the cache keeps (0x1 .. 0x100), but for:
    STREAM_NOTICE_PENDING = 0x8,  // final data notice still due; the loader's own, never copied
    STREAM_ARCHIVE = 0x100,       // archive content
    // A copy restored from a saved page: it gives no security information,
    // and its page gets an opaque origin (LoadHandle_IsSavedCopy).
    STREAM_SAVED_COPY = 0x400,
};

// Expiry kinds.
enum : int32_t { EXPIRY_NONE = 0, EXPIRY_DATE = 1, EXPIRY_REVALIDATE = 2 };

// A job's bytes and the facts of its response.
struct LoadStream {
    uint32_t flags;               // STREAM_*
    int32_t references;           // count; freed at 0
    DateTime time;                // of the response, set when data begin; zero none
    HeapHandle data;              // the data buffer (movable), or 0
    HandleString header_text;     // the response header lines, or 0
    int32_t received;             // bytes received; the buffer holds received - consumed
    int32_t expected;             // expected length, -1 when none was announced
    int32_t size_hint;            // first announced length, sizes the buffer; -1 none
    int32_t media_type;           // detected or declared type; -2 undecided, -1 none
    HandleString etag;            // or 0
    HandleString last_modified;   // or 0
    DateTime expiry;
    int32_t expiry_kind;          // EXPIRY_*
    CertList *certificates;       // of an https response, or 0
    uint32_t tls_version;         // the protocol its connection negotiated (major << 8 | minor), 0 unknown
};

// Caching facts of a response, on the caller's stack.
struct CacheControlInfo {
    uint32_t flags;               // as the stream's
    DateTime time;
    int32_t expected;             // -1 none
    int32_t size_hint;            // -1 none
    int32_t media_type;
    HandleString etag;
    HandleString last_modified;
    DateTime expiry;
    int32_t expiry_kind;
};

enum : int32_t {
    STREAM_MAX_FIRST_BUFFER = 204800,  // the first buffer never exceeds this, whatever was announced
};

// ---------------------------------------------------------------- loader operations

enum : int32_t {
    LOADER_NO_DEADLINE = 0x7fffffff,   // a tick or pass with nothing to wait for
    LOADER_MAX_REDIRECTS = 30,         // default of max_redirects
};

// Modes of Loader_QueueJob.
enum : int {
    LOADER_QUEUE_FINISHED = 1,   // append behind the active jobs
    LOADER_QUEUE_UNLISTED = 2,   // keep the job out of the job table (never shared)
};

// Clears the record and sets up the job tree, the job table and the default
// handle; every handler entry free. `params` are the classifier parameters
// (null: no type detection by the loader); `owner` is kept for the loader's
// users. 1, or 0 with everything freed.
[[nodiscard]] int Loader_Init(ResourceLoader *loader, const LoaderParams *params, void *owner,
                              MediaTypeRegistry *media_types, SchemeRegistry *schemes);
// Frees the default handle, the job tree and the table. Every job must
// have been released by its holders.
void Loader_Term(ResourceLoader *loader);

// Settles the request's cache mode, makes a handle for it and gives the
// handle a job (through the submit hook when one is installed, else
// Loader_GetOrCreateJob). 0 with *handle_out (the caller's), -6, or the
// error of the job start (-5 no handler for the scheme), with *handle_out
// null. A file: request whose parent is not a file: document is refused
// (-8). The request's body, extra headers and answers pass to a new job;
// the caller still releases the request.
int Loader_Submit(ResourceLoader *loader, LoadRequest *request, LoadHandle **handle_out);
// Shares a running job with the request's key when that is allowed (one
// more holder), else starts a new one. 0 with *job_out holding one holder
// reference for the caller, or the error of Loader_StartJob.
int Loader_GetOrCreateJob(ResourceLoader *loader, LoadRequest *request, LoadJob **job_out);
// The most recently queued job with the request's key {URL, method, body},
// or 0. *may_share_out: 1 when the request may share it (a GET whose cache
// mode neither bypasses nor forbids sharing, on a job that is not done, not
// marked never-share and untouched by readers). *cache_mode_out: the
// request's cache mode. Both outputs may be null.
LoadJob *Loader_FindJob(ResourceLoader *loader, LoadRequest *request, int *may_share_out,
                        uint32_t *cache_mode_out);
// Makes a job from the request, binds it to the handler of the request's
// scheme and queues it among the active jobs (in the job table unless the
// request's sharing word forbids sharing). 0 with *job_out (one holder for
// the caller); -5 no handler for the scheme, -6 out of memory (the job is
// released again).
int Loader_StartJob(ResourceLoader *loader, LoadRequest *request, LoadJob **job_out);
// The handler record bound to the scheme id (-1: the id of the URL's
// scheme, its text up to the first ":"), or 0 when none is bound or the
// bound record lacks its create or step operation.
const SchemeHandlerOps *Loader_FindSchemeHandler(ResourceLoader *loader, Atom url, int32_t scheme_id);
// One tick: the http handler's pump, then (with active jobs) a priority and
// a normal pass, or (without) the final data notices and the idle notices.
// Milliseconds until the loader wants to run again (LOADER_NO_DEADLINE:
// nothing to do; 0 when a job was woken since the last tick); *count_out:
// network jobs stepped that are still busy.
int32_t Loader_Tick(ResourceLoader *loader, int32_t *count_out);
// One pass over the jobs that are ready when it starts (priority pass:
// only those with JOB_STATE_PRIORITY; else only the others): each is
// stepped once and acted on; parked jobs are not stepped. Busy network
// jobs are added to *count. Milliseconds until the pass wants to run again.
int32_t Loader_Schedule(ResourceLoader *loader, int priority_pass, int32_t *count);
// The referrer to send with a request for `url`: an "http:" referrer
// always, an "https:" one only to an "https:" URL, none otherwise (ASCII
// case ignored). A new reference, or 0.
Atom Loader_ReferrerPolicy(ResourceLoader *loader, Atom url, Atom referrer, uint32_t flags);
// Makes the job's tree node (its id, or 0 when out of memory): counts a
// priority job; unless LOADER_QUEUE_UNLISTED, enters the job in the job
// table (first in its chain); without LOADER_QUEUE_FINISHED links it last
// among the active jobs, with it at the end (finished), becoming the
// finished marker when there is none.
int32_t Loader_QueueJob(ResourceLoader *loader, LoadJob *job, int mode);
// The reverse; nothing for a job without a node.
void Loader_UnqueueJob(ResourceLoader *loader, LoadJob *job);
// Clears the counted mark (LoadJob_MarkCounted) of every queued job.
void Loader_ClearCountedMarks(ResourceLoader *loader);
// Binds a handler record to a scheme id: the first entry of the table that
// is free or already holds the id. 0 for a null handler or when every
// entry holds another id.
int Loader_BindHandler(ResourceLoader *loader, int32_t scheme_id, const void *handler);
// Removes the binding of a scheme id (nothing when unbound); free entries
// stay at the end of the table.
void Loader_UnbindHandler(ResourceLoader *loader, int32_t scheme_id);

// ---------------------------------------------------------------- job operations

// A job with a new stream, or 0: holders 1, method 1, status -1, window -1.
// From a request: its flags without the low five bits, method, URL and
// referrer (one more reference each); body, extra headers and both answers
// are moved out of the request.
LoadJob *LoadJob_Create(ResourceLoader *loader, LoadRequest *request);
// Drops one holder (counting it as stopped first unless `stopped`); the
// last holder cancels the job, unqueues and destroys it. The remaining
// holder count.
int32_t LoadJob_Release(LoadJob *job, int stopped);
// One more stopped holder; when every holder has stopped, the job is cancelled.
void LoadJob_HolderStopped(LoadJob *job);
// When not done: every holder counts as stopped and the job is cancelled.
void LoadJob_StopAll(LoadJob *job);
// When not done: done and cancelled, the handler told, an open stream ended.
void LoadJob_Cancel(LoadJob *job);
// Binds the job to the handler of a scheme id (-1: of its URL's scheme) and
// makes the handler's instance for it. 0; -5 no handler (job error -1,
// failed); -6 the handler made no instance (job error -6, failed).
int LoadJob_BindHandler(LoadJob *job, int32_t scheme_id);
// Puts a parked active job back into the ready list (at its end), so that
// the next pass steps it; nothing for a job that is ready, finished or not
// queued. A tick during which a job was woken answers 0.
void LoadJob_Wake(LoadJob *job);
// One step of the job's handler (HANDLER_* bits; 1 when the job has no
// instance). *delay gets the handler's wake-up time, LOADER_NO_DEADLINE
// when it names none. Bit 1 marks the job done; 3 also failed.
int LoadJob_Step(LoadJob *job, int32_t *delay);
// After the handler answered HANDLER_RESTART with JOB_STATE_RESTART set:
// the job takes its redirect target (without fragment) as its URL, keeping
// the URL before the first redirect, gets a new stream and is bound again
// to the handler of the new URL's scheme and queued among the active jobs.
// Without a target the job starts again with the same URL. 1 restarted; 0
// not (no restart pending, no handler for the new scheme: error -1, out of
// memory: error -6), the job then failed and possibly out of the tree.
int LoadJob_Restart(LoadJob *job);
// Replaces the job's stream; the caller's reference of the new one passes to the job.
void LoadJob_SetStream(LoadJob *job, LoadStream *stream);
// Runs the content classifier over a job whose type is not known yet, for
// the type only; the type becomes known once the classifier decides it
// (it may need more data first).
void LoadJob_DetectContentType(LoadJob *job);
// The handler's data notice with (instance, 0): a reader consumed data.
void LoadJob_DataNotice(LoadJob *job);
// Marks the job failed with a negative error code.
void LoadJob_Fail(LoadJob *job, int32_t error);
// Marks the job failed with a protocol status; its error code stays.
void LoadJob_FailWithStatus(LoadJob *job, int32_t status);
// Clears the job's error code; its flags stay.
void LoadJob_ClearError(LoadJob *job);
// Sets the media type of the job's stream (when it has one) and marks the type known.
void LoadJob_SetMediaType(LoadJob *job, int32_t media_type);
// Marks the job as counted in a progress record (JOB_STATE_PROGRESS) until
// Loader_ClearCountedMarks. 1 when newly marked, 0 when it was marked already.
int LoadJob_MarkCounted(LoadJob *job);

// ---------------------------------------------------------------- stream operations

// A new stream: references 1, expected and size hint -1, media type -2.
LoadStream *LoadStream_Create();
// One reference less; at 0 the stream and everything it holds are freed.
void LoadStream_Release(LoadStream *stream);
// Announces a length (-1: unknown); stamps the stream's time when it has
// none; the job gets JOB_STREAM_OPEN.
void LoadStream_Begin(LoadJob *job, int32_t length);
// A locked pointer at the write position with *room bytes free, or null
// when out of memory or when `wanted` more bytes would pass 2^31-1 in all;
// stays locked until LoadStream_Commit.
char *LoadStream_GetWriteBuffer(LoadJob *job, int32_t wanted, int32_t *room_out);
// Unlocks the buffer; a positive count is added to the received bytes.
void LoadStream_Commit(LoadJob *job, int32_t count);
// Finishes the stream: expected = received, buffer shrunk; clears JOB_STREAM_OPEN.
void LoadStream_End(LoadJob *job);
// The finishing part of LoadStream_End without the job's flags: expected =
// received; the buffer shrunk to what it holds (1 byte when empty, the
// window when that is larger).
void LoadStream_Finish(LoadJob *job);
// Writes a whole body into the job's stream and ends it: the stream gets
// the media type, the job data and a known type. 1; 0 when out of memory,
// the job then failed with -6. The bytes must not lie in an unlocked
// movable block.
int LoadJob_ServeBody(LoadJob *job, const char *bytes, int32_t length, int32_t media_type);

// ---------------------------------------------------------------- caching facts

// Frees the info's ETag and Last-Modified and zeroes the record.
void CacheControl_Clear(CacheControlInfo *info);
// Reads the caching facts of a response's header lines into the info,
// whose expected length and size hint the caller has set (-1): the ETag and
// Last-Modified texts (copies the info owns), the no-cache and no-store
// flags and the expiry with its kind, judged from "Date:", "Expires:",
// "Last-Modified:" (an estimate, with LOADER_ESTIMATE_EXPIRY),
// "Pragma:" and "Cache-Control:". The response time (null or zero: none)
// is the clock the expiry is set on; a negative default lifetime gives
// none. The header text must stay in place (locked) during the call. 0, or
// -6 with the info cleared.
[[nodiscard]] int Loader_EvaluateFreshness(CacheControlInfo *info, const char *header_text,
                                           int32_t header_length, const DateTime *response_time,
                                           int32_t default_lifetime, uint32_t loader_flags);
// Copies the info's facts into the job's stream; its ETag and Last-Modified
// texts move into the stream (replacing the stream's) and leave the info.
void Loader_ApplyCacheControl(LoadJob *job, CacheControlInfo *info);
// The stream's facts for the cache. The ETag and Last-Modified in the info
// are the stream's own texts: the caller must not free them (no
// CacheControl_Clear on this info).
void LoadStream_GetCacheControl(const LoadStream *stream, CacheControlInfo *info);
