// loader.cpp: the resource loader's job list and table, job lifetimes and streams.
//
// This file holds the loader's start and end, the job tree and job table
// (queueing and unqueueing), the life of a job (creation, holders,
// stopping, cancelling, destruction) and the stream a scheme handler fills.
// Scheduling (submission, sharing, the tick, restarts, type detection) is
// in loader_tick.cpp, the caching facts in loader_cache.cpp.
//
// Holders: every LoadHandle and LoadRef on a job counts in `holders`; a
// holder that has stopped the job also counts in `stopped_holders`
// (never more than `holders`). When every holder has stopped, the job is
// cancelled; when the last holder releases it, it is destroyed.
//
// The job table hashes jobs by their URL Atom. Its elements are the jobs'
// tree nodes: the node id names the element and the node's body holds the
// job's address, so the table reaches a job without a pointer-sized id.
#include "engine/net/loader.h"

#include <cassert>
#include <cstddef>

#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/net/load_request.h"
#include "engine/net/loader_internal.h"
#include "engine/net/post_body.h"

// ---- Job table -------------------------------------------------------------------

// The key of a job: {URL, method, body}.
struct JobKey {
    // Borrowed like the body: a key takes no references, so it must not outlive the request or job
    // it was built from. URLs are compared by Atom address, not by text.
    Atom url;
    int32_t method;
    HeapHandle body;
};

// Reads the hash kept in the Atom's record instead of hashing the text again; a null URL hashes to
// 0.
static uint32_t atom_hash(Atom atom)
{
    return atom ? static_cast<const AtomRecord *>(atom->block)->hash : 0;
}

// A stored element's key is the whole job, while a lookup passes a JobKey. That is why there are
// two hash callbacks; they must give the same value for the same URL, or a queued job could not be
// found.
static const void *job_element_key(const void *element) { return element; }

static uint32_t job_element_hash(void *, const void *element_key)
{
    return atom_hash(static_cast<const LoadJob *>(element_key)->url);
}

static uint32_t job_lookup_hash(const void *key) { return atom_hash(static_cast<const JobKey *>(key)->url); }

// Answers 1 for a match. Method and URL are tested first because they are cheap; two jobs without
// a body match, one with and one without do not, and only two real bodies are compared by content.
static int job_compare(void *, const void *element_key, const void *lookup_key, uint32_t)
{
    const LoadJob *job = static_cast<const LoadJob *>(element_key);
    const JobKey *key = static_cast<const JobKey *>(lookup_key);
    if (job->url != key->url || job->method != key->method)
        return 0;
    if (!job->body || !key->body)
        return !job->body && !key->body;
    return PostBody_Equal(job->body, key->body);
}

LoadJob *loader_job_of_node(ResourceLoader *loader, int32_t node)
{
    // Stays null unless the tree fills it in, which is why callers that walk the list test the
    // result.
    LoadJob *job = nullptr;
    IdTree_GetData(&loader->jobs, node, (int32_t)sizeof job, &job);
    return job;
}

IdTreeLinks loader_node_links(ResourceLoader *loader, int32_t node)
{
    IdTreeCursor cursor{};
    IdTree_CursorMove(&loader->jobs, node, &cursor);
    // Copied out while the page is locked, so the caller may go on to change or free the node
    // without holding a pointer into the page.
    IdTreeLinks links = *(const IdTreeLinks *)cursor.address;
    Heap_Unlock(cursor.page);
    return links;
}

// The id is a tree node, and the element handed back is the job block itself, not the node's body.
// No lock is left held, so job_unlock has nothing to undo.
static void *job_lock(void *element_context, uint32_t id)
{
    return loader_job_of_node(static_cast<ResourceLoader *>(element_context), (int32_t)id);
}

static void job_unlock(void *, uint32_t) {}

