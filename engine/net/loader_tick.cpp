// loader_tick.cpp: submitting requests, sharing and starting jobs, and the loader's tick.
//
// A submitted request gets a LoadHandle and a LoadJob: a running GET with
// the same key is shared, otherwise a new job is made, bound to the scheme
// handler of its URL and queued among the active jobs. The tick then steps
// every ready job once a pass and acts on the handler's answer.
//
// The job list (children of the list head, in order):
//     active jobs ... | finished marker -> finished jobs ...
// 1. Active jobs are those before the marker; a job that finishes, or whose
//    restart fails, moves to the end of the list (Loader_Schedule).
// 2. The ready list holds the active jobs a pass steps, in the order they
//    became ready: a queued job, and one whose last answer was busy or
//    waiting. A job answering HANDLER_PARKED leaves it until its handler
//    wakes it (LoadJob_Wake) or it is cancelled, so that many queued jobs
//    that wait for a connection cost nothing per pass.
// 3. A pass steps only the jobs that were ready when it began, so a
//    restarted or woken job, queued again at the end of the ready list,
//    waits for the next pass: a pass is bounded by the jobs it started with.
// 4. Every finished job owes its handler one final data notice, delivered
//    by the first tick that finds no job active (STREAM_NOTICE_PENDING and
//    pending_notices count them).
//
// Divisions: submission and sharing; handlers and steps; restarts; type
// detection; passes and the tick.
#include <cassert>

#include "engine/base/status.h"
#include "engine/net/content_classifier.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/loader_internal.h"
#include "engine/net/resource_object.h"
#include "engine/net/url.h"

// ---- Resource objects ---------------------------------------------------------------
// The archive that a document came from (a saved page or a multipart
// document) may serve the document's requests.

// The URL under which the archive holds the request's URL: 0 with a new
// reference in *url_out, or nonzero when it holds none.
static int resource_lookup_url(HeapHandle object, const LoadRequest *request, Atom *url_out)
{
    return Resource_LookupUrl(object, request, url_out);
}

// A handle on the archive's part for the request: 0 with *handle_out, -5
// when the archive has no such part, or another error. Only stores of
// parts answer; other objects (a document of its own) serve no requests.
static int resource_open_part(HeapHandle object, LoadRequest *request, LoadHandle **handle_out)
{
    *handle_out = nullptr;
    if (!Resource_ServesParts(object))
        return ST_NOT_FOUND;
    return Resource_OpenPart(object, request, 0, handle_out);
}

static int32_t min_deadline(int32_t a, int32_t b) { return a < b ? a : b; }

// ---- Submission and sharing --------------------------------------------------------

// The cache mode a request runs with: the parent's for CACHE_MODE_PARENT,
// the loader's default for none, and the loader's default whatever the
// request asks when that default is cache-only.
static uint32_t settle_cache_mode(const ResourceLoader *loader, const LoadRequest *request)
{
    uint32_t loader_mode = (uint32_t)loader->default_load_mode & REQUEST_CACHE_MODE;
    uint32_t mode = request->flags & REQUEST_CACHE_MODE;
    if (mode == CACHE_MODE_PARENT)
        mode = request->parent ? request->parent->flags & REQUEST_CACHE_MODE : CACHE_MODE_DEFAULT;
    if (mode == CACHE_MODE_DEFAULT || mode == CACHE_MODE_PARENT || loader_mode == CACHE_MODE_ONLY)
        mode = loader_mode;
    return mode;
}

// The request now asks for `url` (its reference passes to the request);
// the scheme id follows the new URL.
static void replace_request_url(LoadRequest *request, Atom url)
{
    if (request->url)
        Atom_AddRef(request->url, -1);
    request->url = url;
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    UrlParts parts;
    Url_ParseWithScheme(request->loader ? request->loader->schemes : nullptr, text,
                        Atom_Length(url), &parts, &request->scheme_id, nullptr, nullptr, nullptr);
    Heap_Unlock(url);
}

