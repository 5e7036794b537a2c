// page_resources.cpp: stored-page resources, the part stores that serve a
// saved page's entries to the page's own requests (see page_saving.h).
//
// Invariants:
// 1. Entries below `next` are published: each is a finished job in list 0
//    (or gave its data to the waiting job that took it over).
// 2. A waiting part (list 1) is a part job queued with the loader; its
//    step publishes what the set holds by then and finishes once the job
//    was taken over, or fails when the set ended without its part.
// 3. A resource of kind 2 never frees its set; one of kind 4 frees it as
//    soon as the set has ended and every entry is published, or when the
//    resource goes.
#include <cassert>

#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_saving.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"

static StoredPageResource *resource_of(PartStore *store) { return (StoredPageResource *)store; }

static const StoredPageType *type_of(const StoredPageResource *resource)
{
    return (const StoredPageType *)PartStore_Owner(&resource->store);
}

static int is_data_url(Atom url)
{
    return url && Str_StartsWithNoCase(Atom_Text(url), Atom_Length(url), "data:", 5);
}

// ---- Restoring an entry ----

// A new certificate list from the entry's certificate data: 0, or -6. A
// saved page is outside input: an image that does not read gives no chain.
static int restore_certificates(const SavedPageEntry *entry, LoadStream *stream)
{
    CertList *chain = nullptr;
    if (entry->certificates && entry->cert_length > 0) {
        int64_t held = Heap_HandleSize(entry->certificates);
        int64_t length = entry->cert_length < held ? entry->cert_length : held;
        chain = CertList_New(CERT_LIST_SERVER);
        if (!chain)
            return ST_NO_MEMORY;
        const uint8_t *image = static_cast<const uint8_t *>(Heap_Lock(entry->certificates));
        int read = CertList_DeserializeBytes(chain, image, length);
        Heap_Unlock(entry->certificates);
        if (!read) {
            CertList_Free(chain);
            chain = nullptr;
        }
    }
    CertList_Free(stream->certificates);
    stream->certificates = chain;
    return ST_OK;
}

int PageStore_RestoreEntry(SavedPageEntry *entry, ResourceLoader *loader, LoadJob *job)
{
    (void)loader;
    LoadStream *stream = job->stream;
    job->progress_state = 7;
    // The stream never claims bytes its buffer does not hold (a set read
    // with headers only keeps lengths without data).
    int64_t held = entry->data ? Heap_HandleSize(entry->data) : 0;
    int32_t length = entry->data_length < 0 ? 0 : entry->data_length;
    if (length > held)
        length = (int32_t)held;
    stream->received = stream->expected = length;
    stream->size_hint = entry->size_hint;
    stream->time = entry->date;
    Heap_FreeHandleAndBlock(stream->header_text);
    stream->header_text = entry->owns_headers || !entry->headers ? entry->headers : HStr_Duplicate(entry->headers);
    if (entry->headers && !stream->header_text)
        return ST_NO_MEMORY;
    entry->headers = nullptr;
    entry->header_length = 0;
    entry->owns_headers = 0;
    job->status = stream->header_text ? Http_SplitStatusLine(stream->header_text, nullptr, nullptr, nullptr, nullptr)
                                      : -1;
    stream->flags |= (entry->stream_flags & (SAVED_NO_CACHE | SAVED_NO_STORE | SAVED_INCOMPLETE)) |
                     STREAM_SAVED_COPY;
    if (entry->freshness == SAVED_FRESH_EXPIRES || entry->freshness == SAVED_FRESH_REVALIDATE) {
        stream->expiry_kind = entry->freshness;
        stream->expiry = entry->freshness == SAVED_FRESH_EXPIRES ? entry->expires : DateTime{};
    }
    Heap_FreeHandleAndBlock(stream->data);
    stream->data = entry->data;
    entry->data = nullptr;
    job->flags |= JOB_DONE | JOB_HAS_DATA;
    LoadJob_DetectContentType(job);
    if (!(job->flags & JOB_TYPE_KNOWN) && entry->type >= 0)
        LoadJob_SetMediaType(job, entry->type);
    return restore_certificates(entry, stream);
}