static void init_job_table(ResourceLoader *loader)
{
    static const HashTableOps kJobTable = {job_element_key, job_element_hash, job_lookup_hash,
                                           job_compare,     job_lock,         job_unlock};
    // Chains run through LoadJob::bucket_link as node ids. The loader is passed as context because
    // job_lock needs it to turn an id into a job; the hash and compare callbacks ignore theirs.
    HashTable_Init(&loader->job_table, loader->job_buckets, LOADER_JOB_BUCKETS, (int32_t)offsetof(LoadJob, bucket_link),
                   &kJobTable, loader, loader);
}

LoadJob *Loader_FindJob(ResourceLoader *loader, LoadRequest *request, int *may_share_out,
                        uint32_t *cache_mode_out)
{
    // The job found is returned even when it may not be shared, so a caller that wants to join it
    // must look at *may_share_out. The mode is reported as the request holds it, with
    // CACHE_MODE_DEFAULT and CACHE_MODE_PARENT not yet settled.
    JobKey key{request->url, request->method, request->body};
    uint32_t node = HashTable_Lookup(&loader->job_table, &key, nullptr);
    LoadJob *job = node ? loader_job_of_node(loader, (int32_t)node) : nullptr;
    uint32_t mode = request->flags & REQUEST_CACHE_MODE;
    if (cache_mode_out)
        *cache_mode_out = mode;
    // Only a running GET can be joined, and only while nothing was consumed: once bytes were
    // dropped from the front, a new holder would miss the start of the body. A matching POST is
    // therefore found but answers 0 here.
    if (may_share_out) {
        *may_share_out = job && mode != CACHE_MODE_BYPASS && mode != CACHE_MODE_BYPASS_ALT &&
                         !(job->flags & (REQUEST_NEVER_SHARE | JOB_DONE)) &&
                         !(request->sharing & REQUEST_SHARING_NEVER) &&
                         request->method == METHOD_GET && job->consumed == 0;
    }
    return job;
}

// ---- Loader start and end --------------------------------------------------------

int Loader_Init(ResourceLoader *loader, const LoaderParams *params, void *owner,
                MediaTypeRegistry *media_types, SchemeRegistry *schemes)
{
    // Clearing everything first lets Loader_Term run after a failure at any later step, since
    // whatever was not reached is still null or 0.
    Mem_Set(loader, 0, (int32_t)sizeof *loader);
    for (SchemeBinding &binding : loader->handlers)
        binding = SchemeBinding{-1, nullptr};
    loader->flags = LOADER_ESTIMATE_EXPIRY;
    loader->default_load_mode = CACHE_MODE_NORMAL;
    loader->max_redirects = LOADER_MAX_REDIRECTS;
    loader->max_auth_retries[0] = loader->max_auth_retries[1] = -1;
    loader->owner = owner;
    loader->media_types = media_types;
    loader->schemes = schemes;
    loader->referrer_policy = Loader_ReferrerPolicy;
    loader->classifier_params = params;
    init_job_table(loader);
    if (IdTree_Init(&loader->jobs)) {
        // The head carries no job, only a one-byte body; the jobs are its children. It must exist
        // before anything is queued.
        loader->list_head = IdTree_NewNode(&loader->jobs, 1);
        if (loader->list_head)
            loader->default_handle = LoadHandle_Create(loader, nullptr);
        if (loader->default_handle)
            return 1;
    }
    Loader_Term(loader);
    return 0;
}

void Loader_Term(ResourceLoader *loader)
{
    // The handle is released while the tree is still whole, because giving up a handle can lead to
    // unqueueing a job.
    if (loader->default_handle)
        LoadHandle_Release(loader->default_handle);
    loader->default_handle = nullptr;
    // The table is null when the tree was never set up. The pages go before the table that lists
    // them. Only the nodes are freed here; the job blocks belong to their holders.
    if (loader->jobs.pages.table) {
        HandleArray_FreeAll(&loader->jobs.pages);
        Heap_Free(loader->jobs.pages.table);
    }
    loader->jobs = IdTree{};
    loader->list_head = loader->finished_marker = loader->priority_count = 0;
    Mem_Set(loader->job_buckets, 0, (int32_t)sizeof loader->job_buckets);
    loader->ready_first = loader->ready_last = nullptr;
    loader->ready_count = loader->woken = 0;
}