// A request from a document that came out of an archive: the archive may
// know the URL under another name, or serve the part itself. 1 when
// *status (and *handle_out) is the submission's answer.
static int submit_to_parent_archive(LoadRequest *request, LoadHandle **handle_out, int *status)
{
    LoadHandle *parent = request->parent;
    if (!parent || !parent->resource_object)
        return 0;
    if ((request->flags & REQUEST_PARENT_LOOKUP) && !(request->flags & REQUEST_NO_PARENT_LOOKUP)) {
        Atom url = nullptr;
        // The archive holds the URL under another name: asked for by that
        // name, from the archive, or from elsewhere when it has no such part.
        if (resource_lookup_url(parent->resource_object, request, &url) == 0 && url)
            replace_request_url(request, url);
    }
    *status = resource_open_part(parent->resource_object, request, handle_out);
    return *status != ST_NOT_FOUND;
}

static int32_t scheme_of_url(const ResourceLoader *loader, Atom url);

// A file: URL reaches the local files: only a file: document (the
// request's parent) may load one; a page from elsewhere may not, whatever
// the path of its request. Requests without a parent come from the user.
static int file_load_from_elsewhere(const ResourceLoader *loader, const LoadRequest *request)
{
    if (!request->parent || !request->url)
        return 0;
    int32_t file_id = Url_SchemeId(loader->schemes, "file:", 5);
    if (file_id < 0 || scheme_of_url(loader, request->url) != file_id)
        return 0;
    const LoadJob *parent_job = request->parent->job;
    return !parent_job || !parent_job->url || scheme_of_url(loader, parent_job->url) != file_id;
}

int Loader_Submit(ResourceLoader *loader, LoadRequest *request, LoadHandle **handle_out)
{
    *handle_out = nullptr;
    if (file_load_from_elsewhere(loader, request))
        return ST_INVALID;
    request->flags = (request->flags & ~REQUEST_CACHE_MODE) | settle_cache_mode(loader, request);
    int status = 0;
    if (submit_to_parent_archive(request, handle_out, &status))
        return status;
    LoadHandle *handle = LoadHandle_Create(loader, request);
    if (!handle)
        return ST_NO_MEMORY;
    LoadJob *job = nullptr;
    const LoaderSubmitHook &hook = loader->submit_hook;
    status = hook.function ? hook.function(hook.context, loader, request, &job)
                           : Loader_GetOrCreateJob(loader, request, &job);
    if (status == 0 && !job)
        status = ST_FAIL;
    if (status != 0) {
        LoadHandle_Release(handle);
        return status;
    }
    LoadHandle_AttachJob(handle, job);
    *handle_out = handle;
    return 0;
}

int Loader_GetOrCreateJob(ResourceLoader *loader, LoadRequest *request, LoadJob **job_out)
{
    int may_share = 0;
    LoadJob *job = Loader_FindJob(loader, request, &may_share, nullptr);
    if (job && may_share) {
        job->holders++;
        *job_out = job;
        return 0;
    }
    return Loader_StartJob(loader, request, job_out);
}

int Loader_StartJob(ResourceLoader *loader, LoadRequest *request, LoadJob **job_out)
{
    *job_out = nullptr;
    LoadJob *job = LoadJob_Create(loader, request);
    if (!job)
        return ST_NO_MEMORY;
    job->job_state = 0;
    int status = LoadJob_BindHandler(job, request->scheme_id);
    if (status == 0) {
        int mode = (request->sharing & REQUEST_SHARING_NEVER) ? LOADER_QUEUE_UNLISTED : 0;
        if (!Loader_QueueJob(loader, job, mode)) {
            LoadJob_Fail(job, ST_NO_MEMORY);
            status = ST_NO_MEMORY;
        }
    }
    if (status != 0) {
        LoadJob_Release(job, 1);
        return status;
    }
    *job_out = job;
    return 0;
}

// ---- Handlers and steps ------------------------------------------------------------

// The scheme id of a URL's text up to its first ":", or -1.
static int32_t scheme_of_url(const ResourceLoader *loader, Atom url)
{
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    int32_t length = Atom_Length(url);
    const char *colon = (const char *)Mem_FindByte(text, ':', length);
    int32_t id = colon ? Url_SchemeId(loader->schemes, text, (int32_t)(colon - text) + 1) : -1;
    Heap_Unlock(url);
    return id;
}