// ---- Publishing ----

// The number of entries the set's reader has read in full (after a
// failed read, those before the failure); every entry of a shown set. The
// stream reader fills entries in order; the web-archive reader builds them
// all at the end.
static int32_t entries_read(const StoredPageResource *resource)
{
    const SavedPageSet *set = resource->set;
    if (!set->entries)
        return 0;
    int32_t reached = resource->kind == STORED_PAGE_SHOWN ? set->entry_count
                      : (set->mode & PAGE_STORE_FORMAT_MASK) == PAGE_STORE_ARCHIVE
                          ? (set->index_ready ? set->entry_count : 0)
                          : set->entry_index;
    return reached < 0 ? 0 : reached > set->entry_count ? set->entry_count : reached;
}

// Restores the job from the entry. A set that borrows its entries' data
// and header texts (a collected set) gives copies, so that the loads it
// borrowed from keep theirs.
static int restore(const SavedPageSet *set, SavedPageEntry *entry, ResourceLoader *loader, LoadJob *job)
{
    if (set->owns_data)
        return PageStore_RestoreEntry(entry, loader, job);
    SavedPageEntry copy = *entry;
    copy.headers = entry->headers ? HStr_Duplicate(entry->headers) : nullptr;
    copy.owns_headers = 1;
    copy.data = nullptr;
    int64_t size = entry->data ? Heap_HandleSize(entry->data) : 0;
    if (size > 0 && (copy.data = Heap_AllocHandle(size, 0)) != nullptr) {
        Mem_Copy(Heap_Lock(copy.data), Heap_Lock(entry->data), (int32_t)size);
        Heap_Unlock(entry->data);
        Heap_Unlock(copy.data);
    }
    int code = (entry->headers && !copy.headers) || (size > 0 && !copy.data)
                   ? ST_NO_MEMORY : PageStore_RestoreEntry(&copy, loader, job);
    Heap_FreeHandleAndBlock(copy.headers);   // left only when the restore did not run
    Heap_FreeHandleAndBlock(copy.data);
    return code;
}

// The waiting job takes over the new job's load (see StoredPage_Publish).
static void take_over(PartStore *store, int32_t part, LoadJob *waiting, LoadJob *job)
{
    waiting->status = job->status;
    Atom_AddRef(job->url, 1);
    if (waiting->url)
        Atom_AddRef(waiting->url, -1);
    waiting->url = job->url;
    if (waiting->first_url)
        Atom_AddRef(waiting->first_url, -1);
    waiting->first_url = nullptr;
    job->stream->references++;
    LoadJob_SetStream(waiting, job->stream);
    const uint32_t own = 0xFFF000;
    waiting->flags = (job->flags & ~own) | (waiting->flags & own);
    LoadStream *stream = waiting->stream;
    if (stream->received == stream->expected)
        waiting->flags |= JOB_DONE;
    else
        waiting->flags &= ~JOB_DONE;
    LoadJob *empty = nullptr;
    PartStore_SetEntry(store, part, &empty, (int32_t)sizeof empty);
    LoadJob_Release(job, 0);
}

// Publishes entry i as a new finished job: 0 or -6.
static int publish_entry(StoredPageResource *resource, int32_t i)
{
    PartStore *store = &resource->store;
    SavedPageSet *set = resource->set;
    SavedPageEntry *entry = &set->entries[i];
    if (!entry->url)
        return ST_OK;   // a cleared entry (its record failed to read)
    ResourceLoader *loader = PartStore_Owner(store)->loader;
    LoadJob *job = LoadJob_Create(loader, nullptr);
    if (!job)
        return ST_NO_MEMORY;
    Atom_AddRef(entry->url, 1);
    job->url = entry->url;
    int code = restore(set, entry, loader, job);
    int32_t part = code == ST_OK ? PartStore_Add(store, &job, (int32_t)sizeof job, 0) : 0;
    if (!part) {
        LoadJob_Release(job, 0);
        return ST_NO_MEMORY;
    }
    int32_t waiting = PartStore_Find(store, 0, PartStore_MatchUrl, job->url, 1);
    if (!waiting && i == 0)
        waiting = PartStore_FindRoot(store);
    if (waiting) {
        take_over(store, part, PartStore_JobOf(store, waiting), job);
        PartStore_ReplaceJob(store, waiting, part);
    }
    return ST_OK;
}