Atom Loader_ReferrerPolicy(ResourceLoader *, Atom url, Atom referrer, uint32_t)
{
    if (!referrer)
        return nullptr;
    const char *text = Atom_Text(referrer);
    int32_t length = Atom_Length(referrer);
    // An http: referrer goes to any target, an https: one only to an https: target, and any other
    // scheme is withheld.
    int send = Str_StartsWithNoCase(text, length, "http:", 5);
    if (!send && Str_StartsWithNoCase(text, length, "https:", 6))
        send = url && Str_StartsWithNoCase(Atom_Text(url), Atom_Length(url), "https:", 6);
    if (!send)
        return nullptr;
    // The caller receives its own reference and must give it back, just as when another policy
    // function is installed in its place.
    Atom_AddRef(referrer, 1);
    return referrer;
}

// ---- Ready list ------------------------------------------------------------------

void loader_set_ready(ResourceLoader *loader, LoadJob *job, int ready)
{
    // A call that changes nothing returns early, which keeps ready_count and the links right.
    // Clearing a finished job also ends here, so it stays JOB_SCHEDULE_FINISHED.
    if ((job->schedule == JOB_SCHEDULE_READY) == (ready != 0))
        return;
    if (ready) {
        // Jobs join at the tail, so the list keeps the order in which they became ready.
        job->ready_prev = loader->ready_last;
        job->ready_next = nullptr;
        if (loader->ready_last)
            loader->ready_last->ready_next = job;
        else
            loader->ready_first = job;
        loader->ready_last = job;
        loader->ready_count++;
        job->schedule = JOB_SCHEDULE_READY;
        return;
    }
    (job->ready_prev ? job->ready_prev->ready_next : loader->ready_first) = job->ready_next;
    (job->ready_next ? job->ready_next->ready_prev : loader->ready_last) = job->ready_prev;
    job->ready_next = job->ready_prev = nullptr;
    loader->ready_count--;
    // Leaving the list always means parked; a caller that wants another state sets it afterwards.
    job->schedule = JOB_SCHEDULE_PARKED;
}

void LoadJob_Wake(LoadJob *job)
{
    // Only a queued, parked job is woken. A ready job is already listed, a finished one stays
    // finished, and a job without a node is not in the loader's tree.
    ResourceLoader *loader = job->loader;
    if (!loader || !job->node || job->schedule != JOB_SCHEDULE_PARKED)
        return;
    loader_set_ready(loader, job, 1);
    loader->woken = 1;
}

// ---- Job tree --------------------------------------------------------------------

int32_t Loader_QueueJob(ResourceLoader *loader, LoadJob *job, int mode)
{
    // Bit 1 of mode queues the job as finished, bit 2 keeps it out of the job table. Mode 0 gives
    // a ready job that lookups can find, mode 3 a finished one that they cannot.
    IdTree *tree = &loader->jobs;
    int32_t node = IdTree_NewNode(tree, (int32_t)sizeof job);
    if (!node)
        return 0;
    IdTreeCursor cursor{};
    *(LoadJob **)IdTree_CursorMove(tree, node, &cursor) = job;
    Heap_Unlock(cursor.page);
    job->node = node;
    if (job->job_state & JOB_STATE_PRIORITY)
        loader->priority_count++;
    if (!(mode & 2)) {
        JobKey key{job->url, job->method, job->body};
        uint32_t bucket = 0;
        // Called only for the bucket number; a match is ignored, so several jobs with an equal key
        // may be in the table. The new job goes to the front of its chain. Its URL must not change
        // while it is in the table, because job_element_hash reads it from the job.
        HashTable_Lookup(&loader->job_table, &key, &bucket);
        job->bucket_link = loader->job_buckets[bucket];
        loader->job_buckets[bucket] = (uint32_t)node;
        job->job_state |= JOB_STATE_IN_TABLE;
    }
    if (mode & 1) {
        // The list has two parts: unfinished jobs, then finished ones starting at finished_marker.
        // A finished job goes to the very end and becomes the marker if it is the first.
        IdTree_InsertBefore(tree, loader->list_head, 0, node);
        if (!loader->finished_marker)
            loader->finished_marker = node;
        job->schedule = JOB_SCHEDULE_FINISHED;
    } else {
        // Inserting before the marker keeps unfinished jobs in front: with A, B and the marker on
        // B, a new job C gives A, C, B. A marker of 0 puts it at the end.
        IdTree_InsertBefore(tree, loader->list_head, loader->finished_marker, node);
        loader_set_ready(loader, job, 1);
    }
    return node;
}