const SchemeHandlerOps *Loader_FindSchemeHandler(ResourceLoader *loader, Atom url, int32_t scheme_id)
{
    if (scheme_id == -1)
        scheme_id = url ? scheme_of_url(loader, url) : -1;
    if (scheme_id < 0)
        return nullptr;
    for (const SchemeBinding &binding : loader->handlers) {
        if (binding.scheme_id != scheme_id)
            continue;
        const SchemeHandlerOps *ops = static_cast<const SchemeHandlerOps *>(binding.handler);
        return ops && ops->create && ops->step ? ops : nullptr;
    }
    return nullptr;
}

int Loader_BindHandler(ResourceLoader *loader, int32_t scheme_id, const void *handler)
{
    if (!handler)
        return 0;
    for (SchemeBinding &binding : loader->handlers) {
        if (binding.scheme_id == -1 || binding.scheme_id == scheme_id) {
            binding = SchemeBinding{scheme_id, handler};
            return 1;
        }
    }
    return 0;
}

// Free entries stay at the end of the table, so that binding an id again
// cannot leave a second entry for it further on.
void Loader_UnbindHandler(ResourceLoader *loader, int32_t scheme_id)
{
    SchemeBinding *table = loader->handlers;
    int kept = 0;
    for (int i = 0; i < LOADER_HANDLER_SLOTS; i++)
        if (table[i].scheme_id != scheme_id)
            table[kept++] = table[i];
    while (kept < LOADER_HANDLER_SLOTS)
        table[kept++] = SchemeBinding{-1, nullptr};
}