// 1 when the set has been read to its end (always for a shown set).
static int set_ended(const StoredPageResource *resource)
{
    return !resource->set || resource->kind != STORED_PAGE_READING || resource->set->ended;
}

static void free_set(StoredPageResource *resource)
{
    if (resource->set && resource->kind == STORED_PAGE_READING) {
        if (resource->feeder && resource->feeder->close)
            resource->feeder->close(resource->context, resource->set);
        PageStore_Free(resource->set);
        Heap_Free(resource->set);
    }
    resource->set = nullptr;
}

int StoredPage_Publish(StoredPageResource *resource)
{
    if (!resource->set)
        return ST_OK;
    if (resource->kind == STORED_PAGE_READING && !resource->set->ended && resource->feeder &&
        resource->feeder->read) {
        int code = resource->feeder->read(resource->context, resource->set);
        if (code < -3 || (code > -2 && code != 0))
            return code;
    }
    int32_t reached = entries_read(resource);
    for (; resource->next < reached; resource->next++) {
        int code = publish_entry(resource, resource->next);
        if (code != ST_OK)
            return code;
    }
    if (set_ended(resource) && resource->next >= resource->set->entry_count)
        free_set(resource);
    return ST_OK;
}

// ---- Finding jobs ----

static LoadJob *hold(LoadJob *job)
{
    job->holders++;
    return job;
}

// A finished job that failed, for a request the set does not hold.
static int failed_job(PartStore *store, LoadRequest *request, LoadJob **job_out)
{
    LoadJob *job = LoadJob_Create(PartStore_Owner(store)->loader, request);
    if (!job)
        return ST_NO_MEMORY;
    job->progress_state = 7;
    job->flags |= JOB_DONE | JOB_FAILED;
    job->error = ST_FAIL;
    job->stream->received = 0;
    job->stream->expected = -1;
    job->stream->size_hint = -1;
    job->stream->media_type = -1;
    *job_out = job;
    return ST_OK;
}

int StoredPage_Refuses(StoredPageResource *resource, LoadRequest *request)
{
    return !(resource->kind & 1) || (request && (request->flags & REQUEST_TOP_LEVEL));
}

int StoredPage_FindJob(StoredPageResource *resource, LoadRequest *request, LoadJob **job_out)
{
    *job_out = nullptr;
    PartStore *store = &resource->store;
    int code = StoredPage_Publish(resource);
    if (code != ST_OK)
        return code;
    if (request && is_data_url(request->url))
        return ST_NOT_FOUND;
    int32_t part = request ? PartStore_Find(store, 0, PartStore_MatchUrl, request->url, 0) : PartStore_GetAt(store, 0);
    if (LoadJob *job = PartStore_JobOf(store, part)) {
        if (request)
            job->flags = (job->flags & ~0xFFF000u) | (request->flags & 0xFFF000u);
        *job_out = hold(job);
        return ST_OK;
    }
    if (set_ended(resource)) {
        if (!request)
            return ST_FAIL;
        const StoredPageType *type = type_of(resource);
        if (!type->refuses || type->refuses(resource, request))
            return ST_NOT_FOUND;
        return failed_job(store, request, job_out);
    }
    if (!request) {
        int32_t root = PartStore_LoadStart(store);
        return root ? (*job_out = hold(PartStore_JobOf(store, root)), ST_OK) : ST_NO_MEMORY;
    }
    int32_t waiting = PartStore_Find(store, 0, PartStore_MatchUrl, request->url, 1);
    if (waiting) {
        *job_out = hold(PartStore_JobOf(store, waiting));
        return ST_OK;
    }
    LoadJob *job = nullptr;
    if (PartStore_StartPart(store, request, &job) != ST_OK)
        return ST_NO_MEMORY;
    if (!PartStore_Add(store, &job, (int32_t)sizeof job, 1)) {
        LoadJob_Release(job, 0);
        return ST_NO_MEMORY;
    }
    *job_out = hold(job);
    return ST_OK;
}