void Loader_UnqueueJob(ResourceLoader *loader, LoadJob *job)
{
    int32_t node = job->node;
    if (!node)
        return;
    IdTree *tree = &loader->jobs;
    // Only the count changes; the bit stays on the job, so queueing it again counts it again.
    if (job->job_state & JOB_STATE_PRIORITY)
        loader->priority_count--;
    if (job->job_state & JOB_STATE_IN_TABLE) {
        // Must come before the node is freed, since the table reaches the job through its node.
        int removed = HashTable_Remove(&loader->job_table, (uint32_t)node);
        assert(removed);
        (void)removed;
        job->job_state &= ~JOB_STATE_IN_TABLE;
        job->bucket_link = 0;
    }
    // The next sibling takes over as the first finished job, or 0 when this was the last. The
    // links have to be read before the subtree is freed.
    if (loader->finished_marker == node)
        loader->finished_marker = loader_node_links(loader, node).next;
    IdTree_FreeSubtree(tree, node);
    job->node = 0;
    loader_set_ready(loader, job, 0);
    // Needed for a finished job, which loader_set_ready leaves untouched.
    job->schedule = JOB_SCHEDULE_PARKED;
}

void Loader_ClearCountedMarks(ResourceLoader *loader)
{
    if (!loader->list_head)
        return;
    // Lets LoadJob_MarkCounted answer 1 once more for each job in the list. Jobs that are not
    // queued keep their mark.
    for (int32_t id = loader_node_links(loader, loader->list_head).first_child; id;
         id = loader_node_links(loader, id).next) {
        LoadJob *job = loader_job_of_node(loader, id);
        if (job)
            job->job_state &= ~JOB_STATE_PROGRESS;
    }
}

// ---- Jobs ------------------------------------------------------------------------

LoadJob *LoadJob_Create(ResourceLoader *loader, LoadRequest *request)
{
    LoadJob *job = (LoadJob *)Heap_Alloc((int64_t)sizeof(LoadJob));
    if (!job)
        return nullptr;
    Mem_Set(job, 0, (int32_t)sizeof *job);
    job->stream = LoadStream_Create();
    if (!job->stream) {
        Heap_Free(job);
        return nullptr;
    }
    job->loader = loader;
    // The creator is the first holder and owes one LoadJob_Release.
    job->holders = 1;
    job->method = METHOD_GET;
    job->progress_state = -1;
    job->status = -1;
    job->window = -1;
    if (request) {
        job->flags = request->flags & ~JOB_OWN_BITS;
        job->method = request->method;
        // The URL and the referrer are shared with the request through an extra reference each, so
        // the request can still release its own.
        if ((job->url = request->url) != nullptr)
            Atom_AddRef(job->url, 1);
        if ((job->referrer = request->referrer) != nullptr)
            Atom_AddRef(job->referrer, 1);
        job->body = request->body;
        job->extra_headers = request->extra_headers;
        job->server_answer = request->server_answer;
        job->proxy_answer = request->proxy_answer;
        // Body, extra headers and answers have moved to the job. Clearing them here keeps
        // Loader_ReleaseRequest from freeing them a second time. When creation fails earlier, the
        // request still owns them all.
        request->body = nullptr;
        request->extra_headers = nullptr;
        request->server_answer = request->proxy_answer = nullptr;
    }
    return job;
}

static void release_atom(Atom *atom)
{
    if (*atom)
        Atom_AddRef(*atom, -1);
    *atom = nullptr;
}