int LoadJob_BindHandler(LoadJob *job, int32_t scheme_id)
{
    assert(!job->instance && "a bound job is bound again");
    const SchemeHandlerOps *handler = Loader_FindSchemeHandler(job->loader, job->url, scheme_id);
    job->handler = handler;
    if (!handler) {
        LoadJob_Fail(job, ST_FAIL);
        return ST_NOT_FOUND;
    }
    job->instance = handler->create(handler, job, job->flags);
    if (!job->instance) {
        LoadJob_Fail(job, ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    return 0;
}

int LoadJob_Step(LoadJob *job, int32_t *delay)
{
    *delay = LOADER_NO_DEADLINE;
    int result = job->instance ? job->handler->step(job->instance, job, delay) : HANDLER_FINISHED;
    if (result & HANDLER_FINISHED) {
        job->flags |= JOB_DONE;
        if ((result & HANDLER_FAILED) == HANDLER_FAILED)
            job->flags |= JOB_FAILED;
    }
    return result;
}

// ---- Restarts ------------------------------------------------------------------------

int LoadJob_Restart(LoadJob *job)
{
    if (!(job->job_state & JOB_STATE_RESTART))
        return 0;
    job->job_state &= ~JOB_STATE_RESTART;
    ResourceLoader *loader = job->loader;
    Atom target = nullptr;
    if (job->redirect_target) {
        int status = Url_StripFragment(job->redirect_target, loader->schemes, &target);
        Atom_AddRef(job->redirect_target, -1);
        job->redirect_target = nullptr;
        if (status != 0 || !target) {
            LoadJob_Fail(job, ST_NO_MEMORY);
            return 0;
        }
    }
    LoadStream *stream = LoadStream_Create();
    if (!stream) {
        if (target)
            Atom_AddRef(target, -1);
        LoadJob_Fail(job, ST_NO_MEMORY);
        return 0;
    }
    int listed = (job->job_state & JOB_STATE_IN_TABLE) != 0;
    Loader_UnqueueJob(loader, job);   // under the old URL, which keys the table
    if (target) {
        if (job->first_url)
            Atom_AddRef(job->url, -1);
        else
            job->first_url = job->url;
        job->url = target;
    }
    if (job->instance && job->handler->free)
        job->handler->free(job->instance, job);
    job->instance = nullptr;
    stream->flags = job->stream->flags & ~(STREAM_NO_CACHE | STREAM_NO_STORE | STREAM_NOTICE_PENDING);
    LoadJob_SetStream(job, stream);
    // The flags and counts that described the old stream go with it.
    job->flags &= ~(JOB_DONE | JOB_HAS_DATA | JOB_TYPE_KNOWN | JOB_STREAM_OPEN);
    job->consumed = 0;
    if (LoadJob_BindHandler(job, -1) != 0)
        return 0;
    if (!Loader_QueueJob(loader, job, listed ? 0 : LOADER_QUEUE_UNLISTED)) {
        LoadJob_Fail(job, ST_NO_MEMORY);
        return 0;
    }
    return 1;
}

// ---- Type detection --------------------------------------------------------------

// The loader's own handle is pointed at the job for the classifier, which
// takes no reference; the job's holders do not change.
void LoadJob_DetectContentType(LoadJob *job)
{
    ResourceLoader *loader = job->loader;
    LoadHandle *handle = loader->default_handle;
    const LoaderParams *params = loader->classifier_params;
    if ((job->flags & JOB_TYPE_KNOWN) || !handle || !params)
        return;
    assert(!handle->job && "the default handle is in use");
    handle->job = job;
    handle->flags = job->flags & ~(JOB_OWN_BITS | JOB_STREAM_OPEN);
    ContentClassifier classifier;
    Classifier_Init(&classifier, params, handle);
    classifier.budget = CLASSIFIER_NO_BUDGET;
    classifier.forced_charset = -1;
    classifier.flags |= CLASSIFIER_CHARSET_SETTLED;   // the type only
    (void)Classifier_Step(&classifier);               // undecided: tried again next pass
    Classifier_Reset(&classifier);
    handle->job = nullptr;
    handle->flags = 0;
}

// ---- Passes and the tick ---------------------------------------------------------

static int32_t first_active(ResourceLoader *loader)
{
    int32_t first = loader_node_links(loader, loader->list_head).first_child;
    return first == loader->finished_marker ? 0 : first;
}

// Moves a job behind the active ones (it becomes the marker when no job has
// finished yet). A job that lost its node in a failed restart gets a new one
// there; without memory for it the job stays out of the list, done.
static void move_to_finished(ResourceLoader *loader, LoadJob *job)
{
    if (!job->node) {
        (void)Loader_QueueJob(loader, job, LOADER_QUEUE_FINISHED | LOADER_QUEUE_UNLISTED);
        return;
    }
    IdTree_InsertBefore(&loader->jobs, loader->list_head, 0, job->node);
    if (!loader->finished_marker)
        loader->finished_marker = job->node;
    loader_set_ready(loader, job, 0);
    job->schedule = JOB_SCHEDULE_FINISHED;
}

// A job that finished: its final notice becomes due, and an error answer
// without a body fails it.
static void finish_job(ResourceLoader *loader, LoadJob *job)
{
    move_to_finished(loader, job);
    if (!(job->stream->flags & STREAM_NOTICE_PENDING)) {
        job->stream->flags |= STREAM_NOTICE_PENDING;
        loader->pending_notices++;
    }
    int32_t status = job->status;
    if (!(job->flags & JOB_FAILED) && !(job->job_state & JOB_STATE_NO_STATUS_CHECK) &&
        status != -1 && status != 200 && status != 304 && job->stream->expected == 0 &&
        job->error == 0)
        LoadJob_Fail(job, ST_ERROR_NO_BODY);
}

// Steps one active job and acts on the answer. The milliseconds until the
// job wants to run again.
static int32_t run_job(ResourceLoader *loader, LoadJob *job, int32_t *count)
{
    int32_t deadline = LOADER_NO_DEADLINE;
    int result = HANDLER_FINISHED;
    if (!(job->flags & JOB_DONE)) {
        int32_t delay = LOADER_NO_DEADLINE;
        result = LoadJob_Step(job, &delay);
        if (result == HANDLER_BUSY || result == HANDLER_WAITING) {
            if (job->job_state & JOB_STATE_NETWORK)
                (*count)++;
            deadline = result == HANDLER_BUSY ? 0 : min_deadline(deadline, delay);
        }
    }
    if ((result & HANDLER_FINISHED) && (job->flags & JOB_STREAM_OPEN))
        LoadStream_End(job);
    if ((job->flags & JOB_HAS_DATA) && !(job->flags & JOB_TYPE_KNOWN))
        LoadJob_DetectContentType(job);
    if ((result & (HANDLER_FINISHED | HANDLER_RESTART)) == HANDLER_RESTART) {
        if (LoadJob_Restart(job))
            return 0;   // active again, waiting for its first step
        LoadJob_StopAll(job);
        move_to_finished(loader, job);
    } else if (result & HANDLER_FINISHED) {
        finish_job(loader, job);
    } else if (result == HANDLER_PARKED) {
        loader_set_ready(loader, job, 0);   // until LoadJob_Wake
    }
    return deadline;
}

int32_t Loader_Schedule(ResourceLoader *loader, int priority_pass, int32_t *count)
{
    int32_t deadline = LOADER_NO_DEADLINE;
    // Jobs that become ready during the pass join the list behind `last`
    // and wait for the next pass; `left` bounds the walk should `last`
    // leave the list early.
    LoadJob *last = loader->ready_last;
    int32_t left = loader->ready_count;
    for (LoadJob *job = loader->ready_first; job && left > 0; left--) {
        // The next job is taken first: acting on this one may move it.
        LoadJob *next = job == last ? nullptr : job->ready_next;
        int priority = (job->job_state & JOB_STATE_PRIORITY) != 0;
        if (priority == (priority_pass != 0))
            deadline = min_deadline(deadline, run_job(loader, job, count));
        job = next;
    }
    return deadline;
}

// The final data notices of finished jobs, in list order.
static void deliver_final_notices(ResourceLoader *loader)
{
    for (int32_t node = loader->finished_marker; node && loader->pending_notices > 0;) {
        int32_t next = loader_node_links(loader, node).next;
        LoadJob *job = loader_job_of_node(loader, node);
        if (job->stream->flags & STREAM_NOTICE_PENDING) {
            job->stream->flags &= ~STREAM_NOTICE_PENDING;
            loader->pending_notices--;
            if (job->instance && job->handler->data_notice)
                job->handler->data_notice(job->instance, 1);
        }
        node = next;
    }
}

// Every bound handler record once (http and https share one).
static void send_idle_notices(ResourceLoader *loader)
{
    for (int i = 0; i < LOADER_HANDLER_SLOTS; i++) {
        const SchemeBinding &binding = loader->handlers[i];
        const SchemeHandlerOps *ops = static_cast<const SchemeHandlerOps *>(binding.handler);
        if (binding.scheme_id == -1 || !ops || !ops->idle_notice)
            continue;
        int seen = 0;
        for (int j = 0; j < i; j++)
            seen |= loader->handlers[j].scheme_id != -1 && loader->handlers[j].handler == ops;
        if (!seen)
            ops->idle_notice(ops);
    }
}

int32_t Loader_Tick(ResourceLoader *loader, int32_t *count_out)
{
    *count_out = 0;
    int32_t deadline = LOADER_NO_DEADLINE;
    const SchemeHandlerOps *http = Loader_FindSchemeHandler(loader, nullptr, SCHEME_HTTP);
    if (http && http->pump)
        deadline = http->pump(http);
    if (!first_active(loader)) {
        if (loader->pending_notices > 0)
            deliver_final_notices(loader);
        send_idle_notices(loader);
        return deadline;
    }
    loader->woken = 0;
    if (loader->priority_count > 0)
        deadline = min_deadline(deadline, Loader_Schedule(loader, 1, count_out));
    deadline = min_deadline(deadline, Loader_Schedule(loader, 0, count_out));
    if (loader->woken)
        deadline = 0;
    // The last job finished: the next tick delivers the final notices.
    if (!first_active(loader) && loader->pending_notices > 0)
        deadline = 0;
    return deadline;
}