int StoredPage_HasPart(StoredPageResource *resource, LoadJob *job)
{
    (void)StoredPage_Publish(resource);
    for (int32_t part = PartStore_GetAt(&resource->store, 0); part; part = PartStore_Next(&resource->store, part))
        if (PartStore_JobOf(&resource->store, part) == job)
            return ST_OK;
    return set_ended(resource) ? ST_NOT_FOUND : ST_NOT_YET;
}

// ---- The owner's operations ----

static int owner_find_job(PartStore *store, LoadRequest *request, LoadJob **job_out)
{
    return StoredPage_FindJob(resource_of(store), request, job_out);
}

static void owner_destroy(PartStore *store)
{
    StoredPageResource *resource = resource_of(store);
    free_set(resource);
    if (resource->source)
        Atom_AddRef(resource->source, -1);
    resource->source = nullptr;
    PartStore_Clear(store);
}

// The source the page counts by: a local file (every local file has the
// one origin, so the path the user opened is not needed here).
static int owner_part_lookup(PartStore *store, Atom *url_out, CertList **certificates_out)
{
    *url_out = resource_of(store)->source;
    *certificates_out = nullptr;
    return *url_out ? ST_OK : ST_NOT_FOUND;
}

// A waiting part's step: done once taken over; -2 while the set is read;
// -5 once it ended without the part.
static int owner_serve(PartStore *store, LoadJob *job, int)
{
    StoredPageResource *resource = resource_of(store);
    int code = StoredPage_Publish(resource);
    if (code != ST_OK)
        return code;
    if (job->flags & JOB_DONE)
        return ST_OK;
    return set_ended(resource) ? ST_NOT_FOUND : ST_NOT_YET;
}

void StoredPage_InitType(StoredPageType *type, ResourceLoader *loader, IdTree *tree,
                         const SavedPageCallbacks *callbacks)
{
    *type = StoredPageType{};
    type->owner.loader = loader;
    type->owner.tree = tree;
    type->owner.find_job = owner_find_job;
    type->owner.destroy = owner_destroy;
    type->owner.serve = owner_serve;
    type->owner.part_lookup = owner_part_lookup;
    PartStoreOwner_Init(&type->owner);
    type->callbacks = callbacks;
    type->extra_kind = 0;
    type->refuses = StoredPage_Refuses;
}

// ---- Creation and references ----

static const char kLocalSource[] = "file:///";

ResourceObject StoredPage_Create(StoredPageType *type, int32_t kind, void *context, const StoredPageFeeder *feeder)
{
    kind = (kind & (STORED_PAGE_SHOWN | STORED_PAGE_READING)) | type->extra_kind;
    if (kind != STORED_PAGE_SHOWN && kind != STORED_PAGE_READING)
        return nullptr;
    SavedPageSet *set = (SavedPageSet *)context;
    if (kind == STORED_PAGE_READING) {
        if (!(set = (SavedPageSet *)Heap_Alloc(sizeof(SavedPageSet))))
            return nullptr;
        PageStore_Init(set, type->callbacks);
    }
    ResourceObject object = PartStore_Create(&type->owner, (int32_t)sizeof(StoredPageResource));
    if (!object) {
        if (kind == STORED_PAGE_READING)
            Heap_Free(set);
        return nullptr;
    }
    StoredPageResource *resource = (StoredPageResource *)Heap_Lock(object);
    resource->kind = kind;
    resource->set = set;
    resource->next = 0;
    resource->context = kind == STORED_PAGE_READING ? context : nullptr;
    resource->feeder = feeder;
    // Every stored page is a file the user opened: it runs as a local file,
    // never as the site its entries name.
    resource->source = Atom_Intern(kLocalSource, (int32_t)sizeof kLocalSource - 1, 0);
    int code = ST_OK;
    if (!resource->source) {
        resource->feeder = nullptr;   // nothing was opened: nothing to close
        code = ST_NO_MEMORY;
    } else if (kind == STORED_PAGE_SHOWN) {
        code = StoredPage_Publish(resource);
    } else if (feeder && feeder->open && feeder->open(context, set) != ST_OK) {
        resource->feeder = nullptr;   // nothing was opened: nothing to close
        code = ST_FAIL;
    }
    Heap_Unlock(object);
    if (code != ST_OK) {
        Resource_Release(object);
        return nullptr;
    }
    return object;
}