static void destroy_job(LoadJob *job)
{
    // Comes first because leaving the table needs the job's URL, which is released further down.
    if (job->loader)
        Loader_UnqueueJob(job->loader, job);
    if (job->loader && job->stream && (job->stream->flags & STREAM_NOTICE_PENDING)) {
        assert(job->loader->pending_notices > 0);
        job->loader->pending_notices--;   // its final notice goes with it
        // The stream may live on in the cache and serve other jobs.
        job->stream->flags &= ~STREAM_NOTICE_PENDING;
    }
    // The instance is freed while the job's fields and stream are still in place, as the callback
    // is handed the job.
    if (job->handler && job->instance && job->handler->free)
        job->handler->free(job->instance, job);
    release_atom(&job->url);
    release_atom(&job->referrer);
    release_atom(&job->redirect_target);
    release_atom(&job->first_url);
    PostBody_Release(job->body);
    Heap_FreeHandleAndBlock(job->extra_headers);
    if (job->stream)
        LoadStream_Release(job->stream);
    AuthAnswer_Free(job->server_answer);
    AuthAnswer_Free(job->proxy_answer);
    Heap_Free(job);
}

int32_t LoadJob_Release(LoadJob *job, int stopped)
{
    assert(job->holders > 0 && job->stopped_holders <= job->holders);
    // `stopped` says whether this holder had stopped the job already. If not, it is counted as
    // stopped first, so both counters can drop by one below. With 2 holders and none stopped, the
    // counts go to 2 and 1, then 1 and 0, and the job runs on. With 3 holders and 2 stopped, the
    // leaver makes it 3 of 3 and the job is cancelled.
    if (!stopped)
        LoadJob_HolderStopped(job);
    if (job->holders > 1) {
        job->holders--;
        if (job->stopped_holders > 0)
            job->stopped_holders--;
        return job->holders;
    }
    // The last holder is leaving. Cancelling does nothing to a finished job, but a running handler
    // is told to stop before its instance is freed.
    LoadJob_Cancel(job);
    destroy_job(job);
    return 0;
}

void LoadJob_HolderStopped(LoadJob *job)
{
    // The cap matters after LoadJob_StopAll, which counts every holder at once: a holder that
    // later stops or releases must not be counted twice.
    if (job->stopped_holders < job->holders)
        job->stopped_holders++;
    if (job->stopped_holders >= job->holders)
        LoadJob_Cancel(job);
}

void LoadJob_StopAll(LoadJob *job)
{
    if (job->flags & JOB_DONE)
        return;
    job->stopped_holders = job->holders;
    LoadJob_Cancel(job);
}

void LoadJob_Cancel(LoadJob *job)
{
    if (job->flags & JOB_DONE)
        return;
    // Set before the handler is called, so a cancel that comes back in from the callback returns
    // at the test above.
    job->flags |= JOB_DONE | JOB_CANCELLED;
    if (job->handler && job->instance && job->handler->cancel)
        job->handler->cancel(job->instance);
    // Ending the stream sets the expected length to what arrived, so a cut-off body looks complete
    // by length; JOB_CANCELLED is what tells the two apart.
    if (job->flags & JOB_STREAM_OPEN)
        LoadStream_End(job);
    LoadJob_Wake(job);   // a parked job: the next pass moves it behind the marker
}

void LoadJob_SetStream(LoadJob *job, LoadStream *stream)
{
    // The caller's reference to the new stream passes to the job. The old stream is released
    // first, so passing the job's current stream needs an extra reference.
    if (job->stream)
        LoadStream_Release(job->stream);
    job->stream = stream;
    if (stream && stream->data)
        job->flags |= JOB_HAS_DATA;
    // -2 is the value LoadStream_Create gives a stream whose type is not yet determined.
    if (stream && stream->media_type != -2)
        job->flags |= JOB_TYPE_KNOWN;
}

void LoadJob_DataNotice(LoadJob *job)
{
    if (job->handler && job->instance && job->handler->data_notice)
        job->handler->data_notice(job->instance, 0);
}