int StoredPage_MakeRef(const StoredPageType *type, uint32_t kind_word, void *context,
                       const StoredPageFeeder *feeder, HeapHandle *out)
{
    *out = nullptr;
    if ((kind_word & (STORED_PAGE_SHOWN | STORED_PAGE_READING)) != STORED_PAGE_READING)
        return ST_INVALID;
    HeapHandle reference = Heap_AllocHandle(sizeof(StoredPageRef), 1);
    if (!reference)
        return ST_NO_MEMORY;
    *(StoredPageRef *)Heap_Lock(reference) = StoredPageRef{type, 1, STORED_PAGE_READING, context, feeder};
    Heap_Unlock(reference);
    *out = reference;
    return ST_OK;
}

void StoredPage_ReleaseRef(HeapHandle reference)
{
    if (!reference)
        return;
    int32_t left = --((StoredPageRef *)Heap_Lock(reference))->references;
    Heap_Unlock(reference);
    if (left <= 0)
        Heap_FreeHandleAndBlock(reference);
}

static StoredPageRef read_ref(HeapHandle reference)
{
    StoredPageRef copy = *(const StoredPageRef *)Heap_Lock(reference);
    Heap_Unlock(reference);
    return copy;
}

int StoredPage_RefEqual(HeapHandle a, HeapHandle b)
{
    if (!a || !b)
        return 0;
    StoredPageRef x = read_ref(a), y = read_ref(b);
    return x.kind == STORED_PAGE_READING && y.kind == STORED_PAGE_READING && x.context == y.context &&
           x.feeder == y.feeder;
}

int StoredPage_CreateFromRef(HeapHandle reference, ResourceObject *out)
{
    *out = nullptr;
    StoredPageRef ref = read_ref(reference);
    if (ref.kind != STORED_PAGE_READING || !ref.type)
        return ST_INVALID;
    *out = StoredPage_Create(const_cast<StoredPageType *>(ref.type), STORED_PAGE_READING, ref.context, ref.feeder);
    return *out ? ST_OK : ST_NO_MEMORY;
}

// ---- Showing a set ----

int PageStore_ShowInFrame(SavedPageSet *set, BrowserWindow *window)
{
    if (!set || set->entry_count < 1 || !set->entries || !window || !window->top_frame)
        return ST_FAIL;
    const MediaTypeRegistry *types = set->callbacks ? set->callbacks->media_types : nullptr;
    int32_t first = set->entries[0].type;
    if ((types || (first > MEDIA_ANY && first < MEDIA_BUILTIN_COUNT)) &&
        MediaTypes_HasClass(types, first, MEDIA_CLASS_WML))
        return ST_FAIL;
    ResourceObject resource = StoredPage_Create(&window->context->stored_pages, STORED_PAGE_SHOWN, set, nullptr);
    if (!resource)
        return ST_NO_MEMORY;
    LoadHandle *handle = nullptr;
    int code = Resource_OpenPart(resource, nullptr, 0, &handle);
    Resource_Release(resource);
    if (code != ST_OK)
        return code;
    Frame_AttachLoad(window->top_frame, handle);
    return ST_OK;
}