void LoadJob_Fail(LoadJob *job, int32_t error)
{
    // Only records the failure: the stream is not ended and JOB_DONE is not set, so the job still
    // has to be finished by whoever drives it.
    job->flags |= JOB_FAILED;
    job->error = error;
}

void LoadJob_FailWithStatus(LoadJob *job, int32_t status)
{
    job->status = status;
    job->flags |= JOB_FAILED;
}

void LoadJob_ClearError(LoadJob *job)
{
    // Leaves JOB_FAILED and the status as they are.
    job->error = 0;
}

void LoadJob_SetMediaType(LoadJob *job, int32_t media_type)
{
    if (job->stream)
        job->stream->media_type = media_type;
    job->flags |= JOB_TYPE_KNOWN;
}

int LoadJob_MarkCounted(LoadJob *job)
{
    // Answers 1 once per job, then 0 until Loader_ClearCountedMarks removes the mark, so a job is
    // not counted twice in between.
    if (job->job_state & JOB_STATE_PROGRESS)
        return 0;
    job->job_state |= JOB_STATE_PROGRESS;
    return 1;
}

// ---- Streams ---------------------------------------------------------------------

LoadStream *LoadStream_Create()
{
    LoadStream *stream = (LoadStream *)Heap_Alloc((int64_t)sizeof(LoadStream));
    if (!stream)
        return nullptr;
    Mem_Set(stream, 0, (int32_t)sizeof *stream);
    stream->references = 1;
    // -1 means the length is not known, which 0 could not say because an empty body is a valid
    // length.
    stream->expected = -1;
    stream->size_hint = -1;
    stream->media_type = -2;
    return stream;
}

void LoadStream_Release(LoadStream *stream)
{
    assert(stream->references > 0);
    // Several jobs may hold one stream, so the buffers and certificates go only with the last
    // reference.
    if (--stream->references > 0)
        return;
    Heap_FreeHandleAndBlock(stream->data);
    Heap_FreeHandleAndBlock(stream->header_text);
    Heap_FreeHandleAndBlock(stream->etag);
    Heap_FreeHandleAndBlock(stream->last_modified);
    CertList_Free(stream->certificates);
    Heap_Free(stream);
}

void LoadStream_Begin(LoadJob *job, int32_t length)
{
    LoadStream *stream = job->stream;
    if (stream->time.days == 0 && stream->time.ms == 0)
        (void)Date_Now(&stream->time);   // a clock that cannot be read leaves no time
    // With no known length the count starts over. Otherwise a further part is added: 100 and then
    // 50 gives 150, with the received bytes kept. A further part of unknown length makes the total
    // unknown again.
    if (stream->expected == -1) {
        stream->received = 0;
        stream->expected = stream->size_hint = length;
    } else if (length < 0) {
        stream->expected = -1;
    } else {
        stream->expected += length;
    }
    job->flags |= JOB_STREAM_OPEN;
}

// Grows the buffer to hold at least `needed` bytes, by half again at least
// so that a body written in many pieces is not copied for every piece.
static int grow_buffer(HeapHandle data, int64_t needed)
{
    int64_t size = Heap_HandleSize(data);
    if (size >= needed)
        return 1;
    // A 1000-byte buffer that needs 1100 grows to 1500; one that needs 1800 gets exactly 1800. If
    // the larger size is refused, the exact one is still tried.
    int64_t generous = size + size / 2;
    if (generous > needed && Heap_ResizeHandle(data, generous))
        return 1;
    return Heap_ResizeHandle(data, needed);
}

char *LoadStream_GetWriteBuffer(LoadJob *job, int32_t wanted, int32_t *room_out)
{
    LoadStream *stream = job->stream;
    // Consumed bytes are gone from the front of the buffer, so new data belongs at `held`, not at
    // `received`.
    int32_t held = stream->received - job->consumed;
    int32_t offset = held;
    *room_out = 0;
    if (wanted < 1)
        wanted = 1;
    // The stream counts its bytes in 32 bits: a body that would pass
    // 2^31-1 bytes gets no more room (the load then fails).
    if (stream->received > INT32_MAX - wanted)
        return nullptr;
    if (!stream->data) {
        int32_t size = wanted;
        // A known length sizes the first buffer to avoid regrowth, but only up to the cap, as the
        // length may be far more than what arrives. The test after it restores `wanted` when that
        // alone exceeds the cap.
        if (stream->size_hint > wanted)
            size = stream->size_hint < STREAM_MAX_FIRST_BUFFER ? stream->size_hint
                                                               : STREAM_MAX_FIRST_BUFFER;
        if (size < wanted)
            size = wanted;
        stream->data = Heap_AllocHandle(size, 0);
        if (!stream->data)
            return nullptr;
        offset = 0;
        *room_out = (int32_t)Heap_HandleSize(stream->data);
    } else if (job->window < 0) {
        // A negative window sets no limit, so the buffer grows as needed.
        if (!grow_buffer(stream->data, (int64_t)held + wanted))
            return nullptr;
        *room_out = (int32_t)(Heap_HandleSize(stream->data) - held);
    } else if (job->window == 0 || job->window <= held) {
        // The window is full. The result is a valid pointer with no room, unlike the null of a
        // failure: the caller can write again once bytes were consumed.
        offset = 0;
    } else {
        // The block is kept at exactly the window's size. A window of 8192 with 3000 held leaves
        // room for 5192, which may be less than was wanted.
        if (Heap_HandleSize(stream->data) != job->window &&
            !Heap_ResizeHandle(stream->data, job->window))
            return nullptr;
        *room_out = job->window - held;
    }
    if (*room_out > INT32_MAX - stream->received)   // nor room to pass it
        *room_out = INT32_MAX - stream->received;
    // The buffer stays locked, even when the room is 0, so each non-null result needs one
    // LoadStream_Commit.
    return (char *)Heap_Lock(stream->data) + offset;
}

void LoadStream_Commit(LoadJob *job, int32_t count)
{
    LoadStream *stream = job->stream;
    // Undoes the lock of LoadStream_GetWriteBuffer. A count of 0 only unlocks; it must not exceed
    // the room that was given.
    if (stream->data)
        Heap_Unlock(stream->data);
    if (count > 0) {
        stream->received += count;
        job->flags |= JOB_HAS_DATA;
    }
}

void LoadStream_Finish(LoadJob *job)
{
    LoadStream *stream = job->stream;
    stream->expected = stream->received;
    if (!stream->data)
        return;
    int32_t held = stream->received - job->consumed;
    // With 5000 received and 2000 consumed the block shrinks to 3000. An empty body keeps one
    // byte, so the buffer handle stays, and a larger window keeps its full size.
    int32_t size = held > 0 ? held : 1;
    if (job->window > held)
        size = job->window;
    // Shrinking only gives memory back; a refusal leaves the larger block.
    (void)Heap_ResizeHandle(stream->data, size);
}

void LoadStream_End(LoadJob *job)
{
    LoadStream_Finish(job);
    if (job->stream->data)
        job->flags |= JOB_HAS_DATA;
    job->flags &= ~JOB_STREAM_OPEN;
}

int LoadJob_ServeBody(LoadJob *job, const char *bytes, int32_t length, int32_t media_type)
{
    LoadStream_Begin(job, length);
    int32_t room = 0;
    char *area = LoadStream_GetWriteBuffer(job, length, &room);
    // A window can grant less room than the body needs, so a non-null area is not enough. It is
    // then locked and must be committed with 0 before giving up.
    if (!area || room < length) {
        if (area)
            LoadStream_Commit(job, 0);
        LoadJob_Fail(job, ST_NO_MEMORY);
        return 0;
    }
    Mem_Copy(area, bytes, length);
    LoadStream_Commit(job, length);
    LoadStream_End(job);
    job->stream->media_type = media_type;
    job->flags |= JOB_HAS_DATA | JOB_TYPE_KNOWN;
    return 1;
}
